// Exchange files replace their targets whole: every failed step and a
// process killed at any step leave the old file as it was and no temporary
// file behind; a completed write replaces it. A new file gets what the
// umask allows, a replaced one keeps its mode, what another process put
// under the temporary name is never renamed over the target, and a folder
// whose name another user swaps takes each file whole in the one folder
// the write opened.
#include "platform/ui/exchange/DbfFile.h"
#include "platform/ui/exchange/ReplacingFile.h"
#include "platform/ui/exchange/SqliteExchange.h"
#include "platform/ui/exchange/XlsWriter.h"
#include "platform/ui/exchange/XmlWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OtherUserPlants.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct HookReset {
    ~HookReset() { ui::ReplacingFile::FaultHook = nullptr; }
};

// The writers of the exchange layer, each writing a small file to `path`.
enum class Writer { Plain, Dbf, Xls, Xml, Sqlite };

bool WriteWith(Writer writer, const QString& path, QString* error)
{
    switch (writer) {
    case Writer::Plain: {
        ui::ReplacingFile f(path);
        const bool ok = f.Open() && f.Write(QByteArray("neu")) && f.Commit();
        *error = f.LastError;
        return ok;
    }
    case Writer::Dbf: {
        ui::DbfWriter w(path, {{"NAME", 'C', 10, 0}, {"TEXT", 'M', 0, 0}});
        const bool ok = w.Open() && w.Append({"neu", "Memo"}) && w.Commit();
        *error = w.LastError;
        return ok;
    }
    case Writer::Xls: {
        ui::XlsWriter w("Blatt");
        w.SetText(0, 0, "neu");
        const bool ok = w.SaveToFile(path);
        *error = w.LastError;
        return ok;
    }
    case Writer::Xml: {
        ui::XmlWriter w;
        w.Element("Wurzel", "neu");
        const bool ok = w.SaveToFile(path);
        *error = w.LastError;
        return ok;
    }
    case Writer::Sqlite: {
        ui::SqliteExchange db;
        const bool ok = db.CreateReplacing(path) && db.Execute("CREATE TABLE T (A TEXT)") && db.Finish();
        *error = db.LastError;
        return ok;
    }
    }
    return false;
}

QStringList FolderEntries(const std::string& folder)
{
    return QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

TEST(ReplacingFile, FailedStepsLeaveTheOldFile)
{
    HookReset reset;
    for (Writer writer : {Writer::Plain, Writer::Dbf, Writer::Xls, Writer::Xml}) {
        for (ui::ReplaceStep failing :
             {ui::ReplaceStep::Create, ui::ReplaceStep::Write, ui::ReplaceStep::Sync, ui::ReplaceStep::Rename}) {
            SCOPED_TRACE(int(writer) * 10 + int(failing));
            kvx::test::TempDir dir;
            const QString target = QString::fromStdString(dir.file("ziel.dat"));
            kvx::test::writeFile(dir.file("ziel.dat"), "alt");
            ui::ReplacingFile::FaultHook = [&](ui::ReplaceStep step, const QString&) { return step != failing; };
            QString error;
            EXPECT_FALSE(WriteWith(writer, target, &error));
            EXPECT_TRUE(error.contains("ziel.d")) << error.toStdString();
            EXPECT_EQ(kvx::test::readFile(dir.file("ziel.dat")), "alt");
            EXPECT_EQ(FolderEntries(dir.path()), QStringList{"ziel.dat"});
            ui::ReplacingFile::FaultHook = nullptr;
            ASSERT_TRUE(WriteWith(writer, target, &error)) << error.toStdString();
            EXPECT_NE(kvx::test::readFile(dir.file("ziel.dat")), "alt");
        }
    }
}

TEST(ReplacingFile, KilledWriterLeavesTheOldFile)
{
    // The go-ahead to a dead child must not end the test.
    struct PipeIgnored {
        PipeIgnored() { old = std::signal(SIGPIPE, SIG_IGN); }
        ~PipeIgnored() { std::signal(SIGPIPE, old); }
        void (*old)(int);
    } ignored;
    for (ui::ReplaceStep killedAt : {ui::ReplaceStep::Write, ui::ReplaceStep::Sync, ui::ReplaceStep::Rename}) {
        SCOPED_TRACE(int(killedAt));
        kvx::test::TempDir dir;
        const QString target = QString::fromStdString(dir.file("ziel.dbf"));
        kvx::test::writeFile(dir.file("ziel.dbf"), "alt");
        kvx::test::ChildProcess child([&] {
            ui::ReplacingFile::FaultHook = [&](ui::ReplaceStep step, const QString&) {
                if (step == killedAt)
                    ::raise(SIGKILL);
                return true;
            };
            QString error;
            WriteWith(Writer::Dbf, target, &error);
            return 'x';
        });
        EXPECT_EQ(child.Report(), 0);   // died before it could report
        EXPECT_FALSE(child.Finish());
        EXPECT_EQ(kvx::test::readFile(dir.file("ziel.dbf")), "alt");
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("ziel.dbt"))));
    }
}

TEST(ReplacingFile, ANewFileFollowsTheUmaskAndAReplacedOneKeepsItsMode)
{
    struct {
        mode_t umask;
        int existing;   // mode of the file replaced; -1: none there
        int expected;
    } const cases[] = {
        {077, -1, 0600},    {022, -1, 0644},    {027, -1, 0640},
        {077, 0600, 0600},  {022, 0600, 0600},  {022, 0640, 0640},  {077, 0664, 0664},
    };
    for (Writer writer : {Writer::Plain, Writer::Dbf, Writer::Xls, Writer::Xml, Writer::Sqlite}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "writer " << int(writer) << ", umask 0" << std::oct << c.umask
                                            << ", existing 0" << c.existing);
            kvx::test::TempDir dir;
            const std::string target = dir.file("ziel.dat");
            if (c.existing >= 0) {
                kvx::test::writeFile(target, "alt");
                ASSERT_EQ(::chmod(target.c_str(), mode_t(c.existing)), 0);
            }
            kvx::test::ScopedUmask mask(c.umask);
            QString error;
            ASSERT_TRUE(WriteWith(writer, QString::fromStdString(target), &error)) << error.toStdString();
            EXPECT_EQ(kvx::test::FileModeOf(target.c_str()), c.expected);
            if (writer == Writer::Dbf)   // the memo file is new in every case
                EXPECT_EQ(kvx::test::FileModeOf(dir.file("ziel.dbt").c_str()), 0666 & ~int(c.umask));
        }
    }
}

TEST(ReplacingFile, WhatAnotherProcessPutUnderTheTemporaryNameIsNeverRenamedOverTheTarget)
{
    HookReset reset;
    for (Writer writer : {Writer::Plain, Writer::Dbf, Writer::Xls, Writer::Xml, Writer::Sqlite}) {
        SCOPED_TRACE(int(writer));
        kvx::test::TempDir dir;
        kvx::test::TempDir other;
        const std::string victim = other.file("fremd.txt");
        kvx::test::writeFile(victim, "fremd");
        kvx::test::writeFile(dir.file("ziel.dat"), "alt");
        // Just before the rename, the complete temporary file is swapped for
        // a link to another file, as a user who may write in the folder could.
        std::string planted;
        ui::ReplacingFile::FaultHook = [&](ui::ReplaceStep step, const QString& target) {
            if (step != ui::ReplaceStep::Rename || !planted.empty())
                return true;
            const QString prefix = "." + QFileInfo(target).fileName() + ".";
            for (const QString& name : FolderEntries(dir.path()))
                if (name.startsWith(prefix)) {
                    planted = dir.file(name.toStdString());
                    ::unlink(planted.c_str());
                    EXPECT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
                }
            return true;
        };
        QString error;
        EXPECT_FALSE(WriteWith(writer, QString::fromStdString(dir.file("ziel.dat")), &error));
        ui::ReplacingFile::FaultHook = nullptr;
        EXPECT_TRUE(error.contains("ziel.d")) << error.toStdString();
        EXPECT_EQ(kvx::test::readFile(dir.file("ziel.dat")), "alt");
        EXPECT_EQ(kvx::test::readFile(victim), "fremd");
        ASSERT_FALSE(planted.empty());
        EXPECT_TRUE(QFileInfo(QString::fromStdString(planted)).isSymLink()) << "the planted link is not ours to remove";
    }
}

// The other user swaps the name of an exchange folder that a group shares
// with a link to another folder, as fast as she can, while exports go into
// it again and again: each export is done in the one folder it opened, told
// as done, whole there (a dBase table with the memo file of the same
// export beside it), and leaves nothing else in either folder. Checking the
// temporary file by its path and renaming it by path failed such exports
// and left their temporary files behind.
TEST(ReplacingFile, AnExportIntoAFolderWhoseNameIsSwappedIsDoneWholeInTheFolderItOpened)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so no other user can swap the folder";
    kvx::test::SwappedSharedFolder swapping;
    ASSERT_TRUE(swapping.Start());
    const std::string folder = swapping.Folder();
    constexpr int tries = 25;
    int done = 0;
    QStringList errors;
    const auto count = [&](bool ok, const QString& error) {
        done += ok ? 1 : 0;
        if (!ok)
            errors << error;
    };
    for (int i = 0; i < tries; ++i) {
        const QString round = QString::number(i);
        {
            ui::ReplacingFile f(QString::fromStdString(folder + "/ziel.csv"));
            count(f.Open() && f.Write("neu " + round.toUtf8()) && f.Commit(), f.LastError);
        }
        {
            ui::DbfWriter w(QString::fromStdString(folder + "/ziel.dbf"), {{"NAME", 'C', 10, 0}, {"TEXT", 'M', 0, 0}});
            count(w.Open() && w.Append({"neu" + round, "Memo" + round + "|"}) && w.Commit(), w.LastError);
        }
        for (const auto& [writer, name] : {std::pair{Writer::Xls, "ziel.xls"}, {Writer::Xml, "ziel.xml"},
                                           {Writer::Sqlite, "ziel.db"}}) {
            QString error;
            count(WriteWith(writer, QString::fromStdString(folder + "/" + name), &error), error);
        }
    }
    EXPECT_TRUE(swapping.Stop());
    EXPECT_EQ(done, tries * 5) << errors.join("\n").toStdString();

    // The real folder, under whichever name it stands now, and the other one.
    const QStringList allowed{"ziel.csv", "ziel.dbf", "ziel.dbt", "ziel.xls", "ziel.xml", "ziel.db"};
    int found = 0;
    for (const std::string& where : {swapping.RealFolder(), swapping.Elsewhere()}) {
        SCOPED_TRACE(where);
        const QStringList entries = FolderEntries(where);
        found += int(entries.size());
        for (const QString& entry : entries)
            EXPECT_TRUE(allowed.contains(entry)) << entry.toStdString();
        if (entries.contains("ziel.csv"))
            EXPECT_TRUE(kvx::test::readFile(where + "/ziel.csv").starts_with("neu "));
        ASSERT_EQ(entries.contains("ziel.dbf"), entries.contains("ziel.dbt"));
        if (entries.contains("ziel.dbf")) {
            // The memo file of the export whose table lies there.
            const std::string table = kvx::test::readFile(where + "/ziel.dbf");
            const std::string memo = kvx::test::readFile(where + "/ziel.dbt");
            const std::size_t at = table.find("neu");
            ASSERT_NE(at, std::string::npos);
            const std::string round = table.substr(at + 3, table.find_first_not_of("0123456789", at + 3) - at - 3);
            EXPECT_NE(memo.find("Memo" + round + "|"), std::string::npos) << "table of round " << round;
        }
    }
    EXPECT_GE(found, 6);
}
