// Moving whole messages over a socket, for both ends of a connection: a
// message is written in pieces of at most 65,536 bytes, and read as its 20
// framing bytes (in full, even when they arrive in pieces), a size check,
// then the rest in pieces. Reads go through the connection's receive buffer
// (see Socket.h): a message that arrived whole costs one receive call, and
// nothing beyond that fixed buffer is read before the frame passed its
// check, so a refused size allocates nothing. Each piece waits at most the
// given time, in the receive call itself. Neither takes a lock beyond the
// socket's own.
#pragma once

#include "engine/foundation/net/Socket.h"
#include "engine/foundation/remote/WireCodec.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// Bytes moved so far of a message of Total bytes.
using TQUELDAMessageProgress = std::function<void(std::int32_t Done, std::int32_t Total)>;

enum class TQUELDAReadResult : std::uint8_t {
    Received,  // the message is open in the codec (BeginUnpack done)
    TimedOut,  // no first byte within the wait; nothing was read
    Failed     // the connection ended, failed, stayed silent within a message,
               // or the message did not pass the codec's checks
};

// A steady-clock time by which a whole read must be done (none: only each
// piece waits).
using TQUELDAReadDeadline = std::optional<std::chrono::steady_clock::time_point>;

namespace kvx::wire {

// Waits at most WaitMs for the first bytes, then reads one message into
// Codec and opens it. Progress (optional) is called after each piece of the
// message body with the bytes read so far.
TQUELDAReadResult ReadMessage(TQUELDASocketWrapper& Socket, TQUELDAWireCodec& Codec, std::int32_t WaitMs,
                              const TQUELDAMessageProgress& Progress = nullptr);
// The two halves of ReadMessage, for a reader that checks the frame itself
// before the body is read (the server's bound on request sizes):
// ReadFrame waits at most WaitMs for the first bytes and reads the 20
// framing bytes (Received, TimedOut, or Failed); ReadBody checks the frame
// with the codec, reads the rest of the message and opens it (false when
// anything fails).
// With a Deadline (a steady-clock time) the whole read must be done by
// then, whatever each piece waits: a peer that trickles bytes is cut off.
// The receive buffer grows with the bytes that arrive, never ahead of them
// to the size the frame announces.
TQUELDAReadResult ReadFrame(TQUELDASocketWrapper& Socket, std::uint8_t* Frame, std::int32_t WaitMs,
                            const TQUELDAReadDeadline& Deadline = std::nullopt);
bool ReadBody(TQUELDASocketWrapper& Socket, TQUELDAWireCodec& Codec, const std::uint8_t* Frame,
              std::int32_t WaitMs, const TQUELDAMessageProgress& Progress = nullptr,
              const TQUELDAReadDeadline& Deadline = std::nullopt);
// Sends the finished message in Codec's send buffer; true when every byte
// went out (socket errors count as false). Progress as above.
bool WriteMessage(TQUELDASocketWrapper& Socket, TQUELDAWireCodec& Codec,
                  const TQUELDAMessageProgress& Progress = nullptr);

} // namespace kvx::wire
