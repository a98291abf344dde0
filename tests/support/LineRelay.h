// Test helper: a relay on 127.0.0.1 between engine clients and a database
// server, for the line breaking at a chosen place. It passes the messages of
// each connection whole in both directions and reads their headers (plain
// sessions: the request code and result code stand unenciphered), so a test
// can let a request reach the server and drop its answer, cut a request
// before the server sees it, or cut every line at once. After a drop or cut
// the client's reconnect finds the relay again, and a new line to the server
// (LoopbackRelay accepts the lines).
#pragma once

#include "platform/rtl/ByteIO.h"
#include "tests/support/LoopbackRelay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kvx::test {

class LineRelay {
public:
    // What becomes of the armed request.
    enum class Break {
        DropAnswer,    // the server gets the request and runs it; its answer is dropped and the line cut
        CutRequest,    // the line is cut before the request reaches the server
    };

    explicit LineRelay(int Target)
        : FRelay(Target, [this](int Client, int Server) -> LoopbackRelay::Work {
              ++FLines;
              return [this, Client, Server] { Pipe(Client, Server); };
          })
    {
    }
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

    int Port() const { return FRelay.Port(); }
    // Arms the break for the `Occurrence`-th request of `Code` from now on,
    // on whichever line it comes.
    void Arm(std::uint16_t Code, Break What, int Occurrence = 1)
    {
        std::lock_guard lock(FMutex);
        FArmedCode = Code;
        FArmedBreak = What;
        FArmedCountdown = Occurrence;
    }
    // Cuts every open line now (both ends closed).
    void CutAll() { ++FCutGeneration; }
    // Breaks made so far by Arm.
    int Breaks() const { return FBreaks; }
    // Lines accepted so far.
    int Lines() const { return FLines; }
    // The codes of the requests the server received, in order.
    std::vector<std::uint16_t> Passed() const
    {
        std::lock_guard lock(FMutex);
        return FPassed;
    }

private:
    static constexpr std::uint16_t CallbackCode = 11284;
    static constexpr std::size_t FrameSize = 20;   // signature and total size
    static constexpr std::size_t CodeOffset = 21;

    // The whole messages at the front of `Buffer`, taken off it.
    static std::vector<std::string> TakeMessages(std::string& Buffer)
    {
        std::vector<std::string> messages;
        for (;;) {
            if (Buffer.size() < FrameSize)
                return messages;
            const auto total = rtl::GetLE<std::int32_t>(Buffer.data(), Buffer.size(), 16);
            if (total < 32 || static_cast<std::size_t>(total) > Buffer.size())
                return messages;
            messages.push_back(Buffer.substr(0, static_cast<std::size_t>(total)));
            Buffer.erase(0, static_cast<std::size_t>(total));
        }
    }
    static std::uint16_t CodeOf(const std::string& Message)
    {
        return rtl::GetLE<std::uint16_t>(Message.data(), Message.size(), CodeOffset);
    }
    static bool SendAll(int Handle, const std::string& Bytes)
    {
        std::size_t at = 0;
        while (at < Bytes.size()) {
            const ssize_t n = ::send(Handle, Bytes.data() + at, Bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Whether this request is the armed one (and disarms it then).
    bool Triggers(std::uint16_t Code, Break& What)
    {
        std::lock_guard lock(FMutex);
        if (FArmedCountdown <= 0 || Code != FArmedCode || --FArmedCountdown > 0)
            return false;
        What = FArmedBreak;
        return true;
    }

    void Pipe(int Client, int Server)
    {
        const int generation = FCutGeneration;
        std::string fromClient, fromServer;
        bool dropNextAnswer = false;
        char buffer[16384];
        bool open = true;
        while (open && !FRelay.Stopping() && FCutGeneration == generation) {
            pollfd ends[2] = {{Client, POLLIN, 0}, {Server, POLLIN, 0}};
            if (::poll(ends, 2, 20) <= 0)
                continue;
            if (ends[0].revents != 0) {
                const ssize_t n = ::recv(Client, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                fromClient.append(buffer, static_cast<std::size_t>(n));
                for (const std::string& request : TakeMessages(fromClient)) {
                    Break what = Break::DropAnswer;
                    if (Triggers(CodeOf(request), what)) {
                        ++FBreaks;
                        if (what == Break::CutRequest) {
                            open = false;
                            break;
                        }
                        dropNextAnswer = true;
                    }
                    {
                        std::lock_guard lock(FMutex);
                        FPassed.push_back(CodeOf(request));
                    }
                    if (!SendAll(Server, request)) {
                        open = false;
                        break;
                    }
                }
            }
            if (open && ends[1].revents != 0) {
                const ssize_t n = ::recv(Server, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                fromServer.append(buffer, static_cast<std::size_t>(n));
                for (const std::string& reply : TakeMessages(fromServer)) {
                    // The server's callbacks within the request still reach
                    // the client; its answer does not.
                    if (dropNextAnswer && CodeOf(reply) != CallbackCode) {
                        open = false;
                        break;
                    }
                    if (!SendAll(Client, reply)) {
                        open = false;
                        break;
                    }
                }
            }
        }
        ::shutdown(Client, SHUT_RDWR);
        ::shutdown(Server, SHUT_RDWR);
        ::close(Client);
        ::close(Server);
    }

    std::atomic<int> FCutGeneration{0};
    std::atomic<int> FBreaks{0};
    std::atomic<int> FLines{0};
    mutable std::mutex FMutex;
    std::uint16_t FArmedCode = 0;
    Break FArmedBreak = Break::DropAnswer;
    int FArmedCountdown = 0;
    std::vector<std::uint16_t> FPassed;
    // Last: it goes first, and its end waits for every line's pipe.
    LoopbackRelay FRelay;
};

} // namespace kvx::test
