// Socket layer: connecting with a time-out, listening, accepting, moving
// bytes (receives through the connection's buffer, waiting in the receive
// call), closing, and the address queries of the socket wrapper; the client
// socket front end; the process text sent to the server.
#include "engine/foundation/net/Socket.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/OSProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// For a refused connect on Linux: "Socket error: Connection refused (111), on API 'connect'".
std::string SocketErrorText(std::int32_t Code, const std::string& SystemMessage, const std::string& ApiName)
{
    return "Socket error: " + SystemMessage + " (" + std::to_string(Code) + "), on API '" + ApiName + "'";
}

std::string DottedAddress(const sockaddr_in& Addr)
{
    // The zeroed buffer makes the result an empty string should the conversion fail.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &Addr.sin_addr, text, sizeof(text));
    return text;
}

// Waits for Events on Handle for Timeout ms (poll's own time-out: a
// negative value waits without limit); the poll result.
int PollFor(int Handle, short Events, std::int32_t Timeout, short& Revents)
{
    pollfd entry{Handle, Events, 0};
    int rc;
    do {
        rc = poll(&entry, 1, Timeout);
    } while (rc < 0 && errno == EINTR);
    Revents = entry.revents;
    return rc;
}

} // namespace

// Code comes by value: callers pass errno itself, which the calls in here may overwrite before the
// text is built.
void TQUELDASocketWrapper::RaiseSocketError(std::int32_t Code, const std::string& ApiName)
{
    GetEngineManager().SetSocketErrorNumber(Code);
    throw EQUELDASocketException(SocketErrorText(Code, std::strerror(Code), ApiName));
}

// Wraps a handle that is already connected, such as one from AcceptConnection; -1 makes a closed
// wrapper that can be opened later.
TQUELDASocketWrapper::TQUELDASocketWrapper(int ASocket) : FSocket(ASocket), FConnected(ASocket != -1)
{
}

TQUELDASocketWrapper::~TQUELDASocketWrapper()
{
    // Destruction reports no seDisconnect. An owner that relies on the event, as the server's
    // connection count does, has to call CloseSocket before it drops the wrapper.
    OnSocketEvent = nullptr;
    if (FConnected && FSocket != -1) {
        try {
            CloseSocket();
        } catch (...) {
            // A handle that will not close is gone with the wrapper anyway.
        }
    }
}

void TQUELDASocketWrapper::DoSocketEvent(TQUELDASocketEvent Event)
{
    if (OnSocketEvent)
        OnSocketEvent(*this, Event);
}

void TQUELDASocketWrapper::DoSocketError(TQUELDAErrorEvent Error, std::int32_t& ErrorCode)
{
    if (OnSocketError)
        OnSocketError(*this, Error, ErrorCode);
}

void TQUELDASocketWrapper::CreateSocket()
{
    // SOCK_CLOEXEC keeps programs started by this process from inheriting the handle, which would
    // hold the connection open after it is closed here.
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        throw EQUELDASocketException("Cannot create new socket");
    {
        // Cleared before the handle is stored, so that no receive on the new connection gets bytes
        // or an error left from the previous one.
        std::lock_guard receiving(FReceiveLock);
        ResetReceive();
    }
    FSocket = handle;
}

void TQUELDASocketWrapper::ResetReceive()
{
    FReadPos = 0;
    FReadEnd = 0;
    // -1 matches no positive time-out, so the first timed receive on a new handle sets
    // SO_RCVTIMEO.
    FReceiveTimeout = -1;
    FPendingError = 0;
}

// Looks up the IPv4 address of a host and returns the first one found, in network byte order as
// sockaddr_in takes it. A failure is raised with the resolver's own code and text, except that
// EAI_SYSTEM means the code is in errno.
std::uint32_t TQUELDASocketWrapper::LookupName(const std::string& Name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(Name.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        if (found)
            freeaddrinfo(found);
        const std::int32_t code = rc == EAI_SYSTEM ? errno : rc;
        GetEngineManager().SetSocketErrorNumber(code);
        throw EQUELDASocketException(SocketErrorText(code, gai_strerror(rc), "getaddrinfo"));
    }
    sockaddr_in addr{};
    std::memcpy(&addr, found->ai_addr, sizeof(addr));
    freeaddrinfo(found);
    return addr.sin_addr.s_addr;
}

// Returns the port in host byte order, or 0 when the service is not known. A number in text form
// works too: "8080" gives 8080.
std::uint16_t TQUELDASocketWrapper::LookupService(const std::string& Service)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(nullptr, Service.c_str(), &hints, &found) != 0 || found == nullptr) {
        if (found)
            freeaddrinfo(found);
        return 0;
    }
    sockaddr_in addr{};
    std::memcpy(&addr, found->ai_addr, sizeof(addr));
    freeaddrinfo(found);
    return ntohs(addr.sin_port);
}

void TQUELDASocketWrapper::ResolveAddress(const std::string& Name, const std::string& Address,
                                          const std::string& Service, std::uint16_t Port, bool Required)
{
    // Name wins over Address, and Address over the default. Without either, a caller that requires
    // an address gets an error; a listener takes all local interfaces.
    if (!Name.empty()) {
        FAddr = LookupName(Name);
    } else if (!Address.empty()) {
        in_addr parsed{};
        // Only a dotted IPv4 address parses; any other text in Address is looked up as a host
        // name.
        if (inet_pton(AF_INET, Address.c_str(), &parsed) != 1)
            FAddr = LookupName(Address);
        else
            FAddr = parsed.s_addr;
    } else if (Required) {
        throw EQUELDASocketException("No socket address specified");
    } else {
        FAddr = htonl(INADDR_ANY);
    }
    // A service name takes precedence over Port. FPort stays in host byte order; Connect and
    // Listen convert it.
    FPort = Service.empty() ? Port : LookupService(Service);
}

// Turns off the delay by which TCP gathers small writes into larger segments, so that short
// requests and answers leave at once.
void TQUELDASocketWrapper::SetNoDelay()
{
    int on = 1;
    if (setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
        RaiseSocketError(errno, "setsockopt");
    FNoDelaySet = true;
}

void TQUELDASocketWrapper::Open(const std::string& Name, const std::string& Address, const std::string& Service,
                                std::uint16_t Port, std::int32_t Timeout, bool NoDelay)
{
    // Held for the whole attempt: a send or close from another thread waits until the connect has
    // succeeded or failed.
    std::lock_guard lock(FLock);
    if (FConnected)
        throw EQUELDASocketException("Socket already open");
    CreateSocket();
    try {
        ResolveAddress(Name, Address, Service, Port, true);
        Connect(Timeout, NoDelay);
    } catch (...) {
        // CloseHandle instead of CloseSocket: the connection never came up, so no seDisconnect is
        // reported, and the original error goes on to the caller.
        CloseHandle();
        throw;
    }
}

void TQUELDASocketWrapper::Connect(std::int32_t Timeout, bool NoDelay)
{
    DoSocketEvent(seConnecting);
    const int flags = fcntl(FSocket, F_GETFL, 0);
    // Non-blocking for the connect call alone, so that it returns at once and WaitForConnect
    // bounds the wait instead of the system's own, much longer limit.
    fcntl(FSocket, F_SETFL, flags | O_NONBLOCK);
    if (NoDelay)
        SetNoDelay();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = FAddr;
    addr.sin_port = htons(FPort);
    // The immediate result tells nothing the wait below does not: a refused
    // or pending connect both end in the wait and its SO_ERROR.
    (void)::connect(FSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    // Blocking mode returns before the wait; the pending connect goes on regardless, and later
    // sends and receives rely on a blocking handle.
    fcntl(FSocket, F_SETFL, flags & ~O_NONBLOCK);
    WaitForConnect(Timeout);
    // Set before the event, so that a seConnect handler can already send and receive.
    FConnected = true;
    DoSocketEvent(seConnect);
}

void TQUELDASocketWrapper::WaitForConnect(std::int32_t Timeout)
{
    short revents = 0;
    // A negative time-out would make poll wait for ever; it counts as 0 here, which looks once and
    // gives up if the connect is still pending.
    const int rc = PollFor(FSocket, POLLOUT, Timeout < 0 ? 0 : Timeout, revents);
    // Poll sets no errno when its time runs out, so the code is supplied here.
    if (rc == 0)
        RaiseSocketError(ETIMEDOUT, "connect");
    if (rc < 0)
        RaiseSocketError(errno, "connect");
    // A refused connect also shows as writable: SO_ERROR tells.
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        RaiseSocketError(errno, "getsockopt");
    if (error != 0)
        RaiseSocketError(error, "connect");
}

void TQUELDASocketWrapper::Listen(const std::string& Name, const std::string& Address, const std::string& Service,
                                  std::uint16_t Port, bool NoDelay)
{
    std::lock_guard lock(FLock);
    if (FConnected)
        throw EQUELDASocketException("Cannot listen on an open socket");
    CreateSocket();
    try {
        ResolveAddress(Name, Address, Service, Port, false);
        int on = 1;
        // Lets a restarted server bind its port again while connections of the previous run still
        // linger in TIME_WAIT.
        if (setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
            RaiseSocketError(errno, "setsockopt");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = FAddr;
        addr.sin_port = htons(FPort);
        if (::bind(FSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
            RaiseSocketError(errno, "bind");
        // Set on the listener as well, since the accept loop consults the listener's setting for
        // each connection it takes.
        if (NoDelay)
            SetNoDelay();
        DoSocketEvent(seListen);
        // The system's largest backlog: many clients connecting at once
        // wait in it for the accept thread instead of having their
        // connection requests dropped (and retried a second or more later).
        if (::listen(FSocket, SOMAXCONN) != 0)
            RaiseSocketError(errno, "listen");
        // For a listener, connected means listening; the accept loop runs as long as this holds.
        FConnected = true;
    } catch (...) {
        CloseHandle();
        throw;
    }
}

void TQUELDASocketWrapper::CloseHandle()
{
    // The exchange takes the handle out in one step, so two callers cannot both close the same
    // one. In contrast to CloseSocket, this reports no event and raises no error, which suits the
    // catch blocks that call it.
    const int handle = FSocket.exchange(-1);
    {
        std::lock_guard receiving(FReceiveLock);
        ResetReceive();
    }
    if (handle != -1)
        ::close(handle);
    FAddr = 0;
    FPort = 0;
    FConnected = false;
}

void TQUELDASocketWrapper::CloseSocket()
{
    std::lock_guard lock(FLock);
    const int handle = FSocket;
    // A repeated close ends here, without a second seDisconnect.
    if (handle == -1)
        return;
    // Reported while the handle is still open, so that the handler can still ask for the
    // addresses.
    DoSocketEvent(seDisconnect);
    FSocket = -1;
    FAddr = 0;
    FPort = 0;
    FConnected = false;
    // A thread blocked on the handle (accept, recv) returns before it goes;
    // a receive that took the handle before it was cleared has returned once
    // the receive lock is free, and later ones find no handle.
    ::shutdown(handle, SHUT_RDWR);
    {
        std::lock_guard receiving(FReceiveLock);
        ResetReceive();
    }
    // On Linux the handle is released even when close reports EINTR. Calling it again could close
    // a handle that another thread has just been given, so that case counts as closed.
    if (::close(handle) != 0 && errno != EINTR)
        RaiseSocketError(errno, "close");
}

// Takes no lock, so it gets through while another thread is blocked in a send or receive under
// one, and makes that call return. The handle itself stays open for its owner to close.
void TQUELDASocketWrapper::Shutdown()
{
    const int handle = FSocket;
    if (handle != -1)
        ::shutdown(handle, SHUT_RDWR);
}

// Returns how many bytes the system took, which may be fewer than Count; the caller sends the
// rest. 0 means that the connection is closed or that the error handler dealt with the failure.
std::int32_t TQUELDASocketWrapper::SendBuffer(const void* Buffer, std::int32_t Count)
{
    std::lock_guard lock(FLock);
    if (!FConnected)
        return 0;
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a write to a connection the peer has closed into an EPIPE error;
        // otherwise SIGPIPE would by default end the process.
        sent = ::send(FSocket, Buffer, static_cast<std::size_t>(Count), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        // FLastErrorCode keeps the system's code, while the handler works on a copy: when it sets
        // that to 0, the socket still closes but nothing is thrown.
        std::int32_t code = FLastErrorCode = errno;
        DoSocketError(eeSend, code);
        CloseSocket();
        if (code != 0)
            throw EQUELDASocketException(SocketErrorText(code, std::strerror(code), "send"));
        return 0;
    }
    return static_cast<std::int32_t>(sent);
}

// One recv with four outcomes: a positive count of bytes, 0 at the end of the connection, -1 when
// nothing came in time, -2 for a failure with its code in Error. The callers hold FReceiveLock,
// which also guards FReceiveTimeout.
std::int32_t TQUELDASocketWrapper::ReceiveCall(int Handle, void* Buffer, std::int32_t Count, std::int32_t Timeout,
                                               std::int32_t& Error)
{
    int flags = 0;
    // Looks without waiting. The flag applies to this call alone, so the time-out set on the
    // handle and its remembered value still agree.
    if (Timeout <= 0) {
        flags = MSG_DONTWAIT;
    } else if (Timeout != FReceiveTimeout) {
        // The wait happens in recv itself: the handle's receive time-out is
        // set once for each new value, instead of a poll before every recv.
        timeval limit{};
        // 2500 ms becomes 2 s and 500000 microseconds.
        limit.tv_sec = static_cast<time_t>(Timeout / 1000);
        limit.tv_usec = static_cast<suseconds_t>((Timeout % 1000) * 1000);
        if (setsockopt(Handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) {
            Error = errno;
            return -2;
        }
        // Remembered only once the system has accepted it, so that after a failure the next call
        // sets it again.
        FReceiveTimeout = Timeout;
    }
    ssize_t received;
    do {
        received = ::recv(Handle, Buffer, static_cast<std::size_t>(Count), flags);
    } while (received < 0 && errno == EINTR);
    if (received >= 0)
        return static_cast<std::int32_t>(received);
    // Reported both when the time-out runs out and when a look without waiting finds nothing.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return -1;
    Error = errno;
    return -2;
}

std::int32_t TQUELDASocketWrapper::TakeBuffered(void* Buffer, std::int32_t Count)
{
    // With 50 bytes left at position 100, a Count of 20 moves 20 and leaves the position at 120,
    // while a Count of 200 moves the 50 there are. Callers hold FReceiveLock and must accept a
    // short result.
    const std::int32_t moved = std::min(Count, FReadEnd - FReadPos);
    std::memcpy(Buffer, FReadAhead.get() + FReadPos, static_cast<std::size_t>(moved));
    FReadPos += moved;
    if (FReadPos == FReadEnd) {
        FReadPos = 0;
        FReadEnd = 0;
    }
    return moved;
}

// Has to be called without FReceiveLock: CloseSocket takes FLock and then the receive lock, so
// entering it with the latter held would reverse that order and could deadlock. Both receives
// therefore leave their locked block first. A handler that sets Code to 0 suppresses the
// exception, and the caller gets 0 as at the end of the connection.
std::int32_t TQUELDASocketWrapper::ReceiveFailed(std::int32_t Code)
{
    FLastErrorCode = Code;
    DoSocketError(eeReceive, Code);
    CloseSocket();
    if (Code != 0)
        throw EQUELDASocketException(SocketErrorText(Code, std::strerror(Code), "recv"));
    return 0;
}

std::int32_t TQUELDASocketWrapper::ReceiveBuffer(void* Buffer, std::int32_t Count)
{
    std::int32_t code = 0;
    {
        // Held through the blocking recv. CloseSocket can still end it, because it shuts the
        // handle down before it asks for this lock.
        std::lock_guard lock(FReceiveLock);
        const int handle = FSocket;
        if (!FConnected || handle == -1)
            return 0;
        if (FPendingError != 0) {
            // An error that WaitForData met is reported now, and the exchange makes sure it is
            // reported once.
            code = std::exchange(FPendingError, 0);
        } else if (FReadPos < FReadEnd) {
            // Buffered bytes arrived first and must go out first, even if they are fewer than
            // Count; recv is not called to fill up the rest.
            return TakeBuffered(Buffer, Count);
        } else {
            ssize_t received;
            do {
                // A receive time-out left on the handle by a timed receive
                // does not end this wait.
                received = ::recv(handle, Buffer, static_cast<std::size_t>(Count), 0);
            } while (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
            if (received >= 0)
                return static_cast<std::int32_t>(received);
            code = errno;
        }
    }
    return ReceiveFailed(code);
}

std::int32_t TQUELDASocketWrapper::ReceiveWithin(void* Buffer, std::int32_t Count, std::int32_t Timeout)
{
    std::int32_t code = 0;
    {
        std::lock_guard lock(FReceiveLock);
        const int handle = FSocket;
        if (!FConnected || handle == -1 || Count <= 0)
            return 0;
        if (FPendingError != 0) {
            code = std::exchange(FPendingError, 0);
        } else if (FReadPos < FReadEnd) {
            // As long as the buffer holds anything, the handle is not read; otherwise newer bytes
            // would overtake older ones.
            return TakeBuffered(Buffer, Count);
        } else if (Count >= ReadAheadSize) {
            // A large read goes straight to the caller's memory.
            const std::int32_t received = ReceiveCall(handle, Buffer, Count, Timeout, code);
            // Here -1 means that the time ran out and 0 that the connection ended; the caller can
            // tell the two apart. Only -2 goes on to ReceiveFailed.
            if (received != -2)
                return received;
        } else {
            // Allocated at the first small read or wait and kept, so a wrapper that needs neither,
            // such as a listener, does without it.
            if (!FReadAhead)
                FReadAhead = std::make_unique<std::uint8_t[]>(ReadAheadSize);
            // Asks for a full buffer although the caller wants less, so that a run of small reads
            // costs one system call.
            const std::int32_t received = ReceiveCall(handle, FReadAhead.get(), ReadAheadSize, Timeout, code);
            if (received > 0) {
                FReadPos = 0;
                FReadEnd = received;
                return TakeBuffered(Buffer, Count);
            }
            if (received != -2)
                return received;
        }
    }
    return ReceiveFailed(code);
}

// Waits by reading: what arrives goes into the read-ahead buffer for the next receive. True means
// that the next receive will not block, be it for data, an error or the end of the connection;
// false means nothing came in time or the socket is closed.
bool TQUELDASocketWrapper::WaitForData(std::int32_t Timeout)
{
    std::lock_guard lock(FReceiveLock);
    const int handle = FSocket;
    if (handle == -1)
        return false;
    // A kept error counts as ready too, since the next receive reports it at once.
    if (FReadPos < FReadEnd || FPendingError != 0)
        return true;
    if (!FReadAhead)
        FReadAhead = std::make_unique<std::uint8_t[]>(ReadAheadSize);
    std::int32_t code = 0;
    // The buffer is empty at this point, so filling it from the start overwrites nothing unread.
    const std::int32_t received = ReceiveCall(handle, FReadAhead.get(), ReadAheadSize, Timeout, code);
    if (received == -1)
        return false;
    if (received > 0) {
        FReadPos = 0;
        FReadEnd = received;
    } else if (received == -2) {
        // Reported (handler, close, exception) by the receive that follows.
        FPendingError = code;
    }
    // received == 0: the end of the connection, which the next receive
    // meets again.
    return true;
}

std::int32_t TQUELDASocketWrapper::Buffered()
{
    std::lock_guard lock(FReceiveLock);
    // These bytes have already left the system's queue, so polling the handle would not show them.
    return FReadEnd - FReadPos;
}

int TQUELDASocketWrapper::AcceptConnection()
{
    // Works without FLock: accept can block for as long as no client comes, and CloseSocket needs
    // that lock to shut the listener down and so end the wait.
    const int handle = FSocket;
    if (handle == -1)
        return -1;
    int accepted;
    do {
        accepted = ::accept4(handle, nullptr, nullptr, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    // Every failure becomes -1; the accept loop decides whether to try again.
    return accepted < 0 ? -1 : accepted;
}

std::string TQUELDASocketWrapper::LocalAddress()
{
    std::lock_guard lock(FLock);
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    // Asks the system rather than FAddr, which is 0 for a listener on all interfaces and for an
    // accepted connection.
    if (FSocket == -1 || getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return {};
    return DottedAddress(addr);
}

std::string TQUELDASocketWrapper::LocalHost()
{
    std::lock_guard lock(FLock);
    char name[256] = {};
    // One byte less than the buffer, so that a name cut off at the limit still ends in a zero.
    if (FSocket == -1 || gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return name;
}

std::int32_t TQUELDASocketWrapper::LocalPort()
{
    std::lock_guard lock(FLock);
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    if (FSocket == -1 || getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return -1;
    // The port actually bound: after listening on port 0 this is the one the system picked.
    return ntohs(addr.sin_port);
}

std::string TQUELDASocketWrapper::RemoteHost()
{
    std::lock_guard lock(FLock);
    if (!FConnected)
        return {};
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    if (getpeername(FSocket, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        RaiseSocketError(errno, "getpeername");
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes a peer without a registered name a failure, hence an empty result, where
    // getnameinfo would otherwise return the numeric address as text.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), length, host, sizeof(host), nullptr, 0,
                    NI_NAMEREQD) != 0)
        return {};
    return host;
}

std::string TQUELDASocketWrapper::RemoteAddress()
{
    std::lock_guard lock(FLock);
    if (!FConnected)
        return {};
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    if (getpeername(FSocket, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        RaiseSocketError(errno, "getpeername");
    // Always the numeric form, with no name lookup, unlike RemoteHost.
    return DottedAddress(addr);
}

std::int32_t TQUELDASocketWrapper::RemotePort()
{
    std::lock_guard lock(FLock);
    if (!FConnected)
        return 0;
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    if (getpeername(FSocket, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        RaiseSocketError(errno, "getpeername");
    return ntohs(addr.sin_port);
}

// --- Client socket --------------------------------------------------------------

TQUELDAClientSocket::~TQUELDAClientSocket()
{
    // CloseSocket can raise, and an exception must not leave a destructor.
    try {
        FWrapper.CloseSocket();
    } catch (...) {
        // Closing on the way out: nothing left to report to.
    }
}

void TQUELDAClientSocket::SetActive(bool Value, bool NoDelay)
{
    // Asking for the state the socket is already in does nothing, so activating twice does not
    // meet the "already open" error of Open.
    if (Value == FWrapper.Connected())
        return;
    if (Value)
        FWrapper.Open(FHost, FAddress, FService, static_cast<std::uint16_t>(FPort), FConnectTimeout, NoDelay);
    else
        FWrapper.CloseSocket();
}

// The settings are read only when the socket opens; a change while it is open would leave them at
// odds with the connection in use.
void TQUELDAClientSocket::CheckClosed() const
{
    if (FWrapper.Connected())
        throw EQUELDASocketException("Cannot perform this operation when the socket is open");
}

namespace {

bool SameText(const std::string& a, const std::string& b)
{
    // Sizes are compared first, so the bounded comparison covers both texts in full and a mere
    // prefix does not match.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

} // namespace

void TQUELDAClientSocket::SetHost(const std::string& Value)
{
    // Tested before CheckClosed, so setting the current value again is allowed on an open socket.
    // A value that differs only in case counts as the same, and the stored spelling stays.
    if (SameText(Value, FHost))
        return;
    CheckClosed();
    FHost = Value;
}

void TQUELDAClientSocket::SetAddress(const std::string& Value)
{
    if (SameText(Value, FAddress))
        return;
    CheckClosed();
    FAddress = Value;
}

void TQUELDAClientSocket::SetService(const std::string& Value)
{
    if (SameText(Value, FService))
        return;
    CheckClosed();
    FService = Value;
}

void TQUELDAClientSocket::SetPort(std::int32_t Value)
{
    if (Value == FPort)
        return;
    CheckClosed();
    FPort = Value;
}

void TQUELDAClientSocket::SetConnectTimeout(std::int32_t Value)
{
    if (Value == FConnectTimeout)
        return;
    CheckClosed();
    FConnectTimeout = Value;
}

std::string kvx::ProcessText()
{
    // At most 15 characters of the name, followed directly by the process number:
    // "BUILDSERVER-LONGNAME" and 4711 give "BUILDSERVER-LON4711". A shorter name is used whole.
    return GetComputerNameText().substr(0, 15) + std::to_string(CurrentProcessID());
}
