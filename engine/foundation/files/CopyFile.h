// File copies of the engine manager: plain byte-for-byte copies and copies
// in the engine's compressed copy format, as whole files or contained in
// another file (backups). Copies move 65,536 bytes at a time, so any size
// needs fixed memory. Each copy holds the file sections of both files.
#pragma once

#include "engine/foundation/files/FileServices.h"

#include <cstdint>
#include <functional>
#include <string>

using TQUELDACopyFileEvent = std::function<void(const std::string& fileName, std::uint16_t percentDone)>;

// Each returns 0, or the negative registry code when a file cannot be
// created or opened (-11013 in use, -11010 missing). A damaged compressed
// copy (bad chunk length or size) raises 9217; a short write raises 9218.
// A restored copy ends the destination after the restored bytes.

// Copies `from` (from its start) to a new file `toName`; compression 0 is
// a plain copy, 1 to 9 the compressed format at that level.
std::int32_t QUELDACopyToFile(TQUELDAFileServices& services, TQUELDAFile* from, std::uint32_t fromHandle,
                              bool toIsMemory, const std::string& toName, std::uint8_t compression,
                              const TQUELDACopyFileEvent& onCopyFile, std::uint16_t progressPercent);
// Restores the plain or compressed file `fromName` into `to` from its start.
std::int32_t QUELDACopyFromFile(TQUELDAFileServices& services, TQUELDAFile* to, std::uint32_t toHandle,
                                bool fromIsMemory, const std::string& fromName,
                                const TQUELDACopyFileEvent& onCopyFile, std::uint16_t progressPercent);
// Appends a copy of `from` to `to` at its current position.
std::int32_t QUELDACopyToHandle(TQUELDAFileServices& services, TQUELDAFile* from, std::uint32_t fromHandle,
                                TQUELDAFile* to, std::uint32_t toHandle, std::uint8_t compression,
                                const TQUELDACopyFileEvent& onCopyFile, std::uint16_t progressPercent);
// Restores a contained copy of `totalBytes` uncompressed bytes, read from
// the current position of `from`, into `to` from its start.
std::int32_t QUELDACopyFromHandle(TQUELDAFileServices& services, TQUELDAFile* to, std::uint32_t toHandle,
                                  TQUELDAFile* from, std::uint32_t fromHandle, std::int64_t totalBytes,
                                  const TQUELDACopyFileEvent& onCopyFile, std::uint16_t progressPercent);
// Passes over a contained copy, leaving `from` positioned after it.
std::int32_t QUELDASkipFromHandle(TQUELDAFileServices& services, TQUELDAFile* from, std::uint32_t fromHandle,
                                  std::int64_t totalBytes);
