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

// The ranges locked through one descriptor; they never overlap. Record locks
// are single bytes taken in any order by the thousand and given back at a
// transaction's end: those go into a hash set of their offsets (one probe to
// look up, add or remove, nothing allocated per lock), longer ranges into a
// map by start. Not thread-safe: its owner serialises access.
class ByteRangeLockList {
public:
    // True when any byte of the range is in a listed range.
    bool Overlaps(std::int64_t offset, std::int64_t length) const;
    // REQUIRES: IsLockableRange(offset, length), !Overlaps(offset, length).
    void Add(std::int64_t offset, std::int64_t length);
    // Removes the range with exactly this start and length; false when absent.
    bool Remove(std::int64_t offset, std::int64_t length);
    bool Empty() const { return ranges_.empty() && singleCount_ == 0; }
    // The listed ranges with any byte in the range, by start.
    std::vector<std::pair<std::int64_t, std::int64_t>> OverlappingRanges(std::int64_t offset,
                                                                        std::int64_t length) const;

private:
    // Open addressing with linear probing; a slot holds an offset or
    // FreeSlot (offsets of lockable ranges are never negative). A removal
    // moves the entries after it back, so no probe ever passes a hole.
    static constexpr std::int64_t FreeSlot = -1;
    std::size_t Home(std::int64_t byte) const;
    // The slot of byte, or of the free slot where it would go.
    std::size_t Probe(std::int64_t byte) const;
    bool HasSingle(std::int64_t byte) const;
    void AddSingle(std::int64_t byte);
    bool RemoveSingle(std::int64_t byte);
    // True when a single byte from offset to last is listed; with found,
    // every such byte goes there (in no order), else the search ends at the
    // first. Probes each byte of a short range, walks the slots for a long one.
    bool FindSingles(std::int64_t offset, std::int64_t last, std::vector<std::int64_t>* found) const;

    std::vector<std::int64_t> slots_; // empty, or a power of two of them
    std::size_t singleCount_ = 0;
    int shift_ = 64;                                // 64 - log2(slots_.size())
    std::map<std::int64_t, std::int64_t> ranges_; // start -> length, length > 1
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
