// The in-memory value of an open BLOB.
#include "engine/storage/tablefiles/BlobBuffer.h"

#include "engine/storage/tablefiles/FieldDefinitions.h"

// Resizes an open BLOB's bytes and converts them between plain and compressed form, replacing
// FBuffer with the result so that Size() then reports the new form's length.
void TQUELDABlobBuffer::SetSize(std::uint32_t value)
{
    if (value != FBuffer.size()) {
        FBuffer.resize(value, '\0');
        FIsDirty = true;
    }
}

void TQUELDABlobBuffer::CompressBuffer(const TQUELDACompressionHooks& hooks)
{
    // Without a field definition the bytes stay as they are.
    if (!FFieldDefinition || FFieldDefinition->Compression == 0 || FBuffer.empty())
        return;
    FBuffer = QUELDACompress(hooks, FBuffer.data(), static_cast<std::uint32_t>(FBuffer.size()),
                             FFieldDefinition->Compression);
}

// Unlike SetSize, neither conversion touches FIsDirty.
void TQUELDABlobBuffer::DecompressBuffer(const TQUELDACompressionHooks& hooks)
{
    if (!FFieldDefinition || FFieldDefinition->Compression == 0 || FBuffer.empty())
        return;
    FBuffer = QUELDADecompress(hooks, FBuffer.data(), static_cast<std::uint32_t>(FBuffer.size()));
}
