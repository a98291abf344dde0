// Blowfish must agree with the published test vectors bit for bit (tables
// and remote messages are read by other installations), and the per-buffer
// chaining must restart from the IV and leave a short tail plain.
#include "engine/foundation/crypto/Blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks the Blowfish routines against known answers and for how they chain. Hex text becomes
// bytes, a keyed context is set up on the heap, a block or buffer is encrypted in place, and the
// result is turned back into hex for comparison. The context carries the running chain as well as
// what the key set up, so a block call depends on the calls before it and needs a reset to start
// over. The buffer calls start from the initial value by themselves.
std::vector<std::uint8_t> Hex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    // Only whole pairs are read: an empty string gives no bytes, and an odd last digit is dropped,
    // so "0FA" yields just 0F.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes the high half of each byte first and in capitals, because the expected strings are
// compared character by character: 0x4E becomes 4, then E.
std::string ToHex(const std::uint8_t* p, std::size_t n)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
    }
    return out;
}

// The context is 4 KB; keep it off the stack.
std::unique_ptr<BlowfishContext> Keyed(const std::vector<std::uint8_t>& key,
                                       const std::uint8_t* iv = nullptr)
{
    auto context = std::make_unique<BlowfishContext>();
    // Callers pass temporary key vectors that die soon after this call, so the context must not
    // need the key's memory later.
    BlowfishInit(*context, key.data(), std::uint32_t(key.size()), iv);
    return context;
}

// Hex text for one known answer: plain and cipher have 16 digits, one block of 8 bytes, while the
// key may be longer, as the 32-digit row shows.
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// With no IV the first CBC block is the raw block cipher, so the published
// single-block vectors apply directly; they also fix the big-endian halves.
TEST(BlowfishTest, PublishedVectorsWithEightByteKeys)
{
    const Vector vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
        {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
        {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
        {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
        {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
        {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
        {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
        {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
        {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
        {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
        {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
        {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
        {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
        {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
        {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
        {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
        {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
        {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
        {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
        {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
        {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
        {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
        {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
        {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
        // The engine keys with 16 digest bytes; all-zero repeats the first vector.
        {"00000000000000000000000000000000", "0000000000000000", "4EF997456198DD78"},
    };
    for (const auto& v : vectors) {
        // A fresh context for each row keeps the chain left by one row out of the next.
        auto context = Keyed(Hex(v.key));
        std::vector<std::uint8_t> block = Hex(v.plain);
        BlowfishEncryptCBC(*context, block.data());
        EXPECT_EQ(ToHex(block.data(), 8), v.cipher) << "key " << v.key;

        // Encryption has moved the chain on. Decryption must start from the value encryption
        // started from, or the plain text would come back mixed with the wrong block.
        BlowfishReset(*context);
        BlowfishDecryptCBC(*context, block.data());
        EXPECT_EQ(ToHex(block.data(), 8), v.plain) << "key " << v.key;
    }
}

// Every key byte takes part, taken cyclically; a longer key changes the result.
TEST(BlowfishTest, PublishedVectorsWithKeysOfOneToTwentyFourBytes)
{
    const std::vector<std::uint8_t> key = Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    // Entry n - 1 belongs to the first n bytes of the key: the single byte F0 gives
    // F9AD597C49DB005E, all 24 bytes give 05044B62FA52D080.
    const char* cipher[24] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
        "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
        "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
        "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
        "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    for (std::size_t length = 1; length <= 24; ++length) {
        auto context = Keyed({key.begin(), key.begin() + std::ptrdiff_t(length)});
        std::vector<std::uint8_t> block = Hex("FEDCBA9876543210");
        BlowfishEncryptCBC(*context, block.data());
        EXPECT_EQ(ToHex(block.data(), 8), cipher[length - 1]) << length << " key bytes";
    }
}

// The published chained vector: an IV, four blocks each chained on the last.
TEST(BlowfishTest, PublishedChainedVectorWithIV)
{
    const std::vector<std::uint8_t> iv = Hex("FEDCBA9876543210");
    auto context = Keyed(Hex("0123456789ABCDEFF0E1D2C3B4A59687"), iv.data());
    // Zeros fill the last four bytes: the text has 28 characters, and only the full 32 make a
    // fourth block. With a length of 28 the call would encrypt three blocks and leave four bytes
    // plain.
    std::uint8_t data[32] = {};
    std::memcpy(data, "7654321 Now is the time for ", 28);

    BlowfishEncryptBuffer(*context, data, sizeof data);
    EXPECT_EQ(ToHex(data, 32),
              "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");

    // No reset is needed in between, since a buffer call starts from the IV itself.
    BlowfishDecryptBuffer(*context, data, sizeof data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 28), "7654321 Now is the time for ");
}

TEST(BlowfishTest, ResetRestartsTheChain)
{
    auto context = Keyed(Hex("00112233445566778899AABBCCDDEEFF"));
    const std::string plain = "Musterstrasse 12";
    ASSERT_EQ(plain.size(), 16u);
    // Works on a copy of the text but on the shared context, so each call hands its chain to the
    // next. The 16 bytes go through as two block calls.
    auto encrypt = [&](bool resetBefore) {
        if (resetBefore)
            BlowfishReset(*context);
        std::string block = plain;
        for (std::size_t i = 0; i < block.size(); i += 8)
            BlowfishEncryptCBC(*context, block.data() + i);
        return block;
    };
    // The order of the three calls matters: the first finds a fresh chain, the second resets it,
    // and the third carries on from where the second stopped.
    const std::string first = encrypt(false);
    EXPECT_EQ(encrypt(true), first);
    EXPECT_NE(encrypt(false), first) << "without a reset the chain goes on";
}

TEST(BlowfishTest, BufferChainsWholeBlocksAndLeavesTailPlain)
{
    auto context = Keyed(Hex("0F1E2D3C4B5A69788796A5B4C3D2E1F0"));
    const std::string plain = "Adressbuch: 20 Bytes";
    ASSERT_EQ(plain.size(), 20u);

    std::string once = plain;
    // Of the 20 bytes, 0 to 15 form two blocks and 16 to 19 are the tail.
    BlowfishEncryptBuffer(*context, once.data(), std::uint32_t(once.size()));
    EXPECT_NE(once.substr(0, 8), plain.substr(0, 8));
    EXPECT_NE(once.substr(8, 8), plain.substr(8, 8));
    EXPECT_EQ(once.substr(16), plain.substr(16)) << "the 4-byte tail stays plain";

    // Each buffer starts its own chain: the same bytes give the same result.
    std::string again = plain;
    BlowfishEncryptBuffer(*context, again.data(), std::uint32_t(again.size()));
    EXPECT_EQ(again, once);

    // Buffers decrypt in any order, each on its own.
    std::string other = "Zweiter Puffer: 16 B";
    std::string otherPlain = other;
    BlowfishEncryptBuffer(*context, other.data(), std::uint32_t(other.size()));
    // This buffer was encrypted before the other one on the same context, so it comes back right
    // only if no chain value is carried from buffer to buffer.
    BlowfishDecryptBuffer(*context, once.data(), std::uint32_t(once.size()));
    BlowfishDecryptBuffer(*context, other.data(), std::uint32_t(other.size()));
    EXPECT_EQ(once, plain);
    EXPECT_EQ(other, otherPlain);

    std::string shortBuffer = "7 Bytes";
    BlowfishEncryptBuffer(*context, shortBuffer.data(), 7);
    EXPECT_EQ(shortBuffer, "7 Bytes");
}

} // namespace
