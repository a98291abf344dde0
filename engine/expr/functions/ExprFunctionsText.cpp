// Text functions: case mapping, SUBSTRING, REPLACE, POS, OCCURS, the TRIM
// forms, LENGTH, LEFT, RIGHT, REPEAT and CONCAT. Functions whose result can
// be empty give NULL for an empty text where the language says so; results
// are sized from the text they produce.
#include "engine/expr/functions/ExprFunctions.h"

#include "engine/foundation/locale/Locale.h"
#include "engine/expr/tokens/ExprNodeSize.h"
#include "engine/expr/evaluator/OperatorSupport.h"

#include <algorithm>
#include <cstring>

namespace kvx {

namespace {

// Evaluates one function node by switching on its operator. Arguments are evaluated first, the
// work is done on std::string copies, and the answer is written back into the same node through
// SetTextResult or SetIntegerResult. A missing argument reads as empty text or 0 in some
// functions, while the case, trim and concatenation functions return early and leave the node as
// it was. SetTextResult, SetNullValue and IntegerArgument sit outside the unnamed namespace and
// can be called from elsewhere.
std::string ArgumentText(TQUELDAExprToken& node, int index, const ExprEvalContext& context)
{
    const TQUELDAExprToken* argument = EvaluateArgument(node, index, context);
    return argument ? TextOf(*argument) : std::string();
}

// Counts the terminating zero as part of the size, so "abc" needs 4 bytes and an empty text 1.
std::int32_t TextSize(const std::string& text)
{
    return static_cast<std::int32_t>(text.size()) + 1;
}

void ChangeCase(TQUELDAExprToken& node, const ExprEvalContext& context, bool upper)
{
    const TQUELDAExprToken* argument = EvaluateArgument(node, 0, context);
    if (!argument) return;
    node.CopyValue(*argument);
    // A NULL or a value that is not text stays exactly as CopyValue left it.
    if (node.FIsNull || !IsTextType(node.FDataType)) return;
    std::string text = node.ValueAsString();
    if (upper) StrUpperLocale(context.Locale, text.data());
    else StrLowerLocale(context.Locale, text.data());
    // The copied size is a lower bound: a size of 21 holding "abc" stays 21, not 4. An empty text
    // stays empty here and does not become NULL.
    SetTextResult(node, text, std::max(node.FDataSize, TextSize(text)), false);
}

// Positions count from 1. For "ABCDE", start 3 and count 2, three characters remain, the count
// lowers that to 2, and substr(2, 2) gives "CD". A start below 1 is moved to 1 without shortening
// the count.
std::string Substring(const std::string& text, std::int32_t start, const TQUELDAExprToken* count)
{
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    const std::int64_t from = start < 1 ? 1 : start;
    std::int64_t n = length - from + 1;
    // A null pointer means no count was given and the rest of the text is taken. A count that is
    // present but NULL reads as 0 and gives an empty text.
    if (count) n = std::min<std::int64_t>(n, IntegerArgument(count));
    // Must come before substr, which throws when the start lies beyond the end: length 5 and start
    // 7 give n = -1.
    if (n <= 0) return {};
    return text.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(n));
}

// Works in one pass and does not search inserted text again, so replacing "a" by "aa" in "aaa"
// ends with six letters.
std::string ReplaceAll(const std::string& text, const std::string& search, const std::string& replacement)
{
    // An empty search text would match without ever moving `at` forward, and the loop would not
    // end.
    if (search.empty() || search == replacement) return text;
    std::string result;
    std::size_t at = 0;
    for (std::size_t found = text.find(search); found != std::string::npos; found = text.find(search, at)) {
        result.append(text, at, found - at);
        result += replacement;
        at = found + search.size();
    }
    result.append(text, at, std::string::npos);
    return result;
}

// Matches do not overlap, because the search resumes after the whole match: "aa" occurs once in
// "aaa".
std::int32_t CountOccurrences(const std::string& text, const std::string& search)
{
    if (search.empty()) return 0;
    std::int32_t count = 0;
    for (std::size_t at = text.find(search); at != std::string::npos; at = text.find(search, at + search.size()))
        ++count;
    return count;
}

// Cuts the end first, then the start, with each side skipped for the opposite one-sided form. For
// "xxabx" and 'x', the last other character is at 3, leaving "xxab", and the first is at 2,
// leaving "ab". A text made only of `ch` becomes empty.
std::string Trim(std::string text, std::uint8_t op, char ch)
{
    if (ch == '\0') return text;
    if (op != eoTRIMLEADING) {
        const std::size_t last = text.find_last_not_of(ch);
        text.erase(last == std::string::npos ? 0 : last + 1);
    }
    if (op != eoTRIMTRAILING) text.erase(0, std::min(text.find_first_not_of(ch), text.size()));
    return text;
}

void SetIntegerResult(TQUELDAExprToken& node, std::int32_t value)
{
    SetResultType(node, dtInteger, 4);
    WriteValue<std::int32_t>(node.Value(), value);
}

} // namespace

// True means the operator was handled here, even if a missing argument left the node unchanged;
// false tells the caller that the operator belongs elsewhere.
bool EvaluateTextFunction(TQUELDAExprToken& node, const ExprEvalContext& context)
{
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    switch (op) {
    case eoUPPER:
    case eoLOWER:
        ChangeCase(node, context, op == eoUPPER);
        return true;
    case eoSUBSTRING: {
        const std::string text = ArgumentText(node, 0, context);
        const TQUELDAExprToken* start = EvaluateArgument(node, 1, context);
        const TQUELDAExprToken* count = EvaluateArgument(node, 2, context);
        const std::string part = Substring(text, IntegerArgument(start), count);
        SetTextResult(node, part, TextSize(part), true);
        return true;
    }
    case eoREPLACE: {
        // The text to work on is the last argument: 0 is the search text, 1 the replacement and 2
        // the source.
        const std::string text = ArgumentText(node, 2, context);
        const std::string replacement = ArgumentText(node, 1, context);
        const std::string search = ArgumentText(node, 0, context);
        const std::string result = ReplaceAll(text, search, replacement);
        SetTextResult(node, result, TextSize(result), true);
        return true;
    }
    case eoPOS:
    case eoOCCURS: {
        const std::string search = ArgumentText(node, 0, context);
        const std::string text = ArgumentText(node, 1, context);
        if (op == eoOCCURS) {
            SetIntegerResult(node, CountOccurrences(text, search));
        } else {
            // An empty search text reports 0, although find would match it at the start. Otherwise
            // the offset becomes a position from 1: "lo" in "Hello" is found at 3 and reported as
            // 4.
            const std::size_t at = search.empty() ? std::string::npos : text.find(search);
            SetIntegerResult(node, at == std::string::npos ? 0 : static_cast<std::int32_t>(at) + 1);
        }
        return true;
    }
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH: {
        const std::string ch = ArgumentText(node, 0, context);
        const TQUELDAExprToken* source = EvaluateArgument(node, 1, context);
        if (!source) return true;
        // Only the first character of the trim argument counts; an empty one trims nothing.
        const std::string text = Trim(TextOf(*source), op, ch.empty() ? '\0' : ch[0]);
        SetTextResult(node, text, std::max(source->FDataSize, TextSize(text)), true);
        return true;
    }
    case eoLENGTH:
        SetIntegerResult(node, static_cast<std::int32_t>(ArgumentText(node, 0, context).size()));
        return true;
    case eoLEFT:
    case eoRIGHT:
    case eoREPEAT: {
        const std::string text = ArgumentText(node, 0, context);
        // Raising negative counts to 0 matters before the unsigned cast, which would turn -1 into
        // a huge number.
        const std::int32_t count = std::max(IntegerArgument(EvaluateArgument(node, 1, context)), 0);
        const auto n = static_cast<std::size_t>(count);
        std::string result;
        if (op == eoLEFT) {
            result = text.substr(0, std::min(n, text.size()));
        } else if (op == eoRIGHT) {
            // A count greater than the text length leaves the result empty, which SetTextResult
            // then marks NULL.
            if (n <= text.size()) result = text.substr(text.size() - n);
        } else if (!text.empty()) {
            const std::size_t cap = QUELDAMaxTextResult;
            // The empty text was excluded above because it would never reach the cap and would
            // loop n times. The last append can overshoot the cap; the resize below cuts the
            // excess.
            for (std::size_t i = 0; i < n && result.size() < cap; ++i) result += text;
        }
        if (op != eoRIGHT && result.size() > QUELDAMaxTextResult) result.resize(QUELDAMaxTextResult);
        SetTextResult(node, result, TextSize(result), true);
        return true;
    }
    case eoCONCAT: {
        const TQUELDAExprToken* left = EvaluateArgument(node, 0, context);
        const TQUELDAExprToken* right = EvaluateArgument(node, 1, context);
        if (!left || !right) return true;
        const std::string text = TextOf(*left) + TextOf(*right);
        SetTextResult(node, text, std::max(JoinedTextSize(left->FDataSize, right->FDataSize), TextSize(text)), false);
        node.FDataDecimals = 0;
        return true;
    }
    default:
        return false;
    }
}

// Sets type, size and buffer before writing, since the value must fit the buffer it goes into. A
// node that already has a text type keeps it together with its sub-type.
void SetTextResult(TQUELDAExprToken& node, const std::string& text, std::int32_t size, bool emptyIsNull)
{
    if (!IsTextType(node.FDataType)) {
        node.FDataType = dtString;
        node.FSubType = 0;
    }
    // Raises a size that is too small, so the copy and its terminating zero always fit.
    size = std::max(size, TextSize(text));
    node.SetDataSize(size);
    node.SetValueBufferSize(size); // a shorter text after a longer one keeps the buffer
    std::memset(node.Value(), 0, static_cast<std::size_t>(size));
    std::memcpy(node.Value(), text.data(), text.size());
    // Assigned in both directions, so a NULL left from an earlier evaluation is cleared when there
    // is text.
    node.FIsNull = emptyIsNull && text.empty();
}

void SetNullValue(TQUELDAExprToken& node)
{
    node.FIsNull = true;
    // Clamping to the buffer keeps the clearing inside it: a data size of 50 with a 20-byte buffer
    // clears 20 bytes.
    const std::size_t n = static_cast<std::size_t>(std::clamp(node.FDataSize, 0, node.FValueBufferSize));
    if (n) std::memset(node.Value(), 0, n);
}

std::int32_t IntegerArgument(const TQUELDAExprToken* argument)
{
    if (!argument || argument->FIsNull) return 0;
    switch (argument->FDataType) {
    case dtSmallInt: return ReadValue<std::int16_t>(argument->Value());
    case dtWord: return ReadValue<std::uint16_t>(argument->Value());
    case dtInteger: return ReadValue<std::int32_t>(argument->Value());
    case dtLargeInt: return static_cast<std::int32_t>(ReadValue<std::uint32_t>(argument->Value()));
    // Other types, text and floating point among them, are not converted and count as 0.
    default: return 0;
    }
}

} // namespace kvx
