// Function dispatch, and the functions that are neither text nor
// mathematics: CAST, the conditional functions, CASE, the date and time
// functions, the text index functions, LASTAUTOINC and the aggregates'
// per-row arguments.
#include "engine/expr/functions/ExprFunctions.h"

#include "engine/foundation/text/Dates.h"
#include "engine/foundation/text/Numbers.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/expr/evaluator/ExprAssign.h"
#include "engine/expr/functions/ExprCustomFunctions.h"
#include "engine/expr/functions/ExprDateParts.h"
#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/expr/evaluator/Operators.h"
#include "engine/expr/evaluator/OperatorSupport.h"

#include <cstring>

namespace kvx {

namespace {

// Computes the value of a function node from its arguments and stores it in that node.
// EvaluateFunction offers the node to the text functions, then to the mathematical ones, then
// checks for an aggregate, and only then uses its own switch. Arguments are evaluated on demand
// through EvaluateArgument, so a conditional function leaves the branches it does not choose
// unevaluated. The chosen value is assigned into the type the node already has, while functions
// with a fixed result type set that type themselves. The context with record, locale and supplier
// is handed down unchanged.
void SetInt32(TQUELDAExprToken& node, std::uint8_t type, std::int32_t value)
{
    SetResultType(node, type, 4);
    WriteValue<std::int32_t>(node.Value(), value);
}

// The chosen value of a conditional function, in the node's own type.
void AssignChosen(TQUELDAExprToken& node, TQUELDAExprToken* chosen)
{
    // A missing argument arrives as a null pointer and makes the node NULL without changing its
    // type.
    if (chosen) AssignTokenValue(node, *chosen);
    else SetNullValue(node);
}

void EvaluateMSecs(TQUELDAExprToken& node, const ExprEvalContext& context)
{
    const TQUELDAExprToken* argument = EvaluateArgument(node, 0, context);
    const auto number = argument && !argument->FIsNull ? ReadNumber(argument->FDataType, argument->Value())
                                                       : std::nullopt;
    // Both steps may yield nothing, so a missing or NULL argument, a value ReadNumber cannot read
    // and a number TruncatedInteger cannot convert all reach the one NULL branch below.
    const auto ms = number ? TruncatedInteger(*number) : std::nullopt;
    if (!ms) {
        SetNullResult(node, dtInteger, 4);
        return;
    }
    std::int64_t part = 0;
    switch (OperationOf(node.FTokenOperator)) {
    case eoMSECSYEARS: part = MSecsYears(*ms); break;
    case eoMSECSDAYS: part = MSecsDays(*ms); break;
    case eoMSECSHOURS: part = MSecsHours(*ms); break;
    case eoMSECSMINS: part = MSecsMinutes(*ms); break;
    case eoMSECSSECS: part = MSecsSeconds(*ms); break;
    default: part = MSecsMSecs(*ms); break;
    }
    SetInt32(node, dtInteger, static_cast<std::int32_t>(part));
}

void EvaluateCase(TQUELDAExprToken& node, const ExprEvalContext& context)
{
    // Argument 0 is a list node holding the conditions and argument 1 one holding the results.
    // Both are only fetched here; their entries are evaluated one at a time in the loop.
    TQUELDAExprToken* options = node.GetArgumentExpToken(0);
    TQUELDAExprToken* results = node.GetArgumentExpToken(1);
    if (!options || !results || results->ArgumentCount() == 0) {
        SetNullValue(node);
        return;
    }
    for (int i = 0; i < options->ArgumentCount(); ++i) {
        const TQUELDAExprToken* condition = EvaluateArgument(*options, i, context);
        // The first true condition wins and later ones are not evaluated; a NULL condition counts
        // as false.
        if (condition && TruthOf(*condition)) {
            AssignChosen(node, EvaluateArgument(*results, i, context));
            return;
        }
    }
    // The last result serves as the ELSE value, so the result list must be one longer than the
    // condition list: with two conditions, results 0 and 1 belong to them and result 2 is the
    // ELSE.
    AssignChosen(node, EvaluateArgument(*results, results->ArgumentCount() - 1, context));
}

void EvaluateNullIf(TQUELDAExprToken& node, const ExprEvalContext& context)
{
    TQUELDAExprToken* a = EvaluateArgument(node, 0, context);
    TQUELDAExprToken* b = EvaluateArgument(node, 1, context);
    if (!a || !b) {
        SetNullValue(node);
        return;
    }
    // The comparison needs a token of its own for its Boolean, because writing it into the node
    // would replace the node's type before the final assignment. A third argument token is used
    // for this if the node has one, otherwise a local one.
    TQUELDAExprToken* test = node.GetArgumentExpToken(2);
    TQUELDAExprToken scratch;
    if (!test) test = &scratch;
    EvaluateBinaryOperator(eoEQ, *a, *b, context.Locale, *test);
    // The verifier typed the node from both arguments (NULLIF(32, 5.0) is
    // FLOAT): a's value is assigned into that type like every conditional
    // function's choice, never copied with a's own type.
    if (TruthOf(*test)) SetNullValue(node);
    else AssignTokenValue(node, *a);
}

void EvaluateTextIndex(TQUELDAExprToken& node, const ExprEvalContext& context)
{
    const TQUELDAExprToken* words = EvaluateArgument(node, 0, context);
    const TQUELDAExprToken* column = EvaluateArgument(node, 1, context);
    // The search needs the column's data source, so a second argument that has none, such as a
    // computed text, gives false or 0 instead of a search.
    auto* source = column ? dynamic_cast<TQUELDAExprDataSource*>(column->FDataSource) : nullptr;
    const bool search = OperationOf(node.FTokenOperator) == eoTEXTSEARCH;
    if (!source || !words) {
        if (search) SetBooleanResult(node, false);
        else SetInt32(node, dtInteger, 0);
        return;
    }
    // The local strings keep the characters alive for the raw pointers passed below. The node has
    // the words first and the column second; the source takes them the other way round.
    const std::string text = TextOf(*column), wanted = TextOf(*words);
    const auto length = static_cast<std::int32_t>(text.size());
    const auto wantedLength = static_cast<std::int32_t>(wanted.size());
    if (search)
        SetBooleanResult(node, source->TextSearch(column->FFieldNumber, column->FFieldName, text.c_str(), length,
                                                  wanted.c_str(), wantedLength));
    else
        SetInt32(node, dtInteger, source->TextOccurs(column->FFieldNumber, column->FFieldName, text.c_str(), length,
                                                     wanted.c_str(), wantedLength));
}

void EvaluateAggregateArgument(TQUELDAExprToken& node, const ExprEvalContext& context)
{
    const TQUELDAExprToken* argument = EvaluateArgument(node, 0, context);
    // The second argument of LIST is evaluated for its effect on its own token; the node receives
    // only the first.
    if (OperationOf(node.FTokenOperator) == eoLIST) EvaluateArgument(node, 1, context);
    // Only the current row's value is placed in the node, nothing is accumulated: for SUM(Price)
    // it is this row's Price. Without an argument the node keeps what it had.
    if (argument) node.CopyValue(*argument);
}

} // namespace

void EvaluateFunction(TQUELDAExprToken& node, const ExprEvalContext& context)
{
    if (EvaluateTextFunction(node, context) || EvaluateMathFunction(node, context)) return;
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    if (IsAggregateOperator(op)) {
        EvaluateAggregateArgument(node, context);
        return;
    }
    switch (op) {
    case eoCAST:
        // The conversion is the assignment itself: the node already carries the target type, and
        // the argument is assigned into it.
        AssignChosen(node, EvaluateArgument(node, 0, context));
        break;
    case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK: case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND: case eoEXTRACTMSECOND: {
        const TQUELDAExprToken* argument = EvaluateArgument(node, 0, context);
        if (argument) ExtractDatePart(*argument, node);
        else SetNullResult(node, dtInteger, 4);
        break;
    }
    case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS:
    case eoMSECSMSECS:
        EvaluateMSecs(node, context);
        break;
    case eoCURDATE:
        // The clock is read whenever the node is evaluated, so two such nodes, or two evaluations
        // of one, can give different moments.
        SetInt32(node, dtDate, rtl::DateToDayNumber(rtl::Date()));
        break;
    case eoCURTIME:
        SetInt32(node, dtTime, rtl::TimeToMSecs(rtl::Now()));
        break;
    case eoCURTIMESTAMP:
        SetResultType(node, dtTimeStamp, 8);
        WriteValue<double>(node.Value(), static_cast<double>(DateTimeToStampMSecs(rtl::Now())));
        break;
    case eoCURGUID:
        // Size 39 is room for 38 characters and the terminator.
        SetTextResult(node, CreateUniqueID(), 39, false);
        break;
    case eoIF: {
        const TQUELDAExprToken* condition = EvaluateArgument(node, 0, context);
        // A missing or NULL condition selects argument 2, and only the selected argument is
        // evaluated.
        AssignChosen(node, EvaluateArgument(node, condition && TruthOf(*condition) ? 1 : 2, context));
        break;
    }
    case eoIFNULL: {
        const TQUELDAExprToken* value = EvaluateArgument(node, 0, context);
        // This function takes three arguments: a NULL first one selects argument 1, any other
        // value selects argument 2, not the tested value itself.
        AssignChosen(node, EvaluateArgument(node, !value || value->FIsNull ? 1 : 2, context));
        break;
    }
    case eoCOALESCE:
        // Stops at the first value that is not NULL, so later arguments are not evaluated.
        for (int i = 0; i < node.ArgumentCount(); ++i) {
            TQUELDAExprToken* value = EvaluateArgument(node, i, context);
            if (value && !value->FIsNull) {
                AssignTokenValue(node, *value);
                return;
            }
        }
        SetNullValue(node);
        break;
    case eoNULLIF:
        EvaluateNullIf(node, context);
        break;
    case eoCASE:
        EvaluateCase(node, context);
        break;
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
        EvaluateTextIndex(node, context);
        break;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT: {
        auto* source = dynamic_cast<TQUELDAExprDataSource*>(node.FDataSource);
        // Without a data source the result is 0, not NULL.
        SetInt32(node, dtInteger, source ? source->LastAutoIncID() : 0);
        break;
    }
    case eoCUSTOMFUNC:
        CallCustomFunction(node, context.Record, context.Locale, context.Supplier);
        break;
    default: // EXISTS and NOT EXISTS are the statement's business
        break;
    }
}

} // namespace kvx
