// Whole messages over a socket: writing in pieces, and reading through the
// connection's receive buffer with the framing check before anything is
// allocated.
#include "engine/foundation/remote/MessageIO.h"

#include <algorithm>

namespace {

using namespace kvx::wire;

// Reads exactly Count bytes, each piece waiting at most WaitMs; false when
// the connection ends, fails or stays silent.
bool ReadFully(TQUELDASocketWrapper& Socket, std::uint8_t* Buffer, std::int32_t Count, std::int32_t WaitMs,
               std::int32_t& Done, std::int32_t Total, const TQUELDAMessageProgress& Progress)
{
    std::int32_t have = 0;
    while (have < Count) {
        const std::int32_t moved = Socket.ReceiveWithin(Buffer + have, std::min(BufferBlock, Count - have), WaitMs);
        if (moved <= 0)
            return false;
        have += moved;
        Done += moved;
        if (Progress && Total > 0)
            Progress(Done, Total);
    }
    return true;
}

} // namespace

TQUELDAReadResult kvx::wire::ReadFrame(TQUELDASocketWrapper& Socket, std::uint8_t* Frame, std::int32_t WaitMs)
{
    if (!Socket.Connected())
        return TQUELDAReadResult::Failed;
    try {
        const std::int32_t first = Socket.ReceiveWithin(Frame, FrameSize, WaitMs);
        if (first < 0)
            return TQUELDAReadResult::TimedOut;
        if (first == 0)
            return TQUELDAReadResult::Failed;
        std::int32_t done = first;
        if (!ReadFully(Socket, Frame + first, FrameSize - first, WaitMs, done, 0, nullptr))
            return TQUELDAReadResult::Failed;
    } catch (...) {
        return TQUELDAReadResult::Failed;
    }
    return TQUELDAReadResult::Received;
}

bool kvx::wire::ReadBody(TQUELDASocketWrapper& Socket, TQUELDAWireCodec& Codec, const std::uint8_t* Frame,
                         std::int32_t WaitMs, const TQUELDAMessageProgress& Progress)
{
    try {
        const std::int32_t total = Codec.CheckFrame(Frame);
        std::uint8_t* message = Codec.PrepareReceive(Frame, total);
        std::int32_t done = FrameSize;
        if (!ReadFully(Socket, message + FrameSize, total - FrameSize, WaitMs, done, total, Progress))
            return false;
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
    const TQUELDAReadResult result = ReadFrame(Socket, frame, WaitMs);
    if (result != TQUELDAReadResult::Received)
        return result;
    return ReadBody(Socket, Codec, frame, WaitMs, Progress) ? TQUELDAReadResult::Received : TQUELDAReadResult::Failed;
}

bool kvx::wire::WriteMessage(TQUELDASocketWrapper& Socket, TQUELDAWireCodec& Codec,
                             const TQUELDAMessageProgress& Progress)
{
    const std::int32_t total = Codec.RequestHeader().TotalSize;
    const std::uint8_t* message = Codec.GetSendBuffer();
    std::int32_t sent = 0;
    try {
        while (Socket.Connected() && sent < total) {
            const std::int32_t moved = Socket.SendBuffer(message + sent, std::min(BufferBlock, total - sent));
            if (moved <= 0)
                break;
            sent += moved;
            if (Progress)
                Progress(sent, total);
        }
    } catch (...) {
        return false;
    }
    return sent == total;
}
