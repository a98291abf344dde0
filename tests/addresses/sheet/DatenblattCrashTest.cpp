// The data sheet's write groups on a real book: deleting an address with
// its documents, group memberships and contact entries, storing a new
// address with the look-up of its key, and storing an address's picture. A
// failed file write or a kill -9 at any write leaves the tables as they
// were before or after it. A save that the disk refuses (full, or no
// rights to write) tells in German which table could not be written and
// why, stores nothing, and the book opens afterwards with its old data.
#include "addresses/sheet/fDatenblatt.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/TaskDialog.h"
#include "tests/addresses/sheet/DatenblattFixture.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/BookFolder.h"
#include "tests/support/WriteKillPoint.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>

#include <cerrno>
#include <memory>

using kvx::test::AddressBookTest;
using kvx::test::DatenblattTest;
using ui::ScriptedDialogHost;

namespace {

// Answers every question with its first button and every message with OK,
// and notes each dialog.
struct SheetCrashHost : ui::DialogHost {
    QStringList shown;
    int Exec(QDialog& dialog) override
    {
        shown << dialog.objectName();
        return dialog.objectName() == "TaskDialog" ? ui::TaskDialog::FirstCustomButton : QDialog::Accepted;
    }
};

enum class SheetCrashStep { Delete, Insert, Picture };

struct DatenblattCrashTest : AddressBookTest {
    int target = 0;
    std::vector<int> before, after;

    // The book "Vorlage": addresses with linked rows in every table, closed.
    void MakeTemplate()
    {
        ASSERT_TRUE(OpenBook("Vorlage"));
        for (int i = 0; i < 4; ++i) {
            const int aid = AddAddress(QString("Adresse %1").arg(i));
            for (const char* table : {"PKontakte", "Dokumente", "PGruppen_MB"})
                Run(QString("INSERT INTO %1 (PID) VALUES (%2)").arg(table).arg(aid));
            if (i == 2)
                target = aid;
        }
        module->DBClose();
    }
    // Rows of the target in each linked table and the addresses, plus the
    // new address's row.
    std::vector<int> State()
    {
        std::vector<int> out;
        out.push_back(IntOf(QString("SELECT COUNT(*) FROM Adressen WHERE AID=%1").arg(target)));
        for (const char* table : {"PKontakte", "Dokumente", "PGruppen_MB"})
            out.push_back(IntOf(QString("SELECT COUNT(*) FROM %1 WHERE PID=%2").arg(table).arg(target)));
        out.push_back(IntOf("SELECT COUNT(*) FROM Adressen WHERE ID='Neu' AND Name1='Erst' AND Ort='Bonn'"));
        out.push_back(IntOf("SELECT COUNT(*) FROM Adressen"));
        out.push_back(IntOf(QString("SELECT COUNT(*) FROM Adressen WHERE AID=%1 AND Bild IS NOT NULL").arg(target)));
        return out;
    }
    void CopyTemplate(const QString& name)
    {
        kvx::test::CopyFolderFiles(KVProg->DataDir() + "Vorlage/", KVProg->DataDir() + name + "/");
    }
    // The sheet on the open book, on the target for a delete or on a new
    // record for an insert.
    std::unique_ptr<TfrmDatenblatt> Sheet(SheetCrashStep step)
    {
        module->DataSelect();
        auto sheet = std::make_unique<TfrmDatenblatt>();
        sheet->FDataSet = module->ListDataSet();
        sheet->FPID = step == SheetCrashStep::Insert ? -1 : target;
        sheet->LoadAddress();
        if (step == SheetCrashStep::Insert) {
            sheet->dbBezeichnung->setText("Neu");
            sheet->dbName1->setText("Erst");
            sheet->dbOrt->setText("Bonn");
        }
        return sheet;
    }
    // The step as the sheet's button runs it: an error that reaches it is
    // shown, not passed on.
    static void RunStep(TfrmDatenblatt& sheet, SheetCrashStep step)
    {
        try {
            if (step == SheetCrashStep::Delete) {
                sheet.DeleteAddress();
            } else if (step == SheetCrashStep::Insert) {
                sheet.SaveAddress();
            } else {
                // 413 wide: stored without scaling, whose worker threads a
                // forked child would not have.
                QImage picture(413, 300, QImage::Format_RGB32);
                picture.fill(Qt::red);
                sheet.TakeAddressPicture(picture);
            }
        } catch (const std::exception&) {
        }
    }
    // The state before and after the step, and the number of its writes.
    int Measure(SheetCrashStep step)
    {
        CopyTemplate("Zaehlen");
        EXPECT_TRUE(OpenBook("Zaehlen"));
        before = State();
        SheetCrashHost answers;
        ui::DialogHost* previous = ui::InstallDialogHost(&answers);
        int writes = 0;
        {
            auto sheet = Sheet(step);
            kvx::test::WriteKillPoint counter(kvx::DefaultFileSystem(), 0, nullptr);
            kvx::ScopedFileSystem scope(counter);
            RunStep(*sheet, step);
            writes = counter.Writes();
        }
        ui::InstallDialogHost(previous);
        after = State();
        EXPECT_NE(before, after);
        module->DBClose();
        QDir(KVProg->DataDir() + "Zaehlen").removeRecursively();
        return writes;
    }
    static std::vector<int> Points(int writes) { return kvx::test::SpreadPoints(writes, 4); }
    void ExpectBeforeOrAfter(const QString& name)
    {
        ASSERT_TRUE(OpenBook(name));
        const std::vector<int> now = State();
        EXPECT_TRUE(now == before || now == after) << name.toStdString() << ": " << ::testing::PrintToString(now);
        module->DBClose();
    }
};

} // namespace

TEST_F(DatenblattCrashTest, FailedWriteLeavesTheTablesBeforeOrAfter)
{
    MakeTemplate();
    for (SheetCrashStep step : {SheetCrashStep::Delete, SheetCrashStep::Insert, SheetCrashStep::Picture}) {
        const int writes = Measure(step);
        ASSERT_GT(writes, 0);
        for (int nth : Points(writes)) {
            const QString name = QString("Fehler%1_%2").arg(int(step)).arg(nth);
            SCOPED_TRACE(name.toStdString());
            CopyTemplate(name);
            ASSERT_TRUE(OpenBook(name));
            SheetCrashHost answers;
            ui::DialogHost* previous = ui::InstallDialogHost(&answers);
            {
                auto sheet = Sheet(step);
                kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
                kvx::ScopedFileSystem scope(faults);
                faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write, nth, EIO);
                RunStep(*sheet, step);
            }
            ui::InstallDialogHost(previous);
            module->DBClose();
            ExpectBeforeOrAfter(name);
        }
    }
}

TEST_F(DatenblattCrashTest, KilledWriterLeavesTheTablesBeforeOrAfter)
{
    MakeTemplate();
    for (SheetCrashStep step : {SheetCrashStep::Delete, SheetCrashStep::Insert, SheetCrashStep::Picture}) {
        const int writes = Measure(step);
        ASSERT_GT(writes, 0);
        for (int nth : Points(writes)) {
            const QString name = QString("Kill%1_%2").arg(int(step)).arg(nth);
            SCOPED_TRACE(name.toStdString());
            CopyTemplate(name);
            const bool killed = kvx::test::KillChildWhenReached([&](const std::function<void()>& reached) {
                if (!OpenBook(name))
                    return;
                SheetCrashHost answers;
                ui::InstallDialogHost(&answers);
                auto sheet = Sheet(step);
                kvx::test::WriteKillPoint point(kvx::DefaultFileSystem(), nth, reached);
                kvx::ScopedFileSystem scope(point);
                RunStep(*sheet, step);
            });
            EXPECT_TRUE(killed);
            ExpectBeforeOrAfter(name);
        }
    }
}

TEST_F(DatenblattTest, ARefusedWriteNamesTheTableAndTheCauseAndKeepsTheBook)
{
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {ENOSPC, "In die Dateien der Tabelle „Adressen“ kann nicht geschrieben werden. Der Datenträger ist voll."},
        {EACCES, "In die Dateien der Tabelle „Adressen“ kann nicht geschrieben werden. Es fehlen die "
                 "Schreibrechte."},
    };
    const int muster = AddAddress("Muster", "Max", ", Ort", ", 'Bonn'");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Show(muster);
        sheet->dbOrt->setText("Köln");
        host.Expect("MessageDlg", ScriptedDialogHost::Inspect(
                                      [&](QDialog& d) {
                                          EXPECT_EQ(As<QMessageBox>(d).text(), QString::fromUtf8(c.text));
                                      },
                                      ScriptedDialogHost::Accept()));
        {
            kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem scope(faults);
            faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write, 1, c.error);
            EXPECT_FALSE(sheet->SaveAddress());
        }
        EXPECT_EQ(host.Pending(), 0u);
        // The typed value stays for another try.
        EXPECT_EQ(sheet->dbOrt->text(), "Köln");
        sheet.reset();
        // Nothing of the save is stored, and the book opens again.
        module->DBClose();
        ASSERT_TRUE(module->DBOpen());
        EXPECT_EQ(Value("SELECT Ort FROM Adressen WHERE AID=" + QString::number(muster)), "Bonn");
    }
}
