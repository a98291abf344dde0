// Engine base library: 8-bit text helpers (splitting, padding, parts,
// positions), SQL string quoting, character classes of the expression
// tokenizer and 256-bit character sets of the full-text index.
// All routines are stateless and callable from any thread; none raises on
// bad input (absent parts give 0 or an unchanged/shortened text).
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

// One bit per character code; the space and include characters of the
// full-text index.
using TQUELDACharSet = std::bitset<256>;

// Head := the part of Text before the first Delimiter, Text := the part after
// it; without a Delimiter (or with an empty one) Head := Text, Text := "".
std::string SplitHead(std::string& Text, std::string_view Delimiter);

// Clears Strings, then adds SplitHead heads until Text is empty: a trailing
// delimiter adds no empty item, two delimiters in a row add one.
void SplitStrToStrings(std::string_view Text, std::string_view Delimiter,
                       std::vector<std::string>& Strings);

// Prepend / append Ch until the text has Length characters; longer texts
// come back unchanged.
std::string PadLeftStr(std::string_view Text, int Length, char Ch);
std::string PadRightStr(std::string_view Text, int Length, char Ch);

// N copies of Text (empty for N <= 0).
std::string ReplicateStr(std::string_view Text, int N);

// First N, last N, and N characters from the 1-based position From; all
// clipped to the text.
std::string LeftChars(std::string_view Text, int N);
std::string RightChars(std::string_view Text, int N);
std::string MidChars(std::string_view Text, int From, int N);

// 1-based position of the first / last exact occurrence of Sub; 0 when
// absent or when Sub is empty.
int PosStr(std::string_view Sub, std::string_view Text);
int LastPos(std::string_view Sub, std::string_view Text);

// Text without any CR or LF.
std::string RemoveLineBreaks(std::string_view Text);

// Collapses doubled quote characters to one, scanning from the end. With
// QuoteChar '"' or '\'' only that kind; with any other QuoteChar both kinds,
// each pair only with its own kind.
std::string UndoubleQuotes(char QuoteChar, std::string_view Text);

// Text as an SQL string literal that survives any byte: quotes doubled,
// control bytes (below 32) written as +#<code> terms outside the quotes
// (a, LF, b gives 'a'+#10+'b'; the empty text gives '').
std::string QuoteSQLString(std::string_view Text);

// Member characters with codes 1 to 255, ascending (code 0 never included).
std::string CharSetToStr(const TQUELDACharSet& Set);
// The set of the characters of Text.
TQUELDACharSet StrToCharSet(std::string_view Text);

// Character classes of the expression tokenizer.
bool IsIdentStartChar(char Ch);  // A-Z, a-z, _ and codes 128..254
bool IsDigitChar(char Ch);       // 0-9
bool IsIdentChar(char Ch);       // start character or digit
bool IsIdentExtraChar(char Ch);  // ! $ @ inside names
bool IsOperatorChar(char Ch);    // * + , - . / : ; < = > \ and the back quote

namespace kvx {
// Text without leading and trailing blanks.
std::string_view TrimSpaces(std::string_view Text);
} // namespace kvx
