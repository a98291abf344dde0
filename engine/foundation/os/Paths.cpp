// Engine base library: file and database name helpers.
#include "engine/foundation/os/Paths.h"

#include "engine/foundation/text/Strings.h"
#include "platform/rtl/Win1252.h"

namespace {

// Position of the extension's dot in Name, or npos when the last "." lies
// before the last delimiter or there is none.
std::size_t ExtensionStart(std::string_view Name)
{
    // A leading dot counts too, so the whole of ".profile" is an extension.
    std::size_t dot = Name.rfind('.');
    if (dot == std::string_view::npos)
        return dot;
    std::size_t delim = Name.find_last_of("/\\");
    // In "dir.d/file" the dot is at 3 and the delimiter at 5, so the dot belongs to the folder and
    // the name has no extension.
    if (delim != std::string_view::npos && delim > dot)
        return std::string_view::npos;
    return dot;
}

} // namespace

std::string GetPathDelimiter() { return "/"; }
std::string GetAltPathDelimiter() { return "\\"; }
std::string GetDriveDelimiter() { return ":"; }
std::string GetExtensionSeparator() { return "."; }

bool IsPathDelimiter(char Ch)
{
    return Ch == '/' || Ch == '\\';
}

std::string NormalizePathDelimiters(std::string_view Path)
{
    std::string out(Path);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::string AddTrailingBackslash(std::string_view Path)
{
    std::string out = NormalizePathDelimiters(kvx::TrimSpaces(Path));
    // The delimiters are normalised by now, so testing for "/" is enough: "a\" has become "a/" and
    // gets no second one.
    if (!out.empty() && out.back() != '/')
        out += '/';
    return out;
}

std::string RemoveTrailingBackslash(std::string_view Path)
{
    std::string_view s = kvx::TrimSpaces(Path);
    // One delimiter goes at most: "a//" becomes "a/", and "/" alone becomes empty.
    if (!s.empty() && IsPathDelimiter(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

std::string RemoveLeadingBackslash(std::string_view Path)
{
    std::string_view s = kvx::TrimSpaces(Path);
    if (!s.empty() && IsPathDelimiter(s.front()))
        s.remove_prefix(1);
    return std::string(s);
}

std::string RemoveTrailingBackslashes(std::string_view Path)
{
    std::string_view s = kvx::TrimSpaces(Path);
    // The emptiness test comes first because a name made only of delimiters is used up here, and
    // back() needs a character.
    while (!s.empty() && IsPathDelimiter(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

std::string RemoveLeadingBackslashes(std::string_view Path)
{
    std::string_view s = kvx::TrimSpaces(Path);
    while (!s.empty() && IsPathDelimiter(s.front()))
        s.remove_prefix(1);
    return std::string(s);
}

namespace {

// StripBackslashes in place: a view into Path.
std::string_view StrippedOfBackslashes(std::string_view Path)
{
    std::string_view s = kvx::TrimSpaces(Path);
    while (!s.empty() && IsPathDelimiter(s.front()))
        s.remove_prefix(1);
    // Spaces behind the leading delimiters come to the front only now. Without this second trim "/
    // Memory" would keep its space and not be taken for the in-memory database.
    s = kvx::TrimSpaces(s);
    while (!s.empty() && IsPathDelimiter(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::string StripBackslashes(std::string_view Path)
{
    return std::string(StrippedOfBackslashes(Path));
}

// The result points into Name's text and must not outlive it.
std::string_view RemoveFileExtView(std::string_view Name, std::string_view Ext)
{
    std::size_t dot = ExtensionStart(Name);
    if (dot == std::string_view::npos)
        return Name;
    // The part compared starts at the dot, so Ext must have its dot as well: "a.TXT" loses its
    // extension for ".txt" but not for "txt".
    if (!Ext.empty() && !rtl::SameText(Name.substr(dot), Ext))
        return Name;
    return Name.substr(0, dot);
}

std::string RemoveFileExt(std::string_view Name, std::string_view Ext)
{
    return std::string(RemoveFileExtView(Name, Ext));
}

std::string ReplaceFileExt(std::string_view Name, std::string_view OldExt, std::string_view NewExt)
{
    std::string_view name = kvx::TrimSpaces(Name);
    std::size_t dot = ExtensionStart(name);
    // A name without an extension is compared as an empty one, so an empty OldExt matches it and
    // nothing is cut before NewExt is added.
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
    std::string out(name);
    // With OldExt ".x" and NewExt ".y", "a.x" becomes "a.y", while "a.b" keeps its extension and
    // becomes "a.b.y".
    if (rtl::SameText(ext, OldExt))
        out.resize(name.size() - ext.size());
    out += NewExt;
    return out;
}

std::string_view ExtractFileBaseNameView(std::string_view Name, std::string_view Ext)
{
    std::size_t delim = Name.find_last_of("/\\");
    // A name ending in a delimiter leaves an empty file part, since substr accepts a start equal
    // to the length.
    std::string_view file = delim == std::string_view::npos ? Name : Name.substr(delim + 1);
    // With the folder gone, "dir/a.b.c" gives "a.b" when Ext is empty: only the last extension is
    // removed.
    return RemoveFileExtView(file, Ext);
}

std::string ExtractFileBaseName(std::string_view Name, std::string_view Ext)
{
    return std::string(ExtractFileBaseNameView(Name, Ext));
}

bool IsPathName(std::string_view Name)
{
    // The drive delimiter alone is enough, so "C:" counts as a path.
    return Name.find_first_of(":/\\") != std::string_view::npos;
}

bool IsMemoryDatabaseName(std::string_view Name)
{
    // The view avoids a copy for the comparison. "\memory/" matches; "data/Memory" does not, as
    // only the outer delimiters are stripped.
    return rtl::SameText(StrippedOfBackslashes(Name), "Memory");
}
