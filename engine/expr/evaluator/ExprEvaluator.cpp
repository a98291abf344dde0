// The walk of the evaluator: operators, extended predicates, columns and
// constants; function nodes go to ExprFunctions.
#include "engine/expr/evaluator/ExprEvaluator.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/text/Like.h"
#include "engine/expr/functions/ExprFunctions.h"
#include "engine/expr/tokens/ExprInList.h"
#include "engine/expr/tokens/ExprNodeSize.h"
#include "engine/expr/evaluator/OperatorSupport.h"
#include "engine/expr/evaluator/Operators.h"
#include "engine/expr/values/ValueNumbers.h"

#include <algorithm>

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

// The kinds of value an IN list's index orders: texts, numbers, DATE and
// TIMESTAMP values, TIME values; 0 for any other.
int OrderedFamily(std::uint8_t type)
{
    if (IsTextType(type)) return 1;
    if (type != dtBoolean && IsNumberType(type)) return 2;
    if (type == dtDate || type == dtTimeStamp) return 3;
    if (type == dtTime) return 4;
    return 0;
}

// A list this short is compared item by item.
constexpr int kIndexedInListItems = 8;

// A literal whose value no execution changes (no parameter, no outer
// reference).
bool IsFixedConstant(const TQUELDAExprToken* item)
{
    return item != nullptr && item->FTokenType == etCONST && !item->FIsParameter &&
           item->FParamExpToken == nullptr && !item->FLeftExpToken && !item->FRightExpToken &&
           item->ArgumentCount() == 0;
}

// The node's membership index, made at its first use and again when its
// items or the locale changed. It is searchable when every item is a fixed
// constant and the non-NULL ones are texts, or all of one type of number,
// date or time: a sort within one type is exact, so the order is total.
const TQUELDAExprInList& InListOf(TQUELDAExprToken& node, std::uint32_t locale)
{
    const int count = node.ArgumentCount();
    const TQUELDAExprToken* first = node.GetArgumentExpToken(1);
    const TQUELDAExprToken* last = node.GetArgumentExpToken(count - 1);
    if (const TQUELDAExprInList* kept = node.FInList.get())
        if (kept->ArgumentCount == count && kept->First == first && kept->Last == last && kept->Locale == locale)
            return *kept;
    auto list = std::make_unique<TQUELDAExprInList>();
    list->ArgumentCount = count;
    list->First = first;
    list->Last = last;
    list->Locale = locale;
    bool searchable = count - 1 >= kIndexedInListItems;
    std::uint8_t type = dtNone;
    // FLOAT items: all of them literals (each the decimal it wrote) or none.
    int written = -1;
    for (int i = 1; i < count && searchable; ++i) {
        const TQUELDAExprToken* item = node.GetArgumentExpToken(i);
        if (!IsFixedConstant(item)) {
            searchable = false;
        } else if (item->FIsNull) {
            list->HasNull = true;
        } else {
            const int family = OrderedFamily(item->FDataType);
            searchable = family != 0 && (list->Sorted.empty() || (family == 1 ? OrderedFamily(type) == 1
                                                                             : item->FDataType == type));
            if (item->FDataType == dtFloat) {
                const int own = item->WrittenNumber() != nullptr ? 1 : 0;
                searchable = searchable && (written < 0 || written == own);
                written = own;
            }
            type = item->FDataType;
            list->ValueClass = family;
            list->Sorted.push_back(item);
        }
    }
    if (searchable) {
        // Literals of one FLOAT go in the order of their decimals, which a
        // DECIMAL value is compared with.
        std::sort(list->Sorted.begin(), list->Sorted.end(),
                  [locale](const TQUELDAExprToken* a, const TQUELDAExprToken* b) {
                      const int cmp = CompareOrderedValues(*a, *b, locale).value_or(0);
                      if (cmp != 0) return cmp < 0;
                      const TWrittenNumber* wa = a->WrittenNumber();
                      const TWrittenNumber* wb = b->WrittenNumber();
                      return wa && wb && CompareWrittenNumbers(*wa, *wb) < 0;
                  });
        list->Searchable = true;
    } else {
        std::vector<const TQUELDAExprToken*>().swap(list->Sorted);
    }
    node.FInList = std::move(list);
    return *node.FInList;
}

// value = one of the items, as "=" holds: two NULLs are equal, NULL differs
// from every value. A searchable index answers with a binary search; a value
// of another kind than its items, or a list without an index, is compared
// item by item.
bool InListHolds(TQUELDAExprToken& node, TQUELDAExprToken& value, const ExprEvalContext& context)
{
    if (node.ArgumentCount() - 1 >= kIndexedInListItems) {
        const TQUELDAExprInList& list = InListOf(node, context.Locale);
        if (list.Searchable && value.FIsNull)
            return list.HasNull;
        if (list.Searchable && (list.Sorted.empty() || OrderedFamily(value.FDataType) == list.ValueClass)) {
            const std::uint32_t locale = context.Locale;
            const auto at = std::lower_bound(list.Sorted.begin(), list.Sorted.end(), &value,
                                             [locale](const TQUELDAExprToken* item, const TQUELDAExprToken* v) {
                                                 return CompareOrderedValues(*item, *v, locale).value_or(0) < 0;
                                             });
            return at != list.Sorted.end() && CompareOrderedValues(**at, value, locale).value_or(1) == 0;
        }
    }
    bool result = false;
    for (int i = 1; i < node.ArgumentCount() && !result; ++i)
        result = Holds(eoEQ, value, Operand(EvaluateArgument(node, i, context), node), context.Locale, node);
    return result;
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
        result = InListHolds(node, value, context) != (op == eoNOTIN);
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
