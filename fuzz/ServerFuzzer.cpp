// Coverage-guided fuzzer of the database server's request handling, in
// process: the real server manager listens on loopback with the database
// "Daten" (the table "Adressen" with rows) and the users "Admin" and
// "leser"; each input is one connection that sends its requests and reads
// every answer. A crash, a leak, undefined behaviour or a hang of the
// server is a failure; refusals are the expected answers.
//
// Input: one byte of settings (bit 0: connect and log in as "Admin" first,
// bit 1: as "leser", bit 2: encipher after the connect), then requests:
//   uint16 code, uint8 item count, per item uint16 length and the bytes,
// each packed by the codec into a well-formed message; the code 0xFFFF
// instead sends its single item's bytes as they are (a damaged frame).
//
// KVX_FUZZ_WRITE_SEEDS=<folder> writes the seeds and stops: sessions of the
// engine's own client (SQL, cursors, records, BLOBs, filters,
// transactions, maintenance) recorded through a loopback proxy, one seed
// per session, so that the fuzzer starts behind real requests of every
// kind.
#include "tests/engine/server/DatabaseServer.h"
#include "tests/engine/server/StatementSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvx::test;

namespace {

constexpr std::uint16_t RawFrameCode = 0xFFFF;

// The server lives until the fuzzer exits; then it stops and its folders
// (the database, its configuration, the sessions' folders) go with it.
DatabaseServer* FuzzedServer = nullptr;

DatabaseServer& Server()
{
    if (FuzzedServer == nullptr) {
        FuzzedServer = new DatabaseServer(NumberedAdressen(40));
        // Fuzzed logins must not throttle the ones of later inputs, and
        // sessions of inputs that break off end soon.
        FuzzedServer->server.Manager().SetDetachedRollbackSeconds(1);
        static const pid_t serverOwner = ::getpid();
        std::atexit([] {
            if (serverOwner == ::getpid()) {
                delete FuzzedServer;
                FuzzedServer = nullptr;
            }
        });
    }
    return *FuzzedServer;
}

// Requests that would stop the server or change its users and settings
// for every later input ask for the server's name instead.
std::uint16_t AllowedCode(std::uint16_t Code)
{
    switch (Code) {
    case REQUEST_MODIFYCONFIG:
    case REQUEST_STOPSERVER:
    case REQUEST_MODIFYUSER:
    case REQUEST_DELETEUSER:
    case REQUEST_MODIFYUSERPASSWORD:
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB:
    case REQUEST_DELETEDB:
    case REQUEST_MODIFYDBUSER:
    case REQUEST_DELETEDBUSER:
        return REQUEST_GETSERVERNAME;
    default:
        return Code;
    }
}

class InputReader {
public:
    InputReader(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
    bool Has(std::size_t Count) const { return FPos + Count <= FSize; }
    std::uint8_t Byte() { return Has(1) ? FData[FPos++] : 0; }
    std::uint16_t Word()
    {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    std::string Bytes(std::size_t Count)
    {
        Count = std::min(Count, FSize - FPos);
        std::string bytes(reinterpret_cast<const char*>(FData + FPos), Count);
        FPos += Count;
        return bytes;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

// A loopback address of its own per input (127.2.x.y), as clients of many
// computers would be seen.
std::string NextAddress()
{
    static std::uint32_t number = 0;
    const std::uint32_t n = number++ % 60000;
    return "127.2." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

// --- Seeds ---------------------------------------------------------------

// Forwards one client's connection to the server and keeps what the client
// sent.
class RecordingProxy {
public:
    explicit RecordingProxy(int ServerPort) : FServerPort(ServerPort)
    {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(FListen, 1) != 0 ||
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~RecordingProxy()
    {
        FThread.join();
        ::close(FListen);
    }
    int Port() const { return FPort; }
    // What the client sent, once it closed its connection.
    std::string Sent()
    {
        FThread.join();
        FThread = std::thread([] {});
        return FSent;
    }

private:
    void Run()
    {
        const int client = ::accept(FListen, nullptr, nullptr);
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(FServerPort));
        if (client < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            std::abort();
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[65536];
        for (bool open = true; open;) {
            if (::poll(fds, 2, 30000) <= 0)
                break;
            for (int i = 0; i < 2 && open; ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                if (i == 0)
                    FSent.append(buffer, static_cast<std::size_t>(n));
                if (::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    open = false;
            }
        }
        ::close(client);
        ::close(server);
    }

    int FServerPort;
    int FListen = -1;
    int FPort = 0;
    std::string FSent;
    std::thread FThread;
};

// The recorded bytes as an input: each message unpacked into its code and
// items (the client sends them unenciphered), so that mutations keep the
// frames whole.
std::string SeedFromRecording(const std::string& Sent)
{
    std::string seed(1, '\0');  // the session brings its own connect and login
    TQUELDAWireCodec codec(GetEngineManager());
    std::size_t pos = 0;
    while (pos + 20 <= Sent.size()) {
        const auto* frame = reinterpret_cast<const std::uint8_t*>(Sent.data() + pos);
        std::int32_t total = 0;
        try {
            total = codec.CheckFrame(frame);
        } catch (...) {
            break;
        }
        if (pos + static_cast<std::size_t>(total) > Sent.size())
            break;
        std::vector<std::string> items;
        std::uint16_t code = 0;
        try {
            codec.BeginReceive(frame);
            std::memcpy(codec.ReceiveSpace(total) + 20, frame + 20, static_cast<std::size_t>(total) - 20);
            codec.BeginUnpack();
            code = codec.GetResultCode();
            while (codec.RemainingReplySize() >= 4 && items.size() < 255) {
                std::string item(static_cast<std::size_t>(codec.RemainingReplySize()), '\0');
                item.resize(static_cast<std::size_t>(codec.Unpack(item.data(), static_cast<std::int32_t>(item.size()))));
                items.push_back(item);
            }
        } catch (...) {
            // the rest of the body was padding
        }
        pos += static_cast<std::size_t>(total);
        seed += static_cast<char>(code & 0xFF);
        seed += static_cast<char>(code >> 8);
        seed += static_cast<char>(items.size());
        for (const std::string& item : items) {
            const std::size_t length = std::min<std::size_t>(item.size(), 0xFFFF);
            seed += static_cast<char>(length & 0xFF);
            seed += static_cast<char>(length >> 8);
            seed.append(item, 0, length);
        }
    }
    return seed;
}

void WriteSeed(const std::string& Folder, const std::string& Name, const std::string& Bytes)
{
    if (FILE* file = std::fopen((Folder + "/" + Name).c_str(), "wb")) {
        std::fwrite(Bytes.data(), 1, Bytes.size(), file);
        std::fclose(file);
    }
}

// Runs Work in a client session through the proxy and writes its requests.
void RecordSession(const std::string& Folder, const std::string& Name, const std::string& User,
                   const std::string& Password, const std::function<void(TQUELDADatabaseManager&)>& Work)
{
    RecordingProxy proxy(Server().server.Port());
    {
        auto session = ClientSession(proxy.Port(), User, Password);
        try {
            session->RemoteConnection().Connect();
            session->RemoteConnection().Login();
            Work(DatabaseServer::Daten(*session));
        } catch (...) {
            // a refusal is part of the recording
        }
    }
    WriteSeed(Folder, Name, SeedFromRecording(proxy.Sent()));
}

void WriteSeeds(const std::string& Folder)
{
    const auto sql = [](std::vector<std::string> Statements) {
        return [Statements](TQUELDADatabaseManager& Daten) {
            for (const std::string& statement : Statements)
                RunStatement(Daten, statement);
        };
    };
    RecordSession(Folder, "sql-select", "Admin", "ZRWatch",
                  sql({"SELECT * FROM Adressen WHERE ID > 5 ORDER BY Name DESC",
                       "SELECT Ort, COUNT(*) FROM Adressen GROUP BY Ort",
                       "SELECT a.ID FROM Adressen a JOIN Adressen b ON a.ID = b.ID WHERE a.Name LIKE 'A%'"}));
    RecordSession(Folder, "sql-write", "Admin", "ZRWatch",
                  sql({"CREATE TABLE Fuzz (ID AUTOINC, Name VARCHAR(30), Notiz MEMO, PRIMARY KEY (ID))",
                       "INSERT INTO Fuzz (Name, Notiz) VALUES ('Meier', 'lang')",
                       "START TRANSACTION", "UPDATE Fuzz SET Name = 'Schulz'", "COMMIT",
                       "CREATE INDEX FuzzName ON Fuzz (Name)", "DELETE FROM Fuzz", "DROP TABLE Fuzz"}));
    RecordSession(Folder, "sql-maintenance", "Admin", "ZRWatch",
                  sql({"OPTIMIZE TABLE Adressen", "REPAIR TABLE Adressen", "EMPTY TABLE Missing",
                       "EXPORT TABLE Adressen TO \"export.txt\""}));
    RecordSession(Folder, "sql-reader", "leser", "lesen",
                  sql({"SELECT Name FROM Adressen", "DELETE FROM Adressen"}));
    RecordSession(Folder, "cursor", "Admin", "ZRWatch", [](TQUELDADatabaseManager& Daten) {
        TQUELDACursorDatabaseLink link(Daten);
        TQUELDACursor cursor(link);
        cursor.SetTableName("Adressen");
        cursor.OpenCursor();
        cursor.SetRecordsToRead(5);
        std::vector<std::uint8_t> record(cursor.RecordSize());
        cursor.SetToBegin();
        for (int i = 0; i < 8 && cursor.GetNextRecord(record.data()) == 0; ++i) {
        }
        cursor.SetToRecordNumber(3);
        cursor.GetCurrentRecord(record.data(), false);
        std::vector<std::uint8_t> bookmark(cursor.BookmarkSize());
        cursor.GetBookmark(bookmark.data());
        cursor.SetToEnd();
        cursor.GetPriorRecord(record.data());
        cursor.SetToBookmark(bookmark.data(), false);
        cursor.CloseCursor();
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Server();
    if (const char* folder = std::getenv("KVX_FUZZ_WRITE_SEEDS")) {
        WriteSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InputReader input(data, size);
    const std::uint8_t settings = input.Byte();
    RawConnection connection(Server().server.Port(), NextAddress());
    if (!connection.Socket().Connected())
        return 0;
    connection.Socket().SetNoDelay();
    try {
        if (settings & 3) {
            if (connection.Connect(44800, "FUZZPC", 1, (settings & 4) != 0) <= 0)
                return 0;
            if ((settings & 1) ? connection.Login("Admin", "ZRWatch") != 0 : connection.Login("leser", "lesen") != 0)
                return 0;
        }
        // Requests the server leaves unanswered cost a wait each: an input
        // ends after 10 s of them, well within libFuzzer's hang bound.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int request = 0; request < 64 && input.Has(3) && std::chrono::steady_clock::now() < end; ++request) {
            const std::uint16_t code = input.Word();
            const std::uint8_t count = input.Byte();
            if (code == RawFrameCode) {
                if (!connection.SendBytes(input.Bytes(input.Word())))
                    break;
            } else {
                std::vector<std::string> items;
                for (int i = 0; i < count && input.Has(2); ++i)
                    items.push_back(input.Bytes(input.Word()));
                if (!connection.Send(AllowedCode(code), [&] {
                        for (const std::string& item : items)
                            connection.Codec().Pack(item.data(), static_cast<std::int32_t>(item.size()));
                    }))
                    break;
            }
            // A ping is never answered.
            if (code != REQUEST_PING && connection.Read(3000) != TQUELDAReadResult::Received)
                break;
        }
        connection.Send(REQUEST_LOGOUT);
    } catch (...) {
        // the connection broke off: the server's answer to some inputs
    }
    return 0;
}
