// Windows-1252 tables and UTF-8 conversion.
#include "platform/rtl/Win1252.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace rtl {

namespace {

// Code points of bytes 0x80..0x9F; the rest of the code page is Latin-1.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

struct CaseTables {
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};
    constexpr CaseTables()
    {
        for (int i = 0; i < 256; ++i)
            upper[i] = lower[i] = static_cast<unsigned char>(i);
        auto pair = [this](int up, int low) {
            upper[low] = static_cast<unsigned char>(up);
            lower[up] = static_cast<unsigned char>(low);
        };
        for (int c = 'A'; c <= 'Z'; ++c)
            pair(c, c + 32);
        for (int c = 0xC0; c <= 0xDE; ++c)
            if (c != 0xD7) // × has no lower-case partner, ÷ no upper-case one
                pair(c, c + 32);
        pair(0x8A, 0x9A); // Š š
        pair(0x8C, 0x9C); // Œ œ
        pair(0x8E, 0x9E); // Ž ž
        pair(0x9F, 0xFF); // Ÿ ÿ
    }
};

// Built by the compiler: a look-up is a plain table read, with no guard
// of a first use in every compared byte.
constexpr CaseTables kCaseTables{};

constexpr const CaseTables& Tables()
{
    return kCaseTables;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

char32_t Win1252ToUnicode(unsigned char c)
{
    return (c >= 0x80 && c <= 0x9F) ? kHigh[c - 0x80] : c;
}

int UnicodeToWin1252(char32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == cp)
            return 0x80 + i;
    return -1;
}

std::string Win1252ToUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // A run of plain ASCII (most names and paths) is the same in both
        // forms: it is copied whole, and only the bytes above it converted.
        std::size_t run = i;
        while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80)
            ++run;
        out.append(s.data() + i, run - i);
        if (run == s.size())
            break;
        AppendUtf8(out, Win1252ToUnicode(static_cast<unsigned char>(s[run])));
        i = run + 1;
    }
    return out;
}

std::string Utf8ToWin1252(std::string_view s)
{
    std::string out;
    Utf8ToWin1252(s, out);
    return out;
}

void Utf8ToWin1252(std::string_view s, std::string& out)
{
    out.clear();
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // A run of plain ASCII (most names and texts) is the same in both
        // forms: it is found eight bytes at a time and copied whole.
        std::size_t run = i;
        for (std::uint64_t word = 0; s.size() - run >= 8; run += 8) {
            std::memcpy(&word, s.data() + run, sizeof word);
            if ((word & 0x8080808080808080ull) != 0)
                break;
        }
        while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80)
            ++run;
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            if (i == s.size())
                break;
        }
        auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t cp = 0;
        bool ok = len > 0 && i + len <= s.size();
        if (ok) {
            cp = len == 1 ? b : (b & (0x7F >> len));
            for (int k = 1; k < len && ok; ++k) {
                auto cb = static_cast<unsigned char>(s[i + k]);
                ok = (cb & 0xC0) == 0x80;
                cp = (cp << 6) | (cb & 0x3F);
            }
            // Overlong forms and surrogates are malformed.
            static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
            ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (!ok) {
            out += '?';
            ++i;
            continue;
        }
        int c = UnicodeToWin1252(cp);
        out += c < 0 ? '?' : static_cast<char>(c);
        i += len;
    }
}

unsigned char UpCase(unsigned char c) { return Tables().upper[c]; }
unsigned char LowCase(unsigned char c) { return Tables().lower[c]; }

std::string UpperCase(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(UpCase(static_cast<unsigned char>(c)));
    return out;
}

std::string LowerCase(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(LowCase(static_cast<unsigned char>(c)));
    return out;
}

int CompareText(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    // Equal bytes are equal after the case map: a common start (the folder
    // of two file names) is passed a word at a time.
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= n; i += sizeof(std::uint64_t)) {
        std::uint64_t wordA = 0;
        std::uint64_t wordB = 0;
        std::memcpy(&wordA, a.data() + i, sizeof wordA);
        std::memcpy(&wordB, b.data() + i, sizeof wordB);
        if (wordA != wordB)
            break;
    }
    for (; i < n; ++i) {
        unsigned char ca = UpCase(static_cast<unsigned char>(a[i]));
        unsigned char cb = UpCase(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b)
{
    // Names of one length mostly differ at their end (Feld1, Feld2): their
    // last bytes are compared first.
    return a.size() == b.size() &&
           (a.empty() || UpCase(static_cast<unsigned char>(a.back())) == UpCase(static_cast<unsigned char>(b.back()))) &&
           CompareText(a, b) == 0;
}

bool SameUtf8Text(std::string_view a, std::string_view b)
{
    // Plain ASCII is its own 8-bit form: while both texts are ASCII they
    // compare byte by byte, and the first difference decides.
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    for (; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca >= 0x80 || cb >= 0x80)
            break;
        if (UpCase(ca) != UpCase(cb))
            return false;
    }
    if (i == n) {
        // One is the other's start: the same length, or an ASCII rest that
        // makes the 8-bit forms differ in length.
        const std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
        bool asciiRest = true;
        for (const char c : rest)
            asciiRest = asciiRest && static_cast<unsigned char>(c) < 0x80;
        if (asciiRest)
            return a.size() == b.size();
    }
    return SameText(Utf8ToWin1252(a), Utf8ToWin1252(b));
}

std::string Utf8TextKey(std::string_view s)
{
    bool ascii = true;
    for (const char c : s)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string key = ascii ? std::string(s) : Utf8ToWin1252(s);
    for (char& c : key)
        c = static_cast<char>(UpCase(static_cast<unsigned char>(c)));
    return key;
}

int CompareStr(std::string_view a, std::string_view b)
{
    int r = a.compare(b); // std::char_traits<char> compares as unsigned char
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

} // namespace rtl
