// Test helper: a scripted server on 127.0.0.1 with an ephemeral port, over
// real sockets. Each accepted connection runs the next script on the peer's
// thread; a script reads the client's requests and writes replies that the
// test builds byte by byte. Every wait is bounded, so a script that waits
// for a request the client never sends ends by itself.
#pragma once

#include "engine/foundation/crypto/MD5.h"
#include "platform/rtl/ByteIO.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kvx::test {

// Little-endian body bytes, item by item.
class Body {
public:
    Body& Raw(const std::string& Bytes)
    {
        FBytes += Bytes;
        return *this;
    }
    Body& Item(const std::string& Bytes)
    {
        std::string length(4, '\0');
        rtl::PutLE<std::int32_t>(length.data(), 4, 0, static_cast<std::int32_t>(Bytes.size()));
        FBytes += length + Bytes;
        return *this;
    }
    template <typename T>
    Body& Value(T V)
    {
        std::string bytes(sizeof(T), '\0');
        rtl::PutLE<T>(bytes.data(), sizeof(T), 0, V);
        return Item(bytes);
    }
    Body& Str(const std::string& S) { return Item(S); }
    Body& Bool(bool B) { return Value<std::uint8_t>(B ? 1 : 0); }
    const std::string& Bytes() const { return FBytes; }

private:
    std::string FBytes;
};

// A whole uncompressed, unencrypted message: header, body, zero padding.
inline std::string MessageBytes(std::uint16_t Code, const std::string& BodyBytes)
{
    const std::size_t total = (27 + BodyBytes.size() + 7) / 8 * 8;
    std::string m(total, '\0');
    const auto signature = MD5String("GQQZFN_GPP").Bytes();
    std::memcpy(m.data(), signature.data(), 16);
    rtl::PutLE<std::int32_t>(m.data(), m.size(), 16, static_cast<std::int32_t>(total));
    rtl::PutLE<std::uint8_t>(m.data(), m.size(), 20, 0);
    rtl::PutLE<std::uint16_t>(m.data(), m.size(), 21, Code);
    rtl::PutLE<std::int32_t>(m.data(), m.size(), 23, static_cast<std::int32_t>(BodyBytes.size()));
    std::memcpy(m.data() + 27, BodyBytes.data(), BodyBytes.size());
    return m;
}

// One request as the peer read it (uncompressed, unencrypted bodies only).
struct Request {
    std::uint16_t Code = 0;
    std::uint8_t Compression = 0;
    std::int32_t Total = 0;
    std::vector<std::string> Items;
    std::string Raw;
    std::int32_t Int32(std::size_t i) const { return rtl::GetLE<std::int32_t>(Items.at(i).data(), Items[i].size(), 0); }
    std::int64_t Int64(std::size_t i) const { return rtl::GetLE<std::int64_t>(Items.at(i).data(), Items[i].size(), 0); }
    std::uint16_t Word(std::size_t i) const
    {
        return rtl::GetLE<std::uint16_t>(Items.at(i).data(), Items[i].size(), 0);
    }
    std::uint8_t Byte(std::size_t i) const { return static_cast<std::uint8_t>(Items.at(i).at(0)); }
};

// One accepted connection, seen from the peer.
class PeerConnection {
public:
    explicit PeerConnection(int Handle) : FHandle(Handle) {}
    ~PeerConnection() { Close(); }

    // The next request; false when the client closed or nothing came within
    // the bound.
    bool Read(Request& Out)
    {
        std::string head;
        if (!ReadBytes(head, 20))
            return false;
        Out.Total = rtl::GetLE<std::int32_t>(head.data(), head.size(), 16);
        if (Out.Total < 32 || Out.Total > (64 << 20))
            return false;
        std::string rest;
        if (!ReadBytes(rest, static_cast<std::size_t>(Out.Total) - 20))
            return false;
        Out.Raw = head + rest;
        Out.Compression = static_cast<std::uint8_t>(Out.Raw[20]);
        Out.Code = rtl::GetLE<std::uint16_t>(Out.Raw.data(), Out.Raw.size(), 21);
        const auto size = rtl::GetLE<std::int32_t>(Out.Raw.data(), Out.Raw.size(), 23);
        Out.Items.clear();
        std::size_t at = 27;
        const std::size_t end = 27 + static_cast<std::size_t>(size);
        while (at + 4 <= end && Out.Compression % 10 == 0) {
            const auto n = static_cast<std::size_t>(rtl::GetLE<std::int32_t>(Out.Raw.data(), Out.Raw.size(), at));
            Out.Items.push_back(Out.Raw.substr(at + 4, n));
            at += 4 + n;
        }
        return true;
    }
    // Reads a request and fails the script (returns a code 65535 request)
    // when none came.
    Request Next()
    {
        Request r;
        if (!Read(r))
            r.Code = 0xFFFF;
        return r;
    }
    void Write(const std::string& Bytes)
    {
        std::size_t at = 0;
        while (at < Bytes.size()) {
            const ssize_t n = ::send(FHandle, Bytes.data() + at, Bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += static_cast<std::size_t>(n);
        }
    }
    void Reply(std::uint16_t Code, const Body& B = Body()) { Write(MessageBytes(Code, B.Bytes())); }
    // The connect reply of a server of Version (Currency raw).
    void AcceptConnect(std::int32_t SessionID, std::int64_t Version, std::int32_t Build = 7,
                       const std::string& UniqueID = "U-1")
    {
        Body b;
        b.Value<std::int32_t>(SessionID).Value<std::int64_t>(Version);
        if (Version >= 42300)
            b.Value<std::int32_t>(Build);
        b.Str("DEVIZODODADO");
        if (Version >= 43800)
            b.Str(UniqueID);
        Reply(0, b);
    }
    // True when the client sends nothing more and closes (or stays silent)
    // within the bound.
    bool QuietUntilClosed()
    {
        Request r;
        return !Read(r);
    }
    void Close()
    {
        if (FHandle >= 0) {
            ::shutdown(FHandle, SHUT_RDWR);
            ::close(FHandle);
            FHandle = -1;
        }
    }

    static constexpr int WaitMs = 20000;

private:
    bool ReadBytes(std::string& Out, std::size_t Count)
    {
        Out.assign(Count, '\0');
        std::size_t have = 0;
        while (have < Count) {
            pollfd p{FHandle, POLLIN, 0};
            if (::poll(&p, 1, WaitMs) <= 0)
                return false;
            const ssize_t n = ::recv(FHandle, Out.data() + have, Count - have, 0);
            if (n <= 0)
                return false;
            have += static_cast<std::size_t>(n);
        }
        return true;
    }

    int FHandle;
};

using Script = std::function<void(PeerConnection&)>;

class ScriptedPeer {
public:
    // Listens on 127.0.0.1 at an ephemeral port and serves one script per
    // accepted connection, in order, waiting at most AcceptWaitMs for each
    // connection after the first.
    explicit ScriptedPeer(std::vector<Script> Scripts, int AcceptWaitMs = PeerConnection::WaitMs)
        : FScripts(std::move(Scripts)), FAcceptWaitMs(AcceptWaitMs)
    {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(FListener, 5) != 0)
            throw std::runtime_error("scripted peer cannot listen");
        socklen_t length = sizeof(addr);
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&addr), &length);
        FPort = ntohs(addr.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~ScriptedPeer() { Join(); }

    int Port() const { return FPort; }
    // Waits for the scripts to end (each is bounded).
    void Join()
    {
        if (FThread.joinable())
            FThread.join();
        if (FListener >= 0) {
            ::close(FListener);
            FListener = -1;
        }
    }
    int Served() const { return FServed; }

private:
    void Serve()
    {
        for (Script& script : FScripts) {
            pollfd p{FListener, POLLIN, 0};
            if (::poll(&p, 1, FServed == 0 ? PeerConnection::WaitMs : FAcceptWaitMs) <= 0)
                return;
            const int handle = ::accept(FListener, nullptr, nullptr);
            if (handle < 0)
                return;
            PeerConnection connection(handle);
            script(connection);
            ++FServed;
        }
    }

    std::vector<Script> FScripts;
    int FAcceptWaitMs;
    int FListener = -1;
    int FPort = 0;
    std::atomic<int> FServed{0};
    std::thread FThread;
};

} // namespace kvx::test
