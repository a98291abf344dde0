// Whole messages over a socket: writing in pieces, and reading through the
// connection's receive buffer with the framing check before anything is
// allocated.
#include "engine/foundation/remote/MessageIO.h"

#include <algorithm>

namespace {

using namespace kvx::wire;

// The wait of the next piece: WaitMs, shortened to what is left until the
// deadline; 0 when the deadline has passed.
std::int32_t PieceWait(std::int32_t WaitMs, const TQUELDAReadDeadline& Deadline)
{
    // An empty deadline sets no bound, and WaitMs applies unchanged.
    if (!Deadline)
        return WaitMs;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*Deadline -
                                                                            std::chrono::steady_clock::now())
                          .count();
    // The conversion to milliseconds drops fractions, so less than one millisecond left already
    // counts as passed.
    if (left <= 0)
        return 0;
    // The minimum is taken in 64 bits and never exceeds WaitMs, so the cast loses nothing: 5000 ms
    // left with a WaitMs of 30000 waits 5000.
    return static_cast<std::int32_t>(std::min<std::int64_t>(left, WaitMs));
}

// Reads exactly Count bytes, each piece waiting at most WaitMs (and all of
// them ending by the deadline); false when the connection ends, fails or
// stays silent.
bool ReadFully(TQUELDASocketWrapper& Socket, std::uint8_t* Buffer, std::int32_t Count, std::int32_t WaitMs,
               const TQUELDAReadDeadline& Deadline, std::int32_t* Done = nullptr, std::int32_t Total = 0,
               const TQUELDAMessageProgress& Progress = nullptr)
{
    std::int32_t have = 0;
    while (have < Count) {
        // Worked out again for each piece: WaitMs bounds one silence and starts over when bytes
        // arrive, whereas the deadline bounds the pieces together.
        const std::int32_t wait = PieceWait(WaitMs, Deadline);
        if (wait <= 0)
            return false;
        // A call may bring fewer bytes than asked, so the next one continues behind those already
        // stored.
        const std::int32_t moved = Socket.ReceiveWithin(Buffer + have, std::min(BufferBlock, Count - have), wait);
        if (moved <= 0)
            return false;
        have += moved;
        // have counts this call only; Done runs on across the calls of ReadBody, so progress is
        // reported against the whole message.
        if (Done != nullptr) {
            *Done += moved;
            if (Progress && Total > 0)
                Progress(*Done, Total);
        }
    }
    return true;
}

} // namespace

TQUELDAReadResult kvx::wire::ReadFrame(TQUELDASocketWrapper& Socket, std::uint8_t* Frame, std::int32_t WaitMs,
                                       const TQUELDAReadDeadline& Deadline)
{
    if (!Socket.Connected())
        return TQUELDAReadResult::Failed;
    try {
        const std::int32_t wait = PieceWait(WaitMs, Deadline);
        if (wait <= 0)
            return TQUELDAReadResult::TimedOut;
        const std::int32_t first = Socket.ReceiveWithin(Frame, FrameSize, wait);
        // TimedOut is returned only while no byte of the frame has been taken, so the caller can
        // wait again from a frame's start.
        if (first < 0)
            return TQUELDAReadResult::TimedOut;
        if (first == 0)
            return TQUELDAReadResult::Failed;
        // From the first byte on, silence is a failure too, because part of the frame is already
        // consumed. When first equals FrameSize, Count is 0 and this succeeds without waiting.
        if (!ReadFully(Socket, Frame + first, FrameSize - first, WaitMs, Deadline))
            return TQUELDAReadResult::Failed;
    } catch (...) {
        return TQUELDAReadResult::Failed;
    }
    return TQUELDAReadResult::Received;
}

bool kvx::wire::ReadBody(TQUELDASocketWrapper& Socket, TQUELDAWireCodec& Codec, const std::uint8_t* Frame,
                         std::int32_t WaitMs, const TQUELDAMessageProgress& Progress,
                         const TQUELDAReadDeadline& Deadline)
{
    try {
        // The check must precede BeginReceive and ReceiveSpace, so that a frame it rejects by
        // throwing leads to no buffer growth; the catch below turns that into false.
        const std::int32_t total = Codec.CheckFrame(Frame);
        Codec.BeginReceive(Frame);
        // The total includes the frame, which has already been read, so counting starts behind it.
        std::int32_t done = FrameSize;
        // Space follows the bytes received, not the size announced: with 40000 of 100000 bytes
        // done, room is 80000 if BufferBlock is no larger, and 100000 in the next round.
        while (done < total) {
            // The buffer doubles as the bytes come, up to the message.
            const std::int32_t room =
                static_cast<std::int32_t>(std::min<std::int64_t>(total, std::max<std::int64_t>(2LL * done, BufferBlock)));
            // Asked for in each round and not kept, since growing may move the buffer.
            std::uint8_t* message = Codec.ReceiveSpace(room);
            // The position and count are fixed before the call; done itself advances inside it,
            // through the pointer.
            if (!ReadFully(Socket, message + done, room - done, WaitMs, Deadline, &done, total, Progress))
                return false;
        }
        Codec.BeginUnpack();
    } catch (...) {
        return false;
    }
    return true;
}

TQUELDAReadResult kvx::wire::ReadMessage(TQUELDASocketWrapper& Socket, TQUELDAWireCodec& Codec, std::int32_t WaitMs,
                                         const TQUELDAMessageProgress& Progress)
{
    std::uint8_t frame[FrameSize];
    // No deadline is passed, so only the wait of each piece bounds the reading.
    const TQUELDAReadResult result = ReadFrame(Socket, frame, WaitMs);
    if (result != TQUELDAReadResult::Received)
        return result;
    // A body that falls silent gives Failed, not TimedOut: the frame is gone from the stream and
    // the message cannot be read again.
    return ReadBody(Socket, Codec, frame, WaitMs, Progress) ? TQUELDAReadResult::Received : TQUELDAReadResult::Failed;
}

bool kvx::wire::WriteMessage(TQUELDASocketWrapper& Socket, TQUELDAWireCodec& Codec,
                             const TQUELDAMessageProgress& Progress)
{
    // The size comes from the codec's header, so the message must be complete in the send buffer
    // before this call.
    const std::int32_t total = Codec.RequestHeader().TotalSize;
    const std::uint8_t* message = Codec.GetSendBuffer();
    std::int32_t sent = 0;
    try {
        // The connection is tested before each piece, and a socket that accepts only part of one
        // is offered the rest next.
        while (Socket.Connected() && sent < total) {
            const std::int32_t moved = Socket.SendBuffer(message + sent, std::min(BufferBlock, total - sent));
            if (moved <= 0)
                break;
            sent += moved;
            // This runs inside the try block, so an exception from the callback also ends the
            // sending with false.
            if (Progress)
                Progress(sent, total);
        }
    } catch (...) {
        return false;
    }
    // False may mean that part of the message has already been sent.
    return sent == total;
}
