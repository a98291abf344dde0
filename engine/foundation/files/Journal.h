// The rollback journal of one table: before a write group overwrites any
// byte of the table's files, the old bytes and the files' old lengths are
// written to the journal beside the table and synced. The group then writes
// and syncs the files and clears the journal's magic, synced: that is its
// commit point (the cleared journal is kept for the next group to write
// over, or cut to 0 bytes when it grew long). A
// group that fails, and a journal found full after a crash (a hot journal),
// put the old bytes back and cut the files to their old lengths. A group of
// a transaction over several tables names the database journal
// (TQUELDADatabaseJournal) whose removal commits all of them. The byte
// format is described in docs/journal.md.
// Not thread-safe: the owning table manager serialises the calls, and the
// table's write lock keeps other processes out while a group runs.
#pragma once

#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/os/OSFile.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class TQUELDAEngineFile;

class TQUELDAJournal {
public:
    static constexpr std::uint8_t MaxFiles = 3;
    static constexpr std::size_t HeaderSize = 512;

    TQUELDAJournal() = default;
    ~TQUELDAJournal();
    TQUELDAJournal(const TQUELDAJournal&) = delete;
    TQUELDAJournal& operator=(const TQUELDAJournal&) = delete;

    // The journal's file name, and the names errors carry.
    void SetFileName(const std::string& name);
    const std::string& FileName() const { return FFileName; }
    void SetErrorNames(const std::string& databaseName, const std::string& tableName);
    // File `id` (0 data, 1 index, 2 BLOB) of the table; only open files
    // take part in a group.
    void SetFile(std::uint8_t id, TQUELDAEngineFile* file);
    // A disabled journal lets every write through untouched (read-only,
    // temporary and in-memory tables).
    void SetEnabled(bool value) { FEnabled = value; }
    bool Enabled() const { return FEnabled && !FRecovering; }
    // Called before the files change: before the first write of a group
    // reaches a table file (the journal is synced then), and before a
    // rollback or a recovery puts old bytes back or cuts a file. The table
    // tells other processes that its files are about to move (its shared
    // change counter). It must not raise.
    void SetBeforeFilesChange(std::function<void()> hook) { FBeforeFilesChange = std::move(hook); }
    // The table's shared change counter, which every group moves before its
    // first write of a table file (false: none to trust). While it stands
    // where it stood before MayBeHot last found the journal empty or
    // cleared, no group has written the files since, so MayBeHot looks at
    // the journal no more.
    void SetChangeCounter(std::function<bool(std::uint64_t&)> load) { FLoadChangeCounter = std::move(load); }

    // Names a journal that is left alone (an engine text for the database's
    // log): a file under the journal's name, or a database journal it
    // names, that nobody who may write the table could have written. It
    // must not raise.
    void SetLeftAloneReport(std::function<void(const std::string&)> report) { FLeftAloneReport = std::move(report); }

    // The database journal the next group belongs to (empty: none). With
    // DeferFinish, Commit syncs the files but leaves the journal hot until
    // Finish: the database journal's removal is the commit point then.
    void SetDatabaseJournal(const std::string& name) { FDatabaseJournal = name; }
    void SetDeferFinish(bool value) { FDeferFinish = value; }

    // A group has started (something was protected or written).
    bool GroupActive() const { return FGroupActive; }
    // Bytes of the journal written so far in this group (0 outside one).
    std::int64_t JournalBytes() const { return FJournalEnd; }

    // Records the old bytes of [offset, offset + length) of file `id` that
    // are not journalled yet and lie before the file's old end; nothing goes
    // to the disk before SyncJournal. Starts a group when none runs.
    // Raises 9217 when the old bytes cannot be read. With oldBytes (length
    // bytes: what the file holds at offset now, as the cache kept them from
    // its last read or write) nothing is read: a range not journalled yet
    // in this group still holds its bytes from before the group.
    void Protect(std::uint8_t id, std::int64_t offset, std::int64_t length,
                 const std::uint8_t* oldBytes = nullptr);
    // False when a Protect of the range in the running group would record
    // nothing: it lies past the file's old end or is journalled already.
    // True outside a group (the old end is not known yet).
    bool NeedsOldBytes(std::uint8_t id, std::int64_t offset, std::int64_t length) const;
    // Writes what Protect collected (the header first in a new group) and
    // syncs the journal, and its folder when the journal is new. 9218.
    void SyncJournal();
    // Called before every write of a table file: `length` bytes at offset,
    // or with length 0 a cut at offset. Journals the old bytes first.
    void BeforeWrite(std::uint8_t id, std::int64_t offset, std::int64_t length);
    // Ends the group: the files written are synced, then the journal's
    // magic is cleared and synced (unless DeferFinish). 9218 when a sync,
    // the clearing or its sync fails; the group is still active then and
    // the caller rolls it back.
    void Commit();
    // Clears the group's journal and syncs it (9218). A group committed
    // with DeferFinish is finished after its database journal was removed:
    // its journal is then only cut, not synced (a journal whose database
    // journal is gone is never hot).
    void Finish();
    // Puts the old bytes back, cuts the files to their old lengths, syncs
    // them and empties the journal. On failure (9217, 9218) the journal
    // stays on disk, hot, for the next opener; the group ends either way.
    void Rollback();
    // Forgets the group without touching the disk (after a failed rollback).
    void Abandon();

    // True when the journal file exists, is not empty and its magic is not
    // cleared (or cannot be read): it may be hot. A file under the name
    // that nobody who may write the table wrote (Distrust) is never hot:
    // it is named (SetLeftAloneReport) and left alone, and the table is
    // read as its files are.
    bool MayBeHot() const;
    // Under the table's write lock, before anything reads the table: rolls
    // back a hot journal through the files set with SetFile and removes it;
    // true when it did. A journal that fails its checks, or whose database
    // journal is gone (that transaction committed), is removed without
    // touching the files. A journal, or a database journal it names, that
    // nobody who may write the table wrote is neither applied nor removed
    // (named, false). Raises 9217/9218; the journal stays then.
    bool RecoverHot();
    // Removes the journal file when it is empty or cleared (closing a
    // table) and one that someone who may write the table made.
    void RemoveIfEmpty();
    // Whether the file under the journal's name may be removed as the
    // table's own: nothing is there, or it is a regular file that this
    // user or someone who may write the table made (Distrust). False also
    // when the system cannot tell.
    bool Removable() const;

private:
    struct TRange {
        std::int64_t Offset;
        std::int64_t Length;
    };
    void StartGroup();
    void EndGroup();
    void OpenJournal();
    // One try at opening the journal, creating it where none is; the
    // handle, or InvalidOSFileHandle with the last error set.
    kvx::OSFileHandle OpenOrCreateJournalFile();
    void CloseJournal();
    // The status of the table's data file, whose readers the journal's
    // must not exceed; 9218 when it cannot be told.
    kvx::FileStatus DataFileStatus() const;
    // Before the first write into the journal held open: nobody may read
    // it who may not read the data file, and it is one a roll-back would
    // take (Distrust): 11050 naming the journal and its owner where it is
    // another user's, narrowed through its handle where it is the user's
    // own (11048 where it has another name).
    void CheckReaders();
    // Why the file with the status `journal` under the journal's name is
    // none that someone who may write the table could have written, and so
    // none to roll back or to write a group into: it is no regular file of
    // one name, or someone may write it who may not write every file of
    // the table (kvx::WritersWithin). Empty when it is; nothing (the last
    // error set) when the table's files cannot be looked at.
    std::optional<std::string> Distrust(const kvx::FileStatus& journal) const;
    // Names the file `name` (with the status `file`) as left alone for the
    // reason `why`.
    void ReportLeftAlone(const std::string& name, const kvx::FileStatus& file, const std::string& why) const;
    // 11050: the journal is a file of the user `owner`.
    [[noreturn]] void RaiseOtherUsersJournal(std::uint32_t owner) const;
    void AppendRecord(std::uint8_t id, std::int64_t offset, const std::uint8_t* bytes, std::uint32_t length);
    void WritePending();
    std::vector<std::uint8_t> PackHeader() const;
    // Applies the journal open as FHandle (header already checked, lengths
    // taken): old bytes back, files cut and synced.
    void ApplyRecords(std::uint32_t salt, std::int64_t journalSize, const std::array<std::int64_t, MaxFiles>& lengths);
    void ReadOldBytes(std::uint8_t id, std::int64_t offset, std::int64_t length, std::vector<std::uint8_t>& out);
    void CutFile(std::uint8_t id, std::int64_t length);
    void SyncFile(std::uint8_t id);
    std::vector<TRange> Uncovered(std::uint8_t id, std::int64_t from, std::int64_t to) const;
    void Cover(std::uint8_t id, std::int64_t from, std::int64_t to);
    // The names an error of the journal carries.
    kvx::EngineErrorDetails ErrorContext() const;

    void BeforeFilesChange() const
    {
        if (FBeforeFilesChange)
            FBeforeFilesChange();
    }

    std::string FFileName;
    std::function<void()> FBeforeFilesChange;
    std::function<bool(std::uint64_t&)> FLoadChangeCounter;
    std::function<void(const std::string&)> FLeftAloneReport;
    // MayBeHot found the journal not hot with the counter at FNotHotAt.
    mutable bool FNotHotKnown = false;
    mutable std::uint64_t FNotHotAt = 0;
    std::string FErrorDatabase;
    std::string FErrorTable;
    std::array<TQUELDAEngineFile*, MaxFiles> FFiles{};
    bool FEnabled = false;
    bool FRecovering = false;
    std::string FDatabaseJournal;
    bool FDeferFinish = false;

    bool FGroupActive = false;
    bool FFilesWritten = false;
    bool FHeaderWritten = false;
    // The journal was synced after its last write in this group.
    bool FJournalSynced = false;
    // This journal created the file and its folder has not been synced
    // since: the next group syncs it before it changes a table file. A
    // failed sync leaves it set, also across the groups that follow (each
    // closes and opens the journal again).
    bool FCreated = false;
    std::uint32_t FSalt = 0;
    std::array<std::int64_t, MaxFiles> FOldLengths{};
    std::array<std::map<std::int64_t, std::int64_t>, MaxFiles> FCovered; // start -> end
    std::vector<std::uint8_t> FPending;
    std::int64_t FJournalEnd = 0;
    // The journal file's length: what the group found and what it wrote.
    std::int64_t FFileLength = 0;
    kvx::OSFileHandle FHandle = kvx::InvalidOSFileHandle;
    // CheckReaders passed since the journal was opened.
    bool FReadersChecked = false;
};

// The journal of a transaction over several tables: the names of the
// tables' journals, written and synced before any table's group writes, and
// removed (the folder synced) once all of them are written and synced.
namespace QUELDADatabaseJournal {
// Creates "kvx-<16 hex digits>.mjn" in folder (with its delimiter) holding
// the journal names, synced with its folder; returns its name. 9218.
std::string Write(const std::string& folder, const std::vector<std::string>& journalNames,
                  const std::string& databaseName);
// Deletes it: the commit point; raises 9218 when the deletion fails. Then
// syncs the folder; false when that failed (the commit stands: the
// caller reports it without undoing anything).
bool Remove(const std::string& name, const std::string& databaseName);
// The journal names it holds; empty when it is missing or fails its checks,
// nothing when the system cannot tell (it may still be needed).
std::optional<std::vector<std::string>> Read(const std::string& name);
// The database journal that the table journal `tableJournal` names (full
// name as written); empty when it names none, is empty or is no journal.
// Raises 9217 when the system cannot tell: an unnamed database journal is
// removed, so a failed look is never taken for "names none".
std::string NamedBy(const std::string& tableJournal);
} // namespace QUELDADatabaseJournal
