// The keys of a result table's primary index, sorted in memory and in runs
// before they go into the index bottom-up (SortedResultKeys.h).
#include "engine/sql/manager/SortedResultKeys.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/storage/btree/SortedKeys.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/records/RecordWrite.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>

#include <unistd.h>

namespace {

std::atomic<std::uint64_t> ResultKeysSorted{0};
std::atomic<std::uint32_t> ResultKeysRunSerial{0};

constexpr std::size_t kRankedEntryHead = 12; // rank, record number, packed size

std::uint32_t ResultKeysWord(const char* at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(at[i]);
    return value;
}

void ResultKeysPutWord(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A ranked run read back in blocks: whole entries are taken from the
// block, which is refilled from the file as they are used up.
struct TResultKeysRunReader {
    std::int64_t Next = 0; // file offset of the bytes after the block
    std::int64_t End = 0;
    std::vector<char> Block;
    std::size_t At = 0;
    std::size_t Have = 0;
};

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
    if (FRunFile == nullptr) {
        const std::string name = FRunFolder + (FRunFolder.ends_with('/') ? "" : "/") + "kvx-result-keys-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(ResultKeysRunSerial++) + ".tmp";
        FRunFile = std::fopen(name.c_str(), "w+bx");
        if (FRunFile == nullptr)
            return false;
        // Unnamed from now on: gone with the process, however it ends.
        ::unlink(name.c_str());
    }
    SortWaitingByRank();
    if (std::fseek(FRunFile, static_cast<long>(FRunEnd), SEEK_SET) != 0)
        RaiseRunFailure(true);
    std::string block;
    block.reserve(BlockSize);
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < FEntries.size(); ++i) {
        const TEntry& entry = FEntries[i];
        ResultKeysPutWord(block, entry.Rank);
        ResultKeysPutWord(block, static_cast<std::uint32_t>(entry.RecordNumber));
        ResultKeysPutWord(block, entry.PackedSize);
        block.append(entry.Key, entry.PackedSize);
        if (block.size() >= BlockSize || i + 1 == FEntries.size()) {
            if (std::fwrite(block.data(), 1, block.size(), FRunFile) != block.size())
                RaiseRunFailure(true);
            bytes += static_cast<std::int64_t>(block.size());
            block.clear();
        }
    }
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
    // Makes `n` bytes of the reader's next entry available; false at the
    // run's end.
    auto ensure = [&](TResultKeysRunReader& r, std::size_t n) {
        if (r.Have - r.At >= n)
            return true;
        if (r.Next >= r.End && r.Have == r.At)
            return false;
        if (r.Have > r.At)
            std::memmove(r.Block.data(), r.Block.data() + r.At, r.Have - r.At);
        r.Have -= r.At;
        r.At = 0;
        if (r.Block.size() < std::max(blockSize, n))
            r.Block.resize(std::max(blockSize, n));
        while (r.Have < n) {
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(r.Block.size() - r.Have), r.End - r.Next));
            if (want == 0)
                RaiseRunFailure(false);
            const ssize_t got = ::pread(fd, r.Block.data() + r.Have, want, r.Next);
            if (got <= 0)
                RaiseRunFailure(false);
            r.Have += static_cast<std::size_t>(got);
            r.Next += got;
        }
        return true;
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

void TQUELDASortedResultKeys::Flush()
{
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
