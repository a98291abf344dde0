// Whole messages over a socket: writing in pieces, and reading with the
// framing check before anything is allocated.
#include "engine/foundation/remote/MessageIO.h"

#include <algorithm>

namespace {

using namespace kvx::wire;

// Reads exactly Count bytes, each piece after data is there (at most WaitMs
// each); false when the connection ends, fails or stays silent.
bool ReadFully(TQUELDASocketWrapper& Socket, std::uint8_t* Buffer, std::int32_t Count, std::int32_t WaitMs,
               std::int32_t& Done, std::int32_t Total, const TQUELDAMessageProgress& Progress)
{
    std::int32_t have = 0;
    while (have < Count) {
        if (!Socket.WaitForData(WaitMs))
            return false;
        const std::int32_t moved = Socket.ReceiveBuffer(Buffer + have, std::min(BufferBlock, Count - have));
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

TQUELDAReadResult kvx::wire::ReadMessage(TQUELDASocketWrapper& Socket, TQUELDAWireCodec& Codec, std::int32_t WaitMs,
                                         const TQUELDAMessageProgress& Progress)
{
    if (!Socket.Connected())
        return TQUELDAReadResult::Failed;
    if (!Socket.WaitForData(WaitMs))
        return TQUELDAReadResult::TimedOut;
    try {
        std::uint8_t frame[FrameSize];
        std::int32_t done = 0;
        if (!ReadFully(Socket, frame, FrameSize, WaitMs, done, 0, nullptr))
            return TQUELDAReadResult::Failed;
        const std::int32_t total = Codec.CheckFrame(frame);
        std::uint8_t* message = Codec.PrepareReceive(frame, total);
        if (!ReadFully(Socket, message + FrameSize, total - FrameSize, WaitMs, done, total, Progress))
            return TQUELDAReadResult::Failed;
        Codec.BeginUnpack();
    } catch (...) {
        return TQUELDAReadResult::Failed;
    }
    return TQUELDAReadResult::Received;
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
