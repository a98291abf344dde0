// The in-memory value of one open BLOB of a cursor: the value's bytes, a
// saved copy, the value's first block and signature, and the compression of
// BLOB fields (a field with a compression level above 0 stores its values
// deflated). Handed out by handle; used only by its cursor's thread.
#pragma once

#include "engine/foundation/crypto/Compression.h"
#include "engine/foundation/objects/HandleObjects.h"

#include <cstdint>
#include <string>

class TQUELDABufferCursor;
struct TQUELDAFieldDefinition;

class TQUELDABlobBuffer : public TQUELDAHandleObject {
public:
    explicit TQUELDABlobBuffer(TQUELDABufferCursor* owner) : FCursor(owner) {}
    TQUELDABlobBuffer(const TQUELDABlobBuffer&) = delete;
    TQUELDABlobBuffer& operator=(const TQUELDABlobBuffer&) = delete;

    // A new size marks the value dirty; growth is zero-filled.
    void SetSize(std::uint32_t value);
    std::uint32_t Size() const { return static_cast<std::uint32_t>(FBuffer.size()); }
    void IncUseCount() { ++FUseCount; }
    void DecUseCount()
    {
        if (FUseCount > 0)
            --FUseCount;
    }
    // The saved copy := the current bytes.
    void SaveBuffer() { FOldBuffer = FBuffer; }
    // Deflates / inflates the bytes when the field's compression level is
    // above 0 and the value is not empty: 15001 / 15002 on failure.
    void CompressBuffer(const TQUELDACompressionHooks& hooks);
    void DecompressBuffer(const TQUELDACompressionHooks& hooks);

    TQUELDABufferCursor* FCursor;
    bool FIsDirty = false;
    std::int32_t FSignature = 0;
    const TQUELDAFieldDefinition* FFieldDefinition = nullptr;
    std::int32_t FBlockNumber = 0;
    std::int32_t FRecordNumber = 0;
    std::string FBuffer;
    std::string FOldBuffer;
    std::uint8_t FOpenMode = 0;
    std::uint16_t FUseCount = 0;
    bool FEngineAllocated = false;
    std::int32_t FRemoteID = 0;
};
