// Byte-range locks and share modes of engine files: open-file-description
// locks, the per-descriptor range list, and the reserved-byte share protocol.
//
// Share protocol (read locks only, so it works on read-only descriptors):
//   shared opening:    read-lock OpenShareByte, then give up when another
//                      descriptor holds ExclusiveShareByte;
//   exclusive opening: read-lock ExclusiveShareByte and OpenShareByte, then
//                      give up when another descriptor holds OpenShareByte.
// Each side takes its own lock before it looks at the other's, so of two
// racing openings at least one sees the other; both may give up, never both win.

#include "engine/foundation/os/OSLocks.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <iterator>

namespace kvx {

namespace {

bool SetLock(int fd, short type, std::int64_t offset, std::int64_t length)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EACCES)
        errno = EAGAIN;
    return rc == 0;
}

// 1 when a descriptor other than fd holds any lock on the range, 0 when none
// does, -1 (errno set) when the system cannot tell.
int HeldElsewhere(int fd, std::int64_t offset, std::int64_t length)
{
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return -1;
    return fl.l_type != F_UNLCK ? 1 : 0;
}

// Gives up the share locks after a refusal or failure; errno is kept, and a
// conflict (EAGAIN or a lock held elsewhere) becomes EBUSY.
bool GiveUpShare(int fd, bool conflict)
{
    const int code = conflict || errno == EAGAIN ? EBUSY : errno;
    SetLock(fd, F_UNLCK, OpenShareByte, 1);
    SetLock(fd, F_UNLCK, ExclusiveShareByte, 1);
    errno = code;
    return false;
}

bool Covers(std::int64_t offset, std::int64_t length, std::int64_t byte)
{
    return byte >= offset && byte - offset < length;
}

} // namespace

bool IsLockableRange(std::int64_t offset, std::int64_t length)
{
    if (offset < 0 || length < 1 || length - 1 > INT64_MAX - offset)
        return false;
    return !Covers(offset, length, OpenShareByte) && !Covers(offset, length, ExclusiveShareByte);
}

bool ByteRangeLockList::Overlaps(std::int64_t offset, std::int64_t length) const
{
    const std::int64_t last = offset + (length - 1);
    if (!ranges_.empty()) {
        auto next = ranges_.upper_bound(offset); // first range starting after offset
        if (next != ranges_.end() && next->first <= last)
            return true;
        if (next != ranges_.begin()) {
            auto prev = std::prev(next); // starts at or before offset
            if (offset - prev->first < prev->second)
                return true;
        }
    }
    if (singleCount_ == 0)
        return false;
    return length == 1 ? HasSingle(offset) : FindSingles(offset, last, nullptr);
}

std::vector<std::pair<std::int64_t, std::int64_t>> ByteRangeLockList::OverlappingRanges(std::int64_t offset,
                                                                                       std::int64_t length) const
{
    std::vector<std::pair<std::int64_t, std::int64_t>> result;
    const std::int64_t last = offset + (length - 1);
    auto it = ranges_.upper_bound(offset);
    if (it != ranges_.begin() && offset - std::prev(it)->first < std::prev(it)->second)
        --it;
    for (; it != ranges_.end() && it->first <= last; ++it)
        result.emplace_back(it->first, it->second);
    std::vector<std::int64_t> singles;
    if (FindSingles(offset, last, &singles)) {
        for (std::int64_t byte : singles)
            result.emplace_back(byte, 1);
        // Listed ranges never overlap: their starts differ.
        std::sort(result.begin(), result.end());
    }
    return result;
}

void ByteRangeLockList::Add(std::int64_t offset, std::int64_t length)
{
    if (length == 1)
        AddSingle(offset);
    else
        ranges_[offset] = length;
}

bool ByteRangeLockList::Remove(std::int64_t offset, std::int64_t length)
{
    if (length == 1)
        return RemoveSingle(offset);
    auto it = ranges_.find(offset);
    if (it == ranges_.end() || it->second != length)
        return false;
    ranges_.erase(it);
    return true;
}

std::size_t ByteRangeLockList::Home(std::int64_t byte) const
{
    // Multiplicative hashing: the record bytes, a run of neighbours, spread
    // over the whole table.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(byte) * 0x9E3779B97F4A7C15ULL) >> shift_);
}

std::size_t ByteRangeLockList::Probe(std::int64_t byte) const
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Home(byte);
    while (slots_[i] != FreeSlot && slots_[i] != byte)
        i = (i + 1) & mask;
    return i;
}

bool ByteRangeLockList::HasSingle(std::int64_t byte) const
{
    return singleCount_ > 0 && slots_[Probe(byte)] == byte;
}

void ByteRangeLockList::AddSingle(std::int64_t byte)
{
    // At most half the slots are used, so a probe always meets a free one.
    if (2 * (singleCount_ + 1) > slots_.size()) {
        std::vector<std::int64_t> old(std::max<std::size_t>(2 * slots_.size(), 16), FreeSlot);
        old.swap(slots_);
        shift_ = 64 - std::countr_zero(slots_.size());
        for (std::int64_t kept : old)
            if (kept != FreeSlot)
                slots_[Probe(kept)] = kept;
    }
    slots_[Probe(byte)] = byte;
    ++singleCount_;
}

bool ByteRangeLockList::RemoveSingle(std::int64_t byte)
{
    if (singleCount_ == 0)
        return false;
    std::size_t hole = Probe(byte);
    if (slots_[hole] != byte)
        return false;
    // The entries after the hole up to the next free slot move back into it
    // where their probe passes it.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t j = (hole + 1) & mask; slots_[j] != FreeSlot; j = (j + 1) & mask) {
        if (((j - Home(slots_[j])) & mask) >= ((j - hole) & mask)) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole] = FreeSlot;
    // A large transaction's table is not kept once its locks are gone.
    if (--singleCount_ == 0 && slots_.size() > 64) {
        std::vector<std::int64_t>().swap(slots_);
        shift_ = 64;
    }
    return true;
}

bool ByteRangeLockList::FindSingles(std::int64_t offset, std::int64_t last, std::vector<std::int64_t>* found) const
{
    if (singleCount_ == 0)
        return false;
    bool any = false;
    if (static_cast<std::uint64_t>(last - offset) < slots_.size()) {
        for (std::int64_t byte = offset;; ++byte) {
            if (HasSingle(byte)) {
                any = true;
                if (found == nullptr)
                    return true;
                found->push_back(byte);
            }
            if (byte == last)
                break;
        }
        return any;
    }
    for (std::int64_t byte : slots_) {
        if (byte != FreeSlot && byte >= offset && byte <= last) {
            any = true;
            if (found == nullptr)
                return true;
            found->push_back(byte);
        }
    }
    return any;
}

bool LockDescriptorRange(int fd, bool writable, std::int64_t offset, std::int64_t length)
{
    if (writable)
        return SetLock(fd, F_WRLCK, offset, length);
    if (!SetLock(fd, F_RDLCK, offset, length))
        return false;
    const int held = HeldElsewhere(fd, offset, length);
    if (held != 0) {
        const int code = held > 0 ? EAGAIN : errno;
        SetLock(fd, F_UNLCK, offset, length);
        errno = code;
        return false;
    }
    return true;
}

bool UnlockDescriptorRange(int fd, std::int64_t offset, std::int64_t length)
{
    return SetLock(fd, F_UNLCK, offset, length);
}

bool AcquireOpenShare(int fd, bool exclusive)
{
    if (exclusive) {
        if (!SetLock(fd, F_RDLCK, ExclusiveShareByte, 1) || !SetLock(fd, F_RDLCK, OpenShareByte, 1))
            return GiveUpShare(fd, false);
        const int held = HeldElsewhere(fd, OpenShareByte, 1);
        return held == 0 || GiveUpShare(fd, held > 0);
    }
    if (!SetLock(fd, F_RDLCK, OpenShareByte, 1))
        return GiveUpShare(fd, false);
    const int held = HeldElsewhere(fd, ExclusiveShareByte, 1);
    return held == 0 || GiveUpShare(fd, held > 0);
}

bool GiveUpOpenShare(int fd)
{
    // Both reserved bytes in one call: the range from the exclusive byte to
    // the last addressable one holds them both, and nothing else that the
    // caller may hold (see the declaration).
    return SetLock(fd, F_UNLCK, ExclusiveShareByte, OpenShareByte - ExclusiveShareByte + 1);
}

} // namespace kvx
