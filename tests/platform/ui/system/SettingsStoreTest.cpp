// Settings store: user keys map onto the native store by maker and program,
// ini files keep sections, missing or unwritable stores behave safely, and
// the user's key and a private ini file are readable by the user alone.
#include "platform/ui/system/SettingsStore.h"

#include "tests/support/ScopedUmask.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using ui::SettingsStore;

TEST(SettingsStoreTest, UserKeyNamesMakerProgramAndGroup)
{
    auto view = SettingsStore::UserKey("Software\\Vantu Software\\KVX Test\\Ansicht");
    ASSERT_TRUE(view.WriteBinary("", "frmMain", QByteArray("\x2c\x00\x01", 3)));
    EXPECT_TRUE(view.FileName().endsWith("/Vantu Software/KVX Test.conf"))
        << view.FileName().toStdString();

    // The same value through the parent key with the sub key as section,
    // and with "/" as delimiter.
    auto program = SettingsStore::UserKey("Software/Vantu Software/KVX Test");
    EXPECT_EQ(program.ReadBinary("Ansicht", "frmMain"), QByteArray("\x2c\x00\x01", 3));
    EXPECT_TRUE(program.SectionExists("Ansicht"));
    EXPECT_FALSE(program.SectionExists("DB"));
    EXPECT_FALSE(view.ValueExists("", "frmOther"));
}

TEST(SettingsStoreTest, IniFileValuesAndDefaults)
{
    kvx::test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("setup.ini"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[SETUP]\nPV=1\nDatenordnerVorgabe=/srv/daten\nBad=x1\n");
    f.close();

    const auto ini = SettingsStore::IniFile(file);
    EXPECT_EQ(ini.ReadInteger("SETUP", "PV"), 1);
    EXPECT_EQ(ini.ReadString("SETUP", "DatenordnerVorgabe"), "/srv/daten");
    EXPECT_EQ(ini.ReadInteger("SETUP", "Bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("SETUP", "Missing"), 0);
    EXPECT_EQ(ini.ReadString("Other", "PV", "def"), "def");

    const auto missing = SettingsStore::IniFile(QString::fromStdString(dir.file("none.ini")));
    EXPECT_EQ(missing.ReadInteger("SETUP", "PV"), 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("none.ini"))));
}

TEST(SettingsStoreTest, WriteIntoUnwritableFolderFails)
{
    // Nobody, not even root, can create a file in /proc.
    auto ini = SettingsStore::IniFile("/proc/kvx-test.ini");
    EXPECT_FALSE(ini.WriteString("P", "M", "1"));
    EXPECT_FALSE(QFileInfo::exists("/proc/kvx-test.ini"));
}

TEST(SettingsStoreTest, TheUsersKeyAndAPrivateIniFileAreTheUsersAloneAndStaySo)
{
    using kvx::test::FileModeOf;
    kvx::test::ScopedUmask mask(022);
    auto key = SettingsStore::UserKey("Software\\Vantu Software Privat\\KVX Test\\DB");
    const QByteArray file = QFile::encodeName(key.FileName());
    const QByteArray folder = QFile::encodeName(QFileInfo(key.FileName()).absolutePath());
    auto write = [&](const char* value) {
        ASSERT_TRUE(key.WriteString("", "DBPassword", value));
        EXPECT_EQ(FileModeOf(file.constData()), 0600) << value;
        EXPECT_EQ(FileModeOf(folder.constData()), 0700) << value;
        EXPECT_EQ(key.ReadString("", "DBPassword"), value);
    };
    write("erstes");
    write("zweites");   // rewritten: still the user's alone
    // What an earlier version left readable by all becomes the user's again.
    ASSERT_EQ(::chmod(file.constData(), 0644), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    write("drittes");

    // An ini file that holds login data: the file is the user's alone, its
    // folder (the program's, chosen by whoever installed it) stays as it is.
    kvx::test::TempDir dir;
    QDir().mkpath(QString::fromStdString(dir.file("Programm")));
    ASSERT_EQ(::chmod(dir.file("Programm").c_str(), 0755), 0);
    const QString ini = QString::fromStdString(dir.file("Programm/kvx.ini"));
    ASSERT_TRUE(SettingsStore::PrivateIniFile(ini).WriteString("DB", "DBUser", "geheim"));
    EXPECT_EQ(FileModeOf(dir.file("Programm/kvx.ini").c_str()), 0600);
    EXPECT_EQ(FileModeOf(dir.file("Programm").c_str()), 0755);
    ASSERT_TRUE(SettingsStore::IniFile(ini).WriteString("Datei", "Datenbank", "Test"));
    EXPECT_EQ(FileModeOf(dir.file("Programm/kvx.ini").c_str()), 0600) << "kept so by a plain write";
    EXPECT_EQ(SettingsStore::IniFile(ini).ReadString("DB", "DBUser"), "geheim");

    // Other ini files follow the umask.
    const QString plain = QString::fromStdString(dir.file("Programm/setup.ini"));
    ASSERT_TRUE(SettingsStore::IniFile(plain).WriteString("SETUP", "PV", "1"));
    EXPECT_EQ(FileModeOf(dir.file("Programm/setup.ini").c_str()), 0644);
}
