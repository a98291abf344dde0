// Filters of a table cursor: adding, activating, deactivating and dropping
// expression and callback filters, the view bitmap they combine into with
// the range, the key list of a small view, the per-record upkeep after a
// record of this cursor was written, and the record scans that evaluate
// conditions no index can answer.
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/expr/evaluator/ExprPrepare.h"
#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OSProcess.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorRemote.h"
#include "engine/storage/filters/FilterLink.h"
#include "engine/storage/filters/RecordCondition.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/records/RecordChecks.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstring>

namespace {

// Runs the cursor's read preparation; the table read lock goes at the end.
class TFilterReadFrame {
public:
    explicit TFilterReadFrame(TQUELDACursor& cursor) : FCursor(cursor) { FCursor.PrepareRead(); }
    // The unlock can raise, and this destructor also runs while another error unwinds the stack;
    // an exception leaving it then would end the program, so it is swallowed here.
    ~TFilterReadFrame()
    {
        try {
            FCursor.ReadUnlockTable();
        } catch (...) {
        }
    }
    TFilterReadFrame(const TFilterReadFrame&) = delete;
    TFilterReadFrame& operator=(const TFilterReadFrame&) = delete;

private:
    TQUELDACursor& FCursor;
};

// Sets a flag for the lifetime of the scope.
class TFlagScope {
public:
    explicit TFlagScope(bool& flag) : FFlag(flag), FOld(flag) { FFlag = true; }
    // Puts back the value found on entry rather than false, so a scope nested in another one
    // leaves the flag set until the outer scope ends.
    ~TFlagScope() { FFlag = FOld; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
    bool FOld;
};

bool IsComparison(const TQUELDAExprToken& token)
{
    // The range test relies on the comparison operators standing side by side in the enumeration,
    // from eoEQ to eoLE; an operator placed between them would count as a comparison too.
    const std::uint8_t op = OperationOf(token.FTokenOperator);
    return token.FTokenType == etBINARY && op >= eoEQ && op <= eoLE;
}

} // namespace

// Created on first use and kept by the cursor, so parsing, verifying and evaluating the filters
// all read fields through the same link object.
TQUELDACursorExprLink& TQUELDACursor::ExprLink()
{
    if (!FExprLink)
        FExprLink = std::make_unique<TQUELDACursorExprLink>(*this);
    return *FExprLink;
}

// --- Adding and finding -----------------------------------------------------------------------

void TQUELDACursor::InsertFilter(std::unique_ptr<TQUELDAFilter> filter)
{
    // Keeps FFilters in two runs: filters that build on existing bitmaps stand behind all others.
    // UpdateFilter lets such a filter start from the bitmaps of the filters before it, so those
    // must be built first. With A and B* in the list, B* using existing bitmaps, adding C gives A,
    // C, B*.
    if (filter->FUseExistingBitmaps) {
        FFilters.push_back(std::move(filter));
        return;
    }
    auto at = std::find_if(FFilters.begin(), FFilters.end(),
                           [](const std::unique_ptr<TQUELDAFilter>& f) { return f->FUseExistingBitmaps; });
    // When no filter uses existing bitmaps, the search ends at end() and the new filter is
    // appended.
    FFilters.insert(at, std::move(filter));
}

// Takes a filter in one of three forms. Expression text wins over a tree handed over in nextToken,
// and the callback is looked at only when both are absent. The filter is registered and stored,
// but the view is not combined again here; that happens on activation.
void TQUELDACursor::AddFilter(const std::string& filterExpr, TQUELDAExprToken* nextToken, bool freeTokens,
                              TQUELDAFilterEvent filterHandler, bool useExisting, bool calculateCosts,
                              bool caseInsensitive, bool noPartialMatch, std::int32_t& filterHandle)
{
    CompletePendingRows();
    // A tree handed over with freeTokens belongs to the filter, or is freed
    // here when the filter is refused.
    ExprTreePtr givenTree(freeTokens ? nextToken : nullptr);
    // Tested before any parsing, so a cursor already holding MaxFilters filters refuses the next
    // one without further work; givenTree still frees a tree handed over.
    if (FFilters.size() >= static_cast<std::size_t>(MaxFilters))
        GetEngineManager().RaiseError(QUELDA_INTERNALLIMIT, ErrorContext());
    std::unique_ptr<TQUELDAFilter> filter;
    const bool local = FRemote == nullptr;
    if (!filterExpr.empty() || nextToken != nullptr) {
        TQUELDAExprToken* tokens = nextToken;
        bool ownsTokens = freeTokens;
        ExprTreePtr prepared;
        if (!filterExpr.empty()) {
            TQUELDACursorExprLink& link = ExprLink();
            TQUELDAExprParser parser(&link);
            parser.FErrorCode = QUELDA_INVALIDFILTER;
            parser.FErrorDBName = ProperDatabaseName();
            parser.FErrorTableName = ProperTableName();
            parser.FErrorContext = "filter expression";
            parser.FObjectContext = &link;
            parser.SetExpression(filterExpr, 1, 1);
            parser.NextToken();
            ExprTreePtr parsed = parser.ParseExpression1(ParseOption(pmAllowExtPredicates));
            // ParseExpression1 stops where the expression ends. Text left over after a complete
            // condition, as the last word in "A = 1 B", is an error and not silently dropped.
            if (!parser.CheckToken(tkEnd))
                parser.InvalidExpressionError(false);
            TQUELDAExprVerifier verifier(&link);
            verifier.FErrorCode = QUELDA_INVALIDFILTER;
            verifier.FErrorDBName = ProperDatabaseName();
            verifier.FErrorTableName = ProperTableName();
            verifier.FErrorContext = "filter expression";
            verifier.VerifyExpression(parsed.get(), true, true, false);
            // EvaluateFilterRecord reads the result as a two byte boolean, so an expression of
            // another type must not get past this point.
            if (parsed->FDataType != dtBoolean)
                GetEngineManager().RaiseError(QUELDA_INVALIDFILTER,
                                              ErrorContext({.Message = "filter expression must be a boolean expression",
                                                            .Line = parsed->FLine,
                                                            .Column = parsed->FColumn}));
            // A comparison written constant first is turned around, so an
            // index can serve it.
            TQUELDAExprToken* top = parsed.get();
            // Looks through one leading NOT, so that the comparison inside NOT (10 < Price) is
            // turned around as well.
            if (top->FTokenType == etUNARY && OperationOf(top->FTokenOperator) == eoNOT && top->FLeftExpToken.get())
                top = top->FLeftExpToken.get();
            // For 10 < Price the right side is a field and the left reads none, so the sides are
            // exchanged. Cost < Price stays as written, because its left side reads a field
            // itself.
            if (IsComparison(*top) && top->FRightExpToken.get() && top->FLeftExpToken.get() &&
                top->FRightExpToken.get()->FTokenType == etFIELD && !ExpressionHasFields(top->FLeftExpToken.get()))
                ReverseComparison(*top);
            prepared = PrepareExpressionTree(parsed.get(), static_cast<std::uint32_t>(FLocaleID), caseInsensitive,
                                             noPartialMatch, &link);
            if (!prepared)
                GetEngineManager().RaiseError(
                    QUELDA_INVALIDFILTER, ErrorContext({.Message = "invalid filter specified", .Line = 1, .Column = 1}));
            // The parsed tree is freed at the end of this block; from here on the filter works
            // with the prepared tree only.
            tokens = prepared.get();
            ownsTokens = true;
        }
        // Settles who owns the tree: a prepared one goes to the filter, a given one only with
        // freeTokens. Otherwise the owner stays empty and the filter gets the bare pointer to a
        // tree that remains the caller's. When text was given as well, the given tree stays in
        // givenTree and is freed on return.
        ExprTreePtr owned = prepared ? std::move(prepared) : (ownsTokens ? std::move(givenTree) : ExprTreePtr{});
        filter = std::make_unique<TQUELDAFilter>(*this, filterExpr, tokens, std::move(owned), useExisting,
                                                 calculateCosts, TQUELDAFilterEvent{}, local);
    } else {
        if (!filterHandler)
            GetEngineManager().RaiseError(
                QUELDA_INVALIDFILTER, ErrorContext({.Message = "invalid filter specified", .Line = 1, .Column = 1}));
        filter = std::make_unique<TQUELDAFilter>(*this, std::string{}, nullptr, ExprTreePtr{}, useExisting,
                                                 calculateCosts, std::move(filterHandler), local);
    }
    // Finding the optimize level needs the table prepared for reading, hence the frame. Callback
    // filters have no expression to rate, and for a remote cursor the level is not worked out
    // here.
    if (local && !filter->FIsCallbackFilter) {
        TFilterReadFrame frame(*this);
        filter->SetOptimizeLevel();
    }
    // Done before the handle is registered: if the remote call raises, the local pointer frees the
    // filter and neither list has an entry for it.
    if (FRemote)
        FRemote->AddFilter(*this, *filter);
    // Registration and reading the handle must come before InsertFilter, which moves the pointer
    // away and leaves this local one empty.
    FFilterHandles.AddObject(filter.get(), false);
    filterHandle = filter->Handle();
    InsertFilter(std::move(filter));
}

TQUELDAFilter* TQUELDACursor::FindFilter(std::int32_t filterHandle)
{
    // The cast gives null both for an unknown handle and for a handle of some other kind of
    // object, so the two raise the same error. Callers use the result without testing it.
    auto* filter = dynamic_cast<TQUELDAFilter*>(FFilterHandles.FindObject(filterHandle));
    if (filter == nullptr)
        GetEngineManager().RaiseError(QUELDA_NOSUCHFILTER, ErrorContext());
    return filter;
}

bool TQUELDACursor::HasActiveFilters() const
{
    return std::any_of(FFilters.begin(), FFilters.end(),
                       [](const std::unique_ptr<TQUELDAFilter>& f) { return f->FIsActive; });
}

void TQUELDACursor::UpdateFiltersInEffect()
{
    // Physical navigation counts as a filter in effect, since its view is a bitmap too; a range
    // alone does not count. Has to run after each change of the active flags, because building and
    // combining bitmaps stop at once while this is false.
    FFiltersInEffect = HasActiveFilters() || IsPhysicalNavigation();
}

TQUELDAOptimizeLevel TQUELDACursor::FilterOptimizeLevel() const
{
    // Folds the levels of the filters pairwise from the first to the last, whether they are active
    // or not; a cursor without filters reports olNone.
    if (FFilters.empty())
        return olNone;
    TQUELDAOptimizeLevel level = FFilters.front()->FOptimizeLevel;
    for (std::size_t i = 1; i < FFilters.size(); ++i)
        level = EvaluateAndOptimizeLevels(level, FFilters[i]->FOptimizeLevel);
    return level;
}

// --- Activating, deactivating, dropping ----------------------------------------------------------

void TQUELDACursor::RecombineAndReposition()
{
    // The order matters: combining empties the key list and sets the view bitmap and its count,
    // and BuildFilterKeys reads both to decide whether a list pays and what goes into it.
    CombineFilterBitmaps();
    BuildFilterKeys();
    // Every bit was just evaluated: no second evaluation of the current record.
    RepositionCurrentRecord(false);
}

// Handle 0 activates every filter. The flags are set first, then the bitmaps are built from them,
// and last the view is combined and the cursor placed in it.
void TQUELDACursor::ActivateFilter(std::int32_t filterHandle)
{
    CompletePendingRows();
    // Looked up before the remote call and before any flag changes, so an unknown handle raises
    // while the filters are still as they were.
    TQUELDAFilter* one = filterHandle != 0 ? FindFilter(filterHandle) : nullptr;
    if (FRemote)
        FRemote->ActivateFilter(*this, one != nullptr ? one->FRemoteID : 0);
    if (one)
        one->Activate();
    else
        for (auto& f : FFilters)
            f->Activate();
    // Must precede the building below: UpdateFilter returns without work while FFiltersInEffect is
    // false, as it may be before the first filter is activated.
    UpdateFiltersInEffect();
    if (FRemote)
        return;
    TFilterReadFrame frame(*this);
    // The range bitmap is filled from the begin and end buffers, so the bounds have to be current
    // before UpdateFilter asks for it.
    RefreshRangeBounds();
    const std::uint32_t started = TickCountMS();
    {
        // While the flag is set, the per-record upkeep in RefreshRangeAndFilterUpdate and
        // RefreshRangeAndFilterDelete returns at once and cannot change bitmaps that are half
        // built. The inner block ends the flag before the view is combined.
        TFlagScope updating(FRangeFilterUpdating);
        if (one)
            UpdateFilter(*one);
        else
            UpdateActiveFilters();
    }
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms, stored as 0.032 seconds. Only the building of the filter bitmaps is timed, not
    // the combining after it.
    const std::uint32_t elapsed = TickCountMS() - started;
    FFilterExecutionTime = elapsed == 0 ? 0.0 : elapsed / 1000.0;
    RecombineAndReposition();
}

// Evaluates no filter again: the filters still active keep the bitmaps they have, and only the
// combination of them is made anew. Handle 0 deactivates every filter.
void TQUELDACursor::DeactivateFilter(std::int32_t filterHandle)
{
    if (FRemote)
        FRemote->DeactivateFilter(*this, filterHandle != 0 ? FindFilter(filterHandle)->FRemoteID : 0);
    if (filterHandle != 0)
        FindFilter(filterHandle)->Deactivate();
    else
        for (auto& f : FFilters)
            f->Deactivate();
    UpdateFiltersInEffect();
    if (FRemote)
        return;
    TFilterReadFrame frame(*this);
    RefreshRangeBounds();
    RecombineAndReposition();
}

// Handle 0 drops every filter. The remote side is told only while the cursor is open and the
// caller has not ruled the call out; the local filter goes in either case.
void TQUELDACursor::DropFilter(std::int32_t filterHandle, bool noRemoteCall)
{
    if (FRemote && !noRemoteCall && FIsOpen)
        FRemote->DropFilter(*this, filterHandle != 0 ? FindFilter(filterHandle)->FRemoteID : 0);
    if (filterHandle != 0) {
        TQUELDAFilter* filter = FindFilter(filterHandle);
        // FFilters owns the filters, so the erase destroys this one and the pointer found above
        // must not be used after it.
        FFilters.erase(std::remove_if(FFilters.begin(), FFilters.end(),
                                      [filter](const std::unique_ptr<TQUELDAFilter>& f) { return f.get() == filter; }),
                       FFilters.end());
    } else {
        FFilters.clear();
    }
    UpdateFiltersInEffect();
    // A closed cursor has no view to combine and no position to restore, and a remote one does not
    // combine its view here.
    if (FRemote || !FIsOpen)
        return;
    TFilterReadFrame frame(*this);
    RefreshRangeBounds();
    RecombineAndReposition();
}

// Binds the filter's expression to new values and builds its bitmap again. The filter is made
// active first, since UpdateFilter passes over inactive ones.
void TQUELDACursor::ResetFilter(std::int32_t filterHandle, const std::uint8_t* recordBuffer, bool forceReset,
                                TQUELDAFieldValueSupplier* supplier)
{
    CompletePendingRows();
    TFilterReadFrame frame(*this);
    TQUELDAFilter* filter = FindFilter(filterHandle);
    filter->Activate();
    UpdateFiltersInEffect();
    // The result tells whether the expression has to be evaluated again; when it does not, the
    // bitmap, the view and the position all stay as they are.
    if (!filter->ResetFilterExpression(recordBuffer, forceReset, supplier))
        return;
    {
        TFlagScope updating(FRangeFilterUpdating);
        UpdateFilter(*filter);
    }
    RecombineAndReposition();
}

// --- Building the view ------------------------------------------------------------------------------

void TQUELDACursor::ResetActiveFilters()
{
    for (auto& f : FFilters)
        if (f->FIsActive)
            f->Reset();
}

void TQUELDACursor::RefreshRangeBitmap()
{
    if (!FRangeInEffect)
        return;
    FRangeBitmap.ClearBits();
    // Takes its size from the view bitmap, so the caller has to size FFilterBitmap first, as
    // UpdateFilter does.
    FRangeBitmap.SetBitCount(FFilterBitmap.BitCount());
    SetRangeBits(FBeginBuffer.data(), FEndBuffer.data(), FRangeBitmap);
}

// Builds the bitmap of one filter. It is filled with the candidates known so far, from the range
// and perhaps from earlier filters, and the filter then narrows that set or, with no candidates
// known, starts from nothing.
void TQUELDACursor::UpdateFilter(TQUELDAFilter& filter)
{
    if (!filter.FIsActive || !filter.FFilterBitmap || !FFiltersInEffect || StoredRecordCount() == 0)
        return;
    const std::int32_t used = PhysicalRecordsUsed();
    // This filter's bitmap is about to change as a whole, so the remembered combination no longer
    // holds; emptying it makes CombineFilterBit do a full combine the next time.
    FCombinedFilters.clear();
    FFilterBitmap.SetBitCount(used);
    RefreshRangeBitmap();
    TQUELDASparseBitmap& bitmap = *filter.FFilterBitmap;
    bool restricted = false;
    if (FRangeInEffect) {
        bitmap.Assign(FRangeBitmap);
        restricted = true;
    } else {
        bitmap.ClearBits();
        bitmap.SetBitCount(used);
    }
    // A filter at olFull takes nothing from earlier filters. For the others fewer candidates mean
    // fewer records to evaluate: a range of records 2, 5, 9 and an earlier filter with 5, 7, 9
    // leave only 5 and 9.
    if (filter.FOptimizeLevel != olFull && filter.FUseExistingBitmaps) {
        for (auto& earlier : FFilters) {
            // Only filters in front of this one count, which is why UpdateActiveFilters goes
            // through the list in order.
            if (earlier.get() == &filter)
                break;
            if (!earlier->FIsActive || !earlier->FFilterBitmap)
                continue;
            // The first set is copied, not combined: the bitmap is still empty here, and AND with
            // an empty one would leave no candidates at all.
            if (!restricted) {
                bitmap.Assign(*earlier->FFilterBitmap);
                restricted = true;
            } else {
                bitmap.AndBits(*earlier->FFilterBitmap);
            }
        }
    }
    // Tells the filter what its bitmap holds now. ScanFilterRecords takes eoAND to mean that the
    // set bits are the candidates to visit; with any other operator it clears the bitmap and
    // visits every record.
    filter.Update(restricted ? static_cast<std::uint8_t>(eoAND) : static_cast<std::uint8_t>(eoNOTDEFINED));
}

void TQUELDACursor::UpdateActiveFilters()
{
    if (!FFiltersInEffect || StoredRecordCount() == 0)
        return;
    for (auto& f : FFilters)
        if (f->FIsActive)
            UpdateFilter(*f);
}

// Makes the view bitmap and its record count from finished parts: the range bits and the bitmap of
// each active filter, joined by AND. It evaluates no record, so those bitmaps have to be up to
// date before the call.
void TQUELDACursor::CombineFilterBitmaps()
{
    FCombinedFilters.clear();
    // The key list describes the view it was built from; callers that use
    // it build it again after the new view.
    ClearFilterKeys();
    if (!FFiltersInEffect)
        return;
    FPhysicalViewPending = false;
    const std::int32_t used = PhysicalRecordsUsed();
    // With no records stored the view is an empty bitmap of the right size, and its count must be
    // zero as well.
    if (used == 0 || StoredRecordCount() == 0) {
        FFilterBitmap.ClearBits();
        FFilterBitmap.SetBitCount(used);
        FFilterRecordCount = 0;
        return;
    }
    if (FRangeInEffect) {
        FFilterBitmap.Assign(FRangeBitmap);
        FFilterBitmap.SetBitCount(used);
        for (auto& f : FFilters)
            if (f->FIsActive && f->FFilterBitmap)
                FFilterBitmap.AndBits(*f->FFilterBitmap);
        // The count is held to the number of stored records, even if more bits than that are set.
        FFilterRecordCount = std::min(FFilterBitmap.TotalBitsSet(), StoredRecordCount());
        return;
    }
    if (!HasActiveFilters()) {
        // Physical order without filters: every active record.
        FillPhysicalBitmap();
        return;
    }
    bool first = true;
    for (auto& f : FFilters) {
        if (!f->FIsActive || !f->FFilterBitmap)
            continue;
        // The first bitmap is copied over whatever the last view left behind; the following ones
        // can only take bits away.
        if (first)
            FFilterBitmap.Assign(*f->FFilterBitmap);
        else
            FFilterBitmap.AndBits(*f->FFilterBitmap);
        first = false;
    }
    FFilterBitmap.SetBitCount(used);
    // Counted after the resize, so that the count belongs to the bitmap at its final size.
    FFilterRecordCount = FFilterBitmap.TotalBitsSet();
    for (auto& f : FFilters)
        if (f->FIsActive && f->FFilterBitmap)
            FCombinedFilters.push_back(f.get());
}

// Brings one bit of the view up to date from the filters' own bitmaps, which must already hold the
// new answer for this record. That spares a full combine per written record, but only while the
// view is still the plain AND of the same filters.
void TQUELDACursor::CombineFilterBit(std::int32_t recordNum)
{
    const std::int32_t used = PhysicalRecordsUsed();
    std::size_t active = 0;
    // FCombinedFilters is filled only for a view of filters without a range, so range and physical
    // views always take the full combine. So does a view whose size differs from the records in
    // use, as after a record was appended.
    bool sameFilters = !FCombinedFilters.empty() && FFiltersInEffect && !FRangeInEffect && !FPhysicalViewPending &&
                       recordNum >= 1 && recordNum <= used && StoredRecordCount() > 0 &&
                       FFilterBitmap.BitCount() == used;
    bool pass = true;
    for (auto& f : FFilters) {
        if (!sameFilters || !f->FIsActive)
            continue;
        // The active filters are compared one by one, in list order, with those the view was made
        // from; an exchanged, added or bitmapless filter ends the short way.
        if (!f->FFilterBitmap || active >= FCombinedFilters.size() || FCombinedFilters[active] != f.get()) {
            sameFilters = false;
            break;
        }
        ++active;
        // A record number past the end of a filter's bitmap counts as refused, and the bit is then
        // not asked for.
        pass = pass && recordNum <= f->FFilterBitmap->BitCount() && f->FFilterBitmap->BitSet(recordNum);
    }
    // Also catches a filter that is no longer active: made from A and B with only A active, the
    // loop ends at 1 against 2. The full combine empties the key list too, so a key update
    // following it finds nothing to do.
    if (!sameFilters || active != FCombinedFilters.size()) {
        CombineFilterBitmaps();
        return;
    }
    const bool was = FFilterBitmap.BitSet(recordNum);
    // The count moves only when the bit really changes. Writing a visible record that still passes
    // leaves a count of 40 at 40; counting it again would part the count from the bits.
    if (pass == was)
        return;
    if (pass) {
        FFilterBitmap.SetBit(recordNum);
        ++FFilterRecordCount;
    } else {
        FFilterBitmap.ClearBit(recordNum);
        --FFilterRecordCount;
    }
}

void TQUELDACursor::ClearFilterKeys()
{
    FFilterKeys.clear();
    FFilterKeyPos = 0;
}

// Lists the keys of the visible records in the order of the current index, but only for a small
// view. Physical navigation and ranges get no list, and the list stays empty when it is not built.
void TQUELDACursor::BuildFilterKeys()
{
    if (!FFiltersInEffect)
        return;
    ClearFilterKeys();
    const std::int32_t used = PhysicalRecordsUsed();
    if (StoredRecordCount() == 0 || IsPhysicalNavigation() || FRangeInEffect || FFilterRecordCount <= 0 || used <= 0)
        return;
    // The share is taken of the physical records in use, not of the stored ones: 50 visible of
    // 2000 in use is 2.5 percent, and a list is built if the setting is 2.5 or more.
    const double share = static_cast<double>(FFilterRecordCount) / static_cast<double>(used) * 100.0;
    if (share > static_cast<double>(GetEngineManager().Settings().FilterIndexThreshhold))
        return;
    // The keys are those of this index only; UpdateFilterKey and RemoveFilterKey leave the list
    // alone when the cursor stands on another one.
    FFilterKeyIndexPos = FKey.IndexPos;
    // The view is sparse here: each record is read alone, not with the
    // records that follow it (the cursor's read ahead counts from its own
    // position, not from these records).
    std::vector<std::uint8_t> record(FRecordSize);
    std::int32_t r = 0;
    while (FFilterBitmap.NextBitSet(r)) {
        // A record that cannot be read gets no entry, so the list may be shorter than
        // FFilterRecordCount.
        if (!ReadRecord(r, QUELDA_DIRNONE, record.data()))
            continue;
        TQUELDAFilterKeyEntry entry;
        entry.Key.assign(QUELDAKeyBufferSize, 0);
        entry.Cursor = this;
        GetKeyValues(record.data(), entry.Key.data());
        FFilterKeys.push_back(std::move(entry));
    }
    // Records taken in number order often stand in key order already (the
    // primary index of a table filled in its order): one pass tells.
    const auto before = [](const TQUELDAFilterKeyEntry& a, const TQUELDAFilterKeyEntry& b) {
        return CompareFilterKey(a, b.Key.data()) < 0;
    };
    if (!std::is_sorted(FFilterKeys.begin(), FFilterKeys.end(), before))
        std::sort(FFilterKeys.begin(), FFilterKeys.end(), before);
}

// --- Per-record upkeep ---------------------------------------------------------------------------------

bool TQUELDACursor::KeyInRange(const std::uint8_t* recordBuffer)
{
    if (!FRangeInEffect)
        return true;
    TQUELDAKeyBuffer key{};
    GetKeyValues(recordBuffer, key.data());
    return InRange(key.data());
}

bool TQUELDACursor::VerifyRecordVisible(std::int32_t recordNum, const std::uint8_t* recordBuffer)
{
    if (PhysicalRecordsUsed() == 0)
        return false;
    // Comes before the test for deleted records, so in physical navigation the status is not
    // looked at here.
    if (IsPhysicalNavigation())
        return true;
    if (GetRecordStatus(recordBuffer) == QUELDA_RECDELETED) {
        // The record is taken out of the range and out of each active filter, so the next combine
        // leaves it out; the view bitmap itself is not touched here.
        if (FFiltersInEffect) {
            FRangeBitmap.ClearBit(recordNum);
            for (auto& f : FFilters)
                if (f->FIsActive)
                    f->DeleteRecord(recordNum);
        }
        return false;
    }
    if (FFiltersInEffect) {
        bool inside = true;
        if (FRangeInEffect) {
            inside = KeyInRange(recordBuffer);
            if (inside)
                FRangeBitmap.SetBit(recordNum);
            else
                FRangeBitmap.ClearBit(recordNum);
        }
        // The loop goes on after a refusal, so that each active filter gets its VerifyRecord call
        // for this record and not just those up to the first that refuses.
        bool accepted = true;
        for (auto& f : FFilters)
            if (f->FIsActive && !f->VerifyRecord(recordNum, recordBuffer))
                accepted = false;
        return inside && accepted;
    }
    return KeyInRange(recordBuffer);
}

void TQUELDACursor::UpdateRecordInFilters(std::int32_t recordNum, const std::uint8_t* recordBuffer)
{
    if (!FFiltersInEffect || StoredRecordCount() == 0)
        return;
    // A record just appended may have a number beyond the count in use, and the bitmaps must be
    // long enough to hold its bit.
    const std::int32_t used = std::max(PhysicalRecordsUsed(), recordNum);
    // Cached condition bitmaps no longer describe the table.
    for (auto& f : FFilters)
        f->Reset();
    // Physical order without filters or range shows every active record, so the bit is set without
    // evaluating anything.
    if (!HasActiveFilters() && !FRangeInEffect) {
        FCombinedFilters.clear();
        FFilterBitmap.SetBitCount(used);
        FFilterBitmap.SetBit(recordNum);
        FFilterRecordCount = StoredRecordCount();
        return;
    }
    if (FRangeInEffect) {
        FRangeBitmap.SetBitCount(used);
        if (KeyInRange(recordBuffer))
            FRangeBitmap.SetBit(recordNum);
        else
            FRangeBitmap.ClearBit(recordNum);
    }
    for (auto& f : FFilters)
        if (f->FIsActive)
            f->UpdateRecord(recordNum, recordBuffer);
    // Has to come last, since it reads the bits the range and the filters have just set for this
    // record.
    CombineFilterBit(recordNum);
}

// Moves one record within the sorted key list: the entry of the old key goes, and an entry for the
// new key is put in if the record is still visible. Needs the view bit already updated, so it runs
// after UpdateRecordInFilters.
void TQUELDACursor::UpdateFilterKey(std::int32_t recordNum, const std::uint8_t* recordBuffer,
                                    const std::uint8_t* oldRecordBuffer)
{
    if (FFilterKeys.empty() || FFilterKeyIndexPos != FKey.IndexPos)
        return;
    // Without an old buffer there is no former entry to look for, and the record is only added.
    if (oldRecordBuffer != nullptr) {
        TQUELDAKeyBuffer oldKey{};
        GetKeyValues(oldRecordBuffer, oldKey.data());
        auto it = std::lower_bound(FFilterKeys.begin(), FFilterKeys.end(), oldKey.data(),
                                   [](const TQUELDAFilterKeyEntry& e, const std::uint8_t* k) {
                                       return CompareFilterKey(e, k) < 0;
                                   });
        // lower_bound gives the first key not less than the one sought, not necessarily an equal
        // one: seeking 15 among 10, 20, 30 it stops at 20. Without the second test the entry of
        // another record would be erased.
        if (it != FFilterKeys.end() && CompareFilterKey(*it, oldKey.data()) == 0)
            FFilterKeys.erase(it);
    }
    if (!FFilterBitmap.BitSet(recordNum))
        return;
    TQUELDAFilterKeyEntry entry;
    entry.Key.assign(QUELDAKeyBufferSize, 0);
    entry.Cursor = this;
    GetKeyValues(recordBuffer, entry.Key.data());
    // Inserting at the lower bound keeps the list sorted, which each later binary search depends
    // on.
    auto at = std::lower_bound(FFilterKeys.begin(), FFilterKeys.end(), entry.Key.data(),
                               [](const TQUELDAFilterKeyEntry& e, const std::uint8_t* k) {
                                   return CompareFilterKey(e, k) < 0;
                               });
    FFilterKeys.insert(at, std::move(entry));
}

void TQUELDACursor::DeleteRecordFromFilters(std::int32_t recordNum)
{
    for (auto& f : FFilters)
        f->Reset();
    if (!HasActiveFilters() && !FRangeInEffect) {
        FCombinedFilters.clear();
        FFilterBitmap.ClearBit(recordNum);
        FFilterRecordCount = StoredRecordCount();
        return;
    }
    // The bits of the range and the filters are cleared first, so that the combine below finds the
    // record refused and lowers the count.
    FRangeBitmap.ClearBit(recordNum);
    for (auto& f : FFilters)
        if (f->FIsActive)
            f->DeleteRecord(recordNum);
    CombineFilterBit(recordNum);
}

// The buffer must still hold the values the record had in the view, because its entry is found by
// the key made from them.
void TQUELDACursor::RemoveFilterKey(const std::uint8_t* recordBuffer)
{
    if (FFilterKeys.empty() || FFilterKeyIndexPos != FKey.IndexPos)
        return;
    TQUELDAKeyBuffer key{};
    GetKeyValues(recordBuffer, key.data());
    auto it = std::lower_bound(FFilterKeys.begin(), FFilterKeys.end(), key.data(),
                               [](const TQUELDAFilterKeyEntry& e, const std::uint8_t* k) {
                                   return CompareFilterKey(e, k) < 0;
                               });
    if (it != FFilterKeys.end() && CompareFilterKey(*it, key.data()) == 0)
        FFilterKeys.erase(it);
}

void TQUELDACursor::RefreshRangeAndFilterUpdate(std::int32_t recordUpdated, const std::uint8_t* recordBuffer,
                                                const std::uint8_t* oldRecordBuffer)
{
    // Stops nested upkeep: a write made while filters are being built, or while this upkeep
    // already runs, must not start it again on the same bitmaps.
    if (FRangeFilterUpdating)
        return;
    TFlagScope updating(FRangeFilterUpdating);
    // Runs even when no filter is in effect, since the bounds serve a range without filters as
    // well. With filters it must come first, because KeyInRange tests the record against these
    // bounds.
    RefreshRangeBounds();
    if (!FFiltersInEffect)
        return;
    UpdateRecordInFilters(recordUpdated, recordBuffer);
    UpdateFilterKey(recordUpdated, recordBuffer, oldRecordBuffer);
}

void TQUELDACursor::RefreshRangeAndFilterDelete(std::int32_t recordDeleted, const std::uint8_t* recordBuffer)
{
    if (FRangeFilterUpdating)
        return;
    TFlagScope updating(FRangeFilterUpdating);
    RefreshRangeBounds();
    if (!FFiltersInEffect)
        return;
    // The bitmaps go before the key list: a full combine empties the list, and RemoveFilterKey
    // then returns at once.
    DeleteRecordFromFilters(recordDeleted);
    RemoveFilterKey(recordBuffer);
}

// --- Evaluating records ----------------------------------------------------------------------------------

bool TQUELDACursor::EvaluateFilterRecord(const std::uint8_t* recordBuffer, std::int32_t recordNum,
                                         const TQUELDAFilterEvent* callback, TQUELDAExprToken* tokens)
{
    // A callback decides alone and the tree is not evaluated; a callback pointer to an empty
    // function is treated as none. With neither callback nor tree the record passes.
    if (callback != nullptr && *callback)
        return (*callback)(this, FRecordSize, recordBuffer, recordNum);
    if (tokens == nullptr)
        return true;
    EvaluateExpression(*tokens, recordBuffer, static_cast<std::uint32_t>(FLocaleID), &ExprLink());
    // A null result, as from comparing a null field, is neither true nor false, and the record
    // stays out of the view.
    if (tokens->FIsNull)
        return false;
    return rtl::GetLE<std::uint16_t>(tokens->Value(), 2, 0) != 0;
}

bool TQUELDACursor::EvaluateScannedRecord(const std::uint8_t* recordBuffer, std::int32_t recordNum,
                                          const TQUELDAFilterEvent* callback, TQUELDAExprToken* tokens,
                                          bool checkFields, TQUELDARecordCondition* condition)
{
    // A scanned record goes nowhere but into the view's bit: each field
    // the condition reads is checked before its bytes are used; a record
    // the view then shows is checked whole where it is read.
    bool fieldsUnchecked = checkFields;
    // A record with a damaged header goes to the full check at once; if that returns, the checks
    // field by field are left out.
    if (fieldsUnchecked && CheckRecordHeader(recordBuffer, PhysicalRecordSize()) != TQUELDARecordFault::None) {
        CheckRecordRead(recordNum, recordBuffer, nullptr);
        fieldsUnchecked = false;
    }
    // Has to live until the return, so that both ways of evaluating below read their fields under
    // these checks.
    const TFieldChecks checks(*this, recordNum, recordBuffer, fieldsUnchecked);
    if (condition != nullptr) {
        // An empty result means the short form could not answer for this record, and the general
        // evaluator decides instead.
        if (const std::optional<bool> holds = condition->Holds(recordBuffer, static_cast<std::uint32_t>(FLocaleID)))
            return *holds;
    }
    return EvaluateFilterRecord(recordBuffer, recordNum, callback, tokens);
}

// Evaluates records one at a time and leaves in the bitmap those that pass. Between batches it
// lets go of the table lock, unless change detection is strict, so a long scan does not hold up
// writers; changes that came in meanwhile lead to a second pass over the result.
void TQUELDACursor::ScanFilterRecords(TQUELDASparseBitmap& bitmap, TQUELDAExprToken* tokens,
                                      const TQUELDAFilterEvent* callback, std::uint8_t upperOperator)
{
    const bool strict = FDatabaseManager.StrictChangeDetection();
    // Runs on return and on an error alike. As the lock may be held more than once, it is released
    // until the depth is zero; in strict mode the locks are left to the caller.
    struct TScanEnd {
        TQUELDACursor& cursor;
        bool strict;
        ~TScanEnd()
        {
            cursor.UpdateFiltersInEffect();
            if (!strict) {
                try {
                    while (cursor.FReadLockDepth > 0)
                        cursor.ReadUnlockTable();
                } catch (...) {
                }
            }
        }
    } scanEnd{*this, strict};
    // Held to at least 1, because the batch size is found by dividing by it.
    const std::int32_t maxReadLocks = std::max<std::int32_t>(1, GetEngineManager().Settings().MaxReadLockCount);
    std::vector<std::int32_t> visit;
    // Narrowing a set of candidates clears those that fail; a scan of every
    // record starts from none and sets those that pass (few pass, mostly).
    const bool narrow = upperOperator == eoAND;
    if (narrow) {
        std::int32_t r = 0;
        // The candidates are listed before the first is read, so clearing bits during the scan
        // does not disturb the walk, and the loop can see whether the next number follows
        // directly.
        while (bitmap.NextBitSet(r))
            visit.push_back(r);
    } else {
        bitmap.ClearBits();
        for (std::int32_t r = 1; r <= bitmap.BitCount(); ++r)
            visit.push_back(r);
    }
    const auto fails = [&](std::int32_t r) {
        // A scan of every record began with all bits clear, so a failing record needs no work
        // there.
        if (narrow)
            bitmap.ClearBit(r);
    };
    // A visit of every record reads the table front to back once: the
    // blocks its misses read past the cache wait in the scan area, and the
    // cache keeps what it holds for the reads of the rows that pass.
    FScanningWholeTable = !narrow;
    // Also resets the flag when an evaluation raises or the statement is cancelled; otherwise
    // later single reads would still count as part of a whole scan.
    kvx::TScopeGuard wholeTableDone([this] { FScanningWholeTable = false; });
    // With 10000 records and 5 locks allowed a batch is 2000 records. With 3 records the division
    // gives 0, which is raised to 1.
    const std::size_t batch = std::max<std::size_t>(1, visit.size() / static_cast<std::size_t>(maxReadLocks));
    std::vector<std::uint8_t> record(FRecordSize);
    // The condition's fields are checked as it reads them (a callback's
    // reads are its own).
    const bool checkFields = tokens != nullptr && !(callback != nullptr && *callback) && RecordChecksApply();
    // The common shapes of a condition are answered from the record's
    // bytes without the evaluator's value nodes. Every column of a filter's
    // tree is this cursor's: the evaluation reads it through the link.
    std::unique_ptr<TQUELDARecordCondition> condition;
    if (tokens != nullptr && !(callback != nullptr && *callback))
        condition = TQUELDARecordCondition::Build(*tokens, ExprLink(), [](const TQUELDAExprToken&) { return true; });
    std::size_t inBatch = 0;
    bool changedMeanwhile = false;
    for (std::size_t i = 0; i < visit.size(); ++i) {
        // A cancelled statement stops between two records.
        QUELDACheckCancel();
        const std::int32_t r = visit[i];
        // Records read in a run are read ahead; a record visited alone (the
        // candidates of an index range) reads its own block only.
        const bool run = i + 1 < visit.size() && visit[i + 1] == r + 1;
        // A record changed under the evaluation is read and evaluated again;
        // one that is gone by then leaves the view.
        for (int attempt = 0;; ++attempt) {
            const std::uint8_t direction = run ? QUELDA_DIRFORWARD : QUELDA_DIRNONE;
            // A record the cache holds, or one of a run that the scan area
            // holds, is evaluated where it lies: only its bit goes anywhere.
            const TQUELDADataFile::TRecordLend lend(FTableManager->DataFile(), this, r,
                                                    static_cast<std::uint32_t>(FRecordSize), direction);
            // The bytes belong to the lend and hold only as long as it does, that is for one
            // attempt; null means the record has to be read into the local buffer.
            const std::uint8_t* bytes = lend.Bytes();
            if (bytes == nullptr) {
                if (!ReadRecord(r, direction, record.data())) {
                    fails(r);
                    break;
                }
                bytes = record.data();
            }
            // The first byte of a record is its status; only active records may enter the view.
            if (bytes[0] != QUELDA_RECACTIVE) {
                fails(r);
                break;
            }
            try {
                if (EvaluateScannedRecord(bytes, r, callback, tokens, checkFields, condition.get())) {
                    if (!narrow)
                        bitmap.SetBit(r);
                } else {
                    fails(r);
                }
                break;
            } catch (const EQUELDAEngineError& e) {
                // Only the error for a record changed or deleted meanwhile leads to another
                // attempt; any other ends the scan.
                if (e.ErrorCode() != QUELDA_KEYORRECDELETED)
                    throw;
                // Attempts count from 0, so a record is tried three times before it is left out,
                // and one that keeps changing cannot hold the scan forever.
                if (attempt >= 2) {
                    fails(r);
                    break;
                }
            }
        }
        if (++inBatch >= batch) {
            inBatch = 0;
            if (!strict) {
                // Writers of other sessions had their turn: their changes
                // reach this scan through the next batch's lock.
                while (FReadLockDepth > 0)
                    ReadUnlockTable();
                // DetectChanges stands first so that it is called after each batch; the other way
                // round it would be skipped once a change had been seen.
                changedMeanwhile = DetectChanges() || changedMeanwhile;
            }
        }
    }
    // Records deleted by others while the scan ran leave the view.
    if (changedMeanwhile)
        ClearDeletedBits(bitmap);
}

// Reads each record still in the bitmap once more and takes out those that are gone or no longer
// active. It only clears bits and does not evaluate the condition again.
void TQUELDACursor::ClearDeletedBits(TQUELDASparseBitmap& bitmap)
{
    const std::int32_t maxReadLocks = std::max<std::int32_t>(1, GetEngineManager().Settings().MaxReadLockCount);
    const bool strict = FDatabaseManager.StrictChangeDetection();
    // Counted from the bits that are set, since only those are visited, and at least 1 so that an
    // almost empty bitmap still gives a valid batch.
    const std::int32_t batch = std::max<std::int32_t>(1, bitmap.TotalBitsSet() / maxReadLocks);
    std::vector<std::uint8_t> record(FRecordSize);
    std::int32_t r = 0;
    std::int32_t inBatch = 0;
    while (bitmap.NextBitSet(r)) {
        // The status byte is looked at only after a successful read; after a failed one the buffer
        // may still hold the record before.
        if (!ReadRecord(r, QUELDA_DIRFORWARD, record.data()) || record[0] != QUELDA_RECACTIVE)
            bitmap.ClearBit(r);
        if (++inBatch >= batch) {
            inBatch = 0;
            if (!strict)
                while (FReadLockDepth > 0)
                    ReadUnlockTable();
        }
    }
}
