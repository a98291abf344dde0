// Resource lookup in the Qt resource system, without regard to case.
#include "platform/ui/system/Resources.h"

#include "platform/rtl/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ui {
namespace {

QString FindEntry(const QString& folder, const QString& name, bool wantDir)
{
    const QDir dir(folder);
    const auto filter = wantDir ? QDir::Dirs | QDir::NoDotAndDotDot : QDir::Files;
    for (const QFileInfo& entry : dir.entryInfoList(filter)) {
        if (entry.fileName().compare(name, Qt::CaseInsensitive) == 0)
            return entry.filePath();
        if (!wantDir && !name.contains('.') &&
            entry.completeBaseName().compare(name, Qt::CaseInsensitive) == 0)
            return entry.filePath();
    }
    return {};
}

} // namespace

QString FindResource(const QString& type, const QString& name)
{
    if (type.isEmpty() || name.isEmpty())
        return {};
    const QString folder = FindEntry(":/", type, true);
    return folder.isEmpty() ? QString() : FindEntry(folder, name, false);
}

QByteArray LoadResource(const QString& type, const QString& name)
{
    const QString path = FindResource(type, name);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw rtl::Exception("Resource not found: " + type.toStdString() + "/" + name.toStdString());
    return file.readAll();
}

} // namespace ui
