// Engine operating-system wrappers: the file calls every engine layer uses,
// the thread's last operating-system error and its engine error code.
// File transfers go through the active file system (OSFile.h), so tests
// can wrap them; names are engine texts (Windows-1252, "/" or "\" delimited).
// Including this header also brings the process, number and locale helpers.
#pragma once

#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/os/OSNumbers.h"
#include "engine/foundation/os/OSProcess.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// ---- Files -----------------------------------------------------------------
// Every call is thread-safe. On failure the result is -1 (or false) and the
// calling thread's last error (OSLastError) holds the reason; read it at once.
// A handle is a number >= 1; -1 stands for no handle. Each handle has its own
// position, used by OSReadFile, OSWriteFile, OSSeekFile and OSTruncateFile.

// Opens an existing file for reading (ReadOnly) or reading and writing.
// Exclusive: refused when the file is open anywhere else, and while it stays
// open every other opening is refused; a refusal sets EBUSY (engine 11013).
// Temporary and Hidden are hints without effect on this system.
kvx::OSFileHandle OSOpenFile(const std::string& Name, bool ReadOnly, bool Exclusive,
                             bool Temporary, bool Hidden);
// Creates the file, or empties an existing one, open exclusively for reading
// and writing. A file that is open elsewhere is left untouched (EBUSY).
kvx::OSFileHandle OSCreateFile(const std::string& Name, bool Temporary, bool Hidden);
// Creates the file only when none of that name exists, open exclusively for
// reading and writing; an existing one is left as it is (EEXIST).
kvx::OSFileHandle OSCreateNewFile(const std::string& Name);
// OSCreateFile of a file that holds what the file `Data` (its status)
// holds: no more readable than that one (kvx::CreateForCopyOf).
kvx::OSFileHandle OSCreateFileFor(const std::string& Name, const kvx::FileStatus& Data);
// Closes the handle and releases every byte-range lock taken through it.
bool OSCloseFile(kvx::OSFileHandle Handle);
// Transfers Count bytes at the handle's position and advances it by the bytes
// transferred; -1 on failure. A short read means end of file.
std::int32_t OSReadFile(kvx::OSFileHandle Handle, void* Buffer, std::int32_t Count);
std::int32_t OSWriteFile(kvx::OSFileHandle Handle, const void* Buffer, std::int32_t Count);
// Moves the position (Origin 0 start, 1 current, 2 end); the new position,
// or -1 (EINVAL) when it would lie before the start.
std::int64_t OSSeekFile(kvx::OSFileHandle Handle, std::int64_t Offset, int Origin);
// The position a seek from `Current` arrives at (Origin 0 start, 1 current,
// 2 end of the file behind Handle); -1 with the OS's last error set when
// the origin is unknown, the size cannot be read or the result would be
// negative or overflow. Moves nothing: callers keep their own position.
std::int64_t OSSeekTarget(kvx::OSFileHandle Handle, std::int64_t Current, std::int64_t Offset, int Origin);
// The file ends at the handle's position.
bool OSTruncateFile(kvx::OSFileHandle Handle);
// Written data reaches the disk before this returns.
bool OSFlushFile(kvx::OSFileHandle Handle);
// Exclusive byte-range lock; never waits. Refused (EAGAIN) when any byte of
// the range is locked by another process or through any handle of this one,
// the caller's own included. Offsets 0 to 2^63 - 2, length at least 1.
bool OSLockFile(kvx::OSFileHandle Handle, std::int64_t Offset, std::int64_t Length);
// Releases a lock taken through this handle with exactly this range.
bool OSUnlockFile(kvx::OSFileHandle Handle, std::int64_t Offset, std::int64_t Length);
// Releases single-byte locks taken through this handle (FileSystem::UnlockBytes).
bool OSUnlockFileBytes(kvx::OSFileHandle Handle, std::span<const std::int64_t> Bytes, std::vector<std::int64_t>& Refused);
// A cover of the range and its release (FileSystem::CoverLocks).
bool OSCoverLocks(kvx::OSFileHandle Handle, std::int64_t Offset, std::int64_t Length);
bool OSUncoverLocks(kvx::OSFileHandle Handle);
// A lock taken through the handle (this process) holds a byte of the range
// (FileSystem::LockedHere).
bool OSLockedHere(kvx::OSFileHandle Handle, std::int64_t Offset, std::int64_t Length);
// Deletes a file; refused (EACCES) for a file marked read-only and (EBUSY)
// for a file that is open anywhere.
bool OSDeleteFile(const std::string& Name);
// Makes the folder holding the file Name durable (its created, renamed and
// deleted names survive a crash); false when the sync fails.
bool OSSyncFolder(const std::string& Name);
// Renames a file; fails (EEXIST) when NewName exists, (EBUSY) when the file
// is open anywhere.
bool OSRenameFile(const std::string& OldName, const std::string& NewName);
// The last-write time in local time as a DOS date-time (date in the high
// word); -1 when the name is missing, not a file, or dated outside 1980-2107.
std::int32_t OSFileAge(const std::string& Name);
// True for an existing file (not a directory), whatever its date; false
// also when the system cannot tell (OSFileStatus tells that apart).
bool OSFileExists(const std::string& Name);
// The same told through the active file system, where an error of the
// system is not taken for a missing file: 1 the file is there, 0 it is
// not, -1 the system cannot tell (its error in the last error; see
// FileSystem::RegularFileState). Whatever acts on whether a file of a table is
// there asks this.
int OSFileStatus(const std::string& Name);
// Whether Name is there but not a regular file of its own: a symbolic
// link (also one to a regular file), a folder, a device or a pipe. The
// engine never writes such an entry where it expects one of its files.
bool OSIsLinkOrSpecialFile(const std::string& Name);
// The number of names (hard links) of the file Name itself; -1 when it is
// not there.
int OSFileLinkCount(const std::string& Name);
// The length of the file of exactly this name (no case-insensitive match:
// one stat call); -1 when there is none (the last error ENOENT or ENOTDIR)
// or the system cannot tell (its error).
std::int64_t OSExactFileLength(const std::string& Name);
// 1 when the file or folder carries no write permission, 0 when it does; -1
// when it cannot be examined, and then the last error is the system's
// (ENOENT for a missing file).
int IsFileReadOnly(const std::string& Name);
// The same for an open file (OSOpenFile's handle): 1, 0, or -1 when the
// active file system cannot tell.
int OSFileWritePermission(kvx::OSFileHandle Handle);
// Clears Strings and adds the names (without folder) of the visible files
// matching Mask ("folder/*.dat"; "*" and "?" ignoring case), sorted ignoring
// case, without their extension unless IncludeExtensions.
void OSGetFileNames(std::vector<std::string>& Strings, const std::string& Mask,
                    bool IncludeExtensions);

// ---- Errors ----------------------------------------------------------------
// The calling thread's last operating-system error number (errno values).
int OSLastError();
// The system's English message for Code (at most 256 characters); empty
// when the system has none.
std::string OSErrorText(int Code);
// The engine code of the thread's last error: missing 11010, too many files
// 11012, denied or in use 11013, bad handle 11014, no memory 11016, no device
// 11023, other device 11025, a symbolic link 11048, anything else 11047.
std::uint16_t OSErrorToEngineError();

namespace kvx {
// Sets the calling thread's last error (for file system implementations).
void SetOSLastError(int Code);
// The engine code of one error number (the mapping behind OSErrorToEngineError).
std::uint16_t EngineErrorOfOSError(int Code);
} // namespace kvx
