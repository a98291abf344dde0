// Deleting all data of an address book is one write group over five
// tables: a failed file write or a kill -9 at any write leaves every table
// as it was before or after it, never some emptied and some full.
#include "engine/foundation/os/OSFaultFile.h"
#include "platform/rtl/StringList.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/BookFolder.h"
#include "tests/support/WriteKillPoint.h"

#include <QDialog>
#include <QDir>
#include <QFile>

#include <functional>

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

// A command run on copies of a closed book, failed or killed at writes
// spread over what it writes.
struct CrashBookTest : AddressBookTest {
    // The writes of `command` on the open book `name`, which stays open.
    int WritesOf(const QString& name, const std::function<void()>& command)
    {
        if (!OpenBook(name))
            return 0;
        kvx::test::WriteKillPoint counter(kvx::DefaultFileSystem(), 0, nullptr);
        kvx::ScopedFileSystem scope(counter);
        command();
        return counter.Writes();
    }
    // For each point: a copy named "Kill<n>" made by `copy`, `command` run
    // on it in a child killed at its n-th write, the copy opened again and
    // handed to `expect`.
    void KilledAtWrites(int writes, const std::function<void(const QString&)>& copy,
                        const std::function<void()>& command, const std::function<void(const std::string&)>& expect)
    {
        for (int nth : kvx::test::SpreadPoints(writes, 4)) {
            SCOPED_TRACE("write " + std::to_string(nth));
            const QString name = QString("Kill%1").arg(nth);
            copy(name);
            const bool killed = kvx::test::KillChildWhenReached([&](const std::function<void()>& reached) {
                LoginDBSessionTyp = "L";
                LoginDBName = name;
                if (!module->DBConnect())
                    return;
                kvx::test::WriteKillPoint point(kvx::DefaultFileSystem(), nth, reached);
                kvx::ScopedFileSystem scope(point);
                command();
            });
            EXPECT_TRUE(killed);
            ASSERT_TRUE(OpenBook(name));
            expect(name.toStdString());
            module->DBClose();
        }
    }
};

struct AddressBookCrashTest : CrashBookTest {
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
    const int writes = WritesOf("Zaehlen", [&] { module->DBDeleteAllData(); });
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
    const int writes = WritesOf("Zaehlen", [&] { module->DBDeleteAllData(); });
    module->DBClose();
    ASSERT_GT(writes, 0);
    KilledAtWrites(
        writes, [&](const QString& name) { CopyTemplate(name); }, [&] { module->DBDeleteAllData(); },
        [&](const std::string& what) { ExpectBeforeOrAfter(what); });
}

namespace {

// "alle Markierungen entfernen" on a book with more marked addresses than
// one intermediate commit of a statement in its own transaction takes.
struct RemoveMarksCrashTest : CrashBookTest {
    static constexpr int Marked = 80;
    QStringList unmarked;   // every column but the mark of the unmarked rows

    // The book "Marken": 80 marked addresses, one with a blank mark, three
    // unmarked; closed.
    void MakeMarkedBook()
    {
        ASSERT_TRUE(OpenBook("Marken"));
        TQUELDADatabase& db = *module->DataBase();
        db.StartTransaction();
        for (int i = 0; i < Marked; ++i)
            AddAddress(QString("Markiert %1").arg(i, 3, 10, QChar('0')), "50667", "Köln", "Verein", true);
        for (int i = 0; i < 3; ++i)
            AddAddress(QString("Ohne %1").arg(i), "10115", "Berlin", "Familie", false);
        Run("INSERT INTO Adressen (ID, PLZ) VALUES ('Leer', '12345')");
        db.Commit(true);
        unmarked = Unmarked();
        module->DBClose();
    }
    QStringList Unmarked() const { return Rows("SELECT AID, ID, PLZ, Ort, Kategorie FROM Adressen WHERE M0 = False"); }
    int Set() const { return IntOf("SELECT COUNT(*) FROM Adressen WHERE M0 = True OR M0 IS NULL"); }
    void CopyBook(const QString& name)
    {
        kvx::test::CopyFolderFiles(KVProg->DataDir() + "Marken/", KVProg->DataDir() + name + "/");
    }
    // Every mark still set, or every mark removed with nothing else changed.
    void ExpectAllOrNone(const std::string& what)
    {
        const int set = Set();
        EXPECT_TRUE(set == Marked + 1 || set == 0) << what << ": " << set << " marks left";
        EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen"), Marked + 4) << what;
        const QStringList now = Unmarked();
        for (const QString& row : unmarked)
            EXPECT_TRUE(now.contains(row)) << what << ": " << row.toStdString();
    }
};

} // namespace

// Removing the marks of many wide rows is one commit: no more syncs than
// the mark of a single address (the statement alone committed every few dozen
// rows), and the end state is the same: no mark set or blank, the other
// columns untouched.
TEST_F(RemoveMarksCrashTest, RemovingAllMarksCommitsOnce)
{
    MakeMarkedBook();
    ASSERT_TRUE(OpenBook("Marken"));
    const int first = IntOf("SELECT MIN(AID) FROM Adressen WHERE M0 = False");
    kvx::FaultInjectingFileSystem counter(kvx::DefaultFileSystem());
    kvx::ScopedFileSystem scope(counter);
    using Op = kvx::FaultInjectingFileSystem::Operation;
    // The syncs of one commit: one address marked in a write group of the
    // same kind.
    const int before = counter.Calls(Op::Flush);
    {
        TQUELDADatabase& db = *module->DataBase();
        rtl::TStringList tables;
        tables.Add("Adressen");
        db.StartTransaction(&tables);
        Run(QString("UPDATE Adressen SET M0 = True WHERE AID = %1").arg(first));
        db.Commit(true);
    }
    const int oneRow = counter.Calls(Op::Flush) - before;
    ASSERT_GT(oneRow, 0);

    const int start = counter.Calls(Op::Flush);
    module->RemoveAllMarks();
    // (The first change also syncs what opening the table left to write.)
    EXPECT_LE(counter.Calls(Op::Flush) - start, oneRow);
    EXPECT_EQ(Set(), 0);
    EXPECT_EQ(IntOf("SELECT COUNT(*) FROM Adressen WHERE M0 = False"), Marked + 4);
    const QStringList now = Unmarked();
    for (const QString& row : unmarked)
        EXPECT_TRUE(now.contains(row)) << row.toStdString();

    // Nothing left to clear: nothing written.
    const int writes = counter.Calls(Op::Write);
    module->RemoveAllMarks();
    EXPECT_EQ(counter.Calls(Op::Write), writes);
    EXPECT_EQ(Set(), 0);
}

TEST_F(RemoveMarksCrashTest, FailedWriteLeavesAllMarksOrNone)
{
    MakeMarkedBook();
    CopyBook("Zaehlen");
    const int writes = WritesOf("Zaehlen", [&] { module->RemoveAllMarks(); });
    ASSERT_GT(writes, 0);
    EXPECT_EQ(Set(), 0);
    module->DBClose();

    for (int nth : kvx::test::SpreadPoints(writes, 4)) {
        SCOPED_TRACE("write " + std::to_string(nth));
        const QString name = QString("Fehler%1").arg(nth);
        CopyBook(name);
        ASSERT_TRUE(OpenBook(name));
        bool raised = false;
        {
            kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem scope(faults);
            faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write, nth, EIO);
            try {
                module->RemoveAllMarks();
            } catch (const std::exception&) {
                raised = true;
            }
        }
        module->DBClose();
        ASSERT_TRUE(OpenBook(name));
        ExpectAllOrNone(name.toStdString());
        // A command that reported no failure removed every mark.
        if (!raised) {
            EXPECT_EQ(Set(), 0);
        }
        module->DBClose();
    }
}

TEST_F(RemoveMarksCrashTest, KilledWhileRemovingMarksLeavesAllOrNone)
{
    MakeMarkedBook();
    CopyBook("Zaehlen");
    const int writes = WritesOf("Zaehlen", [&] { module->RemoveAllMarks(); });
    module->DBClose();
    ASSERT_GT(writes, 0);
    KilledAtWrites(
        writes, [&](const QString& name) { CopyBook(name); }, [&] { module->RemoveAllMarks(); },
        [&](const std::string& what) { ExpectAllOrNone(what); });
}
