// One filter of a table cursor: its bitmap, built from the optimised
// conditions of its tree or by evaluating records, and kept up to date
// record by record.
#include "engine/storage/filters/Filter.h"

#include "engine/expr/evaluator/ExprEvaluator.h"
#include "engine/expr/values/ValueConvert.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/filters/FilterLink.h"

// Keeps the set of record numbers that pass a filter, filled either by a handler asked record by
// record or from bitmaps cached on the tokens of an expression tree. Update computes the set as a
// whole; UpdateRecord and DeleteRecord then adjust single bits in the filter's own bitmap. The
// token bitmaps are reused by the cursor's BuildTokenBitmap, so stale ones have to be dropped by
// Reset, or by ResetFilterExpression when parameters change, before Update runs again. Without a
// bitmap of its own, Update does nothing and VerifyRecord merely evaluates the record.
TQUELDAFilter::TQUELDAFilter(TQUELDACursor& owner, const std::string& expression, TQUELDAExprToken* tokens,
                             ExprTreePtr owned, bool useExisting, bool calculateCosts, TQUELDAFilterEvent handler,
                             bool local)
    : FCursor(owner)
{
    if (handler) {
        FOnFilter = std::move(handler);
        FIsCallbackFilter = true;
        FCosts = false;
    } else {
        FFilterExpr = expression;
        FFilterTokens = tokens;
        FFreeFilterTokens = owned != nullptr;
        FOwnedTokens = std::move(owned);
        FCosts = calculateCosts;
    }
    FUseExistingBitmaps = useExisting;
    if (local)
        FFilterBitmap = std::make_unique<TQUELDASparseBitmap>();
}

TQUELDAFilter::~TQUELDAFilter()
{
    FCursor.FFilterHandles.RemoveObject(this, false);
}

void TQUELDAFilter::SetOptimizeLevel()
{
    if (FIsCallbackFilter || FFilterTokens == nullptr)
        return;
    FOptimizeLevel = FCursor.GetExpressionOptimizeLevel(FFilterTokens, FCosts);
    FRewritten = FCursor.RewriteExpression(FFilterTokens, FCosts);
    // A rewrite changes the tree the first answer was about, so the level is worked out again on
    // the tree as it now stands.
    if (FRewritten)
        FOptimizeLevel = FCursor.GetExpressionOptimizeLevel(FFilterTokens, FCosts);
}

void TQUELDAFilter::Update(std::uint8_t upperOperator)
{
    if (!FFilterBitmap)
        return;
    if (FIsCallbackFilter) {
        FOptimizeLevel = olNone;
        FCursor.ScanFilterRecords(*FFilterBitmap, nullptr, &FOnFilter, upperOperator);
        return;
    }
    // The bits already set go in as a restriction, but conditions answered from an index or a
    // cached bitmap do not apply it, so the result still has to be ANDed. If the filter holds
    // records 1, 4 and 9 and the tree's bitmap 4, 5 and 9, then 4 and 9 remain.
    if (upperOperator == eoAND) {
        FCursor.BuildTokenBitmap(FFilterTokens, FFilterBitmap.get());
        FFilterBitmap->AndBits(*FFilterTokens->FBitmap);
    } else {
        FCursor.BuildTokenBitmap(FFilterTokens, nullptr);
        FFilterBitmap->Assign(*FFilterTokens->FBitmap);
    }
}

namespace {

void FreeTokenBitmaps(TQUELDAExprToken* token)
{
    if (token == nullptr)
        return;
    // A token without a bitmap counts as new in the next BuildTokenBitmap, which then computes it
    // instead of reusing the old answer.
    token->FreeBitmap();
    FreeTokenBitmaps(token->FLeftExpToken.get());
    FreeTokenBitmaps(token->FRightExpToken.get());
    for (const ExprTreePtr& argument : token->FArgumentExpTokens)
        FreeTokenBitmaps(argument.get());
}

} // namespace

void TQUELDAFilter::Reset()
{
    FreeTokenBitmaps(FFilterTokens);
}

bool TQUELDAFilter::VerifyRecord(std::int32_t recordToVerify, const std::uint8_t* recordBuffer)
{
    // With no bitmap to keep, the answer goes to the caller only.
    if (!FFilterBitmap)
        return FCursor.EvaluateFilterRecord(recordBuffer, recordToVerify, FIsCallbackFilter ? &FOnFilter : nullptr,
                                            FFilterTokens);
    FFilterBitmap->SetBit(recordToVerify);
    if (!FCursor.EvaluateFilterRecord(recordBuffer, recordToVerify, FIsCallbackFilter ? &FOnFilter : nullptr,
                                      FFilterTokens)) {
        FFilterBitmap->ClearBit(recordToVerify);
        return false;
    }
    return true;
}

void TQUELDAFilter::UpdateRecord(std::int32_t recordToUpdate, const std::uint8_t* recordBuffer)
{
    // A record appended past the end needs room first: with 100 bits and record 101 the count
    // becomes 101. The answer of VerifyRecord can be dropped because it is already in the bit.
    if (FFilterBitmap && FFilterBitmap->BitCount() < recordToUpdate)
        FFilterBitmap->SetBitCount(recordToUpdate);
    VerifyRecord(recordToUpdate, recordBuffer);
}

void TQUELDAFilter::DeleteRecord(std::int32_t recordDeleted)
{
    if (FFilterBitmap)
        FFilterBitmap->ClearBit(recordDeleted);
}

bool TQUELDAFilter::ReevaluateParameter(TQUELDAExprToken& token, const std::uint8_t* recordBuffer, bool forceReset,
                                        TQUELDAFieldValueSupplier* supplier)
{
    TQUELDAExprToken& parameter = *token.FParamExpToken;
    EvaluateExpression(parameter, recordBuffer, static_cast<std::uint32_t>(FCursor.LocaleID()),
                       supplier != nullptr ? supplier : &FCursor.ExprLink());
    const TQUELDAExprToken* result = &parameter;
    ExprTreePtr converted;
    // A value of another type is converted to the constant's own type before it is compared or
    // copied; a null has no value to convert, and strings are taken as they are. The converted
    // token is declared outside this block because result points to it until the end.
    if (parameter.FDataType != dtString && parameter.FDataType != token.FDataType && !parameter.FIsNull) {
        converted = std::make_unique<TQUELDAExprToken>();
        converted->FDataType = token.FDataType;
        converted->FSubType = token.FSubType;
        converted->SetDataSize(token.FDataSize);
        converted->FDataDecimals = token.FDataDecimals;
        bool overflow = false;
        ConvertScalarValue(parameter.FDataType, parameter.Value(), token.FDataType, overflow, converted->Value(),
                           token.FDataDecimals);
        converted->FInvalidValue = overflow;
        result = converted.get();
    }
    // Two nulls count as equal, and values are compared only when the new one is not null. Without
    // forceReset, a constant 5 that evaluates to 5 again reports no change, while 7 or a null
    // does.
    const bool changed = forceReset || result->FIsNull != token.FIsNull ||
                         (!result->FIsNull && !token.CompareValue(result->Value(), result->FDataSize));
    if (changed) {
        token.CopyValue(*result);
        token.FIsNull = result->FIsNull;
        token.FInvalidValue = result->FInvalidValue;
    }
    return changed;
}

// Works from the leaves up: a changed constant frees the bitmaps on its path to the root, while
// unchanged branches keep theirs. When a parameter in b of "a AND b" changes, b and the AND are
// computed again and a is reused.
bool TQUELDAFilter::ResetTokens(TQUELDAExprToken* token, const std::uint8_t* recordBuffer, bool forceReset,
                                TQUELDAFieldValueSupplier* supplier)
{
    if (token == nullptr)
        return false;
    bool changed = false;
    switch (token->FTokenType) {
    case etUNARY:
        changed = ResetTokens(token->FLeftExpToken.get(), recordBuffer, forceReset, supplier);
        break;
    case etBINARY:
        changed = ResetTokens(token->FLeftExpToken.get(), recordBuffer, forceReset, supplier);
        // The call stands before the || so that the right side is refreshed even when the left has
        // already changed; the other way round its parameters would keep their old values.
        changed = ResetTokens(token->FRightExpToken.get(), recordBuffer, forceReset, supplier) || changed;
        break;
    case etEXTBINARY:
    case etFUNC:
        for (const ExprTreePtr& argument : token->FArgumentExpTokens)
            changed = ResetTokens(argument.get(), recordBuffer, forceReset, supplier) || changed;
        break;
    case etCONST:
        // With neither a record nor a supplier there are no columns to read, so the constant keeps
        // its last value.
        if (token->FParamExpToken != nullptr && (recordBuffer != nullptr || supplier != nullptr))
            changed = ReevaluateParameter(*token, recordBuffer, forceReset, supplier);
        break;
    default:
        break;
    }
    // forceReset frees the bitmap of each token visited, even where no parameter lies below it and
    // the result stays false.
    if (changed || forceReset)
        token->FreeBitmap();
    return changed;
}

bool TQUELDAFilter::ResetFilterExpression(const std::uint8_t* recordBuffer, bool forceReset,
                                          TQUELDAFieldValueSupplier* supplier)
{
    if (FIsCallbackFilter)
        return false;
    return ResetTokens(FFilterTokens, recordBuffer, forceReset, supplier);
}
