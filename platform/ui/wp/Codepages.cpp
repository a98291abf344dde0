// Word-processor layer: code pages through ICU converters, Windows-1252
// through the runtime's own table.
#include "platform/ui/wp/Codepages.h"

#include "platform/rtl/Win1252.h"

#include <unicode/ucnv.h>

#include <memory>

namespace wp {

namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

bool DecodeWithIcu(const QByteArray& bytes, const char* name, QString& out)
{
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(name, &err));
    if (U_FAILURE(err) || !conv)
        return false;
    // A byte sequence never needs more UTF-16 units than it has bytes, plus
    // one for a pending surrogate pair.
    QString s(bytes.size() * 2 + 2, Qt::Uninitialized);
    err = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(s.data()),
                                    static_cast<int32_t>(s.size()), bytes.constData(),
                                    static_cast<int32_t>(bytes.size()), &err);
    if (U_FAILURE(err))
        return false;
    s.truncate(n);
    out = s;
    return true;
}

QString DecodeWin1252(const QByteArray& bytes)
{
    QString s;
    s.reserve(bytes.size());
    for (char c : bytes)
        s += QChar(static_cast<char16_t>(rtl::Win1252ToUnicode(static_cast<unsigned char>(c))));
    return s;
}

} // namespace

int CodePageOfCharset(int charset, int ansiCodePage)
{
    switch (charset) {
    case 77: return 10000;  // Mac Roman
    case 78: return 10001;  // Mac Japanese
    case 79: return 10003;  // Mac Korean
    case 80: return 10008;  // Mac Simplified Chinese
    case 81: return 10002;  // Mac Traditional Chinese
    case 85: return 10006;  // Mac Greek
    case 86: return 10081;  // Mac Turkish
    case 88: return 10029;  // Mac Central European
    case 89: return 10007;  // Mac Cyrillic
    case 128: return 932;   // Shift-JIS
    case 129: return 949;   // Hangul
    case 134: return 936;   // GB 2312
    case 136: return 950;   // Big5
    case 161: return 1253;  // Greek
    case 162: return 1254;  // Turkish
    case 163: return 1258;  // Vietnamese
    case 177: return 1255;  // Hebrew
    case 178: return 1256;  // Arabic
    case 186: return 1257;  // Baltic
    case 204: return 1251;  // Cyrillic
    case 222: return 874;   // Thai
    case 238: return 1250;  // Central European
    case 254: return 437;   // PC 437
    case 255: return 850;   // OEM
    case 2: return 1252;    // symbol
    default: return ansiCodePage;
    }
}

bool IsDoubleByteCodePage(int codePage)
{
    switch (codePage) {
    case 932: case 936: case 949: case 950:
    case 10001: case 10002: case 10003: case 10008:
        return true;
    default:
        return false;
    }
}

bool IsLeadByte(int codePage, unsigned char b)
{
    if (codePage == 932 || codePage == 10001)
        return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    return IsDoubleByteCodePage(codePage) && b >= 0x81 && b <= 0xFE;
}

QString DecodeCodePage(const QByteArray& bytes, int codePage)
{
    if (codePage == 1252 || codePage <= 0)
        return DecodeWin1252(bytes);
    // The Mac pages of the East Asian scripts read as their Windows
    // counterparts (the same two-byte sets).
    static const std::pair<int, const char*> named[] = {
        {10000, "macintosh"},      {10001, "windows-932"},   {10002, "windows-950"},
        {10003, "windows-949"},    {10008, "windows-936"},   {10006, "x-mac-greek"},
        {10007, "x-mac-cyrillic"}, {10029, "x-mac-centraleurroman"}, {10081, "x-mac-turkish"},
        {65001, "UTF-8"},          {20127, "US-ASCII"},      {28591, "ISO-8859-1"},
    };
    QByteArray name;
    for (const auto& [cp, n] : named)
        if (cp == codePage)
            name = n;
    if (name.isEmpty())
        name = (codePage == 437 || codePage == 850 || codePage == 852 || codePage == 866 ? "ibm-" : "windows-") +
               QByteArray::number(codePage);
    QString out;
    if (!DecodeWithIcu(bytes, name.constData(), out))
        return DecodeWin1252(bytes);
    return out;
}

bool DecodeByteOrderMark(const QByteArray& bytes, QString& out)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        out = QString::fromUtf8(bytes.mid(3));
        return true;
    }
    const bool le = bytes.startsWith("\xFF\xFE"), be = bytes.startsWith("\xFE\xFF");
    if (!le && !be)
        return false;
    QString s;
    s.reserve((bytes.size() - 2) / 2);
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        s += QChar(static_cast<char16_t>(le ? a | (b << 8) : (a << 8) | b));
    }
    // Lone surrogate halves are no characters.
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        else if (s[i].isSurrogate())
            s[i] = QChar(QChar::ReplacementCharacter);
    }
    out = s;
    return true;
}

bool DecodeCharset(const QByteArray& bytes, const QByteArray& name, QString& out)
{
    const QByteArray n = name.trimmed().toLower();
    if (n.isEmpty())
        return false;
    if (n == "windows-1252" || n == "cp1252" || n == "iso-8859-1" || n == "latin1" ||
        n == "us-ascii" || n == "ascii") {
        // Browsers read all of these as Windows-1252.
        out = DecodeWin1252(bytes);
        return true;
    }
    return DecodeWithIcu(bytes, n.constData(), out);
}

} // namespace wp
