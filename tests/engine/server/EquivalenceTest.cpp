// The equivalence suite's runner: every scenario on a local session and on
// a remote session to kvx-dbserver (a child process on loopback with its
// database in a temporary folder), the transcripts compared. And the
// server's end while a client is inside a transaction: after SIGTERM and
// after kill -9 a restarted server has the committed rows and not the
// others, and its tables read whole through every index.
#include "tests/engine/server/DaemonProcess.h"
#include "tests/engine/server/DatenDaemonFiles.h"
#include "tests/engine/server/Equivalence.h"
#include "tests/engine/server/ServerTestSupport.h"

#include "engine/foundation/os/Paths.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/maintenance/Repair.h"
#include "platform/rtl/Win1252.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kvx::test;

namespace {

// Prepares two folders with the same scenario setup, opens "Daten" in each, once directly and once
// through a child server, and reduces both runs to lists of text lines that must be equal. The
// second test drives one folder through a server that is ended mid-transaction, restarts it on the
// same files, then reads the folder with a local session. Both tests initialize the shared engine
// manager first, because the local sessions are built on it. A server object needs its files
// written before it starts, and its clients need the port it reports.
void InitializeEquivalenceEngine()
{
    TQUELDAEngineManager& engine = GetEngineManager();
    // Parameterized tests can share one process, so a later test finds the engine already
    // initialized and skips this.
    if (!engine.Initialized())
        engine.Initialize("quelda.lck");
}

// A kvx-dbserver serving Folder as the database "Daten" (the reader "leser"
// with drRead only); its settings and configuration files in Work.
class EquivalenceServer {
public:
    // Work is kept by reference and must outlive the server, since a later Start() asks it for the
    // configuration path again.
    EquivalenceServer(const TempDir& Work, const std::string& Folder) : FWork(Work)
    {
        WriteDatenDaemonFiles(Work, Folder, "Equivalence", "equivalence");
        Start();
    }
    // Also serves as the restart: the port is read anew, so clients must be created afterwards.
    // The new process is constructed before the assignment destroys the old DaemonProcess, so the
    // caller has to end and wait for the old one first.
    void Start()
    {
        FProcess = std::make_unique<DaemonProcess>(FWork.file("kvx.conf"));
        int admin = 0;
        FStarted = FProcess->Ports(FPort, admin);
    }
    bool Started() const { return FStarted; }
    DaemonProcess& Process() { return *FProcess; }
    std::unique_ptr<TQUELDASessionManager> Client()
    {
        auto session = ClientSession(FPort);
        session->RemoteConnection().TimeOut = 60;
        session->RemoteConnection().Connect();
        session->RemoteConnection().Login();
        return session;
    }

private:
    const TempDir& FWork;
    std::unique_ptr<DaemonProcess> FProcess;
    int FPort = 0;
    bool FStarted = false;
};

// Folder is the directory for a local session; remote callers pass an empty one because the
// server's own configuration places "Daten". The cast is unchecked and relies on the session
// creating its databases as TQUELDADatabaseManager.
TQUELDADatabaseManager& OpenDaten(TQUELDASessionManager& Session, const std::string& Folder)
{
    return static_cast<TQUELDADatabaseManager&>(*Session.OpenDatabase("Daten", Folder, false, false, true));
}

std::vector<std::string> RunEquivalenceScenario(const EquivalenceScenario& Scenario, TQUELDASessionManager& Session,
                                                TQUELDADatabaseManager& Database, bool Remote,
                                                const std::string& Folder)
{
    EquivalenceRun run(Session, Database, Remote);
    run.Folders = {RemoveTrailingBackslash(Folder)};
    // The two runs work in differently named folders, so a path appearing in a transcript would
    // otherwise make equal behavior look different.
    run.MaskedNames = {RemoveTrailingBackslash(Folder), "Daten"};
    try {
        Scenario.Run(run);
    } catch (const EQUELDAEngineError& e) {
        // An engine error ends the scenario but keeps the lines noted so far, so the comparison
        // still shows where the runs parted. Other exceptions pass through to the test.
        run.Note(std::string("stopped by error ") + std::to_string(e.ErrorCode()) + " " + e.what());
    }
    return run.Transcript();
}

class EquivalenceTest : public ::testing::TestWithParam<EquivalenceScenario> {};

} // namespace

TEST_P(EquivalenceTest, LocalAndRemoteSessionsSeeTheSame)
{
    const EquivalenceScenario& scenario = GetParam();
    InitializeEquivalenceEngine();
    TempDir work;
    const std::string local = work.file("lokal");
    const std::string remote = work.file("fern");
    std::filesystem::create_directories(local);
    std::filesystem::create_directories(remote);
    // Each run gets its own copy of the starting data, so what the local run writes cannot
    // influence the remote one.
    scenario.Setup(local);
    scenario.Setup(remote);

    std::vector<std::string> localTranscript;
    {
        auto session =
            std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
        TQUELDADatabaseManager& database = OpenDaten(*session, local);
        localTranscript = RunEquivalenceScenario(scenario, *session, database, false, local);
        session->CloseDatabase(&database, false);
    }
    EquivalenceServer server(work, remote);
    ASSERT_TRUE(server.Started());
    std::vector<std::string> remoteTranscript;
    {
        auto session = server.Client();
        TQUELDADatabaseManager& database = OpenDaten(*session, {});
        remoteTranscript = RunEquivalenceScenario(scenario, *session, database, true, remote);
        session->CloseDatabase(&database, false);
        session->RemoteConnection().Logout();
    }
    // Two empty transcripts would compare equal and prove nothing.
    EXPECT_FALSE(localTranscript.empty());
    EXPECT_EQ(remoteTranscript, localTranscript);
    // If both sides stop with the same error the transcripts match, so that case has to be
    // rejected separately.
    for (const std::string& line : localTranscript)
        EXPECT_EQ(line.find("stopped by error"), std::string::npos) << line;
}

// The scenario's name becomes part of the test's name, so it must be unique and hold only
// characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Scenarios, EquivalenceTest, ::testing::ValuesIn(AllEquivalenceScenarios()),
                         [](const ::testing::TestParamInfo<EquivalenceScenario>& Info) { return Info.param.Name; });

// --- The server's end inside a transaction ---------------------------------------------------------

namespace {

// The IDs a fresh local session reads from the table in the folder, through
// the primary index; Sound tells whether the table verifies and "ByName"
// holds the same records.
std::vector<std::int32_t> StoredAdressenIDs(const std::string& Folder, bool& Sound)
{
    auto session = std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
    TQUELDADatabaseManager& database = OpenDaten(*session, Folder);
    std::vector<std::int32_t> byID, byName;
    {
        TQUELDACursorDatabaseLink link(database);
        TQUELDACursor cursor(link);
        cursor.SetTableName("Adressen");
        cursor.OpenCursor();
        // The buffer can only be sized once the cursor is open on its table.
        std::vector<std::uint8_t> record(cursor.RecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0)
            byID.push_back(EquivalenceRun::RowID(cursor, record.data()));
        TQUELDAIndexMaintenance(cursor, static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table())
            .SetIndexName("ByName");
        // The first pass left the cursor at the end, so it must be rewound before reading through
        // the other index.
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0)
            byName.push_back(EquivalenceRun::RowID(cursor, record.data()));
        cursor.CloseCursor();
        TQUELDARepairOptions verify;
        verify.VerifyOnly = true;
        Sound = RepairTable(link, "Adressen", verify);
    }
    session->CloseDatabase(&database, false);
    // ByName yields its records in name order; sorting makes them comparable with the ID order. A
    // missing or doubled entry still shows: {1, 2, 4} or {1, 2, 2, 3, 4} differs from {1, 2, 3,
    // 4}.
    std::sort(byName.begin(), byName.end());
    Sound = Sound && byName == byID;
    return byID;
}

} // namespace

TEST(EquivalenceServerEndTest, CommittedRowsSurviveTheServersEndAndUncommittedOnesDoNot)
{
    InitializeEquivalenceEngine();
    for (int signal : {SIGTERM, SIGKILL}) {
        TempDir work;
        const std::string folder = work.file("daten");
        std::filesystem::create_directories(folder);
        CreateAdressenTable(folder);
        FillAdressen(folder, NumberedAdressen(2));
        EquivalenceServer server(work, folder);
        ASSERT_TRUE(server.Started());
        {
            auto client = server.Client();
            TQUELDADatabaseManager& daten = OpenDaten(*client, {});
            TQUELDACursorDatabaseLink link(daten);
            TQUELDACursor cursor(link);
            cursor.SetTableName("Adressen");
            cursor.OpenCursor();
            // Row 3 is appended outside a transaction, so it must survive without a commit.
            EquivalenceRun::Append(cursor, {3, "Name 3", "", "sofort"});
            daten.StartTransaction(false);
            EquivalenceRun::Append(cursor, {4, "Name 4", "", "bestätigt"});
            daten.CommitTransaction(false, true, false);
            daten.StartTransaction(false);
            EquivalenceRun::Append(cursor, {5, "Name 5", "", "offen"});
            EquivalenceRun::Append(cursor, {6, "Name 6", "", ""});
            // Rows 5 and 6 are still uncommitted here, and the client is neither closed nor logged
            // out, so the server itself has to deal with the open transaction.
            server.Process().Signal(signal);
            // SIGTERM must lead to an orderly exit with code 0; a killed process has no exit code
            // of its own, which Wait() reports as -1.
            EXPECT_EQ(server.Process().Wait(), signal == SIGTERM ? 0 : -1) << signal;
        }
        // A restart finds the committed rows only; the tables read whole.
        server.Start();
        ASSERT_TRUE(server.Started()) << signal;
        {
            auto client = server.Client();
            TQUELDADatabaseManager& daten = OpenDaten(*client, {});
            {
                TQUELDACursorDatabaseLink link(daten);
                TQUELDACursor cursor(link);
                cursor.SetTableName("Adressen");
                cursor.OpenCursor();
                // Two rows from the initial fill plus rows 3 and 4.
                EXPECT_EQ(cursor.RecordCount(), 4) << signal;
                cursor.CloseCursor();
            }
            client->CloseDatabase(&daten, false);
            client->RemoteConnection().Logout();
        }
        // The server is stopped before the local session opens the same folder directly, so the
        // check reads what is on disk.
        server.Process().Signal(SIGTERM);
        EXPECT_EQ(server.Process().Wait(), 0);
        bool sound = false;
        EXPECT_EQ(StoredAdressenIDs(folder, sound), (std::vector<std::int32_t>{1, 2, 3, 4})) << signal;
        EXPECT_TRUE(sound) << signal << ": the table verifies";
    }
}
