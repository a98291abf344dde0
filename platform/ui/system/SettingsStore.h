// Settings of the program in the desktop's own store (a registry-style key
// such as "Software\Vantu Software\KVX Adressbuch\Ansicht") or in an ini
// file (the portable variant, setup and password files). Missing files,
// keys and values read as the given default.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QSettings;

namespace ui {

class SettingsStore {
public:
    // The user's key: "Software\<maker>\<program>[\<sub key>...]" ("/" works
    // as a delimiter too). The maker and program name the native store; sub
    // keys become groups.
    // The store is the user's alone: its file is kept at mode 0600 and the
    // maker's folder that holds it at 0700, made so before every write.
    static SettingsStore UserKey(const QString& key);
    // An ini file; sections are groups.
    static SettingsStore IniFile(const QString& fileName);
    // An ini file that holds what is the user's alone (login data): every
    // write keeps it readable and writable by its owner only (mode 0600).
    static SettingsStore PrivateIniFile(const QString& fileName);

    SettingsStore(SettingsStore&&) noexcept;
    SettingsStore& operator=(SettingsStore&&) noexcept;
    ~SettingsStore();

    // Values live at "<section>/<name>" below the key; an empty section means
    // the key itself.
    QString ReadString(const QString& section, const QString& name, const QString& def = {}) const;
    int ReadInteger(const QString& section, const QString& name, int def = 0) const;
    QByteArray ReadBinary(const QString& section, const QString& name) const;
    bool ValueExists(const QString& section, const QString& name) const;
    bool SectionExists(const QString& section) const;

    // Writes go to the store at once. False when the store cannot be written.
    bool WriteString(const QString& section, const QString& name, const QString& value);
    bool WriteInteger(const QString& section, const QString& name, int value);
    bool WriteBinary(const QString& section, const QString& name, const QByteArray& value);

    // The file behind the store (for messages and tests).
    QString FileName() const;

private:
    // Whose the store's file is: anyone's the umask allows, the user's alone,
    // or the user's alone in a folder of the user's alone.
    enum class Privacy { None, File, FileAndFolder };
    explicit SettingsStore(std::unique_ptr<QSettings> settings, QString prefix, Privacy privacy = Privacy::None);
    // The group of `section` below the store's prefix ("" for the top).
    QString Group(const QString& section) const;
    QString Path(const QString& section, const QString& name) const;
    bool Flush();

    std::unique_ptr<QSettings> settings_;
    QString prefix_;
    Privacy privacy_ = Privacy::None;
};

} // namespace ui
