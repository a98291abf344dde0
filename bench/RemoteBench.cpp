// Benchmark of the remote session against the bare network and the local
// session: kvx-dbserver runs as a child process on loopback (as in the
// server tests' equivalence suite) serving a copy of a database folder with
// the table "Kunden" of 100,000 rows (a unique designation "Kennung",
// inserted in scrambled order, a name and a town; the unique index
// "ByKennung").
//
// - Lookup: one FIND on "ByKennung" with the record wanted, on a remote
//   session, against a plain TCP echo on loopback that sends a request of
//   the FIND's size to a child process and reads a reply of the FIND reply's
//   size (both sizes taken from the remote client's last exchange).
// - Scan: the whole table read in "ByKennung" order through a cursor
//   (GetNextRecord), on a remote session and on a local session over the
//   same folder's twin.
// - ScanBlocks: the same scan in record blocks of 500 rows
//   (TQUELDARecordBlocks), as the data layer reads a table.
// - Page: a page of the address grid, 64 rows from a record number (the
//   number, the record there, then the next 63): one request a row
//   (PageByRow, each record asked for alone) against the page's rows read
//   ahead in one request (PageInBlock, the cursor's records per request set
//   to the page, as the grid's block read sets it).
//
// Prints remote/echo and remote/local (median real time) at the end.
#include "tests/engine/server/DaemonProcess.h"
#include "bench/BenchFolder.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/foundation/remote/WireCodec.h"
#include "engine/foundation/session/Session.h"
#include "engine/server/config/ServerConfiguration.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/records/RecordBlocks.h"
#include "engine/storage/records/RecordWrite.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kvx::test::DaemonProcess;

// Row count of the table, modulus of the key scramble and the count the scans are checked against.
// It must share no factor with 7919 (and with 7, the step of the lookups), or keys would repeat.
constexpr int RemoteBenchRows = 100000;

std::string RemoteBenchKennung(int i)
{
    char text[32];
    // Because 7919 and the row count have no common factor, i from 0 to 99999 gives 100,000
    // different keys in scattered order: 0 gives K00000000, 1 gives K00007919, 13 gives 102947 and
    // so K00002947. The wide product keeps the multiplication from overflowing if the row count is
    // raised.
    std::snprintf(text, sizeof text, "K%08d", static_cast<int>((static_cast<long long>(i) * 7919) % RemoteBenchRows));
    return text;
}

TQUELDAFieldDefinition RemoteBenchText(std::uint16_t number, const char* name, std::uint16_t length)
{
    TQUELDAFieldDefinition f;
    f.FieldNum = number;
    f.FieldName = name;
    f.DataType = QUELDA_TYPE_STRING;
    f.Length = length;
    return f;
}

const std::uint8_t* RemoteBenchBytes(const std::string& s)
{
    // The pointer is valid only while the string lives. Callers pass temporaries, which last until
    // the end of the PutField statement, so the result must not be kept in a variable.
    return reinterpret_cast<const std::uint8_t*>(s.c_str());
}

// Lays out "Kunden" with its rows in Folder (a local session of its own).
void RemoteBenchFillFolder(const std::string& Folder)
{
    auto session = std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
    auto* database = static_cast<TQUELDADatabaseManager*>(session->OpenDatabase("Setup", Folder, false, false, false));
    // The field numbers given here are the ones PutField uses below and in the Lookup of the
    // session class, so a change of order must be carried to both.
    std::vector<TQUELDAFieldDefinition> fields{RemoteBenchText(1, "Kennung", 20), RemoteBenchText(2, "Name", 40),
                                               RemoteBenchText(3, "Ort", 30)};
    TQUELDAIndexSlotArray indexes{};
    // The index goes into slot 1, and slot 0 keeps its default. The key field is named by its
    // field number, 1, which is "Kennung".
    indexes[1].IndexName = "ByKennung";
    indexes[1].KeyUnique = true;
    indexes[1].KeyFieldCount = 1;
    indexes[1].KeyFields[0] = 1;
    TQUELDATableOptions options;
    TQUELDATableManager& tm = CreateTableFiles(*database, "Kunden", {}, options, true, fields, 1, indexes);
    database->CloseTable(&tm, false, false, false, false);
    {
        // The inner scope ends the cursor and then its link before the database they refer to is
        // closed below.
        TQUELDACursorDatabaseLink link(*database);
        TQUELDACursor cursor(link);
        cursor.SetTableName("Kunden");
        cursor.OpenCursor();
        TQUELDARecordWriter writer(cursor);
        std::vector<std::uint8_t> record(cursor.RecordSize());
        // One transaction spans all the inserts, so the rows are committed together and not one by
        // one.
        database->StartTransaction(false);
        for (int i = 0; i < RemoteBenchRows; ++i) {
            // The same buffer serves all rows, so it is set up afresh before the three fields of
            // the next row are put in.
            writer.InitRecord(record.data());
            writer.PutField(1, record.data(), RemoteBenchBytes(RemoteBenchKennung(i)));
            writer.PutField(2, record.data(), RemoteBenchBytes("Mustermann " + std::to_string(i) + ", Erika"));
            writer.PutField(3, record.data(), RemoteBenchBytes(i % 2 == 0 ? "Berlin" : "Köln"));
            writer.AppendRecord(record.data(), false);
        }
        database->CommitTransaction(true, true, false);
        cursor.CloseCursor();
    }
    // The database must be closed before this returns, because the caller copies the folder right
    // afterwards and needs the finished files.
    session->CloseDatabase(database, false);
}

void RemoteBenchWriteFile(const std::string& Name, const std::string& Text)
{
    std::ofstream out(Name, std::ios::binary | std::ios::trunc);
    out << Text;
    if (!out)
        throw std::runtime_error("cannot write " + Name);
}

// A session (local, or remote to the server) with the database open, and one
// cursor on "Kunden" ordered by "ByKennung".
class TRemoteBenchSide {
public:
    // A Port above 0 makes the session remote and leaves Folder unused; 0 makes it local on
    // Folder. Everything after the opening of the database is the same for both, so the measured
    // methods run the same code on either side.
    TRemoteBenchSide(int Port, const std::string& Folder)
    {
        FSession = std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
        if (Port > 0) {
            // The session is marked remote before its connection is asked for, and connecting and
            // logging in come before the database is opened through it.
            FSession->SetIsRemote(true);
            TQUELDARemoteClient& client = FSession->RemoteConnection();
            client.Port = Port;
            client.TimeOut = 60;
            client.UserName = "Admin";
            client.Password = "ZRWatch";
            client.Connect();
            client.Login();
        }
        // The remote side opens the database by the name it was registered under in the server's
        // settings, so "Daten" must match the AddDatabase call in the world's constructor. The
        // local side gives the folder itself.
        FDatabase = static_cast<TQUELDADatabaseManager*>(
            FSession->OpenDatabase(Port > 0 ? "Daten" : "Lokal", Port > 0 ? std::string{} : Folder, false, false,
                                   true));
        FLink = std::make_unique<TQUELDACursorDatabaseLink>(*FDatabase);
        FCursor = std::make_unique<TQUELDACursor>(*FLink);
        FCursor->SetTableName("Kunden");
        FCursor->OpenCursor();
        // Puts the open cursor into "ByKennung" order. Lookup, both scans and the pages depend on
        // it, and nothing later in this class changes it.
        TQUELDAIndexMaintenance(*FCursor, static_cast<TQUELDATableManagerLink*>(FCursor->TableManager())->Table())
            .SetIndexName("ByKennung");
        // The record size is asked of the opened cursor. Both buffers are made once here, so a
        // lookup or a single-row read does not allocate them inside the measured loop.
        FRecord.resize(FCursor->RecordSize());
        FFound.resize(FCursor->RecordSize());
    }
    // Takes things down in the reverse of their making: cursor, link, database, then the login.
    // The logout comes last because closing the database still belongs to the logged-in session.
    ~TRemoteBenchSide()
    {
        FCursor->CloseCursor();
        FCursor.reset();
        FLink.reset();
        FSession->CloseDatabase(FDatabase, false);
        if (FSession->IsRemote())
            FSession->RemoteConnection().Logout();
    }
    TRemoteBenchSide(const TRemoteBenchSide&) = delete;
    TRemoteBenchSide& operator=(const TRemoteBenchSide&) = delete;

    // Builds a record that holds just the key of row i and searches for it; the record found lands
    // in FFound. Row 1, for instance, searches for K00007919. The result says whether the key was
    // found.
    bool Lookup(int i)
    {
        TQUELDARecordWriter writer(*FCursor);
        writer.InitRecord(FRecord.data());
        writer.PutField(1, FRecord.data(), RemoteBenchBytes(RemoteBenchKennung(i)));
        return TQUELDAIndexSearch(*FCursor).Find(false, FRecord.data(), 0, false, 0, FFound.data());
    }
    int Scan()
    {
        int rows = 0;
        FCursor->SetToBegin();
        // A result other than 0 ends the loop, be it the end of the table or a failed read. The
        // callers tell the two apart by comparing the count with the rows expected.
        while (FCursor->GetNextRecord(FFound.data()) == 0)
            ++rows;
        return rows;
    }
    // The same, a block of BlockRows records per read.
    int ScanBlocks()
    {
        TQUELDARecordWriter writer(*FCursor);
        TQUELDARecordBlocks blocks(*FCursor, writer);
        std::vector<std::uint8_t> records(static_cast<std::size_t>(BlockRows) * FCursor->RecordSize());
        std::vector<std::uint8_t> bookmarks(static_cast<std::size_t>(BlockRows) * FCursor->BookmarkSize());
        int rows = 0;
        // The count goes in as the room in the buffers and comes back as the rows read, so it has
        // to be set to BlockRows again before the next call.
        std::int32_t count = BlockRows;
        std::uint16_t result = blocks.ReadFirstRecordBlock(count, records.data(), bookmarks.data());
        // The count is added before the result is looked at, so rows delivered together with an
        // end-of-table result are not lost. Full blocks make 200 reads of 500 rows for the whole
        // table.
        rows += count;
        while (result == 0) {
            count = BlockRows;
            result = blocks.ReadNextRecordBlock(count, records.data(), bookmarks.data());
            rows += count;
        }
        return rows;
    }
    // PageRows records from the record number `start` (1-based), asking
    // for `perRequest` records per request; the rows read.
    int Page(std::int32_t start, std::int32_t perRequest)
    {
        // Set before the cursor is positioned, so that the whole page is read with the wanted
        // number of records per request.
        FCursor->SetRecordsToRead(perRequest);
        int rows = 0;
        // The first row comes from positioning on the number and reading the record there; the
        // loop then adds up to 63 more and stops early at a nonzero result.
        if (FCursor->SetToRecordNumber(start) && FCursor->GetCurrentRecord(FFound.data(), false) == 0)
            ++rows;
        while (rows < PageRows && FCursor->GetNextRecord(FFound.data()) == 0)
            ++rows;
        // The cursor is shared by all workloads of this side, so the setting goes back to one
        // record per request; otherwise a later Scan would run with the page's read-ahead.
        FCursor->SetRecordsToRead(1);
        return rows;
    }
    static constexpr std::int32_t BlockRows = 500;
    static constexpr std::int32_t PageRows = 64;
    // Goes through the session's remote connection. The world uses it on the remote side to learn
    // the sizes of the last exchange.
    TQUELDAWireCodec& Codec() { return FSession->RemoteConnection().Codec(); }

private:
    std::unique_ptr<TQUELDASessionManager> FSession;
    // Opened by the session and given back through its CloseDatabase in the destructor, hence a
    // plain pointer and not an owning one.
    TQUELDADatabaseManager* FDatabase = nullptr;
    std::unique_ptr<TQUELDACursorDatabaseLink> FLink;
    std::unique_ptr<TQUELDACursor> FCursor;
    std::vector<std::uint8_t> FRecord, FFound;
};

// A loopback echo in a child process: reads Request bytes, answers Reply
// bytes, until the connection ends.
class TRemoteBenchEcho {
public:
    // The parent returns with a connected socket and the child stays in its echo loop. Both use
    // the same two sizes, which is what keeps the exchanges in step, as the stream itself has no
    // message borders.
    TRemoteBenchEcho(int Request, int Reply) : FRequest(Request), FReply(Reply)
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        // The port stays 0, so the system picks a free one at bind; getsockname then writes it
        // back into the address, which the parent uses to connect.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("echo: cannot listen");
        // The fork comes after listen, so the parent's connect can be queued even if the child has
        // not reached accept yet.
        FPid = ::fork();
        if (FPid == 0) {
            const int peer = ::accept(listener, nullptr, nullptr);
            NoDelay(peer);
            std::vector<char> in(static_cast<std::size_t>(FRequest)), out(static_cast<std::size_t>(FReply), 'x');
            // Runs until the parent closes its end and ReadAll fails. The child then leaves
            // through _exit, because an ordinary exit would run the exit handlers and static
            // destructors of the copied benchmark process.
            while (ReadAll(peer, in.data(), FRequest) && WriteAll(peer, out.data(), FReply)) {
            }
            ::_exit(0);
        }
        ::close(listener);
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("echo: cannot connect");
        NoDelay(FSocket);
        // Both buffers are filled out before the first round trip, so the measured part holds only
        // the sending and receiving.
        FIn.resize(static_cast<std::size_t>(FReply));
        FOut.assign(static_cast<std::size_t>(FRequest), 'y');
    }
    ~TRemoteBenchEcho()
    {
        ::close(FSocket);
        // The socket is closed first: that ends the child's read loop, and the wait then collects
        // the child. Waiting before closing would block for good, with the child still waiting for
        // a request.
        if (FPid > 0)
            ::waitpid(FPid, nullptr, 0);
    }
    TRemoteBenchEcho(const TRemoteBenchEcho&) = delete;
    TRemoteBenchEcho& operator=(const TRemoteBenchEcho&) = delete;

    // Sends one whole request and then waits for one whole reply. A false result means the
    // connection has failed or ended partway, so the two sides may no longer be in step.
    bool RoundTrip() { return WriteAll(FSocket, FOut.data(), FRequest) && ReadAll(FSocket, FIn.data(), FReply); }

private:
    // Turns off the gathering of small writes, on both ends, so a short message goes out at once
    // and the round trip does not include a delay from it.
    static void NoDelay(int Socket)
    {
        int on = 1;
        ::setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    static bool ReadAll(int Socket, char* Buffer, int Count)
    {
        // TCP may hand over a message in pieces, so it is gathered until complete: of 200 bytes,
        // 150 may come first and 50 on the next pass. A result of 0 (peer closed) or below (error)
        // gives up.
        for (int have = 0; have < Count;) {
            const ssize_t n = ::recv(Socket, Buffer + have, static_cast<std::size_t>(Count - have), 0);
            if (n <= 0)
                return false;
            have += static_cast<int>(n);
        }
        return true;
    }
    static bool WriteAll(int Socket, const char* Buffer, int Count)
    {
        for (int sent = 0; sent < Count;) {
            // A send may take only part of the bytes, so the rest follows on the next pass.
            // MSG_NOSIGNAL turns writing to a closed connection into an error result, where the
            // signal would by default end the process.
            const ssize_t n = ::send(Socket, Buffer + sent, static_cast<std::size_t>(Count - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<int>(n);
        }
        return true;
    }

    int FRequest, FReply;
    pid_t FPid = -1;
    int FSocket = -1;
    std::vector<char> FIn, FOut;
};

// The folders, the server and both sessions, made on first use.
struct TRemoteBenchWorld {
    // Builds in order of need: engine, data, settings, server, sessions, and the echo last because
    // its sizes come from a real lookup. A throw on the way reaches main through the benchmark
    // that asked for the world.
    TRemoteBenchWorld()
    {
        TQUELDAEngineManager& engine = GetEngineManager();
        if (!engine.Initialized())
            engine.Initialize("quelda.lck");
        Work = kvxbench::RunFolder() / "remotebench";
        // Clears what an earlier run may have left, so the table is created in an empty folder.
        fs::remove_all(Work);
        fs::create_directories(Work / "lokal");
        RemoteBenchFillFolder((Work / "lokal").string());
        // The copy is taken after the filling session has closed its database. Server and local
        // session thus work on the same rows but on separate files, and do not meet in each
        // other's locks.
        fs::copy(Work / "lokal", Work / "fern", fs::copy_options::recursive);

        const std::string settings = (Work / "kvx.scf").string();
        TQUELDAServerConfigurationStore store(nullptr);
        store.SetFileName(settings);
        // This password and the one in the configuration text below must be the same, since the
        // server is to read the settings file written here.
        store.SetConfigPassword("remotebench");
        store.ReadFromFile();
        bool dirError = false;
        store.AddDatabase("Daten", "", (Work / "fern").string(), dirError);
        store.WriteToFile();
        // Both ports are given as 0, and the real ones are asked from the running process below.
        // The settings file must already be written when the server starts.
        RemoteBenchWriteFile((Work / "kvx.conf").string(), "name = RemoteBench\n"
                                                          "main_address = 127.0.0.1\n"
                                                          "main_port = 0\n"
                                                          "admin_address = 127.0.0.1\n"
                                                          "admin_port = 0\n"
                                                          "config_file = " + settings + "\n"
                                                          "config_password = remotebench\n"
                                                          "log_file = " + (Work / "kvx.log").string() + "\n");
        Server = std::make_unique<DaemonProcess>((Work / "kvx.conf").string());
        int port = 0, admin = 0;
        if (!Server->Ports(port, admin))
            throw std::runtime_error("kvx-dbserver did not start: " + Server->Errors());
        Remote = std::make_unique<TRemoteBenchSide>(port, std::string{});
        Local = std::make_unique<TRemoteBenchSide>(0, (Work / "lokal").string());
        // The sizes of one FIND exchange, for the echo.
        Remote->Lookup(1);
        // The codec holds the sizes of the last exchange, so they are read directly after the
        // lookup, before another remote request replaces them.
        RequestBytes = Remote->Codec().LastRequestHeader().TotalSize;
        ReplyBytes = Remote->Codec().ReplyHeader().TotalSize;
        Echo = std::make_unique<TRemoteBenchEcho>(RequestBytes, ReplyBytes);
    }
    ~TRemoteBenchWorld()
    {
        // The echo child was forked with copies of this process's open descriptors, so it ends
        // first. The remote session goes before the server because its destructor still closes the
        // database and logs out over the connection.
        Echo.reset();
        Local.reset();
        Remote.reset();
        Server.reset();
        std::error_code ignored;
        // The folder goes last, when sessions and server are done with its files. The error code
        // form reports a failed removal there instead of throwing out of the destructor.
        fs::remove_all(Work, ignored);
    }

    fs::path Work;
    std::unique_ptr<DaemonProcess> Server;
    std::unique_ptr<TRemoteBenchSide> Remote, Local;
    std::unique_ptr<TRemoteBenchEcho> Echo;
    int RequestBytes = 0, ReplyBytes = 0;
};

std::unique_ptr<TRemoteBenchWorld> RemoteBenchWorld;

TRemoteBenchWorld& World()
{
    // The world is built by the first benchmark that asks, so a run that starts none does not
    // launch a server. The benchmarks ask before their loop, which keeps the set-up out of the
    // measured time. If the constructor throws, the pointer stays empty.
    if (!RemoteBenchWorld)
        RemoteBenchWorld = std::make_unique<TRemoteBenchWorld>();
    return *RemoteBenchWorld;
}

void BM_Lookup_Remote(benchmark::State& state)
{
    TRemoteBenchWorld& world = World();
    int i = 0, found = 0;
    for (auto _ : state) {
        found += world.Remote->Lookup(i) ? 1 : 0;
        // Steps of 7 through the rows give keys far apart: 0, 7 and 14 search for K00000000,
        // K00055433 and K00010866. As 7 shares no factor with the row count, all rows have their
        // turn before one repeats.
        i = (i + 7) % RemoteBenchRows;
    }
    // The hits are counted in the loop and checked once after it, so a lookup that fails quickly
    // cannot pass for a fast one.
    if (found != static_cast<int>(state.iterations()))
        state.SkipWithError("a key was not found");
    state.counters["request_bytes"] = world.RequestBytes;
    state.counters["reply_bytes"] = world.ReplyBytes;
}

void BM_Lookup_Echo(benchmark::State& state)
{
    TRemoteBenchWorld& world = World();
    for (auto _ : state)
        if (!world.Echo->RoundTrip())
            state.SkipWithError("echo failed");
}

void BM_Lookup_Local(benchmark::State& state)
{
    TRemoteBenchWorld& world = World();
    int i = 0;
    for (auto _ : state) {
        // The result is not used otherwise; this keeps the compiler from treating the lookup's
        // value as unneeded.
        benchmark::DoNotOptimize(world.Local->Lookup(i));
        i = (i + 7) % RemoteBenchRows;
    }
}

void BM_Scan_Remote(benchmark::State& state)
{
    TRemoteBenchWorld& world = World();
    for (auto _ : state)
        if (world.Remote->Scan() != RemoteBenchRows)
            state.SkipWithError("rows missing");
}

void BM_Scan_Local(benchmark::State& state)
{
    TRemoteBenchWorld& world = World();
    for (auto _ : state)
        if (world.Local->Scan() != RemoteBenchRows)
            state.SkipWithError("rows missing");
}

void BM_ScanBlocks_Remote(benchmark::State& state)
{
    TRemoteBenchWorld& world = World();
    for (auto _ : state)
        if (world.Remote->ScanBlocks() != RemoteBenchRows)
            state.SkipWithError("rows missing");
}

void BM_ScanBlocks_Local(benchmark::State& state)
{
    TRemoteBenchWorld& world = World();
    for (auto _ : state)
        if (world.Local->ScanBlocks() != RemoteBenchRows)
            state.SkipWithError("rows missing");
}

// A page at a different place each round (a multiple of 997 below the last
// full page), read row by row or in one block.
void RemoteBenchPages(benchmark::State& state, TRemoteBenchSide& side, std::int32_t perRequest)
{
    std::int32_t start = 1;
    for (auto _ : state) {
        if (side.Page(start, perRequest) != TRemoteBenchSide::PageRows)
            state.SkipWithError("rows missing");
        // The modulus is 99936, so start runs from 1 to at most 99936, and the last page, rows
        // 99936 to 99999, still lies within the table. The added 1 makes the step 998 in practice:
        // 1, 999, 1997.
        start = (start + 997) % (RemoteBenchRows - TRemoteBenchSide::PageRows) + 1;
    }
}

// One record per request: the remote side asks the server for the page's rows singly.
void BM_PageByRow_Remote(benchmark::State& state) { RemoteBenchPages(state, *World().Remote, 1); }
void BM_PageByRow_Local(benchmark::State& state) { RemoteBenchPages(state, *World().Local, 1); }
void BM_PageInBlock_Remote(benchmark::State& state)
{
    RemoteBenchPages(state, *World().Remote, TRemoteBenchSide::PageRows);
}
void BM_PageInBlock_Local(benchmark::State& state)
{
    RemoteBenchPages(state, *World().Local, TRemoteBenchSide::PageRows);
}

// Prints the usual table, then remote/echo and remote/local of the medians
// (real time).
class TRemoteBenchRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Of the aggregates only the median is used; mean and deviations are passed over.
            // Single repetitions are let through as a stand-by for a run without a median.
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                continue;
            const std::string name = run.run_name.function_name; // BM_<Workload>_<Side>
            // Splits at the last underscore: in BM_Lookup_Remote it is at position 9, so six
            // characters from position 3 give "Lookup" and the rest "Remote". A side name must
            // therefore hold no underscore itself.
            const std::size_t side = name.rfind('_');
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            auto& slot = FTimes[name.substr(3, side - 3)][name.substr(side + 1)];
            // A median always replaces what is there, and a single repetition does so only while
            // no median is stored. A new slot starts with false, so the first time is taken.
            if (aggregate || slot.second == false)
                slot = {run.GetAdjustedRealTime(), aggregate};
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (median real time):\n");
        const auto ratio = [&](const char* Workload, const char* Side, const char* Base) {
            const auto& times = FTimes[Workload];
            const auto a = times.find(Side), b = times.find(Base);
            // A pair is left out when one of its sides did not run, for example under a filter, or
            // when the base time is 0 and could not be divided by. With 50 against 20 the line
            // shows 2.50.
            if (a != times.end() && b != times.end() && b->second.first > 0)
                std::printf("  %-10s %s/%s %8.2f\n", Workload, Side, Base, a->second.first / b->second.first);
        };
        ratio("Lookup", "Remote", "Echo");
        ratio("Lookup", "Remote", "Local");
        ratio("Scan", "Remote", "Local");
        ratio("ScanBlocks", "Remote", "Local");
        ratio("PageByRow", "Remote", "Local");
        ratio("PageInBlock", "Remote", "Local");
    }

private:
    // Workload -> side -> (time, from the median aggregate)
    std::map<std::string, std::map<std::string, std::pair<double, bool>>> FTimes;
};

} // namespace

int main(int argc, char** argv)
{
    // The registered names must follow BM_<Workload>_<Side>, with the spellings the reporter's
    // Finalize looks up. The sides of a workload need the same unit, as the reporter divides the
    // times as they are. The three repetitions are what yields a median.
    benchmark::RegisterBenchmark("BM_Lookup_Remote", BM_Lookup_Remote)->Unit(benchmark::kMicrosecond)->Repetitions(3);
    benchmark::RegisterBenchmark("BM_Lookup_Echo", BM_Lookup_Echo)->Unit(benchmark::kMicrosecond)->Repetitions(3);
    benchmark::RegisterBenchmark("BM_Lookup_Local", BM_Lookup_Local)->Unit(benchmark::kMicrosecond)->Repetitions(3);
    benchmark::RegisterBenchmark("BM_Scan_Remote", BM_Scan_Remote)->Unit(benchmark::kMillisecond)->Repetitions(3);
    benchmark::RegisterBenchmark("BM_Scan_Local", BM_Scan_Local)->Unit(benchmark::kMillisecond)->Repetitions(3);
    benchmark::RegisterBenchmark("BM_ScanBlocks_Remote", BM_ScanBlocks_Remote)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
    benchmark::RegisterBenchmark("BM_ScanBlocks_Local", BM_ScanBlocks_Local)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
    benchmark::RegisterBenchmark("BM_PageByRow_Remote", BM_PageByRow_Remote)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(3);
    benchmark::RegisterBenchmark("BM_PageByRow_Local", BM_PageByRow_Local)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(3);
    benchmark::RegisterBenchmark("BM_PageInBlock_Remote", BM_PageInBlock_Remote)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(3);
    benchmark::RegisterBenchmark("BM_PageInBlock_Local", BM_PageInBlock_Local)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(3);
    benchmark::Initialize(&argc, argv);
    TRemoteBenchRatioReporter reporter;
    int status = 0;
    // Catches what the world's constructor throws when a benchmark first asks for it, such as a
    // server that did not start, and turns it into exit status 1.
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "RemoteBench: %s\n", e.what());
        status = 1;
    }
    // Done on the failure path too, and while main still runs, so that child processes, sessions
    // and folder are not left to static destruction. It does nothing if no benchmark built the
    // world.
    RemoteBenchWorld.reset();
    benchmark::Shutdown();
    return status;
}
