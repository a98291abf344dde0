// The keys of a result table's primary index, sorted in memory and in runs
// before they go into the index bottom-up (SortedResultKeys.h).
#include "engine/sql/manager/SortedResultKeys.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/storage/btree/SortedKeys.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorTable.h"
#include "engine/storage/records/RecordCounters.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/CursorManagers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

#include <unistd.h>

namespace {

std::atomic<std::uint64_t> ResultKeysSorted{0};

constexpr std::size_t kRankedEntryHead = 12; // rank, record number, packed size

std::uint32_t ResultKeysWord(const char* at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap32(value);
    return value;
}

void ResultKeysPutWord(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A run read back in blocks: whole entries are taken from the block,
// which is refilled from the file as they are used up.
struct TResultKeysRunReader {
    std::int64_t Next = 0; // file offset of the bytes after the block
    std::int64_t End = 0;
    // The block (Size bytes, left as the reads fill them).
    struct TBlock {
        std::unique_ptr<char[]> Bytes;
        std::size_t Size = 0;
        char* data() const { return Bytes.get(); }
        std::size_t size() const { return Size; }
        // Grows to `size` bytes, its first `keep` kept.
        void resize(std::size_t size, std::size_t keep)
        {
            auto bytes = std::make_unique_for_overwrite<char[]>(size);
            if (keep > 0)
                std::memcpy(bytes.get(), Bytes.get(), keep);
            Bytes = std::move(bytes);
            Size = size;
        }
    };
    TBlock Block;
    std::size_t At = 0;
    std::size_t Have = 0;

    const char* Here() const { return Block.data() + At; }
    // Makes `n` bytes of the next entry available (the block at least
    // `blockSize`); false at the run's end, `fail` where the file ends
    // before the run or a read fails.
    template <typename TFail>
    bool Ensure(int fd, std::size_t n, std::size_t blockSize, TFail&& fail)
    {
        if (Have - At >= n)
            return true;
        if (Next >= End && Have == At)
            return false;
        if (Have > At)
            std::memmove(Block.data(), Block.data() + At, Have - At);
        Have -= At;
        At = 0;
        if (Block.size() < std::max(blockSize, n))
            Block.resize(std::max(blockSize, n), Have);
        while (Have < n) {
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(Block.size() - Have), End - Next));
            if (want == 0)
                fail();
            const ssize_t got = ::pread(fd, Block.data() + Have, want, Next);
            if (got <= 0)
                fail();
            Have += static_cast<std::size_t>(got);
            Next += got;
        }
        return true;
    }
};

// Writes `block` at the run file's position; false when it does not all go.
bool ResultKeysWriteBlock(std::FILE* file, const std::string& block)
{
    return std::fwrite(block.data(), 1, block.size(), file) == block.size();
}

// Writes `count` entries, each put into a block by `put`, at `offset` of
// the run file, a block of about `blockSize` bytes at a time; the bytes
// written, or -1 when the file does not take them all.
std::int64_t ResultKeysWriteRun(std::FILE* file, std::int64_t offset, std::size_t count, std::size_t blockSize,
                                const std::function<void(std::size_t, std::string&)>& put)
{
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0)
        return -1;
    std::string block;
    block.reserve(blockSize);
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        put(i, block);
        if (block.size() >= blockSize || i + 1 == count) {
            if (!ResultKeysWriteBlock(file, block))
                return -1;
            bytes += static_cast<std::int64_t>(block.size());
            block.clear();
        }
    }
    return bytes;
}

} // namespace

TQUELDASortedResultKeys::TQUELDASortedResultKeys(TQUELDACursor& result, TQUELDARecordWriter& writer,
                                                 std::size_t bound, std::string runFolder)
    : FResult(result), FWriter(writer), FBound(bound), FRunFolder(std::move(runFolder))
{
    const std::uint8_t previous = result.IndexPos();
    result.SelectIndex(QUELDAPrimaryIndexPos);
    FInfo = result.KeyInfo();
    result.SelectIndex(previous);
    FNoRunFile = FRunFolder.empty();
    FWriter.OnPrimaryKey = [this](const std::uint8_t* key, std::int32_t recordNumber) { Add(key, recordNumber); };
}

TQUELDASortedResultKeys::~TQUELDASortedResultKeys()
{
    // Rows still waiting belong to a failed statement.
    FRows.reset();
    FWriter.OnPrimaryKey = nullptr;
    try {
        Flush();
    } catch (...) {
        // Only after a failed statement: its own error is the one reported,
        // and the next execution empties the table.
    }
    if (FRunFile != nullptr)
        std::fclose(FRunFile);
}

std::size_t TQUELDASortedResultKeys::RunCount() const
{
    return FForms ? FForms->RunCount() : FRuns.size();
}

void TQUELDASortedResultKeys::RaiseRunFailure(bool writing) const
{
    GetEngineManager().RaiseError(writing ? QUELDA_WRITEERR : QUELDA_READERR, FResult.ErrorContext());
}

TQUELDASortedKeys& TQUELDASortedResultKeys::Forms()
{
    if (!FForms)
        FForms = std::make_unique<TQUELDASortedKeys>(FInfo, FInfo.KeySize, static_cast<std::int64_t>(FBound),
                                                     FNoRunFile ? std::string() : FRunFolder);
    return *FForms;
}

void TQUELDASortedResultKeys::Add(const std::uint8_t* key, std::int32_t recordNumber)
{
    const std::uint32_t rank = FNextRank;
    FNextRank = kNoRank;
    if (FRanked && !FForms) {
        // A place missing or given twice: the places do not order the rows.
        if (rank == kNoRank || (rank < FRankSeen.size() && FRankSeen[rank]))
            UseForms();
        else {
            AddRanked(key, recordNumber, rank);
            return;
        }
    }
    Forms().Add(key, recordNumber);
}

void TQUELDASortedResultKeys::AddRanked(const std::uint8_t* key, std::int32_t recordNumber, std::uint32_t rank)
{
    if (rank >= FRankSeen.size())
        FRankSeen.resize(std::max<std::size_t>(static_cast<std::size_t>(rank) + 1u, FRankSeen.size() * 2));
    FRankSeen[rank] = true;
    FScratch.clear();
    PackKey(FInfo, key, FScratch);
    const std::size_t size = FScratch.size();
    if (FBlocks.empty() || FBlocks.back().capacity() - FBlocks.back().size() < size) {
        FBlocks.emplace_back();
        FBlocks.back().reserve(std::max(BlockSize, size));
    }
    std::string& block = FBlocks.back();
    FEntries.push_back({block.data() + block.size(), static_cast<std::uint32_t>(size), recordNumber, rank});
    FWaitingSorted = false;
    block.append(FScratch);
    FBytes += size;
    ++FRanks;
    if (!FNoRunFile && FBytes + FEntries.size() * sizeof(TEntry) >= FBound) {
        if (WriteRankedRun())
            ClearWaiting();
        else
            FNoRunFile = true;
    }
}

void TQUELDASortedResultKeys::SortWaitingByRank()
{
    if (FWaitingSorted)
        return;
    std::sort(FEntries.begin(), FEntries.end(), [](const TEntry& a, const TEntry& b) { return a.Rank < b.Rank; });
    FWaitingSorted = true;
}

void TQUELDASortedResultKeys::ClearWaiting()
{
    FWaitingSorted = false;
    FEntries.clear();
    FBlocks.clear();
    FBytes = 0;
}

bool TQUELDASortedResultKeys::WriteRankedRun()
{
    if (FRunFile == nullptr && (FRunFile = OpenUnnamedRunFile(FRunFolder, "kvx-result-keys-")) == nullptr)
        return false;
    SortWaitingByRank();
    const std::int64_t bytes =
        ResultKeysWriteRun(FRunFile, FRunEnd, FEntries.size(), BlockSize, [&](std::size_t i, std::string& block) {
            const TEntry& entry = FEntries[i];
            ResultKeysPutWord(block, entry.Rank);
            ResultKeysPutWord(block, static_cast<std::uint32_t>(entry.RecordNumber));
            ResultKeysPutWord(block, entry.PackedSize);
            block.append(entry.Key, entry.PackedSize);
        });
    if (bytes < 0)
        RaiseRunFailure(true);
    FRuns.push_back({FRunEnd, bytes, FEntries.size()});
    FRunEnd += bytes;
    return true;
}

void TQUELDASortedResultKeys::ForEachRanked(const TAdd& visit)
{
    FKey.assign(FInfo.KeySize + 1u, 0);
    if (FRuns.empty()) {
        SortWaitingByRank();
        for (const TEntry& entry : FEntries) {
            UnpackKey(FInfo, entry.Key, FKey.data());
            visit(FKey.data(), entry.RecordNumber);
        }
        return;
    }
    if (!FEntries.empty()) {
        if (!WriteRankedRun())
            RaiseRunFailure(true);
        ClearWaiting();
    }
    if (std::fflush(FRunFile) != 0)
        RaiseRunFailure(true);
    const int fd = ::fileno(FRunFile);
    // The memory bound is shared out among the runs' read blocks.
    const std::size_t blockSize = std::max<std::size_t>(FBound / FRuns.size(), 16 * 1024);
    std::vector<TResultKeysRunReader> readers(FRuns.size());
    auto ensure = [&](TResultKeysRunReader& r, std::size_t n) {
        return r.Ensure(fd, n, blockSize, [&] { RaiseRunFailure(false); });
    };
    // The rank of the reader's head entry, its whole entry made available.
    auto head = [&](TResultKeysRunReader& r, std::uint32_t& rank) {
        if (!ensure(r, kRankedEntryHead))
            return false;
        const std::uint32_t size = ResultKeysWord(r.Block.data() + r.At + 8);
        if (size > static_cast<std::uint32_t>(FInfo.KeySize) + 2u * FInfo.KeyFieldCount || !ensure(r, kRankedEntryHead + size))
            RaiseRunFailure(false);
        rank = ResultKeysWord(r.Block.data() + r.At);
        return true;
    };
    using THead = std::pair<std::uint32_t, std::size_t>; // rank, reader
    std::priority_queue<THead, std::vector<THead>, std::greater<>> heap;
    for (std::size_t i = 0; i < FRuns.size(); ++i) {
        readers[i].Next = FRuns[i].Offset;
        readers[i].End = FRuns[i].Offset + FRuns[i].Bytes;
        std::uint32_t rank = 0;
        if (head(readers[i], rank))
            heap.emplace(rank, i);
    }
    while (!heap.empty()) {
        QUELDACheckCancel();
        const std::size_t i = heap.top().second;
        heap.pop();
        TResultKeysRunReader& r = readers[i];
        const char* entry = r.Block.data() + r.At;
        const std::uint32_t size = ResultKeysWord(entry + 8);
        UnpackKey(FInfo, entry + kRankedEntryHead, FKey.data());
        visit(FKey.data(), static_cast<std::int32_t>(ResultKeysWord(entry + 4)));
        r.At += kRankedEntryHead + size;
        std::uint32_t rank = 0;
        if (head(r, rank))
            heap.emplace(rank, i);
    }
}

void TQUELDASortedResultKeys::UseForms()
{
    if (FForms)
        return;
    TQUELDASortedKeys& forms = Forms();
    // Order matters not here: the forms sort them.
    ForEachRanked([&](const std::uint8_t* key, std::int32_t number) { forms.Add(key, number); });
    ClearWaiting();
    FRuns.clear();
    FRunEnd = 0;
    FRanks = 0;
    FRankSeen = {};
}

bool TQUELDASortedResultKeys::GatherRows()
{
    // The appends' check of the unique keys finds nothing while the keys
    // wait, unless the primary index holds keys already.
    const std::uint8_t previous = FResult.IndexPos();
    FResult.SelectIndex(QUELDAPrimaryIndexPos);
    const bool checkKeys = FResult.GetRootPageNumber() != 0;
    FResult.SelectIndex(previous);
    if (FRows || !TQUELDAResultRowBlocks::Possible(FResult, FWriter, checkKeys))
        return FRows != nullptr;
    FRows = std::make_unique<TQUELDAResultRowBlocks>(
        FResult, FWriter, FBound, [this](std::uint32_t slot, const std::uint8_t* key, std::int32_t number) {
            FNextRank = FRowRanks[slot];
            Add(key, number);
        });
    return true;
}

void TQUELDASortedResultKeys::AppendRow(std::uint8_t* row, bool setHash)
{
    if (FResult.BlobFieldCount() > 0 && !FResult.OpenBlobBuffers().empty()) {
        // Its BLOB values are written with it: the rows before it go in
        // first, then it as it comes (nothing to check: the keys wait).
        const std::uint32_t rank = FNextRank;
        FRows->Write();
        FRowRanks.clear();
        FNextRank = rank;
        FWriter.AppendRecord(row, true, setHash, true);
        return;
    }
    FRowRanks.push_back(FNextRank);
    FNextRank = kNoRank;
    kvx::TScopeGuard written([&] {
        if (FRows->Waiting() == 0)
            FRowRanks.clear();
    });
    FRows->Add(row, setHash);
}

void TQUELDASortedResultKeys::WriteRows()
{
    if (!FRows)
        return;
    kvx::TScopeGuard written([&] { FRowRanks.clear(); });
    FRows->Write();
}

void TQUELDASortedResultKeys::Flush()
{
    if (FRows) {
        kvx::TScopeGuard done([&] {
            FRows.reset();
            FRowRanks.clear();
        });
        FRows->Write();
    }
    if (!FForms && FRanks == 0)
        return;
    // Whatever happens below, the keys are not inserted a second time.
    kvx::TScopeGuard forget([&] {
        FForms.reset();
        ClearWaiting();
        FRuns.clear();
        FRunEnd = 0;
        FRanks = 0;
        FRankSeen = {};
    });
    if (!FForms && !FRanksConfirmed) {
        // The places came from the source index's walk; the rows were read
        // afterwards. The index's own compare confirms that the rows, by
        // place, still ascend (a row changed in between would not).
        std::vector<std::uint8_t> previous(FInfo.KeySize + 1u, 0);
        bool ascending = true;
        bool first = true;
        ForEachRanked([&](const std::uint8_t* key, std::int32_t) {
            if (!ascending)
                return;
            ascending = first || kvx::CompareIndexKeys(FInfo, previous.data(), key, FInfo.KeySize) < 0;
            first = false;
            std::memcpy(previous.data(), key, FInfo.KeySize);
        });
        if (!ascending)
            UseForms();
    }
    if (FForms) {
        ResultKeysSorted.fetch_add(FForms->Count(), std::memory_order_relaxed);
        FWriter.InsertSortedKeys(QUELDAPrimaryIndexPos, [&](const TAdd& add) { FForms->ForEach(add); });
        return;
    }
    FWriter.InsertSortedKeys(QUELDAPrimaryIndexPos, [&](const TAdd& add) { ForEachRanked(add); });
}

std::uint64_t TQUELDASortedResultKeys::Sorted() { return ResultKeysSorted.load(std::memory_order_relaxed); }

void TQUELDASortedResultKeys::PackKey(const TQUELDAKeyInfo& info, const std::uint8_t* key, std::string& out)
{
    kvx::ForEachKeyPart(info, [&](const TQUELDAFieldDefinition*, std::uint8_t, std::uint32_t p, std::uint32_t n) {
        // A text key holds its field's whole length: its zeros are passed
        // over eight at a time.
        std::uint32_t kept = n;
        for (std::uint64_t word = 0; kept >= 8; kept -= 8) {
            std::memcpy(&word, key + p + kept - 8, sizeof word);
            if (word != 0)
                break;
        }
        while (kept > 0 && key[p + kept - 1] == 0)
            --kept;
        out.push_back(static_cast<char>(kept & 0xFF));
        out.push_back(static_cast<char>(kept >> 8));
        out.append(reinterpret_cast<const char*>(key + p), kept);
    });
}

void TQUELDASortedResultKeys::UnpackKey(const TQUELDAKeyInfo& info, const char* packed, std::uint8_t* key)
{
    kvx::ForEachKeyPart(info, [&](const TQUELDAFieldDefinition*, std::uint8_t, std::uint32_t p, std::uint32_t n) {
        const std::uint32_t kept =
            static_cast<unsigned char>(packed[0]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(packed[1])) << 8);
        std::memcpy(key + p, packed + 2, kept);
        std::memset(key + p + kept, 0, n - kept);
        packed += 2 + kept;
    });
}

// --- Rows appended in the result's order -----------------------------------------------------------------

namespace {

std::atomic<std::uint64_t> ResultRowsAppended{0};
std::atomic<std::uint64_t> ResultRowsRuns{0};
std::atomic<std::uint64_t> ResultRowsByBlocks{0};

// A run entry's head: its compare form's size and its packed row's.
constexpr std::size_t kRowEntryHead = 8;
// A compare form longer than this is no form this process wrote.
constexpr std::uint32_t kMaxRowForm = 1u << 20;
// A spooled key's head: its record number and its packed size.
constexpr std::size_t kSpooledKeyHead = 8;

// Appends `row` to `out` packed: its runs of zero bytes in whole groups
// of 32 left out, as pieces of a count of zero groups (two bytes), a count
// of bytes that follow (two bytes) and those bytes. A result's wide rows
// are mostly empty fields.
constexpr std::size_t kRowPackGroup = 32;

// The most bytes ResultRowsPack makes of a row of `size` bytes.
std::size_t ResultRowsPackedBound(std::size_t size)
{
    return size + 4 * (size / kRowPackGroup + 2);
}

// Packs `row` into `out` (room for ResultRowsPackedBound bytes); returns
// the bytes made.
std::size_t ResultRowsPack(const std::uint8_t* row, std::size_t size, char* out)
{
    const std::size_t groups = size / kRowPackGroup;
    auto zeroGroup = [&](std::size_t g) {
        std::uint64_t words[kRowPackGroup / 8];
        std::memcpy(words, row + g * kRowPackGroup, kRowPackGroup);
        return (words[0] | words[1] | words[2] | words[3]) == 0;
    };
    char* at = out;
    std::size_t g = 0;
    // Whether group g is all zeros: each group looked at once.
    bool zero = groups > 0 && zeroGroup(0);
    auto step = [&] {
        ++g;
        zero = g < groups && zeroGroup(g);
    };
    while (g < groups || (g == groups && groups * kRowPackGroup < size)) {
        std::size_t zeros = 0;
        while (g < groups && zeros < 0xFFFF && zero) {
            step();
            ++zeros;
        }
        const std::size_t from = g;
        while (g < groups && g - from < 0xFFFF / kRowPackGroup && !zero)
            step();
        std::size_t end = g * kRowPackGroup;
        if (g == groups) {
            // The last bytes that make no whole group go with the piece.
            end = size;
            ++g;
        }
        const std::size_t bytes = end - from * kRowPackGroup;
        at[0] = static_cast<char>(zeros & 0xFF);
        at[1] = static_cast<char>(zeros >> 8);
        at[2] = static_cast<char>(bytes & 0xFF);
        at[3] = static_cast<char>(bytes >> 8);
        std::memcpy(at + 4, row + from * kRowPackGroup, bytes);
        at += 4 + bytes;
    }
    return static_cast<std::size_t>(at - out);
}

// The row ResultRowsPack packed into `packedSize` bytes, back into `row`
// (`size` bytes); false when the pieces do not make the row exactly.
bool ResultRowsUnpack(const char* packed, std::size_t packedSize, std::uint8_t* row, std::size_t size)
{
    std::size_t at = 0;
    for (std::size_t in = 0; in < packedSize;) {
        if (packedSize - in < 4)
            return false;
        const auto* head = reinterpret_cast<const unsigned char*>(packed + in);
        const std::size_t zeros = kRowPackGroup * (head[0] | (static_cast<std::size_t>(head[1]) << 8));
        const std::size_t bytes = head[2] | (static_cast<std::size_t>(head[3]) << 8);
        in += 4;
        if (zeros > size - at || bytes > size - at - zeros || bytes > packedSize - in)
            return false;
        // Whole groups of zeros, stored a group at a time.
        for (std::size_t z = 0; z < zeros; z += kRowPackGroup) {
            constexpr std::uint64_t kZeroGroup[kRowPackGroup / 8] = {};
            std::memcpy(row + at + z, kZeroGroup, kRowPackGroup);
        }
        at += zeros;
        std::memcpy(row + at, packed + in, bytes);
        at += bytes;
        in += bytes;
    }
    return at == size;
}

// A key part of at least this many bytes goes into a compare form
// without its trailing zeros, escaped and ended (AppendCompareForm).
constexpr std::uint32_t kFormTrimmedPart = 16;

// Writes `bytes` to a compare form escaped (at `out`, room for twice the
// bytes and two more): each zero byte as 00 FF, and 00 00 after the last.
// Such parts order by memcmp as the bytes order with a shorter run of
// bytes first, and none is the start of another. Returns the end.
char* ResultRowsWriteEscaped(char* out, const char* bytes, std::size_t size)
{
    const char* end = bytes + size;
    while (bytes < end) {
        const auto* zero = static_cast<const char*>(std::memchr(bytes, 0, static_cast<std::size_t>(end - bytes)));
        const char* stop = zero != nullptr ? zero : end;
        std::memcpy(out, bytes, static_cast<std::size_t>(stop - bytes));
        out += stop - bytes;
        if (zero == nullptr)
            break;
        *out++ = '\0';
        *out++ = '\xFF';
        bytes = zero + 1;
    }
    *out++ = '\0';
    *out++ = '\0';
    return out;
}

// Waiting rows from this many on are sorted by their forms' first bytes
// one byte at a time (fewer go through compares alone).
constexpr std::size_t kRadixSortItems = 256;

// Two compare forms in the order of their keys (memcmp, the shorter first).
int ResultRowsCompareForms(const char* a, std::uint32_t aSize, const char* b, std::uint32_t bSize)
{
    const int r = std::memcmp(a, b, std::min(aSize, bSize));
    if (r != 0)
        return r;
    return aSize < bSize ? -1 : aSize > bSize ? 1 : 0;
}

// Eight bytes of a compare form from `at` as a big-endian number, zeros
// past its end: numbers that differ order as the forms do.
std::uint64_t ResultRowsFormWord(const char* form, std::uint32_t size, std::uint32_t at)
{
    std::uint64_t word = 0;
    if (at < size)
        std::memcpy(&word, form + at, std::min<std::uint32_t>(8, size - at));
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    return word;
}

TQUELDAKeyInfo ResultRowsPrimaryKeyInfo(TQUELDACursor& result)
{
    const std::uint8_t previous = result.IndexPos();
    result.SelectIndex(QUELDAPrimaryIndexPos);
    TQUELDAKeyInfo info = result.KeyInfo();
    result.SelectIndex(previous);
    return info;
}

} // namespace

bool TQUELDAResultRowBlocks::Possible(TQUELDACursor& result, const TQUELDARecordWriter& writer, bool checkKeys)
{
    // A row whose BLOB values are open in the cursor's buffers has them
    // written with it (and goes in as it comes); a row without any keeps
    // its fields as they are.
    if (checkKeys || result.IsRemote() || result.ReadOnly() || writer.OnError || result.RangeInEffect() ||
        result.FiltersInEffect() || (result.BlobFieldCount() > 0 && !result.OpenBlobBuffers().empty()))
        return false;
    const TQUELDACursor::TStoredFields& stored = result.StoredFields();
    if ((stored.HasAutoIncFields && !writer.KeepAutoIncValues) || stored.HasValidityChecks)
        return false;
    // The engine's record trigger and error hook would be told of each row
    // (hooks installed with no event to call act on nothing).
    TQUELDACursorDatabase& db = result.DatabaseManager();
    if (!result.SuppressTriggers() && db.TriggerSession() != nullptr && db.TriggerDatabase() != nullptr &&
        GetEngineManager().RecordHooksAct())
        return false;
    TQUELDACursorTable& table = *result.TableManager();
    const TQUELDADataFile& data = table.DataFile();
    return table.IndexFile().IndexCount() == 0 && !result.HasTextIndex() && data.GetHeader().NextFreeRecord == 0 &&
           !data.Encrypted() && !data.HoldDirtyBuffers() && (data.Journal() == nullptr || !data.Journal()->Enabled()) &&
           result.PhysicalRecordSize() <= data.IOBlockSize() && result.PhysicalRecordSize() <= result.RecordSize() &&
           result.PhysicalRecordSize() >= QUELDARecordHeaderSize;
}

TQUELDAResultRowBlocks::TQUELDAResultRowBlocks(TQUELDACursor& result, TQUELDARecordWriter& writer, std::size_t bound,
                                               TKeyAdd addKey)
    : FResult(result),
      FWriter(writer),
      FInfo(ResultRowsPrimaryKeyInfo(result)),
      FAddKey(std::move(addKey)),
      FRecordBytes(result.TableManager()->DataFile().IOBlockSize()),
      FStored(result.PhysicalRecordSize())
{
    const std::size_t blockBytes = std::clamp<std::size_t>(bound / 4, 64 * 1024, 1024 * 1024);
    FPerBlock = static_cast<std::uint32_t>(std::max<std::size_t>(blockBytes / std::max<std::size_t>(FRecordBytes, 1), 1));
    FRow.assign(result.RecordSize() + 1u, 0);
}

std::uint64_t TQUELDAResultRowBlocks::Appended() { return ResultRowsByBlocks.load(std::memory_order_relaxed); }

std::uint32_t TQUELDAResultRowBlocks::Add(const std::uint8_t* row, bool setHash)
{
    // As the append makes it: the record ID given or made, the hash over
    // the row without its record number, the key with it.
    if (row != FRow.data())
        std::memcpy(FRow.data(), row, FRow.size() - 1u);
    TQUELDACursor::PutRecordNo(FRow.data(), 0);
    // With no row waiting the table's counter holds (the writer may have
    // appended rows meanwhile).
    if (FCount == 0)
        FLastID = FResult.TableManager()->DataFile().LastRecordID();
    if (!FWriter.SuppressRecordIDs)
        TQUELDACursor::PutRecordID(FRow.data(), NextRecordIDAfter(FLastID));
    FLastID = AdvanceRecordID(FLastID, TQUELDACursor::GetRecordID(FRow.data()));
    if (setHash || FWriter.HashEveryRecord)
        TQUELDACursor::PutRecordHash(FRow.data(), FWriter.CalcRecordHash(FRow.data()));
    // Its number: its place after the file's last record.
    const std::int32_t number =
        FResult.TableManager()->DataFile().GetNextFreeRecordNumber() + static_cast<std::int32_t>(FCount);
    TQUELDACursor::PutRecordNo(FRow.data(), number);
    // The block grows with the rows up to its size (a small result's does
    // not zero-fill a whole block); past the stored fields a record holds
    // the zeros it grew with.
    const std::size_t need = (static_cast<std::size_t>(FCount) + 1u) * FRecordBytes;
    if (FBlock.size() < need) {
        FBlock.resize(std::min(std::max(need, 2 * FBlock.size()), static_cast<std::size_t>(FPerBlock) * FRecordBytes));
        FKeys.resize(FBlock.size() / FRecordBytes * FInfo.KeySize);
    }
    std::uint8_t* record = FBlock.data() + static_cast<std::size_t>(FCount) * FRecordBytes;
    std::memcpy(record, FRow.data(), FStored);
    record[0] = QUELDA_RECACTIVE;
    if (FAddKey) {
        std::uint8_t* key = FKeys.data() + static_cast<std::size_t>(FCount) * FInfo.KeySize;
        std::fill_n(key, FInfo.KeySize, std::uint8_t{0});
        kvx::BuildRecordKey(FInfo, FRow.data(), key);
    }
    return ++FCount == FPerBlock ? Write() : 0;
}

std::uint32_t TQUELDAResultRowBlocks::Write()
{
    if (FCount == 0)
        return 0;
    TQUELDADataFile& data = FResult.TableManager()->DataFile();
    const std::int32_t first = data.GetNextFreeRecordNumber();
    const std::uint32_t count = FCount;
    FCount = 0;
    {
        FResult.WriteLockTable();
        kvx::TScopeGuard unlockTable([&] { FResult.WriteUnlockTable(); });
        data.AppendNewRecords(FBlock.data(), count);
        // The counters as the appends one by one leave them (auto-increment
        // values copied as they are).
        const TQUELDACursor::TStoredFields& stored = FResult.StoredFields();
        std::int32_t lastID = data.LastRecordID();
        std::int32_t lastAutoInc = data.LastAutoIncID();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* record = FBlock.data() + static_cast<std::size_t>(i) * FRecordBytes;
            lastID = AdvanceRecordID(lastID, TQUELDACursor::GetRecordID(record));
            if (stored.HasAutoIncFields)
                lastAutoInc = AdvanceAutoIncID(record, stored.Fields, lastAutoInc);
        }
        data.SetRecordCount(data.RecordCount() + static_cast<std::int32_t>(count));
        data.SetLastRecordID(lastID);
        if (stored.HasAutoIncFields)
            data.SetLastAutoIncID(lastAutoInc);
        ResultRowsByBlocks.fetch_add(count, std::memory_order_relaxed);
        // As after each record's append: the header's stamps, the view's
        // bounds.
        FResult.FlushBuffers(false, false, true, true, false);
        FResult.RefreshRangeAndFilterUpdate(first + static_cast<std::int32_t>(count) - 1,
                                            FBlock.data() + static_cast<std::size_t>(count - 1) * FRecordBytes,
                                            nullptr);
    }
    if (FAddKey)
        for (std::uint32_t i = 0; i < count; ++i)
            FAddKey(i, FKeys.data() + static_cast<std::size_t>(i) * FInfo.KeySize,
                    first + static_cast<std::int32_t>(i));
    return count;
}

// The merge of the waiting rows, kept between the appends.
struct TQUELDASortedResultRows::TMerge {
    static constexpr std::size_t kNoReader = static_cast<std::size_t>(-1);

    bool InMemory = true;
    std::size_t NextEntry = 0; // in memory: the next of the sorted entries
    int Fd = -1;
    std::size_t BlockSize = 0;
    std::vector<TResultKeysRunReader> Readers;
    // Each reader's head: its form's first sixteen bytes as numbers; a
    // reader at its run's end (and each leaf past the last reader) is out.
    struct THead {
        std::uint64_t First = 0;
        std::uint64_t Second = 0;
        bool Live = false;
    };
    std::vector<THead> Heads;
    // A tree of losers over the heads (Leaves of them, a power of two):
    // Tree[0] the reader whose head comes first, each inner node the
    // reader that lost the match there. A new head of the reader handed
    // out plays its way up the one path: a compare per level.
    std::vector<std::size_t> Tree;
    std::size_t Leaves = 1;
    // The reader whose head was handed out last: it moves on at the next
    // call.
    std::size_t Taken = kNoReader;

    std::string_view Form(std::size_t i) const
    {
        const char* at = Readers[i].Here();
        return std::string_view(at + kRowEntryHead, ResultKeysWord(at));
    }
    // Reader i's head was made available whole.
    void Load(std::size_t i)
    {
        const std::string_view form = Form(i);
        const auto size = static_cast<std::uint32_t>(form.size());
        Heads[i] = {ResultRowsFormWord(form.data(), size, 0), ResultRowsFormWord(form.data(), size, 8), true};
    }
    // True when reader a's head comes before reader b's.
    bool Before(std::size_t a, std::size_t b) const
    {
        const THead& x = Heads[a];
        const THead& y = Heads[b];
        if (!x.Live || !y.Live)
            return x.Live;
        if (x.First != y.First)
            return x.First < y.First;
        if (x.Second != y.Second)
            return x.Second < y.Second;
        const std::string_view f = Form(a);
        const std::string_view g = Form(b);
        const int r = ResultRowsCompareForms(f.data(), static_cast<std::uint32_t>(f.size()), g.data(),
                                             static_cast<std::uint32_t>(g.size()));
        return r != 0 ? r < 0 : a < b;
    }
    // Sized for `readers` readers, every head out.
    void Size(std::size_t readers)
    {
        while (Leaves < readers)
            Leaves *= 2;
        Readers.resize(readers);
        Heads.assign(Leaves, THead{});
    }
    // The matches of the subtree under `node`: its winner.
    std::size_t Play(std::size_t node)
    {
        if (node >= Leaves)
            return node - Leaves;
        std::size_t a = Play(2 * node);
        std::size_t b = Play(2 * node + 1);
        if (Before(b, a))
            std::swap(a, b);
        Tree[node] = b;
        return a;
    }
    void Build()
    {
        Tree.assign(Leaves, kNoReader);
        Tree[0] = Play(1);
    }
    // Reader i's head changed (or went out): the matches on its path again.
    void Replay(std::size_t i)
    {
        std::size_t winner = i;
        for (std::size_t node = (i + Leaves) / 2; node > 0; node /= 2)
            if (Before(Tree[node], winner))
                std::swap(Tree[node], winner);
        Tree[0] = winner;
    }
};

std::vector<TQUELDASortedResultRows::TFormPart> TQUELDASortedResultRows::FormParts(const TQUELDAKeyInfo& info)
{
    std::vector<TFormPart> parts;
    kvx::ForEachKeyPart(info, [&](const TQUELDAFieldDefinition* def, std::uint8_t field, std::uint32_t p,
                                  std::uint32_t n) {
        const bool descending = def != nullptr && info.KeyDescendingFields[field];
        const std::uint8_t kind = def != nullptr && def->DataType == QUELDA_TYPE_STRING && info.LocaleID != 0
                                      ? kFormLocaleText
                                  : n < kFormTrimmedPart ? kFormAsIs
                                                         : kFormTrimmed;
        parts.push_back({p, n, kind, descending});
    });
    return parts;
}

std::size_t TQUELDASortedResultRows::WriteForm(const std::vector<TFormPart>& parts, const std::uint8_t* key,
                                               std::string& buffer, TQUELDASortKeyCache& sortKeys)
{
    std::size_t at = 0;
    // Room for `n` more bytes: where they go.
    auto room = [&](std::size_t n) {
        if (buffer.size() < at + n)
            buffer.resize(std::max(2 * buffer.size(), at + n));
        return buffer.data() + at;
    };
    for (const TFormPart& part : parts) {
        const std::size_t start = at;
        const auto* bytes = reinterpret_cast<const char*>(key + part.At);
        if (part.Kind == kFormAsIs) {
            std::memcpy(room(part.Size), bytes, part.Size);
            at += part.Size;
        } else if (part.Kind == kFormTrimmed) {
            // A text key holds its field's whole length: its zeros are
            // skipped eight at a time.
            std::uint32_t kept = part.Size;
            for (std::uint64_t word = 0; kept >= 8; kept -= 8) {
                std::memcpy(&word, bytes + kept - 8, sizeof word);
                if (word != 0) {
                    // Its last bytes that are zeros go as well.
                    if constexpr (std::endian::native == std::endian::little)
                        kept -= static_cast<std::uint32_t>(std::countl_zero(word) / 8);
                    else
                        kept -= static_cast<std::uint32_t>(std::countr_zero(word) / 8);
                    break;
                }
            }
            while (kept > 0 && kept < 8 && bytes[kept - 1] == 0)
                --kept;
            char* out = room(2 * std::size_t{kept} + 2);
            at += static_cast<std::size_t>(ResultRowsWriteEscaped(out, bytes, kept) - out);
        } else {
            // Its flag, then its collation sort key (as NormalizeKey's two
            // parts).
            const TQUELDASortKeyCache::TSortKey sortKey =
                sortKeys.Get(std::string_view(bytes, 1 + strnlen(bytes + 1, part.Size - 1)));
            char* out = room(3 + 2 * sortKey.Bytes.size());
            *out = bytes[0];
            at += 1 + static_cast<std::size_t>(
                          ResultRowsWriteEscaped(out + 1, sortKey.Bytes.data(), sortKey.Bytes.size()) - (out + 1));
        }
        if (part.Descending)
            for (std::size_t i = start; i < at; ++i)
                buffer[i] = static_cast<char>(~static_cast<unsigned char>(buffer[i]));
    }
    return at;
}

void TQUELDASortedResultRows::AppendCompareForm(const TQUELDAKeyInfo& info, const std::uint8_t* key, std::string& out,
                                                TQUELDASortKeyCache& sortKeys)
{
    std::string form;
    const std::size_t size = WriteForm(FormParts(info), key, form, sortKeys);
    out.append(form.data(), size);
}

bool TQUELDASortedResultRows::RowsCanWait(TQUELDACursor& result, const TQUELDARecordWriter& writer)
{
    const TQUELDACursor::TStoredFields& stored = result.StoredFields();
    return (!stored.HasAutoIncFields || writer.KeepAutoIncValues) && !stored.HasValidityChecks;
}

TQUELDASortedResultRows::TQUELDASortedResultRows(TQUELDACursor& result, TQUELDARecordWriter& writer,
                                                 std::size_t bound, std::string runFolder)
    : FResult(result),
      FWriter(writer),
      FInfo(ResultRowsPrimaryKeyInfo(result)),
      FRecordSize(result.RecordSize()),
      FBound(bound),
      FRunFolder(std::move(runFolder)),
      FGiveIDs(!writer.SuppressRecordIDs),
      FLastID(result.TableManager()->DataFile().LastRecordID()),
      FSortKeys(FInfo.LocaleID, std::clamp<std::size_t>(bound / 16, 4 * 1024, 8 * 1024 * 1024))
{
    FNoRunFile = FRunFolder.empty();
    FKey.assign(FInfo.KeySize + 1u, 0);
    FFormParts = FormParts(FInfo);
    // The keys wait until every row is in, so an append's check of the
    // unique keys finds nothing in an empty primary index: it is needed
    // only where another index is unique or the primary one holds keys.
    const std::uint8_t previous = result.IndexPos();
    result.SelectIndex(QUELDAPrimaryIndexPos);
    FCheckKeys = result.GetRootPageNumber() != 0;
    result.SelectIndex(previous);
    const std::uint8_t indexes = result.TableManager()->IndexFile().IndexCount();
    for (std::uint8_t pos = 1; !FCheckKeys && pos <= indexes; ++pos)
        FCheckKeys = result.IsIndexUnique(pos);
}

TQUELDASortedResultRows::~TQUELDASortedResultRows()
{
    FWriter.OnPrimaryKey = nullptr;
    try {
        // An index that waits for a reader goes with the result: a new
        // execution empties the table, the statement's end closes it.
        if (!FIndexWaits)
            InsertSpooledKeys();
    } catch (...) {
        // Only after a failed statement: its own error is the one reported,
        // and the next execution empties the table.
    }
    if (FRunFile != nullptr)
        std::fclose(FRunFile);
}

std::uint64_t TQUELDASortedResultRows::Appended() { return ResultRowsAppended.load(std::memory_order_relaxed); }

std::uint64_t TQUELDASortedResultRows::RunsWritten() { return ResultRowsRuns.load(std::memory_order_relaxed); }

void TQUELDASortedResultRows::RaiseRunFailure(bool writing) const
{
    GetEngineManager().RaiseError(writing ? QUELDA_WRITEERR : QUELDA_READERR, FResult.ErrorContext());
}

void TQUELDASortedResultRows::Add(std::uint8_t* row)
{
    if (FGiveIDs) {
        // As the append would give them, in the order the rows come.
        const std::int32_t id = NextRecordIDAfter(FLastID);
        TQUELDACursor::PutRecordID(row, id);
        FLastID = AdvanceRecordID(FLastID, id);
    }
    if (FResult.BlobFieldCount() > 0 && !FResult.OpenBlobBuffers().empty())
        WriteBlobs(row);
    kvx::BuildRecordKey(FInfo, row, FKey.data());
    std::size_t formSize = WriteForm(FFormParts, FKey.data(), FForm, FSortKeys);
    // Equal keys stay in the order the rows came.
    const std::uint32_t arrived = FArrived++;
    if (FForm.size() < formSize + 4)
        FForm.resize(formSize + 4);
    for (int k = 0; k < 4; ++k)
        FForm[formSize++] = static_cast<char>(arrived >> (24 - 8 * k));
    if (FPacked.size() < ResultRowsPackedBound(FRecordSize))
        FPacked.resize(ResultRowsPackedBound(FRecordSize));
    const std::size_t packed = ResultRowsPack(row, FRecordSize, FPacked.data());
    const std::size_t size = formSize + packed;
    if (FBlocks.empty() || FBlocks.back().capacity() - FBlocks.back().size() < size) {
        FBlocks.emplace_back();
        FBlocks.back().reserve(std::max(std::clamp<std::size_t>(FBound, 64 * 1024, BlockSize), size));
    }
    std::string& block = FBlocks.back();
    const char* form = block.data() + block.size();
    block.append(FForm.data(), formSize);
    const char* bytes = block.data() + block.size();
    block.append(FPacked.data(), packed);
    FEntries.push_back({form, bytes, static_cast<std::uint32_t>(formSize), static_cast<std::uint32_t>(packed)});
    FWaitingSorted = false;
    FBytes += size;
    if (!FNoRunFile && FBytes + FEntries.size() * sizeof(TEntry) >= FBound) {
        if (WriteRun())
            ClearWaiting();
        else
            FNoRunFile = true;
    }
}

void TQUELDASortedResultRows::WriteBlobs(std::uint8_t* row)
{
    // As the row's append writes them: each changed value a new signature
    // and its chain, the row the chain's first block. A chain is found by
    // its first block and signature alone (nothing in it names the record),
    // so the row can wait with them like any other, and its append later
    // writes nothing more (no buffer of the row is open then).
    FResult.WriteLockTable();
    kvx::TScopeGuard unlockTable([&] { FResult.WriteUnlockTable(); });
    // A failed write leaves the result's files as they were before it.
    kvx::TScopeGuard discard([&] { FResult.DiscardTableChanges(); });
    FResult.UpdateBlobSignatures(row, false);
    const bool written = FResult.WriteBlobBuffers();
    FResult.UpdateBlobBlocks(row, false, false);
    FResult.FlushBuffers(false, false, true, false, written);
    discard.Dismiss();
}

void TQUELDASortedResultRows::SortWaiting()
{
    if (FWaitingSorted)
        return;
    // Sorted by the forms' first sixteen bytes side by side, the forms
    // themselves read only where those are equal.
    struct TSortItem {
        std::uint64_t First;
        std::uint64_t Second;
        std::uint32_t Index;
    };
    std::vector<TSortItem> items(FEntries.size());
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        const TEntry& entry = FEntries[i];
        items[i] = {ResultRowsFormWord(entry.Form, entry.FormSize, 0), ResultRowsFormWord(entry.Form, entry.FormSize, 8),
                    i};
    }
    auto before = [&](const TSortItem& a, const TSortItem& b) {
        if (a.First != b.First)
            return a.First < b.First;
        if (a.Second != b.Second)
            return a.Second < b.Second;
        const TEntry& x = FEntries[a.Index];
        const TEntry& y = FEntries[b.Index];
        return ResultRowsCompareForms(x.Form, x.FormSize, y.Form, y.FormSize) < 0;
    };
    if (items.size() < kRadixSortItems) {
        std::sort(items.begin(), items.end(), before);
    } else {
        // By the sixteen bytes, last byte first: the items are distributed
        // stably by each byte that is not the same in every item. Then the
        // items whose sixteen bytes are equal go by their whole forms.
        auto byteOf = [](const TSortItem& item, int b) {
            return static_cast<std::uint32_t>((b < 8 ? item.Second >> (8 * b) : item.First >> (8 * (b - 8))) & 0xFF);
        };
        // The bits that differ somewhere: where they are 1 in one item and
        // 0 in another.
        std::uint64_t firstOr = 0, secondOr = 0;
        std::uint64_t firstAnd = ~std::uint64_t{0}, secondAnd = ~std::uint64_t{0};
        for (const TSortItem& item : items) {
            firstOr |= item.First;
            firstAnd &= item.First;
            secondOr |= item.Second;
            secondAnd &= item.Second;
        }
        const TSortItem differ{firstOr ^ firstAnd, secondOr ^ secondAnd, 0};
        std::vector<TSortItem> spare(items.size());
        for (int b = 0; b < 16; ++b) {
            if (byteOf(differ, b) == 0)
                continue;
            std::array<std::uint32_t, 256> count{};
            for (const TSortItem& item : items)
                ++count[byteOf(item, b)];
            std::uint32_t at = 0;
            for (std::uint32_t& c : count)
                at += std::exchange(c, at);
            for (const TSortItem& item : items)
                spare[count[byteOf(item, b)]++] = item;
            items.swap(spare);
        }
        for (std::size_t i = 0; i < items.size();) {
            std::size_t j = i + 1;
            while (j < items.size() && items[j].First == items[i].First && items[j].Second == items[i].Second)
                ++j;
            if (j - i > 1)
                std::sort(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(j),
                          before);
            i = j;
        }
    }
    std::vector<TEntry> sorted;
    sorted.reserve(FEntries.size());
    for (const TSortItem& item : items)
        sorted.push_back(FEntries[item.Index]);
    FEntries = std::move(sorted);
    FWaitingSorted = true;
}

void TQUELDASortedResultRows::ClearWaiting()
{
    FWaitingSorted = false;
    FEntries.clear();
    FBlocks.clear();
    FBytes = 0;
}

bool TQUELDASortedResultRows::WriteRun()
{
    if (FRunFile == nullptr && (FRunFile = OpenUnnamedRunFile(FRunFolder, "kvx-result-rows-")) == nullptr)
        return false;
    SortWaiting();
    if (std::fseek(FRunFile, static_cast<long>(FRunEnd), SEEK_SET) != 0)
        RaiseRunFailure(true);
    // The entries laid into a block of about BlockSize bytes at a time.
    std::size_t capacity = BlockSize;
    auto block = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t used = 0;
    std::int64_t bytes = 0;
    auto write = [&] {
        if (used > 0 && std::fwrite(block.get(), 1, used, FRunFile) != used)
            RaiseRunFailure(true);
        bytes += static_cast<std::int64_t>(used);
        used = 0;
    };
    for (const TEntry& entry : FEntries) {
        const std::size_t size = kRowEntryHead + entry.FormSize + entry.RowSize;
        if (used + size > capacity) {
            write();
            if (size > capacity) {
                capacity = size;
                block = std::make_unique_for_overwrite<char[]>(capacity);
            }
        }
        char* at = block.get() + used;
        for (int k = 0; k < 4; ++k) {
            at[k] = static_cast<char>((entry.FormSize >> (8 * k)) & 0xFF);
            at[4 + k] = static_cast<char>((entry.RowSize >> (8 * k)) & 0xFF);
        }
        std::memcpy(at + kRowEntryHead, entry.Form, entry.FormSize);
        std::memcpy(at + kRowEntryHead + entry.FormSize, entry.Row, entry.RowSize);
        used += size;
    }
    write();
    FRuns.push_back({FRunEnd, bytes});
    FRunEnd += bytes;
    ResultRowsRuns.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void TQUELDASortedResultRows::StartMerge()
{
    if (FMerge)
        return;
    if (FRuns.empty()) {
        SortWaiting();
        FMerge = std::make_unique<TMerge>();
        return;
    }
    if (!FEntries.empty()) {
        if (!WriteRun())
            RaiseRunFailure(true);
        ClearWaiting();
    }
    if (std::fflush(FRunFile) != 0)
        RaiseRunFailure(true);
    auto merge = std::make_unique<TMerge>();
    merge->InMemory = false;
    merge->Fd = ::fileno(FRunFile);
    // The memory bound is shared out among the runs' read blocks.
    merge->BlockSize = std::max<std::size_t>(FBound / FRuns.size(), 16 * 1024);
    merge->Size(FRuns.size());
    for (std::size_t i = 0; i < FRuns.size(); ++i) {
        merge->Readers[i].Next = FRuns[i].Offset;
        merge->Readers[i].End = FRuns[i].Offset + FRuns[i].Bytes;
        if (RunHead(*merge, i))
            merge->Load(i);
    }
    merge->Build();
    FMerge = std::move(merge);
}

bool TQUELDASortedResultRows::RunHead(TMerge& merge, std::size_t i) const
{
    TResultKeysRunReader& r = merge.Readers[i];
    auto fail = [&] { RaiseRunFailure(false); };
    if (!r.Ensure(merge.Fd, kRowEntryHead, merge.BlockSize, fail))
        return false;
    const std::uint32_t formSize = ResultKeysWord(r.Here());
    const std::uint32_t rowSize = ResultKeysWord(r.Here() + 4);
    if (formSize > kMaxRowForm || rowSize > 2 * FRecordSize + 4 ||
        !r.Ensure(merge.Fd, kRowEntryHead + formSize + rowSize, merge.BlockSize, fail))
        RaiseRunFailure(false);
    return true;
}

bool TQUELDASortedResultRows::NextRow(const char*& packed, std::uint32_t& packedSize)
{
    TMerge& m = *FMerge;
    if (m.InMemory) {
        if (m.NextEntry >= FEntries.size())
            return false;
        const TEntry& entry = FEntries[m.NextEntry++];
        packed = entry.Row;
        packedSize = entry.RowSize;
        return true;
    }
    if (m.Taken != TMerge::kNoReader) {
        // The row handed out last is done with: its run's next entry
        // takes its place.
        const std::size_t i = m.Taken;
        m.Taken = TMerge::kNoReader;
        TResultKeysRunReader& r = m.Readers[i];
        r.At += kRowEntryHead + ResultKeysWord(r.Here()) + ResultKeysWord(r.Here() + 4);
        if (RunHead(m, i))
            m.Load(i);
        else
            m.Heads[i].Live = false;
        m.Replay(i);
    }
    const std::size_t i = m.Tree[0];
    if (!m.Heads[i].Live)
        return false;
    m.Taken = i;
    const char* at = m.Readers[i].Here();
    packed = at + kRowEntryHead + ResultKeysWord(at);
    packedSize = ResultKeysWord(at + 4);
    return true;
}

void TQUELDASortedResultRows::SpoolKey(const std::uint8_t* key, std::int32_t recordNumber)
{
    const std::size_t at = FKeys.size();
    ResultKeysPutWord(FKeys, static_cast<std::uint32_t>(recordNumber));
    ResultKeysPutWord(FKeys, 0);
    TQUELDASortedResultKeys::PackKey(FInfo, key, FKeys);
    const auto packed = static_cast<std::uint32_t>(FKeys.size() - at - kSpooledKeyHead);
    for (int i = 0; i < 4; ++i)
        FKeys[at + 4 + static_cast<std::size_t>(i)] = static_cast<char>((packed >> (8 * i)) & 0xFF);
    if (FNoRunFile || FRunFile == nullptr || FKeys.size() < FBound)
        return;
    // Beyond the bound the keys follow the rows' runs in the run file.
    if (FKeysOffset < 0) {
        FKeysOffset = FRunEnd;
        if (std::fseek(FRunFile, static_cast<long>(FRunEnd), SEEK_SET) != 0)
            RaiseRunFailure(true);
    }
    if (!ResultKeysWriteBlock(FRunFile, FKeys))
        RaiseRunFailure(true);
    FKeysOnDisk += static_cast<std::int64_t>(FKeys.size());
    FRunEnd += static_cast<std::int64_t>(FKeys.size());
    FKeys.clear();
}

void TQUELDASortedResultRows::InsertSpooledKeys(bool rebuild)
{
    if (!FKeysWaiting)
        return;
    // Whatever happens below, the keys are not inserted a second time.
    FKeysWaiting = false;
    // The keys of a few rows appended before the rest come again (they
    // come first in the index's order), with the index emptied: the
    // whole index is built bottom-up, which costs less than the rest's keys
    // one by one at its right edge.
    rebuild = rebuild && FKeepInserted && !FInserted.empty();
    const bool keep = !rebuild && FKeepInserted && FKeysOnDisk == 0 && FInserted.size() + FKeys.size() <= FBound / 4;
    kvx::TScopeGuard forget([&] {
        if (keep)
            FInserted += FKeys;
        else {
            FInserted.clear();
            FInserted.shrink_to_fit();
            FKeepInserted = false;
        }
        FKeys.clear();
        FKeys.shrink_to_fit();
        FKeysOffset = -1;
        FKeysOnDisk = 0;
    });
    if (rebuild) {
        FResult.WriteLockTable();
        kvx::TScopeGuard unlock([&] { FResult.WriteUnlockTable(); });
        TQUELDAIndexMaintenance(FResult, static_cast<TQUELDATableManagerLink*>(FResult.TableManager())->Table())
            .EmptyIndexPages(QUELDAPrimaryIndexPos);
    }
    // Each spooled key in turn from `bytes` (whole entries).
    auto visitKeys = [&](const char* bytes, std::size_t size, const TQUELDARecordWriter::TSortedKeyAdd& add) {
        for (std::size_t at = 0; at < size;) {
            const std::uint32_t packed = ResultKeysWord(bytes + at + 4);
            TQUELDASortedResultKeys::UnpackKey(FInfo, bytes + at + kSpooledKeyHead, FKey.data());
            add(FKey.data(), static_cast<std::int32_t>(ResultKeysWord(bytes + at)));
            at += kSpooledKeyHead + packed;
        }
    };
    FWriter.InsertSortedKeys(QUELDAPrimaryIndexPos, [&](const TQUELDARecordWriter::TSortedKeyAdd& add) {
        if (rebuild)
            visitKeys(FInserted.data(), FInserted.size(), add);
        if (FKeysOnDisk > 0) {
            if (std::fflush(FRunFile) != 0)
                RaiseRunFailure(true);
            TResultKeysRunReader r;
            r.Next = FKeysOffset;
            r.End = FKeysOffset + FKeysOnDisk;
            const int fd = ::fileno(FRunFile);
            const std::size_t blockSize = std::max<std::size_t>(FBound, 16 * 1024);
            auto fail = [&] { RaiseRunFailure(false); };
            while (r.Ensure(fd, kSpooledKeyHead, blockSize, fail)) {
                const std::uint32_t packed = ResultKeysWord(r.Here() + 4);
                if (packed > static_cast<std::uint32_t>(FInfo.KeySize) + 2u * FInfo.KeyFieldCount + 2u ||
                    !r.Ensure(fd, kSpooledKeyHead + packed, blockSize, fail))
                    RaiseRunFailure(false);
                visitKeys(r.Here(), kSpooledKeyHead + packed, add);
                r.At += kSpooledKeyHead + packed;
            }
        }
        visitKeys(FKeys.data(), FKeys.size(), add);
    });
}

std::uint64_t TQUELDASortedResultRows::AppendMerged(std::int64_t rows, bool spoolKeys)
{
    StartMerge();
    // The rows go in with the record IDs they were given, and their keys
    // come to the spool in the index's order (or are left for an index
    // built from the records).
    const bool suppress = FWriter.SuppressRecordIDs;
    FWriter.SuppressRecordIDs = true;
    if (spoolKeys)
        FWriter.OnPrimaryKey = [this](const std::uint8_t* key, std::int32_t number) { SpoolKey(key, number); };
    else
        FWriter.OnPrimaryKey = [](const std::uint8_t*, std::int32_t) {};
    FKeysWaiting = FKeysWaiting || spoolKeys;
    std::uint64_t appended = 0;
    kvx::TScopeGuard restore([&] {
        FWriter.OnPrimaryKey = nullptr;
        FWriter.SuppressRecordIDs = suppress;
        FAppended += static_cast<std::uint32_t>(appended);
        // Each row's key went through the sort as a waiting key would.
        ResultRowsAppended.fetch_add(appended, std::memory_order_relaxed);
        ResultKeysSorted.fetch_add(appended, std::memory_order_relaxed);
    });
    std::vector<std::uint8_t> row(FRecordSize + 1u, 0);
    const char* packed = nullptr;
    std::uint32_t packedSize = 0;
    std::int64_t taken = 0;
    // The next row unpacked into `into` (FRecordSize bytes).
    auto next = [&](std::uint8_t* into) {
        if (rows >= 0 && taken >= rows)
            return false;
        if (!NextRow(packed, packedSize))
            return false;
        ++taken;
        if (!ResultRowsUnpack(packed, packedSize, into, FRecordSize))
            RaiseRunFailure(false);
        return true;
    };
    if (TQUELDAResultRowBlocks::Possible(FResult, FWriter, FCheckKeys)) {
        TQUELDAResultRowBlocks::TKeyAdd spool;
        if (spoolKeys)
            spool = [this](std::uint32_t, const std::uint8_t* key, std::int32_t number) { SpoolKey(key, number); };
        TQUELDAResultRowBlocks blocks(FResult, FWriter, FBound, std::move(spool));
        while (next(blocks.RowBuffer()))
            appended += blocks.Add(blocks.RowBuffer(), false);
        appended += blocks.Write();
    } else {
        while (next(row.data())) {
            FWriter.AppendRecord(row.data(), true, false, !FCheckKeys);
            ++appended;
        }
    }
    return appended;
}

bool TQUELDASortedResultRows::CanAppendLater()
{
    return TQUELDAResultRowBlocks::Possible(FResult, FWriter, FCheckKeys);
}

bool TQUELDASortedResultRows::AppendRows(std::int64_t rows, bool indexMayWait)
{
    if (RowsToCome() > 0) {
        const bool rest = rows < 0 || static_cast<std::uint64_t>(rows) >= RowsToCome();
        // The keys of the rows appended go in at the index's right edge, or
        // with the rest the index is built again; or the rest's keys are
        // left, and the index waits to be built from the records.
        const bool wait = rest && indexMayWait;
        AppendMerged(rows, !wait);
        if (wait) {
            FIndexWaits = true;
            FKeys.clear();
            FInserted.clear();
            FInserted.shrink_to_fit();
            FKeepInserted = false;
        } else {
            InsertSpooledKeys(rest);
        }
    }
    if (RowsToCome() > 0)
        return true;
    // Every row is in: the runs, the run file and the memory go.
    FMerge.reset();
    ClearWaiting();
    FRuns.clear();
    if (FRunFile != nullptr) {
        std::fclose(FRunFile);
        FRunFile = nullptr;
        FNoRunFile = true;
    }
    return false;
}

void TQUELDASortedResultRows::BuildIndex()
{
    if (!FIndexWaits)
        return;
    {
        FResult.WriteLockTable();
        kvx::TScopeGuard unlock([&] { FResult.WriteUnlockTable(); });
        TQUELDAIndexMaintenance(FResult, static_cast<TQUELDATableManagerLink*>(FResult.TableManager())->Table())
            .EmptyIndexPages(QUELDAPrimaryIndexPos);
    }
    // The records lie in the index's order: each one's key, front to back,
    // read through the file's scan area.
    TQUELDADataFile& data = FResult.TableManager()->DataFile();
    const std::int32_t count = data.RecordCount();
    const std::int32_t readAhead = FResult.ReadAheadRecords();
    FResult.SetReadAheadRecords(std::max(readAhead, kBuildReadAhead));
    kvx::TScopeGuard back([&] { FResult.SetReadAheadRecords(readAhead); });
    std::vector<std::uint8_t> record(FRecordSize + 1u, 0);
    FWriter.InsertSortedKeys(QUELDAPrimaryIndexPos, [&](const TQUELDARecordWriter::TSortedKeyAdd& add) {
        for (std::int32_t number = 1; number <= count; ++number) {
            if (!data.CopyRecord(&FResult, number, QUELDA_DIRFORWARD, record.data(),
                                 static_cast<std::uint32_t>(FRecordSize)))
                GetEngineManager().RaiseError(QUELDA_READERR, FResult.ErrorContext());
            std::fill(FKey.begin(), FKey.end(), std::uint8_t{0});
            kvx::BuildRecordKey(FInfo, record.data(), FKey.data());
            add(FKey.data(), number);
        }
    });
    FIndexWaits = false;
}

void TQUELDASortedResultRows::Flush()
{
    // Every key goes in at once: none is needed again.
    FKeepInserted = false;
    if (!FEntries.empty() || !FRuns.empty()) {
        kvx::TScopeGuard drop([&] {
            FMerge.reset();
            ClearWaiting();
            FRuns.clear();
        });
        AppendMerged(-1);
    }
    InsertSpooledKeys();
}
