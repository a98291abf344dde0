// Engine file names on this system: the engine names files with Windows-1252
// texts and accepts "\" as the delimiter, while the disk holds UTF-8 names with
// "/". A name's last part matches a file ignoring case, as table file names do
// inside a database folder.
#pragma once

#include "engine/foundation/os/OSFile.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvx {

// The UTF-8 path of an engine name, every "\" turned into "/".
std::string NativePath(std::string_view engineName);

// The engine name (Windows-1252) of a UTF-8 name from the disk.
std::string EngineNameOfNative(std::string_view nativeName);

// False when the folder entry nativeName (UTF-8) cannot be engineName
// ignoring case, told without converting it: its engine name has at most as
// many characters as it has bytes, and an ASCII first byte is its engine
// name's first character. True means: convert and compare.
bool MayBeSameNameIgnoringCase(std::string_view nativeName, std::string_view engineName);

// NativePath, but when nothing of that exact name exists, the existing entry
// of the same folder whose name equals the last part ignoring case (the first
// in byte order when several do). Thread-safe.
std::string ResolveNativePath(std::string_view engineName);
// The same, but false (the last error set) when nothing of the exact name
// is there and the folder cannot be read: whether an entry that differs
// only in case is there cannot be told then. Thread-safe.
bool ResolveNativePathChecked(std::string_view engineName, std::string& nativePath);

// The entries of a native folder (the active file system's ListFolder);
// nullptr when it cannot be read. A listing is kept per folder and used
// again while the folder's identity and modification time (which every
// create, delete and rename in it sets) stay as they were: a statement that
// looks for a name in a folder that did not change lists it no more. Kept
// only for folders on this machine's disks, and only when taken two
// seconds or more after the folder's last change (a change within the same
// tick of the clock would leave its time as it was). Thread-safe.
std::shared_ptr<const std::vector<FolderEntry>> FolderEntries(const std::string& nativeFolder);

// Whether the native folder holds an entry whose engine name is one of
// engineNames (last parts, Windows-1252) ignoring case, as FolderEntries
// lists it; nullopt when the folder cannot be read. A kept listing answers
// through a set of its names made once per listing, not by comparing every
// entry. Thread-safe.
std::optional<bool> FolderHasAnyName(const std::string& nativeFolder, std::span<const std::string_view> engineNames);

// True when the native folder lies on a file system shared between
// machines (or cannot be examined): what one machine knows of it in memory
// says nothing about the others.
bool IsNetworkFolder(const std::string& nativeFolder);

// The folder part of a native path ("." when there is none), without the
// final "/" (except for "/" itself).
std::string NativeFolderOf(const std::string& nativePath);

// True when name matches a file mask with "*" (any run of characters) and "?"
// (one character), ignoring case through the engine's case map. "*.*"
// matches every name, with or without an extension.
bool MatchesFileMask(std::string_view name, std::string_view mask);

} // namespace kvx
