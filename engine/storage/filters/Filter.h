// One filter of a table cursor: an expression filter (a prepared expression
// tree) or a callback filter (a function asked for every record), with the
// bitmap of the record numbers that pass it. The cursor owns its filters
// and combines their bitmaps into its view; a filter is used by its
// cursor's thread only.
#pragma once

#include "engine/expr/tokens/ExprTree.h"
#include "engine/foundation/objects/HandleObjects.h"
#include "engine/foundation/objects/SparseBitmap.h"
#include "engine/foundation/session/SessionLinks.h"
#include "engine/foundation/text/TypeTexts.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TQUELDACursor;
class TQUELDAFieldValueSupplier;

// A callback filter is a TQUELDAFilterEvent (the session's event type): it
// is asked for each record with the cursor, the record size, the record and
// its number, and keeps the record when it answers true.

class TQUELDAFilter : public TQUELDAHandleObject {
public:
    // A handler makes a callback filter (no text, no tree, no costs);
    // otherwise an expression filter over `tokens`, whose tree the filter
    // owns when `owned` holds it. Local cursors get a bitmap. The filter
    // starts inactive, level none.
    TQUELDAFilter(TQUELDACursor& owner, const std::string& expression, TQUELDAExprToken* tokens, ExprTreePtr owned,
                  bool useExisting, bool calculateCosts, TQUELDAFilterEvent handler, bool local);
    // Leaves the cursor's handle table; an owned tree goes with it.
    ~TQUELDAFilter() override;
    TQUELDAFilter(const TQUELDAFilter&) = delete;
    TQUELDAFilter& operator=(const TQUELDAFilter&) = delete;

    // Expression filters: the level of the tree, after the optimiser has
    // reordered its AND chains.
    void SetOptimizeLevel();
    void Activate() { FIsActive = true; }
    void Deactivate() { FIsActive = false; }
    // Fills the bitmap; with upperOperator eoAND only the records already
    // set are evaluated.
    void Update(std::uint8_t upperOperator);
    // Frees the cached bitmaps of the tree so the next Update recomputes.
    void Reset();
    // Sets the record's bit and evaluates it; false (bit cleared) when the
    // record fails.
    bool VerifyRecord(std::int32_t recordToVerify, const std::uint8_t* recordBuffer);
    void UpdateRecord(std::int32_t recordToUpdate, const std::uint8_t* recordBuffer);
    void DeleteRecord(std::int32_t recordDeleted);
    // Re-evaluates the parameter constants of the tree against the record;
    // true when a value changed (or forceReset). A supplier, when given,
    // reads the columns of the parameter expressions.
    bool ResetFilterExpression(const std::uint8_t* recordBuffer, bool forceReset,
                               TQUELDAFieldValueSupplier* supplier = nullptr);

    TQUELDAExprToken* Tokens() const { return FFilterTokens; }

    TQUELDACursor& FCursor;
    bool FFreeFilterTokens = false;
    std::string FFilterExpr;
    TQUELDAExprToken* FFilterTokens = nullptr;
    ExprTreePtr FOwnedTokens;
    TQUELDAFilterEvent FOnFilter;
    std::unique_ptr<TQUELDASparseBitmap> FFilterBitmap;
    bool FIsActive = false;
    bool FIsCallbackFilter = false;
    TQUELDAOptimizeLevel FOptimizeLevel = olNone;
    bool FUseExistingBitmaps = false;
    std::int32_t FRemoteID = 0;
    bool FRewritten = false;
    bool FCosts = false;

private:
    bool ResetTokens(TQUELDAExprToken* token, const std::uint8_t* recordBuffer, bool forceReset,
                     TQUELDAFieldValueSupplier* supplier);
    bool ReevaluateParameter(TQUELDAExprToken& token, const std::uint8_t* recordBuffer, bool forceReset,
                             TQUELDAFieldValueSupplier* supplier);
};
