// Engine base library: zero-terminated 8-bit strings in the caller's
// buffers. They carry the SQL string functions of the expression evaluator
// (TRIM, LTRIM, RTRIM, LEFT, RIGHT, REPEAT, POS/POSITION, OCCURS, REPLACE).
// Routines that write a destination take its capacity in bytes (terminator
// included), always terminate it when the capacity is at least 1 and never
// write past it; a result that does not fit is cut. No allocation.
#pragma once

#include <cstddef>

// In place: remove leading Ch (moving the rest to the front), trailing Ch,
// or both.
void StrTrimCharLeft(char* S, char Ch);
void StrTrimCharRight(char* S, char Ch);
void StrTrimChar(char* S, char Ch);

// First N characters of Src (fewer when Src is shorter).
// Dest may be Src itself.
void StrLeft(const char* Src, int N, char* Dest, std::size_t DestSize);

// Last N characters of Src; empty when Src is shorter than N.
// Dest may be Src itself.
void StrRight(const char* Src, int N, char* Dest, std::size_t DestSize);

// Src written N times, but at least once (N of 0 or 1 gives one copy).
// Dest may be Src itself.
void StrReplicate(const char* Src, int N, char* Dest, std::size_t DestSize);

// 1-based position of Sub in S (exact byte compare); 0 when absent or when
// either is empty.
int StrPosIndex(const char* Sub, const char* S);

// Non-overlapping occurrences of Sub in S, searching on after each match;
// 0 for an empty Sub.
int StrCountOccurrences(const char* Sub, const char* S);

// Length of S after replacing every Old by New.
int StrReplacedLength(const char* Old, const char* New, const char* S);

// Src copied to Dest with every non-overlapping Old replaced by New, left to
// right; an empty Old, or Old equal to New, copies unchanged. Size Dest with
// StrReplacedLength + 1. REQUIRES: Dest does not overlap Src.
void StrReplaceAll(const char* Old, const char* New, const char* Src, char* Dest,
                   std::size_t DestSize);
