// BLOB file of a table on disk: block chains of values, the block payload,
// the free-block chain, bounded reads of damaged chains, the header repair,
// compression of BLOB fields and encryption.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/tablefiles/BlobBuffer.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

// Writes long values through a table's BLOB store, then checks what comes back and which bytes and
// blocks are left. The fixture creates a new table with one extra BLOB field for each test; Write
// hands back the number of a chain's first block, and that number is what Read and later writes
// need, with 0 asking for a new chain. Tests on raw bytes close the table, change the file and
// open it through a second TTestTable. The last two tests do without the fixture: one compresses a
// buffer with no file involved, the other creates its own table with a password.
std::vector<TQUELDAFieldDefinition> BlobFields(std::uint8_t compression = 0)
{
    auto fields = T1Fields();
    fields.push_back(Field("Foto", QUELDA_TYPE_BLOB));
    fields.back().FieldNum = 3;
    fields.back().Compression = compression;
    return fields;
}

// The pattern repeats every 23 bytes, which does not divide the 494-byte payload: block 2 starts
// at pattern position 494 % 23 = 11, so a block read twice or in the wrong order changes the
// value.
std::string Value(std::size_t size, char seed = 'a')
{
    std::string v(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        v[i] = static_cast<char>(seed + i % 23);
    return v;
}

struct BlobFileTest : ::testing::Test {
    TempDir dir;
    TTestTable t{dir};
    void SetUp() override { t.Create(BlobFields()); }

    // An existing first block rewrites that chain in place and gives the same number back; an
    // empty value with first block 0 gives 0.
    std::int32_t Write(std::int32_t first, const std::string& v, std::int32_t signature = 17)
    {
        std::int32_t out = 0;
        EXPECT_TRUE(t.blob.WriteValue(nullptr, first, signature, v, out));
        return out;
    }
    std::string Read(std::int32_t first)
    {
        std::string v;
        std::int32_t signature = 0;
        EXPECT_TRUE(t.blob.ReadValue(nullptr, first, v, signature));
        return v;
    }
};

TEST_F(BlobFileTest, PayloadIsTheBlockSizeLess18)
{
    EXPECT_EQ(t.blob.BufferSize(), 494u);
    const std::int32_t one = Write(0, Value(494));
    // The payload is 512 bytes less 4 + 4 + 2 + 4 + 4 for the two links, the length, the signature
    // and the total length, so 494 bytes just fill one block.
    EXPECT_EQ(t.blob.IOBlocksUsed(), 1u);
    const std::int32_t two = Write(0, Value(495));
    // One byte more needs a second block: 1 + 2 = 3.
    EXPECT_EQ(t.blob.IOBlocksUsed(), 3u);
    EXPECT_EQ(Read(one), Value(494));
    EXPECT_EQ(Read(two), Value(495));
}

TEST_F(BlobFileTest, A495ByteValueWritesTwoBlocksOnDisk)
{
    const std::int32_t first = Write(0, Value(495), 42);
    EXPECT_EQ(first, 1);
    t.Close();
    const std::string b = readFile(dir.file("T1.blb"));
    // One 512-byte header and two 512-byte blocks; block n starts at n * 512.
    ASSERT_EQ(b.size(), 1536u);
    EXPECT_EQ(b[8], 6);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(b.data(), b.size(), 29), 3);  // next ending block
    auto at = [&](std::size_t o) { return rtl::GetLE<std::int32_t>(b.data(), b.size(), o); };
    const std::size_t b1 = 512, b2 = 1024;
    EXPECT_EQ(at(b1 + 0), 0);    // previous
    EXPECT_EQ(at(b1 + 4), 2);    // next
    EXPECT_EQ(rtl::GetLE<std::uint16_t>(b.data(), b.size(), b1 + 8), 494);
    EXPECT_EQ(at(b1 + 10), 42);  // signature
    EXPECT_EQ(at(b1 + 14), 495); // total length
    EXPECT_EQ(b.substr(b1 + 18, 494), Value(495).substr(0, 494));
    EXPECT_EQ(at(b2 + 0), 1);
    EXPECT_EQ(at(b2 + 4), 0);
    EXPECT_EQ(rtl::GetLE<std::uint16_t>(b.data(), b.size(), b2 + 8), 1);
    // Signature and total length stand in the first block of a chain only; later blocks carry
    // zeros there.
    EXPECT_EQ(at(b2 + 10), 0);
    EXPECT_EQ(at(b2 + 14), 0);
    EXPECT_EQ(b[b2 + 18], Value(495)[494]);
}

TEST_F(BlobFileTest, ShrinkingAndEmptyingFreeTheSurplusBlocks)
{
    // Three blocks hold 1482 bytes, so the last 18 bytes need a fourth.
    const std::int32_t first = Write(0, Value(1500));  // blocks 1-4
    EXPECT_EQ(Write(first, Value(600, 'k')), first);    // keeps 1-2, frees 3-4
    EXPECT_EQ(Read(first), Value(600, 'k'));
    // Surplus blocks are freed in chain order, 3 and then 4, so the one freed last heads the free
    // chain.
    EXPECT_EQ(t.blob.GetNextFreeBlockNumber(), 4);
    // The first block stays allocated even for an empty value, so a number stored elsewhere for
    // this chain remains usable.
    EXPECT_EQ(Write(first, ""), first);                 // frees 2
    EXPECT_EQ(Read(first), "");
    TQUELDABlock* b = nullptr;
    ASSERT_TRUE(t.blob.GetBlock(nullptr, first, false, 0, b));
    EXPECT_EQ(b->TotalLength(), 0);
    EXPECT_EQ(b->NextNumber(), 0);
    t.blob.PutBlock(b);
    // Last in, first out: 2, then 4, then 3.
    const std::int32_t again = Write(0, Value(1400));
    EXPECT_EQ(again, 2);
    // 1400 bytes need three blocks, and the free chain supplies them all, so the file does not
    // grow. The new chain runs 2, 4, 3: block numbers need not ascend along a chain.
    EXPECT_EQ(t.blob.IOBlocksUsed(), 4u);
    EXPECT_EQ(Read(again), Value(1400));
    EXPECT_EQ(Write(0, ""), 0);
}

TEST_F(BlobFileTest, BlockDataIsBoundedByThePayload)
{
    TQUELDABlock* b = nullptr;
    ASSERT_TRUE(t.blob.AllocateBlock(nullptr, b));
    const std::string big(495, 'x');
    EXPECT_EQ(RaisedCode([&] { b->PutBlockData(0, 495, big.data()); }), QUELDA_INVALIDBLOBLEN);
    // Offset and size are checked together: 10 + 485 = 495 is one byte past the payload although
    // the size alone would fit.
    EXPECT_EQ(RaisedCode([&] { b->PutBlockData(10, 485, big.data()); }), QUELDA_INVALIDBLOBLEN);
    EXPECT_EQ(RaisedCode([&] { b->TruncateBlockData(494); }), QUELDA_INVALIDBLOBLEN);
    char out[500];
    EXPECT_EQ(RaisedCode([&] { b->GetBlockData(0, 495, out); }), QUELDA_INVALIDBLOBLEN);
    EXPECT_EQ(b->PutBlockData(0, 494, big.data()), 494);
    EXPECT_EQ(b->GetBlockData(0, 494, out), 494);
    // SetLength takes the value unchecked; the later read finds it. That read asks for a permitted
    // 494 bytes, so the code tells block damage (QUELDA_MEMOCORRUPT) from a caller's bad range
    // (QUELDA_INVALIDBLOBLEN).
    b->SetLength(495);  // as a damaged block read from disk would say
    EXPECT_EQ(RaisedCode([&] { b->GetBlockData(0, 494, out); }), QUELDA_MEMOCORRUPT);
    b->SetLength(494);
    t.blob.PutBlock(b);
}

TEST_F(BlobFileTest, DamagedChainsOnDiskRaiseInsteadOfReadingPastThem)
{
    const std::int32_t first = Write(0, Value(1000));  // blocks 1-3
    t.Close();
    const std::string original = readFile(dir.file("T1.blb"));
    struct Case {
        const char* what;
        std::size_t offset;
        std::string bytes;
    };
    // Block 1 starts at 512 and block 2 at 1024; within a block, +4 is the next link, +8 the
    // length and +14 the total length. EF 01 is little-endian 0x01EF = 495, one above the payload.
    // The explicit string sizes keep the zero bytes, which would otherwise end the literal.
    const Case cases[] = {
        {"length above the payload", 512 + 512 + 8, std::string("\xEF\x01", 2)},
        {"total length beyond the file", 512 + 14, std::string("\xFF\xFF\xFF\x7F", 4)},
        {"negative total length", 512 + 14, std::string("\xFF\xFF\xFF\xFF", 4)},
        {"chain ends early", 512 + 512 + 4, std::string(4, '\0')},
        {"chain loops", 512 + 512 + 4, std::string("\x01\x00\x00\x00", 4)},
        {"link past the file", 512 + 4, std::string("\x09\x00\x00\x00", 4)},
    };
    for (const Case& c : cases) {
        // Each case starts from the undamaged bytes, so one patch cannot hide or cause the finding
        // of the next.
        writeFile(dir.file("T1.blb"), original);
        PatchFile(dir.file("T1.blb"), c.offset, c.bytes);
        TTestTable u(dir);
        u.Open();
        std::string v;
        std::int32_t signature = 0;
        EXPECT_EQ(RaisedCode([&] { u.blob.ReadValue(nullptr, first, v, signature); }), QUELDA_MEMOCORRUPT) << c.what;
        u.Close();
    }
}

TEST_F(BlobFileTest, DamagedFreeChainIsRefused)
{
    Write(0, Value(1000));
    // Blocks 1 to 3 exist, so 4 is the first number outside the file. Allocation and the header
    // check refuse the same head with different codes.
    for (std::int32_t head : {4, -2, 100}) {
        t.blob.SetNextFreeBlockNumber(head);
        TQUELDABlock* b = nullptr;
        EXPECT_EQ(RaisedCode([&] { t.blob.AllocateBlock(nullptr, b); }), QUELDA_MEMOCORRUPT) << head;
        EXPECT_EQ(RaisedCode([&] { t.blob.CheckHeader(); }), QUELDA_HEADERCORRUPT) << head;
    }
    t.blob.SetNextFreeBlockNumber(0);
    EXPECT_EQ(Read(1), Value(1000));
}

TEST_F(BlobFileTest, RepairCutsAHalfBlock)
{
    Write(0, Value(900));  // two blocks
    t.Close();
    std::string b = readFile(dir.file("T1.blb"));
    b += std::string(256, '\0');
    writeFile(dir.file("T1.blb"), b);
    TTestTable u(dir);
    u.Open();
    TLogCursor verify;
    // With true the repair only reports; the result is false as soon as anything was found, even
    // when it was fixed.
    EXPECT_FALSE(u.blob.RepairHeader(&verify, true));
    EXPECT_EQ(verify.lines, std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries"});
    TLogCursor repair;
    EXPECT_FALSE(u.blob.RepairHeader(&repair, false));
    EXPECT_EQ(repair.lines,
              std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries, error fixed"});
    EXPECT_EQ(readFile(dir.file("T1.blb")).size(), 512u + 2 * 512);
    // Only blocks 1 and 2 exist, so 5 points outside the file and is reset to 0, no free block.
    u.blob.SetNextFreeBlockNumber(5);
    TLogCursor pointer;
    EXPECT_FALSE(u.blob.RepairHeader(&pointer, false));
    EXPECT_EQ(pointer.lines, std::vector<std::string>{"Invalid free BLOB block pointer in header, error fixed"});
    EXPECT_EQ(u.blob.GetHeader().NextFreeBlock, 0);
}

TEST(BlobBufferTest, CompressionFollowsTheFieldsLevel)
{
    TQUELDACompressionHooks hooks;
    const std::string text(2000, 'z');
    for (std::uint8_t level : {0, 1, 9}) {
        TQUELDAFieldDefinition field = Field("Memo", QUELDA_TYPE_BLOB, 0, 22);
        field.Compression = level;
        TQUELDABlobBuffer value(nullptr);
        value.FFieldDefinition = &field;
        value.FBuffer = text;
        value.CompressBuffer(hooks);
        if (level == 0)
            EXPECT_EQ(value.FBuffer, text);
        else
            EXPECT_LT(value.FBuffer.size(), 100u) << int(level);
        // Runs for level 0 as well, where the buffer was never compressed and must pass through
        // unchanged.
        value.DecompressBuffer(hooks);
        EXPECT_EQ(value.FBuffer, text) << int(level);
    }
    TQUELDAFieldDefinition field = Field("Memo", QUELDA_TYPE_BLOB, 0, 22);
    field.Compression = 5;
    TQUELDABlobBuffer broken(nullptr);
    broken.FFieldDefinition = &field;
    // The field's level decides that this is unpacked, not the content, so plain text under level
    // 5 raises.
    broken.FBuffer = "no deflate stream";
    EXPECT_EQ(RaisedCode([&] { broken.DecompressBuffer(hooks); }), QUELDA_UNCOMPRESS);
}

TEST(BlobEncryptionTest, BlocksAndHeaderAreUnreadableWithoutThePassword)
{
    TempDir dir;
    {
        TTestTable t(dir);
        t.Create(BlobFields(), {}, 0, "geheim");
        std::int32_t first = 0;
        t.blob.WriteValue(nullptr, 0, 5, "Vertraulicher Vermerk", first);
        t.Close();
    }
    const std::string b = readFile(dir.file("T1.blb"));
    ASSERT_EQ(b.size(), 1024u);
    // An unencrypted BLOB file has its version 6 in this byte; here the header is encrypted along
    // with the blocks, unlike that of the data file.
    EXPECT_NE(b[8], 6);
    EXPECT_EQ(b.find("Vermerk"), std::string::npos);
    TTestTable t(dir);
    t.UsePassword("geheim");
    t.Open();
    std::string v;
    std::int32_t signature = 0;
    ASSERT_TRUE(t.blob.ReadValue(nullptr, 1, v, signature));
    EXPECT_EQ(v, "Vertraulicher Vermerk");
    EXPECT_EQ(signature, 5);
}

} // namespace
