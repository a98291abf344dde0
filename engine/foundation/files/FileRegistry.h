// The engine manager's two file registries, one of disk files and one of
// memory files: sorted by name (trimmed, ignoring case), each behind a
// readers-writer lock, so that every opening of a name in the process shares
// one file object. Lock order: registry lock, then a file's file section.
#pragma once

#include "engine/foundation/files/File.h"
#include "engine/foundation/files/SpillFile.h"

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

class TQUELDAFileRegistry {
public:
    TQUELDAFileRegistry() = default;
    TQUELDAFileRegistry(const TQUELDAFileRegistry&) = delete;
    TQUELDAFileRegistry& operator=(const TQUELDAFileRegistry&) = delete;

    // Disk: whether the file exists on disk or is a registered temporary
    // file still held in memory; memory: whether it is registered.
    bool FileExists(const std::string& value, bool isMemory, bool isHidden = false);
    // The same as 1 (there) or 0 (not), or -1 (last error set) when the
    // system cannot tell whether a disk file is there (OSFileStatus).
    int FileStatus(const std::string& value, bool isMemory);
    // Whether a file of any of the names (all of one folder) exists, as
    // FileExists tells it; the disk is asked once for all of them, through
    // the folder's kept listing (kvx::FolderEntries).
    bool AnyFileExists(std::span<const std::string> values, bool isMemory);
    // Names matching dirMask ("*" wildcard, ignoring case). Memory names are
    // given with or without path and extension as asked; disk names come
    // without path, with or without extension.
    void GetFileNames(bool isMemory, const std::string& dirMask, bool includePath, bool includeExtensions,
                      std::vector<std::string>& list);
    // tempDirectory + "/" + five digits of the thread id + the first counter
    // 0, 1, 2 ... for which no file exists + extension.
    std::string GetTempFileName(const std::string& tempDirectory, const std::string& extension, bool isHidden,
                                bool isMemory);
    // Creates (replaces) the file, opened exclusively. Returns the handle or
    // -11013 (in use) or another negative OS code; newFile is the object.
    // A disk file with a spill budget is a new file of a temporary table: it
    // stays in memory while the budget lasts (TQUELDASpillFile) and is kept
    // registered while it does, so that it can be opened again by name.
    // With readersOf a disk file is made no more readable than that file
    // (TQUELDAFile::SetReadersOf).
    std::int32_t CreateFile(const std::string& value, bool isMemory, TQUELDAFile*& newFile, bool isTemporary,
                            bool isHidden, const std::shared_ptr<TQUELDASpillBudget>& spillBudget = {},
                            const std::optional<kvx::FileStatus>& readersOf = std::nullopt);
    // Creates the file only when none of the name exists, opened
    // exclusively: a registered name (a memory file, a disk file open in
    // this process) or a disk file of the name gives -11013 and stays as it
    // is. Returns the handle or a negative code; newFile is the object.
    std::int32_t CreateFileIfAbsent(const std::string& value, bool isMemory, TQUELDAFile*& newFile, bool isHidden);
    // Opens the file, sharing the object of an earlier opening. Returns the
    // handle, -11013 when exclusivity is refused, -11010 when a memory file
    // was never created or a disk file is missing. isReadOnly may come back
    // true when writing was refused.
    std::int32_t OpenFile(const std::string& value, bool isMemory, TQUELDAFile*& newFile, bool& isMarkedReadOnly,
                          bool& isReadOnly, bool isExclusive, bool isTemporary, bool isHidden);
    // Ends one opening; the last one unregisters a disk file (deleting it
    // when temporary; a file still held in memory stays registered unless it
    // is temporary) and deletes a temporary memory file. 0, or -11010.
    std::int32_t CloseFile(TQUELDAFile* existingFile, bool isMemory, std::uint32_t fileHandle);
    // 0, -11013 (new name registered, or file in use), -11010, or an OS code.
    std::int32_t RenameFile(const std::string& value, bool isMemory, const std::string& newName);
    // 0, -11013 (in use), -11010, or an OS code.
    std::int32_t DeleteFile(const std::string& value, bool isMemory);
    // Takes a disk file out of the registry with its one opening (a parked
    // table's file, TQUELDAFile::ParkOpening): the caller owns it then, and
    // a later opening of the name opens the file afresh. Nil (nothing
    // changed) when the file has other openings or cannot be parked.
    std::unique_ptr<TQUELDAFile> Park(TQUELDAFile* existingFile);
    // Registers a parked file again: true when its name is not registered
    // meanwhile and its opening resumes (TQUELDAFile::ResumeOpening); else
    // false, and the file stays with the caller, to be dropped.
    bool Resume(std::unique_ptr<TQUELDAFile>& parkedFile);
    // Frees every registered file of both registries (engine reset).
    void Clear();

private:
    // Ordered by name (QUELDACompareFileName), each entry under the name
    // its file had when it was registered (a rename registers it anew), so
    // that a registry of tens of thousands of result tables' files finds,
    // adds and removes one in a few steps; Members holds the same files, so
    // that a file is known to be registered before its name is looked at.
    struct TNameOrder {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    struct TList {
        using TFiles = std::map<std::string, std::unique_ptr<TQUELDAFile>, TNameOrder>;
        using TIterator = TFiles::iterator;
        std::shared_mutex Lock;
        TFiles Files;
        std::unordered_set<const TQUELDAFile*> Members;
        void Insert(std::unique_ptr<TQUELDAFile> File);
        // Takes the entry out; its file goes with it unless taken before.
        std::unique_ptr<TQUELDAFile> Erase(TIterator At);
        // The registered file; end when it is not registered.
        TIterator Find(const TQUELDAFile* File);
    };
    TList& ListOf(bool isMemory) { return isMemory ? FMemoryFileList : FPhysicalFileList; }
    static std::unique_ptr<TQUELDAFile> NewFile(const std::string& value, bool isMemory,
                                                const std::shared_ptr<TQUELDASpillBudget>& spillBudget = {});

    TList FPhysicalFileList;
    TList FMemoryFileList;
};

// Compares two registry names: trimmed, ignoring case; -1, 0 or 1.
int QUELDACompareFileName(const std::string& a, const std::string& b);
