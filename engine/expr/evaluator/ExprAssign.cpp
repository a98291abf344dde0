// AssignTokenValue: the conversion of a source value into the target
// node's own type, sizes and decimals.
#include "engine/expr/evaluator/ExprAssign.h"
#include "engine/expr/tokens/ExprNodeSize.h"

#include "engine/expr/evaluator/OperatorSupport.h"
#include "engine/expr/values/ValueConvert.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The least size of the work buffer, and the most source bytes that AssignValue passes to a
// conversion.
constexpr std::int32_t kWorkSize = 513;

// Bytes of the source value that really exist in its buffer.
std::size_t SourceBytes(const TQUELDAExprToken& source, std::size_t wanted)
{
    // The smallest of the three limits wins: 513 wanted, a data size of 20 and a buffer of 16 give
    // 16. A negative data size counts as 0.
    return std::min({wanted, static_cast<std::size_t>(std::max(source.FDataSize, 0)),
                     static_cast<std::size_t>(source.FValueBufferSize)});
}

void ZeroValue(TQUELDAExprToken& target)
{
    const std::size_t n = static_cast<std::size_t>(std::clamp(target.FDataSize, 0, target.FValueBufferSize));
    if (n) std::memset(target.Value(), 0, n);
}

// Cuts a text at its last byte (size - 1).
void TerminateText(TQUELDAExprToken& target)
{
    // A size of 10 puts the zero in byte 9, leaving at most 9 bytes of text.
    if (target.FDataSize > 0 && target.FDataSize <= target.FValueBufferSize)
        target.Value()[target.FDataSize - 1] = 0;
}

// Non-blob pairs are converted into the target's fixed size, a blob going into a string is cut to
// the string's size, and a blob target is resized to its source.
void AssignValue(TQUELDAExprToken& target, const TQUELDAExprToken& source)
{
    const bool targetBlob = target.FDataType == dtBlob;
    const bool sourceBlob = source.FDataType == dtBlob;
    if (source.FIsNull) {
        if (targetBlob) kvx::SetValueSize(target, 1);
        ZeroValue(target);
        target.FIsNull = true;
        return;
    }
    target.FIsNull = false;
    if (!targetBlob && !sourceBlob) {
        // Work buffer large enough for a full value of either type.
        std::vector<unsigned char> work(static_cast<std::size_t>(std::max(kWorkSize, target.FDataSize)), 0);
        // The conversion runs in place on this copy, so the source keeps its bytes.
        if (const std::size_t n = SourceBytes(source, kWorkSize)) std::memcpy(work.data(), source.Value(), n);
        // The size is tested before it is narrowed to 16 bits; 70000 would otherwise pass as 4464.
        const bool converted = target.FDataSize >= 0 && target.FDataSize <= 0xFFFF &&
                               ConvertFieldValue(source.FDataType, static_cast<std::uint16_t>(std::clamp(source.FDataSize, 0, kWorkSize)),
                                                 source.FDataDecimals, work.data(), target.FDataDecimals,
                                                 static_cast<std::uint16_t>(target.FDataSize), target.FDataType);
        // A failed conversion gives a zeroed NULL value and raises no error here.
        if (!converted) {
            ZeroValue(target);
            target.FIsNull = true;
            return;
        }
        if (const std::size_t n = std::min(static_cast<std::size_t>(target.FDataSize),
                                           static_cast<std::size_t>(target.FValueBufferSize)))
            std::memcpy(target.Value(), work.data(), n);
        if (target.FDataType == dtString) TerminateText(target);
        return;
    }
    if (sourceBlob && target.FDataType == dtString) {
        const std::size_t n = SourceBytes(source, static_cast<std::size_t>(std::max(target.FDataSize, 0)));
        // Clearing first leaves zeros behind a blob shorter than the string.
        ZeroValue(target);
        if (n) std::memcpy(target.Value(), source.Value(), n);
        TerminateText(target);
        return;
    }
    const bool memoTarget = target.FSubType == dstMemo;
    std::int32_t size = std::max(source.FDataSize, 0);
    // A source that is neither text nor memo gets one byte more for the terminator, so 100 bytes
    // become 101 and TerminateText does not overwrite the last data byte.
    if (memoTarget && source.FDataType != dtString && source.FSubType != dstMemo) ++size;
    kvx::SetValueSize(target, size);
    ZeroValue(target);
    if (const std::size_t n = SourceBytes(source, static_cast<std::size_t>(size)))
        std::memcpy(target.Value(), source.Value(), n);
    if (memoTarget) TerminateText(target);
}

} // namespace

void AssignTokenValue(TQUELDAExprToken& target, const TQUELDAExprToken& source)
{
    // A literal's FLOAT moved into a FLOAT keeps the decimal it wrote (a
    // CASE or IF choosing 0.1); any other value has none.
    const kvx::TWrittenNumber* written = target.FDataType == dtFloat ? source.WrittenNumber() : nullptr;
    // Copied by value before the target changes, because source may be the same node as target.
    const kvx::TWrittenNumber kept = written ? *written : kvx::TWrittenNumber{};
    if (&target != &source) AssignValue(target, source);
    target.FWrittenNumber = kept;
    // Runs even after a self-assignment, which skips AssignValue, so the stored Boolean is
    // normalized there too.
    if (target.FDataType == dtBoolean)
        kvx::WriteValue<std::uint16_t>(target.Value(), NormalizeBoolean(kvx::ReadValue<std::uint16_t>(target.Value())));
}
