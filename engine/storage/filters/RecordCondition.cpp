// A condition answered from a record's bytes: built from the evaluator's
// tree where every node is one of the shapes below, each decided by the
// evaluator's own rules (OperatorsCompare.cpp, ExprEvaluator.cpp).
#include "engine/storage/filters/RecordCondition.h"

#include "engine/expr/evaluator/OperatorSupport.h"
#include "engine/expr/tokens/ExprToken.h"
#include "engine/expr/values/ValueConvert.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/text/Like.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/filters/FilterLink.h"
#include "engine/storage/tablefiles/DataFile.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"

#include <algorithm>
#include <cstring>

using kvx::ReadNumber;
using kvx::ReadValue;

namespace {

// The bytes a value of the type takes; 0 for the types read otherwise.
std::uint16_t RecordConditionWidth(std::uint8_t type)
{
    // The width also serves as the gate in AddCompare: a type that gives 0 here is refused as a
    // column outside the text rules, and as a constant to set against a number.
    switch (type) {
    case dtBoolean:
    case dtSmallInt:
    case dtWord: return 2;
    case dtInteger: return 4;
    case dtLargeInt: return 8;
    default: return 0;
    }
}

// A Boolean's truth, or an integer's being other than 0.
bool RecordConditionTruth(std::uint8_t type, const void* bytes)
{
    // The result of ReadNumber is used unchecked, so callers must pass only types that
    // RecordConditionWidth gives a width.
    return type == dtBoolean ? ReadValue<std::uint16_t>(bytes) != 0 : ReadNumber(type, bytes)->i != 0;
}

} // namespace

// The tree is translated once into a flat list of nodes that Holds then walks for each record. It
// is all or nothing: one node that cannot be translated makes Add return -1 up to the root, and
// the caller gets null instead of a condition that covers part of the tree.
std::unique_ptr<TQUELDARecordCondition>
TQUELDARecordCondition::Build(const TQUELDAExprToken& tree, TQUELDACursorExprLink& link,
                              const std::function<bool(const TQUELDAExprToken&)>& ownColumn)
{
    std::unique_ptr<TQUELDARecordCondition> condition(new TQUELDARecordCondition(link));
    condition->FRoot = condition->Add(tree, ownColumn);
    if (condition->FRoot < 0)
        return nullptr;
    // ReadField indexes the reads by field number, so the list must reach the highest one used:
    // fields 2 and 7 give 8 entries. AND, OR and NOT nodes name no field and are passed over.
    std::size_t fields = 0;
    for (const TNode& node : condition->FNodes)
        if (node.Kind == TKind::Compare)
            fields = std::max<std::size_t>(fields, node.FieldNumber + 1u);
    condition->FFieldReads.resize(fields);
    return condition;
}

// Operands are added before their operator, and nodes refer to each other by index because the
// growing vector may move them. NOT (a = 1 AND b = 2) becomes a at 0, b at 1, AND at 2 and NOT at
// 3, the root. After a -1 the nodes already added stay in the list, which Build then discards
// whole.
std::int32_t TQUELDARecordCondition::Add(const TQUELDAExprToken& node,
                                         const std::function<bool(const TQUELDAExprToken&)>& ownColumn)
{
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    TNode logical;
    if (node.FTokenType == etUNARY && op == eoNOT && node.FLeftExpToken) {
        logical.Kind = TKind::Not;
        logical.Left = Add(*node.FLeftExpToken, ownColumn);
        if (logical.Left < 0)
            return -1;
    } else if (node.FTokenType == etBINARY && (op == eoAND || op == eoOR) && node.FLeftExpToken &&
               node.FRightExpToken) {
        logical.Kind = op == eoAND ? TKind::And : TKind::Or;
        logical.Left = Add(*node.FLeftExpToken, ownColumn);
        // A refused left side leaves the right one untried and hands on its -1, so the single test
        // below covers both.
        logical.Right = logical.Left < 0 ? -1 : Add(*node.FRightExpToken, ownColumn);
        if (logical.Right < 0)
            return -1;
    } else if (node.FTokenType == etEXTBINARY) {
        return AddLike(node, ownColumn);
    } else {
        // Whatever is left lands here, a NOT without its operand included; AddCompare turns away
        // the token types it does not know.
        return AddCompare(node, ownColumn);
    }
    FNodes.push_back(logical);
    return static_cast<std::int32_t>(FNodes.size() - 1);
}

// Only a column on the left and a constant on the right are taken; 5 < x is refused, not turned
// round. The rule chosen here settles how TestCompare reads the field, so everything that depends
// on types is decided before the first record.
std::int32_t TQUELDARecordCondition::AddCompare(const TQUELDAExprToken& node,
                                                const std::function<bool(const TQUELDAExprToken&)>& ownColumn)
{
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    // The range test relies on the comparison operators lying together from eoEQ to eoLE.
    if ((node.FTokenType != etBINARY && node.FTokenType != etCOMPARE) || op < eoEQ || op > eoLE)
        return -1;
    const TQUELDAExprToken* column = node.FLeftExpToken.get();
    const TQUELDAExprToken* constant = node.FRightExpToken.get();
    if (column == nullptr || constant == nullptr || column->FTokenType != etFIELD || constant->FTokenType != etCONST ||
        column->FFieldNumber == 0 || !ownColumn(*column))
        return -1;
    // The stored type must be the one the expression was prepared with, since the rule is picked
    // by it. ReadField repeats this test later, as the table's definitions can change after the
    // build.
    const TQUELDAFieldDefinition* def = FLink.StoredField(column->FFieldNumber);
    if (def == nullptr || def->DataType != column->FDataType)
        return -1;
    TNode compare;
    compare.FieldNumber = column->FFieldNumber;
    compare.FieldType = def->DataType;
    compare.Operator = op;
    compare.ConstantType = constant->FDataType;
    compare.ConstantNull = constant->FIsNull;
    const std::uint8_t field = def->DataType;
    const std::uint8_t value = constant->FDataType;
    // A NULL without a type counts as text, so an ordering of a text column against it is still
    // accepted.
    const bool constantText = value == dtString || (constant->FIsNull && value == dtNone);
    if (field == dtString) {
        if (def->DataSize < 1)
            return -1;
        if (node.FTokenType == etCOMPARE) {
            // Only = and <> are prepared so; a constant's type none decides
            // before the text would.
            if ((op != eoEQ && op != eoNE) || !(value == dtString || constant->FIsNull))
                return -1;
            compare.Rule = TRule::TextPartial;
            // The length is brought into 16 bits by clamping, not by cutting: -1 becomes 0 and
            // 70000 becomes 65535, where a bare cast would give 4464.
            compare.PartialLength = static_cast<std::uint16_t>(std::clamp<std::int32_t>(node.FPartialLength, 0, 65535));
            compare.CaseInsensitive = node.FCaseInsensitive;
        } else {
            // An ordering compares texts whatever their NULL flags; = and <>
            // decide a NULL side first.
            if (kvx::IsOrderingOperator(op) ? !constantText : !(value == dtString || constant->FIsNull))
                return -1;
            compare.Rule = TRule::Text;
        }
    } else {
        const std::uint16_t width = RecordConditionWidth(field);
        // A field narrower than its type's width is refused because TestCompare reads that many
        // bytes from the record.
        if (node.FTokenType != etBINARY || width == 0 || def->DataSize < width)
            return -1;
        if (constant->FIsNull) {
            // Decided by the NULL rule alone.
            compare.Rule = TRule::Integer;
        } else {
            if (RecordConditionWidth(value) == 0)
                return -1;
            // A Boolean on either side reduces both to truth values, so a TRUE column equals the
            // constant 5. Such a comparison knows only same or different, which is why orderings
            // are refused.
            const bool truth = field == dtBoolean || value == dtBoolean;
            if (truth && kvx::IsOrderingOperator(op))
                return -1;
            compare.Rule = truth ? TRule::Truth : TRule::Integer;
            compare.ConstantNumber = ReadNumber(value, constant->Value())->i;
            compare.ConstantTruth = RecordConditionTruth(value, constant->Value());
        }
    }
    // The text is taken for a NULL constant too: an ordering compares ConstantText without looking
    // at ConstantNull.
    if (field == dtString)
        compare.ConstantText = kvx::TextOf(*constant);
    FNodes.push_back(compare);
    return static_cast<std::int32_t>(FNodes.size() - 1);
}

// The arguments are the column, the pattern and an optional escape, the last two constants. The
// node goes through TestCompare like any comparison and is told apart there by its rule.
std::int32_t TQUELDARecordCondition::AddLike(const TQUELDAExprToken& node,
                                             const std::function<bool(const TQUELDAExprToken&)>& ownColumn)
{
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    if ((op != eoLIKE && op != eoNOTLIKE) || node.ArgumentCount() < 2 || node.ArgumentCount() > 3)
        return -1;
    const TQUELDAExprToken* column = node.GetArgumentExpToken(0);
    const TQUELDAExprToken* pattern = node.GetArgumentExpToken(1);
    // With two arguments a null here means that there is no escape; with three it makes the node
    // unusable.
    const TQUELDAExprToken* escape = node.GetArgumentExpToken(2);
    if (column == nullptr || pattern == nullptr || column->FTokenType != etFIELD || pattern->FTokenType != etCONST ||
        column->FFieldNumber == 0 || !ownColumn(*column) || (node.ArgumentCount() == 3 && escape == nullptr) ||
        (escape != nullptr && escape->FTokenType != etCONST))
        return -1;
    // A pattern that is no text would be read as one from its value bytes.
    if (!(pattern->FDataType == dtString || pattern->FIsNull))
        return -1;
    const TQUELDAFieldDefinition* def = FLink.StoredField(column->FFieldNumber);
    if (def == nullptr || def->DataType != column->FDataType || def->DataType != dtString || def->DataSize < 1)
        return -1;
    TNode like;
    like.FieldNumber = column->FFieldNumber;
    like.FieldType = def->DataType;
    like.Operator = op;
    like.Rule = TRule::Like;
    like.ConstantType = pattern->FDataType;
    like.ConstantNull = pattern->FIsNull;
    like.ConstantText = kvx::TextOf(*pattern);
    // Only the first byte of the escape counts, and a missing or NULL escape becomes the zero
    // character.
    like.Escape = escape != nullptr && !escape->FIsNull ? static_cast<char>(escape->Value()[0]) : '\0';
    FNodes.push_back(like);
    return static_cast<std::int32_t>(FNodes.size() - 1);
}

// An empty result means that the condition could not be decided from the record, which is not the
// same as false; callers must keep the two apart.
std::optional<bool> TQUELDARecordCondition::Holds(const std::uint8_t* record, std::uint32_t locale)
{
    // A new stamp: the record's fields are checked afresh.
    if (++FCall == 0) {
        // When the counter wraps to 0, old stamps could match new calls by chance. All are cleared
        // and counting resumes at 1, so 0 never stands for a current call.
        for (TFieldRead& read : FFieldReads)
            read.Call = 0;
        FCall = 1;
    }
    // Their definitions are looked up again only where the table's have
    // changed since (a restructure, the file opened anew): a scan asks
    // once, not for every record.
    const TQUELDATableFile& file = FLink.Cursor().TableManager()->DataFile();
    // Both the file object and its version are compared, since another file may carry the same
    // version number. A stamp of 0 means that nothing has been looked up yet.
    if (&file != FDefinitionsFile || file.DefinitionsVersion() != FDefinitionsVersion || FDefinitions == 0) {
        FDefinitionsFile = &file;
        FDefinitionsVersion = file.DefinitionsVersion();
        // Raising the stamp looks nothing up by itself: ReadField renews a definition when a test
        // first reaches that field.
        if (++FDefinitions == 0) {
            for (TFieldRead& read : FFieldReads)
                read.Definitions = 0;
            FDefinitions = 1;
        }
    }
    return Test(FRoot, record, locale);
}

// Two stamps govern a field's entry: the call stamp renews the check for each record, while the
// definition outlives calls until its own stamp is out of date. Null tells TestCompare that the
// node cannot be decided.
const TQUELDAFieldDefinition* TQUELDARecordCondition::ReadField(const TNode& node, const std::uint8_t* record)
{
    TFieldRead& read = FFieldReads[node.FieldNumber];
    if (read.Call != FCall) {
        read.Call = FCall;
        read.Checked = false;
        if (read.Definitions != FDefinitions) {
            read.Definitions = FDefinitions;
            read.Def = FLink.StoredField(node.FieldNumber);
        }
    }
    const TQUELDAFieldDefinition* def = read.Def;
    if (def == nullptr || def->DataType != node.FieldType)
        return nullptr;
    // The same record's same bytes pass the check once: a second check
    // could only pass again (a fault raises at the first).
    if (!read.Checked) {
        // This is set even when the record is not under test, so that question too is asked once
        // per field and call.
        read.Checked = true;
        TQUELDACursor& cursor = FLink.Cursor();
        if (cursor.IsRecordUnderTest(record))
            cursor.CheckTestedField(*def);
    }
    return def;
}

std::optional<bool> TQUELDARecordCondition::Test(std::int32_t at, const std::uint8_t* record, std::uint32_t locale)
{
    const TNode& node = FNodes[static_cast<std::size_t>(at)];
    switch (node.Kind) {
    case TKind::Compare:
        return TestCompare(node, record, locale);
    case TKind::Not: {
        const std::optional<bool> operand = Test(node.Left, record, locale);
        if (!operand)
            return std::nullopt;
        // There is no third truth value for NULL here: x > 5 is false for a NULL integer x, so NOT
        // (x > 5) is true.
        return !*operand;
    }
    case TKind::And:
    case TKind::Or: {
        // The left side decides where it can, and the right side's fields
        // are not read then, as the evaluator reads them.
        const std::optional<bool> left = Test(node.Left, record, locale);
        // False settles an AND and true an OR. An undecided left side ends the test as well, even
        // where the right side of an OR would have been true.
        if (!left || *left == (node.Kind == TKind::Or))
            return left;
        return Test(node.Right, record, locale);
    }
    }
    return std::nullopt;
}

// The order of the rules matters: LIKE, partial comparison and text orderings each treat NULL in
// their own way and must return before the general NULL rule further down.
std::optional<bool> TQUELDARecordCondition::TestCompare(const TNode& node, const std::uint8_t* record,
                                                        std::uint32_t locale)
{
    const TQUELDAFieldDefinition* def = ReadField(node, record);
    if (def == nullptr)
        return std::nullopt;
    // A field starts with a flag byte, 0 for NULL, and its value follows: at offset 10 the flag is
    // byte 10 and the value begins at byte 11.
    const bool fieldNull = record[def->Offset] == 0;
    const std::uint8_t* bytes = record + def->Offset + 1;
    const std::uint8_t op = node.Operator;
    if (node.Rule == TRule::Like) {
        bool match = false;
        if (!fieldNull && !node.ConstantNull)
            match = StrLikeMatch(locale, FieldText(bytes, def->DataSize), node.ConstantText.c_str(), node.Escape);
        // A NULL on either side leaves match false, so LIKE fails and NOT LIKE holds.
        return match != (op == eoNOTLIKE);
    }
    if (node.Rule == TRule::TextPartial) {
        // Two NULLs are equal and one NULL differs from any value, so with a single NULL side = is
        // false and <> is true.
        if (fieldNull || node.ConstantNull) {
            const bool both = fieldNull && node.ConstantNull;
            return op == eoEQ ? both : !both;
        }
        const int cmp = CompareLocaleText(locale, FieldText(bytes, def->DataSize), node.ConstantText.c_str(),
                                          node.CaseInsensitive, node.PartialLength);
        return op == eoEQ ? cmp == 0 : cmp != 0;
    }
    const bool textOrdering = node.Rule == TRule::Text && kvx::IsOrderingOperator(op);
    if (textOrdering) {
        // A NULL text orders as the empty text.
        const char* text = fieldNull ? "" : FieldText(bytes, def->DataSize);
        return kvx::ComparisonHolds(op, NormalizeCompareResult(CompareLocaleText(
                                            locale, text, node.ConstantText.c_str(), false, 0)));
    }
    // With both sides NULL, =, >= and <= hold; with one, only <> does. The orderings that get this
    // far are those of integers.
    if (fieldNull || node.ConstantNull) {
        const bool both = fieldNull && node.ConstantNull;
        switch (op) {
        case eoEQ: return both;
        case eoNE: return !both;
        case eoGE:
        case eoLE: return both;
        default: return false;
        }
    }
    int cmp = 0;
    switch (node.Rule) {
    case TRule::Truth:
        // The 1 means only different, not greater, which suffices because AddCompare lets just =
        // and <> use this rule.
        cmp = RecordConditionTruth(node.FieldType, bytes) == node.ConstantTruth ? 0 : 1;
        break;
    case TRule::Integer: {
        // INTEGER, the common column, read without the general reader.
        const std::int64_t a = node.FieldType == dtInteger ? std::int64_t{ReadValue<std::int32_t>(bytes)}
                                                           : ReadNumber(node.FieldType, bytes)->i;
        const std::int64_t b = node.ConstantNumber;
        // The values are compared, not subtracted, because the difference of two 64-bit numbers
        // can overflow.
        cmp = a < b ? -1 : (b < a ? 1 : 0);
        break;
    }
    case TRule::Text:
        // Only = and <> come here, with neither side NULL; text orderings have returned above.
        cmp = NormalizeCompareResult(
            CompareLocaleText(locale, FieldText(bytes, def->DataSize), node.ConstantText.c_str(), false, 0));
        break;
    case TRule::TextPartial:
    case TRule::Like:
        break;
    }
    return kvx::ComparisonHolds(op, cmp);
}

// Gives the field's text with a terminating zero, from the record itself where possible. With size
// 11 the first 10 bytes are searched: a zero among them lets the record's bytes be used in place,
// otherwise those 10 are copied to FSpareText. That buffer is shared by all fields, so a returned
// pointer must be used before the next call, and no longer than the record's bytes stay put.
const char* TQUELDARecordCondition::FieldText(const std::uint8_t* bytes, std::uint16_t size)
{
    const auto* text = reinterpret_cast<const char*>(bytes);
    const std::size_t length = size > 0 ? size - 1u : 0u;
    if (std::memchr(text, 0, length) != nullptr)
        return text;
    FSpareText.assign(text, length);
    return FSpareText.c_str();
}
