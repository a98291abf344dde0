// Keys of an index build sorted in memory and, beyond the memory bound, in
// runs merged back in order.
#include "engine/storage/btree/SortedKeys.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <queue>
#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::int32_t SortedKeysNumberOf(const std::uint8_t* entry)
{
    std::int32_t n = 0;
    std::memcpy(&n, entry, 4);
    return n;
}

// Entries of a run read back in blocks while the runs are merged.
struct TSortedKeysRunReader {
    std::int64_t Next = 0; // file offset of the next block
    std::size_t Left = 0;  // entries not yet read from the file
    std::vector<std::uint8_t> Block;
    std::size_t At = 0;    // entry within the block
    std::size_t InBlock = 0;
};

std::atomic<std::uint32_t> SortedKeysRunSerial{0};

} // namespace

std::FILE* OpenUnnamedRunFile(const std::string& folder, const char* prefix)
{
    // Without a name from the start where the file system can (O_TMPFILE,
    // never to be linked in: O_EXCL); elsewhere made fresh, never through
    // a link, and its name removed at once. Either way only this user may
    // open it: it holds a table's keys, and the folder may be one that
    // others read.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        const std::string name = folder + (folder.ends_with('/') ? "" : "/") + prefix + std::to_string(::getpid()) +
                                 "-" + std::to_string(SortedKeysRunSerial++) + ".tmp";
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    if (fd < 0)
        return nullptr;
    // The umask may have taken bits off 0600, never added any; a file
    // system that ignores the mode gets it set.
    if (::fchmod(fd, 0600) != 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        const int code = errno;
        ::close(fd);
        errno = code;
    }
    return file;
}

TQUELDASortedKeys::TQUELDASortedKeys(const TQUELDAKeyInfo& info, std::uint16_t keySize, std::int64_t memoryBound,
                                     std::string runFolder)
    : FInfo(info), FKeySize(keySize), FMemoryBound(memoryBound), FRunFolder(std::move(runFolder))
{
    FNoRunFile = FRunFolder.empty() || FMemoryBound <= 0;
    FByForms = kvx::HasLocaleTextKey(FInfo);
    FByBytes = !FByForms && FInfo.IndexPos != QUELDAFullTextIndexPos &&
               std::none_of(FInfo.KeyDescendingFields.begin(),
                            FInfo.KeyDescendingFields.begin() + std::min<std::size_t>(FInfo.KeyFieldCount,
                                                                                      FInfo.KeyDescendingFields.size()),
                            [](bool descending) { return descending; });
}

TQUELDASortedKeys::~TQUELDASortedKeys()
{
    if (FRunFile != nullptr)
        std::fclose(FRunFile);
}

void TQUELDASortedKeys::RaiseRunFailure(bool writing) const
{
    GetEngineManager().RaiseError(writing ? QUELDA_WRITEERR : QUELDA_READERR, {.IndexName = FInfo.IndexName});
}

bool TQUELDASortedKeys::Less(const std::uint8_t* a, const std::uint8_t* b) const
{
    const int c = FByBytes ? std::memcmp(a + 4, b + 4, FKeySize) : kvx::CompareIndexKeys(FInfo, a + 4, b + 4, FKeySize);
    if (c != 0)
        return c < 0;
    return SortedKeysNumberOf(a) < SortedKeysNumberOf(b);
}

std::uint32_t TQUELDASortedKeys::AppendForm(const std::uint8_t* entry, std::string& out,
                                            TQUELDASortKeyCache& cache) const
{
    const std::uint32_t leading = kvx::NormalizeKey(FInfo, entry + 4, out, &cache);
    // Big-endian with the sign bit turned: ascending as the numbers are.
    const std::uint32_t number = static_cast<std::uint32_t>(SortedKeysNumberOf(entry)) ^ 0x80000000u;
    const char bytes[4] = {static_cast<char>(number >> 24), static_cast<char>(number >> 16),
                           static_cast<char>(number >> 8), static_cast<char>(number)};
    kvx::AppendNormalizedPart(out, bytes, sizeof bytes);
    return leading;
}

std::size_t TQUELDASortedKeys::SortKeyCacheBound() const
{
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(FMemoryBound, 0)) / 16, 4 * 1024,
                                   8 * 1024 * 1024);
}

void TQUELDASortedKeys::Add(const std::uint8_t* key, std::int32_t recordNumber)
{
    const std::size_t at = FChunk.size();
    if (!FNoRunFile && at > 0 && static_cast<std::int64_t>(at + EntrySize()) > FMemoryBound) {
        if (WriteRun()) {
            FChunk.clear();
            FOrder.clear();
        } else {
            FNoRunFile = true;
        }
    }
    const std::size_t from = FChunk.size();
    FChunk.resize(from + EntrySize());
    std::memcpy(FChunk.data() + from, &recordNumber, 4);
    std::memcpy(FChunk.data() + from + 4, key, FKeySize);
    FSorted = false;
    ++FCount;
}

void TQUELDASortedKeys::SortChunk()
{
    if (FSorted)
        return;
    const std::size_t n = FChunk.size() / EntrySize();
    FOrder.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        FOrder[i] = static_cast<std::uint32_t>(i);
    // Entries arrive by ascending record number, so most inputs (an index
    // in the record order) are sorted already and the check costs one pass.
    bool ordered = true;
    for (std::size_t i = 1; i < n && ordered; ++i)
        ordered = Less(EntryAt(i - 1), EntryAt(i));
    if (ordered) {
        FSorted = true;
        return;
    }
    if (FByBytes) {
        SortChunkByBytes();
        FSorted = true;
        return;
    }
    if (!FByForms) {
        std::sort(FOrder.begin(), FOrder.end(),
                  [this](std::uint32_t a, std::uint32_t b) { return Less(EntryAt(a), EntryAt(b)); });
        FSorted = true;
        return;
    }
    std::string forms;
    std::vector<std::size_t> at(n + 1, 0);
    std::vector<kvx::TNormalizedKey> keys(n);
    TQUELDASortKeyCache cache(FInfo.LocaleID, SortKeyCacheBound());
    for (std::size_t i = 0; i < n; ++i) {
        at[i] = forms.size();
        keys[i].Leading = AppendForm(EntryAt(i), forms, cache);
    }
    at[n] = forms.size();
    for (std::size_t i = 0; i < n; ++i) {
        keys[i].Normalized = forms.data() + at[i];
        keys[i].Size = static_cast<std::uint32_t>(at[i + 1] - at[i]);
    }
    // No two forms are equal (the record numbers differ), so their order
    // is the entries' one.
    FOrder = kvx::SortOrder(FInfo, keys);
    FSorted = true;
}

void TQUELDASortedKeys::SortChunkByBytes()
{
    // The keys' first eight bytes side by side decide most compares; the
    // rest of the key and the record number only where they are equal.
    // The items go in order of those bytes by a stable radix sort, a pass
    // per byte that is not the same in all of them (the high bytes of
    // numbers and record IDs seldom differ); each run of equal first bytes
    // is then sorted as Less orders its entries. No two entries are equal
    // (their record numbers differ): the order is the one a sort by Less
    // gives.
    struct TSortItem {
        std::uint64_t Prefix;
        std::uint32_t Index;
    };
    const std::size_t head = std::min<std::size_t>(FKeySize, 8);
    const std::size_t n = FOrder.size();
    std::vector<TSortItem> items(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* key = EntryAt(i) + 4;
        std::uint64_t prefix = 0;
        for (std::size_t k = 0; k < 8; ++k)
            prefix = prefix << 8 | (k < head ? key[k] : 0u);
        items[i] = {prefix, i};
    }
    const auto restLess = [&](const TSortItem& a, const TSortItem& b) {
        const std::uint8_t* x = EntryAt(a.Index);
        const std::uint8_t* y = EntryAt(b.Index);
        const int c = std::memcmp(x + 4 + head, y + 4 + head, FKeySize - head);
        if (c != 0)
            return c < 0;
        return SortedKeysNumberOf(x) < SortedKeysNumberOf(y);
    };
    constexpr std::size_t radixFrom = 256;
    if (n < radixFrom) {
        std::sort(items.begin(), items.end(), [&](const TSortItem& a, const TSortItem& b) {
            if (a.Prefix != b.Prefix)
                return a.Prefix < b.Prefix;
            return restLess(a, b);
        });
    } else {
        std::vector<std::array<std::uint32_t, 256>> counts(8);
        for (const TSortItem& item : items)
            for (std::size_t b = 0; b < 8; ++b)
                ++counts[b][(item.Prefix >> (8 * b)) & 0xFFu];
        std::vector<TSortItem> spare(n);
        for (std::size_t b = 0; b < 8; ++b) {
            std::array<std::uint32_t, 256>& count = counts[b];
            if (count[(items[0].Prefix >> (8 * b)) & 0xFFu] == n)
                continue;
            std::uint32_t at = 0;
            for (std::uint32_t& c : count)
                at += std::exchange(c, at);
            for (const TSortItem& item : items)
                spare[count[(item.Prefix >> (8 * b)) & 0xFFu]++] = item;
            items.swap(spare);
        }
        for (std::size_t from = 0; from < n;) {
            std::size_t to = from + 1;
            while (to < n && items[to].Prefix == items[from].Prefix)
                ++to;
            if (to - from > 1)
                std::sort(items.begin() + static_cast<std::ptrdiff_t>(from),
                          items.begin() + static_cast<std::ptrdiff_t>(to), restLess);
            from = to;
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        FOrder[i] = items[i].Index;
}

bool TQUELDASortedKeys::WriteRun()
{
    if (FRunFile == nullptr && (FRunFile = OpenUnnamedRunFile(FRunFolder, "kvx-keys-")) == nullptr)
        return false;
    SortChunk();
    const std::size_t es = EntrySize();
    std::vector<std::uint8_t> block;
    block.reserve(std::min<std::size_t>(FOrder.size() * es, 1u << 20));
    if (std::fseek(FRunFile, static_cast<long>(FRunEnd), SEEK_SET) != 0)
        RaiseRunFailure(true);
    for (std::size_t i = 0; i < FOrder.size(); ++i) {
        const std::uint8_t* e = EntryAt(FOrder[i]);
        block.insert(block.end(), e, e + es);
        if (block.size() >= (1u << 20) || i + 1 == FOrder.size()) {
            if (std::fwrite(block.data(), 1, block.size(), FRunFile) != block.size())
                RaiseRunFailure(true);
            block.clear();
        }
    }
    FRuns.push_back({FRunEnd, FOrder.size()});
    FRunEnd += static_cast<std::int64_t>(FOrder.size() * es);
    return true;
}

void TQUELDASortedKeys::ForEach(const TVisit& visit)
{
    if (FRuns.empty()) {
        SortChunk();
        for (const std::uint32_t i : FOrder)
            visit(EntryAt(i) + 4, SortedKeysNumberOf(EntryAt(i)));
        return;
    }
    if (!FChunk.empty()) {
        WriteRun();
        FChunk.clear();
        FOrder.clear();
        FChunk.shrink_to_fit();
        FOrder.shrink_to_fit();
    }
    Merge(visit);
}

void TQUELDASortedKeys::Merge(const TVisit& visit)
{
    const std::size_t es = EntrySize();
    // The memory bound is shared out among the runs' read blocks.
    const std::size_t perRun =
        std::max<std::size_t>(1, static_cast<std::size_t>(FMemoryBound) / (FRuns.size() * es));
    std::vector<TSortedKeysRunReader> readers(FRuns.size());
    if (std::fflush(FRunFile) != 0)
        RaiseRunFailure(true);
    const int fd = ::fileno(FRunFile);
    auto refill = [&](TSortedKeysRunReader& r) {
        const std::size_t take = std::min(perRun, r.Left);
        r.Block.resize(take * es);
        std::size_t got = 0;
        while (got < r.Block.size()) {
            const ssize_t n = ::pread(fd, r.Block.data() + got, r.Block.size() - got, r.Next + static_cast<std::int64_t>(got));
            if (n <= 0)
                RaiseRunFailure(false);
            got += static_cast<std::size_t>(n);
        }
        r.Next += static_cast<std::int64_t>(take * es);
        r.Left -= take;
        r.At = 0;
        r.InBlock = take;
    };
    auto head = [&](std::size_t i) { return readers[i].Block.data() + readers[i].At * es; };
    // Under a locale each head's compare form is made once, when it comes
    // to the head of its run.
    std::vector<std::string> forms(FByForms ? FRuns.size() : 0);
    TQUELDASortKeyCache cache(FInfo.LocaleID, SortKeyCacheBound());
    auto formOfHead = [&](std::size_t i) {
        if (FByForms) {
            forms[i].clear();
            AppendForm(head(i), forms[i], cache);
        }
    };
    auto later = [&](std::size_t a, std::size_t b) {
        if (FByForms)
            return kvx::CompareNormalizedKeys(forms[b], forms[a]) < 0;
        return Less(head(b), head(a));
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
    for (std::size_t i = 0; i < FRuns.size(); ++i) {
        readers[i].Next = FRuns[i].Offset;
        readers[i].Left = FRuns[i].Entries;
        if (readers[i].Left > 0) {
            refill(readers[i]);
            formOfHead(i);
            heap.push(i);
        }
    }
    while (!heap.empty()) {
        const std::size_t i = heap.top();
        heap.pop();
        TSortedKeysRunReader& r = readers[i];
        visit(head(i) + 4, SortedKeysNumberOf(head(i)));
        if (++r.At == r.InBlock) {
            if (r.Left == 0) {
                r.Block.clear();
                r.Block.shrink_to_fit();
                continue;
            }
            refill(r);
        }
        formOfHead(i);
        heap.push(i);
    }
}

std::vector<std::pair<std::int32_t, std::size_t>> TQUELDASortedKeys::Collisions(
    const std::vector<TQUELDASortedKeys*>& unique)
{
    // Groups of equal keys with more than one record. A record loses its
    // keys when a group of it holds an earlier record that kept them;
    // records in no such group always keep theirs.
    std::map<std::int32_t, std::vector<std::pair<std::size_t, std::size_t>>> member; // record: (index, group)
    std::size_t groups = 0;
    for (std::size_t u = 0; u < unique.size(); ++u) {
        TQUELDASortedKeys& keys = *unique[u];
        std::vector<std::uint8_t> previous(keys.FKeySize);
        std::int32_t previousNumber = 0;
        bool havePrevious = false;
        bool open = false;
        keys.ForEach([&](const std::uint8_t* key, std::int32_t number) {
            if (havePrevious && kvx::CompareIndexKeys(keys.FInfo, previous.data(), key, keys.FKeySize) == 0) {
                if (!open) {
                    ++groups;
                    member[previousNumber].emplace_back(u, groups - 1);
                    open = true;
                }
                member[number].emplace_back(u, groups - 1);
                return;
            }
            open = false;
            std::memcpy(previous.data(), key, keys.FKeySize);
            previousNumber = number;
            havePrevious = true;
        });
    }
    std::vector<std::pair<std::int32_t, std::size_t>> lost;
    std::vector<bool> kept(groups, false);
    for (auto& [number, in] : member) {
        std::sort(in.begin(), in.end());
        std::size_t clash = unique.size();
        for (const auto& [u, g] : in)
            if (kept[g]) {
                clash = u;
                break;
            }
        if (clash < unique.size()) {
            lost.emplace_back(number, clash);
            continue;
        }
        for (const auto& [u, g] : in)
            kept[g] = true;
    }
    return lost;
}
