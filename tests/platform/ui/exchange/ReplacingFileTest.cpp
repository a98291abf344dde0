// Exchange files replace their targets whole: every failed step and a
// process killed at any step leave the old file as it was and no temporary
// file behind; a completed write replaces it.
#include "platform/ui/exchange/DbfFile.h"
#include "platform/ui/exchange/ReplacingFile.h"
#include "platform/ui/exchange/XlsWriter.h"
#include "platform/ui/exchange/XmlWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

struct HookReset {
    ~HookReset() { ui::ReplacingFile::FaultHook = nullptr; }
};

// The four writers of the exchange layer, each writing a small file to `path`.
enum class Writer { Plain, Dbf, Xls, Xml };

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
