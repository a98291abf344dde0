// Runtime stand-ins: the Windows-1252 code page the engine stores its texts in,
// and the one case map that engine and program share. Upper and lower case
// map one byte to one byte (ß and µ have no single-byte partner and stay).
#pragma once

#include <string>
#include <string_view>

namespace rtl {

// The Unicode code point of a Windows-1252 byte. The five bytes without a
// character of their own (81, 8D, 8F, 90, 9D) map to the C1 control of the
// same number, so every byte survives a round trip.
char32_t Win1252ToUnicode(unsigned char c);
// The Windows-1252 byte of a code point, or -1 when the code page lacks it.
int UnicodeToWin1252(char32_t cp);

std::string Win1252ToUtf8(std::string_view s);
// Malformed UTF-8 and characters outside the code page each become '?'.
std::string Utf8ToWin1252(std::string_view s);
// The same into `out` (its old contents replaced, its storage kept); `s`
// must not view `out`.
void Utf8ToWin1252(std::string_view s, std::string& out);

unsigned char UpCase(unsigned char c);
unsigned char LowCase(unsigned char c);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// Compares bytes after the case map: -1, 0 or 1.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// SameText of two UTF-8 texts in their 8-bit forms (names of fields,
// definitions and parameters); plain ASCII needs no conversion.
bool SameUtf8Text(std::string_view a, std::string_view b);
// The form under which SameUtf8Text names are one: two names are the same
// exactly when their keys are equal (the 8-bit form in upper case), so a
// list of names can be searched through a map of keys.
std::string Utf8TextKey(std::string_view s);
// Compares plain unsigned bytes: -1, 0 or 1.
int CompareStr(std::string_view a, std::string_view b);

} // namespace rtl
