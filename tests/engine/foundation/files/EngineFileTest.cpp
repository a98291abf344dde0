// Engine files: the engine-file string form and short reads.
#include "engine/foundation/files/EngineFile.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "tests/support/EngineErrorExpect.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using kvx::test::RaisedEngineError;

// Writes and reads length-prefixed strings on a real file, then checks what happens when the data
// runs out or the file never opened. The first test closes the file to inspect its bytes, then
// reopens it to read the strings back in order.
TEST(EngineFile, StringsAreCutTo255CharactersBehindALengthByte)
{
    kvx::test::TempDir dir;
    TQUELDAFileServices services;
    TQUELDAEngineFile f(services);
    f.SetFileName(dir.file("s.bin"));
    f.CreateFile();
    f.WriteString(std::string(300, 'x'));
    f.WriteString("ab");
    f.CloseFile();
    const std::string bytes = kvx::test::readFile(dir.file("s.bin"));
    ASSERT_EQ(1u + 255 + 1 + 2, bytes.size());
    EXPECT_EQ('\xFF', bytes[0]);
    // The first string takes 1 + 255 bytes, so the second begins at offset 256.
    EXPECT_EQ("\x02" "ab", bytes.substr(256));

    f.OpenFile();
    std::string s;
    EXPECT_EQ(255, f.ReadString(s));
    EXPECT_EQ(std::string(255, 'x'), s);
    EXPECT_EQ(2, f.ReadString(s));
    EXPECT_EQ("ab", s);
}

TEST(EngineFile, ShortReadsRaiseUnlessIgnored)
{
    kvx::test::TempDir dir;
    TQUELDAFileServices services;
    // The length byte promises 5 characters, but only 2 follow.
    kvx::test::writeFile(dir.file("s.bin"), "\x05" "ab");
    TQUELDAEngineFile f(services);
    f.SetFileName(dir.file("s.bin"));
    f.OpenFile();
    std::string s;
    EXPECT_EQ(QUELDA_READERR, RaisedEngineError([&] { f.ReadString(s); }));
    f.Seek(0, 0);
    EXPECT_EQ(2, f.ReadString(s, true));
    EXPECT_EQ("ab", s);
    // At the end of the file even the length byte is missing, which raises an error although short
    // reads are ignored.
    f.Seek(0, 2);
    EXPECT_EQ(QUELDA_READERR, RaisedEngineError([&] { f.ReadString(s, true); }));

    TQUELDAEngineFile missing(services);
    missing.SetFileName(dir.file("none.bin"));
    EXPECT_EQ(QUELDA_OSENOENT, RaisedEngineError([&] { missing.OpenFile(); }));
    // The failed open leaves no usable file, so both calls must raise errors.
    char c;
    EXPECT_EQ(QUELDA_READERR, RaisedEngineError([&] { missing.Read(&c, 1); }));
    EXPECT_EQ(QUELDA_WRITEERR, RaisedEngineError([&] { missing.Write(&c, 1); }));
}
