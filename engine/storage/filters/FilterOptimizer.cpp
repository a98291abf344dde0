// The filter optimiser of a table cursor: for every condition of a prepared
// expression tree it decides whether an index of the table can deliver the
// matching records (levels none, partial, full), estimates their count and
// the cost of the work, and moves the cheapest condition of AND chains to
// the front so the evaluation can restrict the rest to its records.
#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/storage/btree/PageHold.h"
#include "engine/storage/btree/RetryCount.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/filters/EstimateSums.h"
#include "engine/storage/filters/IndexSwitch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Rates the conditions of a filter tree by what an index can do for them, then reorders AND chains
// by that rating. GetExpressionOptimizeLevel walks down the tree and writes a level and, on
// request, a count and a cost in bytes into the tokens. Its helpers share FKey, the cursor's
// current index, so an index has to be selected before keys are built, counted or priced. Without
// key statistics the index counts and costs are 0. RewriteExpression compares the values left in
// the tokens and therefore has to run after the rating.
bool IsComparisonOperator(std::uint8_t op)
{
    return op >= eoEQ && op <= eoLE;
}

bool IsConstant(const TQUELDAExprToken* token)
{
    return token != nullptr && token->FTokenType == etCONST;
}

// The field of an indexable side: a field, or a case function of a field
// (only where the comparison ignores case).
TQUELDAExprToken* IndexableField(TQUELDAExprToken* side, bool caseInsensitive, bool& caseFunction)
{
    caseFunction = false;
    if (side == nullptr)
        return nullptr;
    if (side->FTokenType == etFIELD)
        return side;
    // The field inside the function is returned, so callers can use its number directly;
    // caseFunction tells them that the index has to ignore case.
    if (caseInsensitive && IsCaseFunctionOfField(side)) {
        caseFunction = true;
        return side->GetArgumentExpToken(0);
    }
    return nullptr;
}

} // namespace

TQUELDAOptimizeLevel TQUELDACursor::EvaluateAndOptimizeLevels(TQUELDAOptimizeLevel left, TQUELDAOptimizeLevel right)
{
    if (left == olNone && right == olNone)
        return olNone;
    if (left == olFull && right == olFull)
        return olFull;
    // One usable side is enough for AND: its index narrows the records, and the other condition is
    // tested on those. So olFull with olNone gives olPartial.
    return olPartial;
}

TQUELDAOptimizeLevel TQUELDACursor::EvaluateOrOptimizeLevels(TQUELDAOptimizeLevel left, TQUELDAOptimizeLevel right)
{
    // OR needs an index on both sides, because records that match only the side without one would
    // be missed.
    if (left == olNone || right == olNone)
        return olNone;
    if (left == olFull && right == olFull)
        return olFull;
    return olPartial;
}

std::int64_t TQUELDACursor::IndexLookupCost(std::int64_t keys) const
{
    if (FKey.NoKeyStatistics)
        return 0;
    // The cost is the bytes of the keys plus a surcharge of 40 or 30 percent. For 100 keys of 20
    // bytes that is 2000 + 800 = 2800 with compression type 0, and 2600 with other types. KeySize
    // is that of the current index, so select the index first.
    const std::int64_t c = keys * FKey.KeySize;
    const double share = FKey.KeyCompressionType == 0 ? 0.4 : 0.3;
    return c + std::llround(static_cast<double>(c) * share);
}

bool TQUELDACursor::ChangeToIndexForFields(std::uint16_t fieldNum, bool isCaseInsensitive, bool anyIndex)
{
    if (!FTableManager)
        return false;
    TQUELDAIndexFile& indexes = FTableManager->IndexFile();
    const TQUELDAFieldDefinition* field = FTableManager->DataFile().GetFieldDefinitionByNumber(fieldNum);
    const bool isString = field != nullptr && field->DataType == QUELDA_TYPE_STRING;
    int best = -1;
    std::uint16_t bestSize = 0;
    const std::uint8_t count = indexes.IndexCount();
    // The loop includes position count itself but stops before the full-text index, which is never
    // chosen here.
    for (int pos = 0; pos <= count && pos < QUELDAFullTextIndexPos; ++pos) {
        const TQUELDAIndexDefinition& def = indexes.GetIndexDefinition(static_cast<std::uint8_t>(pos));
        // Only the first key field matters, as a range on one field is contiguous only in an index
        // that starts with it.
        if (def.KeyFieldCount == 0 || def.KeyFields[0] != fieldNum)
            continue;
        // Case handling has to match for strings only; for other types, or with anyIndex, an index
        // qualifies either way.
        if (!(anyIndex || def.KeyCaseInsensitive == isCaseInsensitive || !isString))
            continue;
        // The smallest key wins, since lookup cost grows with key size. On equal sizes the lower
        // position stays.
        if (best < 0 || def.KeySize < bestSize) {
            best = pos;
            bestSize = def.KeySize;
        }
    }
    if (best < 0)
        return false;
    // On success FKey is left on the index found, which the callers rely on; when none fits, FKey
    // is untouched. The index information is loaded only if the position really changes.
    if (FKey.IndexPos != best) {
        FKey.IndexPos = static_cast<std::uint8_t>(best);
        LoadIndexInfo();
    }
    return true;
}

bool TQUELDACursor::ChangeToCaseBlindPrefixIndex(std::uint16_t fieldNum)
{
    // This call may already have switched the index when the conditions below return false, so a
    // false result doesn't mean that FKey is unchanged.
    if (!ChangeToIndexForFields(fieldNum, false, false))
        return false;
    return FKey.LocaleID != 0 && !FKey.KeyCaseInsensitive && FKey.KeyFieldCount > 0 && !FKey.KeyDescendingFields[0] &&
           FKey.KeyFieldDefinitions[0] != nullptr && FKey.KeyFieldDefinitions[0]->DataType == QUELDA_TYPE_STRING &&
           FKey.KeyFieldDefinitions[0]->SubType != QUELDA_SUBTYPE_WIDESTRING;
}

bool TQUELDACursor::ConstantToKey(const TQUELDAExprToken* constant, std::uint8_t* key)
{
    // Made for every source row of a join: only the key's own bytes are
    // cleared (no caller reads behind the key), and the value is staged on
    // the stack.
    std::memset(key, 0, std::max<std::size_t>(FKey.KeySize, 1));
    // False stands for a null or absent constant, or for an index without a first key field. The
    // key has been cleared by then, so no bytes of an earlier value remain in it.
    if (constant == nullptr || constant->FIsNull || FKey.KeyFieldCount == 0 || FKey.KeyFieldDefinitions[0] == nullptr)
        return false;
    const TQUELDAFieldDefinition& def = *FKey.KeyFieldDefinitions[0];
    const std::size_t valueSize = std::max<std::size_t>(def.DataSize, 1) + 1;
    TQUELDAKeyBuffer staged;
    std::vector<std::uint8_t> large;
    std::uint8_t* value = staged.data();
    // The stack buffer serves as long as the value fits; only a longer field takes heap memory,
    // which has to live until the key is made.
    if (valueSize > staged.size()) {
        large.resize(valueSize);
        value = large.data();
    }
    std::memset(value, 0, valueSize);
    if (def.DataType == QUELDA_TYPE_STRING) {
        const std::string text = constant->ValueAsString();
        // At most DataSize - 1 characters are copied, so the cleared last byte still ends the
        // string: a DataSize of 10 keeps 9 characters.
        std::memcpy(value, text.data(), std::min<std::size_t>(text.size(), def.DataSize - 1u));
    } else {
        // The copy is limited by both sizes, so neither the constant's buffer is read past its end
        // nor the field's size exceeded; bytes not supplied stay zero.
        std::memcpy(value, constant->Value(),
                    std::min<std::size_t>(def.DataSize, static_cast<std::size_t>(constant->FValueBufferSize)));
    }
    // The leading byte marks the key field as having a value. It is set only here, after the null
    // case has returned.
    key[0] = 1;
    QUELDAFieldValueToKey(def.DataType, def.SubType, def.DataSize, value, key, FKey.LocaleID,
                          FKey.KeyCaseInsensitive);
    return true;
}

std::int32_t TQUELDACursor::GetOptimizationCount(std::uint8_t op, const TQUELDAExprToken& /*fieldToken*/,
                                                 const TQUELDAExprToken* constantToken, std::uint16_t partialLength)
{
    if (FKey.NoKeyStatistics || FKey.KeyFieldDefinitions[0] == nullptr)
        return 0;
    const TQUELDAFieldDefinition& def = *FKey.KeyFieldDefinitions[0];
    const bool isString = def.DataType == QUELDA_TYPE_STRING;
    TQUELDAKeyBuffer begin{};
    TQUELDAKeyBuffer end{};
    const bool hasValue = ConstantToKey(constantToken, begin.data());
    // With a null constant, less-than counts nothing for any type, and greater-than counts nothing
    // except for strings. The other operators go on to the general range below, which is told that
    // the value is missing.
    if (!hasValue && ((!isString && (op == eoGT || op == eoLT)) || (isString && op == eoLT)))
        return 0;
    const std::uint16_t keySize = GetFieldKeySize(def);
    if (op == eoNE && hasValue && partialLength != 0) {
        BuildRangeKeys(eoEQ, def.DataType, true, false, end.data(), begin.data(), partialLength, keySize);
        // Not-equal on a prefix is counted by its complement: with 1000 records and 40 keys in the
        // prefix range the result is 960. It is held at 0 if the range count exceeds the record
        // count.
        return std::max(0, PhysicalRecordsUsed() - CountKeysInRange(begin.data(), end.data()));
    }
    if (op == eoNE && hasValue) {
        // Not-equal on a whole value is two ranges, below and above it. The copy has to be taken
        // first, because BuildRangeKeys turns the constant's key in begin into the start of the
        // first range.
        TQUELDAKeyBuffer begin2 = begin;
        TQUELDAKeyBuffer end2{};
        BuildRangeKeys(eoLT, def.DataType, true, false, end.data(), begin.data(), 0, keySize);
        BuildRangeKeys(eoGT, def.DataType, true, false, end2.data(), begin2.data(), 0, keySize);
        return CountKeysInRange(begin.data(), end.data()) + CountKeysInRange(begin2.data(), end2.data());
    }
    BuildRangeKeys(op, def.DataType, false, !hasValue, end.data(), begin.data(), partialLength, keySize);
    // An equality on the whole of a unique key holds one key at most: the
    // first key not below the range's start tells which, without the
    // count's second descent (unless that key lies on the next leaf).
    if (op == eoEQ && hasValue && partialLength == 0 && FKey.KeyUnique && FKey.KeyFieldCount == 1 &&
        CompareKeys(begin.data(), end.data(), FKey.KeySize) <= 0) {
        kvx::TRetryCount retries(*this);
        for (;;) {
            // Each attempt takes a new page hold, so the one of a failed descent is released
            // before the next try.
            kvx::TPageHold leaf(*this);
            int entry = 0;
            std::int32_t position = 0;
            bool retry = false;
            bool empty = false;
            // Only the key found is read, not its place: the descent counts nothing.
            if (!DescendWithKey(begin.data(), FKey.KeySize, TDescent::Nearest, leaf.ref(), entry, position, retry,
                                empty)) {
                if (retry) {
                    retries.Next();
                    continue;
                }
                // A descent that fails without asking for a retry found no key to compare, so
                // nothing matches.
                return 0;
            }
            const std::uint8_t* first = leaf->GetKey(entry);
            // For an equality on 42, a first key of 42 lies within the range and gives 1, while a
            // first key of 43 lies past its end and gives 0.
            if (CompareKeys(first, begin.data(), FKey.KeySize) >= 0)
                return CompareKeys(first, end.data(), FKey.KeySize) <= 0 ? 1 : 0;
            // The entry found lies below the range's start, so this leaf can't settle the question
            // and the normal range count does.
            break;
        }
    }
    return CountKeysInRange(begin.data(), end.data());
}

std::int32_t TQUELDACursor::GetTextSearchOptimizationCount(std::uint16_t fieldNum, const std::string& fieldName,
                                                           const char* wordBuffer, std::int32_t wordBufferSize)
{
    TQUELDAWordList words(static_cast<std::uint32_t>(FLocaleID));
    BuildTextWordList(fieldName, std::string(wordBuffer, static_cast<std::size_t>(std::max(0, wordBufferSize))), true,
                      false, words);
    // The value -1 means that no word has been counted yet, which keeps it apart from a real count
    // of 0.
    std::int32_t smallest = -1;
    for (const auto& entry : words.Entries()) {
        TQUELDAKeyBuffer begin{};
        TQUELDAKeyBuffer end{};
        if (!TextWordKeyRange(fieldNum, entry.Word, begin.data(), end.data()))
            continue;
        const std::int32_t n = CountKeysInRange(begin.data(), end.data());
        // The rarest word sets the estimate: words with 500, 20 and 90 keys give 20. Words without
        // a key range are skipped, and if none is left the result is 0. The keys are counted in
        // the current index, so the caller switches to the full-text index first.
        smallest = smallest < 0 ? n : std::min(smallest, n);
    }
    return std::max(smallest, 0);
}

TQUELDAOptimizeLevel TQUELDACursor::GetExpressionOptimizeLevel(TQUELDAExprToken* token, bool calculateCosts)
{
    if (token == nullptr)
        return olNone;
    const std::int64_t recordsUsed = PhysicalRecordsUsed();
    const std::int64_t recordSize = FTableManager ? PhysicalRecordSize() : 0;
    const auto setScan = [&](TQUELDAExprToken& t) {
        if (calculateCosts) {
            t.FOptimizeCount = static_cast<std::int32_t>(recordsUsed);
            // The starting figure is a read of the whole table: 1000 records of 200 bytes cost
            // 200000.
            t.FOptimizeCost = recordsUsed * recordSize;
        }
    };
    if (!ExpressionHasFields(token)) {
        setScan(*token);
        // A condition without fields gets olNone directly under AND, where the other side alone
        // decides what an index can do. Elsewhere it gets olFull, since olNone would pull a whole
        // OR down to olNone. The test depends on FUpperExpToken, so the parent links have to be
        // right before this call.
        const bool underAnd = token->FUpperExpToken != nullptr &&
                              OperationOf(token->FUpperExpToken->FTokenOperator) == eoAND &&
                              token->FUpperExpToken->FTokenType == etBINARY;
        token->FOptimizeLevel = underAnd ? olNone : olFull;
        return token->FOptimizeLevel;
    }
    TQUELDAIndexSwitch keep(*this);
    // The scan figures and olNone are set before any case is tried, so every early return below
    // leaves the token as a condition without a usable index.
    setScan(*token);
    token->FOptimizeLevel = olNone;
    const std::uint8_t op = OperationOf(token->FTokenOperator);
    // FKey is read when the lambda is called, not here, so it reports on the index selected by
    // then.
    const auto countStatistics = [&](std::int32_t n) { return FKey.NoKeyStatistics ? 0 : n; };

    if (token->FTokenType == etUNARY) {
        if (op == eoNOT && token->FLeftExpToken.get() != nullptr) {
            TQUELDAExprToken& operand = *token->FLeftExpToken.get();
            const TQUELDAOptimizeLevel inner = GetExpressionOptimizeLevel(&operand, calculateCosts);
            if (inner != olNone) {
                // A negated condition gets olPartial at best, even if its operand has olFull.
                token->FOptimizeLevel = olPartial;
                if (calculateCosts) {
                    token->FOptimizeCount = operand.FOptimizeCount;
                    token->FOptimizeCost =
                        SaturatedCostSum(operand.FOptimizeCost, operand.FOptimizeCount * recordSize);
                }
            }
        }
        return token->FOptimizeLevel;
    }

    if (token->FTokenType == etBINARY && IsComparisonOperator(op)) {
        TQUELDAExprToken* left = token->FLeftExpToken.get();
        TQUELDAExprToken* right = token->FRightExpToken.get();
        if (IsTextSearchToken(left) && IsConstant(right)) {
            TQUELDAExprToken* field = left->GetArgumentExpToken(1);
            TQUELDAExprToken* words = left->GetArgumentExpToken(0);
            if (field != nullptr && field->FTokenType == etFIELD && IsTextIndexField(field->FFieldNumber)) {
                token->FOptimizeLevel = olFull;
                if (calculateCosts) {
                    // The switch has to come before the count and the cost, as both work on the
                    // current index.
                    keep.To(QUELDAFullTextIndexPos);
                    std::int32_t count = 0;
                    if (!FKey.NoKeyStatistics && words != nullptr) {
                        const std::string text = words->ValueAsString();
                        count = GetTextSearchOptimizationCount(field->FFieldNumber, field->FFieldName, text.data(),
                                                               static_cast<std::int32_t>(text.size()));
                    }
                    token->FOptimizeCount = count;
                    token->FOptimizeCost = IndexLookupCost(count);
                }
            }
            return token->FOptimizeLevel;
        }
        bool caseFunction = false;
        // A case function of the field is always accepted here. It then demands an index that
        // ignores case, while a bare string field demands one that respects it.
        TQUELDAExprToken* field = IndexableField(left, true, caseFunction);
        if (field != nullptr && field->FTokenType == etFIELD && IsConstant(right) &&
            ChangeToIndexForFields(field->FFieldNumber, caseFunction, false)) {
            // The position of the chosen index is noted in the token, because FKey may move on
            // when the next condition is rated.
            token->FOptimizeNumber = FKey.IndexPos;
            token->FOptimizeLevel = olFull;
            if (calculateCosts) {
                token->FOptimizeCount = countStatistics(GetOptimizationCount(op, *field, right, 0));
                token->FOptimizeCost = IndexLookupCost(token->FOptimizeCount);
            }
        }
        return token->FOptimizeLevel;
    }

    if (token->FTokenType == etBINARY && (op == eoAND || op == eoOR)) {
        TQUELDAExprToken* left = token->FLeftExpToken.get();
        TQUELDAExprToken* right = token->FRightExpToken.get();
        if (left == nullptr || right == nullptr)
            return token->FOptimizeLevel;
        // Both operands are rated first, since everything below combines the values they leave in
        // their tokens.
        GetExpressionOptimizeLevel(left, calculateCosts);
        GetExpressionOptimizeLevel(right, calculateCosts);
        // Without costs only the levels are combined, and no side is demoted.
        if (!calculateCosts) {
            token->FOptimizeLevel = op == eoAND ? EvaluateAndOptimizeLevels(left->FOptimizeLevel, right->FOptimizeLevel)
                                                : EvaluateOrOptimizeLevels(left->FOptimizeLevel, right->FOptimizeLevel);
            return token->FOptimizeLevel;
        }
        if (op == eoAND) {
            // The cheaper side restricts the other: a side that would cost
            // more than reading the cheaper side's records is only
            // evaluated on those.
            auto demote = [&](TQUELDAExprToken& cheap, TQUELDAExprToken& dear) {
                // With records of 100 bytes, a cheap side of 10 records costs 1000 to read. If the
                // other side's own cost is 5000, it gives up its index and takes over count 10 and
                // cost 1000; at 800 it would keep its index.
                if (cheap.FOptimizeCount * recordSize < dear.FOptimizeCost) {
                    dear.FOptimizeLevel = olNone;
                    dear.FOptimizeCount = cheap.FOptimizeCount;
                    dear.FOptimizeCost = cheap.FOptimizeCount * recordSize;
                }
            };
            if (left->FOptimizeCost < right->FOptimizeCost) {
                demote(*left, *right);
                token->FOptimizeCount = std::min(left->FOptimizeCount, right->FOptimizeCount);
                token->FOptimizeCost = SaturatedCostSum(left->FOptimizeCost, right->FOptimizeCost);
            } else if (right->FOptimizeCost < left->FOptimizeCost) {
                demote(*right, *left);
                token->FOptimizeCount = std::min(left->FOptimizeCount, right->FOptimizeCount);
                token->FOptimizeCost = SaturatedCostSum(left->FOptimizeCost, right->FOptimizeCost);
            } else {
                token->FOptimizeCount = std::min(left->FOptimizeCount, right->FOptimizeCount);
                // Equal costs are counted once and neither side is demoted: two conditions that
                // each need a scan of 200000 cost 200000 together.
                token->FOptimizeCost = left->FOptimizeCost;
            }
            // The levels are combined after the demotion, so two olFull sides become olPartial if
            // one of them was demoted.
            token->FOptimizeLevel = EvaluateAndOptimizeLevels(left->FOptimizeLevel, right->FOptimizeLevel);
        } else {
            token->FOptimizeLevel = EvaluateOrOptimizeLevels(left->FOptimizeLevel, right->FOptimizeLevel);
            // If either side has no index, the OR keeps the scan figures set at the start.
            // Otherwise the counts and costs of both sides add up, as both ranges have to be read.
            if (token->FOptimizeLevel != olNone) {
                token->FOptimizeCount = SaturatedCountSum(left->FOptimizeCount, right->FOptimizeCount);
                token->FOptimizeCost = SaturatedCostSum(left->FOptimizeCost, right->FOptimizeCost);
            }
        }
        return token->FOptimizeLevel;
    }

    if (token->FTokenType == etCOMPARE) {
        bool caseFunction = false;
        TQUELDAExprToken* field = IndexableField(token->FLeftExpToken.get(), token->FCaseInsensitive, caseFunction);
        TQUELDAExprToken* constant = token->FRightExpToken.get();
        if (field == nullptr || field->FTokenType != etFIELD || !IsConstant(constant))
            return token->FOptimizeLevel;
        const bool caseBlind = caseFunction || token->FCaseInsensitive;
        // A negative partial length is treated as 0, which means that the whole value is compared.
        const auto partial = static_cast<std::uint16_t>(std::max(0, token->FPartialLength));
        if (!ChangeToIndexForFields(field->FFieldNumber, caseBlind, false)) {
            // A case-blind prefix without an index that ignores case: the
            // index that compares with case gives a range around the
            // matches, and each record in it is tested.
            if (caseBlind && op == eoEQ && partial != 0 && ChangeToCaseBlindPrefixIndex(field->FFieldNumber)) {
                TQUELDAKeyBuffer begin{};
                TQUELDAKeyBuffer end{};
                // If no range can be built for the prefix, the token stays at olNone with its scan
                // figures.
                if (!CaseBlindPrefixKeys(constant, partial, begin.data(), end.data()))
                    return token->FOptimizeLevel;
                token->FOptimizeNumber = FKey.IndexPos;
                token->FOptimizeLevel = olPartial;
                if (calculateCosts) {
                    token->FOptimizeCount = countStatistics(CountKeysInRange(begin.data(), end.data()));
                    // The records are read as well as the keys, because each one is tested. For 50
                    // keys of 20 bytes with compression type 0 and records of 200 bytes this is
                    // 1400 + 10000 = 11400.
                    token->FOptimizeCost = SaturatedCostSum(IndexLookupCost(token->FOptimizeCount),
                                                            token->FOptimizeCount * recordSize);
                }
            }
            return token->FOptimizeLevel;
        }
        token->FOptimizeNumber = FKey.IndexPos;
        // Not-equal on a prefix stays at olPartial and is priced with its record reads, while the
        // other comparisons need only the index.
        if (op == eoNE && partial != 0) {
            token->FOptimizeLevel = olPartial;
            if (calculateCosts) {
                token->FOptimizeCount = countStatistics(GetOptimizationCount(eoNE, *field, constant, partial));
                token->FOptimizeCost =
                    SaturatedCostSum(IndexLookupCost(token->FOptimizeCount), token->FOptimizeCount * recordSize);
            }
        } else {
            token->FOptimizeLevel = olFull;
            if (calculateCosts) {
                token->FOptimizeCount = countStatistics(GetOptimizationCount(op, *field, constant, partial));
                token->FOptimizeCost = IndexLookupCost(token->FOptimizeCount);
            }
        }
        return token->FOptimizeLevel;
    }

    if (token->FTokenType == etEXTBINARY &&
        (op == eoIN || op == eoNOTIN || op == eoBETWEEN || op == eoNOTBETWEEN)) {
        bool caseFunction = false;
        TQUELDAExprToken* field = IndexableField(token->GetArgumentExpToken(0), true, caseFunction);
        if (field == nullptr || field->FTokenType != etFIELD)
            return token->FOptimizeLevel;
        // A single value that isn't constant rules out the index for the whole list. This is
        // checked before the index is switched.
        for (int i = 1; i < token->ArgumentCount(); ++i)
            if (!IsConstant(token->GetArgumentExpToken(i)))
                return token->FOptimizeLevel;
        // The field itself counts as an argument, so IN needs at least two arguments and BETWEEN
        // three.
        if (token->ArgumentCount() < 2 || ((op == eoBETWEEN || op == eoNOTBETWEEN) && token->ArgumentCount() < 3))
            return token->FOptimizeLevel;
        if (!ChangeToIndexForFields(field->FFieldNumber, caseFunction, false))
            return token->FOptimizeLevel;
        token->FOptimizeNumber = FKey.IndexPos;
        token->FOptimizeLevel = olFull;
        if (calculateCosts) {
            std::int32_t count = 0;
            if (op == eoIN || op == eoNOTIN) {
                // The counts of the values are added: for IN, 3 and 4 matching keys give 7. A
                // value listed twice is counted twice.
                for (int i = 1; i < token->ArgumentCount(); ++i)
                    count = SaturatedCountSum(
                        count, GetOptimizationCount(op == eoIN ? eoEQ : eoNE, *field, token->GetArgumentExpToken(i), 0));
            } else {
                // For BETWEEN, the keys from the lower bound up and those down from the upper
                // bound both contain the range, so the smaller count is an upper limit: 700 and
                // 400 give 400.
                count = std::min(GetOptimizationCount(eoGE, *field, token->GetArgumentExpToken(1), 0),
                                 GetOptimizationCount(eoLE, *field, token->GetArgumentExpToken(2), 0));
            }
            token->FOptimizeCount = countStatistics(count);
            token->FOptimizeCost = IndexLookupCost(token->FOptimizeCount);
        }
        return token->FOptimizeLevel;
    }
    return token->FOptimizeLevel;
}

// --- Rewriting AND chains -------------------------------------------------------------------------------

TQUELDAExprToken* TQUELDACursor::CompareCosts(TQUELDAExprToken* left, TQUELDAExprToken* right, bool useCosts)
{
    if (useCosts && left->FOptimizeCost != right->FOptimizeCost) {
        // A cheaper right side doesn't win if it has no index and the left side has one, as only
        // an index can restrict the rest.
        if (right->FOptimizeCost < left->FOptimizeCost)
            return right->FOptimizeLevel == olNone && left->FOptimizeLevel != olNone ? left : right;
        return left;
    }
    // With equal costs, or when costs are not used, the better level decides. A full tie keeps the
    // left side, so conditions of equal worth are not moved.
    if (left->FOptimizeLevel == olNone && right->FOptimizeLevel != olNone)
        return right;
    if (left->FOptimizeLevel == olPartial && right->FOptimizeLevel == olFull)
        return right;
    return left;
}

namespace {

bool IsAnd(const TQUELDAExprToken* token)
{
    return token != nullptr && token->FTokenType == etBINARY && OperationOf(token->FTokenOperator) == eoAND;
}

} // namespace

TQUELDAExprToken* TQUELDACursor::GetSmallestCost(TQUELDAExprToken* upperToken, TQUELDAExprToken* token, bool useCosts)
{
    if (IsAnd(token) && token->FLeftExpToken.get() && token->FRightExpToken.get()) {
        // Parent links and levels are renewed on the way down, as earlier exchanges may have left
        // them stale. RewriteExpression needs the levels to tell which condition lies deeper.
        token->FLeftExpToken.get()->FUpperExpToken = token;
        token->FRightExpToken.get()->FUpperExpToken = token;
        token->FLeftExpToken.get()->FLevel = token->FLevel + 1;
        token->FRightExpToken.get()->FLevel = token->FLevel + 1;
        return CompareCosts(GetSmallestCost(token, token->FLeftExpToken.get(), useCosts),
                            GetSmallestCost(token, token->FRightExpToken.get(), useCosts), useCosts);
    }
    // Anything other than a complete AND is one candidate as a whole, so an OR competes with its
    // combined cost and is not opened.
    token->FUpperExpToken = upperToken;
    return token;
}

bool TQUELDACursor::RewriteExpression(TQUELDAExprToken* token, bool useCosts)
{
    if (token == nullptr)
        return false;
    token->FLevel = 1;
    // Only AND chains are rewritten; the walk stops at an OR, and the conditions below it keep
    // their order.
    if (!IsAnd(token) || token->FLeftExpToken.get() == nullptr || token->FRightExpToken.get() == nullptr)
        return false;
    TQUELDAExprToken* left = GetSmallestCost(token, token->FLeftExpToken.get(), useCosts);
    TQUELDAExprToken* right = GetSmallestCost(token, token->FRightExpToken.get(), useCosts);
    bool changed = false;
    TQUELDAExprToken* winner = CompareCosts(left, right, useCosts);
    if (winner == left) {
        // The winner is on the left but deeper than the best condition on the right. With B
        // cheapest in (A AND B) AND C, the exchange gives (A AND C) AND B, and the swap then gives
        // B AND (A AND C).
        if (right->FLevel < left->FLevel) {
            ExchangeTokens(*left, *right);
            SwapOperands(*token);
            changed = true;
        }
    } else {
        // The winner is on the right. If it lies deeper, it changes places with the left
        // condition: C AND (A AND B) becomes B AND (A AND C). Otherwise swapping the operands is
        // enough, and (A AND B) AND C becomes C AND (A AND B).
        if (left->FLevel < right->FLevel)
            ExchangeTokens(*left, *right);
        else
            SwapOperands(*token);
        changed = true;
    }
    // The recursive call stands before the || so that it runs even when changed is already true;
    // the other way round, the rest of the chain would stay unsorted after the first change.
    changed = RewriteExpression(token->FLeftExpToken.get(), useCosts) || changed;
    changed = RewriteExpression(token->FRightExpToken.get(), useCosts) || changed;
    return changed;
}
