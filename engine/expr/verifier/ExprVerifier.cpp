// The verifier's walk: parent links, column binding, operators and
// extended predicates with their result types, and the Boolean rewrite.
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/expr/tokens/ExprTree.h"
#include "engine/expr/tokens/ExprNodeSize.h"

#include "engine/expr/tokens/ExprTreeUtils.h"

#include <algorithm>

// Walks an expression tree depth first, so operands have their types before the node above derives
// its own. VerifyExpression checks the depth, stores the options in members and starts VerifyNode,
// which links the parent and picks a handler by node kind. The operator handlers visit their
// operands, convert date and time text, run the type checks and then write the result into the
// node. Column and constant leaves may be rewritten in place as comparisons with TRUE, which
// depends on the parent link. Errors leave by raising, so a refused tree can be partly completed.
bool VerifierIsInteger(std::uint8_t t) { return t == dtSmallInt || t == dtInteger || t == dtWord || t == dtLargeInt; }
// Unlike kvx::IsNumberType this excludes BOOLEAN, so a Boolean operand finds no rule in
// NumberResult.
bool VerifierIsNumber(std::uint8_t t) { return VerifierIsInteger(t) || t == dtFloat || t == dtDecimal; }

namespace {

bool IsSmallInteger(std::uint8_t t) { return t == dtSmallInt || t == dtInteger || t == dtWord; }

// Numbers under "+", "-" and "*".
std::uint8_t NumberResult(std::uint8_t l, std::uint8_t r)
{
    // FLOAT wins over DECIMAL, DECIMAL over LARGEINT, and the smaller integers always give
    // INTEGER, even SMALLINT with SMALLINT. dtNone means that a side is not a number.
    if (IsSmallInteger(l) && IsSmallInteger(r)) return dtInteger;
    if (VerifierIsInteger(l) && r == dtLargeInt) return dtLargeInt;
    if (l == dtLargeInt && IsSmallInteger(r)) return dtLargeInt;
    if (VerifierIsInteger(l) && r == dtFloat) return dtFloat;
    if (VerifierIsInteger(l) && r == dtDecimal) return dtDecimal;
    if (l == dtFloat && VerifierIsNumber(r)) return dtFloat;
    if (l == dtDecimal && (VerifierIsInteger(r) || r == dtDecimal)) return dtDecimal;
    if (l == dtDecimal && r == dtFloat) return dtFloat;
    return dtNone;
}

// Several rules are written for one operand order only; the caller tries the other order when this
// returns dtNone.
std::uint8_t PairResult(std::uint8_t op, std::uint8_t l, std::uint8_t r)
{
    switch (op) {
    case eoADD:
    case eoCONCAT:
        if (l == dtString && r == dtString) return dtString;
        if (l == dtString && r == dtBlob) return dtBlob;
        if (l == dtBlob && (r == dtString || r == dtBlob)) return dtBlob;
        if ((l == dtDate || l == dtTime || l == dtTimeStamp) && VerifierIsInteger(r)) return l;
        return NumberResult(l, r);
    case eoSUB:
        // Days between two dates and milliseconds between two times fit an INTEGER. A difference
        // between time stamps can reach about 3.2 x 10^14 milliseconds, which does not, and is
        // typed FLOAT.
        if (l == dtDate && r == dtDate) return dtInteger;
        if (l == dtTime && r == dtTime) return dtInteger;
        if (l == dtTimeStamp && (r == dtDate || r == dtTime || r == dtTimeStamp)) return dtFloat;
        if ((l == dtDate || l == dtTime || l == dtTimeStamp) && VerifierIsInteger(r)) return l;
        return NumberResult(l, r);
    case eoMUL:
        return NumberResult(l, r);
    case eoDIV:
        // Dividing two integers gives FLOAT, so 1 / 2 is not typed as an integer.
        if (VerifierIsInteger(l) && VerifierIsInteger(r)) return dtFloat;
        if (VerifierIsInteger(l) && r == dtDecimal) return dtDecimal;
        if ((l == dtFloat && VerifierIsNumber(r)) || (r == dtFloat && VerifierIsNumber(l))) return dtFloat;
        if (l == dtDecimal && (VerifierIsInteger(r) || r == dtDecimal)) return dtDecimal;
        return dtNone;
    case eoMOD:
        if (IsSmallInteger(l) && IsSmallInteger(r)) return dtInteger;
        if (VerifierIsInteger(l) && VerifierIsInteger(r)) return dtLargeInt;
        return dtNone;
    default:
        return dtNone;
    }
}

std::int32_t SizeOfType(std::uint8_t type)
{
    switch (type) {
    case dtDate: case dtInteger: case dtTime: return 4;
    case dtBlob: case dtFloat: case dtTimeStamp: case dtLargeInt: return 8;
    case dtBoolean: case dtSmallInt: case dtWord: return 2;
    case dtDecimal: return 34;
    // A text has no fixed size; its size has to come from the operands.
    default: return 0;
    }
}

bool IsTextOrBlob(std::uint8_t t) { return t == dtString || t == dtBlob; }

} // namespace

// The result type, sub-type, size and decimals of a two-operand operator.
static void SetBinaryResult(TQUELDAExprToken& node, const TQUELDAExprToken& left, const TQUELDAExprToken& right)
{
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    const std::uint8_t l = left.FDataType, r = right.FDataType;
    std::uint8_t type;
    if ((op >= eoEQ && op <= eoLE) || op == eoAND || op == eoOR) {
        type = dtBoolean;
    } else {
        type = PairResult(op, l, r);
        // INTEGER + DATE has no rule as written, but swapped it is DATE + INTEGER and gives DATE.
        if (type == dtNone) type = PairResult(op, r, l);
    }
    node.FDataType = type;
    const bool concat = op == eoADD || op == eoCONCAT;
    // Joining text with a BLOB, or a BLOB with anything, yields a memo. Otherwise one money
    // operand makes the result money under the four basic operators, but not under MOD or a
    // comparison.
    if (concat && (l == dtBlob || (IsTextOrBlob(l) && IsTextOrBlob(r) && l != r))) node.FSubType = dstMemo;
    else if ((concat || op == eoSUB || op == eoMUL || op == eoDIV) &&
             (left.FSubType == dstMoney || right.FSubType == dstMoney))
        node.FSubType = dstMoney;
    else node.FSubType = 0;
    node.FDataDecimals = 0;
    // Joined text needs room for both operands, so this case comes before the rules that take a
    // size from the type or the wider side.
    if (concat && IsTextOrBlob(l) && IsTextOrBlob(r)) {
        kvx::SetValueSize(node, kvx::JoinedTextSize(left.FDataSize, right.FDataSize));
    } else if (type == dtString) {
        kvx::SetValueSize(node, std::max(left.FDataSize, right.FDataSize));
    } else {
        kvx::SetValueSize(node, SizeOfType(type));
        // The larger scale is kept for every DECIMAL result, products included: operands with 2
        // and 4 decimals give 4.
        if (type == dtDecimal) node.FDataDecimals = std::max(left.FDataDecimals, right.FDataDecimals);
    }
}

void TQUELDAExprVerifier::VerifyExpression(TQUELDAExprToken* root, bool TransformBooleans, bool AllowUnknownTypes,
                                           bool SetupParameters)
{
    if (!root) return;
    // Trees come from the parser or a peer, both bounded; what the engine
    // combined of them stays within the margin. Deeper is refused before
    // the walk below recurses into it.
    constexpr int bound = QUELDAMaxExprDepth + QUELDAExprDepthMargin;
    const TQUELDAExprToken* beyond = nullptr;
    if (ExprTreeDepth(root, bound, &beyond) > bound)
        RaiseNestingLimit(NestingLimitText(bound) + " in " + FErrorContext, beyond->FLine, beyond->FColumn,
                          FErrorDBName, FErrorTableName);
    // The handlers read these options during the walk, so they are set before it starts.
    FTransformBooleans = TransformBooleans;
    FAllowUnknownTypes = AllowUnknownTypes;
    FSetupParameters = SetupParameters;
    VerifyNode(*root, nullptr);
}

void TQUELDAExprVerifier::VerifyNode(TQUELDAExprToken& node, TQUELDAExprToken* parent)
{
    // The link is set before the handler runs because TransformBoolean looks at the parent to
    // decide on the rewrite.
    node.FUpperExpToken = parent;
    switch (node.FTokenType) {
    case etUNARY:
        VerifyUnary(node);
        break;
    case etBINARY:
        VerifyBinary(node);
        break;
    case etEXTBINARY:
        VerifyExtended(node);
        break;
    case etFIELD:
        // "*" names no single column, so the owner is not asked to bind it.
        if (node.FFieldName != "*" && FOwner && !FOwner->VerifyField(node))
            ExpectedTokenTypesError(node, TokenTypeBit(etFIELD));
        // This follows the binding because the rewrite depends on the column's data type, which
        // VerifyField fills in.
        TransformBoolean(node);
        break;
    case etCONST:
        TransformBoolean(node);
        break;
    case etFUNC:
        VerifyFunction(node);
        break;
    default:
        break;
    }
}

void TQUELDAExprVerifier::VerifyUnary(TQUELDAExprToken& node)
{
    if (!node.FLeftExpToken) ExpectedExpressionError(node, "expression");
    TQUELDAExprToken& operand = *node.FLeftExpToken;
    VerifyNode(operand, &node);
    // The operand is checked after its visit: under NOT an INTEGER column may by then have become
    // a comparison, which is BOOLEAN.
    CheckUnaryTypes(node.FTokenOperator, operand, FAllowUnknownTypes);
    if (OperationOf(node.FTokenOperator) == eoNOT) {
        node.FDataType = dtBoolean;
        node.FSubType = 0;
    } else {
        node.FDataType = operand.FDataType;
        node.FSubType = operand.FSubType;
    }
    kvx::SetValueSize(node, operand.FDataSize);
    node.FDataDecimals = operand.FDataDecimals;
}

void TQUELDAExprVerifier::VerifyBinary(TQUELDAExprToken& node)
{
    if (!node.FLeftExpToken || !node.FRightExpToken) ExpectedExpressionError(node, "expression");
    TQUELDAExprToken& left = *node.FLeftExpToken;
    TQUELDAExprToken& right = *node.FRightExpToken;
    VerifyNode(left, &node);
    VerifyNode(right, &node);
    // Either side may be the text, so both directions are tried. This precedes the type check,
    // which would otherwise see a string beside a date.
    VerifyDateTimeLiteral(left, right);
    VerifyDateTimeLiteral(right, left);
    CheckBinaryTypes(node.FTokenOperator, left, right, FAllowUnknownTypes, FSetupParameters);
    // The result is derived last, since literal conversion and parameter inference can still
    // change the operand types.
    SetBinaryResult(node, left, right);
}

void TQUELDAExprVerifier::VerifyExtended(TQUELDAExprToken& node)
{
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    TQUELDAExprToken* value = node.GetArgumentExpToken(0);
    if (!value || node.ArgumentCount() < 2) ExpectedExpressionError(node, "expression");
    // All arguments are checked up front because the code below dereferences them without further
    // tests.
    for (int i = 0; i < node.ArgumentCount(); ++i)
        if (!node.FArgumentExpTokens[static_cast<std::size_t>(i)]) ExpectedExpressionError(node, "expression");
    VerifyNode(*value, &node);
    if (op == eoLIKE || op == eoNOTLIKE) {
        TQUELDAExprToken& pattern = *node.FArgumentExpTokens[1];
        VerifyNode(pattern, &node);
        TQUELDAExprToken* escape = node.GetArgumentExpToken(2);
        if (escape) VerifyNode(*escape, &node);
        // An untyped "?" takes the other side's type here, before the string checks look at it.
        if (FSetupParameters) CheckBinaryParamTypes(*value, pattern);
        CheckStringTypes(*value, FAllowUnknownTypes);
        CheckStringTypes(pattern, FAllowUnknownTypes);
        if (escape) CheckStringTypes(*escape, FAllowUnknownTypes);
    } else {
        // Each item is checked against the value as if joined by "=". A text constant as the value
        // can itself turn into a DATE beside a DATE item, and later items are then checked against
        // that type.
        for (int i = 1; i < node.ArgumentCount(); ++i) {
            TQUELDAExprToken& item = *node.FArgumentExpTokens[static_cast<std::size_t>(i)];
            VerifyNode(item, &node);
            VerifyDateTimeLiteral(*value, item);
            VerifyDateTimeLiteral(item, *value);
            CheckBinaryTypes(eoEQ, *value, item, FAllowUnknownTypes, FSetupParameters);
        }
    }
    node.FDataType = dtBoolean;
    node.FSubType = 0;
    kvx::SetValueSize(node, 2);
    node.FDataDecimals = 0;
}

void TQUELDAExprVerifier::TransformBoolean(TQUELDAExprToken& node)
{
    if (!FTransformBooleans) return;
    switch (node.FDataType) {
    case dtBoolean: case dtSmallInt: case dtInteger: case dtWord: case dtLargeInt: break;
    default: return;
    }
    const TQUELDAExprToken* parent = node.FUpperExpToken;
    // A root without a parent counts as a logical position, as do the operands of NOT, AND and OR.
    // In "Active AND Age > 5" Active becomes "Active = TRUE", while Age stays as it is under ">".
    if (parent) {
        const std::uint8_t op = OperationOf(parent->FTokenOperator);
        const bool logical = (parent->FTokenType == etUNARY && op == eoNOT) ||
                             (parent->FTokenType == etBINARY && (op == eoAND || op == eoOR));
        if (!logical) return;
    }
    // The node becomes "copy = TRUE"; its children move to the copy.
    auto copy = std::make_unique<TQUELDAExprToken>();
    auto truth = std::make_unique<TQUELDAExprToken>();
    copy->Copy(node);
    copy->FLine = node.FLine;
    copy->FColumn = node.FColumn;
    copy->FParamExpToken = node.FParamExpToken;
    copy->FUpperExpToken = &node;
    copy->FLeftExpToken = std::move(node.FLeftExpToken);
    copy->FRightExpToken = std::move(node.FRightExpToken);
    copy->FArgumentExpTokens = std::move(node.FArgumentExpTokens);
    // The moved children still point to node as their parent and must be redirected to the copy.
    if (copy->FLeftExpToken) copy->FLeftExpToken->FUpperExpToken = copy.get();
    if (copy->FRightExpToken) copy->FRightExpToken->FUpperExpToken = copy.get();
    for (const ExprTreePtr& arg : copy->FArgumentExpTokens)
        if (arg) arg->FUpperExpToken = copy.get();
    truth->FTokenType = etCONST;
    truth->FTokenOperator = eoNOTDEFINED;
    truth->FTokenLiteral = "TRUE";
    truth->FDataType = dtBoolean;
    kvx::SetValueSize(*truth, 2);
    // A 16-bit Boolean is stored low byte first, so this byte carries the 1.
    truth->Value()[0] = 1;
    truth->FLine = node.FLine;
    truth->FColumn = node.FColumn;
    truth->FUpperExpToken = &node;

    // The node is changed in place rather than replaced, so the parent's pointer and the
    // references held by callers further up the walk stay valid.
    node.FTokenType = etBINARY;
    node.FTokenOperator = eoEQ;
    node.FTokenLiteral = "=";
    node.FDataType = dtBoolean;
    node.FSubType = 0;
    kvx::SetValueSize(node, 2);
    node.FDataDecimals = 0;
    // The parameter role went to the copy; the comparison itself is not a parameter.
    node.FIsParameter = false;
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    node.FArgumentExpTokens.clear();
    // The new operands are complete and are not visited again, so the copy is not rewritten a
    // second time.
    node.FLeftExpToken = std::move(copy);
    node.FRightExpToken = std::move(truth);
}
