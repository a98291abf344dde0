// The verifier's function rules: argument checks, parameter types and the
// result type of every function, the result rule of the conditional
// functions, and the lookup of custom functions.
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/expr/tokens/ExprNodeSize.h"

#include "engine/foundation/text/FieldConvert.h"
#include "engine/expr/tokens/ExprTreeUtils.h"

#include <algorithm>
#include <vector>

namespace {

// Gives a node a fixed type and clears the decimals, so none remain from an earlier type. TakeType
// is the counterpart that copies another node's type, decimals included.
void SetType(TQUELDAExprToken& node, std::uint8_t type, std::int32_t size, std::uint8_t subType = 0)
{
    node.FDataType = type;
    node.FSubType = subType;
    kvx::SetValueSize(node, size);
    node.FDataDecimals = 0;
}

void TakeType(TQUELDAExprToken& node, const TQUELDAExprToken& from)
{
    node.FDataType = from.FDataType;
    node.FSubType = from.FSubType;
    kvx::SetValueSize(node, from.FDataSize);
    node.FDataDecimals = from.FDataDecimals;
}

// A parameter argument takes the type its position asks for.
void TypeParameter(TQUELDAExprToken* argument, std::uint8_t type, std::int32_t size)
{
    // A missing argument or one that is not a parameter is left alone. This has to run before the
    // type check of the same argument, because an untyped parameter would be refused there when
    // unknown types are not allowed.
    if (argument && argument->FIsParameter) SetType(*argument, type, size);
}

void TextParameter(TQUELDAExprToken* a) { TypeParameter(a, dtString, 512); }
void IntegerParameter(TQUELDAExprToken* a) { TypeParameter(a, dtInteger, 4); }
void FloatParameter(TQUELDAExprToken* a) { TypeParameter(a, dtFloat, 8); }

// UPPER and its kin: the argument's type and size, a BLOB becoming memo.
void TextResultFrom(TQUELDAExprToken& node, const TQUELDAExprToken& argument)
{
    TakeType(node, argument);
    if (argument.FDataType == dtBlob) node.FSubType = dstMemo;
}

// SUM, RUNSUM and AVG widen small integers.
void SumResult(TQUELDAExprToken& node, const TQUELDAExprToken& argument)
{
    // A total can outgrow the type of its items, so SmallInt and Word give Integer, and Integer
    // gives LargeInt. Other types, LargeInt and Currency among them, keep their own; an argument
    // of unknown type counts as Float.
    switch (argument.FDataType) {
    case dtSmallInt: case dtWord: SetType(node, dtInteger, 4); break;
    case dtInteger: SetType(node, dtLargeInt, 8); break;
    case dtNone: SetType(node, dtFloat, 8); break;
    default: TakeType(node, argument); break;
    }
}

// A text constant read as a DATE, else a TIME, else a TIMESTAMP; false when
// it is none of them (the constant then stays as it was).
bool ReadDateTimeText(TQUELDAExprToken& constant)
{
    // The order decides the type when a text could be read in more than one way: the first
    // conversion that succeeds wins.
    for (std::uint8_t type : {dtDate, dtTime, dtTimeStamp}) {
        // Each attempt works on a fresh copy because the conversion writes into its buffer. A
        // failed try as a DATE must not spoil the text for the TIME or TIMESTAMP try.
        std::vector<unsigned char> work(constant.Value(), constant.Value() + constant.FValueBufferSize);
        if (!EngineTextToDateTimeField(work.data(), work.size(), type)) continue;
        // The copy has the same length as the constant's buffer, so it fits as long as it is
        // written back before SetType changes the size.
        std::copy(work.begin(), work.end(), constant.Value());
        SetType(constant, type, DataTypeValueSize(type, 0));
        return true;
    }
    return false;
}

bool FindFunction(TQUELDAExprVerifierOwner* owner, const std::string& name, TQUELDACustomFunctionInfo& info)
{
    // An owner's answer is final: if it does not know the name, the registered host is not asked
    // from here.
    if (owner) return owner->FindCustomFunction(name, info);
    TQUELDACustomFunctionHost* host = GetCustomFunctionHost();
    return host && host->FindCustomFunction(name, info);
}

bool IsNullLiteral(const TQUELDAExprToken* node)
{
    // A missing argument does not count as NULL. ApplyResultRule reports missing ones itself
    // before it relies on this answer.
    return node && node->FIsNull;
}

} // namespace

void TQUELDAExprVerifier::VerifyFunction(TQUELDAExprToken& node)
{
    // Arguments are verified before the function because every rule below reads their types. Empty
    // slots are passed over here and reported by Argument when a rule asks for them.
    for (const ExprTreePtr& argument : node.FArgumentExpTokens)
        if (argument) VerifyNode(*argument, &node);
    // Each of the three returns true when the operator belongs to its family and has been dealt
    // with. The switch below sees only the remaining operators.
    if (VerifyAggregate(node) || VerifyTextFunction(node) || VerifyNumericFunction(node)) return;

    const std::uint8_t op = OperationOf(node.FTokenOperator);
    const bool allow = FAllowUnknownTypes;
    switch (op) {
    case eoCAST: {
        const TQUELDAExprToken& source = Argument(node, 0);
        // A parameter or a NULL constant has no source type to judge, so the table of allowed
        // casts is skipped for it. The destination's size and length are still worked out below.
        if (!source.FIsParameter && !(source.FTokenType == etCONST && source.FIsNull))
            CheckCastTypes(source, node, allow);
        VerifyDataTypeToken(node);
        TransformBoolean(node);
        break;
    }
    case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY: case eoEXTRACTDAYOFWEEK:
    case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE: case eoEXTRACTSECOND:
    case eoEXTRACTMSECOND: {
        TQUELDAExprToken& argument = Argument(node, 0);
        // Text constants are turned into a date-time value first, since CheckDateTimeTypes would
        // refuse any string. That still happens to string columns and expressions, which are not
        // converted here.
        if (argument.FTokenType == etCONST && argument.FDataType == dtString && !argument.FIsNull &&
            !ReadDateTimeText(argument))
            ExpectedTypesError(argument, DataTypes({dtDate, dtTime, dtTimeStamp}), SubTypes({0}));
        TypeParameter(&argument, dtTimeStamp, 8);
        CheckDateTimeTypes(argument, allow);
        SetType(node, dtInteger, 4);
        break;
    }
    case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS: case eoMSECSMSECS:
        // A parameter becomes a LargeInt, though an argument with its own type may be any number.
        // The result is an Integer in either case.
        TypeParameter(&Argument(node, 0), dtLargeInt, 8);
        CheckNumericTypes(Argument(node, 0), allow);
        SetType(node, dtInteger, 4);
        break;
    case eoIF:
        // Argument 0 is the condition and may be an integer as well as a Boolean. The result type
        // is formed from argument 1 onwards.
        CheckBooleanTypes(Argument(node, 0), allow);
        ApplyResultRule(node, 1, "IF");
        break;
    case eoCOALESCE:
        ApplyResultRule(node, 0, "COALESCE");
        break;
    case eoIFNULL:
        // Starting at 1 keeps the tested value out of the result type, so it need not match the
        // values that follow it.
        ApplyResultRule(node, 1, "IFNULL");
        break;
    case eoNULLIF:
        // The two values; a third argument is the comparison's slot that the
        // first verification added (a HAVING condition is verified twice).
        ApplyResultRule(node, 0, "NULLIF", 2);
        // The count is 3 once the slot exists, so a repeated verification does not add another.
        // The limit of 2 in the call above keeps this Boolean from influencing the result type.
        if (node.ArgumentCount() == 2) {
            auto test = std::make_unique<TQUELDAExprToken>();
            test->FTokenType = etCONST;
            test->FDataType = dtBoolean;
            kvx::SetValueSize(*test, 2);
            // The slot gets the function's own place in the text, and its link to the enclosing
            // node, so that an error about it can be located.
            test->FLine = node.FLine;
            test->FColumn = node.FColumn;
            test->FUpperExpToken = &node;
            node.AddArgumentExpToken(std::move(test));
        }
        break;
    case eoCASE: {
        // Called only for its error when the first slot is missing. The type comes from slot 1,
        // which already has it because the arguments were verified first.
        Argument(node, 0);
        const TQUELDAExprToken& results = Argument(node, 1);
        TakeType(node, results);
        break;
    }
    case eoCASEOPTION:
        // Every option must be usable as a condition, that is a Boolean or an integer. The node's
        // own type is not changed.
        for (int i = 0; i < node.ArgumentCount(); ++i) CheckBooleanTypes(Argument(node, i), allow);
        break;
    case eoCASERESULT:
        ApplyResultRule(node, 0, "CASE..THEN");
        break;
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
        TextArgument(node, 0);
        CheckStringTypes(Argument(node, 1), allow);
        // The searched argument has to be a column as well as text, so an expression over a column
        // is refused even if it yields a string.
        CheckFieldTokenType(Argument(node, 1));
        if (op == eoTEXTSEARCH) {
            SetType(node, dtBoolean, 2);
            TransformBoolean(node);
        } else {
            SetType(node, dtInteger, 4);
        }
        break;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
        // The table name must be a constant because its value is read during verification, a few
        // lines below, to add the table.
        CheckConstantTokenType(TextArgument(node, 0));
        // The table is added once: a second verification finds FDataSource set and keeps it.
        // Without an owner nothing is added.
        if (!node.FDataSource && FOwner)
            node.FDataSource = FOwner->AddExtraSourceTable(Argument(node, 0).ValueAsString());
        SetType(node, dtInteger, 4);
        break;
    case eoCUSTOMFUNC:
        VerifyCustomFunction(node);
        break;
    default: // CURRENT_DATE and its kin keep their preset type; EXISTS is the statement's
        break;
    }
}

bool TQUELDAExprVerifier::VerifyAggregate(TQUELDAExprToken& node)
{
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    // Leaves before touching any argument, so functions without arguments can pass through to the
    // other families. Every aggregate, COUNT included, must have argument 0.
    if (!IsAggregateOperator(op)) return false;
    TQUELDAExprToken* argument = &Argument(node, 0);
    const bool allow = FAllowUnknownTypes;
    switch (op) {
    case eoSUM:
    case eoRUNSUM:
        CheckNumericTypes(*argument, allow);
        SumResult(node, *argument);
        break;
    case eoAVG:
        // AVG takes dates and times too, and SumResult then leaves their type as it is. SUM
        // accepts numbers only.
        CheckNumericDateTimeTypes(*argument, allow);
        SumResult(node, *argument);
        break;
    case eoCOUNT:
        SetType(node, dtInteger, 4);
        break;
    case eoMIN:
    case eoMAX:
        CheckStringNumericDateTimeTypes(*argument, allow);
        // An open type can get this far only if unknown types are allowed; Float serves as the
        // type in that case.
        if (argument->FDataType == dtNone) {
            SetType(node, dtFloat, 8);
        } else {
            TakeType(node, *argument);
            // The smallest or largest auto-increment value is an ordinary integer, so the
            // auto-increment subtype is not passed on.
            if (node.FDataType == dtInteger) node.FSubType = 0;
        }
        break;
    case eoSTDDEV:
        CheckNumericTypes(*argument, allow);
        SetType(node, dtFloat, 8);
        break;
    default: // LIST
        CheckStringTypes(*argument, allow);
        // The separator is optional, but must be text when given. The list itself is a memo
        // whatever kind of text goes in.
        if (TQUELDAExprToken* separator = node.GetArgumentExpToken(1)) CheckStringTypes(*separator, allow);
        SetType(node, dtBlob, 8, dstMemo);
        break;
    }
    return true;
}

bool TQUELDAExprVerifier::VerifyTextFunction(TQUELDAExprToken& node)
{
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    // These helpers fetch an argument, raise if it is missing, give a parameter its type and check
    // it. Calling one without using its result is therefore a check, not dead code.
    auto arg = [&](int index) -> TQUELDAExprToken& { return Argument(node, index); };
    auto text = [&](int index) -> TQUELDAExprToken& { return TextArgument(node, index); };
    auto integer = [&](int index) -> TQUELDAExprToken& { return IntegerArgument(node, index); };
    switch (op) {
    case eoUPPER:
    case eoLOWER:
        TextResultFrom(node, text(0));
        return true;
    case eoSUBSTRING:
        text(0);
        integer(1);
        if (node.GetArgumentExpToken(2)) integer(2);
        // The result keeps the size of the whole source, as the requested length is not used for
        // it. Argument 0 is read after text(0), so a parameter already has its string type.
        TextResultFrom(node, arg(0));
        return true;
    case eoREPLACE:
        text(0);
        text(1);
        // The third argument is the text that is worked on, so the result's type and size follow
        // it and not the first two.
        TextResultFrom(node, text(2));
        return true;
    case eoPOS:
    case eoOCCURS:
        text(0);
        text(1);
        SetType(node, dtInteger, 4);
        return true;
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
        text(0);
        // Argument 0 only has to be text; the result takes its type and size from argument 1.
        TextResultFrom(node, text(1));
        return true;
    case eoLENGTH:
        text(0);
        SetType(node, dtInteger, 4);
        return true;
    case eoLEFT:
    case eoRIGHT:
        TextResultFrom(node, text(0));
        integer(1);
        return true;
    case eoREPEAT: {
        const TQUELDAExprToken& source = text(0);
        integer(1);
        TextResultFrom(node, source);
        const TQUELDAExprToken& count = arg(1);
        // Only a constant count is known at this point. With a column, expression or parameter as
        // the count the node keeps the source's size.
        if (count.FTokenType == etCONST && !count.FIsParameter) {
            // The declared size follows the produced text, at most 512 characters.
            const std::int64_t n = std::max(NumericValueToInt32(count.FDataType, count.Value()), 0);
            // Sizes include one extra place, so it is taken off before multiplying and added back
            // once. A source of size 11 repeated 3 times gives 10 * 3 + 1 = 31; size 101 repeated
            // 10 times is capped at 512 + 1 = 513. A zero or negative count gives 1.
            const std::int64_t produced = std::min<std::int64_t>((source.FDataSize - 1) * n, 512);
            kvx::SetValueSize(node, static_cast<std::int32_t>(std::max<std::int64_t>(produced, 0)) + 1);
        }
        return true;
    }
    case eoCONCAT: {
        const TQUELDAExprToken& left = text(0);
        const TQUELDAExprToken& right = text(1);
        // One memo is enough to make the joined text a memo; two strings stay a string.
        const bool memo = left.FDataType == dtBlob || right.FDataType == dtBlob;
        SetType(node, memo ? dtBlob : dtString, kvx::JoinedTextSize(left.FDataSize, right.FDataSize),
                memo ? std::uint8_t{dstMemo} : std::uint8_t{0});
        return true;
    }
    default:
        return false;
    }
}

bool TQUELDAExprVerifier::VerifyNumericFunction(TQUELDAExprToken& node)
{
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    const bool allow = FAllowUnknownTypes;
    auto arg = [&](int index) -> TQUELDAExprToken& { return Argument(node, index); };
    auto number = [&](int index) -> TQUELDAExprToken& { return NumberArgument(node, index); };
    switch (op) {
    case eoABS:
        TakeType(node, number(0));
        return true;
    case eoROUND:
    case eoTRUNCATE:
        number(0);
        if (node.GetArgumentExpToken(1)) IntegerArgument(node, 1);
        // Reading the argument again after number(0) matters for a parameter, which has become a
        // Float by then and hands that type to the result.
        TakeType(node, arg(0));
        return true;
    case eoMOD: {
        TQUELDAExprToken& left = arg(0);
        TQUELDAExprToken& right = arg(1);
        CheckIntegerTypes(left, allow);
        CheckIntegerTypes(right, allow);
        CheckBinaryTypes(eoMOD, left, right, allow, FSetupParameters);
        // One LargeInt operand makes the result a LargeInt of 8 bytes; otherwise it is an Integer
        // of 4.
        const bool large = left.FDataType == dtLargeInt || right.FDataType == dtLargeInt;
        SetType(node, large ? dtLargeInt : dtInteger, large ? 8 : 4);
        return true;
    }
    case eoACOS: case eoASIN: case eoATAN: case eoCOS: case eoCOT: case eoDEGREES: case eoEXP: case eoLOG:
    case eoLOG10: case eoRADIANS: case eoSIN: case eoSQRT: case eoTAN:
        number(0);
        SetType(node, dtFloat, 8);
        return true;
    case eoATAN2:
    case eoPOWER:
        number(0);
        number(1);
        SetType(node, dtFloat, 8);
        return true;
    case eoCEILING:
    case eoFLOOR:
        number(0);
        // The result is a LargeInt for any numeric argument, even a SmallInt.
        SetType(node, dtLargeInt, 8);
        return true;
    case eoPI:
        SetType(node, dtFloat, 8);
        return true;
    case eoRAND:
        if (node.GetArgumentExpToken(0)) IntegerArgument(node, 0);
        SetType(node, dtFloat, 8);
        return true;
    case eoSIGN:
        number(0);
        SetType(node, dtInteger, 4);
        return true;
    default:
        return false;
    }
}

void TQUELDAExprVerifier::VerifyCustomFunction(TQUELDAExprToken& node)
{
    TQUELDACustomFunctionInfo info;
    // A name that is not found raises no error here, and the argument types then go unchecked.
    if (FindFunction(FOwner, node.FTokenLiteral, info)) {
        // Only positions that are both declared and supplied are compared. A difference between
        // the two counts is not reported at this point.
        const int count = std::min(static_cast<int>(info.Params.size()), node.ArgumentCount());
        for (int i = 0; i < count; ++i) {
            TQUELDAExprToken* argument = node.GetArgumentExpToken(i);
            if (!argument) ExpectedExpressionError(node, "expression");
            // A temporary node plays the declared parameter, so the general argument rule can be
            // used. It borrows the argument's place because an error about the declared type would
            // otherwise have no position.
            TQUELDAExprToken declared;
            declared.FDataType = info.Params[static_cast<std::size_t>(i)].DataType;
            declared.FSubType = info.Params[static_cast<std::size_t>(i)].SubType;
            declared.FLine = argument->FLine;
            declared.FColumn = argument->FColumn;
            CheckArgumentTypes(declared, *argument, FAllowUnknownTypes, FSetupParameters);
        }
    }
    TransformBoolean(node);
}

TQUELDAExprToken& TQUELDAExprVerifier::Argument(TQUELDAExprToken& node, int index)
{
    TQUELDAExprToken* argument = node.GetArgumentExpToken(index);
    // Covers an index without an argument as well as an empty slot. The error is about the
    // function node, as there is no argument to name.
    if (!argument) ExpectedExpressionError(node, "expression");
    return *argument;
}

TQUELDAExprToken& TQUELDAExprVerifier::TextArgument(TQUELDAExprToken& node, int index)
{
    TQUELDAExprToken& argument = Argument(node, index);
    // The parameter is typed before the check so that it passes as a string even when unknown
    // types are refused. NumberArgument and IntegerArgument follow the same order.
    TextParameter(&argument);
    CheckStringTypes(argument, FAllowUnknownTypes);
    return argument;
}

TQUELDAExprToken& TQUELDAExprVerifier::NumberArgument(TQUELDAExprToken& node, int index)
{
    TQUELDAExprToken& argument = Argument(node, index);
    FloatParameter(&argument);
    CheckNumericTypes(argument, FAllowUnknownTypes);
    return argument;
}

TQUELDAExprToken& TQUELDAExprVerifier::IntegerArgument(TQUELDAExprToken& node, int index)
{
    TQUELDAExprToken& argument = Argument(node, index);
    IntegerParameter(&argument);
    CheckIntegerTypes(argument, FAllowUnknownTypes);
    return argument;
}

// Finds one result type for the arguments from start up to, but not including, end; a negative end
// means all of them. The arguments must have been verified already, since their types and sizes
// are compared.
void TQUELDAExprVerifier::ApplyResultRule(TQUELDAExprToken& node, int start, const std::string& name, int end)
{
    const int count = end < 0 ? node.ArgumentCount() : std::min(end, node.ArgumentCount());
    if (start >= count || !node.FArgumentExpTokens[static_cast<std::size_t>(start)])
        ExpectedExpressionError(node, "expression");
    bool anyValue = false;
    for (int i = start; i < count; ++i) {
        const TQUELDAExprToken* argument = node.GetArgumentExpToken(i);
        // Every slot in the range is proved present here, which lets the loops below dereference
        // them without a test.
        if (!argument) ExpectedExpressionError(node, "expression");
        anyValue = anyValue || !IsNullLiteral(argument);
    }
    TQUELDAExprToken& first = *node.FArgumentExpTokens[static_cast<std::size_t>(start)];
    if (!anyValue)
        GeneralError(first, "At least one of the " + name + " expression arguments must be a non-NULL value");
    // Neighbours are compared in pairs, so a date literal converted in one pair is the typed
    // partner in the next. For a date column followed by two text constants, the first constant
    // becomes a date and then converts the second.
    for (int i = start; i + 1 < count; ++i) {
        TQUELDAExprToken& earlier = *node.FArgumentExpTokens[static_cast<std::size_t>(i)];
        TQUELDAExprToken& later = *node.FArgumentExpTokens[static_cast<std::size_t>(i + 1)];
        VerifyDateTimeLiteral(earlier, later);
        // The literal may stand on either side, so both directions are tried. Once one side is
        // converted, the other call finds no text constant and does nothing.
        VerifyDateTimeLiteral(later, earlier);
        // Unknown types are allowed here whatever FAllowUnknownTypes says, so an untyped NULL
        // among the values is no error.
        CheckArgumentTypes(earlier, later, true, FSetupParameters);
    }
    TakeType(node, first);
    // A first value whose type is not known yet (a group column in the
    // check of a HAVING condition over the source columns) leaves the
    // node's type open: a later value's type would be a wrong guess that
    // the condition around it is checked against, and the check over the
    // result columns gives the type.
    if (FAllowUnknownTypes && first.FDataType == dtNone && !first.FIsParameter && !IsNullLiteral(&first))
        return;
    for (int i = start; i < count; ++i) {
        const TQUELDAExprToken& argument = *node.FArgumentExpTokens[static_cast<std::size_t>(i)];
        // The widest argument supplies the whole type, not just the size: an Integer of 4 bytes
        // followed by a LargeInt of 8 gives a LargeInt, and strings of sizes 11, 21 and 5 give 21.
        // On equal size and decimals the earlier type stays.
        if (argument.FDataSize > node.FDataSize || argument.FDataDecimals > node.FDataDecimals)
            TakeType(node, argument);
    }
    TransformBoolean(node);
}
