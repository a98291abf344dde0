// The first opening of an address book creates its seven tables, and the
// opening of an older book upgrades it: a kill -9 or a failed file write at
// any write of either leaves a book that the next opening makes complete,
// with every row kept.
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/settings/KVEinstellungen.h"
#include "program/data/KVQuery.h"
#include "documents/store/KVDokument.h"
#include "documents/textmodules/KVTextbau.h"
#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "engine/components/Table.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/foundation/os/OSFile.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "tests/support/WriteKillPoint.h"
#include "tests/app/ProgramFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"
#include "tests/support/TempDir.h"

#include <QDialog>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <functional>
#include <vector>

using kvx::test::ProgramTest;

namespace {

// Answers every dialog with OK (hints, failure messages).
struct OpenCrashAcceptAll : ui::DialogHost {
    // Accepts without showing the dialog or running its event loop, so an opening that raises
    // hints or messages goes on unattended.
    int Exec(QDialog&) override { return QDialog::Accepted; }
};

// Table names without extension: ExpectCompletedOnNextOpening appends ".dat" to each and looks for
// that file in the book's folder.
const char* const kOpenCrashTables[] = {"Adressen",      "PGruppen",      "PGruppen_MB", "PKontakte",
                                        "Einstellungen", "Textbausteine", "Dokumente"};

// GoogleTest builds a new fixture for each test, so each has its own temporary data folder. Book
// names such as "Kill1", "Vorlage" and "Zaehlen" can therefore recur in several tests without
// meeting an older book.
struct OpenBookCrashTest : ProgramTest {
    kvx::test::TempDir data;
    std::unique_ptr<TdmData> module;
    void SetUp() override
    {
        ProgramTest::SetUp();
        InitializeData();
        KVOptions = std::make_unique<TKVOptions>();
        KVTextbausteine = std::make_unique<TKVTextbausteine>();
        KVDokumente = std::make_unique<TKVDokumente>();
        module = std::make_unique<TdmData>();
        KVProg->SetDataDir(QString::fromStdString(data.path()));
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the module was created last and goes first, while the option,
        // text module and document objects still exist.
        module.reset();
        KVDokumente.reset();
        KVTextbausteine.reset();
        KVOptions.reset();
        FinalizeData();
        ProgramTest::TearDown();
    }
    // Dialogs go to whichever host is installed at the time, and exceptions reach the caller.
    // OpenBookAnswered is the variant that handles both.
    bool OpenBook(const QString& name)
    {
        LoginDBSessionTyp = "L";
        LoginDBName = name;
        KVProg->FDataBase = name;
        return module->DBOpen();
    }
    // Opening with every dialog answered (the hints of an upgrade, the
    // messages of a failed write).
    bool OpenBookAnswered(const QString& name)
    {
        OpenCrashAcceptAll answers;
        // The host lives on this stack frame, so the previous one must be back before the function
        // returns. Swallowing every exception guarantees that the restore below is reached, and an
        // opening that throws counts as not opened.
        ui::DialogHost* previous = ui::InstallDialogHost(&answers);
        bool opened = false;
        try {
            opened = OpenBook(name);
        } catch (...) {
        }
        ui::InstallDialogHost(previous);
        return opened;
    }
    void Run(const QString& sql) const { KVQueryRun(*module->Qy, sql); }
    int Count(const char* table) const
    {
        // A separate query on the module's session and database, so the module's own datasets keep
        // their state. The book must be open.
        TQUELDAQuery q;
        q.SetSessionName(module->Session()->SessionName());
        q.SetDatabaseName(module->DataBase()->DatabaseName());
        KVQuerySetSQL(q, QString("SELECT COUNT(*) AS Anzahl FROM ") + table);
        q.Open();
        return int(q.FieldByName("Anzahl")->AsInteger());
    }
    int AdressenMinor() const
    {
        TQUELDATable t;
        t.SetSessionName(module->Session()->SessionName());
        t.SetDatabaseName(module->DataBase()->DatabaseName());
        t.SetTableName("Adressen");
        return t.UserMinorVersion();
    }
    // The next opening (its dialogs answered) gives the complete book at
    // 4.5 with `rows` addresses.
    void ExpectCompletedOnNextOpening(const QString& name, int rows)
    {
        // The book name carries the write number, so a failure under "Kill7" points to the seventh
        // write.
        SCOPED_TRACE(name.toStdString());
        // A failed ASSERT leaves only this helper. The calling loop still goes on to its next
        // point.
        ASSERT_TRUE(OpenBookAnswered(name));
        ASSERT_TRUE(KVProg->DBOpen);
        const QStringList files = QDir(KVProg->DataDir() + name).entryList(QDir::Files);
        for (const char* t : kOpenCrashTables)
            EXPECT_TRUE(files.contains(QString(t) + ".dat")) << t;
        // The same end value holds for both starting points: a book cut off while its tables were
        // being made, and one that MakeOldBook set back to minor version 2.
        EXPECT_EQ(AdressenMinor(), 5);
        EXPECT_EQ(module->ListRecordCount(), rows);
        EXPECT_EQ(Count("Einstellungen"), 0);
        module->DBClose();
        // Opened once more: nothing left to upgrade (the host fails on any
        // dialog).
        ASSERT_TRUE(OpenBook(name));
        module->DBClose();
    }
    // Kill or failure points spread over the writes.
    static std::vector<int> Points(int writes) { return kvx::test::SpreadPoints(writes, 4); }
    // The writes of `work` (run through a counting file system).
    int CountWrites(const std::function<void()>& work)
    {
        // Point 0 with no callback: this instance serves only to count. It is declared before the
        // scope that installs it, so it is destroyed after the scope has ended.
        kvx::test::WriteKillPoint counter(kvx::DefaultFileSystem(), 0, nullptr);
        kvx::ScopedFileSystem scope(counter);
        work();
        return counter.Writes();
    }
    // The book `name` with three addresses at user version 4.2, closed.
    void MakeOldBook(const QString& name)
    {
        ASSERT_TRUE(OpenBook(name));
        for (const char* id : {"Abel", "Berg", "Cordes"})
            Run(QString("INSERT INTO Adressen (ID, Ort) VALUES ('%1', 'Bonn')").arg(id));
        ASSERT_TRUE(module->DBConnect());   // every dataset closed
        // The statement changes only the version numbers. The columns and the three rows stay as
        // the opening made them, and the lower number is what makes the next opening upgrade.
        Run("ALTER TABLE Adressen USER MAJOR VERSION 4 USER MINOR VERSION 2;");
        module->DBClose();
    }
    void CopyBook(const QString& from, const QString& to)
    {
        // The book name is appended directly, so DataDir() has to end with a separator.
        const QString source = KVProg->DataDir() + from + "/";
        const QString target = KVProg->DataDir() + to + "/";
        QDir().mkpath(target);
        // QFile::copy does not overwrite, so the target must be a new book name. The source has to
        // be closed, as its files are copied one by one.
        for (const QString& f : QDir(source).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(source + f, target + f)) << f.toStdString();
    }
};

} // namespace

TEST_F(OpenBookCrashTest, KilledFirstOpeningLeavesABookTheNextOpeningCompletes)
{
    ASSERT_TRUE(OpenBook("Erster"));   // the data folder's own files are made once
    module->DBClose();
    // The closing belongs to the counted work because the killed run below also closes the book.
    // Both runs must make the same writes for the numbers to match.
    const int writes = CountWrites([this] {
        ASSERT_TRUE(OpenBook("Zaehlen"));
        module->DBClose();
    });
    // Without a counted write there would be no point to kill at, and the test would prove
    // nothing.
    ASSERT_GT(writes, 0);
    for (int nth : Points(writes)) {
        const QString name = QString("Kill%1").arg(nth);
        const bool killed = kvx::test::KillChildWhenReached([&](const std::function<void()>& reached) {
            // This host is not put back, unlike in OpenBookAnswered: the child is meant to die
            // before the lambda ends.
            OpenCrashAcceptAll answers;
            ui::InstallDialogHost(&answers);
            kvx::test::WriteKillPoint point(kvx::DefaultFileSystem(), nth, reached);
            kvx::ScopedFileSystem scope(point);
            OpenBook(name);
            module->DBClose();
        });
        // False means the child was not stopped at write nth, so the check that follows would not
        // be looking at an interrupted book.
        EXPECT_TRUE(killed) << nth;
        ExpectCompletedOnNextOpening(name, 0);
    }
}

TEST_F(OpenBookCrashTest, FailedWriteInTheFirstOpeningLeavesABookTheNextOpeningCompletes)
{
    ASSERT_TRUE(OpenBook("Erster"));   // the data folder's own files are made once
    module->DBClose();
    const int writes = CountWrites([this] {
        ASSERT_TRUE(OpenBook("Zaehlen"));
        module->DBClose();
    });
    for (int nth : Points(writes)) {
        const QString name = QString("Fehler%1").arg(nth);
        {
            kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem scope(faults);
            faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write, nth, EIO);
            // The result is ignored: whether the opening copes with the failed write or gives up,
            // only the state after the next opening counts.
            OpenBookAnswered(name);
            module->DBClose();
        }
        ExpectCompletedOnNextOpening(name, 0);
    }
}

TEST_F(OpenBookCrashTest, KilledUpgradeLeavesABookTheNextOpeningUpgrades)
{
    MakeOldBook("Vorlage");
    // Counting upgrades the book it opens, so it works on a copy and "Vorlage" stays at 4.2 for
    // the loop.
    CopyBook("Vorlage", "Zaehlen");
    const int writes = CountWrites([this] {
        ASSERT_TRUE(OpenBookAnswered("Zaehlen"));
        module->DBClose();
    });
    ASSERT_GT(writes, 0);
    for (int nth : Points(writes)) {
        const QString name = QString("Kill%1").arg(nth);
        // Each point starts from a fresh 4.2 copy, since the check at the end of a round leaves
        // its book upgraded.
        CopyBook("Vorlage", name);
        const bool killed = kvx::test::KillChildWhenReached([&](const std::function<void()>& reached) {
            OpenCrashAcceptAll answers;
            ui::InstallDialogHost(&answers);
            kvx::test::WriteKillPoint point(kvx::DefaultFileSystem(), nth, reached);
            kvx::ScopedFileSystem scope(point);
            OpenBook(name);
            module->DBClose();
        });
        EXPECT_TRUE(killed) << nth;
        // Three rows are expected, the addresses MakeOldBook inserted: a kill may interrupt the
        // upgrade but not cost an address.
        ExpectCompletedOnNextOpening(name, 3);
    }
}

TEST_F(OpenBookCrashTest, FailedWriteInTheUpgradeLeavesABookTheNextOpeningUpgrades)
{
    MakeOldBook("Vorlage");
    CopyBook("Vorlage", "Zaehlen");
    const int writes = CountWrites([this] {
        ASSERT_TRUE(OpenBookAnswered("Zaehlen"));
        module->DBClose();
    });
    for (int nth : Points(writes)) {
        const QString name = QString("Fehler%1").arg(nth);
        CopyBook("Vorlage", name);
        {
            kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem scope(faults);
            faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write, nth, EIO);
            OpenBookAnswered(name);
            // Closes the book however the opening ended, before the checking helper opens the same
            // name again.
            module->DBClose();
        }
        ExpectCompletedOnNextOpening(name, 3);
    }
}
