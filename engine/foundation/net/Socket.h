// The engine's socket layer over POSIX sockets (IPv4): a wrapper that
// connects with a time-out, listens, accepts, moves bytes and reports
// addresses; and a client socket front end used by remote sessions. Errors
// are EQUELDASocketException with the text
// "Socket error: %s (%s), on API '%s'".
//
// Receiving goes through a small buffer of the connection (ReadAheadSize
// bytes, fixed): a receive of fewer bytes than that takes what the socket
// holds, up to the buffer's size, and later receives are served from the
// buffer first, so a message's frame and body that arrived together cost one
// system call. A receive that waits does so in the receive call itself (the
// socket's receive time-out), not in a poll before it.
//
// A wrapper's lock serialises its sends, close and address queries; the
// receives (WaitForData included) are serialised by a lock of their own, so
// that a receive waiting for data holds nothing a send, a close or an address
// query needs. A close from another thread shuts the connection down first,
// which ends a waiting receive, and releases the handle after it returned.
#pragma once

#include "engine/foundation/objects/Base.h"
#include "platform/rtl/Exceptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class EQUELDASocketException : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

enum TQUELDASocketEvent : std::uint8_t { seConnecting, seConnect, seDisconnect, seListen, seAccept };
enum TQUELDAErrorEvent : std::uint8_t { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

class TQUELDASocketWrapper;
using TQUELDASocketEventHandler = std::function<void(TQUELDASocketWrapper& Socket, TQUELDASocketEvent Event)>;
// May change ErrorCode; 0 suppresses the exception.
using TQUELDASocketErrorHandler =
    std::function<void(TQUELDASocketWrapper& Socket, TQUELDAErrorEvent Error, std::int32_t& ErrorCode)>;

class TQUELDASocketWrapper : public TQUELDABaseObject {
public:
    // Wraps ASocket (-1: none yet); connected when a handle is given.
    explicit TQUELDASocketWrapper(int ASocket = -1);
    // Closes a connected handle (errors ignored).
    ~TQUELDASocketWrapper() override;
    TQUELDASocketWrapper(const TQUELDASocketWrapper&) = delete;
    TQUELDASocketWrapper& operator=(const TQUELDASocketWrapper&) = delete;

    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }

    // Connects to Name (a host name, preferred) or Address (dotted), at
    // Service's port when a service is named, else at Port, waiting at most
    // Timeout ms. Raises "Socket already open", "Cannot create new socket",
    // "No socket address specified", the resolver's error naming
    // "getaddrinfo" for an unknown host, and the socket error naming
    // "connect" (ETIMEDOUT when the time-out passed); the socket is closed
    // again after any failure.
    void Open(const std::string& Name, const std::string& Address, const std::string& Service, std::uint16_t Port,
              std::int32_t Timeout, bool NoDelay);
    // Listens on the address (any local address when none) with the
    // system's largest backlog (SOMAXCONN) and SO_REUSEADDR. Port 0 picks
    // an ephemeral port (LocalPort tells).
    // Raises "Cannot listen on an open socket", "Cannot create new socket" and
    // the errors of "bind" and "listen".
    void Listen(const std::string& Name, const std::string& Address, const std::string& Service,
                std::uint16_t Port, bool NoDelay);
    // Closes the connection; idempotent.
    void Close() { CloseSocket(); }
    void CloseSocket();
    // Ends both directions of the connection without releasing the handle,
    // so that a thread blocked on it returns; for use from another thread
    // before it closes the socket.
    void Shutdown();

    // The size of the connection's receive buffer.
    static constexpr std::int32_t ReadAheadSize = 16384;

    // One send / one receive of at most Count bytes; the bytes moved (0 when
    // not connected; a receive of 0 is a closed connection). A receive takes
    // buffered bytes first and otherwise waits without limit. A failure
    // calls the error handler, closes the socket and raises the socket error
    // naming "send" / "recv" unless the handler cleared the code.
    std::int32_t SendBuffer(const void* Buffer, std::int32_t Count);
    std::int32_t ReceiveBuffer(void* Buffer, std::int32_t Count);
    // A receive of at most Count bytes that waits at most Timeout ms for the
    // first of them (0 or less: takes only what is there): buffered bytes
    // first, else one receive call; a Count below ReadAheadSize receives
    // into the buffer, at most ReadAheadSize bytes, and keeps what the caller
    // did not take. The bytes moved; 0 when the connection ended (or is not
    // connected); -1 when nothing came within Timeout. Failures as
    // ReceiveBuffer.
    std::int32_t ReceiveWithin(void* Buffer, std::int32_t Count, std::int32_t Timeout);
    // True when data (or the end of the connection, or a failure) can be
    // read within Timeout ms (0 or less: at once). Data that arrives is taken
    // into the receive buffer, and a failure is kept for the next receive.
    bool WaitForData(std::int32_t Timeout);
    // The bytes held in the receive buffer.
    std::int32_t Buffered();
    // Accepts a connection on a listening socket: the new handle, -1 when
    // none (or the socket was closed meanwhile).
    int AcceptConnection();

    // The first IPv4 address of Name in network byte order; raises the
    // resolver's error naming "getaddrinfo" for an unknown name.
    static std::uint32_t LookupName(const std::string& Name);
    // The port of a TCP service name in host order, 0 when unknown.
    static std::uint16_t LookupService(const std::string& Service);

    std::string LocalAddress();
    std::string LocalHost();
    // -1 without handle.
    std::int32_t LocalPort();
    std::string RemoteHost();
    std::string RemoteAddress();
    // 0 when not connected.
    std::int32_t RemotePort();

    bool Connected() const { return FConnected; }
    int Handle() const { return FSocket; }
    bool NoDelaySet() const { return FNoDelaySet; }
    void SetNoDelay();
    std::int32_t LastErrorCode() const { return FLastErrorCode; }

    TQUELDASocketEventHandler OnSocketEvent;
    TQUELDASocketErrorHandler OnSocketError;

    // Raises "Socket error: %s (%s), on API '%s'" for Code (an errno value)
    // and records it as the engine's pending socket error number.
    [[noreturn]] static void RaiseSocketError(std::int32_t Code, const std::string& ApiName);

protected:
    void DoSocketEvent(TQUELDASocketEvent Event);
    void DoSocketError(TQUELDAErrorEvent Error, std::int32_t& ErrorCode);

private:
    void CreateSocket();
    void ResolveAddress(const std::string& Name, const std::string& Address, const std::string& Service,
                        std::uint16_t Port, bool Required);
    void Connect(std::int32_t Timeout, bool NoDelay);
    void WaitForConnect(std::int32_t Timeout);
    void CloseHandle();
    // The receive buffer emptied and the receive state of a new handle.
    void ResetReceive();
    // One receive call on Handle of at most Count bytes, waiting at most
    // Timeout ms; under FReceiveLock. The bytes (0: the end), -1 when
    // nothing came in time, -2 on a failure (its code in Error).
    std::int32_t ReceiveCall(int Handle, void* Buffer, std::int32_t Count, std::int32_t Timeout,
                             std::int32_t& Error);
    // Buffered bytes into Buffer (at most Count); under FReceiveLock.
    std::int32_t TakeBuffered(void* Buffer, std::int32_t Count);
    // The error path of a receive: the handler, the close, the exception.
    std::int32_t ReceiveFailed(std::int32_t Code);

    std::recursive_mutex FLock;
    // Receives, the receive buffer and the receive time-out set on the
    // handle. Taken after FLock when both are held, never before it.
    std::mutex FReceiveLock;
    std::unique_ptr<std::uint8_t[]> FReadAhead;
    std::int32_t FReadPos = 0;
    std::int32_t FReadEnd = 0;
    // The SO_RCVTIMEO in ms set on the handle; -1 unknown (set it).
    std::int32_t FReceiveTimeout = -1;
    // A failure that WaitForData met, reported by the next receive.
    std::int32_t FPendingError = 0;
    std::atomic<int> FSocket{-1};
    std::atomic<bool> FConnected{false};
    std::uint32_t FAddr = 0;   // network order
    std::uint16_t FPort = 0;   // host order
    bool FNoDelaySet = false;
    std::int32_t FLastErrorCode = 0;
};

// The client socket of a remote session: the connection settings and one
// wrapper. Settings change only while it is closed.
class TQUELDAClientSocket : public TQUELDABaseObject {
public:
    TQUELDAClientSocket() = default;
    ~TQUELDAClientSocket() override;

    // Opens or closes the connection (Open raises what the wrapper raises).
    void Open(bool NoDelay = false) { SetActive(true, NoDelay); }
    void Close() { SetActive(false, false); }
    void SetActive(bool Value, bool NoDelay);
    bool Opened() const { return FWrapper.Connected(); }

    // Each raises "Cannot perform this operation when the socket is open"
    // when the value differs while the socket is open.
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& Value);
    const std::string& Address() const { return FAddress; }
    void SetAddress(const std::string& Value);
    const std::string& Service() const { return FService; }
    void SetService(const std::string& Value);
    std::int32_t Port() const { return FPort; }
    void SetPort(std::int32_t Value);
    // Milliseconds; 15,000 after construction.
    std::int32_t ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(std::int32_t Value);

    TQUELDASocketWrapper& Socket() { return FWrapper; }

private:
    void CheckClosed() const;

    TQUELDASocketWrapper FWrapper;
    std::int32_t FPort = 0;
    std::string FAddress;
    std::string FHost;
    std::string FService;
    std::int32_t FConnectTimeout = 15000;
};

namespace kvx {
// This process's text for the server: the host name (at most 15
// characters) followed directly by the process ID in decimal.
std::string ProcessText();
} // namespace kvx
