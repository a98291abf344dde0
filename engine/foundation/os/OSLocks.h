// Byte-range locks and share modes of engine files on this system. Locks are
// open-file-description locks, so two descriptors conflict even inside one
// process; the ranges taken through one descriptor are also kept in a list of
// our own, because the system lets a descriptor lock over its own locks while
// the engine's locks never nest. Share modes (exclusive or shared opening) are
// read locks on two reserved bytes that no engine lock range reaches.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace kvx {

// Every opening holds a read lock on this byte (the last addressable byte).
inline constexpr std::int64_t OpenShareByte = INT64_MAX;
// Every exclusive opening also holds a read lock on this byte.
inline constexpr std::int64_t ExclusiveShareByte = std::int64_t{1} << 62;

// True when offset/length name a lockable range: length >= 1, the range ends
// at or before 2^63 - 1 and covers neither reserved byte.
bool IsLockableRange(std::int64_t offset, std::int64_t length);

// The ranges locked through one descriptor, sorted by start; they never overlap.
// Not thread-safe: its owner serialises access.
class ByteRangeLockList {
public:
    // True when any byte of the range is in a listed range.
    bool Overlaps(std::int64_t offset, std::int64_t length) const;
    // REQUIRES: !Overlaps(offset, length).
    void Add(std::int64_t offset, std::int64_t length);
    // Removes the range with exactly this start and length; false when absent.
    bool Remove(std::int64_t offset, std::int64_t length);
    bool Empty() const { return ranges_.empty(); }
    // The listed ranges with any byte in the range, by start.
    std::vector<std::pair<std::int64_t, std::int64_t>> OverlappingRanges(std::int64_t offset,
                                                                        std::int64_t length) const;

private:
    std::map<std::int64_t, std::int64_t> ranges_; // start -> length
};

// Locks a range of fd exclusively without waiting. A descriptor opened for
// reading only cannot hold a write lock: it takes a read lock and gives it up
// again when another descriptor holds any lock on the range. False with errno
// EAGAIN when another descriptor holds a lock on the range, or with the
// system's error when the file system cannot lock.
bool LockDescriptorRange(int fd, bool writable, std::int64_t offset, std::int64_t length);
bool UnlockDescriptorRange(int fd, std::int64_t offset, std::int64_t length);

// Takes the share lock of a new opening of fd: exclusive fails when any other
// opening exists, shared fails while an exclusive one exists. False with
// errno EBUSY when refused, or with the system's error when the file system
// cannot lock. The locks end when fd is closed.
bool AcquireOpenShare(int fd, bool exclusive);
// Gives up the share locks of fd (both bytes) while fd stays open: it then
// holds nothing that another opening meets. One unlock of the range from
// ExclusiveShareByte to OpenShareByte, so every lock of fd in that range
// goes: REQUIRES fd to hold no lock but its share. False (errno set) when
// the system refuses.
bool GiveUpOpenShare(int fd);

} // namespace kvx
