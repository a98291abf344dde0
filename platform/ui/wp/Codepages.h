// Word-processor layer: the code pages of other writers' files. RTF names a
// code page for the whole text (\ansicpg, \mac, \pc) and a character set per
// font (\fcharset); HTML names one in its <meta> tag (HtmlMetaCharset).
// Windows-1252 is our own table; the others (Central European, Cyrillic,
// Greek, Turkish, Baltic, Thai, Japanese, Chinese, Korean, Mac Roman, the
// DOS pages) go through ICU.
#pragma once

#include <QByteArray>
#include <QString>

namespace wp {

// The Windows code page of an RTF font character set; `ansiCodePage` for
// the ANSI and default sets (0, 1) and for unknown ones. The symbol set (2)
// answers 1252: symbol fonts keep their bytes as Windows-1252 characters.
int CodePageOfCharset(int charset, int ansiCodePage);

// Decodes bytes of a code page (874, 932, 936, 949, 950, 1250-1258, the Mac
// pages 10000-10081, 437, 850, 65001 UTF-8, ...). An unknown code page reads as Windows-1252;
// bytes the code page lacks become U+FFFD.
QString DecodeCodePage(const QByteArray& bytes, int codePage);

// Decodes bytes in a character set named as HTML names it ("utf-8",
// "iso-8859-2", "windows-1251", "shift_jis", ...). False when the name is
// unknown (`out` is then left alone).
bool DecodeCharset(const QByteArray& bytes, const QByteArray& name, QString& out);

// A text that starts with a UTF-8 or UTF-16 (either order) byte-order mark,
// decoded without it; false for any other text.
bool DecodeByteOrderMark(const QByteArray& bytes, QString& out);

// True for code pages with two-byte characters (932, 936, 949, 950 and
// their Mac twins 10001, 10002, 10003, 10008).
bool IsDoubleByteCodePage(int codePage);

// True when `b` starts a two-byte character in `codePage`.
bool IsLeadByte(int codePage, unsigned char b);

} // namespace wp
