// Deleting all data of an address book is one write group over five
// tables: a failed file write or a kill -9 at any write leaves every table
// as it was before or after it, never some emptied and some full.
#include "engine/foundation/os/OSFaultFile.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/BookFolder.h"
#include "tests/support/WriteKillPoint.h"

#include <QDialog>
#include <QDir>
#include <QFile>

using kvx::test::AddressBookTest;

namespace {

// Answers every message with OK and notes it (a failed delete reports one).
struct CrashAcceptAllHost : ui::DialogHost {
    QStringList shown;
    int Exec(QDialog& dialog) override
    {
        shown << dialog.objectName();
        return QDialog::Accepted;
    }
};

const char* const kCrashTables[] = {"Adressen", "PGruppen", "PGruppen_MB", "PKontakte", "Dokumente"};

struct AddressBookCrashTest : AddressBookTest {
    std::vector<int> full;   // rows per table before the delete

    // The book "Vorlage" with rows in all five tables, closed.
    void MakeTemplate()
    {
        ASSERT_TRUE(OpenBook("Vorlage"));
        for (int i = 0; i < 6; ++i) {
            const int aid = AddAddress(QString("Adresse %1").arg(i));
            Run(QString("INSERT INTO PKontakte (PID, Kontaktart, Kontaktdaten) VALUES (%1, 'Telefon', '%2')")
                    .arg(aid)
                    .arg(i));
            Run(QString("INSERT INTO Dokumente (PID, Bezeichnung) VALUES (%1, 'Brief %2')").arg(aid).arg(i));
        }
        AddGroup("Chor", {1, 2, 3});
        AddGroup("Vorstand", {4});
        full = Counts();
        module->DBClose();
    }
    std::vector<int> Counts()
    {
        std::vector<int> out;
        for (const char* t : kCrashTables)
            out.push_back(IntOf(QString("SELECT COUNT(*) FROM %1").arg(t)));
        return out;
    }
    // A copy of the template under `name`.
    void CopyTemplate(const QString& name)
    {
        kvx::test::CopyFolderFiles(KVProg->DataDir() + "Vorlage/", KVProg->DataDir() + name + "/");
    }
    // The kill or failure points: spread over the writes of the delete.
    static std::vector<int> Points(int writes) { return kvx::test::SpreadPoints(writes, 4); }
    void ExpectBeforeOrAfter(const std::string& what)
    {
        const std::vector<int> now = Counts();
        const std::vector<int> empty(now.size(), 0);
        EXPECT_TRUE(now == full || now == empty) << what << ": " << ::testing::PrintToString(now);
    }
};

} // namespace

TEST_F(AddressBookCrashTest, FailedWriteLeavesEveryTableBeforeOrAfter)
{
    MakeTemplate();
    CopyTemplate("Zaehlen");
    ASSERT_TRUE(OpenBook("Zaehlen"));
    int writes = 0;
    {
        kvx::test::WriteKillPoint counter(kvx::DefaultFileSystem(), 0, nullptr);
        kvx::ScopedFileSystem scope(counter);
        module->DBDeleteAllData();
        writes = counter.Writes();
    }
    ASSERT_GT(writes, 0);
    EXPECT_EQ(Counts(), std::vector<int>(5, 0));
    module->DBClose();

    for (int nth : Points(writes)) {
        SCOPED_TRACE("write " + std::to_string(nth));
        const QString name = QString("Fehler%1").arg(nth);
        CopyTemplate(name);
        ASSERT_TRUE(OpenBook(name));
        CrashAcceptAllHost answers;
        ui::DialogHost* previous = ui::InstallDialogHost(&answers);
        {
            kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem scope(faults);
            faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write, nth, EIO);
            module->DBDeleteAllData();
        }
        module->DBClose();
        ui::InstallDialogHost(previous);
        EXPECT_TRUE(answers.shown.isEmpty() || answers.shown == QStringList{"PlainMessage"});
        ASSERT_TRUE(OpenBook(name));
        ExpectBeforeOrAfter(name.toStdString());
        module->DBClose();
    }
}

TEST_F(AddressBookCrashTest, KilledWhileDeletingLeavesEveryTableBeforeOrAfter)
{
    MakeTemplate();
    CopyTemplate("Zaehlen");
    ASSERT_TRUE(OpenBook("Zaehlen"));
    int writes = 0;
    {
        kvx::test::WriteKillPoint counter(kvx::DefaultFileSystem(), 0, nullptr);
        kvx::ScopedFileSystem scope(counter);
        module->DBDeleteAllData();
        writes = counter.Writes();
    }
    module->DBClose();
    ASSERT_GT(writes, 0);

    for (int nth : Points(writes)) {
        SCOPED_TRACE("write " + std::to_string(nth));
        const QString name = QString("Kill%1").arg(nth);
        CopyTemplate(name);
        const bool killed = kvx::test::KillChildWhenReached([&](const std::function<void()>& reached) {
            LoginDBSessionTyp = "L";
            LoginDBName = name;
            if (!module->DBConnect())
                return;
            kvx::test::WriteKillPoint point(kvx::DefaultFileSystem(), nth, reached);
            kvx::ScopedFileSystem scope(point);
            module->DBDeleteAllData();
        });
        EXPECT_TRUE(killed);
        ASSERT_TRUE(OpenBook(name));
        ExpectBeforeOrAfter(name.toStdString());
        module->DBClose();
    }
}
