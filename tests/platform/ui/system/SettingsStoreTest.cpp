// Settings store: user keys map onto the native store by maker and program,
// ini files keep sections, and missing or unwritable stores behave safely.
#include "platform/ui/system/SettingsStore.h"

#include "tests/support/TempDir.h"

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
