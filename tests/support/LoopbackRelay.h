// A relay on loopback between clients and the server, for tests of a line
// that breaks: it accepts clients on an ephemeral port of 127.0.0.1,
// connects each to the target port and passes the two ends to the work
// that Accepted returns (called on the accept thread, in the order of the
// connections), which runs on a thread of its own and closes both ends.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvx::test {

class LoopbackRelay {
public:
    using Work = std::function<void()>;
    // Accepted(Client, Server): the work of one connection's two ends.
    LoopbackRelay(int Target, std::function<Work(int Client, int Server)> Accepted)
        : FTarget(Target), FAccepted(std::move(Accepted))
    {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t length = sizeof(address);
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(FListener, 128) != 0)
            return;
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        FAccept = std::thread([this] { AcceptLoop(); });
    }
    // Stops accepting and waits for every connection's work.
    ~LoopbackRelay()
    {
        FStop = true;
        if (FAccept.joinable())
            FAccept.join();
        for (std::thread& pipe : FPipes)
            pipe.join();
        ::close(FListener);
    }
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    int Port() const { return FPort; }
    // Set once the relay goes: the works end their loops.
    bool Stopping() const { return FStop; }

private:
    void AcceptLoop()
    {
        while (!FStop) {
            pollfd wait{FListener, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0)
                continue;
            const int client = ::accept(FListener, nullptr, nullptr);
            if (client < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(FTarget));
            ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            FPipes.emplace_back(FAccepted(client, server));
        }
    }

    int FTarget;
    std::function<Work(int, int)> FAccepted;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FAccept;
    std::vector<std::thread> FPipes;  // touched by the accept thread only until it ends
};

} // namespace kvx::test
