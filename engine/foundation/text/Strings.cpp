// Engine base library: 8-bit text helpers, SQL quoting, character classes
// and character sets.
#include "engine/foundation/text/Strings.h"

#include "platform/rtl/Blanks.h"

#include <algorithm>

std::string SplitHead(std::string& Text, std::string_view Delimiter)
{
    // An empty delimiter would be found at position 0 and remove nothing, leaving
    // SplitStrToStrings in an endless loop; treating it as absent takes the whole text instead.
    std::size_t at = Delimiter.empty() ? std::string::npos : Text.find(Delimiter);
    std::string head;
    if (at == std::string::npos) {
        head.swap(Text);
        Text.clear();
    } else {
        head = Text.substr(0, at);
        Text.erase(0, at + Delimiter.size());
    }
    return head;
}

void SplitStrToStrings(std::string_view Text, std::string_view Delimiter,
                       std::vector<std::string>& Strings)
{
    Strings.clear();
    std::string rest(Text);
    // Each call shortens rest by at least the delimiter or empties it, so the loop ends. "a,,b,"
    // gives "a", "" and "b"; rest is then empty and no further item is added.
    while (!rest.empty())
        Strings.push_back(SplitHead(rest, Delimiter));
}

std::string PadLeftStr(std::string_view Text, int Length, char Ch)
{
    std::string out(Text);
    // Length is checked for being positive before the cast, since a negative number would become a
    // huge size and a huge padding.
    if (Length > 0 && out.size() < static_cast<std::size_t>(Length))
        out.insert(0, static_cast<std::size_t>(Length) - out.size(), Ch);
    return out;
}

std::string PadRightStr(std::string_view Text, int Length, char Ch)
{
    std::string out(Text);
    if (Length > 0 && out.size() < static_cast<std::size_t>(Length))
        out.append(static_cast<std::size_t>(Length) - out.size(), Ch);
    return out;
}

std::string ReplicateStr(std::string_view Text, int N)
{
    std::string out;
    if (N <= 0)
        return out;
    out.reserve(Text.size() * static_cast<std::size_t>(N));
    for (int i = 0; i < N; ++i)
        out.append(Text);
    return out;
}

std::string LeftChars(std::string_view Text, int N)
{
    if (N <= 0)
        return {};
    return std::string(Text.substr(0, static_cast<std::size_t>(N)));
}

std::string RightChars(std::string_view Text, int N)
{
    if (N <= 0)
        return {};
    // Clipping to the text size keeps the subtraction below from wrapping when N is larger than
    // the text.
    std::size_t n = std::min(Text.size(), static_cast<std::size_t>(N));
    return std::string(Text.substr(Text.size() - n));
}

std::string MidChars(std::string_view Text, int From, int N)
{
    if (N <= 0)
        return {};
    // A start before the text moves to the first character without shortening N: From = -2 and N =
    // 3 on "abcde" gives "abc", not an empty text.
    if (From < 1)
        From = 1;
    std::size_t start = static_cast<std::size_t>(From) - 1;
    // This check must come before substr, which throws when the start lies beyond the end of the
    // text.
    if (start >= Text.size())
        return {};
    return std::string(Text.substr(start, static_cast<std::size_t>(N)));
}

int PosStr(std::string_view Sub, std::string_view Text)
{
    if (Sub.empty())
        return 0;
    std::size_t at = Text.find(Sub);
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

int LastPos(std::string_view Sub, std::string_view Text)
{
    if (Sub.empty())
        return 0;
    std::size_t at = Text.rfind(Sub);
    // rfind counts from 0, so one is added; that leaves 0 free to mean not found.
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

std::string RemoveLineBreaks(std::string_view Text)
{
    std::string out;
    out.reserve(Text.size());
    for (char c : Text)
        if (c != '\r' && c != '\n')
            out.push_back(c);
    return out;
}

std::string UndoubleQuotes(char QuoteChar, std::string_view Text)
{
    const bool both = QuoteChar != '"' && QuoteChar != '\'';
    auto isQuote = [&](char c) { return both ? (c == '"' || c == '\'') : c == QuoteChar; };
    std::string out(Text);
    std::size_t n = out.size();
    // n is the end of the part still to be scanned. After a collapse it steps over the kept quote
    // as well, so that quote is not paired again. Three quotes in a row therefore become two, and
    // four become two.
    while (n >= 2) {
        char c = out[n - 1];
        if (isQuote(c) && out[n - 2] == c) {
            out.erase(n - 1, 1);
            n -= 2;
        } else {
            n -= 1;
        }
    }
    return out;
}

std::string QuoteSQLString(std::string_view Text)
{
    std::string out = "'";
    // True while the last thing written was a control code, which means that the quoted literal is
    // closed at that moment.
    bool prevControl = false;
    for (char ch : Text) {
        // Plain char may be signed, and bytes from 128 up would then pass the test for control
        // codes.
        auto b = static_cast<unsigned char>(ch);
        if (b < 32) {
            // Only the first control byte of a run closes the literal: a, CR, LF, b gives
            // 'a'+#13+#10+'b'. A leading control byte closes the quote opened at the start, so a
            // lone LF gives ''+#10.
            if (!prevControl)
                out += '\'';
            out += "+#";
            out += std::to_string(b);
            prevControl = true;
            continue;
        }
        if (prevControl)
            out += "+'";
        if (ch == '\'')
            out += "''";
        else
            out += ch;
        prevControl = false;
    }
    // After a trailing control byte the literal is already closed, and another quote would open a
    // new one.
    if (!prevControl)
        out += '\'';
    return out;
}

std::string CharSetToStr(const TQUELDACharSet& Set)
{
    std::string out;
    for (int code = 1; code < 256; ++code)
        if (Set.test(static_cast<std::size_t>(code)))
            out.push_back(static_cast<char>(code));
    return out;
}

TQUELDACharSet StrToCharSet(std::string_view Text)
{
    TQUELDACharSet set;
    // The cast to unsigned keeps bytes from 128 up from becoming huge indexes, for which set would
    // throw. A zero byte in Text does set bit 0, but CharSetToStr leaves it out, so a round trip
    // loses it.
    for (char c : Text)
        set.set(static_cast<unsigned char>(c));
    return set;
}

bool IsIdentStartChar(char Ch)
{
    // The ranges above 127 need the unsigned value; code 255 is left out of the class.
    auto b = static_cast<unsigned char>(Ch);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

bool IsDigitChar(char Ch)
{
    return Ch >= '0' && Ch <= '9';
}

bool IsIdentChar(char Ch)
{
    // The characters of IsIdentExtraChar are not included, so a caller that accepts them in names
    // has to test for them separately.
    return IsIdentStartChar(Ch) || IsDigitChar(Ch);
}

bool IsIdentExtraChar(char Ch)
{
    return Ch == '!' || Ch == '$' || Ch == '@';
}

bool IsOperatorChar(char Ch)
{
    // The period and comma count as operators here, while parentheses, quotes and the other
    // characters not listed do not.
    switch (Ch) {
    case '*': case '+': case ',': case '-': case '.': case '/': case ':':
    case ';': case '<': case '=': case '>': case '\\': case '`':
        return true;
    default:
        return false;
    }
}

namespace kvx {

std::string_view TrimSpaces(std::string_view Text)
{
    // What counts as a blank is decided by rtl::TrimBlanks alone.
    return rtl::TrimBlanks(Text);
}

} // namespace kvx
