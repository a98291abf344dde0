// Engine base library: zero-terminated string routines of the SQL string
// functions, bounded by the destination's capacity.
#include "engine/foundation/text/StrZ.h"

#include <cstring>

namespace {

// Counts a null pointer as an empty string, which is how the routines below accept null sources
// and search strings.
std::size_t Len(const char* S)
{
    return S ? std::strlen(S) : 0;
}

// Copies Count bytes from Src to Dest[At..] as far as the capacity allows
// (one byte stays for the terminator); returns the new end position.
std::size_t PutBounded(char* Dest, std::size_t DestSize, std::size_t At, const char* Src,
                       std::size_t Count)
{
    // DestSize is tested for zero first, because DestSize - 1 would otherwise wrap to a huge
    // capacity.
    if (DestSize == 0 || At >= DestSize - 1)
        return At;
    std::size_t room = DestSize - 1 - At;
    std::size_t n = Count < room ? Count : room;
    // memmove rather than memcpy, since StrLeft and StrRight may be called with Dest equal to Src.
    // Skipping zero bytes also keeps a null Src away from the call.
    if (n > 0)
        std::memmove(Dest + At, Src, n);
    return At + n;
}

void Terminate(char* Dest, std::size_t DestSize, std::size_t At)
{
    if (DestSize > 0)
        Dest[At < DestSize ? At : DestSize - 1] = '\0';
}

} // namespace

void StrTrimCharLeft(char* S, char Ch)
{
    if (!S)
        return;
    std::size_t skip = 0;
    while (S[skip] != '\0' && S[skip] == Ch)
        ++skip;
    // The extra byte moves the terminator along with the text.
    if (skip > 0)
        std::memmove(S, S + skip, std::strlen(S + skip) + 1);
}

void StrTrimCharRight(char* S, char Ch)
{
    if (!S)
        return;
    std::size_t n = std::strlen(S);
    while (n > 0 && S[n - 1] == Ch)
        --n;
    // When the whole string consists of Ch, n reaches 0 and the string becomes empty.
    S[n] = '\0';
}

void StrTrimChar(char* S, char Ch)
{
    StrTrimCharLeft(S, Ch);
    StrTrimCharRight(S, Ch);
}

void StrLeft(const char* Src, int N, char* Dest, std::size_t DestSize)
{
    std::size_t len = Len(Src);
    // N is tested before the cast because a negative number would turn into a very large size.
    std::size_t n = N <= 0 ? 0 : (static_cast<std::size_t>(N) < len ? static_cast<std::size_t>(N) : len);
    Terminate(Dest, DestSize, PutBounded(Dest, DestSize, 0, Src, n));
}

void StrRight(const char* Src, int N, char* Dest, std::size_t DestSize)
{
    std::size_t len = Len(Src);
    // An N beyond the length gives an empty result, unlike RightChars, which clips: for "abc" and
    // 5 this returns "" and RightChars returns "abc".
    std::size_t n = N <= 0 || static_cast<std::size_t>(N) > len ? 0 : static_cast<std::size_t>(N);
    Terminate(Dest, DestSize, PutBounded(Dest, DestSize, 0, n > 0 ? Src + (len - n) : "", n));
}

void StrReplicate(const char* Src, int N, char* Dest, std::size_t DestSize)
{
    // The length is taken once, before any write: when Dest is Src, the second copy overwrites the
    // terminator of the source.
    std::size_t len = Len(Src);
    int copies = N < 1 ? 1 : N;
    std::size_t at = 0;
    for (int i = 0; i < copies && len > 0; ++i) {
        std::size_t next = PutBounded(Dest, DestSize, at, Src, len);
        // A short copy means the destination is full, so further rounds could add nothing.
        if (next - at < len) {
            at = next;
            break;
        }
        at = next;
    }
    Terminate(Dest, DestSize, at);
}

int StrPosIndex(const char* Sub, const char* S)
{
    if (Len(Sub) == 0 || Len(S) == 0)
        return 0;
    const char* hit = std::strstr(S, Sub);
    return hit ? static_cast<int>(hit - S) + 1 : 0;
}

int StrCountOccurrences(const char* Sub, const char* S)
{
    std::size_t subLen = Len(Sub);
    if (subLen == 0 || Len(S) == 0)
        return 0;
    int count = 0;
    // The search resumes behind the whole match, so "aa" occurs once in "aaa" and twice in "aaaa".
    // StrReplaceAll steps the same way, which keeps StrReplacedLength in agreement with it.
    for (const char* p = std::strstr(S, Sub); p; p = std::strstr(p + subLen, Sub))
        ++count;
    return count;
}

int StrReplacedLength(const char* Old, const char* New, const char* S)
{
    int count = StrCountOccurrences(Old, S);
    // The lengths are subtracted as signed numbers because New may be shorter than Old: removing
    // "-" from "a-b-c" gives 5 + 2 * (0 - 1) = 3.
    return static_cast<int>(Len(S)) +
           count * (static_cast<int>(Len(New)) - static_cast<int>(Len(Old)));
}

void StrReplaceAll(const char* Old, const char* New, const char* Src, char* Dest,
                   std::size_t DestSize)
{
    std::size_t oldLen = Len(Old);
    std::size_t newLen = Len(New);
    std::size_t srcLen = Len(Src);
    // An empty Old must not reach the loop below: strstr would match it at p each time and p would
    // never advance.
    if (oldLen == 0 || (oldLen == newLen && std::memcmp(Old, New, oldLen) == 0)) {
        Terminate(Dest, DestSize, PutBounded(Dest, DestSize, 0, Src, srcLen));
        return;
    }
    std::size_t at = 0;
    const char* p = Src ? Src : "";
    // p marks the first source byte not yet copied. Only the source is searched, so an Old inside
    // the inserted New is not replaced again: "a-b" with "-" replaced by "+-" gives "a+-b" and
    // ends.
    for (const char* hit = std::strstr(p, Old); hit; hit = std::strstr(p, Old)) {
        at = PutBounded(Dest, DestSize, at, p, static_cast<std::size_t>(hit - p));
        at = PutBounded(Dest, DestSize, at, New, newLen);
        p = hit + oldLen;
    }
    at = PutBounded(Dest, DestSize, at, p, std::strlen(p));
    Terminate(Dest, DestSize, at);
}
