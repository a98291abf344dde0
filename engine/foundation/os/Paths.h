// Engine base library: file and database names. The path delimiter is "/";
// "\" arriving in SQL text, peers' requests or stored settings is accepted
// as a delimiter wherever a name is taken apart. ":" is the drive delimiter
// of peers' names and "." the extension separator. Stateless, any thread.
#pragma once

#include <string>
#include <string_view>

std::string GetPathDelimiter();       // "/"
std::string GetAltPathDelimiter();    // "\"
std::string GetDriveDelimiter();      // ":"
std::string GetExtensionSeparator();  // "."

// True for "/" and "\".
bool IsPathDelimiter(char Ch);

// Every "\" becomes "/".
std::string NormalizePathDelimiters(std::string_view Path);

// Trims spaces and normalises the delimiters; appends "/" unless the result
// is empty or already ends with one.
std::string AddTrailingBackslash(std::string_view Path);
// Trim spaces; remove one trailing / leading delimiter.
std::string RemoveTrailingBackslash(std::string_view Path);
std::string RemoveLeadingBackslash(std::string_view Path);
// Trim spaces; remove every trailing / leading delimiter.
std::string RemoveTrailingBackslashes(std::string_view Path);
std::string RemoveLeadingBackslashes(std::string_view Path);
// Leading delimiters, then trailing ones.
std::string StripBackslashes(std::string_view Path);

// Removes the extension (the last "." after the last delimiter, and what
// follows). With Ext (including its dot) given, only when the extension
// equals Ext without regard to case.
std::string RemoveFileExt(std::string_view Name, std::string_view Ext = {});
// The same as a part of Name, without a copy.
std::string_view RemoveFileExtView(std::string_view Name, std::string_view Ext = {});
// Trims Name; when its extension equals OldExt without regard to case it is
// replaced by NewExt, otherwise NewExt is appended.
std::string ReplaceFileExt(std::string_view Name, std::string_view OldExt, std::string_view NewExt);
// The name without its directory, then RemoveFileExt with Ext.
std::string ExtractFileBaseName(std::string_view Name, std::string_view Ext = {});
// The same as a part of Name, without a copy.
std::string_view ExtractFileBaseNameView(std::string_view Name, std::string_view Ext = {});

// True when Name contains a drive or path delimiter (a directory rather
// than a database name).
bool IsPathName(std::string_view Name);
// True when StripBackslashes(Name) is "Memory" in any case (the in-memory
// database).
bool IsMemoryDatabaseName(std::string_view Name);
