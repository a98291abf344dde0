// Remote wire codec: packing and finishing of outgoing messages, framing
// checks, opening and item reading of incoming messages, error bodies and
// parameter blocks.
#include "engine/foundation/remote/WireCodec.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <zlib.h>

namespace {

using namespace kvx::wire;

// Turns length-prefixed items into one framed message and back. On the way out BeginPack empties
// the body, the Pack calls append to it, and EndPack compresses, pads, writes the header and
// enciphers, in that order. On the way in CheckFrame checks the first 20 bytes, BeginReceive and
// ReceiveSpace make room for the rest, and BeginUnpack deciphers and inflates before items can be
// read. The two directions keep separate buffers, headers and positions, and growth on the receive
// side is charged to an optional shared budget.
constexpr std::size_t DefaultSignatureLength = 10;
constexpr const char* DefaultSignatureText = "GQQZFN_GPP";

// Rounds up to a multiple of 8: 27 gives 34 / 8 * 8 = 32, and 32 stays 32.
std::int64_t RoundUp8(std::int64_t Value)
{
    return (Value + 7) / 8 * 8;
}

} // namespace

// The fields are packed without gaps: signature at 0, total size at 16, compression at 20, code at
// 21, body size at 23, body from 27. ReadHeader must use the same offsets.
void kvx::wire::WriteHeader(std::uint8_t* Buffer, std::int32_t BufferSize, const TQUELDAMessageHeader& Header)
{
    const std::size_t size = static_cast<std::size_t>(BufferSize);
    const auto signature = Header.Signature.Bytes();
    rtl::PutBytes(Buffer, size, 0, signature.data(), signature.size());
    rtl::PutLE<std::int32_t>(Buffer, size, 16, Header.TotalSize);
    rtl::PutLE<std::uint8_t>(Buffer, size, 20, Header.Compression);
    rtl::PutLE<std::uint16_t>(Buffer, size, 21, Header.Code);
    rtl::PutLE<std::int32_t>(Buffer, size, 23, Header.ParamSize);
}

TQUELDAMessageHeader kvx::wire::ReadHeader(const std::uint8_t* Buffer, std::int32_t BufferSize)
{
    const std::size_t size = static_cast<std::size_t>(BufferSize);
    TQUELDAMessageHeader header;
    std::array<std::uint8_t, 16> signature{};
    rtl::GetBytes(Buffer, size, 0, signature.data(), signature.size());
    header.Signature = TMD5Digest::FromBytes(signature);
    header.TotalSize = rtl::GetLE<std::int32_t>(Buffer, size, 16);
    header.Compression = rtl::GetLE<std::uint8_t>(Buffer, size, 20);
    header.Code = rtl::GetLE<std::uint16_t>(Buffer, size, 21);
    header.ParamSize = rtl::GetLE<std::int32_t>(Buffer, size, 23);
    return header;
}

TQUELDAWireCodec::TQUELDAWireCodec(TQUELDAEngineManager& EngineManager)
    : FEngineManager(EngineManager), FSendBuffer(BufferBlock), FReceiveBuffer(BufferBlock)
{
}

void TQUELDAWireCodec::RaiseUncompress() const
{
    FEngineManager.RaiseError(QUELDA_UNCOMPRESS);
}

void TQUELDAWireCodec::RaiseCommLost() const
{
    FEngineManager.RaiseError(QUELDA_REMOTECOMMLOST);
}

// Only ever enlarges, and keeps the bytes already held. A request for 65,537 bytes gives 131,072.
// Growth may move the storage, so pointers taken from the buffer before the call must be fetched
// again.
void TQUELDAWireCodec::Grow(std::vector<std::uint8_t>& Buffer, std::int64_t Size)
{
    if (Size <= static_cast<std::int64_t>(Buffer.size()))
        return;
    const std::int64_t rounded = (Size + BufferBlock - 1) / BufferBlock * BufferBlock;
    // Message sizes travel as int32, so a buffer that could not be described by one is refused.
    if (rounded > std::numeric_limits<std::int32_t>::max())
        GetEngineManager().RaiseError(QUELDA_COMPRESS);
    Buffer.resize(static_cast<std::size_t>(rounded), 0);
}

// --- Packing --------------------------------------------------------------------

void TQUELDAWireCodec::BeginPack()
{
    FPackPos = HeaderSize;
    Grow(FSendBuffer, HeaderSize);
    FRequestHeader.ParamSize = 0;
}

// Writes the length even for an empty item, so the reader still finds it. As the first item, 5
// bytes put the length at 27 and the data at 31, leaving the pack position at 36 and the body size
// at 9.
void TQUELDAWireCodec::Pack(const void* Buffer, std::int32_t Size)
{
    if (Size < 0)
        Size = 0;
    Grow(FSendBuffer, static_cast<std::int64_t>(FPackPos) + Size + 4);
    PutValue<std::int32_t>(FSendBuffer.data() + FPackPos, Size);
    if (Size > 0)
        std::memcpy(FSendBuffer.data() + FPackPos + 4, Buffer, static_cast<std::size_t>(Size));
    // Position and body size advance together; EndPack relies on the size, the next item on the
    // position.
    FPackPos += 4 + Size;
    FRequestHeader.ParamSize += 4 + Size;
}

void TQUELDAWireCodec::PackString(const std::string& Value)
{
    Pack(Value.data(), static_cast<std::int32_t>(Value.size()));
}

void TQUELDAWireCodec::PackStringList(const std::vector<std::string>& Values)
{
    PackValue<std::int32_t>(static_cast<std::int32_t>(Values.size()));
    for (const std::string& value : Values)
        PackString(value);
}

// Finishes the body in place, so it must run once per BeginPack: a second run would compress or
// encipher bytes that are already finished.
void TQUELDAWireCodec::EndPack()
{
    const std::int32_t bodySize = FRequestHeader.ParamSize;
    std::uint8_t level = FCompression;
    // Small bodies get less compression, provided the peer's version allows for it: up to 16 bytes
    // none, up to 1024 bytes level 1, larger ones the level asked for.
    if (FPeerVersion >= VersionSmallBodies && FCompression != 0) {
        if (bodySize <= 16)
            level = 0;
        else if (bodySize <= 1024)
            level = 1;
    }
    if (level != 0) {
        const std::string packed = QUELDACompress(FEngineManager.FileServices().Compression,
                                                  FSendBuffer.data() + HeaderSize,
                                                  static_cast<std::uint32_t>(bodySize), level);
        // Compressed data can be longer than its input, so the buffer may have to grow even here.
        Grow(FSendBuffer, HeaderSize + static_cast<std::int64_t>(packed.size()));
        std::memcpy(FSendBuffer.data() + HeaderSize, packed.data(), packed.size());
        FRequestHeader.ParamSize = static_cast<std::int32_t>(packed.size());
    }
    FRequestHeader.Signature = FEngineManager.SignatureDigest();
    // When the level used differs from the one asked for, the tens digit carries the latter. With
    // level 6 asked for, a 12-byte body gives 60, a 500-byte body 61 and a large one plain 6.
    FRequestHeader.Compression =
        level == FCompression ? level : static_cast<std::uint8_t>(level + 10 * FCompression);
    const bool encipher = FIsEncrypted && !FInitializingConnection && FCipher != nullptr;
    // A body of 5 bytes ends at 32: sent plain the message is 32 bytes, enciphered it is 36
    // rounded up to 40.
    const std::int64_t end = HeaderSize + static_cast<std::int64_t>(FRequestHeader.ParamSize);
    // An enciphered message ends in at least 4 padding bytes: the cipher
    // covers whole blocks from byte 20, so its last 4 bytes stay plain and
    // must never hold body bytes.
    const std::int64_t total = RoundUp8(encipher ? end + 4 : end);
    Grow(FSendBuffer, total);
    // The buffer is reused between messages, so the padding is cleared or bytes of an earlier
    // message would be sent.
    std::fill(FSendBuffer.begin() + end, FSendBuffer.begin() + total, std::uint8_t{0});
    FRequestHeader.TotalSize = static_cast<std::int32_t>(total);
    // The header goes in before enciphering because its bytes from 20 onwards are enciphered along
    // with the body.
    WriteHeader(FSendBuffer.data(), SendBufferSize(), FRequestHeader);
    FLastRequestHeader = FRequestHeader;
    if (encipher)
        Encipher(FSendBuffer.data(), FRequestHeader.TotalSize);
}

// The first 20 bytes stay plain, since the receiver needs the signature and total size before it
// can decipher. The caller has already checked that a cipher is set.
void TQUELDAWireCodec::Encipher(std::uint8_t* Message, std::int32_t Total)
{
    QUELDAEncrypt(FEngineManager.CipherHooks(), *FCipher, Message + FrameSize,
                  static_cast<std::uint32_t>(Total - FrameSize));
}

void TQUELDAWireCodec::Decipher(std::uint8_t* Message, std::int32_t Total)
{
    QUELDADecrypt(FEngineManager.CipherHooks(), *FCipher, Message + FrameSize,
                  static_cast<std::uint32_t>(Total - FrameSize));
}

// Leaves the message open: the caller may add the items of this kind and must then call EndPack.
void TQUELDAWireCodec::BeginCallback(std::uint16_t Kind)
{
    SetRequestCode(QUELDA_REMOTECALLBACK);
    BeginPack();
    PackValue<std::uint16_t>(Kind);
}

// The order of the eight names and the version test must match UnpackException, which reads them
// back by position alone. EndPack is left to the caller.
void TQUELDAWireCodec::PackErrorBody(std::uint16_t Code, const kvx::EngineErrorDetails& Context)
{
    SetRequestCode(Code);
    BeginPack();
    for (const std::string* name : {&Context.UserName, &Context.DatabaseName, &Context.TableName, &Context.FieldName,
                                    &Context.IndexName, &Context.Message, &Context.ProcedureName, &Context.EventName})
        PackString(*name);
    if (FPeerVersion >= VersionLineAndColumn) {
        PackValue<std::int32_t>(Context.Line);
        PackValue<std::int32_t>(Context.Column);
    }
}

void TQUELDAWireCodec::PackParameters(const TQUELDAParameterBlock& Parameters)
{
    const auto count = static_cast<std::uint16_t>(Parameters.Definitions.size());
    PackValue<std::uint16_t>(count);
    for (const TQUELDAParamDefinition& definition : Parameters.Definitions)
        Pack(definition.data(), static_cast<std::int32_t>(definition.size()));
    const std::uint8_t* record = Parameters.RecordBuffer.data();
    const std::size_t recordSize = Parameters.RecordBuffer.size();
    for (const TQUELDAParamDefinition& definition : Parameters.Definitions) {
        const auto dataSize = rtl::GetLE<std::uint16_t>(definition.data(), definition.size(), ParamDataSizeOffset);
        const auto offset = rtl::GetLE<std::uint16_t>(definition.data(), definition.size(), ParamOffsetOffset);
        // The offset and size come from the definition, so they are checked against the record
        // before a pointer is formed. The extra byte is the null flag.
        rtl::CheckRange(recordSize, offset, std::size_t{dataSize} + 1);
        Pack(record + offset, dataSize + 1);
        if (definition[ParamDataTypeOffset] != ParamTypeBlob)
            continue;
        // A BLOB value needs 9 bytes whatever size its definition gives: the flag, a 4-byte length
        // and a 4-byte handle.
        rtl::CheckRange(recordSize, offset, 9);
        const auto length = rtl::GetLE<std::int32_t>(record, recordSize, offset + 1u);
        const auto handle = rtl::GetLE<std::uint32_t>(record, recordSize, offset + 5u);
        // Handles count from 1, so handle 1 is BlobBuffers[0]. Handle 0 or one past the end has no
        // bytes and sends an empty item.
        const std::string* bytes = handle >= 1 && handle <= Parameters.BlobBuffers.size()
                                       ? &Parameters.BlobBuffers[handle - 1]
                                       : nullptr;
        const std::int32_t available = bytes ? static_cast<std::int32_t>(bytes->size()) : 0;
        // Never reads past the stored bytes: a length of 10 with 4 bytes held sends 4, and a
        // negative length sends none.
        const std::int32_t sent = std::clamp(length, 0, available);
        Pack(bytes ? bytes->data() : nullptr, sent);
    }
}

TQUELDAWireCodec::SavedRequest TQUELDAWireCodec::SaveRequest() const
{
    // Takes the larger of the two extents because the message may be finished (total size) or
    // still being packed (pack position).
    const std::size_t used = std::min<std::size_t>(
        FSendBuffer.size(), static_cast<std::size_t>(std::max({FRequestHeader.TotalSize, FPackPos, 0})));
    return {std::vector<std::uint8_t>(FSendBuffer.begin(), FSendBuffer.begin() + used), FRequestHeader,
            FLastRequestHeader, FPackPos};
}

void TQUELDAWireCodec::RestoreRequest(const SavedRequest& Saved)
{
    // The buffer may have been cut back by ResetBuffers since the save, so room is made before
    // copying.
    Grow(FSendBuffer, static_cast<std::int64_t>(Saved.Buffer.size()));
    std::copy(Saved.Buffer.begin(), Saved.Buffer.end(), FSendBuffer.begin());
    FRequestHeader = Saved.Header;
    FLastRequestHeader = Saved.LastHeader;
    FPackPos = Saved.PackPos;
}

// --- Receiving ------------------------------------------------------------------

std::int32_t TQUELDAWireCodec::CheckFrame(const std::uint8_t* Frame) const
{
    std::array<std::uint8_t, 16> signature{};
    std::memcpy(signature.data(), Frame, signature.size());
    const TMD5Digest digest = TMD5Digest::FromBytes(signature);
    // A peer may sign with this engine's signature or with the default one; a frame with neither
    // is refused before its size is looked at.
    if (digest != FEngineManager.SignatureDigest() &&
        digest != MD5String(std::string_view(DefaultSignatureText, DefaultSignatureLength)))
        RaiseCommLost();
    const std::int32_t total = GetValue<std::int32_t>(Frame + 16);
    if (total < MinMessageSize || total % 8 != 0 || total > FMaxMessageSize)
        RaiseCommLost();
    return total;
}

std::uint8_t* TQUELDAWireCodec::PrepareReceive(const std::uint8_t* Frame, std::int32_t Total)
{
    BeginReceive(Frame);
    return ReceiveSpace(Total);
}

void TQUELDAWireCodec::BeginReceive(const std::uint8_t* Frame)
{
    // The receive buffer is never smaller than its fixed block, so the frame fits without a check.
    std::memcpy(FReceiveBuffer.data(), Frame, FrameSize);
}

std::uint8_t* TQUELDAWireCodec::ReceiveSpace(std::int32_t Size)
{
    const auto old = static_cast<std::int64_t>(FReceiveBuffer.size());
    if (Size > old) {
        const std::int64_t rounded = (static_cast<std::int64_t>(Size) + BufferBlock - 1) / BufferBlock * BufferBlock;
        // Budget first, memory second, so a refusal leaves the buffer as it was. For 70,000 bytes
        // on a fresh buffer, 131,072 are needed and 65,536 of them reserved.
        Reserve(old, rounded);
        Grow(FReceiveBuffer, Size);
    }
    return FReceiveBuffer.data();
}

// Charges only the part of the growth above the fixed block: from 0 to 200,000 bytes reserves
// 134,464. The sum is kept in FReserved, and a refused reservation raises before it is added.
void TQUELDAWireCodec::Reserve(std::int64_t Old, std::int64_t New)
{
    if (FBudget == nullptr || New <= Old)
        return;
    // The fixed block of every reader is not counted.
    const std::int64_t from = std::max<std::int64_t>(Old, BufferBlock);
    if (New <= from)
        return;
    if (!FBudget->Reserve(New - from))
        RaiseCommLost();
    FReserved += New - from;
}

TQUELDAWireCodec::~TQUELDAWireCodec()
{
    if (FBudget != nullptr && FReserved > 0)
        FBudget->Release(FReserved);
}

// Works into a new vector because the compressed input lies in the receive buffer itself. The
// header space is left at the front for BeginUnpack to fill.
std::vector<std::uint8_t> TQUELDAWireCodec::Inflate(const std::uint8_t* Body, std::int32_t Size)
{
    const auto limit = static_cast<std::size_t>(FMaxMessageSize - HeaderSize);
    const TQUELDACompressionHooks& hooks = FEngineManager.FileServices().Compression;
    std::vector<std::uint8_t> message;
    if (hooks.OnDecompress) {
        // A decompression hook returns the whole body at once, so here the limit and the budget
        // can be applied only afterwards.
        std::string plain = QUELDADecompress(hooks, Body, static_cast<std::uint32_t>(Size));
        if (plain.size() > limit)
            RaiseCommLost();
        Reserve(0, HeaderSize + static_cast<std::int64_t>(plain.size()));
        message.resize(HeaderSize + plain.size());
        std::memcpy(message.data() + HeaderSize, plain.data(), plain.size());
        return message;
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        RaiseUncompress();
    zs.next_in = const_cast<Bytef*>(Body);
    zs.avail_in = static_cast<uInt>(Size);
    // The output grows in steps (doubling, at most to the limit), each
    // reserved before it is made: a body that inflates without end stops
    // at the limit or at the budget, whichever comes first.
    std::size_t have = 0;
    int rc = Z_OK;
    bool tooLarge = false;
    bool refused = false;
    while (rc != Z_STREAM_END) {
        if (have >= limit) {
            tooLarge = true;
            break;
        }
        if (HeaderSize + have >= message.size()) {
            // With nothing inflated yet the first step is 65,536 bytes, then 131,072, then
            // 262,144, until the limit cuts it off.
            const std::size_t next =
                std::min(limit, std::max<std::size_t>(have * 2, have + static_cast<std::size_t>(BufferBlock)));
            // The error is held back as a flag so that inflateEnd can free the zlib state first.
            try {
                Reserve(static_cast<std::int64_t>(message.size()), static_cast<std::int64_t>(HeaderSize + next));
            } catch (...) {
                refused = true;
                break;
            }
            message.resize(HeaderSize + next);
        }
        const std::size_t room = message.size() - HeaderSize - have;
        zs.next_out = reinterpret_cast<Bytef*>(message.data() + HeaderSize + have);
        zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        // The room offered less the room left is what this call produced.
        have += room - zs.avail_out;
        if (rc == Z_STREAM_END)
            break;
        // Input used up with output room left and no end marker means the body was cut short;
        // another call could not make progress.
        if (rc != Z_OK || (zs.avail_in == 0 && zs.avail_out != 0)) {
            inflateEnd(&zs);
            RaiseUncompress();
        }
    }
    inflateEnd(&zs);
    if (tooLarge || refused)
        RaiseCommLost();
    message.resize(HeaderSize + have);
    return message;
}

// Call once per received message, before any unpacking. It rewrites the buffer, so a second call
// could decipher or inflate bytes that are already open.
void TQUELDAWireCodec::BeginUnpack()
{
    FUnpackPos = 0;
    const std::int32_t bufferSize = ReceiveBufferSize();
    // The total size lies in the plain first 20 bytes, so it can be read and checked before
    // deciphering.
    const std::int32_t total = GetValue<std::int32_t>(FReceiveBuffer.data() + 16);
    if (total < MinMessageSize || total % 8 != 0 || total > bufferSize)
        RaiseCommLost();
    if (FIsEncrypted && !FInitializingConnection && FCipher != nullptr &&
        !(FAcceptPlainRefusal &&
          kvx::wire::IsPlainLoginRefusal(kvx::wire::ReadHeader(FReceiveBuffer.data(), bufferSize))))
        Decipher(FReceiveBuffer.data(), total);
    // Read only after deciphering, because the compression byte, code and body size are in the
    // enciphered part.
    FReplyHeader = kvx::wire::ReadHeader(FReceiveBuffer.data(), bufferSize);
    // The body may not reach past its message: a total of 40 leaves room for at most 13 bytes.
    if (FReplyHeader.ParamSize < 0 || FReplyHeader.ParamSize > total - HeaderSize)
        RaiseCommLost();
    FUnpackPos = HeaderSize;
    const std::uint8_t level = BodyLevel(FReplyHeader.Compression);
    if (level != 0) {
        std::vector<std::uint8_t> message = Inflate(FReceiveBuffer.data() + HeaderSize, FReplyHeader.ParamSize);
        FReplyHeader.ParamSize = static_cast<std::int32_t>(message.size()) - HeaderSize;
        FReplyHeader.TotalSize = static_cast<std::int32_t>(message.size());
        // The inflated body takes the compressed one's place.
        Grow(message, std::max<std::int64_t>(FReplyHeader.TotalSize, BufferBlock));
        FReceiveBuffer.swap(message);
    } else {
        // Drops the padding from the total, so that RemainingReplySize counts body bytes only: a
        // 9-byte body gives 36 where the message had 40.
        FReplyHeader.TotalSize = FReplyHeader.ParamSize + HeaderSize;
    }
    // Puts the adjusted sizes into the buffer too, so that it agrees with FReplyHeader.
    WriteHeader(FReceiveBuffer.data(), ReceiveBufferSize(), FReplyHeader);
}

// Does not move the position; the callers step over the item once they have used it. The 4 is
// subtracted from the remaining size, not added to the length, so that a huge length cannot
// overflow.
std::int32_t TQUELDAWireCodec::NextItemLength()
{
    if (RemainingReplySize() < 4)
        RaiseUncompress();
    const std::int32_t length = GetValue<std::int32_t>(FReceiveBuffer.data() + FUnpackPos);
    if (length < 0 || length > RemainingReplySize() - 4)
        RaiseUncompress();
    return length;
}

// An item shorter than the buffer is accepted and leaves the rest of it untouched, so callers
// needing an exact size compare the result. One that is too long raises with the position unmoved.
std::int32_t TQUELDAWireCodec::Unpack(void* Buffer, std::int32_t BufferSize)
{
    const std::int32_t length = NextItemLength();
    if (length > BufferSize)
        RaiseUncompress();
    if (length > 0)
        std::memcpy(Buffer, FReceiveBuffer.data() + FUnpackPos + 4, static_cast<std::size_t>(length));
    FUnpackPos += 4 + length;
    return length;
}

std::int32_t TQUELDAWireCodec::UnpackString(std::string& Value)
{
    const std::int32_t length = NextItemLength();
    // Copies by length, so zero bytes inside the string survive.
    Value.assign(reinterpret_cast<const char*>(FReceiveBuffer.data() + FUnpackPos + 4),
                 static_cast<std::size_t>(length));
    FUnpackPos += 4 + length;
    return length;
}

std::string TQUELDAWireCodec::UnpackString()
{
    std::string value;
    UnpackString(value);
    return value;
}

std::int32_t TQUELDAWireCodec::SkipUnpack()
{
    const std::int32_t length = NextItemLength();
    FUnpackPos += 4 + length;
    return length;
}

void TQUELDAWireCodec::UnpackStringList(std::vector<std::string>& Values)
{
    const auto count = UnpackValue<std::int32_t>();
    // Every string item takes at least its 4 length bytes.
    if (count < 0 || count > RemainingReplySize() / 4)
        RaiseUncompress();
    for (std::int32_t i = 0; i < count; ++i)
        Values.push_back(UnpackString());
}

// Any code but 0 is read as an error body. Callback messages also carry a nonzero code, so they
// must be handled before this is called.
void TQUELDAWireCodec::CheckForException(const std::string& RemoteName)
{
    if (GetResultCode() != 0)
        UnpackException(RemoteName);
}

void TQUELDAWireCodec::UnpackException(const std::string& RemoteName)
{
    kvx::EngineErrorDetails details;
    for (std::string* name : {&details.UserName, &details.DatabaseName, &details.TableName, &details.FieldName,
                              &details.IndexName, &details.Message, &details.ProcedureName, &details.EventName})
        UnpackString(*name);
    if (FPeerVersion >= VersionLineAndColumn) {
        details.Line = UnpackValue<std::int32_t>();
        details.Column = UnpackValue<std::int32_t>();
    }
    // The server name is not part of the body; it is filled in on this side.
    details.RemoteName = RemoteName;
    FEngineManager.RaiseError(GetResultCode(), details);
}

TQUELDAParameterBlock TQUELDAWireCodec::UnpackParameters()
{
    TQUELDAParameterBlock block;
    const auto count = UnpackValue<std::uint16_t>();
    constexpr std::int32_t definitionItem = 4 + static_cast<std::int32_t>(sizeof(TQUELDAParamDefinition));
    // Checked before the definitions are allocated: each takes 4 + 768 bytes, so 3 of them need at
    // least 2,316 bytes of body.
    if (std::int64_t{count} * definitionItem > RemainingReplySize())
        RaiseUncompress();
    block.Definitions.resize(count);
    std::size_t total = 0;
    for (TQUELDAParamDefinition& definition : block.Definitions) {
        // Unpack refuses a longer item itself; the comparison catches a shorter one.
        if (Unpack(definition.data(), static_cast<std::int32_t>(definition.size())) !=
            static_cast<std::int32_t>(definition.size()))
            RaiseUncompress();
        const bool isBlob = definition[ParamDataTypeOffset] == ParamTypeBlob;
        std::uint16_t dataSize = rtl::GetLE<std::uint16_t>(definition.data(), definition.size(), ParamDataSizeOffset);
        if (isBlob) {
            dataSize = 8;
            rtl::PutLE<std::uint16_t>(definition.data(), definition.size(), ParamDataSizeOffset, dataSize);
        }
        // Offsets are stored as 16 bits, so the whole record has to stay within 65,535 bytes.
        if (total + dataSize + 1 > 0xFFFF)
            RaiseUncompress();
        // The sender's offset is replaced by one in the new record. Data sizes 4, BLOB (8) and 10
        // get offsets 0, 5 and 14, for a record of 25 bytes.
        rtl::PutLE<std::uint16_t>(definition.data(), definition.size(), ParamOffsetOffset,
                                  static_cast<std::uint16_t>(total));
        total += std::size_t{dataSize} + 1;
    }
    // Sized once before the value pointers are taken, and zeroed so that a value item shorter than
    // its slot ends in zeros.
    block.RecordBuffer.assign(total, 0);
    for (const TQUELDAParamDefinition& definition : block.Definitions) {
        const auto dataSize = rtl::GetLE<std::uint16_t>(definition.data(), definition.size(), ParamDataSizeOffset);
        const auto offset = rtl::GetLE<std::uint16_t>(definition.data(), definition.size(), ParamOffsetOffset);
        std::uint8_t* value = block.RecordBuffer.data() + offset;
        if (definition[ParamDataTypeOffset] != ParamTypeBlob) {
            Unpack(value, dataSize + 1);
            continue;
        }
        // The item may be longer than the 9 bytes kept, up to 13. Only its flag and length are
        // used, as the sender's handle means nothing here.
        std::uint8_t scratch[13] = {};
        Unpack(scratch, sizeof(scratch));
        const auto length = GetValue<std::int32_t>(scratch + 1);
        // Bounds the length by what is left of the body before that much memory is allocated.
        if (length < 0 || length > RemainingReplySize())
            RaiseUncompress();
        std::string bytes(static_cast<std::size_t>(length), '\0');
        Unpack(bytes.data(), length);
        block.BlobBuffers.push_back(std::move(bytes));
        value[0] = scratch[0];
        PutValue<std::int32_t>(value + 1, length);
        // The size after the push is the new handle, 1 for the first BLOB, which is what
        // PackParameters expects.
        PutValue<std::uint32_t>(value + 5, static_cast<std::uint32_t>(block.BlobBuffers.size()));
    }
    return block;
}

TQUELDAWireCodec::SavedReply TQUELDAWireCodec::SaveReply() const
{
    // Saves only the opened message, whose total size BeginUnpack has set to that of the plain
    // body.
    const std::size_t used = std::min<std::size_t>(FReceiveBuffer.size(),
                                                   static_cast<std::size_t>(std::max(FReplyHeader.TotalSize, 0)));
    return {std::vector<std::uint8_t>(FReceiveBuffer.begin(), FReceiveBuffer.begin() + used), FReplyHeader,
            FUnpackPos};
}

void TQUELDAWireCodec::RestoreReply(const SavedReply& Saved)
{
    Grow(FReceiveBuffer, static_cast<std::int64_t>(Saved.Buffer.size()));
    std::copy(Saved.Buffer.begin(), Saved.Buffer.end(), FReceiveBuffer.begin());
    FReplyHeader = Saved.Header;
    FUnpackPos = Saved.UnpackPos;
}

// Swapping in a new vector gives the memory back, which a resize would not. Pointers into a
// replaced buffer are no longer valid.
void TQUELDAWireCodec::ResetBuffers()
{
    if (FSendBuffer.size() != static_cast<std::size_t>(BufferBlock))
        std::vector<std::uint8_t>(BufferBlock).swap(FSendBuffer);
    if (FReceiveBuffer.size() != static_cast<std::size_t>(BufferBlock))
        std::vector<std::uint8_t>(BufferBlock).swap(FReceiveBuffer);
    if (FBudget != nullptr && FReserved > 0)
        FBudget->Release(FReserved);
    // Cleared so that the destructor does not release the same bytes again.
    FReserved = 0;
}
