// MD5 digests must match the published algorithm byte for byte: the engine
// signature, table passwords and remote keys depend on them.
#include "engine/foundation/crypto/MD5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Compares MD5 digests with known hex strings and checks the properties that callers of the digest
// type rely on. Text goes in whole, through the string or buffer call, or in pieces through init,
// update and final, and both ways must give the same four words. Those words can be read as 16
// bytes and built from them again. A context has to be initialised before the first update, and
// the final call wipes it.
struct DigestCase {
    std::string text;
    const char* digest;
};

TEST(MD5Test, PublishedDigestsInCapitals)
{
    const DigestCase cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        {"GQQZFN_GPP", "90FB5BBD5E595F91CA224EE8F83781D6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MD5DigestToStr(MD5String(c.text)), c.digest) << '"' << c.text << '"';
        EXPECT_EQ(MD5DigestToStr(MD5Buffer(c.text.data(), std::uint32_t(c.text.size()))), c.digest)
            << '"' << c.text << '"';
    }
}

// Lengths around the padding boundary: up to 55 bytes the length fits into
// the last block, from 56 bytes on a further block is needed.
TEST(MD5Test, PaddingAroundBlockBoundaries)
{
    const struct {
        std::size_t length;
        const char* digest;
    } cases[] = {
        {55, "EF1772B6DFF9A122358552954AD0DF65"},  {56, "3B0C8AC703F828B04C6C197006D17218"},
        {63, "B06521F39153D618550606BE297466D5"},  {64, "014842D480B571495A4A0363793F7367"},
        {65, "C743A45E0D2E6A95CB859ADAE0248435"},  {119, "8A7BD0732ED6A28CE75F6DABC90E1613"},
        {120, "5F61C0CCAD4CAC44C75FF505E1F1E537"}, {128, "E510683B3F5FFE4093D021808BC6FF70"},
    };
    // Padding adds one byte and an 8-byte length: 55 + 1 + 8 = 64 just fills a block, while 56
    // spills into a second. 119 and 120 repeat this one block later.
    for (const auto& c : cases)
        EXPECT_EQ(MD5DigestToStr(MD5String(std::string(c.length, 'a'))), c.digest) << c.length;
}

// Feeding a message in chunks of any size gives the digest of the whole.
TEST(MD5Test, ChunkedUpdateEqualsWholeMessage)
{
    std::string message;
    // The values wrap at 256 (i = 36 gives 255, i = 37 gives 6), so neighbouring bytes differ and
    // a lost or misplaced chunk shows.
    for (int i = 0; i < 300; ++i)
        message += char(i * 7 + 3);
    const TMD5Digest whole = MD5String(message);

    for (std::size_t chunk : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 130u}) {
        TMD5Context context;
        MD5Init(context);
        for (std::size_t pos = 0; pos < message.size(); pos += chunk) {
            const std::size_t n = std::min(chunk, message.size() - pos);
            MD5Update(context, message.data() + pos, std::uint32_t(n));
        }
        // An empty update with a null pointer must leave the digest as it was.
        MD5Update(context, nullptr, 0);
        EXPECT_EQ(MD5Final(context), whole) << "chunks of " << chunk;
    }
}

TEST(MD5Test, WordsOverlayTheDigestBytesLittleEndian)
{
    const TMD5Digest d = MD5String("");
    // The digest of the empty text begins D4 1D 8C D9; taken lowest byte first, that is
    // 0xD98C1DD4.
    EXPECT_EQ(d.A, 0xD98C1DD4u);
    EXPECT_EQ(d.D, 0x7E42F8ECu);
    const std::array<std::uint8_t, 16> bytes = d.Bytes();
    EXPECT_EQ(bytes[0], 0xD4);
    EXPECT_EQ(bytes[15], 0x7E);
    EXPECT_EQ(TMD5Digest::FromBytes(bytes), d);
}

TEST(MD5Test, DigestsEqualOnlyWhenAllFourWordsAgree)
{
    const TMD5Digest d = MD5String("GQQZFN_GPP");
    EXPECT_TRUE(MD5DigestsEqual(d, MD5String("GQQZFN_GPP")));
    for (std::uint32_t TMD5Digest::*word : {&TMD5Digest::A, &TMD5Digest::B, &TMD5Digest::C, &TMD5Digest::D}) {
        TMD5Digest other = d;
        // One bit in one word at a time, so a comparison that skipped a word would be noticed.
        other.*word ^= 0x80000000u;
        EXPECT_FALSE(MD5DigestsEqual(d, other));
    }
}

TEST(MD5Test, FinalLeavesNoMessageBytesInTheContext)
{
    TMD5Context context;
    MD5Init(context);
    const char secret[] = "Kennwort des Adressbuchs";
    // These 24 bytes do not fill a 64-byte block, so they wait in the context until MD5Final,
    // which has to clear them there.
    MD5Update(context, secret, sizeof secret - 1);
    MD5Final(context);

    TMD5Context zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
}

} // namespace
