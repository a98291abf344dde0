// An import that deletes the own modules first is one write group: a failed
// file write or a kill -9 at any write of it leaves table Textbausteine as
// it was before the import or as the whole import made it, never between;
// a failure is shown, never passed off as success.
#include "documents/textmodules/KVTextbau.h"
#include "documents/textmodules/fDLGTBImport.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/BookFolder.h"
#include "tests/support/WriteKillPoint.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>

using kvx::test::AddressBookTest;

namespace {

// Confirms the import dialog for collection 1 with "delete own modules
// first" and notes every other dialog (a failed import shows one message).
struct ImportCrashHost : ui::DialogHost {
    // Object names of the dialogs other than the import dialog, in the order they came. It stays
    // empty when an import succeeds.
    QStringList shown;
    // Nothing is displayed and no event loop runs: the fields are set directly and Accepted is
    // returned, so the import goes on at once with these values.
    int Exec(QDialog& dialog) override
    {
        if (auto* import = dynamic_cast<TfrmDLGTBImport*>(&dialog)) {
            import->eBausteinsammlungID->setText("1");
            import->cbDeleteEigeneBausteine->setChecked(true);
            return QDialog::Accepted;
        }
        shown << dialog.objectName();
        return QDialog::Accepted;
    }
};

// Each run works on a fresh copy of one closed template book, so a damaged copy cannot affect the
// next run. MakeTemplate fills before and file; the first undisturbed import fills after. Both
// lists must exist before ExpectBeforeOrAfter can judge a disturbed run.
struct TextModuleCrashTest : AddressBookTest {
    QStringList before, after;
    QString file;

    // The fixed order makes two lists comparable even if the rows are stored in a different
    // sequence.
    QStringList Modules() { return Rows("SELECT SammlungID, KZ, Text FROM Textbausteine ORDER BY SammlungID, KZ"); }
    // The book "Vorlage" with own modules, closed; the stream file to import.
    void MakeTemplate()
    {
        ASSERT_TRUE(OpenBook("Vorlage"));
        // The remainder alternates the collections: even i go to collection 1 and odd i to
        // collection 2, four modules each.
        for (int i = 0; i < 8; ++i)
            Run(QString("INSERT INTO Textbausteine (SammlungID, KZ, Text) VALUES (%1, 'eigen%2', 'Text %2')")
                    .arg(1 + i % 2)
                    .arg(i));
        before = Modules();
        // The file is written from the list in memory, so the list is emptied first and holds just
        // the six new modules when it is saved.
        KVTextbausteine->Items.clear();
        for (int i = 0; i < 6; ++i) {
            auto m = std::make_unique<TKVTextbaustein>();
            m->Code = QString("Datei%1").arg(i);
            m->Text = QString("aus der Datei %1").arg(i);
            KVTextbausteine->Items.push_back(std::move(m));
        }
        file = KVProg->DataDir() + "import.tbs";
        KVTextbausteine->TBS_SaveToFile(file);
        KVTextbausteine->Items.clear();
        // The book is closed so that its files can be copied as a complete state.
        module->DBClose();
    }
    void CopyTemplate(const QString& name)
    {
        kvx::test::CopyFolderFiles(KVProg->DataDir() + "Vorlage/", KVProg->DataDir() + name + "/");
    }
    static std::vector<int> Points(int writes) { return kvx::test::SpreadPoints(writes, 6); }
    void ExpectBeforeOrAfter(const std::string& what)
    {
        // Whole lists are compared, so a table with collection 1 deleted and only two of the six
        // new modules added matches neither side.
        const QStringList now = Modules();
        EXPECT_TRUE(now == before || now == after) << what << ": " << now.join(", ").toStdString();
    }
};

} // namespace

TEST_F(TextModuleCrashTest, FailedOrKilledImportLeavesTheModulesBeforeOrAfter)
{
    MakeTemplate();
    CopyTemplate("Zaehlen");
    ASSERT_TRUE(OpenBook("Zaehlen"));
    int writes = 0;
    {
        ImportCrashHost answers;
        // The former host is kept and put back below, because answers is a local object and must
        // not stay installed after the block.
        ui::DialogHost* previous = ui::InstallDialogHost(&answers);
        // With 0 as the point and no callback this only counts the writes. The count sets the
        // range from which the later runs pick their points.
        kvx::test::WriteKillPoint counter(kvx::DefaultFileSystem(), 0, nullptr);
        kvx::ScopedFileSystem scope(counter);
        KVTextbausteine->ImportFile(file, nullptr);
        writes = counter.Writes();
        ui::InstallDialogHost(previous);
        EXPECT_TRUE(answers.shown.isEmpty()) << answers.shown.join(",").toStdString();
    }
    // Four modules of collection 2 remain and six come from the file, which gives the ten rows
    // checked next.
    after = Modules();
    ASSERT_EQ(after.size(), 10);   // collection 2 kept, collection 1 replaced by the file
    ASSERT_GT(writes, 0);
    module->DBClose();

    for (int nth : Points(writes)) {
        SCOPED_TRACE("write " + std::to_string(nth));
        const QString name = QString("Fehler%1").arg(nth);
        CopyTemplate(name);
        ASSERT_TRUE(OpenBook(name));
        ImportCrashHost answers;
        ui::DialogHost* previous = ui::InstallDialogHost(&answers);
        {
            kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem scope(faults);
            // Only the nth write fails, and only inside this block, so reading, closing and
            // reopening the book afterwards use the normal file system.
            faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write, nth, EIO);
            KVTextbausteine->ImportFile(file, nullptr);
        }
        ui::InstallDialogHost(previous);
        const QStringList now = Modules();
        // If the import did not arrive completely, exactly one message must have been shown.
        EXPECT_TRUE(now == after || answers.shown == QStringList{"PlainMessage"}) << answers.shown.join(",").toStdString();
        module->DBClose();
        // Reopening shows what really reached the files, not what the running program still held
        // in memory.
        ASSERT_TRUE(OpenBook(name));
        ExpectBeforeOrAfter(name.toStdString());
        module->DBClose();
    }

    for (int nth : Points(writes)) {
        SCOPED_TRACE("kill at write " + std::to_string(nth));
        const QString name = QString("Kill%1").arg(nth);
        CopyTemplate(name);
        // The book is opened inside the child, so the parent holds no part of it when the child
        // dies. If opening fails there, the point is never reached and the check of killed fails.
        const bool killed = kvx::test::KillChildWhenReached([&](const std::function<void()>& reached) {
            if (!OpenBook(name))
                return;
            ImportCrashHost answers;
            ui::InstallDialogHost(&answers);
            kvx::test::WriteKillPoint point(kvx::DefaultFileSystem(), nth, reached);
            kvx::ScopedFileSystem scope(point);
            KVTextbausteine->ImportFile(file, nullptr);
        });
        EXPECT_TRUE(killed);
        // The parent opens the files just as the killed child left them, so this also covers the
        // recovery on opening.
        ASSERT_TRUE(OpenBook(name));
        ExpectBeforeOrAfter(name.toStdString());
        module->DBClose();
    }
}
