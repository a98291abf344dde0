// The shared change counters of a database folder: the small file
// "kvx-changes.shm" in the folder, mapped into every process that opens a
// table there. A writer bumps the counter of a table whenever it writes one
// of the table's file headers (which it does under the table's write lock,
// at the end of every write group) and after rolling a group back; a
// reader that finds the counter where it was at its last look knows with
// one memory load that no header moved, and reads the data header only
// when the counter moved. Folders on network file systems, in-memory
// databases and folders where the file cannot be created or mapped have no
// counters: their tables keep reading the header's stamp. The mappings live
// as long as the process; a counter object is a cheap handle. Thread-safe.
//
// A writer also bumps the counter before the first byte of a write group
// reaches a table file, and before a rollback or a recovery puts old bytes
// back: every change of a table file lies between two bumps. An exclusive
// opening that may write bumps it once it holds the files alone, so that
// work done in place under it is seen by tables parked elsewhere
// (docs/journal.md, "Parked tables"). A reader that
// loaded a value under the table's read lock (no group in flight then, no
// hot journal) may read blocks without the lock while the counter still
// stands there: it loads the counter before and after its read, and an
// unmoved counter means that no byte of the files changed meanwhile (a
// seqlock; docs/journal.md, "Cache misses without the read lock").
#pragma once

#include <cstdint>
#include <string>

class TQUELDAChangeCounter {
public:
    // Slots of the file; tables whose files share a slot only cost each
    // other a header read now and then.
    static constexpr std::size_t SlotCount = 4096;
    static constexpr const char* FileName = "kvx-changes.shm";

    TQUELDAChangeCounter() = default;

    // The counter of the table whose data file is `dataFileName` (a full
    // name in `folder`, the folder with its delimiter; both engine names). No counter (Valid
    // false) when the folder cannot have one. A counter file that is not
    // the engine's raises 11048 naming it (11050 with its owner where it is
    // another user's regular file of one name).
    static TQUELDAChangeCounter ForFile(const std::string& folder, const std::string& dataFileName);

    bool Valid() const { return FSlot != nullptr; }
    // Whether the folder's counter file is another user's that this user
    // may not write (`owner` set): the table may then only be read. A
    // writer without the counter would leave the processes that map it
    // reading the table's blocks without its lock past his changes.
    bool OthersUnwritable(std::uint32_t& owner) const
    {
        owner = FUnwritableOwner;
        return FUnwritable;
    }
    // Raises 11050 naming the folder's counter file (in `folder`) and its
    // owner where OthersUnwritable.
    void RefuseWriter(const std::string& folder) const;
    // The counter's value (0 without a counter).
    std::uint64_t Load() const;
    // Moves the counter on (nothing without a counter).
    void Bump() const;
    // Bump before a change of the table files: the bump is visible to every
    // process before any byte that the caller writes next.
    void BumpBeforeChange() const;
    // Load after a read of the table files: the read's bytes were taken
    // before this load (with Load before the read, a seqlock's two ends).
    std::uint64_t LoadAfterRead() const;

private:
    std::uint64_t* FSlot = nullptr;
    bool FUnwritable = false;
    std::uint32_t FUnwritableOwner = 0;
};
