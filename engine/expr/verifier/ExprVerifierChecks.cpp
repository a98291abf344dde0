// The verifier's type sets, its named checks, the operand, argument and
// cast rules, parameter inference, date literals, data type nodes and the
// error messages.
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/expr/tokens/ExprNodeSize.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/text/FieldConvert.h"
#include "engine/expr/tokens/ExprTreeUtils.h"

#include <algorithm>
#include <vector>

namespace {

// The subtype sets are paired with a data type set at each call of CheckTypes, which tests the two
// separately. This one lets through subtype 0 alone.
const TQUELDASubTypeSet kPlain = SubTypes({0});
const TQUELDASubTypeSet kNum = SubTypes({0, dstMoney, dstAutoInc});
// An auto-increment value is a dtInteger with its own subtype, so the integer rules have to admit
// dstAutoInc beside 0. Money is left out because it is a subtype of dtFloat.
const TQUELDASubTypeSet kInt = SubTypes({0, dstAutoInc});
const TQUELDASubTypeSet kText = SubTypes({0, dstFixedChar, dstGuid});
const TQUELDASubTypeSet kTextMemo = SubTypes({0, dstMemo, dstFixedChar, dstGuid});
const TQUELDASubTypeSet kAnySub = SubTypes({0, dstMoney, dstMemo, dstGraphic, dstAutoInc, dstFixedChar, dstGuid});

// dtNone is not in this set, so even a check against all types refuses an untyped node unless the
// caller passes allowUnknown.
const TQUELDADataTypeSet kAllTypes =
    DataTypes({dtString, dtDate, dtBlob, dtBoolean, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtBytes, dtTime,
               dtTimeStamp, dtWord, dtVarBytes, dtLargeInt});
const TQUELDADataTypeSet kIntegers = DataTypes({dtSmallInt, dtInteger, dtWord, dtLargeInt});
const TQUELDADataTypeSet kNumbers = DataTypes({dtSmallInt, dtInteger, dtFloat, dtDecimal, dtWord, dtLargeInt});
// Booleans and integers are grouped because a Boolean may be paired with an integer in equality
// tests, and an integer may stand as a condition, as in the first argument of IF.
const TQUELDADataTypeSet kBooleanInts = DataTypes({dtBoolean, dtSmallInt, dtInteger, dtWord, dtLargeInt});
const TQUELDADataTypeSet kBooleanNumbers =
    DataTypes({dtBoolean, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtWord, dtLargeInt});
const TQUELDADataTypeSet kDateStamp = DataTypes({dtDate, dtTimeStamp});
const TQUELDADataTypeSet kByteTypes = DataTypes({dtBytes, dtVarBytes});
const TQUELDADataTypeSet kDateTimes = DataTypes({dtDate, dtTime, dtTimeStamp});

// A memo is a BLOB told apart only by its subtype. Rules that treat memos as text must test this
// before they test for dtBlob, or the memo falls into the stricter BLOB branch.
bool IsMemo(const TQUELDAExprToken& n) { return n.FDataType == dtBlob && n.FSubType == dstMemo; }

// The NULL that the parser puts right of IS [NOT] NULL: a constant without
// a type and without text of its own (a NULL written in the text has both).
bool IsNullOfIsNullTest(const TQUELDAExprToken& n)
{
    return n.FTokenType == etCONST && n.FIsNull && n.FDataType == dtNone && n.FTokenLiteral.empty();
}

// One row of the wording used in type errors: the name is printed when the expected sets contain
// its data type and, unless SubType is -1, its subtype too.
struct TypeName {
    const char* Name;
    std::uint8_t DataType;
    int SubType; // -1: any
};
// The row order is the order of the names in a message. Types with several subtypes have one row
// for each named subtype, so dtInteger gives "AutoInc", "Integer" or both, depending on the
// subtype set.
constexpr TypeName kTypeNames[] = {
    {"FixedChar", dtString, dstFixedChar}, {"GUID", dtString, dstGuid}, {"String", dtString, 0},
    {"Bytes", dtBytes, -1}, {"VarBytes", dtVarBytes, -1}, {"Boolean", dtBoolean, -1},
    {"SmallInt", dtSmallInt, -1}, {"Word", dtWord, -1}, {"AutoInc", dtInteger, dstAutoInc},
    {"Integer", dtInteger, 0}, {"LargeInt", dtLargeInt, -1}, {"Currency", dtFloat, dstMoney},
    {"Float", dtFloat, 0}, {"BCD", dtDecimal, -1}, {"Date", dtDate, -1}, {"Time", dtTime, -1},
    {"Timestamp", dtTimeStamp, -1}, {"Memo", dtBlob, dstMemo}, {"Graphic", dtBlob, dstGraphic},
    {"BLOB", dtBlob, 0},
};

// "a, b, c" with " or " before the last word when more than one name was joined.
std::string JoinNames(std::string text, int names)
{
    if (names > 1) {
        // With more than one name the text holds at least one ", ", so a blank is found. The comma
        // before it stays: "Date, Time, Timestamp" becomes "Date, Time, or Timestamp".
        const std::size_t blank = text.rfind(' ');
        text = text.substr(0, blank) + " or " + text.substr(blank + 1);
    }
    return text;
}

// The index is the token kind's number, so the order must follow the et constants up to etFUNC.
// Kinds with a nullptr have no wording and are left out of messages.
const char* const kKindNames[] = {nullptr, "unary operator", "binary operator", "compare operator",
                                  "extended binary operator", "column name", "constant value", nullptr,
                                  "function name"};

// The node an error about `node` names and is placed at: the node itself
// when the parser gave it its place in the text, otherwise (a node that the
// checker or the preparation made) the nearest enclosing node the user wrote.
const TQUELDAExprToken& VerifierPlacedToken(const TQUELDAExprToken& node)
{
    for (const TQUELDAExprToken* at = &node; at; at = at->FUpperExpToken)
        if (at->FLine != 0 || at->FColumn != 0) return *at;
    return node;
}

} // namespace

TQUELDADataTypeSet DataTypes(std::initializer_list<std::uint8_t> types)
{
    TQUELDADataTypeSet set;
    for (std::uint8_t t : types) set.set(t);
    return set;
}

TQUELDASubTypeSet SubTypes(std::initializer_list<std::uint8_t> subTypes)
{
    return DataTypes(subTypes);
}

// Builds the list by walking kTypeNames. For dtBoolean with subtype 0 and withNull set, the result
// is "NULL, Boolean expression"; with empty sets it is just "NULL expression", which is what a
// plain BLOB's partner is told.
std::string ExpectedTypesText(const TQUELDADataTypeSet& types, const TQUELDASubTypeSet& subTypes, bool withNull)
{
    std::string text = withNull ? "NULL" : "";
    int names = 0;
    for (const TypeName& t : kTypeNames) {
        if (!types.test(t.DataType)) continue;
        // The subtype is compared only for rows that name one. Without this, an expected plain
        // Float would also be announced as Currency.
        if (t.SubType >= 0 && !subTypes.test(static_cast<std::size_t>(t.SubType))) continue;
        if (!text.empty()) text += ", ";
        text += t.Name;
        // The leading "NULL" is not counted, so " or " appears only when two or more type names
        // follow.
        ++names;
    }
    return JoinNames(text, names) + " expression";
}

// The mask has one bit for each token kind, at the position of the kind's number, as TokenTypeBit
// builds it for the token checks below.
std::string ExpectedTokenTypesText(std::uint16_t kinds)
{
    std::string text;
    int names = 0;
    for (int kind = 1; kind <= etFUNC; ++kind) {
        if (!(kinds & (1u << kind)) || !kKindNames[kind]) continue;
        if (names++) text += ", ";
        text += kKindNames[kind];
    }
    return JoinNames(text, names);
}

bool TQUELDAExprVerifierOwner::FindCustomFunction(const std::string& name, TQUELDACustomFunctionInfo& info)
{
    // The default lookup goes to the registered host. Having no host gives the same answer as an
    // unknown name, false, and info must not be read then.
    TQUELDACustomFunctionHost* host = GetCustomFunctionHost();
    return host && host->FindCustomFunction(name, info);
}

// The owner is kept as a bare pointer and may be null. The function lookup and the IDENTCURRENT
// case test it before use.
TQUELDAExprVerifier::TQUELDAExprVerifier(TQUELDAExprVerifierOwner* owner) : FOwner(owner) {}

// ---- Errors -------------------------------------------------------------------

void TQUELDAExprVerifier::Raise(std::int32_t line, std::int32_t column, const std::string& message)
{
    // Callers count on control not coming back from here: Argument, for example, dereferences its
    // pointer right after reporting that it is null. An error path that returned would run on with
    // a missing or wrongly typed node.
    GetEngineManager().RaiseError(FErrorCode, {.DatabaseName = FErrorDBName,
                                               .TableName = FErrorTableName,
                                               .Message = message,
                                               .Line = line,
                                               .Column = column});
}

void TQUELDAExprVerifier::ExpectedTypesError(const TQUELDAExprToken& node, const TQUELDADataTypeSet& types,
                                             const TQUELDASubTypeSet& subTypes)
{
    // The place and the quoted text come from the nearest node the user wrote, while the decision
    // about offering NULL looks at the refused node itself. The two can differ for nodes made
    // during preparation.
    const TQUELDAExprToken& at = VerifierPlacedToken(node);
    // A NULL (or a "?" without a type) refused here is no NULL the list
    // could offer.
    const bool untypedConstant = node.FTokenType == etCONST && node.FDataType == dtNone;
    Raise(at.FLine, at.FColumn,
          "Expected " + ExpectedTypesText(types, subTypes, !untypedConstant) + " but instead found " +
              at.FTokenLiteral + " in " + FErrorContext);
}

void TQUELDAExprVerifier::ExpectedTokenTypesError(const TQUELDAExprToken& node, std::uint16_t kinds)
{
    const TQUELDAExprToken& at = VerifierPlacedToken(node);
    Raise(at.FLine, at.FColumn,
          "Expected " + ExpectedTokenTypesText(kinds) + " but instead found " + at.FTokenLiteral + " in " +
              FErrorContext);
}

void TQUELDAExprVerifier::ExpectedExpressionError(const TQUELDAExprToken& node, const std::string& words)
{
    const TQUELDAExprToken& at = VerifierPlacedToken(node);
    Raise(at.FLine, at.FColumn,
          "Expected " + words + " but instead found " + at.FTokenLiteral + " in " + FErrorContext);
}

void TQUELDAExprVerifier::GeneralError(std::int32_t line, std::int32_t column, const std::string& message)
{
    Raise(line, column, message + " in " + FErrorContext);
}

// Unlike the "Expected" errors this one quotes no token. The place is taken from
// LastPositionedToken first and then from the enclosing nodes if that token has no place of its
// own.
void TQUELDAExprVerifier::GeneralError(const TQUELDAExprToken& node, const std::string& message)
{
    const TQUELDAExprToken& at = VerifierPlacedToken(*LastPositionedToken(&node));
    GeneralError(at.FLine, at.FColumn, message);
}

// ---- Named checks ---------------------------------------------------------------

void TQUELDAExprVerifier::CheckTypes(const TQUELDAExprToken& node, const TQUELDADataTypeSet& types,
                                     const TQUELDASubTypeSet& subTypes, bool allowUnknown)
{
    // With allowUnknown an untyped node passes every check, whatever the sets hold, and a later
    // verification has to settle it. Without it dtNone is refused like any type outside the set.
    if (allowUnknown && node.FDataType == dtNone) return;
    // Type and subtype are tested independently, so a pair of sets accepts every combination of
    // its members. Rules that need a particular pairing, such as BLOB only as memo, have to split
    // into separate calls.
    if (!types.test(node.FDataType) || !subTypes.test(node.FSubType)) ExpectedTypesError(node, types, subTypes);
}

void TQUELDAExprVerifier::CheckStringTypes(const TQUELDAExprToken& node, bool allowUnknown)
{
    // Two calls are needed because one joint set would need subtype 0 for strings and would then
    // admit a plain BLOB as well. An untyped node takes the second branch and passes there if
    // allowUnknown is set.
    if (node.FDataType == dtString) CheckTypes(node, DataTypes({dtString}), kText, allowUnknown);
    else CheckTypes(node, DataTypes({dtBlob}), SubTypes({dstMemo}), allowUnknown);
}

void TQUELDAExprVerifier::CheckBlobTypes(const TQUELDAExprToken& node, bool allowUnknown)
{
    CheckTypes(node, DataTypes({dtBlob}), SubTypes({0, dstMemo, dstGraphic}), allowUnknown);
}

void TQUELDAExprVerifier::CheckStringNumericDateTimeTypes(const TQUELDAExprToken& node, bool allowUnknown)
{
    // MIN and MAX use this rule. Booleans, byte types and all BLOBs, memos included, are absent
    // and therefore refused.
    CheckTypes(node,
               DataTypes({dtString, dtDate, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtTime, dtTimeStamp, dtWord,
                          dtLargeInt}),
               SubTypes({0, dstMoney, dstAutoInc, dstFixedChar, dstGuid}), allowUnknown);
}

void TQUELDAExprVerifier::CheckBooleanTypes(const TQUELDAExprToken& node, bool allowUnknown)
{
    // Wider than its name: integers pass as conditions too. AND, OR and NOT do not use this check
    // and insist on a true dtBoolean.
    CheckTypes(node, kBooleanInts, kInt, allowUnknown);
}

void TQUELDAExprVerifier::CheckNumericTypes(const TQUELDAExprToken& node, bool allowUnknown)
{
    CheckTypes(node, kNumbers, kNum, allowUnknown);
}

void TQUELDAExprVerifier::CheckNumericDateTimeTypes(const TQUELDAExprToken& node, bool allowUnknown)
{
    CheckTypes(node,
               DataTypes({dtDate, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtTime, dtTimeStamp, dtWord, dtLargeInt}),
               kNum, allowUnknown);
}

void TQUELDAExprVerifier::CheckIntegerTypes(const TQUELDAExprToken& node, bool allowUnknown)
{
    CheckTypes(node, kIntegers, kInt, allowUnknown);
}

void TQUELDAExprVerifier::CheckDateTimeTypes(const TQUELDAExprToken& node, bool allowUnknown)
{
    CheckTypes(node, kDateTimes, kPlain, allowUnknown);
}

void TQUELDAExprVerifier::CheckUnaryTypes(std::uint8_t op, const TQUELDAExprToken& operand, bool allowUnknown)
{
    // NOT takes only a Boolean, not an integer. Every other unary operator is held to the numeric
    // rule.
    if (OperationOf(op) == eoNOT) CheckTypes(operand, DataTypes({dtBoolean}), kPlain, allowUnknown);
    else CheckNumericTypes(operand, allowUnknown);
}

void TQUELDAExprVerifier::CheckFieldTokenType(const TQUELDAExprToken& node)
{
    if (node.FTokenType != etFIELD) ExpectedTokenTypesError(node, TokenTypeBit(etFIELD));
}

void TQUELDAExprVerifier::CheckConstantTokenType(const TQUELDAExprToken& node)
{
    if (node.FTokenType != etCONST) ExpectedTokenTypesError(node, TokenTypeBit(etCONST));
}

void TQUELDAExprVerifier::CheckFieldConstantTokenType(const TQUELDAExprToken& node)
{
    if (node.FTokenType != etFIELD && node.FTokenType != etCONST)
        ExpectedTokenTypesError(node, TokenTypeBit(etFIELD) | TokenTypeBit(etCONST));
}

// ---- Operand, argument and cast rules ----------------------------------------------

void TQUELDAExprVerifier::CheckScalarPartner(std::uint8_t leftType, const TQUELDAExprToken& right, bool allowUnknown)
{
    // The rule depends on which side the value is on: an Integer left accepts a Boolean right, but
    // a Float left refuses it. A left type outside these branches, dtNone among them, leaves the
    // right side unchecked.
    if (leftType == dtBoolean) CheckTypes(right, kBooleanInts, kInt, allowUnknown);
    else if (VerifierIsInteger(leftType)) CheckTypes(right, kBooleanNumbers, kNum, allowUnknown);
    else if (leftType == dtFloat || leftType == dtDecimal) CheckTypes(right, kNumbers, kNum, allowUnknown);
    else if (kByteTypes.test(leftType)) CheckTypes(right, kByteTypes, kPlain, allowUnknown);
}

void TQUELDAExprVerifier::CheckBinaryParamTypes(TQUELDAExprToken& left, TQUELDAExprToken& right)
{
    // Each side can only learn its type from the other, so "? = ?" has nothing to start from and
    // is an error. With one parameter, that side takes over from its partner through CopyValue.
    if (left.FIsParameter && right.FIsParameter) GeneralError(left, "Cannot infer parameter type");
    if (left.FIsParameter) left.CopyValue(right);
    else if (right.FIsParameter) right.CopyValue(left);
}

void TQUELDAExprVerifier::CheckArgumentParamTypes(TQUELDAExprToken& left, const TQUELDAExprToken& right)
{
    // Only the left side is set up here, since the right one is const. Two parameters are no
    // error, in contrast to CheckBinaryParamTypes.
    if (left.FIsParameter) left.CopyValue(right);
}

void TQUELDAExprVerifier::CheckBinaryTypes(std::uint8_t op, TQUELDAExprToken& left, TQUELDAExprToken& right,
                                           bool allowUnknown, bool setupParameters)
{
    // Parameters must be set up before lt is read below, because CopyValue may change the left
    // node and all later branches choose by lt.
    if (setupParameters) CheckBinaryParamTypes(left, right);
    const std::uint8_t lt = left.FDataType;
    // The right side of "=" by the left side's type.
    auto equalityRight = [&] {
        // Strings and memos are partners for each other in both directions. IsMemo comes before
        // the dtBlob test so that memos do not reach the branch for other BLOBs.
        if (lt == dtString || IsMemo(left)) {
            if (right.FDataType == dtString) CheckTypes(right, DataTypes({dtString}), kText, allowUnknown);
            else CheckTypes(right, DataTypes({dtString, dtBlob}), kTextMemo, allowUnknown);
        } else if (lt == dtBlob) {
            // Empty sets match no type, so a plain or graphic BLOB can be compared with no typed
            // value. IS NULL still works on it because that test skips this lambda.
            CheckTypes(right, {}, {}, allowUnknown);
        } else if (kDateStamp.test(lt)) {
            // A date and a timestamp may be compared with each other, but a time only with another
            // time.
            CheckTypes(right, kDateStamp, kPlain, allowUnknown);
        } else if (lt == dtTime) {
            CheckTypes(right, DataTypes({dtTime}), kPlain, allowUnknown);
        } else {
            CheckScalarPartner(lt, right, allowUnknown);
        }
    };
    switch (OperationOf(op)) {
    case eoEQ:
    case eoNE:
        CheckTypes(left, kAllTypes, kAnySub, allowUnknown);
        // IS [NOT] NULL asks any value whether it is NULL, in a select list
        // (where untyped values are refused) as in a condition.
        if (!IsNullOfIsNullTest(right)) equalityRight();
        break;
    case eoGT: case eoLT: case eoGE: case eoLE: {
        TQUELDADataTypeSet types = kAllTypes;
        // Booleans can be tested for equality but have no order. The subtype set below also leaves
        // out dstGraphic.
        types.reset(dtBoolean);
        CheckTypes(left, types, SubTypes({0, dstMoney, dstMemo, dstAutoInc, dstFixedChar, dstGuid}), allowUnknown);
        // Numbers are handled apart from equalityRight because that would let an integer be
        // ordered against a Boolean: "i = TRUE" passes, "i > TRUE" is refused.
        if (VerifierIsNumber(lt)) CheckTypes(right, kNumbers, kNum, allowUnknown);
        else if (!kByteTypes.test(lt)) equalityRight();
        break;
    }
    case eoAND:
    case eoOR:
        CheckTypes(left, DataTypes({dtBoolean}), kPlain, allowUnknown);
        // After the check above, the left type is either Boolean or, with allowUnknown, still
        // open. In the open case the right side is not looked at in this pass.
        if (lt == dtBoolean) CheckTypes(right, DataTypes({dtBoolean}), kPlain, allowUnknown);
        break;
    case eoADD:
    case eoCONCAT:
        CheckTypes(left,
                   DataTypes({dtString, dtDate, dtBlob, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtTime, dtTimeStamp,
                              dtWord, dtLargeInt}),
                   SubTypes({0, dstMoney, dstMemo, dstAutoInc, dstFixedChar, dstGuid}), allowUnknown);
        // The left type picks the partner: text joins text, a date or time takes an integer only,
        // and an integer takes a number, date or time. So both "d + 7" and "7 + d" pass for a date
        // d, while a Float plus a date is refused.
        if (lt == dtString || lt == dtBlob) equalityRight();
        else if (kDateTimes.test(lt)) CheckTypes(right, kIntegers, kInt, allowUnknown);
        else if (VerifierIsInteger(lt))
            CheckTypes(right,
                       DataTypes({dtDate, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtTime, dtTimeStamp, dtWord,
                                  dtLargeInt}),
                       kNum, allowUnknown);
        else if (lt == dtFloat || lt == dtDecimal) CheckTypes(right, kNumbers, kNum, allowUnknown);
        break;
    case eoSUB:
        CheckTypes(left,
                   DataTypes({dtDate, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtTime, dtTimeStamp, dtWord,
                              dtLargeInt}),
                   kNum, allowUnknown);
        // Subtraction is not symmetric. A date takes a date or an integer, a time takes a time or
        // an integer, and a timestamp takes any of the three date-time types or an integer. A
        // number minus a date is refused.
        if (lt == dtDate)
            CheckTypes(right, DataTypes({dtDate, dtSmallInt, dtInteger, dtWord, dtLargeInt}), kInt, allowUnknown);
        else if (lt == dtTime)
            CheckTypes(right, DataTypes({dtSmallInt, dtInteger, dtTime, dtWord, dtLargeInt}), kInt, allowUnknown);
        else if (lt == dtTimeStamp)
            CheckTypes(right, DataTypes({dtDate, dtSmallInt, dtInteger, dtTime, dtTimeStamp, dtWord, dtLargeInt}), kInt,
                       allowUnknown);
        else if (VerifierIsNumber(lt))
            CheckTypes(right, kNumbers, kNum, allowUnknown);
        break;
    case eoMUL:
    case eoDIV:
        CheckTypes(left, kNumbers, kNum, allowUnknown);
        if (VerifierIsNumber(lt)) CheckTypes(right, kNumbers, kNum, allowUnknown);
        break;
    case eoMOD:
        // Both sides must be integers, auto-increment ones included; Float and BCD are refused
        // even when they hold whole values.
        CheckTypes(left, kIntegers, kInt, allowUnknown);
        if (VerifierIsInteger(lt)) CheckTypes(right, kIntegers, kInt, allowUnknown);
        break;
    default:
        break;
    }
}

// The left node stands for the type that is wanted and the right for the value offered.
// VerifyCustomFunction passes the declared parameter as left, and ApplyResultRule passes two
// neighbouring values.
void TQUELDAExprVerifier::CheckArgumentTypes(TQUELDAExprToken& left, const TQUELDAExprToken& right,
                                             bool allowUnknown, bool setupParameters)
{
    if (setupParameters) CheckArgumentParamTypes(left, right);
    CheckTypes(left, kAllTypes, kAnySub, allowUnknown);
    const std::uint8_t lt = left.FDataType;
    if (lt == dtString) {
        if (right.FDataType == dtString) CheckTypes(right, DataTypes({dtString}), kText, allowUnknown);
        else CheckTypes(right, DataTypes({dtString, dtBlob}), kTextMemo, allowUnknown);
    } else if (kDateStamp.test(lt)) {
        CheckTypes(right, kDateStamp, kPlain, allowUnknown);
    } else if (IsMemo(left)) {
        if (right.FDataType == dtString) CheckTypes(right, DataTypes({dtString}), kText, allowUnknown);
        else CheckTypes(right, DataTypes({dtBlob}), SubTypes({dstMemo}), allowUnknown);
    } else if (lt == dtBlob) {
        // Here a BLOB partner of any listed subtype is fine, where the equality rule accepts none,
        // because an argument is handed on and not compared.
        CheckTypes(right, DataTypes({dtBlob}), SubTypes({0, dstMemo, dstGraphic}), allowUnknown);
    } else if (lt == dtTime) {
        CheckTypes(right, DataTypes({dtTime}), kPlain, allowUnknown);
    } else {
        CheckScalarPartner(lt, right, allowUnknown);
    }
}

// The destination's type selects which sources are allowed. For string, byte and BLOB destinations
// no branch applies, so their source type is not restricted here.
void TQUELDAExprVerifier::CheckCastTypes(const TQUELDAExprToken& source, const TQUELDAExprToken& destination,
                                         bool allowUnknown)
{
    CheckTypes(destination, kAllTypes, kAnySub, allowUnknown);
    const std::uint8_t dt = destination.FDataType;
    // GUID strings are left out, so a GUID cannot be cast to a date, time or timestamp; the set
    // for numbers and Booleans omits it as well.
    const TQUELDASubTypeSet textSubs = SubTypes({0, dstFixedChar});
    if (dt == dtDate)
        CheckTypes(source, DataTypes({dtString, dtDate, dtBytes, dtTimeStamp, dtVarBytes}), textSubs, allowUnknown);
    else if (dt == dtBoolean || VerifierIsNumber(dt))
        CheckTypes(source,
                   DataTypes({dtString, dtBoolean, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtBytes, dtWord,
                              dtVarBytes, dtLargeInt}),
                   SubTypes({0, dstMoney, dstAutoInc, dstFixedChar}), allowUnknown);
    else if (dt == dtTime)
        CheckTypes(source, DataTypes({dtString, dtBytes, dtTime, dtTimeStamp, dtVarBytes}), textSubs, allowUnknown);
    else if (dt == dtTimeStamp)
        CheckTypes(source, DataTypes({dtString, dtDate, dtBytes, dtTime, dtTimeStamp, dtVarBytes}), textSubs,
                   allowUnknown);
}

// ---- Literals and data type nodes ------------------------------------------------------

void TQUELDAExprVerifier::VerifyDateTimeLiteral(const TQUELDAExprToken& left, TQUELDAExprToken& right)
{
    // Does nothing unless a text constant stands opposite a date, time or timestamp. A converted
    // constant is no longer dtString, so calling this again leaves it alone.
    if (!kDateTimes.test(left.FDataType) || right.FTokenType != etCONST || right.FDataType != dtString) return;
    // The conversion writes its result into the constant's own buffer, which is why the type and
    // size below must be changed along with it. Text that cannot be read as the left side's type
    // is reported as an error.
    if (!EngineTextToDateTimeField(right.Value(), static_cast<std::size_t>(right.FValueBufferSize), left.FDataType))
        ExpectedTypesError(right, kDateTimes, kPlain);
    right.FDataType = left.FDataType;
    right.FSubType = 0;
    // The left side's size is preferred; one that has no size yet gives way to the standard size
    // of the type.
    kvx::SetValueSize(right, left.FDataSize > 0 ? left.FDataSize : DataTypeValueSize(left.FDataType, 0));
    right.FDataDecimals = left.FDataDecimals;
}

void TQUELDAExprVerifier::VerifyDataTypeToken(TQUELDAExprToken& node)
{
    static const std::string kLengthMessage = "Length argument must be greater than 0 and less than or equal to 512";
    // The slots are fixed: 0 is the value being cast, 1 the length and 2 the scale. Any of them
    // may be missing, so each pointer is tested before use.
    const TQUELDAExprToken* source = node.GetArgumentExpToken(0);
    const TQUELDAExprToken* length = node.GetArgumentExpToken(1);
    const TQUELDAExprToken* scale = node.GetArgumentExpToken(2);
    // A cast without a length keeps the source's size; with neither source nor length the size is
    // 10.
    const std::int32_t sizeWithoutLength = source ? source->FDataSize : 10;
    node.FDataDecimals = node.FDataType == dtDecimal ? node.FDataDecimals : 0;
    switch (node.FDataType) {
    case dtString:
        if (node.FSubType == dstGuid) {
            kvx::SetValueSize(node, 39);
        } else if (length) {
            CheckIntegerTypes(*length, false);
            // The type check has to come first because the value's bytes are read according to
            // FDataType. Holding the number in 64 bits keeps the doubling below from overflowing.
            const std::int64_t n = NumericValueToInt32(length->FDataType, length->Value());
            // Wide strings count two for each character, so 256 is their largest length: 2 * 256 =
            // 512 passes and 2 * 257 = 514 is refused.
            const std::int64_t checked = node.FSubType == dstWideString ? 2 * n : n;
            if (checked < 1 || checked > 512) GeneralError(*length, kLengthMessage);
            // String sizes include one extra place beyond the characters, so a length of 20 gives
            // a size of 21. Byte types below have no such extra.
            kvx::SetValueSize(node, static_cast<std::int32_t>(n) + 1);
        } else {
            kvx::SetValueSize(node, sizeWithoutLength);
        }
        break;
    case dtBytes:
    case dtVarBytes: {
        std::int64_t n = sizeWithoutLength;
        if (length) {
            CheckIntegerTypes(*length, false);
            n = NumericValueToInt32(length->FDataType, length->Value());
        }
        // The range test also covers a size taken from the source. If no length was written the
        // error is placed at the cast node, since there is no length token to point to.
        if (n < 1 || n > 512) GeneralError(length ? *length : node, kLengthMessage);
        kvx::SetValueSize(node, static_cast<std::int32_t>(n));
        break;
    }
    case dtBlob:
        if (source) kvx::SetValueSize(node, source->FDataSize);
        break;
    case dtDecimal:
        kvx::SetValueSize(node, 34);
        // The scale is looked at only when a length is present too. Otherwise the node keeps the
        // decimals it came with.
        if (length && scale) {
            CheckIntegerTypes(*scale, false);
            const auto decimals = static_cast<std::uint8_t>(NumericValueToInt32(scale->FDataType, scale->Value()));
            if (decimals > 4)
                GeneralError(*scale,
                             "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0");
            node.FDataDecimals = decimals;
        }
        break;
    default:
        // A size of 0 means that the type has no standard size, and the node's present size is
        // then left untouched.
        if (const std::int32_t size = DataTypeValueSize(node.FDataType, node.FSubType)) kvx::SetValueSize(node, size);
        break;
    }
}
