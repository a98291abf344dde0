// File and database names: "/" is the delimiter, "\" is accepted on input.
#include "engine/foundation/os/Paths.h"

#include <gtest/gtest.h>

namespace {

// Compares the path helpers with literal results. The inputs mix both delimiters, outer spaces and
// empty names, because the helpers differ in what they touch: AddTrailingBackslash turns every
// backslash into "/", while the removing ones leave those inside the name as they were.
TEST(QUELDAPaths, Delimiters)
{
    EXPECT_EQ(GetPathDelimiter(), "/");
    EXPECT_EQ(GetAltPathDelimiter(), "\\");
    EXPECT_EQ(GetDriveDelimiter(), ":");
    EXPECT_EQ(GetExtensionSeparator(), ".");
    EXPECT_EQ(NormalizePathDelimiters("a\\b/c\\"), "a/b/c/");
}

TEST(QUELDAPaths, TrailingAndLeadingDelimiters)
{
    struct Case { std::string in, addTrailing, removeTrailing, removeTrailings, strip; };
    // "/data/kvx//" shows the difference between the columns: adding finds a delimiter and adds
    // none, the singular form removes one, the plural removes all, and strip takes the leading one
    // too. A blank name stays empty and does not become "/", which would name the root.
    const Case cases[] = {
        {"  /data/kvx  ", "/data/kvx/", "/data/kvx", "/data/kvx", "data/kvx"},
        {"/data/kvx//", "/data/kvx//", "/data/kvx/", "/data/kvx", "data/kvx"},
        {"C:\\Daten\\", "C:/Daten/", "C:\\Daten", "C:\\Daten", "C:\\Daten"},
        {"", "", "", "", ""},
        {"   ", "", "", "", ""},
        {"\\\\", "//", "\\", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddTrailingBackslash(c.in), c.addTrailing) << '"' << c.in << '"';
        EXPECT_EQ(RemoveTrailingBackslash(c.in), c.removeTrailing) << '"' << c.in << '"';
        EXPECT_EQ(RemoveTrailingBackslashes(c.in), c.removeTrailings) << '"' << c.in << '"';
        EXPECT_EQ(StripBackslashes(c.in), c.strip) << '"' << c.in << '"';
    }
    // Outer spaces go first, then one leading delimiter or all of them; the trailing one is kept.
    EXPECT_EQ(RemoveLeadingBackslash(" //a/ "), "/a/");
    EXPECT_EQ(RemoveLeadingBackslashes(" /\\a/ "), "a/");
}

TEST(QUELDAPaths, RemoveFileExtOnlyTouchesTheLastNamePart)
{
    struct Case { std::string name, ext, result; };
    // An empty ext removes whatever extension the last part has, but only one: "table.tar.gz"
    // keeps ".tar". A given ext is removed only if it matches, regardless of case. A dot in a
    // folder name does not count.
    const Case cases[] = {
        {"c:\\data.dir\\table", "", "c:\\data.dir\\table"},
        {"/data.dir/table", "", "/data.dir/table"},
        {"/data/table.dat", "", "/data/table"},
        {"/data/table.dat", ".DAT", "/data/table"},
        {"/data/table.dat", ".idx", "/data/table.dat"},
        {"table.tar.gz", "", "table.tar"},
        {"table", ".dat", "table"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoveFileExt(c.name, c.ext), c.result) << c.name << " " << c.ext;
}

TEST(QUELDAPaths, ReplaceFileExtReplacesOrAppends)
{
    EXPECT_EQ(ReplaceFileExt(" /d/Adressen.DAT ", ".dat", ".tmd"), "/d/Adressen.tmd");
    // The old extension does not match, so the new one is appended and ".idx" stays.
    EXPECT_EQ(ReplaceFileExt("/d/Adressen.idx", ".dat", ".tmd"), "/d/Adressen.idx.tmd");
    EXPECT_EQ(ReplaceFileExt("/d.x/Adressen", ".dat", ".tmd"), "/d.x/Adressen.tmd");
    EXPECT_EQ(ReplaceFileExt("Adressen", "", ".dat"), "Adressen.dat");
}

TEST(QUELDAPaths, BaseNamesAndNameKinds)
{
    EXPECT_EQ(ExtractFileBaseName("/data/kvx/Adressen.dat", ".dat"), "Adressen");
    // With an ext given, a different extension counts as part of the name; without one, as in the
    // next line, any extension goes.
    EXPECT_EQ(ExtractFileBaseName("C:\\kvx\\Adressen.blb", ".dat"), "Adressen.blb");
    EXPECT_EQ(ExtractFileBaseName("Adressen.blb"), "Adressen");

    EXPECT_TRUE(IsPathName("/data/kvx"));
    EXPECT_TRUE(IsPathName("C:\\Daten"));
    EXPECT_TRUE(IsPathName("c:"));
    EXPECT_FALSE(IsPathName("KVX_DataBase"));

    // Case, outer spaces and delimiters at either end are ignored, but the rest must be the whole
    // name: "/data/Memory/x" is an ordinary path.
    for (const char* name : {"Memory", "memory", "\\MEMORY", "MeMoRy/", "/memory\\", " \\Memory\\ "})
        EXPECT_TRUE(IsMemoryDatabaseName(name)) << name;
    for (const char* name : {"Memory2", "/data/Memory/x", "", "Mem"})
        EXPECT_FALSE(IsMemoryDatabaseName(name)) << name;
}

} // namespace
