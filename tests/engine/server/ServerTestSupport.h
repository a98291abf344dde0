// Test helpers of the server tests: the real server manager made by the
// engine manager through the server factory (listening on an ephemeral
// loopback port, configuration in a test folder, log records collected),
// remote sessions with the engine's own client, and a raw connection that
// sends requests byte for byte and reads the replies.
#pragma once

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/net/Socket.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/foundation/remote/MessageIO.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/foundation/session/Session.h"
#include "engine/server/ServerLog.h"
#include "engine/server/ServerManager.h"
#include "engine/server/ServerSession.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvx::test {

// Waits (bounded by many seconds, never a timing assertion) until Done.
inline bool WaitUntil(const std::function<bool()>& Done, int Seconds = 30)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The text of the engine error a call raises (empty when none).
inline std::string RaisedEngineErrorText(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const EQUELDAEngineError& e) {
        return e.what();
    }
    return {};
}

// The engine running as the server, for one test.
class ServerUnderTest {
public:
    explicit ServerUnderTest(const std::function<void(TQUELDAServerArguments&)>& Adjust = nullptr,
                             bool Start = true)
    {
        TQUELDAEngineManager& engine = GetEngineManager();
        kvx::server::RegisterServerFactory();
        engine.ServerHooks.OnServerLogEvent = [this](const TQUELDALogRecord& Record) {
            std::lock_guard lock(FLogLock);
            FLog.push_back(Record);
        };
        TQUELDAServerArguments arguments;
        arguments.ServerName = "TestServer";
        arguments.ServerDescription = "Server under test";
        arguments.ServerMainAddress = "127.0.0.1";
        arguments.ServerAdminAddress = "127.0.0.1";
        arguments.ServerConfigFileName = Folder.file("server");
        if (Adjust)
            Adjust(arguments);
        engine.SetIsServer(true);
        engine.Initialize("quelda.lck", arguments);
        if (Start)
            engine.StartMainServer();
    }
    ~ServerUnderTest()
    {
        TQUELDAEngineManager& engine = GetEngineManager();
        engine.Reset();
        engine.SetIsServer(false);
        engine.ServerHooks = {};
    }
    ServerUnderTest(const ServerUnderTest&) = delete;
    ServerUnderTest& operator=(const ServerUnderTest&) = delete;

    TQUELDAServerManager& Manager() const
    {
        return *dynamic_cast<TQUELDAServerManager*>(GetEngineManager().ServerManager());
    }
    TQUELDAServerConfigurationStore& Config() const { return Manager().Config(); }
    int Port() const { return Manager().MainPort(); }

    std::vector<TQUELDALogRecord> Log()
    {
        std::lock_guard lock(FLogLock);
        return FLog;
    }
    // The texts of the entries so far.
    std::vector<std::string> LogTexts()
    {
        std::vector<std::string> texts;
        for (const TQUELDALogRecord& record : Log())
            texts.push_back(kvx::server::LogRecordText(record, kvx::server::LogText));
        return texts;
    }
    bool Logged(const std::string& Text)
    {
        for (const std::string& text : LogTexts())
            if (text == Text)
                return true;
        return false;
    }

    TempDir Folder;

private:
    std::mutex FLogLock;
    std::vector<TQUELDALogRecord> FLog;
};

// A remote session of the engine's own client.
inline std::unique_ptr<TQUELDASessionManager> ClientSession(int Port, const std::string& User = "Admin",
                                                            const std::string& Password = "ZRWatch")
{
    auto session = std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
    session->SetIsRemote(true);
    TQUELDARemoteClient& client = session->RemoteConnection();
    client.Port = Port;
    client.TimeOut = 30;
    client.UserName = User;
    client.Password = Password;
    return session;
}

// A connection that speaks the protocol request by request.
class RawConnection {
public:
    explicit RawConnection(int Port) : FCodec(GetEngineManager())
    {
        FSocket.Open({}, "127.0.0.1", {}, static_cast<std::uint16_t>(Port), 5000, false);
        const auto key = MD5String(TQUELDASessionManager::DefaultEncryptPassword).Bytes();
        FCipher = QUELDACryptoInit(GetEngineManager().CipherHooks(), key.data(), static_cast<std::uint32_t>(key.size()));
        FCodec.SetCipher(&FCipher);
    }

    // A connection from another loopback address (127.x.y.z), as a client
    // of another computer would be seen.
    RawConnection(int Port, const std::string& LocalAddress)
        : FSocket(LoopbackSocketFrom(LocalAddress, Port)), FCodec(GetEngineManager())
    {
        const auto key = MD5String(TQUELDASessionManager::DefaultEncryptPassword).Bytes();
        FCipher = QUELDACryptoInit(GetEngineManager().CipherHooks(), key.data(), static_cast<std::uint32_t>(key.size()));
        FCodec.SetCipher(&FCipher);
    }

    TQUELDAWireCodec& Codec() { return FCodec; }
    TQUELDASocketWrapper& Socket() { return FSocket; }
    TQUELDACipherContext& Cipher() { return FCipher; }

    // Sends a request with the items Items packs.
    bool Send(std::uint16_t Code, const std::function<void()>& Items = nullptr)
    {
        FCodec.SetRequestCode(Code);
        FCodec.BeginPack();
        if (Items)
            Items();
        FCodec.EndPack();
        return kvx::wire::WriteMessage(FSocket, FCodec);
    }
    // Sends raw bytes.
    bool SendBytes(const std::string& Bytes)
    {
        std::size_t sent = 0;
        try {
            while (sent < Bytes.size()) {
                const std::int32_t n = FSocket.SendBuffer(Bytes.data() + sent, static_cast<std::int32_t>(Bytes.size() - sent));
                if (n <= 0)
                    return false;
                sent += static_cast<std::size_t>(n);
            }
        } catch (...) {
            return false;
        }
        return true;
    }
    // Reads one reply (Received, TimedOut after WaitMs, or Failed when the
    // server closed the connection).
    TQUELDAReadResult Read(std::int32_t WaitMs = 20000) { return kvx::wire::ReadMessage(FSocket, FCodec, WaitMs); }
    // The result code of the reply to a request; -1 when none came.
    int Exchange(std::uint16_t Code, const std::function<void()>& Items = nullptr)
    {
        if (!Send(Code, Items) || Read() != TQUELDAReadResult::Received)
            return -1;
        return FCodec.GetResultCode();
    }
    // True when the server closed the connection. A refusal it may send
    // first (while the rest of an oversized request is still arriving) is
    // read and passed over; a send that failed because the server closed
    // while it ran counts as closed too.
    bool ClosedByServer(std::int32_t WaitMs = 20000)
    {
        char buffer[4096];
        // A send the server cut off by closing has closed our end already.
        if (FSocket.Handle() == -1)
            return true;
        while (FSocket.WaitForData(WaitMs)) {
            try {
                if (FSocket.ReceiveBuffer(buffer, sizeof buffer) <= 0)
                    return true;
            } catch (...) {
                return true;
            }
        }
        return false;
    }

    // Request 0 with this client's identity; the session ID or -result.
    // An encrypted client enciphers every request after the connect.
    int Connect(std::int64_t Version = 44800, const std::string& Process = "TESTPC4711", std::int32_t Thread = 17,
                bool Encrypted = false)
    {
        FCodec.SetIsEncrypted(false);
        const int result = Exchange(REQUEST_CONNECTPARAMS, [&] {
            FCodec.PackValue<std::int64_t>(Version);
            FCodec.PackBool(Encrypted);
            FCodec.PackString(Process);
            FCodec.PackValue<std::int32_t>(Thread);
        });
        if (result != 0)
            return -result;
        FCodec.SetPeerVersion(44800);
        SessionID = FCodec.UnpackValue<std::int32_t>();
        FCodec.UnpackValue<std::int64_t>();
        if (Version >= 42300)
            FCodec.UnpackValue<std::int32_t>();
        FCodec.UnpackString();
        if (Version >= 43800)
            UniqueID = FCodec.UnpackString();
        FCodec.SetIsEncrypted(Encrypted);
        return SessionID;
    }
    int Reconnect(std::int32_t Session, const std::string& Unique, const std::string& Process = "TESTPC4711",
                  std::int32_t Thread = 17, std::int64_t Version = 44800, bool Encrypted = false)
    {
        FCodec.SetIsEncrypted(false);
        const int result = Exchange(REQUEST_RECONNECT, [&] {
            FCodec.PackValue<std::int64_t>(Version);
            FCodec.PackValue<std::int32_t>(Session);
            FCodec.PackBool(Encrypted);
            FCodec.PackString(Process);
            FCodec.PackValue<std::int32_t>(Thread);
            if (Version >= 43800)
                FCodec.PackString(Unique);
        });
        FCodec.SetIsEncrypted(Encrypted && result == 0);
        return result;
    }
    int Login(const std::string& User, const std::string& Password)
    {
        const std::size_t n = (User.size() + Password.size() + 2 + 7) / 8 * 8;
        std::vector<std::uint8_t> block(n, 0);
        block[0] = static_cast<std::uint8_t>(User.size());
        std::copy(User.begin(), User.end(), block.begin() + 1);
        block[1 + User.size()] = static_cast<std::uint8_t>(Password.size());
        std::copy(Password.begin(), Password.end(), block.begin() + 2 + static_cast<std::ptrdiff_t>(User.size()));
        QUELDAEncrypt(GetEngineManager().CipherHooks(), FCipher, block.data(), static_cast<std::uint32_t>(n));
        // A refusal comes plain on an encrypted connection, as the engine's
        // client reads it.
        FCodec.SetAcceptPlainRefusal(true);
        const int result = Exchange(REQUEST_LOGIN, [&] {
            FCodec.PackValue<std::int32_t>(static_cast<std::int32_t>(n));
            FCodec.Pack(block.data(), static_cast<std::int32_t>(n));
        });
        FCodec.SetAcceptPlainRefusal(false);
        return result;
    }

    std::int32_t SessionID = 0;
    std::string UniqueID;

private:
    // A socket bound to LocalAddress and connected to Port on 127.0.0.1;
    // -1 when that fails.
    static int LoopbackSocketFrom(const std::string& LocalAddress, int Port)
    {
        const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
        if (handle < 0)
            return -1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, LocalAddress.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(Port));
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (::bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            ::connect(handle, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
            ::close(handle);
            return -1;
        }
        return handle;
    }

    TQUELDASocketWrapper FSocket;
    TQUELDACipherContext FCipher;
    TQUELDAWireCodec FCodec;
};

// The bytes of an unencrypted, uncompressed request: header, body, zeros.
inline std::string RawRequestBytes(std::uint16_t Code, const std::string& Body, std::int32_t Total = -1,
                                   std::uint8_t Compression = 0, std::int32_t ParamSize = -1)
{
    const std::int32_t size = static_cast<std::int32_t>(Body.size());
    const std::int32_t total = Total >= 0 ? Total : (27 + size + 7) / 8 * 8;
    std::string bytes(static_cast<std::size_t>(std::max(total, 27 + size)), '\0');
    const auto digest = GetEngineManager().SignatureDigest().Bytes();
    std::copy(digest.begin(), digest.end(), bytes.begin());
    rtl::PutLE<std::int32_t>(bytes.data(), 27, 16, total);
    bytes[20] = static_cast<char>(Compression);
    rtl::PutLE<std::uint16_t>(bytes.data(), 27, 21, Code);
    rtl::PutLE<std::int32_t>(bytes.data(), 27, 23, ParamSize >= 0 ? ParamSize : size);
    std::copy(Body.begin(), Body.end(), bytes.begin() + 27);
    return bytes;
}

} // namespace kvx::test
