// The remote wire codec: packs one outgoing message (request or reply) into
// the send buffer and opens one incoming message in the receive buffer, with
// the item encoding, compression and encryption rules of the protocol, error
// bodies, parameter blocks and callback framing. The client connection and
// the database server each own one per connection; it holds no socket and no
// state of either end, and takes no lock (its owner serialises the use).
#pragma once

#include "engine/foundation/crypto/Cipher.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/remote/MemoryBudget.h"
#include "engine/foundation/remote/WireFormat.h"
#include "platform/rtl/ByteIO.h"

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

class TQUELDAEngineManager;

// A parameter definition as it travels: the 768-byte image of a field
// definition. The codec reads only its data type, data size and offset.
using TQUELDAParamDefinition = std::array<std::uint8_t, 768>;

namespace kvx::wire {
inline constexpr std::size_t ParamDataTypeOffset = 164;
inline constexpr std::size_t ParamDataSizeOffset = 169;
inline constexpr std::size_t ParamOffsetOffset = 172;
inline constexpr std::uint8_t ParamTypeBlob = 3;
} // namespace kvx::wire

// The parameters of a procedure call: their definitions and one record
// buffer holding, at each definition's offset, a null-flag byte and the
// value. A BLOB parameter's value is an int32 length and a 32-bit handle:
// 1 + the index of its bytes in BlobBuffers (0 for none).
struct TQUELDAParameterBlock {
    std::vector<TQUELDAParamDefinition> Definitions;
    std::vector<std::uint8_t> RecordBuffer;
    std::vector<std::string> BlobBuffers;
};

class TQUELDAWireCodec {
public:
    // Buffers of 65,536 bytes each; signature, cipher and compression hooks
    // come from EngineManager.
    explicit TQUELDAWireCodec(TQUELDAEngineManager& EngineManager);
    TQUELDAWireCodec(const TQUELDAWireCodec&) = delete;
    TQUELDAWireCodec& operator=(const TQUELDAWireCodec&) = delete;

    // --- Settings of the connection ---------------------------------------
    // The compression level asked for (0..9): on the client the session's
    // setting, on the server the level the client's last request asked for.
    std::uint8_t Compression() const { return FCompression; }
    void SetCompression(std::uint8_t Value) { FCompression = Value; }
    // The other end's engine version (Currency raw, 4.48 = 44800); 0 until
    // known.
    std::int64_t PeerVersion() const { return FPeerVersion; }
    void SetPeerVersion(std::int64_t Value) { FPeerVersion = Value; }
    // Messages are enciphered (bytes 20 onwards) when the connection is
    // encrypted and not initialising; the context belongs to the owner and
    // must live while it is set.
    bool IsEncrypted() const { return FIsEncrypted; }
    void SetIsEncrypted(bool Value) { FIsEncrypted = Value; }
    bool InitializingConnection() const { return FInitializingConnection; }
    void SetInitializingConnection(bool Value) { FInitializingConnection = Value; }
    // The answer to a login on an encrypted connection may be a refusal
    // sent plain (kvx::wire::IsPlainLoginRefusal): the server answers a
    // wrong password and a login under another key alike, so that the
    // answer does not tell whether the key was right. Set by the client
    // around its login exchange.
    void SetAcceptPlainRefusal(bool Value) { FAcceptPlainRefusal = Value; }
    void SetCipher(TQUELDACipherContext* Value) { FCipher = Value; }
    // The largest message, and inflated body, this reader accepts
    // (kvx::wire::MaxMessageSize unless lowered).
    std::int32_t MaxMessageSize() const { return FMaxMessageSize; }
    void SetMaxMessageSize(std::int32_t Value) { FMaxMessageSize = Value; }
    // A budget shared with other readers (the server's): the receive buffer
    // beyond its fixed block and the bodies being inflated are reserved
    // there; a reservation it refuses raises 11276. None by default.
    void SetMemoryBudget(TQUELDAMemoryBudget* Value) { FBudget = Value; }
    TQUELDACipherContext* Cipher() const { return FCipher; }

    // --- Packing ------------------------------------------------------------
    // The code of the message being built: a request code, or a result code
    // for a reply (11284 for a callback).
    void SetRequestCode(std::uint16_t Value) { FRequestHeader.Code = Value; }
    std::uint16_t GetRequestCode() const { return FRequestHeader.Code; }
    // Starts an empty body at offset 27.
    void BeginPack();
    // Appends one item: an int32 length and Size bytes (Size >= 0).
    void Pack(const void* Buffer, std::int32_t Size);
    void PackString(const std::string& Value);
    // Appends one item holding the little-endian image of Value.
    template <typename T>
    void PackValue(T Value)
    {
        static_assert(std::is_arithmetic_v<T>);
        std::uint8_t bytes[sizeof(T)];
        PutValue(bytes, Value);
        Pack(bytes, sizeof(T));
    }
    void PackBool(bool Value) { PackValue<std::uint8_t>(Value ? 1 : 0); }
    // A list: an int32 count, then one string item each.
    void PackStringList(const std::vector<std::string>& Values);
    // Finishes the message: compression (level by body size and the peer's
    // version), signature, compression byte, total size rounded up to 8
    // with zero padding, encryption of bytes 20 onwards. Raises 15001 when
    // compression fails.
    void EndPack();
    // A parameter block: uint16 count, the definitions, then per parameter
    // DataSize + 1 bytes of the record buffer (and a BLOB's bytes).
    void PackParameters(const TQUELDAParameterBlock& Parameters);
    // Starts a callback message: result code 11284 and the kind as its first
    // item.
    void BeginCallback(std::uint16_t Kind);
    // Packs an error body for Code (a reply with that result code): the eight
    // names, and line and column for a peer of 4.09 or later.
    void PackErrorBody(std::uint16_t Code, const kvx::EngineErrorDetails& Context);

    // The header of the message being built, and of the last one finished.
    const TQUELDARequestHeader& RequestHeader() const { return FRequestHeader; }
    const TQUELDARequestHeader& LastRequestHeader() const { return FLastRequestHeader; }
    std::int32_t PackPos() const { return FPackPos; }
    // The finished message is the first RequestHeader().TotalSize bytes.
    std::uint8_t* GetSendBuffer() { return FSendBuffer.data(); }
    std::int32_t SendBufferSize() const { return static_cast<std::int32_t>(FSendBuffer.size()); }
    // The whole send state, to put back after an exchange that reused it.
    struct SavedRequest {
        std::vector<std::uint8_t> Buffer;
        TQUELDARequestHeader Header;
        TQUELDARequestHeader LastHeader;
        std::int32_t PackPos = 0;
    };
    SavedRequest SaveRequest() const;
    void RestoreRequest(const SavedRequest& Saved);

    // --- Receiving ----------------------------------------------------------
    // Checks the first 20 bytes of an incoming message (signature: this
    // engine's or the default; total size: at least 32, a multiple of 8, at
    // most MaxMessageSize) and returns the total size. Raises 11276.
    std::int32_t CheckFrame(const std::uint8_t* Frame) const;
    // Makes the receive buffer hold Total bytes, copies the 20 frame bytes to
    // its start and returns it; the caller reads the rest to offset 20.
    std::uint8_t* PrepareReceive(const std::uint8_t* Frame, std::int32_t Total);
    // The incremental form: BeginReceive copies the frame; ReceiveSpace
    // makes the buffer hold at least Size bytes (keeping what it holds) and
    // returns it, so that the buffer grows with the bytes that arrive, not
    // with the size a peer announces.
    void BeginReceive(const std::uint8_t* Frame);
    std::uint8_t* ReceiveSpace(std::int32_t Size);
    // Opens the message in the receive buffer: deciphers, checks the body
    // size against the message, inflates a compressed body (bounded), sets
    // the reply header (sizes of the plain body) and the unpack position 27.
    // Raises 11276 for a body that does not fit its message, 15002 for one
    // that does not inflate.
    void BeginUnpack();
    const TQUELDAReplyHeader& ReplyHeader() const { return FReplyHeader; }
    std::uint16_t GetResultCode() const { return FReplyHeader.Code; }
    // Copies the next item into Buffer and returns its length; 15002 when
    // the item runs past the body or is longer than BufferSize.
    std::int32_t Unpack(void* Buffer, std::int32_t BufferSize);
    std::int32_t UnpackString(std::string& Value);
    std::string UnpackString();
    // Steps over the next item and returns its length (15002 past the body).
    std::int32_t SkipUnpack();
    // The next item as a value of exactly its width (15002 otherwise).
    template <typename T>
    T UnpackValue()
    {
        static_assert(std::is_arithmetic_v<T>);
        std::uint8_t bytes[sizeof(T)] = {};
        if (Unpack(bytes, sizeof(T)) != static_cast<std::int32_t>(sizeof(T)))
            RaiseUncompress();
        return GetValue<T>(bytes);
    }
    bool UnpackBool() { return UnpackValue<std::uint8_t>() != 0; }
    // A list (int32 count, strings), appended to Values; a negative count or
    // one that the body cannot hold raises 15002.
    void UnpackStringList(std::vector<std::string>& Values);
    std::int32_t RemainingReplySize() const { return FReplyHeader.TotalSize - FUnpackPos; }
    std::int32_t UnpackPos() const { return FUnpackPos; }
    // Raises the error that a reply carries when its result code is not 0.
    // RemoteName fills the error's server name.
    void CheckForException(const std::string& RemoteName);
    // Reads the error body and raises the engine error with the result code.
    [[noreturn]] void UnpackException(const std::string& RemoteName);
    // Reads a parameter block: definitions, a new record buffer laid out
    // from offset 0 (BLOB parameters 8 bytes: length and handle) and the
    // BLOB bytes. Counts and sizes are checked against the body (15002).
    TQUELDAParameterBlock UnpackParameters();
    std::uint8_t* GetReceiveBuffer() { return FReceiveBuffer.data(); }
    std::int32_t ReceiveBufferSize() const { return static_cast<std::int32_t>(FReceiveBuffer.size()); }
    // The whole receive state, for a reply that must outlive the next one.
    struct SavedReply {
        std::vector<std::uint8_t> Buffer;
        TQUELDAReplyHeader Header;
        std::int32_t UnpackPos = 0;
    };
    SavedReply SaveReply() const;
    void RestoreReply(const SavedReply& Saved);

    // Both buffers back to exactly 65,536 bytes; the budget gets back what
    // was reserved.
    void ResetBuffers();
    ~TQUELDAWireCodec();

    // Little-endian images of plain values.
    template <typename T>
    static void PutValue(std::uint8_t* Bytes, T Value);
    template <typename T>
    static T GetValue(const std::uint8_t* Bytes);

private:
    [[noreturn]] void RaiseUncompress() const;
    [[noreturn]] void RaiseCommLost() const;
    // Grows a buffer to hold Size bytes (65,536-byte steps, zero-filled).
    static void Grow(std::vector<std::uint8_t>& Buffer, std::int64_t Size);
    // The item length at the unpack position, checked against the body.
    std::int32_t NextItemLength();
    void Encipher(std::uint8_t* Message, std::int32_t Total);
    void Decipher(std::uint8_t* Message, std::int32_t Total);
    // The header space and the inflated body, grown in steps and reserved
    // in the budget; 11276 beyond the largest message or the budget.
    std::vector<std::uint8_t> Inflate(const std::uint8_t* Body, std::int32_t Size);
    // Reserves the growth of a buffer of the receive side from Old to New
    // bytes in the budget (11276 when refused).
    void Reserve(std::int64_t Old, std::int64_t New);

    TQUELDAEngineManager& FEngineManager;
    std::uint8_t FCompression = 0;
    std::int64_t FPeerVersion = 0;
    bool FIsEncrypted = false;
    bool FInitializingConnection = false;
    bool FAcceptPlainRefusal = false;
    TQUELDACipherContext* FCipher = nullptr;
    std::int32_t FMaxMessageSize = kvx::wire::MaxMessageSize;

    std::int32_t FPackPos = 0;
    TQUELDARequestHeader FRequestHeader;
    TQUELDARequestHeader FLastRequestHeader;
    std::vector<std::uint8_t> FSendBuffer;
    std::int32_t FUnpackPos = 0;
    TQUELDAReplyHeader FReplyHeader;
    std::vector<std::uint8_t> FReceiveBuffer;
    TQUELDAMemoryBudget* FBudget = nullptr;
    std::int64_t FReserved = 0;
};

template <typename T>
void TQUELDAWireCodec::PutValue(std::uint8_t* Bytes, T Value)
{
    rtl::PutLE<T>(Bytes, sizeof(T), 0, Value);
}

template <typename T>
T TQUELDAWireCodec::GetValue(const std::uint8_t* Bytes)
{
    return rtl::GetLE<T>(Bytes, sizeof(T), 0);
}
