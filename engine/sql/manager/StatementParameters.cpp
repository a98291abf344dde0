// Statement manager: binding parameter values to the "?" tokens of a
// prepared statement. Every definition is checked against the record and
// the BLOB blocks before any token changes; a record never holds a native
// pointer, a BLOB parameter names its bytes by a handle into the blocks.
#include "engine/sql/manager/StatementManager.h"

#include "engine/expr/values/ExprTypes.h"
#include "platform/rtl/ByteIO.h"

#include <cstring>

namespace {

// Moves parameter values from a caller's record into the tokens that the parser collected.
// SetStatementParameters makes two passes over the definitions, first CheckParameter for all of
// them, then BindParameter for all, so a bad value raises while the tokens still hold their old
// values. BindParameter repeats none of the checks and relies on having the same definitions,
// record and blocks that passed them.
constexpr std::uint16_t kBlobValueSize = 8; // 32-bit length, 32-bit handle

std::uint32_t ReadU32(const std::uint8_t* at)
{
    // Reads the lowest byte first, whatever the host's byte order or the alignment: 2C 01 00 00
    // gives 300. The casts come before the shifts so that a high top byte does not overflow a
    // signed int.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

bool IsKnownType(std::uint8_t dataType)
{
    switch (dataType) {
    case dtString: case dtDate: case dtBlob: case dtBoolean: case dtSmallInt: case dtInteger: case dtFloat:
    case dtDecimal: case dtBytes: case dtTime: case dtTimeStamp: case dtWord: case dtVarBytes: case dtLargeInt:
        return true;
    default:
        return false;
    }
}

} // namespace

bool TQUELDAStatementManager::CheckParameter(const TQUELDAFieldDefinition& Definition,
                                             const TQUELDAParameterRecord& Parameters, std::string& Problem) const
{
    const std::uint8_t type = Definition.DataType;
    const std::size_t size = Definition.DataSize;
    // Unknown types are refused here, before DataTypeValueSize is asked about them.
    if (!IsKnownType(type)) {
        Problem = "unknown data type " + std::to_string(type);
        return false;
    }
    bool sizeFits = false;
    // Text and byte types may have any size from 1 up, a BLOB must have exactly its length and
    // handle, and the remaining types must match their fixed value size.
    switch (type) {
    case dtString: case dtBytes: case dtVarBytes: sizeFits = size >= 1; break;
    case dtBlob: sizeFits = size == kBlobValueSize; break;
    default: sizeFits = static_cast<std::int32_t>(size) == DataTypeValueSize(type, Definition.SubType); break;
    }
    if (!sizeFits) {
        Problem = "data size " + std::to_string(size) + " does not fit data type " + std::to_string(type);
        return false;
    }
    // The extra 1 is the null byte in front of the value. Offset 10 with size 4 ends at 15, so a
    // record of 15 bytes passes and one of 14 fails.
    const std::size_t end = static_cast<std::size_t>(Definition.Offset) + 1 + size;
    if (end > Parameters.Record.size()) {
        Problem = "value ends past the record";
        return false;
    }
    const std::uint8_t* value = Parameters.Record.data() + Definition.Offset + 1;
    // "abc" fits a size of 4, "abcd" does not. The null byte is not consulted in these checks, so
    // even a NULL text needs a zero byte within its size.
    if (type == dtString && std::memchr(value, 0, size) == nullptr) {
        Problem = "text is not terminated within its size";
        return false;
    }
    if (type == dtBlob) {
        const std::uint32_t length = ReadU32(value);
        const std::uint32_t handle = ReadU32(value + 4);
        // Handle 2 with length 300 requires a second block of exactly 300 bytes. The range test
        // stands before the indexing, so a handle that is too large never reaches the blocks.
        const bool matches = handle == 0 ? length == 0
                                         : handle <= Parameters.BlobBlocks.size() &&
                                               Parameters.BlobBlocks[handle - 1].size() == length;
        if (!matches) {
            Problem = "BLOB length and handle match no block";
            return false;
        }
    }
    return true;
}

void TQUELDAStatementManager::BindParameter(TQUELDAExprToken& Token, const TQUELDAFieldDefinition& Definition,
                                            const TQUELDAParameterRecord& Parameters) const
{
    const std::uint8_t* at = Parameters.Record.data() + Definition.Offset;
    const bool isNull = at[0] == 0;
    const std::uint8_t* value = at + 1;
    Token.FDataType = Definition.DataType;
    Token.FSubType = Definition.SubType;
    // A bound value is the value given, not a literal the verification
    // may have copied in.
    Token.FWrittenNumber = {};
    if (Definition.DataType != dtBlob) {
        Token.SetDataSize(Definition.DataSize);
        Token.FDataDecimals = Definition.DataDecimals;
        Token.FIsNull = isNull;
        // The bytes are copied for a NULL as well; FIsNull alone marks the token as NULL.
        std::memcpy(Token.Value(), value, Definition.DataSize);
        return;
    }
    const std::uint32_t length = ReadU32(value);
    const std::uint32_t handle = ReadU32(value + 4);
    const std::string* block = handle == 0 ? nullptr : &Parameters.BlobBlocks[handle - 1];
    const bool memo = Definition.SubType == dstMemo;
    // A memo gets one byte more for its closing zero: length 300 makes size 301 with the zero at
    // index 300, and an empty memo has size 1.
    Token.SetDataSize(static_cast<std::int32_t>(memo ? length + 1 : length));
    Token.FDataDecimals = 0;
    Token.FIsNull = isNull;
    // block is null for handle 0, and CheckParameter allows that handle only with length 0, so
    // this test also guards the pointer.
    if (length > 0)
        std::memcpy(Token.Value(), block->data(), length);
    if (memo)
        Token.Value()[length] = 0;
}

std::uint16_t TQUELDAStatementManager::SetStatementParameters(
    std::uint16_t ParamCount, std::span<const TQUELDAFieldDefinition* const> ParamDefinitions,
    const TQUELDAParameterRecord& Parameters)
{
    std::size_t count = std::min<std::size_t>(ParamCount, FConstantParameters.size());
    // With three tokens and a ParamCount of 3 but only two definitions, this raises for parameter
    // 3 before anything is indexed.
    if (count > ParamDefinitions.size())
        ExecuteError("Parameter " + std::to_string(ParamDefinitions.size() + 1) + " has no definition");
    for (std::size_t i = 0; i < count; ++i) {
        // The starting text is the reason reported for a null definition, since CheckParameter is
        // then skipped.
        std::string problem = "no definition";
        if (!ParamDefinitions[i] || !CheckParameter(*ParamDefinitions[i], Parameters, problem))
            ExecuteError("Invalid value of parameter " + std::to_string(i + 1) + ": " + problem);
    }
    for (std::size_t i = 0; i < count; ++i)
        BindParameter(*FConstantParameters[i], *ParamDefinitions[i], Parameters);
    return 0;
}
