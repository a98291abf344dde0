// Our own seeded frame fuzzer against kvx-dbserver as a child process (built
// with the sanitizers in the test build): on both ports, before and after
// the login, random frames and recorded requests mutated in their sizes,
// item counts, items, compression and cipher. Afterwards the server still
// runs, a fresh client logs in on both ports, it stops cleanly and nothing
// was reported on its standard error. KVX_LONG_RUN_STEPS sets the number of
// connections ("full": 20,000), KVX_FUZZ_SEED the seed.
#include "tests/engine/server/ServerTestSupport.h"

#include "tests/engine/server/DaemonProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>

using namespace kvx::test;

namespace {

// One recorded request: its code and its items.
struct FuzzRequest {
    std::uint16_t Code;
    std::vector<std::string> Items;
};

std::string FuzzLE32(std::int32_t Value)
{
    std::string bytes(4, '\0');
    rtl::PutLE<std::int32_t>(bytes.data(), 4, 0, Value);
    return bytes;
}

template <typename T>
std::string FuzzValue(T Value)
{
    std::string bytes(sizeof(T), '\0');
    rtl::PutLE<T>(bytes.data(), sizeof(T), 0, Value);
    return bytes;
}

// Requests of a session as clients send them; none of them changes what
// the final check needs (users, settings, the running main server).
std::vector<FuzzRequest> FuzzRecordedRequests()
{
    const std::string none;
    return {
        {REQUEST_CONNECTPARAMS, {FuzzValue<std::int64_t>(44800), FuzzValue<std::uint8_t>(1), "FUZZPC1", FuzzLE32(7)}},
        {REQUEST_RECONNECT,
         {FuzzValue<std::int64_t>(44800), FuzzLE32(1), FuzzValue<std::uint8_t>(1), "FUZZPC1", FuzzLE32(7), "id"}},
        {REQUEST_SESSIONPARAMS,
         {FuzzValue<std::uint8_t>(1), FuzzValue<std::uint8_t>(0), FuzzValue<std::uint8_t>(3),
          FuzzValue<std::uint16_t>(100), FuzzValue<std::uint8_t>(0), FuzzValue<std::uint16_t>(10)}},
        {REQUEST_GETSERVERNAME, {}},
        {REQUEST_GETDBNAMES, {}},
        {REQUEST_GETDBUSER, {"Daten", "Admin"}},
        {REQUEST_OPENDATADIR, {"Daten", none, FuzzValue<std::uint8_t>(0)}},
        {REQUEST_ADDPASSWORD, {"geheim"}},
        {REQUEST_GETUSERNAMES, {}},
        {REQUEST_GETUSER, {"Admin"}},
        {REQUEST_GETDB, {"Daten"}},
        {REQUEST_ADDDBUSER, {"Daten", "fuzz", FuzzLE32(3)}},
        {REQUEST_ADDPROC, {"Abgleich", "x"}},
        {REQUEST_GETEVENT, {"Nacht"}},
        {REQUEST_GETCONFIG, {}},
        {REQUEST_GETLOGRECORD, {FuzzLE32(1)}},
        {REQUEST_GETSESSIONINFO, {FuzzLE32(1)}},
        {REQUEST_DISCONNECTSESSION, {FuzzLE32(2)}},
        {REQUEST_GETUTCDATETIME, {}},
    };
}

// Codes a random frame may carry: every request code except those whose
// success would change users, settings or the main server's state.
bool FuzzCodeAllowed(std::uint16_t Code)
{
    switch (Code) {
    case REQUEST_MODIFYCONFIG:
    case REQUEST_STOPSERVER:
    case REQUEST_MODIFYUSER:
    case REQUEST_DELETEUSER:
    case REQUEST_MODIFYUSERPASSWORD:
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB:
        return false;
    default:
        return true;
    }
}

class FrameFuzzer {
public:
    FrameFuzzer(std::uint32_t Seed, int MainPort, int AdminPort)
        : FRandom(Seed), FMainPort(MainPort), FAdminPort(AdminPort), FRecorded(FuzzRecordedRequests())
    {
    }

    // One connection: optionally connected and logged in, then a few
    // mutated or random messages, whatever the server answers.
    void Run(int Number)
    {
        const bool admin = Pick(2) == 0;
        const int stage = static_cast<int>(Pick(3));  // 0 bare, 1 connected, 2 logged in
        // Spread over loopback addresses, so that the throttle of refused
        // logins does not turn every later connection away.
        const std::string address =
            "127.1." + std::to_string(Number / 250 % 250) + "." + std::to_string(Number % 250 + 1);
        RawConnection connection(admin ? FAdminPort : FMainPort, address);
        if (!connection.Socket().Connected())
            return;
        bool encrypted = false;
        if (stage >= 1) {
            encrypted = admin || Pick(2) == 0;
            if (connection.Connect(44800, "FUZZPC1", Number, encrypted) <= 0)
                return;
            if (stage == 2) {
                if (connection.Login("Admin", "ZRWatch") != 0)
                    return;
                ++FLoggedIn[admin ? 1 : 0];
            }
        }
        const int messages = 1 + static_cast<int>(Pick(4));
        for (int i = 0; i < messages && connection.Socket().Connected(); ++i) {
            const std::string bytes = Pick(3) == 0 ? RandomFrame() : MutatedRequest(connection, encrypted);
            if (!connection.SendBytes(bytes))
                break;
            Drain(connection);
        }
    }

    // Connections that reached the login on the main (0) and admin (1) port.
    int LoggedIn(bool Admin) const { return FLoggedIn[Admin ? 1 : 0]; }

private:
    std::uint32_t Pick(std::uint32_t Bound) { return std::uniform_int_distribution<std::uint32_t>(0, Bound - 1)(FRandom); }
    std::string RandomBytes(std::size_t Size)
    {
        std::string bytes(Size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(Pick(256));
        return bytes;
    }
    std::uint16_t RandomCode()
    {
        for (;;) {
            const auto code = static_cast<std::uint16_t>(Pick(4) == 0 ? Pick(65536) : Pick(141) * 10 + Pick(2));
            if (FuzzCodeAllowed(code))
                return code;
        }
    }

    // Random bytes, half of them behind a valid signature and a plausible size.
    std::string RandomFrame()
    {
        const std::size_t size = Pick(4) == 0 ? Pick(70000) : Pick(200);
        std::string bytes = RandomBytes(size);
        if (Pick(2) == 0 && bytes.size() >= 27) {
            const std::string header = RawRequestBytes(RandomCode(), {});
            std::copy(header.begin(), header.begin() + 16, bytes.begin());
            const std::int32_t total = Pick(2) == 0 ? static_cast<std::int32_t>(bytes.size() / 8 * 8)
                                                    : static_cast<std::int32_t>(Pick(0x7FFFFFFF));
            rtl::PutLE<std::int32_t>(bytes.data(), bytes.size(), 16, total);
        }
        return bytes;
    }

    // A recorded request (or a random code with recorded items) mutated in
    // its items, counts, sizes, compression and cipher.
    std::string MutatedRequest(RawConnection& Connection, bool Encrypted)
    {
        FuzzRequest request = FRecorded[Pick(static_cast<std::uint32_t>(FRecorded.size()))];
        if (Pick(5) == 0)
            request.Code = RandomCode();
        if (!FuzzCodeAllowed(request.Code))
            request.Code = REQUEST_GETSERVERNAME;
        std::vector<std::string>& items = request.Items;
        const int edits = static_cast<int>(Pick(4));
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = items.empty() ? 0 : Pick(static_cast<std::uint32_t>(items.size()));
            switch (Pick(7)) {
            case 0:  // flip bytes of an item
                if (!items.empty() && !items[at].empty())
                    items[at][Pick(static_cast<std::uint32_t>(items[at].size()))] ^= static_cast<char>(1 + Pick(255));
                break;
            case 1:  // resize an item
                if (!items.empty())
                    items[at].resize(Pick(2) == 0 ? Pick(16) : Pick(5000), '\x7F');
                break;
            case 2:  // drop one
                if (!items.empty())
                    items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 3:  // duplicate one
                if (!items.empty())
                    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), items[at]);
                break;
            case 4: {  // a count or size out of range
                const std::int32_t counts[] = {-1, 0x7FFFFFFF, 65536, 1 << 20, -65536};
                items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(at, items.size())),
                             FuzzLE32(counts[Pick(5)]));
                break;
            }
            case 5:  // a random item
                items.push_back(RandomBytes(Pick(64)));
                break;
            default:  // a random code for the same items
                request.Code = RandomCode();
                break;
            }
        }
        // The body: each item behind its length, which may lie.
        std::string body;
        for (const std::string& item : items) {
            std::int32_t length = static_cast<std::int32_t>(item.size());
            if (Pick(12) == 0)
                length = Pick(2) == 0 ? -static_cast<std::int32_t>(Pick(100)) - 1
                                      : length + static_cast<std::int32_t>(Pick(100000));
            body += FuzzLE32(length) + item;
        }
        std::uint8_t compression = 0;
        if (Pick(4) == 0 && !body.empty()) {
            const std::uint8_t level = static_cast<std::uint8_t>(1 + Pick(9));
            std::string packed = QUELDACompress(GetEngineManager().FileServices().Compression, body.data(),
                                                static_cast<std::uint32_t>(body.size()), level);
            if (Pick(3) == 0 && !packed.empty())
                packed[Pick(static_cast<std::uint32_t>(packed.size()))] ^= static_cast<char>(1 + Pick(255));
            body = packed;
            compression = level;
        }
        if (Pick(10) == 0)
            compression = static_cast<std::uint8_t>(Pick(256));
        const std::int32_t end = 27 + static_cast<std::int32_t>(body.size());
        std::int32_t total = (end + 4 + 7) / 8 * 8;
        std::string message = RawRequestBytes(request.Code, body, total, compression);
        switch (Pick(8)) {
        case 0:  // a size field that lies
            rtl::PutLE<std::int32_t>(message.data(), message.size(), 16,
                                     Pick(2) == 0 ? total + 8 * static_cast<std::int32_t>(Pick(64))
                                                  : static_cast<std::int32_t>(Pick(64)) * 8);
            break;
        case 1:
            rtl::PutLE<std::int32_t>(message.data(), message.size(), 23, static_cast<std::int32_t>(Pick(0x7FFFFFFF)));
            break;
        case 2:  // cut short
            message.resize(Pick(static_cast<std::uint32_t>(message.size())));
            break;
        default:
            break;
        }
        // The cipher: as the connection expects, or not, or damaged.
        const bool encipher = Encrypted ? Pick(6) != 0 : Pick(6) == 0;
        if (encipher && message.size() > 20) {
            const auto length = static_cast<std::uint32_t>((message.size() - 20) / 8 * 8);
            QUELDAEncrypt(GetEngineManager().CipherHooks(), Connection.Cipher(), message.data() + 20, length);
            if (Pick(4) == 0)
                message[20 + Pick(static_cast<std::uint32_t>(message.size() - 20))] ^= 0x5A;
        }
        return message;
    }

    // Reads whatever the server sends until it pauses or closes.
    static void Drain(RawConnection& Connection)
    {
        char buffer[4096];
        try {
            while (Connection.Socket().WaitForData(50))
                if (Connection.Socket().ReceiveBuffer(buffer, sizeof(buffer)) <= 0)
                    break;
        } catch (...) {
            // Closed by the server.
        }
    }

    std::mt19937 FRandom;
    int FMainPort;
    int FAdminPort;
    std::vector<FuzzRequest> FRecorded;
    int FLoggedIn[2] = {0, 0};
};

} // namespace

TEST(FrameFuzzTest, RandomAndMutatedFramesOnBothPortsLeaveTheServerServing)
{
    const char* seedText = std::getenv("KVX_FUZZ_SEED");
    const auto seed = static_cast<std::uint32_t>(seedText != nullptr ? std::strtoul(seedText, nullptr, 10) : 20261212);
    const int connections = LongRunCount(300, 20000);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(connections) + " connections");
    TempDir folder;
    writeFile(folder.file("kvx.conf"), "name = FuzzServer\n"
                                       "main_address = 127.0.0.1\n"
                                       "main_port = 0\n"
                                       "admin_address = 127.0.0.1\n"
                                       "admin_port = 0\n"
                                       "encrypted_only = no\n"
                                       "config_file = " + folder.file("server.scf") + "\n"
                                       "log_file = " + folder.file("server.log") + "\n");
    DaemonProcess server(folder.file("kvx.conf"));
    int main = 0, admin = 0;
    ASSERT_TRUE(server.Ports(main, admin));

    FrameFuzzer fuzzer(seed, main, admin);
    for (int i = 0; i < connections; ++i)
        fuzzer.Run(i);
    // The mutations ran behind real logins on both ports.
    EXPECT_GT(fuzzer.LoggedIn(false), 0);
    EXPECT_GT(fuzzer.LoggedIn(true), 0);

    // A fresh client logs in on both ports.
    auto client = ClientSession(main);
    client->RemoteConnection().TimeOut = 60;
    client->RemoteConnection().Connect();
    client->RemoteConnection().Login();
    std::string name;
    client->RemoteConnection().Exchange(REQUEST_GETSERVERNAME, nullptr,
                                        [&] { name = client->RemoteConnection().UnpackString(); });
    EXPECT_EQ(name, "FuzzServer");
    RawConnection administration(admin);
    EXPECT_GT(administration.Connect(44800, "FRESHPC", 1, true), 0);
    EXPECT_EQ(administration.Login("Admin", "ZRWatch"), 0);
    client.reset();

    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << "no crash and a clean stop";
    const std::string errors = server.Errors();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}
