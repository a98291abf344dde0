// Settings store over QSettings: native format for keys, IniFormat for files.
#include "platform/ui/system/SettingsStore.h"

#include "platform/ui/system/FileModes.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace ui {

SettingsStore::SettingsStore(std::unique_ptr<QSettings> settings, QString prefix, Privacy privacy)
    : settings_(std::move(settings)), prefix_(std::move(prefix)), privacy_(privacy)
{
}

SettingsStore::SettingsStore(SettingsStore&&) noexcept = default;
SettingsStore& SettingsStore::operator=(SettingsStore&&) noexcept = default;
SettingsStore::~SettingsStore() = default;

SettingsStore SettingsStore::UserKey(const QString& key)
{
    QStringList parts = QString(key).replace('\\', '/').split('/', Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts.front().compare("Software", Qt::CaseInsensitive) == 0)
        parts.removeFirst();
    const QString maker = parts.value(0, "Vantu Software");
    const QString program = parts.value(1, "Programm");
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                maker, program);
    return SettingsStore(std::move(settings), parts.mid(2).join('/'), Privacy::FileAndFolder);
}

SettingsStore SettingsStore::IniFile(const QString& fileName)
{
    return SettingsStore(std::make_unique<QSettings>(fileName, QSettings::IniFormat), QString());
}

SettingsStore SettingsStore::PrivateIniFile(const QString& fileName)
{
    return SettingsStore(std::make_unique<QSettings>(fileName, QSettings::IniFormat), QString(), Privacy::File);
}

QString SettingsStore::Group(const QString& section) const
{
    QStringList parts;
    if (!prefix_.isEmpty())
        parts << prefix_;
    if (!section.isEmpty())
        parts << QString(section).replace('\\', '/');
    return parts.join('/');
}

QString SettingsStore::Path(const QString& section, const QString& name) const
{
    const QString group = Group(section);
    return group.isEmpty() ? name : group + '/' + name;
}

QString SettingsStore::ReadString(const QString& section, const QString& name, const QString& def) const
{
    return settings_->value(Path(section, name), def).toString();
}

int SettingsStore::ReadInteger(const QString& section, const QString& name, int def) const
{
    bool ok = false;
    const int value = settings_->value(Path(section, name)).toString().trimmed().toInt(&ok);
    return ok ? value : def;
}

QByteArray SettingsStore::ReadBinary(const QString& section, const QString& name) const
{
    return settings_->value(Path(section, name)).toByteArray();
}

bool SettingsStore::ValueExists(const QString& section, const QString& name) const
{
    return settings_->contains(Path(section, name));
}

bool SettingsStore::SectionExists(const QString& section) const
{
    const QString group = Group(section);
    if (group.isEmpty())
        return !settings_->allKeys().isEmpty();
    settings_->beginGroup(group);
    const bool exists = !settings_->allKeys().isEmpty();
    settings_->endGroup();
    return exists;
}

bool SettingsStore::Flush()
{
    // The file exists with mode 0600 before its first write: Qt writes a new
    // version beside it and gives that the mode of the file it replaces.
    // A link (a user's own dotfile set-up) is left as the user made it.
    if (privacy_ != Privacy::None) {
        const QString file = settings_->fileName();
        const QString folder = QFileInfo(file).absolutePath();
        QDir().mkpath(folder);
        if (privacy_ == Privacy::FileAndFolder)
            KeepFolderPrivate(folder);
        KeepFilePrivate(file);
    }
    settings_->sync();
    return settings_->status() == QSettings::NoError && settings_->isWritable();
}

bool SettingsStore::WriteString(const QString& section, const QString& name, const QString& value)
{
    settings_->setValue(Path(section, name), value);
    return Flush();
}

bool SettingsStore::WriteInteger(const QString& section, const QString& name, int value)
{
    settings_->setValue(Path(section, name), value);
    return Flush();
}

bool SettingsStore::WriteBinary(const QString& section, const QString& name, const QByteArray& value)
{
    settings_->setValue(Path(section, name), value);
    return Flush();
}

QString SettingsStore::FileName() const
{
    return settings_->fileName();
}

} // namespace ui
