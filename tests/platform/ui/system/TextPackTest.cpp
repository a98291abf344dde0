// Text pack: exact inverse under one passphrase, hexadecimal output, and
// nothing but an empty text for a wrong passphrase or a damaged container.
#include "platform/ui/system/TextPack.h"

#include <gtest/gtest.h>

using ui::CompressEncryptText;
using ui::DecryptDecompressText;

namespace {

// Packs texts under a passphrase, unpacks them again and damages the packed form in several ways.
// Unpacking reports failure as an empty text, so the damage cases use a text that is not empty.
// AllBytes supplies every byte value, zero included, to show that the content is not treated as a
// C string.
std::string AllBytes()
{
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += char(i);
    return s;
}

} // namespace

TEST(TextPackTest, RoundTripsUnderTheSamePassphrase)
{
    const std::string texts[] = {"", "a", "Server=127.0.0.1;Port=12005;User=m\xfcller", AllBytes(),
                                 std::string(20000, 'x') + AllBytes()};
    for (const auto& text : texts) {
        const std::string packed = CompressEncryptText(text, "Kennwort");
        // Even the empty text packs to something.
        ASSERT_FALSE(packed.empty());
        EXPECT_EQ(packed.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(DecryptDecompressText(packed, "Kennwort"), text) << text.size();
    }
    EXPECT_EQ(DecryptDecompressText(CompressEncryptText("x", ""), ""), "x");
}

TEST(TextPackTest, EqualTextsPackDifferently)
{
    const std::string a = CompressEncryptText("Benutzer", "k"), b = CompressEncryptText("Benutzer", "k");
    EXPECT_NE(a, b);
    EXPECT_EQ(DecryptDecompressText(a, "k"), DecryptDecompressText(b, "k"));
    // Lower-case hex and the raw container bytes are read too.
    std::string lower = a;
    for (auto& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(DecryptDecompressText(lower, "k"), "Benutzer");
    std::string raw;
    // Two hex digits make one byte, so "4F" becomes 0x4F.
    for (std::size_t i = 0; i < a.size(); i += 2)
        raw += char(std::stoi(a.substr(i, 2), nullptr, 16));
    // Raw bytes that all happen to be hex digits could be taken for hex text, so that rare outcome
    // is left unchecked.
    if (raw.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
        EXPECT_EQ(DecryptDecompressText(raw, "k"), "Benutzer");
    }
}

TEST(TextPackTest, WrongPassphraseOrDamageGivesNothing)
{
    const std::string text = "Datenbank=Verein;Kennwort=geheim";
    const std::string packed = CompressEncryptText(text, "richtig");
    std::string flipped = packed;
    // '0' becomes '1' and any other digit '0', so the digit surely changes; digit 20 lies in byte
    // 10, digit 0 below in the very first byte.
    flipped[20] = flipped[20] == '0' ? '1' : '0';
    std::string startValue = packed;
    startValue[0] = startValue[0] == '0' ? '1' : '0';
    const std::string cases[] = {
        packed.substr(0, packed.size() - 16),   // a block short
        packed.substr(0, packed.size() - 1),    // odd length: not hex, and no whole block
        flipped, startValue, packed + "00000000000000", "", "zz", "0011", std::string(48, 'F'),
    };
    // The passphrase counts with its case, unlike the hex digits.
    EXPECT_EQ(DecryptDecompressText(packed, "Richtig"), "");
    EXPECT_EQ(DecryptDecompressText(packed, ""), "");
    for (const auto& c : cases)
        EXPECT_EQ(DecryptDecompressText(c, "richtig"), "") << c;
}
