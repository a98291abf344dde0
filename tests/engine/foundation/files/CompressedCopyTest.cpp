// Engine file copies: plain and compressed copy format, contained copies,
// and rejection of damaged compressed copies.
#include "engine/foundation/files/EngineFile.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "tests/support/EngineErrorExpect.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using kvx::test::RaisedEngineError;

namespace {

// Runs copies of engine files on real disk files and judges them by the bytes that end up there.
// SampleBytes supplies the contents, and its fixed seed makes each run use the same bytes. Tests
// write a source through the test helpers, open it as an engine file, copy it out or back in, and
// close the engine file before comparing disk bytes. The damage tests instead assemble copy files
// by hand from a marker, a level byte and chunks, and expect an engine error on restore.
std::string SampleBytes(std::size_t n)
{
    // Compressible but not trivial: text-like bytes from a seeded generator.
    std::mt19937 rng(42);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>('a' + rng() % 8);
    return s;
}

struct CopyFixture : ::testing::Test {
    kvx::test::TempDir dir;
    TQUELDAFileServices services;

    // The name is set before the open, and the file must already exist: opening a missing one
    // raises an error. CreateFile below is for targets, including names left over from an earlier
    // loop round.
    std::unique_ptr<TQUELDAEngineFile> OpenFile(const std::string& name)
    {
        auto f = std::make_unique<TQUELDAEngineFile>(services);
        f->SetFileName(dir.file(name));
        f->OpenFile();
        return f;
    }
    std::unique_ptr<TQUELDAEngineFile> CreateFile(const std::string& name)
    {
        auto f = std::make_unique<TQUELDAEngineFile>(services);
        f->SetFileName(dir.file(name));
        f->CreateFile();
        return f;
    }
    // The chunk lengths of a compressed copy file (after its 17-byte head).
    static std::vector<std::int32_t> ChunkLengths(const std::string& bytes)
    {
        std::vector<std::int32_t> out;
        std::size_t pos = 17;
        while (pos + 4 <= bytes.size()) {
            std::int32_t n = 0;
            std::memcpy(&n, bytes.data() + pos, 4);
            out.push_back(n);
            pos += 4 + static_cast<std::size_t>(n);
        }
        EXPECT_EQ(pos, bytes.size());
        return out;
    }
};

TEST_F(CopyFixture, CompressedCopyHasMarkerLevelAndOneChunkPerSourceBlock)
{
    struct Case {
        std::size_t size;
        std::size_t chunks;
    };
    // A source block is 65536 bytes. 200000 bytes make three full blocks and a rest of 3392, hence
    // 4 chunks; 65536 must not add an empty second chunk, while one byte more needs one.
    for (Case c : {Case{200000, 4}, Case{65536, 1}, Case{65537, 2}, Case{10, 1}}) {
        SCOPED_TRACE(c.size);
        const std::string source = SampleBytes(c.size);
        kvx::test::writeFile(dir.file("src.dat"), source);
        auto src = OpenFile("src.dat");
        src->CopyToFile(dir.file("copy.bak"), 6);
        src->CloseFile();

        const std::string copy = kvx::test::readFile(dir.file("copy.bak"));
        // The last byte is the level given to CopyToFile, so it changes with that argument; the 16
        // bytes before it are the marker.
        const unsigned char head[17] = {0x02, 0xF9, 0x06, 0xE0, 0x03, 0x00, 0x7F, 0x58, 0x72,
                                        0xC3, 0x41, 0x51, 0x8C, 0x70, 0x79, 0x47, 0x06};
        // Stops the test here if the copy is too short, since memcmp would otherwise read past its
        // end.
        ASSERT_GE(copy.size(), 17u);
        EXPECT_EQ(0, std::memcmp(copy.data(), head, 17));
        EXPECT_EQ(c.chunks, ChunkLengths(copy).size());

        auto restored = CreateFile("restored.dat");
        restored->CopyFromFile(dir.file("copy.bak"));
        restored->CloseFile();
        EXPECT_EQ(source, kvx::test::readFile(dir.file("restored.dat")));
    }
}

TEST_F(CopyFixture, PlainCopyIsIdenticalAndRestoresOverLongerFile)
{
    const std::string source = SampleBytes(200000);
    kvx::test::writeFile(dir.file("src.dat"), source);
    auto src = OpenFile("src.dat");
    src->CopyToFile(dir.file("copy.bak"), 0);
    src->CloseFile();
    EXPECT_EQ(source, kvx::test::readFile(dir.file("copy.bak")));

    // Restoring over a longer file leaves exactly the copied bytes.
    kvx::test::writeFile(dir.file("old.dat"), std::string(300000, 'x'));
    auto old = OpenFile("old.dat");
    old->CopyFromFile(dir.file("copy.bak"));
    old->CloseFile();
    EXPECT_EQ(source, kvx::test::readFile(dir.file("old.dat")));
}

TEST_F(CopyFixture, ProgressIsReportedInStepsUpTo100)
{
    kvx::test::writeFile(dir.file("src.dat"), SampleBytes(200000));
    auto src = OpenFile("src.dat");
    std::vector<std::uint16_t> seen;
    src->CopyToFile(dir.file("copy.bak"), 1, [&](const std::string&, std::uint16_t p) { seen.push_back(p); }, 30);
    // After each full block the share is cut to a whole number: 65536 of 200000 is 32.768, giving
    // 32, then 65 and 98. The closing 100 is reported although it is only 2 above the last value.
    EXPECT_EQ((std::vector<std::uint16_t>{0, 32, 65, 98, 100}), seen);
}

// Places a copy between HEAD and TAIL so that reading one byte too many or too few shows in the
// position. This matters most at level 9, where the stored length need not match the 100 payload
// bytes.
TEST_F(CopyFixture, ContainedCopyIsReadAndSkippedExactly)
{
    for (std::uint8_t level : {0, 9}) {
        SCOPED_TRACE(level);
        const std::string payload = SampleBytes(100);
        kvx::test::writeFile(dir.file("payload.dat"), payload);
        auto pay = OpenFile("payload.dat");
        auto backup = CreateFile("backup.bak");
        backup->Write("HEAD", 4);
        pay->CopyTo(*backup, level);
        const std::int64_t end = backup->GetPos();
        backup->Write("TAIL", 4);
        pay->CloseFile();

        backup->Seek(4, 0);
        auto out = CreateFile("out.dat");
        // The 100 is the payload's uncompressed length, passed the same way for both levels.
        out->CopyFrom(*backup, 100);
        EXPECT_EQ(end, backup->GetPos());
        out->CloseFile();
        EXPECT_EQ(payload, kvx::test::readFile(dir.file("out.dat")));

        backup->Seek(4, 0);
        // Skipping must land where reading did, so that whatever follows in the backup can be read
        // next.
        backup->SkipFrom(*backup, 100);
        EXPECT_EQ(end, backup->GetPos());
        char tail[4];
        backup->Read(tail, 4);
        EXPECT_EQ("TAIL", std::string(tail, 4));
        backup->CloseFile();
    }
}

TEST_F(CopyFixture, DamagedChunkLengthsAreRejected)
{
    // The length 16 is given explicitly because the marker contains a zero byte, at which a plain
    // C string conversion would stop.
    const std::string head(reinterpret_cast<const char*>(QUELDACompressedCopyMarker.data()), 16);
    auto le = [](std::int32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case has a valid marker and level, so only the chunk length can cause the rejection.
    // For example, a length of 100 is followed by just 3 bytes, and the last case has 2 of the 4
    // length bytes.
    const Case cases[] = {
        {"negative length", head + "\x06" + le(-5)},
        {"zero length", head + "\x06" + le(0) + "junk"},
        {"huge length", head + "\x06" + le(0x7FFFFFFF)},
        {"length past the end", head + "\x06" + le(100) + "abc"},
        {"truncated length", head + "\x06" + "\x01\x02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvx::test::writeFile(dir.file("bad.bak"), c.bytes);
        auto out = CreateFile("out.dat");
        EXPECT_EQ(QUELDA_READERR, RaisedEngineError([&] { out->CopyFromFile(dir.file("bad.bak")); }));
        out->CloseFile();
    }
}

TEST_F(CopyFixture, ChunkExpandingBeyondOneBlockIsRejected)
{
    // 70000 bytes exceed the 65536 of one block. The chunk is valid zlib data with a correct
    // length in front, so the excess shows only once it is expanded.
    const std::string big(70000, 'z');
    std::string packed = QUELDACompress({}, big.data(), static_cast<std::uint32_t>(big.size()), 9);
    std::int32_t n = static_cast<std::int32_t>(packed.size());
    std::string bytes(reinterpret_cast<const char*>(QUELDACompressedCopyMarker.data()), 16);
    bytes += '\x09';
    bytes.append(reinterpret_cast<const char*>(&n), 4);
    bytes += packed;
    kvx::test::writeFile(dir.file("bad.bak"), bytes);
    auto out = CreateFile("out.dat");
    EXPECT_EQ(QUELDA_READERR, RaisedEngineError([&] { out->CopyFromFile(dir.file("bad.bak")); }));
}

TEST_F(CopyFixture, CopyOfFileInUseOrMissingIsRefused)
{
    kvx::test::writeFile(dir.file("src.dat"), "abc");
    auto src = OpenFile("src.dat");
    // Stays open during the copy below, which is what makes the target count as in use.
    auto busy = CreateFile("busy.bak");
    EXPECT_EQ(QUELDA_OSEACCES, RaisedEngineError([&] { src->CopyToFile(dir.file("busy.bak"), 0); }));
    EXPECT_EQ(QUELDA_OSENOENT, RaisedEngineError([&] { busy->CopyFromFile(dir.file("missing.bak")); }));
}

TEST(Compression, HooksReplaceZlibAndTheirFailuresBecomeEngineErrors)
{
    TQUELDACompressionHooks hooks;
    // The exception thrown by the hook must not reach the caller as it is; it arrives as
    // QUELDA_COMPRESS.
    hooks.OnCompress = [](const void*, std::uint32_t, std::uint8_t) -> std::string { throw std::runtime_error("x"); };
    hooks.OnDecompress = [](const void*, std::uint32_t) { return std::string("hooked"); };
    EXPECT_EQ(QUELDA_COMPRESS, RaisedEngineError([&] { QUELDACompress(hooks, "a", 1, 6); }));
    EXPECT_EQ("hooked", QUELDADecompress(hooks, "a", 1));
    // Empty hooks select the built-in zlib path, which refuses these 8 bytes.
    EXPECT_EQ(QUELDA_UNCOMPRESS, RaisedEngineError([] { QUELDADecompress({}, "not zlib", 8); }));
    const std::string text = "Hallo Welt, hallo Welt, hallo Welt";
    std::string packed = QUELDACompress({}, text.data(), static_cast<std::uint32_t>(text.size()), 6);
    EXPECT_EQ(text, QUELDADecompress({}, packed.data(), static_cast<std::uint32_t>(packed.size())));
}

} // namespace
