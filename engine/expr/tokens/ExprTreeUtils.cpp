// Tree rewrites, predicates, numeric reading of constants and the text form
// of expression trees.
#include "engine/expr/tokens/ExprTreeUtils.h"

#include "engine/foundation/text/TypeTexts.h"
#include "engine/expr/values/ValueForms.h"
#include "platform/rtl/Win1252.h"

#include <utility>

namespace {


// Walks the children a predicate looks at; stops at the first true answer.
template <typename Visit>
bool AnyChild(const TQUELDAExprToken& node, Visit visit)
{
    // The node's kind decides which links are followed; children hanging on other links are not
    // visited. Missing children are passed on as nullptr, so each visitor has to accept null. Left
    // goes before right and arguments go in order, which FindFirstFieldToken relies on.
    switch (node.FTokenType) {
    case etUNARY:
        return visit(node.FLeftExpToken.get());
    case etBINARY:
    case etCOMPARE:
        return visit(node.FLeftExpToken.get()) || visit(node.FRightExpToken.get());
    case etEXTBINARY:
    case etFUNC:
        for (const ExprTreePtr& arg : node.FArgumentExpTokens)
            if (visit(arg.get())) return true;
        return false;
    default:
        return false;
    }
}

bool HasKind(const TQUELDAExprToken* tree, TQUELDAExprTokenType kind)
{
    if (!tree) return false;
    if (tree->FTokenType == kind) return true;
    return AnyChild(*tree, [kind](const TQUELDAExprToken* t) { return HasKind(t, kind); });
}

bool PositionAfter(const TQUELDAExprToken* a, const TQUELDAExprToken* b)
{
    return a->FLine > b->FLine || (a->FLine == b->FLine && a->FColumn > b->FColumn);
}

void Join(std::string& text, const std::string& word)
{
    // An empty word adds no space, so a missing operand leaves no double or trailing blank.
    if (!text.empty() && !word.empty()) text += ' ';
    text += word;
}

std::string ArgText(const TQUELDAExprToken& node, int index)
{
    return ExpressionToText(node.GetArgumentExpToken(index));
}

const char* ExtractPartName(std::uint8_t op)
{
    static const char* const names[] = {"YEAR", "MONTH", "WEEK", "DAY", "DAYOFWEEK",
                                        "DAYOFYEAR", "HOUR", "MINUTE", "SECOND", "MSECOND"};
    // The names stand in the order of the extract operators and are picked by distance:
    // eoEXTRACTYEAR + 3 gives "DAY". There is no range check here; FunctionText tests the range
    // before it calls.
    return names[op - eoEXTRACTYEAR];
}

std::string FunctionText(const TQUELDAExprToken& node)
{
    std::string text = node.FTokenLiteral + "(";
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    if (op == eoTRIMLEADING || op == eoTRIMTRAILING || op == eoTRIMBOTH) {
        text += op == eoTRIMLEADING ? "LEADING" : op == eoTRIMTRAILING ? "TRAILING" : "BOTH";
        // TRIM puts its keyword before the first argument, giving a form like TRIM(LEADING x,y).
        text += " " + ArgText(node, 0) + "," + ArgText(node, 1);
    } else if (op == eoCAST) {
        // The target type of a CAST is not an argument: it is the type of the node itself, so it
        // is spelled from the node's type fields.
        text += ArgText(node, 0) + "," +
                DataTypeToSQLStr(node.FDataType, node.FSubType, static_cast<std::uint16_t>(node.FDataSize),
                                 node.FDataDecimals);
    } else if (op >= eoEXTRACTYEAR && op <= eoEXTRACTMSECOND) {
        text += std::string(ExtractPartName(op)) + "," + ArgText(node, 0);
    } else {
        for (int i = 0; i < node.ArgumentCount(); ++i) {
            if (i) text += ",";
            text += ArgText(node, i);
        }
    }
    return text + ")";
}

} // namespace

void SwapOperands(TQUELDAExprToken& node)
{
    // Both children keep the same parent, so their FUpperExpToken links need no change.
    std::swap(node.FLeftExpToken, node.FRightExpToken);
}

void MirrorComparisonOperator(TQUELDAExprToken& node)
{
    // The literal follows, so that plans and messages show the comparison
    // that is evaluated.
    const auto mirror = [&](TQUELDAExprOperator op, const char* from, const char* to) {
        node.FTokenOperator = op;
        if (node.FTokenLiteral == from)
            node.FTokenLiteral = to;
    };
    switch (node.FTokenOperator) {
    // Mirroring is not negation: "<" becomes ">" and not ">=". Operators outside these four are
    // left alone.
    case eoLT: mirror(eoGT, "<", ">"); break;
    case eoGT: mirror(eoLT, ">", "<"); break;
    case eoLE: mirror(eoGE, "<=", ">="); break;
    case eoGE: mirror(eoLE, ">=", "<="); break;
    default: break;
    }
}

void ReverseComparison(TQUELDAExprToken& node)
{
    // The two steps belong together. Swapping the operands or mirroring the operator alone changes
    // the meaning; both together turn "5 < x" into "x > 5", which is the same condition.
    MirrorComparisonOperator(node);
    SwapOperands(node);
}

namespace {

// The parent's owning slot (operand or argument) that holds child.
ExprTreePtr* SlotOf(TQUELDAExprToken& parent, const TQUELDAExprToken& child)
{
    // Children are matched by address, not by content, so two equal looking siblings are never
    // confused.
    if (parent.FLeftExpToken.get() == &child) return &parent.FLeftExpToken;
    if (parent.FRightExpToken.get() == &child) return &parent.FRightExpToken;
    for (ExprTreePtr& arg : parent.FArgumentExpTokens)
        if (arg.get() == &child) return &arg;
    return nullptr;
}

} // namespace

void ExchangeTokens(TQUELDAExprToken& a, TQUELDAExprToken& b)
{
    TQUELDAExprToken* parentA = a.FUpperExpToken;
    TQUELDAExprToken* parentB = b.FUpperExpToken;
    ExprTreePtr* slotA = parentA ? SlotOf(*parentA, a) : nullptr;
    ExprTreePtr* slotB = parentB ? SlotOf(*parentB, b) : nullptr;
    // A root has no slot in a parent, so an exchange that involves one does nothing at all.
    if (!slotA || !slotB) return;
    // Swapping the owners frees neither subtree, and the parent links are crossed over afterwards.
    // It also works for two children of one parent. Neither node may lie below the other, as a
    // subtree would then end up owning itself.
    slotA->swap(*slotB);
    a.FUpperExpToken = parentB;
    b.FUpperExpToken = parentA;
}

void AppendAndCondition(ExprTreePtr& tree, ExprTreePtr condition)
{
    if (!tree) {
        // The first condition becomes the tree as it is, without an AND above it.
        tree = std::move(condition);
        return;
    }
    auto node = std::make_unique<TQUELDAExprToken>();
    node->FTokenType = etBINARY;
    node->FTokenOperator = eoAND;
    node->FTokenLiteral = "AND";
    node->FDataType = dtBoolean;
    // A boolean value is a 16-bit word, hence two bytes.
    node->SetDataSize(2);
    node->FLeftExpToken = std::move(tree);
    node->FRightExpToken = std::move(condition);
    // The parent links must follow the move, since ExchangeTokens and other upward steps depend on
    // them. Appending a, b and c in turn gives (a AND b) AND c, so each call adds one level to the
    // depth.
    node->FLeftExpToken->FUpperExpToken = node.get();
    if (node->FRightExpToken) node->FRightExpToken->FUpperExpToken = node.get();
    tree = std::move(node);
}

bool ExpressionHasFields(const TQUELDAExprToken* tree)
{
    return HasKind(tree, etFIELD);
}

bool ExpressionHasConstants(const TQUELDAExprToken* tree)
{
    return HasKind(tree, etCONST);
}

bool IsAggregateOperator(std::uint8_t op)
{
    switch (OperationOf(op)) {
    case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG: case eoSTDDEV: case eoLIST:
        return true;
    default:
        return false;
    }
}

bool ExpressionHasNonAggregateFields(const TQUELDAExprToken* tree)
{
    if (!tree) return false;
    if (tree->FTokenType == etFIELD) return true;
    // The search ends at an aggregate, so fields inside it do not count: SUM(x + y) answers false,
    // while SUM(x) + y answers true because of y. The field test above has to be made on the node
    // itself before its children are tried.
    if (tree->FTokenType == etFUNC && IsAggregateOperator(tree->FTokenOperator)) return false;
    return AnyChild(*tree, ExpressionHasNonAggregateFields);
}

bool ExpressionHasAggregates(const TQUELDAExprToken* tree)
{
    // Comparisons are not entered: SUM(x) + 5 answers true, SUM(x) > 5 answers false.
    if (!tree || tree->FTokenType == etCOMPARE) return false;
    if (tree->FTokenType == etFUNC && IsAggregateOperator(tree->FTokenOperator)) return true;
    return AnyChild(*tree, ExpressionHasAggregates);
}

bool ExpressionHasTextSearch(const TQUELDAExprToken* tree)
{
    if (!tree) return false;
    if (IsTextSearchToken(tree)) return true;
    return AnyChild(*tree, ExpressionHasTextSearch);
}

bool ExpressionHasNot(const TQUELDAExprToken* tree)
{
    if (!tree) return false;
    if (tree->FTokenType == etUNARY) return OperationOf(tree->FTokenOperator) == eoNOT;
    return AnyChild(*tree, ExpressionHasNot);
}

bool IsCaseFunction(const TQUELDAExprToken* node)
{
    return node && node->FTokenType == etFUNC &&
           (OperationOf(node->FTokenOperator) == eoUPPER || OperationOf(node->FTokenOperator) == eoLOWER);
}

bool IsCaseFunctionOfField(const TQUELDAExprToken* node)
{
    // The one argument must be the field itself. UPPER(name) qualifies, UPPER(TRIM(name)) does
    // not.
    return IsCaseFunction(node) && node->ArgumentCount() == 1 && node->FArgumentExpTokens[0] &&
           node->FArgumentExpTokens[0]->FTokenType == etFIELD;
}

bool IsTextSearchToken(const TQUELDAExprToken* node)
{
    return node && node->FTokenType == etFUNC && OperationOf(node->FTokenOperator) == eoTEXTSEARCH;
}

TQUELDAExprToken* FindFirstFieldToken(TQUELDAExprToken* tree)
{
    if (!tree) return nullptr;
    if (tree->FTokenType == etFIELD) return tree;
    TQUELDAExprToken* found = nullptr;
    // Uses AnyChild for its order and early stop: the visit that finds a field ends the walk, so
    // `found` is the leftmost one. The const_cast only restores the access the caller already had,
    // as the tree came in non-const.
    AnyChild(*tree, [&found](const TQUELDAExprToken* t) {
        found = FindFirstFieldToken(const_cast<TQUELDAExprToken*>(t));
        return found != nullptr;
    });
    return found;
}

const TQUELDAExprToken* LastPositionedToken(const TQUELDAExprToken* node)
{
    if (!node) return nullptr;
    switch (node->FTokenType) {
    case etUNARY:
        // A unary node without an operand stands for itself.
        return node->FLeftExpToken ? LastPositionedToken(node->FLeftExpToken.get()) : node;
    case etBINARY:
    case etCOMPARE: {
        const TQUELDAExprToken* left = LastPositionedToken(node->FLeftExpToken.get());
        const TQUELDAExprToken* right = LastPositionedToken(node->FRightExpToken.get());
        // The operator's own node is returned only when both operands are missing.
        if (!left) return right ? right : node;
        if (!right) return left;
        // When both sides have the same position the left one wins.
        return PositionAfter(right, left) ? right : left;
    }
    default:
        // Functions, IN, BETWEEN and leaves answer with the node itself; their arguments are not
        // searched. For "a = UPPER(b)" the candidates are a and the UPPER node.
        return node;
    }
}

TQUELDAExprOperator AggregateOperatorByName(const std::string& name)
{
    // Makes the match independent of case. The names below give the same eight operators that
    // IsAggregateOperator accepts, so a new aggregate has to be added in both places.
    const std::string upper = rtl::UpperCase(name);
    if (upper == "SUM") return eoSUM;
    if (upper == "RUNSUM") return eoRUNSUM;
    if (upper == "AVG") return eoAVG;
    if (upper == "STDDEV") return eoSTDDEV;
    if (upper == "MIN") return eoMIN;
    if (upper == "MAX") return eoMAX;
    if (upper == "COUNT") return eoCOUNT;
    if (upper == "LIST") return eoLIST;
    return eoNOTDEFINED;
}

double NumericValueToFloat(std::uint8_t dataType, const void* value)
{
    using kvx::ReadValue;
    switch (dataType) {
    case dtSmallInt: return ReadValue<std::int16_t>(value);
    case dtInteger: return ReadValue<std::int32_t>(value);
    case dtFloat: return ReadValue<double>(value);
    // The currency value is an integer scaled by 10,000: 12.5 is held as 125000 and divided back
    // here.
    case dtDecimal: return static_cast<double>(kvx::BcdToCurrencyValue(value)) / 10000.0;
    case dtWord: return ReadValue<std::uint16_t>(value);
    // Above 2^53 a double cannot hold every integer, so large values may be rounded.
    case dtLargeInt: return static_cast<double>(ReadValue<std::int64_t>(value));
    // A type that is not numeric gives 0, which looks the same as a real zero; callers have to
    // check the type themselves.
    default: return 0;
    }
}

std::int32_t NumericValueToInt32(std::uint8_t dataType, const void* value)
{
    using kvx::ReadValue;
    switch (dataType) {
    case dtSmallInt: return ReadValue<std::int16_t>(value);
    case dtInteger: return ReadValue<std::int32_t>(value);
    case dtWord: return ReadValue<std::uint16_t>(value);
    // Keeps only the first four bytes, the low half in little-endian memory: 4,294,967,301 gives
    // 5. Callers that need the full number must not use this form.
    case dtLargeInt: return static_cast<std::int32_t>(ReadValue<std::uint32_t>(value));
    // FLOAT and DECIMAL end here as well and give 0.
    default: return 0;
    }
}

std::string ExpressionToText(const TQUELDAExprToken* tree)
{
    // A missing child reads as empty text, which lets the cases below join operands without
    // testing for null.
    if (!tree) return {};
    const TQUELDAExprToken& node = *tree;
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    std::string text;
    switch (node.FTokenType) {
    case etUNARY:
        if (op == eoNOT) {
            text = node.FTokenLiteral;
            Join(text, ExpressionToText(node.FLeftExpToken.get()));
            return text;
        }
        return node.FTokenLiteral;
    case etBINARY:
    case etCOMPARE:
        // No parentheses are written, so the text shows the order of the nodes but not their
        // grouping: the tree for (a + b) * c reads "a + b * c".
        text = ExpressionToText(node.FLeftExpToken.get());
        Join(text, node.FTokenLiteral);
        Join(text, ExpressionToText(node.FRightExpToken.get()));
        return text;
    case etEXTBINARY:
        // In these nodes argument 0 is the tested operand and the others follow the operator, so
        // the loops below start at 1.
        text = ArgText(node, 0);
        Join(text, node.FTokenLiteral);
        if (op == eoIN || op == eoNOTIN) {
            text += " (";
            for (int i = 1; i < node.ArgumentCount(); ++i) {
                // The list is joined with spaces around each comma: "x IN (1 , 2)".
                if (i > 1) text += " , ";
                text += ArgText(node, i);
            }
            return text + ")";
        }
        if (op == eoBETWEEN || op == eoNOTBETWEEN) {
            for (int i = 1; i < node.ArgumentCount(); ++i) {
                // Only the leading blank is written here; Join adds the one after AND, giving "x
                // BETWEEN 1 AND 5".
                if (i > 1) text += " AND";
                Join(text, ArgText(node, i));
            }
            return text;
        }
        for (int i = 1; i < node.ArgumentCount(); ++i) Join(text, ArgText(node, i));
        return text;
    case etFUNC:
        return FunctionText(node);
    default:
        return node.FTokenLiteral;
    }
}
