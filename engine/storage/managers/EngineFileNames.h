// The engine's own files in a database folder: a table's data, index and
// BLOB files with their temporary, upgrade and backup forms, the journals
// and swap notes, the lock file and the shared change counters. Requests that
// write a file of their own into the folder (an export, a backup) must not
// be given one of these names, or they would overwrite a table.
#pragma once

#include <string_view>

struct TQUELDAEngineSettings;

// True when Name (a plain file name, compared ignoring case) is one the
// engine keeps in a database folder.
bool IsEngineFileName(const TQUELDAEngineSettings& Settings, std::string_view Name);
// True when Extension (with its dot, compared ignoring case) is one of a
// table's files: data, index and BLOB files in their usual, temporary,
// upgrade and backup forms, and the table's journal (".jnl").
bool IsTableFileExtension(const TQUELDAEngineSettings& Settings, std::string_view Extension);
