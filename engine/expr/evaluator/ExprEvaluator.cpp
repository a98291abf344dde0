// The walk of the evaluator: operators, extended predicates, columns and
// constants; function nodes go to ExprFunctions.
#include "engine/expr/evaluator/ExprEvaluator.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/text/Like.h"
#include "engine/expr/functions/ExprFunctions.h"
#include "engine/expr/tokens/ExprNodeSize.h"
#include "engine/expr/evaluator/OperatorSupport.h"
#include "engine/expr/evaluator/Operators.h"

namespace kvx {

namespace {

[[noreturn]] [[gnu::noinline]] void RaiseOperandMissing(const TQUELDAExprToken& parent)
{
    GetEngineManager().RaiseError(QUELDA_SQLEXEC,
                                  {.Message = "Internal error: operand missing for " + parent.FTokenLiteral});
}

// The message is built out of line: the check stays a test per node.
inline TQUELDAExprToken& Operand(TQUELDAExprToken* node, const TQUELDAExprToken& parent)
{
    if (!node) [[unlikely]]
        RaiseOperandMissing(parent);
    return *node;
}

void EvaluateBinary(TQUELDAExprToken& node, const ExprEvalContext& context)
{
    const TQUELDAExprOperator op = OperationOf(node.FTokenOperator);
    TQUELDAExprToken& left = Operand(node.FLeftExpToken.get(), node);
    EvaluateNode(left, context);
    if (op == eoAND || op == eoOR) {
        const bool l = TruthOf(left);
        if (l == (op == eoOR)) { // the left side decides
            SetBooleanResult(node, l);
            return;
        }
    }
    TQUELDAExprToken& right = Operand(node.FRightExpToken.get(), node);
    EvaluateNode(right, context);
    if (op == eoADD && IsTextType(left.FDataType) && IsTextType(right.FDataType)) {
        SetValueSize(node, JoinedTextSize(left.FDataSize, right.FDataSize));
        node.FDataDecimals = 0;
    }
    EvaluateBinaryOperator(node.FTokenOperator, left, right, context.Locale, node);
}

void EvaluateCompare(TQUELDAExprToken& node, const ExprEvalContext& context)
{
    TQUELDAExprToken& left = Operand(node.FLeftExpToken.get(), node);
    TQUELDAExprToken& right = Operand(node.FRightExpToken.get(), node);
    EvaluateNode(left, context);
    EvaluateNode(right, context);
    if (IsTextType(left.FDataType))
        ComparePartialText(node.FTokenOperator, node.FPartialLength, node.FCaseInsensitive, context.Locale, node,
                           right, left);
    else
        EvaluateBinaryOperator(node.FTokenOperator, left, right, context.Locale, node);
}

// Tests a against b with a comparison operator; the result node serves as
// scratch, so nothing is allocated.
bool Holds(std::uint8_t op, const TQUELDAExprToken& a, const TQUELDAExprToken& b, std::uint32_t locale,
           TQUELDAExprToken& scratch)
{
    EvaluateBinaryOperator(op, a, b, locale, scratch);
    return TruthOf(scratch);
}

void EvaluateExtended(TQUELDAExprToken& node, const ExprEvalContext& context)
{
    const TQUELDAExprOperator op = OperationOf(node.FTokenOperator);
    TQUELDAExprToken& value = Operand(EvaluateArgument(node, 0, context), node);
    bool result = false;
    switch (op) {
    case eoLIKE:
    case eoNOTLIKE: {
        TQUELDAExprToken& pattern = Operand(EvaluateArgument(node, 1, context), node);
        const TQUELDAExprToken* escape = EvaluateArgument(node, 2, context);
        const char escapeChar = escape && !escape->FIsNull ? static_cast<char>(escape->Value()[0]) : '\0';
        if (!value.FIsNull && !pattern.FIsNull) {
            std::string spareText, spareMask;
            result = StrLikeMatch(context.Locale, TextPointer(value, spareText), TextPointer(pattern, spareMask),
                                  escapeChar);
        }
        result = result != (op == eoNOTLIKE);
        break;
    }
    case eoIN:
    case eoNOTIN:
        for (int i = 1; i < node.ArgumentCount() && !result; ++i)
            result = Holds(eoEQ, value, Operand(EvaluateArgument(node, i, context), node), context.Locale,
                           node);
        result = result != (op == eoNOTIN);
        break;
    case eoSUBIN:
    case eoNOTSUBIN: {
        TQUELDAExprToken* holder = node.GetArgumentExpToken(1);
        auto* subSelect = holder ? dynamic_cast<TQUELDAExprSubSelect*>(holder->FSourceObject) : nullptr;
        if (subSelect)
            result = subSelect->SubSelectHasRows(node, context.Record, context.Locale, context.Supplier);
        result = result != (op == eoNOTSUBIN);
        break;
    }
    case eoBETWEEN:
    case eoNOTBETWEEN: {
        TQUELDAExprToken& low = Operand(EvaluateArgument(node, 1, context), node);
        TQUELDAExprToken& high = Operand(EvaluateArgument(node, 2, context), node);
        result = Holds(eoGE, value, low, context.Locale, node) && Holds(eoLE, value, high, context.Locale, node);
        result = result != (op == eoNOTBETWEEN);
        break;
    }
    default:
        return;
    }
    SetBooleanResult(node, result);
}

} // namespace

TQUELDAExprToken* EvaluateArgument(TQUELDAExprToken& node, int index, const ExprEvalContext& context)
{
    TQUELDAExprToken* argument = node.GetArgumentExpToken(index);
    if (argument) EvaluateNode(*argument, context);
    return argument;
}

void EvaluateNode(TQUELDAExprToken& node, const ExprEvalContext& context)
{
    node.FInvalidValue = false;
    if (node.FValueBufferSize == 0) node.SetValueBufferSize(1); // a size of 0 freed it
    switch (node.FTokenType) {
    case etCONST:
    case etTUPLE:
    case etNULL:
        return;
    default:
        break;
    }
    node.FIsNull = false;
    switch (node.FTokenType) {
    case etUNARY: {
        TQUELDAExprToken& operand = Operand(node.FLeftExpToken.get(), node);
        EvaluateNode(operand, context);
        EvaluateUnaryOperator(node.FTokenOperator, operand, node);
        break;
    }
    case etBINARY:
        EvaluateBinary(node, context);
        break;
    case etCOMPARE:
        EvaluateCompare(node, context);
        break;
    case etEXTBINARY:
        EvaluateExtended(node, context);
        break;
    case etFIELD:
        if (!context.Supplier)
            GetEngineManager().RaiseError(
                QUELDA_SQLPARSE, {.Message = "Internal error: Column \"" + node.FFieldName + "\" specified illegally"});
        context.Supplier->GetFieldValue(context.Record, node);
        break;
    case etFUNC:
        EvaluateFunction(node, context);
        break;
    default:
        break;
    }
}

} // namespace kvx

void EvaluateExpression(TQUELDAExprToken& root, const void* recordBuffer, std::uint32_t localeID,
                        TQUELDAFieldValueSupplier* supplier)
{
    kvx::EvaluateNode(root, kvx::ExprEvalContext{recordBuffer, localeID, supplier});
}
