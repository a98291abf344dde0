// Calling a custom function: the arguments' values and descriptions, the
// call through the host and the result.
#include "engine/expr/functions/ExprCustomFunctions.h"
#include "engine/expr/tokens/ExprNodeSize.h"

#include "engine/foundation/errors/Errors.h"
#include "engine/expr/functions/ExprFunctions.h"
#include "engine/expr/evaluator/OperatorSupport.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

namespace {

// Carries out one call of a custom function for an expression node: it evaluates the arguments,
// describes them, lays their values out in one byte buffer, passes both to the installed host and
// stores the returned bytes in the node. CallCustomFunction goes over the arguments twice, first
// to fix types, sizes and offsets, then to fill the buffer through WriteArgument, because the
// buffer's size is known only after the first pass. The host pointer is the one piece of state
// kept between calls, and it is not owned here.
std::atomic<TQUELDACustomFunctionHost*> gHost{nullptr};

constexpr std::int32_t kMaxPlainText = 512;

// Whether the argument is handed over as length and handle.
bool IsLongValue(const TQUELDAExprToken& argument)
{
    // The data size of a text counts its terminator, hence the - 1: size 513 is 512 characters and
    // stays plain, size 514 goes over as a long value.
    return argument.FDataType == dtBlob || (argument.FDataType == dtString && argument.FDataSize - 1 > kMaxPlainText);
}

std::string ArgumentName(const TQUELDAExprToken& argument, int n)
{
    std::string name;
    if (argument.FTokenType == etFIELD) {
        // Without a data source of this class the alias stands in for the table name. The second
        // argument, column Total of table Orders, is named Orders_Total_2.
        auto* source = dynamic_cast<TQUELDAExprDataSource*>(argument.FDataSource);
        name = (source ? source->SourceTableName() : argument.FSourceAlias) + "_" + argument.FFieldName + "_" +
               std::to_string(n);
    } else {
        name = "Param_" + std::to_string(n);
    }
    if (name.size() > QUELDAMaxArgumentNameLength) name.resize(QUELDAMaxArgumentNameLength);
    return name;
}

// Appends the argument's null byte and value at its offset.
void WriteArgument(const TQUELDAExprToken& argument, TQUELDACustomFunctionArgument& description,
                   std::vector<std::uint8_t>& values)
{
    const std::size_t at = static_cast<std::size_t>(description.Offset);
    std::uint8_t* slot = values.data() + at + 1;
    // Limits every copy below to bytes the token really has: a negative data size counts as 0, and
    // one above the buffer size is cut to it.
    const std::size_t valueBytes = std::min<std::size_t>(static_cast<std::size_t>(std::max(argument.FDataSize, 0)),
                                                         static_cast<std::size_t>(argument.FValueBufferSize));
    bool present = !argument.FIsNull;
    if (IsLongValue(argument)) {
        const std::int32_t length = argument.FSubType == dstMemo ? argument.FDataSize - 1 : argument.FDataSize;
        const std::size_t n = std::min(static_cast<std::size_t>(std::max(length, 0)), valueBytes);
        // The view points into the argument token's own buffer and copies nothing, so that token
        // must stay unchanged until the host has returned.
        description.LongValue = std::string_view(reinterpret_cast<const char*>(argument.Value()), n);
        kvx::WriteValue<std::int32_t>(slot, static_cast<std::int32_t>(n));
        kvx::WriteValue<std::uint32_t>(slot + 4, description.FieldNum);
    } else {
        if (const std::size_t n = std::min(valueBytes, static_cast<std::size_t>(description.DataSize)))
            std::memcpy(slot, argument.Value(), n);
        if (argument.FDataType == dtString && argument.FSubType != dstFixedChar) {
            // Trailing blanks go; an empty or all-blank text arrives as NULL.
            std::size_t length = strnlen(reinterpret_cast<const char*>(slot), static_cast<std::size_t>(description.DataSize));
            while (length > 0 && slot[length - 1] == ' ') slot[--length] = 0;
            present = present && length > 0;
        }
    }
    values[at] = present ? 1 : 0;
}

} // namespace

void SetCustomFunctionHost(TQUELDACustomFunctionHost* host)
{
    gHost.store(host);
}

TQUELDACustomFunctionHost* GetCustomFunctionHost()
{
    return gHost.load();
}

void CallCustomFunction(TQUELDAExprToken& node, const void* recordBuffer, std::uint32_t localeID,
                        TQUELDAFieldValueSupplier* supplier)
{
    TQUELDACustomFunctionHost* host = GetCustomFunctionHost();
    const kvx::ExprEvalContext context{recordBuffer, localeID, supplier};
    TQUELDACustomFunctionInfo info;
    if (!host || !host->FindCustomFunction(node.FTokenLiteral, info)) {
        kvx::SetNullValue(node);
        return;
    }
    // Arguments beyond the registered parameters are neither evaluated nor passed on; with fewer
    // arguments than parameters the host gets only those present.
    const int count = std::min(static_cast<int>(info.Params.size()), node.ArgumentCount());
    std::vector<TQUELDACustomFunctionArgument> arguments(static_cast<std::size_t>(count));
    std::int32_t total = 0;
    for (int i = 0; i < count; ++i) {
        TQUELDAExprToken* argument = kvx::EvaluateArgument(node, i, context);
        if (!argument) {
            kvx::SetNullValue(node);
            return;
        }
        TQUELDACustomFunctionArgument& d = arguments[static_cast<std::size_t>(i)];
        d.FieldNum = static_cast<std::uint16_t>(i + 1);
        d.FieldName = ArgumentName(*argument, i + 1);
        const bool longValue = IsLongValue(*argument);
        d.DataType = longValue ? std::uint8_t{dtBlob} : argument->FDataType;
        d.SubType = longValue && argument->FDataType == dtString ? std::uint8_t{dstMemo} : argument->FSubType;
        d.DataSize = longValue ? 8 : std::clamp(argument->FDataSize, 0, argument->FValueBufferSize);
        d.DataDecimals = argument->FDataDecimals;
        d.Offset = total;
        // The extra byte is the null flag. An INTEGER followed by a SMALLINT gets offsets 0 and 5
        // and a total of 5 + 3 = 8 bytes.
        total += d.DataSize + 1;
    }
    // Starting from zeros leaves the unused rest of a slot at 0 when the value is shorter than the
    // slot.
    std::vector<std::uint8_t> values(static_cast<std::size_t>(total), 0);
    for (int i = 0; i < count; ++i)
        WriteArgument(*node.FArgumentExpTokens[static_cast<std::size_t>(i)], arguments[static_cast<std::size_t>(i)],
                      values);
    std::vector<std::uint8_t> result;
    // Stays false when the host throws, so an exception and a call without a result end in the
    // same NULL branch.
    bool answered = false;
    try {
        answered = host->CallCustomFunction(rtl::UpperCase(node.FTokenLiteral), arguments, values, node.FDataType,
                                            node.FSubType, result);
    } catch (const std::exception& e) {
        host->LogCustomFunctionError(node.FTokenLiteral, e.what());
    } catch (...) {
        host->LogCustomFunctionError(node.FTokenLiteral, "unknown exception");
    }
    if (!answered) {
        kvx::SetNullValue(node);
        return;
    }
    const auto size = static_cast<std::int32_t>(result.size());
    kvx::SetValueSize(node, size);
    // The buffer gets its new size before Value() is asked for, so the clearing and the copy work
    // on the resized buffer.
    node.SetValueBufferSize(size);
    std::memset(node.Value(), 0, static_cast<std::size_t>(node.FValueBufferSize));
    // An empty result may have a null data pointer, so nothing is copied then; the node still ends
    // as not NULL, with size 0.
    if (size) std::memcpy(node.Value(), result.data(), result.size());
    node.FIsNull = false;
}
