// Record sets of filter conditions: every token of a prepared tree keeps
// the bitmap of the records that satisfy its subexpression. Optimised
// conditions are answered from index key ranges (and the full-text index),
// the others by evaluating records; AND restricts its right side to the
// records of its left side.
#include "engine/expr/evaluator/ExprEvaluator.h"
#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/filters/FilterLink.h"
#include "engine/storage/filters/IndexSwitch.h"
#include "platform/rtl/ByteIO.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns a prepared tree into record bitmaps, one per token, by recursion in BuildTokenBitmap.
// Conditions without fields are evaluated once, unoptimised ones by scanning records, and indexed
// ones by setting the bits of key ranges through RangeBits, BetweenBits or TextSearchBits. These
// helpers work on whatever index FKey describes at the time, so the switch to the right index has
// to come first. A bitmap stays on its token and is reused until it is freed. Comparisons answered
// by a single range also record its keys, which ConditionBounds later narrows to the common bounds
// of an AND chain.
bool IsBitmapComparison(std::uint8_t op)
{
    return op >= eoEQ && op <= eoLE;
}

// The field a condition's index serves: a field, or a case function's.
const TQUELDAExprToken* ConditionField(const TQUELDAExprToken* side)
{
    if (side == nullptr)
        return nullptr;
    if (side->FTokenType == etFIELD)
        return side;
    // An index on the field also serves a case function over it. Callers compare the returned
    // token with the one they passed in: if the two differ, a case function stood between, and
    // they ask for a case-insensitive index.
    if (IsCaseFunctionOfField(side))
        return side->GetArgumentExpToken(0);
    return nullptr;
}

} // namespace

// Sets the bits of the records in the current index whose first key field satisfies the
// comparison. The result is true only when one key range describes the condition, so that the
// caller may record it as a bound; false does not mean failure, since the bits may well have been
// set. Existing bits are kept except in the prefix case of eoNE, which inverts the whole bitmap
// and therefore needs it empty on entry.
bool TQUELDACursor::RangeBits(TQUELDASparseBitmap& bitmap, std::uint8_t op, std::uint16_t partialLength,
                              const TQUELDAExprToken* constant, std::uint8_t* rangeBegin, std::uint8_t* rangeEnd)
{
    if (FKey.KeyFieldDefinitions[0] == nullptr)
        return false;
    const TQUELDAFieldDefinition& def = *FKey.KeyFieldDefinitions[0];
    const bool isString = def.DataType == QUELDA_TYPE_STRING;
    const std::uint16_t keySize = GetFieldKeySize(def);
    TQUELDAKeyBuffer begin{};
    TQUELDAKeyBuffer end{};
    const bool hasValue = ConstantToKey(constant, begin.data());
    // Without a key value these orderings select nothing, so the bitmap is left as it came.
    if (!hasValue && ((!isString && (op == eoGT || op == eoLT)) || (isString && op == eoLT)))
        return false;
    if (op == eoNE && hasValue && partialLength != 0) {
        // Every record whose value does not start with the prefix, nulls
        // included.
        BuildRangeKeys(eoEQ, def.DataType, true, false, end.data(), begin.data(), partialLength, keySize);
        SetRangeBits(begin.data(), end.data(), bitmap);
        bitmap.NotBits();
        // The inversion also sets the bits of deleted records, which have to be taken out again.
        ClearDeletedBits(bitmap);
        return false;
    }
    // Everything but one value is two ranges, for the value 5 the keys below 5 and the keys above
    // 5, so there is no single range to report. The key is copied to begin2 first because
    // BuildRangeKeys works on the begin buffer in place.
    if (op == eoNE && hasValue) {
        TQUELDAKeyBuffer begin2 = begin;
        TQUELDAKeyBuffer end2{};
        BuildRangeKeys(eoLT, def.DataType, true, false, end.data(), begin.data(), 0, keySize);
        BuildRangeKeys(eoGT, def.DataType, true, false, end2.data(), begin2.data(), 0, keySize);
        SetRangeBits(begin.data(), end.data(), bitmap);
        SetRangeBits(begin2.data(), end2.data(), bitmap);
        return false;
    }
    BuildRangeKeys(op, def.DataType, false, !hasValue, end.data(), begin.data(), partialLength, keySize);
    SetRangeBits(begin.data(), end.data(), bitmap);
    // The buffers are optional: the items of an IN list pass none, as their ranges are not
    // recorded one by one.
    if (rangeBegin != nullptr && rangeEnd != nullptr) {
        std::memcpy(rangeBegin, begin.data(), begin.size());
        std::memcpy(rangeEnd, end.data(), end.size());
    }
    return true;
}

// Keeps at most one range per token, replacing an earlier one. The index position is stored with
// it because the key bytes mean something only in the index they were built for, and the bytes are
// copied since the caller's buffers are local.
void TQUELDACursor::RecordConditionRange(const TQUELDAExprToken* token, const std::uint8_t* begin,
                                         const std::uint8_t* end)
{
    ForgetConditionRange(token);
    const std::size_t size = std::min<std::size_t>(FKey.KeySize, QUELDAKeyBufferSize);
    TConditionRange& range = FConditionRanges.emplace_back();
    range.Token = token;
    range.IndexPos = FKey.IndexPos;
    range.Begin.assign(begin, begin + size);
    range.End.assign(end, end + size);
}

void TQUELDACursor::ForgetConditionRange(const TQUELDAExprToken* token)
{
    std::erase_if(FConditionRanges, [token](const TConditionRange& r) { return r.Token == token; });
}

// Narrows begin and end to the part of the current index that can hold matches. Both may come in
// null, meaning no bound so far, and stay null if nothing was recorded. The pointers returned lead
// into FConditionRanges, so they hold only until a range is recorded or forgotten.
void TQUELDACursor::ConditionBounds(const TQUELDAExprToken* token, const std::uint8_t*& begin,
                                    const std::uint8_t*& end) const
{
    // Only tokens whose bitmap stands: a token without one was never
    // evaluated through the index (or is new at an old one's address).
    if (token == nullptr || !token->FBitmap)
        return;
    // Both sides of an AND must hold, so their ranges may be intersected. An OR is not descended
    // into, because a record outside one side's range can still satisfy the other.
    if (token->FTokenType == etBINARY && OperationOf(token->FTokenOperator) == eoAND) {
        ConditionBounds(token->FLeftExpToken.get(), begin, end);
        ConditionBounds(token->FRightExpToken.get(), begin, end);
        return;
    }
    for (const TConditionRange& r : FConditionRanges) {
        if (r.Token != token || r.IndexPos != FKey.IndexPos || r.Begin.size() < FKey.KeySize)
            continue;
        // The highest begin and the lowest end win: in an ascending index, x >= 10 AND x <= 20
        // gives the begin key of 10 and the end key of 20.
        if (begin == nullptr || CompareKeys(r.Begin.data(), begin, FKey.KeySize) > 0)
            begin = r.Begin.data();
        if (end == nullptr || CompareKeys(r.End.data(), end, FKey.KeySize) < 0)
            end = r.End.data();
    }
}

// Note the order of the parameters: the upper bound comes before the lower. No range is recorded
// for these conditions, so they add nothing to ConditionBounds.
void TQUELDACursor::BetweenBits(TQUELDASparseBitmap& bitmap, std::uint8_t op, const TQUELDAExprToken* upper,
                                const TQUELDAExprToken* lower)
{
    if (FKey.KeyFieldDefinitions[0] == nullptr)
        return;
    const TQUELDAFieldDefinition& def = *FKey.KeyFieldDefinitions[0];
    const bool isString = def.DataType == QUELDA_TYPE_STRING;
    const std::uint16_t keySize = GetFieldKeySize(def);
    TQUELDAKeyBuffer low{};
    TQUELDAKeyBuffer high{};
    const bool hasLow = ConstantToKey(lower, low.data());
    const bool hasHigh = ConstantToKey(upper, high.data());
    // For types other than strings, a single missing bound leaves the condition without a match.
    if (!isString && hasLow != hasHigh)
        return;
    // The significant length is the field's key size plus one leading byte, or that byte alone
    // when there is no value: a key size of 4 gives 5 or 1. The bytes behind it are filled low or
    // high below.
    const std::uint16_t significantLow = hasLow ? static_cast<std::uint16_t>(keySize + 1) : 1;
    const std::uint16_t significantHigh = hasHigh ? static_cast<std::uint16_t>(keySize + 1) : 1;
    // The records outside the bounds form two ranges, from the lowest key to just below low and
    // from just above high to the highest key. Both set bits in the same bitmap, which unites
    // them.
    if (op == eoNOTBETWEEN) {
        TQUELDAKeyBuffer first{};
        LowestKey(first.data());
        TQUELDAKeyBuffer firstEnd = low;
        MakeKeyLess(firstEnd.data(), significantLow);
        FillKeyHigh(firstEnd.data(), significantLow);
        TQUELDAKeyBuffer secondBegin = high;
        MakeKeyGreater(secondBegin.data(), significantHigh);
        FillKeyLow(secondBegin.data(), significantHigh);
        TQUELDAKeyBuffer last{};
        HighestKey(last.data());
        SetRangeBits(first.data(), firstEnd.data(), bitmap);
        SetRangeBits(secondBegin.data(), last.data(), bitmap);
        return;
    }
    // In a descending index the larger value comes first, so the bounds trade places: for 10 to 20
    // the range begins at the key of 20 and ends at the key of 10.
    const bool descending = FKey.KeyDescendingFields[0];
    TQUELDAKeyBuffer& begin = descending ? high : low;
    TQUELDAKeyBuffer& end = descending ? low : high;
    FillKeyLow(begin.data(), descending ? significantHigh : significantLow);
    FillKeyHigh(end.data(), descending ? significantLow : significantHigh);
    SetRangeBits(begin.data(), end.data(), bitmap);
}

// A record has to contain all the words that yield a key range, so the record sets of the words
// are ANDed; words without a range are passed over.
void TQUELDACursor::TextSearchBits(TQUELDASparseBitmap& bitmap, std::uint16_t fieldNum, const std::string& words,
                                   const std::string& fieldName)
{
    TQUELDAWordList list(static_cast<std::uint32_t>(FLocaleID));
    BuildTextWordList(fieldName, words, true, false, list);
    bool first = true;
    for (const auto& entry : list.Entries()) {
        TQUELDAKeyBuffer begin{};
        TQUELDAKeyBuffer end{};
        if (!TextWordKeyRange(fieldNum, entry.Word, begin.data(), end.data()))
            continue;
        TQUELDASparseBitmap scratch;
        scratch.SetBitCount(bitmap.BitCount());
        SetRangeBits(begin.data(), end.data(), scratch);
        scratch.SetBitCount(bitmap.BitCount());
        // The first word's set is copied, because ANDing it with the still empty bitmap would
        // leave nothing.
        if (first)
            bitmap.Assign(scratch);
        else
            bitmap.AndBits(scratch);
        first = false;
    }
    // A search of stop words only matches nothing.
    if (first)
        bitmap.ClearBits();
}

// Brings the token's bitmap up to date and returns true when it was computed anew, false when the
// cached one stands; AND and OR use that answer to decide whether to combine their sides again.
// The restriction only saves work: the result may hold records outside it, so a caller that needs
// the limit has to AND the result itself.
bool TQUELDACursor::BuildTokenBitmap(TQUELDAExprToken* token, const TQUELDASparseBitmap* restrict)
{
    if (token == nullptr)
        return false;
    const std::int32_t used = PhysicalRecordsUsed();
    const bool isNew = token->CheckBitmap();
    // A new bitmap may belong to a new token at the address of a freed one, whose recorded range
    // must not be taken for its own.
    if (isNew)
        ForgetConditionRange(token);
    TQUELDASparseBitmap& bitmap = *token->FBitmap;
    if (isNew)
        bitmap.SetBitCount(used);
    const std::uint8_t op = OperationOf(token->FTokenOperator);

    // Without fields the answer is the same for each record, so one evaluation decides between the
    // full set and the empty one; a null counts as false. With a restriction it is computed again
    // each time, as the full set is then the restriction itself.
    if (!ExpressionHasFields(token)) {
        if (!isNew && restrict == nullptr)
            return false;
        EvaluateExpression(*token, nullptr, static_cast<std::uint32_t>(FLocaleID), &ExprLink());
        const bool truth = !token->FIsNull && rtl::GetLE<std::uint16_t>(token->Value(), 2, 0) != 0;
        bitmap.ClearBits();
        bitmap.SetBitCount(used);
        if (truth) {
            if (restrict != nullptr) {
                bitmap.Assign(*restrict);
            } else {
                bitmap.SetBits();
                ClearDeletedBits(bitmap);
            }
        }
        return true;
    }
    if (token->FOptimizeLevel == olNone) {
        // A cached bitmap may have been limited to an earlier restriction, so it is reused only
        // when none is given now.
        if (!isNew && restrict == nullptr)
            return false;
        if (restrict != nullptr) {
            // Starting from the restriction, the scan evaluates only the records whose bits are
            // set.
            bitmap.Assign(*restrict);
            ScanFilterRecords(bitmap, token, nullptr, eoAND);
        } else {
            bitmap.ClearBits();
            bitmap.SetBitCount(used);
            ScanFilterRecords(bitmap, token, nullptr, eoNOTDEFINED);
        }
        return true;
    }

    TQUELDAIndexSwitch keep(*this);
    if (token->FTokenType == etUNARY && op == eoNOT) {
        if (!isNew)
            return false;
        // The operand is built without the restriction, since the inversion would turn records
        // left out by it into matches. With records 1 to 5, an operand matching 2 and 4, and
        // record 3 deleted, the inversion gives 1, 3 and 5, and clearing the deleted bits leaves 1
        // and 5.
        BuildTokenBitmap(token->FLeftExpToken.get(), nullptr);
        bitmap.Assign(*token->FLeftExpToken->FBitmap.get());
        bitmap.SetBitCount(used);
        bitmap.NotBits();
        ClearDeletedBits(bitmap);
        return true;
    }
    if (token->FTokenType == etBINARY && op == eoAND) {
        const bool l = BuildTokenBitmap(token->FLeftExpToken.get(), restrict);
        // The left side's records restrict the right: if 40 of 10000 pass the left, an unoptimised
        // right side evaluates just those 40. Both calls are made before the test so that neither
        // side is skipped when the other has changed.
        const bool r = BuildTokenBitmap(token->FRightExpToken.get(), token->FLeftExpToken->FBitmap.get());
        if (l || r || isNew) {
            bitmap.Assign(*token->FLeftExpToken->FBitmap.get());
            bitmap.AndBits(*token->FRightExpToken.get()->FBitmap);
            return true;
        }
        return false;
    }
    if (token->FTokenType == etBINARY && op == eoOR) {
        const bool l = BuildTokenBitmap(token->FLeftExpToken.get(), restrict);
        // The right side gets no restriction from the left, because a record that fails the left
        // may still pass here.
        const bool r = BuildTokenBitmap(token->FRightExpToken.get(), nullptr);
        if (l || r || isNew) {
            bitmap.Assign(*token->FLeftExpToken->FBitmap.get());
            bitmap.OrBits(*token->FRightExpToken.get()->FBitmap);
            return true;
        }
        return false;
    }
    // The conditions below are answered from an index without regard to the restriction, so a
    // bitmap that stands can be reused whatever restriction is passed.
    if (!isNew)
        return false;
    if (token->FTokenType == etBINARY && IsBitmapComparison(op) && IsTextSearchToken(token->FLeftExpToken.get())) {
        const TQUELDAExprToken* field = token->FLeftExpToken.get()->GetArgumentExpToken(1);
        const TQUELDAExprToken* words = token->FLeftExpToken.get()->GetArgumentExpToken(0);
        keep.To(QUELDAFullTextIndexPos);
        if (field != nullptr && words != nullptr)
            TextSearchBits(bitmap, field->FFieldNumber, words->ValueAsString(), field->FFieldName);
        return true;
    }
    const auto switchToIndex = [&](const TQUELDAExprToken* field, bool caseInsensitive) {
        // An index found once is remembered in the token, which saves the search when the bitmap
        // is built again.
        if (token->FOptimizeNumber >= 0) {
            keep.To(static_cast<std::uint8_t>(token->FOptimizeNumber));
            return true;
        }
        if (!ChangeToIndexForFields(field->FFieldNumber, caseInsensitive, false))
            return false;
        token->FOptimizeNumber = FKey.IndexPos;
        return true;
    };
    if ((token->FTokenType == etBINARY && IsBitmapComparison(op)) || token->FTokenType == etCOMPARE) {
        const TQUELDAExprToken* field = ConditionField(token->FLeftExpToken.get());
        if (field == nullptr)
            return true;
        const bool caseFunction = token->FLeftExpToken.get() != field;
        if (!switchToIndex(field, token->FTokenType == etCOMPARE ? (caseFunction || token->FCaseInsensitive)
                                                                 : caseFunction))
            return true;
        // A negative partial length means none and becomes 0, which compares whole values.
        const auto partial = token->FTokenType == etCOMPARE
                                 ? static_cast<std::uint16_t>(std::max(0, token->FPartialLength))
                                 : static_cast<std::uint16_t>(0);
        const bool caseBlind = token->FTokenType == etCOMPARE && (caseFunction || token->FCaseInsensitive);
        if (caseBlind && !FKey.KeyCaseInsensitive && FKey.KeyFieldDefinitions[0] != nullptr &&
            FKey.KeyFieldDefinitions[0]->DataType == QUELDA_TYPE_STRING) {
            // The index compares with case: its range holds every match and
            // texts the collation weighs alike; each record is tested.
            TQUELDAKeyBuffer begin{};
            TQUELDAKeyBuffer end{};
            bitmap.ClearBits();
            bitmap.SetBitCount(used);
            // Only an equality whose prefix keys can be built narrows the search; otherwise all
            // records are evaluated.
            if (op != eoEQ || !CaseBlindPrefixKeys(token->FRightExpToken.get(), partial, begin.data(), end.data())) {
                ScanFilterRecords(bitmap, token, nullptr, eoNOTDEFINED);
                return true;
            }
            SetRangeBits(begin.data(), end.data(), bitmap);
            bitmap.SetBitCount(used);
            // The range holds candidates only, so this scan keeps those that really satisfy the
            // condition. Leaving it out would let through texts that merely share the range.
            ScanFilterRecords(bitmap, token, nullptr, eoAND);
            RecordConditionRange(token, begin.data(), end.data());
            return true;
        }
        TQUELDAKeyBuffer begin{};
        TQUELDAKeyBuffer end{};
        if (RangeBits(bitmap, op, partial, token->FRightExpToken.get(), begin.data(), end.data()))
            RecordConditionRange(token, begin.data(), end.data());
        return true;
    }
    if (token->FTokenType == etEXTBINARY && (op == eoIN || op == eoNOTIN)) {
        const TQUELDAExprToken* field = ConditionField(token->GetArgumentExpToken(0));
        if (field == nullptr || !switchToIndex(field, token->GetArgumentExpToken(0) != field))
            return true;
        // The items' records gather in the condition's own bitmap (an
        // item's range only sets bits); NOT IN narrows it by one scratch
        // bitmap per item. No item keeps a bitmap of its own, so memory
        // stays that of two bitmaps of the table, whatever the list's length.
        bitmap.ClearBits();
        bitmap.SetBitCount(used);
        // Argument 0 is the field and the items start at 1. For IN the items' ranges add up in one
        // bitmap, so a repeated item just sets the same bits again.
        if (op == eoIN) {
            for (int i = 1; i < token->ArgumentCount(); ++i)
                RangeBits(bitmap, eoEQ, 0, token->GetArgumentExpToken(i));
        } else {
            TQUELDASparseBitmap scratch(true);
            for (int i = 1; i < token->ArgumentCount(); ++i) {
                // The first item fills the bitmap directly, since ANDing into an empty one would
                // leave nothing. For NOT IN (3, 7) it first holds the records other than 3, then
                // loses those with 7.
                TQUELDASparseBitmap& target = i == 1 ? bitmap : scratch;
                if (i > 1) {
                    scratch.ClearBits();
                    scratch.SetBitCount(used);
                }
                RangeBits(target, eoNE, 0, token->GetArgumentExpToken(i));
                if (i > 1)
                    bitmap.AndBits(scratch);
            }
        }
        bitmap.SetBitCount(used);
        return true;
    }
    if (token->FTokenType == etEXTBINARY && (op == eoBETWEEN || op == eoNOTBETWEEN)) {
        const TQUELDAExprToken* field = ConditionField(token->GetArgumentExpToken(0));
        if (field == nullptr || !switchToIndex(field, token->GetArgumentExpToken(0) != field))
            return true;
        // Argument 1 is the lower bound and argument 2 the upper, handed over in the reverse order
        // that BetweenBits expects.
        BetweenBits(bitmap, op, token->GetArgumentExpToken(2), token->GetArgumentExpToken(1));
        return true;
    }
    return true;
}
