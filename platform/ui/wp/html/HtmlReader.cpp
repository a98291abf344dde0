// Word-processor layer: the HTML reader. A page is decoded by the character
// set browsers find for it, built into its tree (HtmlTree), styled by its
// style sheets (HtmlCss), and its boxes become the model's blocks: block
// elements paragraphs with their indents, spacing, alignment and
// background, inline elements runs with their character formats, list
// items their label as text, tables (nested up to the depth the model
// keeps) tables. The tree is walked with a stack of its own, so a page
// nested many thousands deep loads in time linear in its size.
#include "platform/ui/wp/Codepages.h"
#include "platform/ui/wp/html/HtmlCss.h"
#include "platform/ui/wp/html/HtmlFormat.h"
#include "platform/ui/wp/html/HtmlPageFiles.h"
#include "platform/ui/wp/html/HtmlTree.h"

#include "platform/rtl/Win1252.h"

#include <QHash>
#include <QStringConverter>

#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <iterator>
#include <memory>

namespace wp {

namespace {

using HT = HtmlTag;

// Tables nested deeper than the model keeps them (RTF reads \itap up to
// this depth) give their cells' content as paragraphs of the cell around.
constexpr int kHtmlMaxTableNesting = 16;
// Style sheets read through <link> per page.
constexpr int kHtmlMaxLinkedSheets = 16;
// What matching the style sheets' selectors may take for a page, in
// proportion to its elements and its sheets: an element of an ordinary
// page takes a few hundred steps (about a thousand where 150 rules end in
// its name and sixteen of them match it); a page built so that each of its
// many elements tries or matches very many rules stops matching them where
// the steps run out, and loads in time in proportion to its size.
constexpr qint64 kHtmlMatchSteps = 32000000;
// LoadHtmlFrom adds these to the fixed part for the match budget: a page of 1,000 elements with
// 10,000 characters of style sheets gets 32,000,000 + 4,096,000 + 320,000 = 36,416,000 steps.
constexpr qint64 kHtmlMatchStepsPerElement = 4096;
constexpr qint64 kHtmlMatchStepsPerSheetCharacter = 32;
// The width of the line that per cent of margins and cells refer to.
constexpr double kHtmlLineWidth = 9638;

// ---- decoding

QString HtmlWin1252(const QByteArray& bytes)
{
    return QString::fromStdString(rtl::Win1252ToUtf8(std::string_view(bytes.constData(), bytes.size())));
}

// The encoding a character set label names, by the labels of the HTML
// standard's encodings (the only ones browsers know: "utf-7", say, is no
// encoding of a page), as the converters name it; empty for any other
// label. As browsers read a page's own label: Latin-1 and ASCII are
// Windows-1252, a UTF-16 label in a page read as bytes is UTF-8, and the
// labels of the encodings browsers no longer decode (ISO-2022-KR, HZ, ...)
// name the replacement encoding ("replacement"), whose text is one U+FFFD.
QByteArray HtmlEncodingName(const QString& label0)
{
    // Blanks around the label and its case do not matter: " UTF8 " becomes "utf8" and so names
    // "utf-8". The labels in the table must therefore be written in lower case.
    const QByteArray label = label0.trimmed().toLower().toLatin1();
    // The converters' name, then the labels that name it.
    static const char* const encodings[][2] = {
        {"utf-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8 "
                  "unicodefffe utf-16be csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
        {"ibm866", "866 cp866 csibm866 ibm866"},
        {"iso-8859-2", "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
        {"iso-8859-3", "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
        {"iso-8859-4", "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
        {"iso-8859-5", "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 "
                       "iso_8859-5:1988"},
        {"iso-8859-6", "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
                       "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
        {"iso-8859-7", "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
                       "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
        {"iso-8859-8", "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
                       "iso_8859-8 iso_8859-8:1988 visual csiso88598i iso-8859-8-i logical"},
        {"iso-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
        {"iso-8859-13", "iso-8859-13 iso8859-13 iso885913"},
        {"iso-8859-14", "iso-8859-14 iso8859-14 iso885914"},
        {"iso-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
        {"iso-8859-16", "iso-8859-16"},
        {"koi8-r", "cskoi8r koi koi8 koi8-r koi8_r"},
        {"koi8-u", "koi8-ru koi8-u"},
        {"macintosh", "csmacintosh mac macintosh x-mac-roman"},
        {"windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
        {"windows-1250", "cp1250 windows-1250 x-cp1250"},
        {"windows-1251", "cp1251 windows-1251 x-cp1251"},
        {"windows-1252", "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
                         "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252 "
                         "x-user-defined"},
        {"windows-1253", "cp1253 windows-1253 x-cp1253"},
        {"windows-1254", "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 "
                         "l5 latin5 windows-1254 x-cp1254"},
        {"windows-1255", "cp1255 windows-1255 x-cp1255"},
        {"windows-1256", "cp1256 windows-1256 x-cp1256"},
        {"windows-1257", "cp1257 windows-1257 x-cp1257"},
        {"windows-1258", "cp1258 windows-1258 x-cp1258"},
        {"x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
        {"windows-936", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
        {"gb18030", "gb18030"},
        {"windows-950", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
        {"euc-jp", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
        {"iso-2022-jp", "csiso2022jp iso-2022-jp"},
        {"windows-31j", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
        {"windows-949", "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 "
                        "ksc_5601 windows-949"},
        {"replacement", "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    };
    // Built once, on the first call, by splitting each label list at its blanks, so "latin1" leads
    // to "windows-1252". The lists are joined from several string literals: a missing blank at a
    // joint would melt two labels into one and lose both.
    static const QHash<QByteArray, QByteArray> byLabel = [] {
        QHash<QByteArray, QByteArray> h;
        for (const auto& e : encodings)
            for (const QByteArray& l : QByteArray(e[1]).split(' '))
                h.insert(l, e[0]);
        return h;
    }();
    // A label that is not in the table gives the default value of the hash, an empty name, which
    // callers take as "no such encoding".
    return label.isEmpty() ? QByteArray() : byLabel.value(label);
}

// ISO-8859-16 (Romanian and other South-East European letters), which the
// converters lack: Latin-1 but for these characters from 0xA0 on.
QString HtmlIso885916(const QByteArray& bytes)
{
    // Entry 0 stands for byte 0xA0, so byte 0xA4 reads entry 4. The 96 entries cover 0xA0 to 0xFF;
    // a lower byte is its own character and does not reach the table.
    static const char16_t high[96] = {
        0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
        0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
        0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
        0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
        0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
        0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
        0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
        0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
    };
    // The characters may start uninitialized because one byte gives exactly one character, so the
    // loop below writes every position.
    QString out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = QChar(b < 0xA0 ? char16_t{b} : high[b - 0xA0]);
    }
    return out;
}

// Decodes a page in the encoding HtmlEncodingName gives; false where the
// converters lack it.
bool HtmlDecode(const QByteArray& bytes, const QByteArray& encoding, QString& out)
{
    if (encoding == "replacement") {
        out = bytes.isEmpty() ? QString() : QString(QChar(QChar::ReplacementCharacter));
        return true;
    }
    if (encoding == "iso-8859-16") {
        out = HtmlIso885916(bytes);
        return true;
    }
    return DecodeCharset(bytes, encoding, out);
}

// Tells whether a label can really be used: it must be in the table and the converters must have
// its encoding, which is found out by decoding a single letter. HtmlPrescan goes on to the next
// <meta> where this says no.
bool HtmlKnownEncoding(const QString& label)
{
    QString ignored;
    const QByteArray name = HtmlEncodingName(label);
    return !name.isEmpty() && HtmlDecode(QByteArray("x"), name, ignored);
}

// Works on raw bytes, as the prescan runs before the encoding is known. The vertical tab is not
// among the blanks.
bool HtmlByteBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Changes the ASCII capitals and nothing else, whatever the locale: 'M' (77) becomes 'm' (109),
// and bytes from 0x80 on stay as they are.
char HtmlByteLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// One attribute of a tag as the byte prescan reads it; false at the end
// of the tag or of the bytes.
bool HtmlPrescanAttribute(const QByteArray& b, qsizetype& i, QByteArray& name, QByteArray& value)
{
    // The position `i` is shared with the caller. After false it stands on the ">" of the tag or
    // at the end of the bytes, and callers tell the two apart by comparing it with the size.
    const qsizetype n = b.size();
    name.clear();
    value.clear();
    while (i < n && (HtmlByteBlank(b[i]) || b[i] == '/'))
        ++i;
    if (i >= n || b[i] == '>')
        return false;
    for (;; ++i) {
        if (i >= n)
            return false;
        const char c = b[i];
        // An "=" ends a name only once the name has begun; at the very start it is taken as the
        // name's first character, which also makes sure that the loop moves on.
        if (c == '=' && !name.isEmpty()) {
            ++i;
            goto valueStart;
        }
        if (HtmlByteBlank(c))
            break;
        // An attribute without a value, as in "<option selected>". The "/" or ">" is not consumed,
        // so the next call meets it and can report the end of the tag.
        if (c == '/' || c == '>')
            return true;
        name += HtmlByteLower(c);
    }
    while (i < n && HtmlByteBlank(b[i]))
        ++i;
    // After a name and blanks, anything but "=" begins the next attribute: "a b=c" gives "a" with
    // an empty value and leaves `i` on "b". At the end of the bytes the name just read is given
    // up.
    if (i >= n || b[i] != '=')
        return i < n;
    ++i;
valueStart:
    while (i < n && HtmlByteBlank(b[i]))
        ++i;
    if (i >= n)
        return false;
    // Inside quotes a ">" does not end the tag. A quote that is not closed runs to the end of the
    // bytes and gives false with `i` at the size, so the caller sees a tag cut off.
    if (b[i] == '"' || b[i] == '\'') {
        const char q = b[i++];
        for (; i < n; ++i) {
            if (b[i] == q) {
                ++i;
                return true;
            }
            value += HtmlByteLower(b[i]);
        }
        return false;
    }
    if (b[i] == '>')
        return true;
    // A value without quotes ends at a blank or ">", and a "/" belongs to it. The ending character
    // is left for the next call.
    for (; i < n; ++i) {
        if (HtmlByteBlank(b[i]) || b[i] == '>')
            return true;
        value += HtmlByteLower(b[i]);
    }
    return false;
}

// The encoding a <meta> names within the first 1,024 bytes, read as a
// browser's prescan reads them (comments passed over, every other tag's
// attributes read whole).
QString HtmlPrescan(const QByteArray& all)
{
    const QByteArray b = all.left(1024);
    const qsizetype n = b.size();
    // Lowers the bytes of the page but not the pattern, so patterns must be given in lower case.
    // Near the end `mid` gives fewer bytes than asked for, which simply do not match.
    const auto at = [&b](qsizetype i, const char* s) { return b.mid(i, qstrlen(s)).toLower() == s; };
    for (qsizetype i = 0; i < n; ++i) {
        if (at(i, "<!--")) {
            // The search starts at the opening's own dashes, so "<!-->" is a whole comment: from
            // offset 2 on it already reads "-->".
            const qsizetype end = b.indexOf("-->", i + 2);
            if (end < 0)
                return {};
            // On the ">" of the comment; the loop's own step then moves past it.
            i = end + 2;
            continue;
        }
        // The byte after the name must be a blank or "/", so a longer name such as "<metadata" is
        // not taken for a <meta> and goes to the branch for other tags.
        if (at(i, "<meta") && i + 5 < n && (HtmlByteBlank(b[i + 5]) || b[i + 5] == '/')) {
            i += 5;
            QByteArray name, value;
            QList<QByteArray> seen;
            bool gotPragma = false;
            // A charset taken from `content` counts only beside http-equiv="content-type", one
            // from the `charset` attribute counts alone. So content="text/html; charset=utf-8"
            // without http-equiv ends with needPragma 1 and gotPragma false, and the tag is passed
            // over. The attributes may come in any order, hence the check after the loop.
            int needPragma = -1;   // unknown, 0 no, 1 yes
            QString charset;
            while (HtmlPrescanAttribute(b, i, name, value)) {
                // Of attributes with the same name the first one counts.
                if (seen.contains(name))
                    continue;
                seen << name;
                if (name == "http-equiv") {
                    gotPragma = gotPragma || value == "content-type";
                } else if (name == "content" && charset.isEmpty()) {
                    const QString cs = HtmlCharsetOfContentType(QString::fromLatin1(value));
                    if (!cs.isEmpty()) {
                        charset = cs;
                        needPragma = 1;
                    }
                } else if (name == "charset") {
                    // Replaces a charset that `content` may have given before; one that comes
                    // later in `content` is ignored, because `charset` is then no longer empty.
                    charset = QString::fromLatin1(value).trimmed();
                    needPragma = 0;
                }
            }
            // The bytes ended inside the tag, so what was read of it may be incomplete and is not
            // used.
            if (i >= n)
                return {};
            if (needPragma < 0 || (needPragma == 1 && !gotPragma) || charset.isEmpty())
                continue;
            if (HtmlKnownEncoding(charset))
                return charset;
            // A label that cannot be decoded does not end the search: a later <meta> may still
            // name a usable one.
            continue;
        }
        // Any other start or end tag. Its attributes are read and dropped so that text inside a
        // quoted value, such as title="<meta charset=x>", is not taken for a tag.
        if (b[i] == '<' && i + 1 < n &&
            (std::isalpha(static_cast<unsigned char>(b[i + 1])) ||
             (b[i + 1] == '/' && i + 2 < n && std::isalpha(static_cast<unsigned char>(b[i + 2]))))) {
            while (i < n && !HtmlByteBlank(b[i]) && b[i] != '>')
                ++i;
            QByteArray name, value;
            while (HtmlPrescanAttribute(b, i, name, value)) {
            }
            if (i >= n)
                return {};
            continue;
        }
        // Declarations, processing instructions and "</" before something other than a letter
        // reach here, since comments and ordinary tags were handled above. They are skipped to the
        // next ">" without regard to quotes.
        if (at(i, "<!") || at(i, "</") || at(i, "<?")) {
            const qsizetype end = b.indexOf('>', i + 2);
            if (end < 0)
                return {};
            i = end;
        }
    }
    return {};
}

// The order decides: a byte order mark wins over the character set the page names, and that one
// over the guess from the bytes. Where the named encoding fails to decode, the guess is used as
// well.
QString DecodeHtml(const QByteArray& bytes)
{
    QString html;
    if (DecodeByteOrderMark(bytes, html))
        return html;
    const QByteArray charset = HtmlMetaCharset(bytes);
    // HtmlMetaCharset gives the label as the page writes it, not the converters' name, so it has
    // to go through HtmlEncodingName once more.
    if (!charset.isEmpty() && HtmlDecode(bytes, HtmlEncodingName(QString::fromLatin1(charset)), html))
        return html;
    // None named: UTF-8 where the bytes are UTF-8, else Windows-1252.
    auto toUtf16 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    html = toUtf16(bytes);
    // One bad sequence makes the whole page Windows-1252: "caf" followed by a single byte 0xE9 is
    // no UTF-8 and is read as "café". The decoder is stateless, so a sequence cut off at the end
    // of the page counts as an error too.
    if (toUtf16.hasError())
        html = HtmlWin1252(bytes);
    return html;
}

// ---- styles

enum class HtmlDisplay : std::uint8_t { None, Inline, Block, ListItem, Table, RowGroup, Row, Cell };
// How AddText treats blanks: Normal folds every run of them, line feeds included, into one;
// PreLine folds them too, but a line feed ends the paragraph; Pre keeps spaces and tabs and ends
// the paragraph at a line feed. "nowrap" is read as Normal and "pre-wrap" as Pre.
enum class HtmlWhiteSpace : std::uint8_t { Normal, Pre, PreLine };

// Compute copies the parent's whole style and then calls ResetOwn, so a field is inherited unless
// it is reset there. A new field that belongs to the element alone needs a line in ResetOwn, or it
// leaks into everything inside the element.
struct HtmlStyle {
    // Inherited.
    QString font;
    double sizePt = 0;   // 0: not set
    bool bold = false, italic = false;
    int color = -1;
    int align = 0;   // the model's Alignment
    double textIndent = 0;
    QString listType;
    HtmlWhiteSpace space = HtmlWhiteSpace::Normal;
    bool visible = true;
    // The index of the <a> in the tree, -1 outside links. AppendRun compares it rather than the
    // address, so two neighbouring links to the same address stay two links.
    int link = -1;   // the link element the text is in
    QString href;
    // Carried to the text inside: underline, strike-out, super- and
    // subscript; the background of inline elements around it.
    int decoration = 0;
    // A block's background goes to its paragraphs through Frame::bg; this one is for runs and is
    // dropped where a block begins.
    int runBg = -1;
    // The element's own (ResetOwn).
    HtmlDisplay display = HtmlDisplay::Inline;
    double margin[4] = {0, 0, 0, 0};   // top, right, bottom, left, twips
    double padding[4] = {0, 0, 0, 0};
    int bg = -1;
    double width = 0;   // twips; 0: not given
    bool widthPercent = false;

    // With no size set, an em is 12 points, so "2em" is 24 points or 480 twips.
    double EmPoints() const { return sizePt > 0 ? sizePt : 12; }
    void ResetOwn()
    {
        display = HtmlDisplay::Inline;
        std::fill(std::begin(margin), std::end(margin), 0.0);
        std::fill(std::begin(padding), std::end(padding), 0.0);
        bg = -1;
        width = 0;
        widthPercent = false;
    }
};

CharAttr HtmlCharAttr(const HtmlStyle& s)
{
    CharAttr a;
    a.font = s.font;
    // The model's size is in hundredths of a point: 12.5 points become 1250. The bounds are 1 and
    // 1,638 points. A size that was not set leaves the default of CharAttr untouched.
    if (s.sizePt > 0)
        a.size = static_cast<int>(std::lround(std::clamp(s.sizePt * 100, 100.0, 163800.0)));
    if (s.bold)
        a.style |= csBold;
    if (s.italic)
        a.style |= csItalic;
    // `decoration` already holds the model's cs... bits, so it can be merged as it is.
    a.style |= s.decoration;
    a.color = s.color;
    a.bgColor = s.runBg;
    return a;
}

// The bounds are applied to the double before it is rounded, so a huge length from a style sheet
// cannot overflow the conversion to int.
int HtmlClamp(double twips, int lo, int hi)
{
    return static_cast<int>(std::lround(std::clamp(twips, static_cast<double>(lo), static_cast<double>(hi))));
}

// The label of list item `n` of a list of `type`.
QString HtmlListLabel(const QString& type, qint64 n)
{
    // The empty label matters to OpenParagraph: it then writes neither a label nor the hanging
    // indent.
    if (type == QLatin1String("none"))
        return {};
    if (type == QLatin1String("disc"))
        return QString(QChar(0x2022));
    if (type == QLatin1String("circle"))
        return QString(QChar(0x25E6));
    if (type == QLatin1String("square"))
        return QString(QChar(0x25AA));
    const bool lowerAlpha = type == QLatin1String("lower-alpha") || type == QLatin1String("lower-latin");
    const bool upperAlpha = type == QLatin1String("upper-alpha") || type == QLatin1String("upper-latin");
    if ((lowerAlpha || upperAlpha) && n > 0) {
        QString s;
        // Letters count without a zero, hence the k - 1: item 28 gives (27 % 26) = 1, "b", then k
        // = 27 / 26 = 1 gives "a", together "ab.". Item 26 is "z." and item 27 "aa.".
        for (qint64 k = n; k > 0; k = (k - 1) / 26)
            s.prepend(QChar(static_cast<char16_t>((lowerAlpha ? u'a' : u'A') + (k - 1) % 26)));
        return s + QLatin1Char('.');
    }
    const bool lowerRoman = type == QLatin1String("lower-roman"), upperRoman = type == QLatin1String("upper-roman");
    // Roman numerals cover 1 to 3,999. Outside that range, as for letters at zero and below, the
    // label falls through to the plain decimal at the end.
    if ((lowerRoman || upperRoman) && n > 0 && n < 4000) {
        static const std::pair<int, const char*> romans[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                             {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                             {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                             {1, "i"}};
        QString s;
        qint64 k = n;
        // Takes the largest value that still fits, again and again. The table must stay in falling
        // order and keep its pairs such as "iv": 1994 gives "m", "cm", "xc", "iv".
        for (const auto& [value, letters] : romans)
            for (; k >= value; k -= value)
                s += QLatin1String(letters);
        return (upperRoman ? s.toUpper() : s) + QLatin1Char('.');
    }
    if (type == QLatin1String("decimal-leading-zero") && n >= 0 && n < 10)
        return QStringLiteral("0%1.").arg(n);
    // Also the label for every type not known here, so an unfamiliar list style still numbers its
    // items.
    return QString::number(n) + QLatin1Char('.');
}

// An integer attribute as browsers read it: blanks, a sign, digits.
std::optional<qint64> HtmlInteger(const QString* value)
{
    // Null stands for an attribute that the element does not have, so callers can pass the result
    // of Attr directly.
    if (!value)
        return std::nullopt;
    const QString v = value->trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == QLatin1Char('-') || v[i] == QLatin1Char('+')))
        negative = v[i++] == QLatin1Char('-');
    qint64 n = 0;
    const qsizetype from = i;
    // Reading stops at the first other character, so "3px" is 3. The value is held at 999,999,999,
    // which keeps the multiplication here and the later sums of counters and spans far from
    // overflowing.
    for (; i < v.size() && v[i].isDigit() && v[i].unicode() < 128; ++i)
        n = std::min<qint64>(n * 10 + (v[i].unicode() - u'0'), 999999999);
    // No digit at all, as in "" or "+", is no number, and the caller's default applies.
    if (i == from)
        return std::nullopt;
    return negative ? -n : n;
}

// ---- the document

class HtmlDocumentBuilder {
public:
    // Keeps references to the tree and the sheets, so both must outlive the builder. A builder
    // serves one page, since Build moves the document out of it.
    HtmlDocumentBuilder(const HtmlDom& dom, const HtmlStyleSheets& sheets) : dom_(dom), sheets_(sheets) {}

    Document Build();
    // Meaningful after Build, as the flag is set during the walk.
    bool LostText() const { return lostText_; }

private:
    // One per open block or table cell. Frames form a stack beside path_, and `container` tells
    // which list of blocks a frame writes to, so frames outside a cell are told apart from those
    // inside it.
    struct Frame {
        std::vector<Block>* container = nullptr;
        // Sums in twips over the enclosing blocks of the same container, not the block's own
        // share. They may go below zero through negative margins; OpenParagraph bounds them.
        double indentLeft = 0, indentRight = 0;
        int bg = -1;
        int align = 0;
        double textIndent = 0;
        bool list = false;   // ol, ul: counts its items
        // The number the next item gets unless it has a `value` of its own.
        qint64 counter = 1;
        bool labelPending = false;
        // -1 outside a list. The frame of a cell starts with -1, so an item inside a table does
        // not count in a list around the table.
        int listAt = -1;   // the list this frame is in: its index in frames_
        QString label;
        CharAttr labelAttr;
        double marginBottom = 0;
        // Lets EndBlock see whether the block wrote anything, and so whether the last block in the
        // container is its own.
        size_t blocksAtStart = 0;
    };
    // `rows` may be 0 until EndTable, meaning "down to the last row", which is not known before.
    // `width` is in per cent where widthPercent is set, else in twips.
    struct CellBuild {
        Cell cell;
        qint64 columns = 1, rows = 1;
        double width = 0;
        bool widthPercent = false;
    };
    // A deque because out_ and the frames point at the blocks inside these cells: adding at its
    // end leaves the elements already there in place.
    struct RowBuild {
        std::deque<CellBuild> cells;
    };
    // `group` points at one of the table's own three lists, so a TableBuild must not be copied or
    // moved. It is held through a unique_ptr, so tables_ can grow without moving it.
    struct TableBuild {
        int node = -1;
        std::deque<RowBuild> head, body, foot;
        std::deque<RowBuild>* group = nullptr;
    };
    // What Enter really opened for an element, which Leave has to close again. It can differ from
    // the display value: a <td> outside a table being built has the role Block.
    enum class Role : std::uint8_t { Inline, Block, Table, Group, Row, Cell };
    // One element on the way from the root to the current place: `next` is the child to enter
    // next, `style` what its children inherit.
    struct Visit {
        int node;
        int next;
        HtmlStyle style;
        Role role;
        bool listContainer;
    };

    const HtmlNode& N(int n) const { return dom_.nodes[static_cast<size_t>(n)]; }
    HtmlStyle Compute(int node, const HtmlStyle& parent);
    void Ua(const HtmlNode& n, HtmlStyle& s, int& ownDecoration, int listDepth) const;
    void Apply(const CssDeclaration& d, HtmlStyle& s, const HtmlStyle& parent, int& ownDecoration,
               int& vertical) const;
    void Enter(int node, const HtmlStyle& parent);
    void Leave(Visit& v);

    // Null where no open frame writes to the current container, as for text before the first
    // block. Callers then start from zero indents and no background.
    Frame* TopFrame()
    {
        return !frames_.empty() && frames_.back().container == out_.back() ? &frames_.back() : nullptr;
    }
    void BeginBlock(const HtmlStyle& s, bool listContainer, bool listItem, int node);
    // Frames go through here so that pendingLabels_ stays equal to the number of frames whose
    // label is pending; OpenParagraph and FlushPendingLabels rely on that count to skip their
    // search.
    void PopFrame()
    {
        if (frames_.back().labelPending)
            --pendingLabels_;
        frames_.pop_back();
    }
    void EndBlock();
    void FlushPendingLabels();
    void OpenParagraph();
    void CloseParagraph();
    void Content();
    void AppendRun(const QString& text, const CharAttr& attr, int link, const QString& href);
    void AddText(QStringView text, const HtmlStyle& s);
    void LineBreak(const HtmlStyle& s);
    void BeginTable(int node);
    void EndTable();
    void BeginCell(int node, const HtmlStyle& s);
    void EndCell();
    QString SelectedOption(int select) const;
    void CountLostText(int node);

    const HtmlDom& dom_;
    const HtmlStyleSheets& sheets_;
    Document doc_;
    // The elements open on the walk and the blocks open on the path: as
    // deep as the page, so kept where growing moves nothing.
    std::deque<Visit> path_;
    // The lists that blocks are added to: the section's body at the bottom, then the blocks of
    // each open cell. The last one receives the next paragraph or table.
    std::vector<std::vector<Block>*> out_;
    std::deque<Frame> frames_;
    std::vector<std::unique_ptr<TableBuild>> tables_;
    std::vector<double> savedTops_;   // the space before, outside each open cell
    HtmlTableCellCounter cells_;
    int listDepth_ = 0;
    int pendingLabels_ = 0;   // frames whose labelPending is set
    bool lostText_ = false;
    // Filled anew by each Compute and kept as a member, so that its memory is reused from element
    // to element.
    std::vector<CssDeclaration> decls_;

    // The paragraph being filled.
    Paragraph par_;
    bool parOpen_ = false;
    // True until the line has visible text; blanks met before that are dropped.
    bool lineStart_ = true;
    // A folded blank is held back until visible text follows it, with the format and link of the
    // first blank of its run.
    bool pendingSpace_ = false;
    CharAttr spaceAttr_;
    int spaceLink_ = -1;
    QString spaceHref_;
    // A line break waits in the same way, because one that ends a paragraph shows no line of its
    // own.
    bool brPending_ = false;
    CharAttr brAttr_;
    int brLink_ = -1;
    QString brHref_;
    int lastLink_ = -1;
    // The largest space before that blocks have asked for since the last paragraph; the next
    // paragraph opened in a block takes it.
    double pendingTop_ = 0;
};

// The look elements have without any style sheet. It runs on a style that already holds the
// inherited values and before the declarations, which can thus override it. Decorations are
// gathered in ownDecoration, apart from those carried in from outside.
void HtmlDocumentBuilder::Ua(const HtmlNode& n, HtmlStyle& s, int& ownDecoration, int listDepth) const
{
    switch (n.tag) {
    case HT::Head: case HT::Script: case HT::Style: case HT::Title: case HT::Meta: case HT::Link: case HT::Base:
    case HT::Template: case HT::Area: case HT::Datalist: case HT::Noembed: case HT::Noframes: case HT::Param:
    case HT::Rp: case HT::Source: case HT::Track: case HT::Iframe: case HT::Audio: case HT::Video:
    case HT::Canvas: case HT::Col: case HT::Colgroup: case HT::Input: case HT::Embed: case HT::Img:
    case HT::Frameset: case HT::Frame: case HT::Keygen: case HT::Wbr:
        // Enter drops an element with this display together with everything inside it, unless a
        // declaration gives it another one.
        s.display = HtmlDisplay::None;
        break;
    case HT::Dialog:
        s.display = n.Attr(QLatin1String("open")) ? HtmlDisplay::Block : HtmlDisplay::None;
        break;
    case HT::Html: case HT::Body: case HT::Article: case HT::Aside: case HT::Details: case HT::Div: case HT::Dl:
    case HT::Dt: case HT::Fieldset: case HT::Figcaption: case HT::Footer: case HT::Form: case HT::Header:
    case HT::Hgroup: case HT::Hr: case HT::Legend: case HT::Main: case HT::Nav: case HT::P: case HT::Search:
    case HT::Section: case HT::Summary: case HT::Optgroup:
        s.display = HtmlDisplay::Block;
        break;
    case HT::Address:
        s.display = HtmlDisplay::Block;
        s.italic = true;
        break;
    case HT::Blockquote:
    case HT::Figure:
        s.display = HtmlDisplay::Block;
        // 600 twips are 30 points, the 40 pixels that browsers indent these elements by.
        s.margin[1] = s.margin[3] = 600;
        break;
    case HT::Dd:
        s.display = HtmlDisplay::Block;
        s.margin[3] = 600;
        break;
    case HT::Center:
        s.display = HtmlDisplay::Block;
        s.align = 1;
        break;
    case HT::Caption:
        s.display = HtmlDisplay::Block;
        s.align = 1;
        break;
    case HT::H1: case HT::H2: case HT::H3: case HT::H4: case HT::H5: case HT::H6:
        s.display = HtmlDisplay::Block;
        s.bold = true;
        break;
    case HT::Ol:
        s.display = HtmlDisplay::Block;
        s.listType = QStringLiteral("decimal");
        break;
    case HT::Ul: case HT::Menu: case HT::Dir:
        s.display = HtmlDisplay::Block;
        // The depth counts the lists around this one, since Enter raises listDepth_ only after the
        // list's own style is computed: the outermost list has depth 0.
        s.listType = listDepth == 0 ? QStringLiteral("disc") : listDepth == 1 ? QStringLiteral("circle")
                                                                               : QStringLiteral("square");
        break;
    case HT::Li:
        s.display = HtmlDisplay::ListItem;
        break;
    case HT::Pre: case HT::Xmp: case HT::Listing: case HT::Plaintext:
        s.display = HtmlDisplay::Block;
        s.font = QStringLiteral("monospace");
        s.space = HtmlWhiteSpace::Pre;
        break;
    case HT::Textarea:
        s.font = QStringLiteral("monospace");
        s.space = HtmlWhiteSpace::Pre;
        break;
    case HT::Code: case HT::Tt: case HT::Kbd: case HT::Samp:
        s.font = QStringLiteral("monospace");
        break;
    case HT::Table: s.display = HtmlDisplay::Table; break;
    case HT::Thead: case HT::Tbody: case HT::Tfoot: s.display = HtmlDisplay::RowGroup; break;
    case HT::Tr: s.display = HtmlDisplay::Row; break;
    case HT::Th:
        s.display = HtmlDisplay::Cell;
        s.bold = true;
        s.align = 1;
        break;
    case HT::Td: s.display = HtmlDisplay::Cell; break;
    case HT::B: case HT::Strong: s.bold = true; break;
    case HT::I: case HT::Em: case HT::Cite: case HT::Var: case HT::Dfn: s.italic = true; break;
    case HT::U: case HT::Ins: ownDecoration |= csUnderline; break;
    case HT::S: case HT::Strike: case HT::Del: ownDecoration |= csStrikeOut; break;
    case HT::Mark: s.bg = 0xFFFF00; break;
    case HT::A:
        // An <a> without an address is just a target and looks like the text around it.
        if (n.Attr(QLatin1String("href"))) {
            s.color = 0x0000FF;
            ownDecoration |= csUnderline;
        }
        break;
    default:
        break;
    }
}

// Puts one declaration into the style. A value that is not understood leaves the property as it
// was, so an earlier declaration or the element's default stays in force. `vertical` is -1 until
// something sets it.
void HtmlDocumentBuilder::Apply(const CssDeclaration& d, HtmlStyle& s, const HtmlStyle& parent, int& ownDecoration,
                                int& vertical) const
{
    const QString& v = d.value;
    const bool inherit = v == QLatin1String("inherit");
    const bool initial = v == QLatin1String("initial") || v == QLatin1String("unset") || v == QLatin1String("revert");
    const auto length = [&s](const QString& value, double percentOf) {
        return CssLength(value, s.EmPoints(), percentOf);
    };
    switch (d.prop) {
    case CssProp::Color:
        if (inherit)
            s.color = parent.color;
        else if (initial)
            s.color = -1;
        else if (const std::optional<int> c = CssColor(v))
            s.color = *c;
        break;
    case CssProp::BackgroundColor:
        if (initial || v == QLatin1String("transparent") || v == QLatin1String("none"))
            s.bg = -1;
        else if (const std::optional<int> c = CssColor(v))
            s.bg = *c;
        break;
    case CssProp::FontWeight:
        if (inherit)
            s.bold = parent.bold;
        else if (v == QLatin1String("bold") || v == QLatin1String("bolder"))
            s.bold = true;
        else if (v == QLatin1String("normal") || v == QLatin1String("lighter") || initial)
            s.bold = false;
        else if (bool ok = false; v.toInt(&ok) > 0 && ok)
            s.bold = v.toInt() >= 600;   // 100 to 900
        break;
    case CssProp::FontStyle:
        if (inherit)
            s.italic = parent.italic;
        else if (v == QLatin1String("italic") || v == QLatin1String("oblique"))
            s.italic = true;
        else if (v == QLatin1String("normal") || initial)
            s.italic = false;
        break;
    case CssProp::FontSize: {
        // Relative sizes refer to the parent's size, not the element's own. With a parent of 12
        // points, "150%" is taken from 240 twips and gives 360, which is 18 points.
        const double base = parent.EmPoints();
        static const std::pair<const char*, double> words[] = {
            {"xx-small", 6.75}, {"x-small", 7.5}, {"small", 9.75},    {"medium", 12},
            {"large", 13.5},    {"x-large", 18},  {"xx-large", 24},   {"xxx-large", 36}};
        double pt = 0;
        for (const auto& [word, size] : words)
            if (v == QLatin1String(word))
                pt = size;
        if (v == QLatin1String("smaller"))
            pt = base / 1.2;
        else if (v == QLatin1String("larger"))
            pt = base * 1.2;
        else if (inherit)
            pt = parent.sizePt;
        else if (pt == 0)
            if (const std::optional<double> tw = CssLength(v, base, base * 20))
                pt = *tw / 20;
        // A pt of 0 means that nothing usable was found and the size stays. With "inherit" it
        // means that the parent has no size either, and 0 is passed on as "not set".
        if (pt > 0 || inherit)
            s.sizePt = pt > 0 ? std::clamp(pt, 1.0, 1638.0) : 0;
        break;
    }
    case CssProp::FontFamily: {
        if (inherit) {
            s.font = parent.font;
            break;
        }
        // The model takes one font, so the first of the list counts, without its quotes: '"Times
        // New Roman", serif' gives Times New Roman. The name is cut at 64 characters.
        QString first = v.section(QLatin1Char(','), 0, 0).trimmed();
        if (first.size() >= 2 && (first.front() == QLatin1Char('"') || first.front() == QLatin1Char('\'')) &&
            first.back() == first.front())
            first = first.mid(1, first.size() - 2).trimmed();
        if (!first.isEmpty())
            s.font = first.left(64);
        break;
    }
    case CssProp::TextDecoration:
        // "none" clears the element's own decoration, such as the underline of a link. What the
        // elements around it draw remains, since Compute merges that in afterwards.
        if (v.contains(QLatin1String("none")) || initial)
            ownDecoration = 0;
        if (v.contains(QLatin1String("underline")))
            ownDecoration |= csUnderline;
        if (v.contains(QLatin1String("line-through")))
            ownDecoration |= csStrikeOut;
        break;
    case CssProp::VerticalAlign:
        // Any other value gives 0, not -1: the position is then set to the baseline, and Compute
        // takes away a super- or subscript carried in from outside.
        vertical = v == QLatin1String("super") ? csSuperscript : v == QLatin1String("sub") ? csSubscript : 0;
        break;
    case CssProp::TextAlign:
        // The numbers are the model's alignments: 0 left, 1 centred, 2 right, 3 justified.
        if (inherit)
            s.align = parent.align;
        else if (v == QLatin1String("center") || v == QLatin1String("-webkit-center") ||
                 v == QLatin1String("-moz-center"))
            s.align = 1;
        else if (v == QLatin1String("right") || v == QLatin1String("end") || v == QLatin1String("-webkit-right"))
            s.align = 2;
        else if (v == QLatin1String("justify"))
            s.align = 3;
        else if (v == QLatin1String("left") || v == QLatin1String("start") || initial)
            s.align = 0;
        break;
    case CssProp::TextIndent:
        if (inherit)
            s.textIndent = parent.textIndent;
        else if (const std::optional<double> tw = length(v, kHtmlLineWidth))
            s.textIndent = *tw;
        break;
    case CssProp::MarginTop: case CssProp::MarginRight: case CssProp::MarginBottom: case CssProp::MarginLeft: {
        // Index into the four sides. It depends on CssProp listing the margins one after another
        // as top, right, bottom, left, the order of the array; the paddings below need the same.
        const int side = static_cast<int>(d.prop) - static_cast<int>(CssProp::MarginTop);
        if (inherit)
            s.margin[side] = parent.margin[side];
        else if (v == QLatin1String("auto") || initial)
            s.margin[side] = 0;
        else if (const std::optional<double> tw = length(v, kHtmlLineWidth))
            s.margin[side] = *tw;
        break;
    }
    case CssProp::PaddingTop: case CssProp::PaddingRight: case CssProp::PaddingBottom: case CssProp::PaddingLeft: {
        const int side = static_cast<int>(d.prop) - static_cast<int>(CssProp::PaddingTop);
        if (inherit)
            s.padding[side] = parent.padding[side];
        else if (initial)
            s.padding[side] = 0;
        else if (const std::optional<double> tw = length(v, kHtmlLineWidth))
            s.padding[side] = std::max(0.0, *tw);
        break;
    }
    case CssProp::Display:
        // A table display is kept for elements that have it at this point, as a <table> has from
        // Ua; a <div> with "display: table-cell" becomes a block, since only table elements lead
        // to BeginTable and BeginCell. A <table> or <td> can still be turned into a block or
        // inline element.
        if (v == QLatin1String("none"))
            s.display = HtmlDisplay::None;
        else if (v.startsWith(QLatin1String("inline")) || v == QLatin1String("contents") ||
                 v == QLatin1String("ruby"))
            s.display = v == QLatin1String("inline-table") && s.display == HtmlDisplay::Table ? HtmlDisplay::Table
                                                                                              : HtmlDisplay::Inline;
        else if (v == QLatin1String("list-item"))
            s.display = HtmlDisplay::ListItem;
        else if (v == QLatin1String("table"))
            s.display = s.display == HtmlDisplay::Table ? HtmlDisplay::Table : HtmlDisplay::Block;
        else if (v == QLatin1String("table-row-group") || v == QLatin1String("table-header-group") ||
                 v == QLatin1String("table-footer-group"))
            s.display = s.display == HtmlDisplay::RowGroup ? HtmlDisplay::RowGroup : HtmlDisplay::Block;
        else if (v == QLatin1String("table-row"))
            s.display = s.display == HtmlDisplay::Row ? HtmlDisplay::Row : HtmlDisplay::Block;
        else if (v == QLatin1String("table-cell"))
            s.display = s.display == HtmlDisplay::Cell ? HtmlDisplay::Cell : HtmlDisplay::Block;
        else if (v == QLatin1String("table-column") || v == QLatin1String("table-column-group"))
            s.display = HtmlDisplay::None;
        else if (v == QLatin1String("block") || v == QLatin1String("flex") || v == QLatin1String("grid") ||
                 v == QLatin1String("flow-root") || v == QLatin1String("table-caption") ||
                 v == QLatin1String("run-in"))
            s.display = HtmlDisplay::Block;
        break;
    case CssProp::Visibility:
        // Hidden elements are still walked, and each text looks at the flag of its own parent, so
        // a visible element inside a hidden one shows its text.
        if (inherit)
            s.visible = parent.visible;
        else if (v == QLatin1String("hidden") || v == QLatin1String("collapse"))
            s.visible = false;
        else if (v == QLatin1String("visible") || initial)
            s.visible = true;
        break;
    case CssProp::ListStyleType:
        if (inherit)
            s.listType = parent.listType;
        else if (!v.isEmpty() && !v.contains(QLatin1Char('(')) && !v.contains(QLatin1Char('"')))
            s.listType = initial ? QStringLiteral("disc") : v;
        break;
    case CssProp::WhiteSpace:
        if (inherit)
            s.space = parent.space;
        else if (v == QLatin1String("pre") || v == QLatin1String("pre-wrap") || v == QLatin1String("break-spaces"))
            s.space = HtmlWhiteSpace::Pre;
        else if (v == QLatin1String("pre-line"))
            s.space = HtmlWhiteSpace::PreLine;
        else if (v == QLatin1String("normal") || v == QLatin1String("nowrap") || initial)
            s.space = HtmlWhiteSpace::Normal;
        break;
    case CssProp::Width:
        // Per cent are kept as such and turned into twips in EndTable, with 100 as the most. Zero
        // and negative widths are ignored, so a width above 0 means that one was given.
        if (v.endsWith(QLatin1Char('%'))) {
            bool ok = false;
            const double pct = v.chopped(1).trimmed().toDouble(&ok);
            if (ok && pct > 0) {
                s.width = std::min(pct, 100.0);
                s.widthPercent = true;
            }
        } else if (const std::optional<double> tw = length(v, 0); tw && *tw > 0) {
            s.width = *tw;
            s.widthPercent = false;
        }
        break;
    }
}

// The style comes together in layers: the parent's style, the element's defaults, its
// declarations, then the decorations and the background merged at the end. It must run before
// Enter raises listDepth_ for the element, as Ua reads that depth.
HtmlStyle HtmlDocumentBuilder::Compute(int node, const HtmlStyle& parent)
{
    const HtmlNode& n = N(node);
    HtmlStyle s = parent;   // the inherited properties, and
    s.ResetOwn();           // the element's own as they start
    // An inline element continues the background of the inline elements around it. Below a block
    // it starts without one, as the block's own goes to the paragraph.
    s.runBg = parent.display == HtmlDisplay::Inline ? parent.runBg : -1;
    int ownDecoration = 0;
    int vertical = -1;   // not set
    Ua(n, s, ownDecoration, listDepth_);
    if (n.tag == HT::Sub)
        vertical = csSubscript;
    else if (n.tag == HT::Sup)
        vertical = csSuperscript;
    decls_.clear();
    sheets_.Declarations(dom_, node, decls_);
    // The font size first: lengths in em of the element's other
    // properties measure it.
    for (const CssDeclaration& d : decls_)
        if (d.prop == CssProp::FontSize)
            Apply(d, s, parent, ownDecoration, vertical);
    for (const CssDeclaration& d : decls_)
        if (d.prop != CssProp::FontSize)
            Apply(d, s, parent, ownDecoration, vertical);
    int carried = parent.decoration;
    // A new position replaces the carried one, while underline and strike-out go on: <sub> inside
    // <sup> is subscript, not both.
    if (vertical >= 0)
        carried &= ~(csSuperscript | csSubscript);
    // The maximum turns "not set" into no bits at all; merged as it is, -1 would set every bit of
    // the style.
    s.decoration = carried | ownDecoration | std::max(vertical, 0);
    if (s.display == HtmlDisplay::Inline) {
        if (s.bg >= 0)
            s.runBg = s.bg;
    } else {
        s.runBg = -1;
    }
    if (n.IsHtml(HT::A))
        if (const QString* href = n.Attr(QLatin1String("href"))) {
            // The innermost link wins, as inner elements overwrite the inherited one. An empty
            // address still makes a link.
            s.link = node;
            s.href = href->trimmed();
        }
    return s;
}

// ---- paragraphs

void HtmlDocumentBuilder::OpenParagraph()
{
    par_ = Paragraph();
    parOpen_ = true;
    lineStart_ = true;
    pendingSpace_ = false;
    brPending_ = false;
    lastLink_ = -1;
    const Frame* f = TopFrame();
    if (!f)
        return;
    // The bounds are 0 to 31,680 twips (22 inches), so indents that add up to less than zero
    // become none. As with the attributes below, nothing is written for a value of zero.
    if (const int left = HtmlClamp(f->indentLeft, 0, 31680))
        par_.attrs[IndentLeft] = left;
    if (const int right = HtmlClamp(f->indentRight, 0, 31680))
        par_.attrs[IndentRight] = right;
    if (f->align)
        par_.attrs[Alignment] = f->align;
    if (f->bg >= 0)
        par_.attrs[BGColor] = f->bg;
    if (const int before = HtmlClamp(pendingTop_, 0, 31680))
        par_.attrs[SpaceBefore] = before;
    // Used up here, so the space goes to the first paragraph of a block and not to those after it.
    pendingTop_ = 0;
    // The label of the list item this paragraph starts.
    Frame* item = nullptr;
    // Looks from the innermost frame outwards and stops at another container, so a label from
    // outside a cell is not written into it. The count ends the search at once where no label
    // waits, which spares deep pages a walk over all frames for each paragraph.
    for (auto it = frames_.rbegin(); pendingLabels_ > 0 && it != frames_.rend() && it->container == out_.back();
         ++it)
        if (it->labelPending) {
            item = &*it;
            break;
        }
    if (item) {
        item->labelPending = false;
        --pendingLabels_;
        if (!item->label.isEmpty()) {
            // The list added 360 twips to the left indent and the first line goes back by as much:
            // in a list at the margin the label stands at 0 and the lines below start at 360. A
            // first-line indent from the style sheet is not used for such a paragraph.
            par_.attrs[IndentFirst] = -360;
            par_.items.push_back(Inline::Run(item->label + QLatin1Char('\t'), item->labelAttr));
        }
    } else if (const int first = HtmlClamp(f->textIndent, -31680, 31680)) {
        par_.attrs[IndentFirst] = first;
    }
}

void HtmlDocumentBuilder::CloseParagraph()
{
    // Without an open paragraph nothing happens, so callers close freely before they start
    // anything new.
    if (!parOpen_)
        return;
    // A blank before the end of a line and a line break that ends the
    // paragraph's last line are no text of it.
    pendingSpace_ = false;
    brPending_ = false;
    // One no-break space alone is how pages write an empty paragraph (our
    // writer too): a browser shows an empty line, and so it is read.
    if (par_.items.size() == 1 && par_.items.front().kind == Inline::Text &&
        par_.items.front().text == QStringView(u"\u00A0"))
        par_.items.clear();
    // A paragraph without content is added as well: that is how empty preformatted lines, <hr> and
    // empty list items come into the model.
    out_.back()->push_back(Block::Of(std::move(par_)));
    par_ = Paragraph();
    parOpen_ = false;
    lineStart_ = true;
}

// Before visible content: the paragraph, then a pending line break and
// blank.
void HtmlDocumentBuilder::Content()
{
    if (!parOpen_)
        OpenParagraph();
    // A break and a blank do not wait together: LineBreak drops the blank and sets lineStart_, and
    // AddText holds no blank back at the start of a line.
    if (brPending_) {
        brPending_ = false;
        AppendRun(QStringLiteral("\n"), brAttr_, brLink_, brHref_);
    }
    if (pendingSpace_) {
        pendingSpace_ = false;
        AppendRun(QStringLiteral(" "), spaceAttr_, spaceLink_, spaceHref_);
    }
}

void HtmlDocumentBuilder::AppendRun(const QString& text, const CharAttr& attr, int link, const QString& href)
{
    std::vector<Inline>& items = par_.items;
    // Runs of one link go into one field. In <a>one <b>two</b></a> the field holds "one " and a
    // bold "two": the blank waited with the plain format and joins the first run. A different <a>
    // starts a new field even right after this one.
    if (link >= 0) {
        if (!items.empty() && items.back().kind == Inline::Hyperlink && lastLink_ == link) {
            std::vector<Inline>& c = items.back().content;
            if (!c.empty() && c.back().kind == Inline::Text && c.back().attr == attr)
                c.back().text += text;
            else
                c.push_back(Inline::Run(text, attr));
        } else {
            items.push_back(Inline::Field(Inline::Hyperlink, href, {Inline::Run(text, attr)}));
            lastLink_ = link;
        }
        return;
    }
    // Text outside links joins the last run where the formats are equal, so a long text without
    // changes of format stays one run.
    lastLink_ = -1;
    if (!items.empty() && items.back().kind == Inline::Text && items.back().attr == attr)
        items.back().text += text;
    else
        items.push_back(Inline::Run(text, attr));
}

// Splits the text into chunks without folded blanks. "a  b" gives "a", a blank that waits, the
// second blank dropped, then Content writes " " before "b". What waits at the end of one call is
// still there for the next, so blanks fold across elements too.
void HtmlDocumentBuilder::AddText(QStringView text, const HtmlStyle& s)
{
    const CharAttr attr = HtmlCharAttr(s);
    QString chunk;
    const auto flush = [&] {
        if (!chunk.isEmpty()) {
            AppendRun(chunk, attr, s.link, s.href);
            chunk.clear();
        }
    };
    for (const QChar c0 : text) {
        QChar c = c0;
        if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t') && c != QLatin1Char('\f') &&
            c != QLatin1Char('\r'))
            continue;   // control characters show nothing
        if (c == QLatin1Char('\n') && s.space != HtmlWhiteSpace::Normal) {
            // A line of preformatted text ends its paragraph.
            flush();
            // Opened first even if the line has nothing in it, so that an empty line gives an
            // empty paragraph: "a", two line feeds and "b" make three paragraphs.
            if (!parOpen_)
                OpenParagraph();
            CloseParagraph();
            continue;
        }
        if (IsHtmlBlank(c) && (s.space != HtmlWhiteSpace::Pre || c == QLatin1Char('\f'))) {
            // The chunk has to be written before a blank is noted, or the blank would come out in
            // front of the text it follows.
            flush();
            if (!lineStart_ && !pendingSpace_) {
                pendingSpace_ = true;
                spaceAttr_ = attr;
                spaceLink_ = s.link;
                spaceHref_ = s.href;
            }
            continue;
        }
        // At the first visible character of a chunk, and before lineStart_ changes: this opens the
        // paragraph and writes the break or blank that waited.
        if (chunk.isEmpty())
            Content();
        chunk += c;
        lineStart_ = false;
    }
    flush();
}

void HtmlDocumentBuilder::LineBreak(const HtmlStyle& s)
{
    if (!parOpen_)
        OpenParagraph();
    // A second break proves that the first one has a line after it, so the first is written and
    // the new one waits: "a<br><br>" at the end of a block becomes "a" and one line feed.
    if (brPending_)
        AppendRun(QStringLiteral("\n"), brAttr_, brLink_, brHref_);
    pendingSpace_ = false;
    brPending_ = true;
    brAttr_ = HtmlCharAttr(s);
    brLink_ = s.link;
    brHref_ = s.href;
    lineStart_ = true;
}

// List items whose label has not been written yet, before a nested list
// item or a table: the label gets a paragraph of its own.
void HtmlDocumentBuilder::FlushPendingLabels()
{
    CloseParagraph();
    if (pendingLabels_ == 0)
        return;
    // Every new list item passes here before it is added, so at most one label per container waits
    // and a single paragraph is enough for it.
    for (const Frame& f : frames_)
        if (f.container == out_.back() && f.labelPending) {
            OpenParagraph();   // takes the innermost pending label
            CloseParagraph();
        }
}

void HtmlDocumentBuilder::BeginBlock(const HtmlStyle& s, bool listContainer, bool listItem, int node)
{
    // The paragraph and the waiting labels belong to the blocks around, so they must be finished
    // before the new frame is on the stack; afterwards they would take its indents.
    CloseParagraph();
    if (listItem)
        FlushPendingLabels();
    Frame f;
    const Frame* parent = TopFrame();
    f.container = out_.back();
    // The margins, paddings and background of <html> and <body> are the
    // page's, not its paragraphs'.
    const bool page = N(node).IsHtml(HT::Html) || N(node).IsHtml(HT::Body);
    // The model's paragraph has one distance per side, so margin and padding are added together.
    const double margin[4] = {page ? 0 : s.margin[0] + s.padding[0], page ? 0 : s.margin[1] + s.padding[1],
                              page ? 0 : s.margin[2] + s.padding[2], page ? 0 : s.margin[3] + s.padding[3]};
    // Indents add up from block to block: a list inside a <blockquote> gets 600 + 360 = 960 twips.
    f.indentLeft = (parent ? parent->indentLeft : 0) + margin[3] + (listContainer ? 360 : 0);
    f.indentRight = (parent ? parent->indentRight : 0) + margin[1];
    // A block without a background shows the one of the block around it, so the colour is handed
    // down from frame to frame.
    f.bg = s.bg >= 0 && !page ? s.bg : parent ? parent->bg : -1;
    f.align = s.align;
    f.textIndent = s.textIndent;
    f.list = listContainer;
    // This frame is about to be pushed, so the present size is the index it will have.
    f.listAt = listContainer ? static_cast<int>(frames_.size()) : parent ? parent->listAt : -1;
    if (listContainer && N(node).IsHtml(HT::Ol))
        f.counter = HtmlInteger(N(node).Attr(QLatin1String("start"))).value_or(1);
    if (listItem) {
        Frame* list = parent && parent->listAt >= 0 ? &frames_[static_cast<size_t>(parent->listAt)] : nullptr;
        qint64 number = list ? list->counter : 1;
        // A `value` also moves the list's counter: after <li value="5"> the next item is number 6.
        if (const std::optional<qint64> value = HtmlInteger(N(node).Attr(QLatin1String("value"))))
            number = *value;
        if (list)
            list->counter = number + 1;
        f.labelPending = true;
        ++pendingLabels_;
        // The type comes through the inherited style, from the list or a style sheet. An item
        // outside any list has none and gets a bullet.
        f.label = HtmlListLabel(s.listType.isEmpty() ? QStringLiteral("disc") : s.listType, number);
        f.labelAttr = HtmlCharAttr(s);
    }
    // Spaces of nested blocks that start together collapse to the largest instead of adding up:
    // 200 outside and 100 inside give 200 twips.
    pendingTop_ = std::max(pendingTop_, margin[0]);
    f.marginBottom = margin[2];
    f.blocksAtStart = out_.back()->size();
    frames_.push_back(std::move(f));
}

void HtmlDocumentBuilder::EndBlock()
{
    CloseParagraph();
    if (frames_.back().labelPending) {   // an empty item: its label
        OpenParagraph();
        CloseParagraph();
    }
    // Taken out before PopFrame removes the frame; its container and margin are needed below.
    const Frame f = std::move(frames_.back());
    PopFrame();
    std::vector<Block>& blocks = *f.container;
    // The space after goes to the block's last paragraph, and again the larger of nested ones
    // counts. Where the block wrote nothing or ends in a table, there is no such paragraph and the
    // space waits for the next one.
    if (f.container == out_.back() && blocks.size() > f.blocksAtStart && blocks.back().kind == Block::Par) {
        AttrSet& a = blocks.back().par.attrs;
        if (const int after = HtmlClamp(std::max<double>(AttrValue(a, SpaceAfter), f.marginBottom), 0, 31680))
            a[SpaceAfter] = after;
    } else {
        pendingTop_ = std::max(pendingTop_, f.marginBottom);
    }
}

// ---- tables

void HtmlDocumentBuilder::BeginTable(int node)
{
    // The table will be added to the container at its end, so the text before it must be there
    // first.
    CloseParagraph();
    FlushPendingLabels();
    auto t = std::make_unique<TableBuild>();
    t->node = node;
    // Rows that stand in no group belong to the body.
    t->group = &t->body;
    tables_.push_back(std::move(t));
}

void HtmlDocumentBuilder::BeginCell(int node, const HtmlStyle& s)
{
    TableBuild& t = *tables_.back();
    if (!t.group)
        t.group = &t.body;
    // A cell without a row around it gets one, so that back() below has an element.
    if (t.group->empty())
        t.group->emplace_back();
    RowBuild& row = t.group->back();
    CellBuild& c = row.cells.emplace_back();
    const HtmlNode& n = N(node);
    c.columns = std::max<qint64>(1, HtmlInteger(n.Attr(QLatin1String("colspan"))).value_or(1));
    // 0 is kept as "to the last row" and settled in EndTable; negative values and no value count
    // as 1.
    c.rows = HtmlInteger(n.Attr(QLatin1String("rowspan"))).value_or(1);
    if (c.rows < 0)
        c.rows = 1;
    c.width = s.width;
    c.widthPercent = s.widthPercent;
    // From here on paragraphs and nested tables go into the cell. Both stacks are pushed here and
    // popped in EndCell, and the reference stays good because the cells live in deques.
    out_.push_back(&c.cell.blocks);
    // The space that waits outside must not reach the cell's first paragraph, so it is put aside
    // and comes back in EndCell.
    savedTops_.push_back(pendingTop_);
    pendingTop_ = 0;
    // The cell's paragraphs: its alignment and first-line indent.
    Frame f;
    f.container = out_.back();
    f.align = s.align;
    f.textIndent = s.textIndent;
    frames_.push_back(std::move(f));
}

void HtmlDocumentBuilder::EndCell()
{
    CloseParagraph();
    if (frames_.back().labelPending) {
        OpenParagraph();
        CloseParagraph();
    }
    PopFrame();
    out_.pop_back();
    // Space left over at the cell's end is dropped here in favour of the space from outside.
    pendingTop_ = savedTops_.back();
    savedTops_.pop_back();
}

void HtmlDocumentBuilder::EndTable()
{
    CloseParagraph();
    std::unique_ptr<TableBuild> tb = std::move(tables_.back());
    tables_.pop_back();
    // Head, body and foot in this order, wherever the groups stand in the page: a <tfoot> written
    // before the body still comes last.
    std::vector<RowBuild*> rows;
    for (std::deque<RowBuild>* g : {&tb->head, &tb->body, &tb->foot})
        for (RowBuild& r : *g)
            rows.push_back(&r);
    // The cells the table asks for, spans as written: too many for all
    // tables together is damaged text.
    cells_.StartTable();
    // Counted before the grid is built, so an absurd span is refused before memory is asked for
    // it. The counter lives as long as the builder and adds up all tables of the page.
    for (RowBuild* r : rows) {
        cells_.StartRow();
        for (const CellBuild& c : r->cells)
            cells_.Cell(c.columns, c.rows == 0 ? 1 : c.rows);
    }
    cells_.EndTable();
    if (cells_.Cells() > kMaxHtmlTableCells)
        throw FormatError("Die Tabellen des HTML-Textes sind zu groß: mehr als 100.000 Zellen");

    // The grid, spans as browsers hold them (at most 1,000 columns; a row
    // span of 0 reaches to the last row).
    const qint64 rowCount = static_cast<qint64>(rows.size());
    // One place of the grid. A cell that spans several places is entered in each of them with the
    // row and column where it starts, which later tells its first place from the covered ones.
    struct Slot {
        CellBuild* cell = nullptr;
        qint64 row = 0, column = 0;   // where the cell starts
    };
    // Example: the first row holds A over two rows and B, the second row C. A takes column 0 of
    // both rows and B column 1 of the first; C finds column 0 taken and moves to column 1.
    std::vector<std::vector<Slot>> grid(rows.size());
    qint64 width = 0;
    for (qint64 r = 0; r < rowCount; ++r) {
        qint64 c = 0;
        for (CellBuild& cell : rows[static_cast<size_t>(r)]->cells) {
            std::vector<Slot>& line = grid[static_cast<size_t>(r)];
            while (c < static_cast<qint64>(line.size()) && line[static_cast<size_t>(c)].cell)
                ++c;
            cell.columns = std::clamp<qint64>(cell.columns, 1, 1000);
            // No cell reaches below the last row, so the rows written into the grid below all
            // exist.
            cell.rows = std::clamp<qint64>(cell.rows == 0 ? rowCount - r : cell.rows, 1, rowCount - r);
            for (qint64 dr = 0; dr < cell.rows; ++dr) {
                std::vector<Slot>& l = grid[static_cast<size_t>(r + dr)];
                if (static_cast<qint64>(l.size()) < c + cell.columns)
                    l.resize(static_cast<size_t>(c + cell.columns));
                for (qint64 dc = 0; dc < cell.columns; ++dc) {
                    Slot& slot = l[static_cast<size_t>(c + dc)];
                    // Where spans overlap, the cell that came first keeps the place.
                    if (!slot.cell)
                        slot = {&cell, r, c};
                }
            }
            c += cell.columns;
            width = std::max(width, c);
        }
    }
    if (width == 0)
        return;   // no cells: nothing to show
    // Column widths: as the cells give them, else equal shares of the line.
    std::vector<int> widths(static_cast<size_t>(width),
                            std::max(20, static_cast<int>(kHtmlLineWidth) / static_cast<int>(width)));
    // A column takes its width from the first one-column cell that gives one, searched row by row;
    // cells across several columns say nothing about it. "25%" gives 2409.5, rounded to 2410
    // twips. With no width given, three columns get 9638 / 3 = 3212 each.
    std::vector<bool> given(static_cast<size_t>(width), false);
    for (qint64 r = 0; r < rowCount; ++r)
        for (qint64 c = 0; c < static_cast<qint64>(grid[static_cast<size_t>(r)].size()); ++c) {
            const Slot& s = grid[static_cast<size_t>(r)][static_cast<size_t>(c)];
            if (!s.cell || s.row != r || s.column != c || s.cell->columns != 1 || s.cell->width <= 0 ||
                given[static_cast<size_t>(c)])
                continue;
            given[static_cast<size_t>(c)] = true;
            widths[static_cast<size_t>(c)] =
                std::max(20, s.cell->widthPercent ? HtmlClamp(s.cell->width * kHtmlLineWidth / 100, 0, 9638)
                                                  : HtmlClamp(s.cell->width, 0, 31680));
        }
    Table table;
    for (qint64 r = 0; r < rowCount; ++r) {
        Row row;
        std::vector<Slot>& line = grid[static_cast<size_t>(r)];
        // Every row gets the full width, so that short rows are filled up with empty cells.
        line.resize(static_cast<size_t>(width));
        for (qint64 c = 0; c < width;) {
            const Slot& s = line[static_cast<size_t>(c)];
            Cell made;
            const qint64 span = s.cell ? s.cell->columns : 1;
            if (span > 1)
                made.attrs[ColSpan] = static_cast<int>(span);
            // A cell across several columns takes its first column's width times its span, held
            // between 20 and 31,680 twips.
            made.attrs[COLWIDTH] = std::max<int>(20, static_cast<int>(std::min<qint64>(
                                                         widths[static_cast<size_t>(c)] * span, 31680)));
            if (!s.cell) {
                made.blocks.push_back(Block::Of(Paragraph{}));   // a row shorter than the widest
            } else if (s.row != r) {
                made.attrs[RowMerged] = 2;   // covered by the cell above
                made.blocks.push_back(Block::Of(Paragraph{}));
            } else {
                // 1 marks the cell that spans rows, 2 the places it covers below. In the example
                // above, A has 1 in the first row and the second row starts with an empty cell
                // marked 2.
                if (s.cell->rows > 1)
                    made.attrs[RowMerged] = 1;
                // The content goes to the starting row alone. Every cell of the model ends up with
                // at least one paragraph, here and in the two cases above.
                made.blocks = std::move(s.cell->cell.blocks);
                if (made.blocks.empty())
                    made.blocks.push_back(Block::Of(Paragraph{}));
            }
            row.cells.push_back(std::move(made));
            c += span;
        }
        table.rows.push_back(std::move(row));
    }
    out_.back()->push_back(Block::Of(std::move(table)));
    // The space that waited before the table is not carried over to the paragraph after it.
    pendingTop_ = 0;
}

// ---- elements

QString HtmlDocumentBuilder::SelectedOption(int select) const
{
    // The option a closed list shows: the first one selected, else the
    // first one.
    int first = -1, chosen = -1;
    std::vector<int> stack{N(select).first};
    while (!stack.empty() && chosen < 0) {
        const int n = stack.back();
        stack.pop_back();
        if (n < 0)
            continue;
        // The sibling is pushed before the first child, so the child comes off the stack first and
        // the options are met in document order, also those inside an <optgroup>.
        stack.push_back(N(n).next);
        if (N(n).IsHtml(HT::Option)) {
            if (first < 0)
                first = n;
            if (N(n).Attr(QLatin1String("selected")))
                chosen = n;
        } else if (N(n).kind == HtmlNode::Element) {
            stack.push_back(N(n).first);
        }
    }
    const int option = chosen >= 0 ? chosen : first;
    QString text;
    if (option < 0)
        return text;
    std::vector<int> stack2{N(option).first};
    while (!stack2.empty()) {
        const int n = stack2.back();
        stack2.pop_back();
        if (n < 0)
            continue;
        stack2.push_back(N(n).next);
        if (N(n).kind == HtmlNode::Text)
            text += N(n).name;
        else
            stack2.push_back(N(n).first);
    }
    // Blanks and line feeds of the source are folded and cut off at both ends, as the text may be
    // spread over several lines.
    return text.simplified();
}

// Text inside SVG and MathML, which the reader leaves out: a browser
// shows it (but not the titles, descriptions and style sheets of a
// drawing).
void HtmlDocumentBuilder::CountLostText(int node)
{
    // One text that is not blank settles the question, so the walk ends there. The flag is not
    // taken back; LoadHtmlFrom looks at it only where the document came out empty.
    std::vector<int> stack{node};
    while (!stack.empty() && !lostText_) {
        const int n = stack.back();
        stack.pop_back();
        const HtmlNode& x = N(n);
        if (x.kind == HtmlNode::Text) {
            lostText_ = !x.name.trimmed().isEmpty();
            continue;
        }
        if (x.name == QLatin1String("title") || x.name == QLatin1String("desc") ||
            x.name == QLatin1String("style") || x.name == QLatin1String("script") ||
            x.name == QLatin1String("metadata"))
            continue;
        for (int c = x.first; c >= 0; c = N(c).next)
            stack.push_back(c);
    }
}

// Opens one node. An element that gets children to walk is pushed on path_ and closed by Leave;
// returning before that push leaves out everything below the node.
void HtmlDocumentBuilder::Enter(int node, const HtmlStyle& parent)
{
    const HtmlNode& n = N(node);
    if (n.kind == HtmlNode::Text) {
        // Text has no style of its own and takes the one of the element it stands in.
        if (parent.visible)
            AddText(n.name, parent);
        return;
    }
    if (n.space != HtmlNode::Html) {
        if (parent.visible && parent.display != HtmlDisplay::None)
            CountLostText(node);
        return;
    }
    HtmlStyle s = Compute(node, parent);
    if (s.display == HtmlDisplay::None)
        return;
    switch (n.tag) {
    case HT::Br:
        if (s.visible)
            LineBreak(s);
        return;
    case HT::Hr:
        // A rule becomes an empty paragraph with the indents and spaces of its block.
        BeginBlock(s, false, false, node);
        OpenParagraph();
        EndBlock();
        return;
    case HT::Select:
        if (s.visible)
            AddText(SelectedOption(node), s);
        return;
    default:
        break;
    }
    Role role = Role::Inline;
    bool listContainer = false;
    switch (s.display) {
    case HtmlDisplay::Inline:
        break;
    case HtmlDisplay::Table:
        // Counts the tables open around this one. Beyond the limit no TableBuild is made, and the
        // roles of rows and cells below turn into Block through the check of the parent's role.
        if (static_cast<int>(tables_.size()) < kHtmlMaxTableNesting) {
            role = Role::Table;
            BeginTable(node);
        } else {
            role = Role::Block;   // nested too deep: its cells' blocks in the cell around it
        }
        break;
    case HtmlDisplay::RowGroup:
    case HtmlDisplay::Row:
    case HtmlDisplay::Cell:
        // Parts of a table the reader builds; inside a table nested too
        // deep, blocks.
        if (!path_.empty() && !tables_.empty() &&
            (path_.back().role == Role::Table || path_.back().role == Role::Group ||
             path_.back().role == Role::Row)) {
            TableBuild& t = *tables_.back();
            if (s.display == HtmlDisplay::RowGroup) {
                role = Role::Group;
                // All <tbody> groups of a table collect their rows in the same list, one after
                // another.
                t.group = n.IsHtml(HT::Thead) ? &t.head : n.IsHtml(HT::Tfoot) ? &t.foot : &t.body;
            } else if (s.display == HtmlDisplay::Row) {
                role = Role::Row;
                // A row directly in the table belongs to the body, even if a <thead> before it
                // left `group` on the head.
                if (path_.back().role == Role::Table)
                    t.group = &t.body;
                t.group->emplace_back();
            } else {
                role = Role::Cell;
                BeginCell(node, s);
            }
        } else {
            role = Role::Block;
        }
        break;
    case HtmlDisplay::Block:
    case HtmlDisplay::ListItem:
    case HtmlDisplay::None:
        role = Role::Block;
        break;
    }
    if (role == Role::Block) {
        // Decided by the tag, so a list whose display is changed to another kind of block still
        // counts its items, and an inline one does not.
        listContainer = (n.tag == HT::Ol || n.tag == HT::Ul || n.tag == HT::Menu || n.tag == HT::Dir);
        BeginBlock(s, listContainer, s.display == HtmlDisplay::ListItem, node);
        if (listContainer)
            ++listDepth_;
    }
    // Last, because the roles above are chosen by the parent, which must still be on top of path_
    // until here.
    path_.push_back({node, n.first, std::move(s), role, listContainer});
}

void HtmlDocumentBuilder::Leave(Visit& v)
{
    // Undoes what Enter opened, in reverse. Inline elements, groups and rows have opened nothing
    // that needs closing.
    switch (v.role) {
    case Role::Block:
        if (v.listContainer)
            --listDepth_;
        EndBlock();
        break;
    case Role::Table:
        EndTable();
        break;
    case Role::Cell:
        EndCell();
        break;
    default:
        break;
    }
}

Document HtmlDocumentBuilder::Build()
{
    out_.push_back(&doc_.sections.front().body);
    HtmlStyle root;
    root.display = HtmlDisplay::Block;
    // Node 0 is the root of the tree and has no look of its own; its children start from the plain
    // block style above.
    for (int n = N(0).first; n >= 0; n = N(n).next) {
        Enter(n, root);
        while (!path_.empty()) {
            Visit& v = path_.back();
            const int child = v.next;
            if (child < 0) {
                // Taken off the path before it is closed, so path_ holds just the elements still
                // open.
                Visit done = std::move(path_.back());
                path_.pop_back();
                Leave(done);
                continue;
            }
            // Moved on before the child is entered, so the walk continues with the next sibling
            // once the child's own elements are done.
            v.next = N(child).next;
            // Enter may push onto path_ while this reference is in use; a deque leaves its
            // elements in place then, whereas a vector could move them.
            const HtmlStyle& style = v.style;
            Enter(child, style);
        }
    }
    CloseParagraph();
    return std::move(doc_);
}

// ---- the page's style sheets

QString HtmlSheetText(const QByteArray& bytes)
{
    // Decoded like a page without a named character set: byte order mark, then UTF-8 if the bytes
    // allow it, else Windows-1252.
    QString text;
    if (DecodeByteOrderMark(bytes, text))
        return text;
    auto toUtf16 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = toUtf16(bytes);
    return toUtf16.hasError() ? HtmlWin1252(bytes) : text;
}

// Joins the texts directly below the node and does not go deeper.
QString HtmlTextOf(const HtmlDom& dom, int node)
{
    QString text;
    for (int c = dom.nodes[static_cast<size_t>(node)].first; c >= 0; c = dom.nodes[static_cast<size_t>(c)].next)
        if (dom.nodes[static_cast<size_t>(c)].kind == HtmlNode::Text)
            text += dom.nodes[static_cast<size_t>(c)].name;
    return text;
}

// The <style> and <link rel="stylesheet"> elements of the page in
// document order (not those of templates, drawings and formulas), each
// for the screen.
void CollectHtmlSheets(const HtmlDom& dom, HtmlStyleSheets& sheets, const HtmlPageFolder* folder)
{
    QString base;   // the page
    // Set when <base> points to an absolute path or an address with a scheme. References then mean
    // places outside the folder, so no sheet is read at all, rather than a wrong one from beside
    // the page.
    bool baseElsewhere = false;
    int reads = 0;
    const CssSheetReader read = [&](const QString& href, const QString& from) -> std::optional<CssSheetText> {
        // Bounds the files read for the whole page to 32, because the same reader is also handed
        // to the sheets for the references they make themselves.
        if (!folder || !folder->IsOpen() || baseElsewhere || reads >= 2 * kHtmlMaxLinkedSheets)
            return std::nullopt;
        const std::optional<QString> path = ResolveHtmlReference(href, from);
        if (!path)
            return std::nullopt;
        // Counted before reading, so a file that is missing or too large uses up one of the reads
        // too.
        ++reads;
        const std::optional<QByteArray> bytes = folder->Read(*path);
        if (!bytes)
            return std::nullopt;
        // The resolved path goes along as the sheet's address: what the sheet names is then
        // resolved against the sheet and not against the page.
        return CssSheetText{HtmlSheetText(*bytes), *path};
    };
    bool baseSeen = false;
    int linked = 0;
    std::vector<int> stack{dom.nodes[0].first};
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        if (n < 0)
            continue;
        const HtmlNode& x = dom.nodes[static_cast<size_t>(n)];
        // Sibling first, then the child at the end of the loop, so the child is handled first and
        // the sheets are added in document order. The `continue` below skips the push of the child
        // and with it the whole subtree.
        stack.push_back(x.next);
        if (x.kind != HtmlNode::Element || x.space != HtmlNode::Html || x.tag == HT::Template)
            continue;
        // The first <base> with an address counts, and it applies to the sheets that come after it
        // in the page.
        if (x.tag == HT::Base && !baseSeen) {
            if (const QString* href = x.Attr(QLatin1String("href"))) {
                baseSeen = true;
                const QString h = href->trimmed();
                static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
                if (h.startsWith(QLatin1Char('/')) || h.startsWith(QLatin1Char('\\')) || scheme.match(h).hasMatch())
                    baseElsewhere = true;
                else
                    base = h;
            }
        } else if (x.tag == HT::Style) {
            const QString* media = x.Attr(QLatin1String("media"));
            if (!media || CssMediaApplies(*media))
                sheets.Add(HtmlTextOf(dom, n), base, read);
        } else if (x.tag == HT::Link) {
            const QString* rel = x.Attr(QLatin1String("rel"));
            const QString* href = x.Attr(QLatin1String("href"));
            const QString* media = x.Attr(QLatin1String("media"));
            // `rel` is a list of words: "alternate stylesheet" is a sheet offered for choice and
            // is not read.
            const QStringList rels = rel ? rel->toLower().simplified().split(QLatin1Char(' ')) : QStringList();
            if (href && rels.contains(QLatin1String("stylesheet")) && !rels.contains(QLatin1String("alternate")) &&
                (!media || CssMediaApplies(*media)) && linked < kHtmlMaxLinkedSheets) {
                // Counted whether or not the file can be read, so a page cannot make the reader
                // try more than kHtmlMaxLinkedSheets links.
                ++linked;
                if (const std::optional<CssSheetText> sheet = read(*href, base))
                    sheets.Add(sheet->text, sheet->address, read);
            }
        }
        stack.push_back(x.first);
    }
}

Document LoadHtmlFrom(const QByteArray& text, const HtmlPageFolder* folder)
{
    // The order is fixed: the sheets are found in the finished tree, and the match budget needs
    // the number of elements and the length of all sheets before the builder asks for the first
    // declaration.
    const HtmlTreeResult tree = BuildHtmlTree(DecodeHtml(text));
    HtmlStyleSheets sheets;
    CollectHtmlSheets(tree.dom, sheets, folder);
    const qint64 elements = std::count_if(tree.dom.nodes.begin(), tree.dom.nodes.end(),
                                          [](const HtmlNode& n) { return n.kind == HtmlNode::Element; });
    sheets.SetMatchBudget(kHtmlMatchSteps + kHtmlMatchStepsPerElement * elements +
                          kHtmlMatchStepsPerSheetCharacter * sheets.Characters());
    HtmlDocumentBuilder builder(tree.dom, sheets);
    Document d = builder.Build();
    // Text that a browser shows, and none that the reader takes: a page is
    // never read as an empty text when it is not one.
    if (d.IsEmpty() && builder.LostText())
        throw HtmlWithoutText("Der HTML-Text enthält keinen lesbaren Text.");
    // A document needs at least one paragraph, also where the page was empty.
    if (d.sections.front().body.empty())
        d.sections.front().body.push_back(Block::Of(Paragraph{}));
    return d;
}

} // namespace

QByteArray HtmlMetaCharset(const QByteArray& html)
{
    // The prescan returns only labels it could decode with, so this one needs no further check.
    const QString early = HtmlPrescan(html);
    if (!early.isEmpty())
        return early.toLower().toLatin1();
    // Else the first <meta> of the head, as the tree builder finds it
    // (not in a comment, a script or a title, and only up to where the
    // head ends).
    const QString late = BuildHtmlTree(HtmlWin1252(html), true).headCharset;
    // The label is checked here, as the tree builder's result may be empty or name an encoding
    // that cannot be decoded; both give an empty result.
    return HtmlKnownEncoding(late) ? late.toLatin1() : QByteArray();
}

Document LoadHtml(const QByteArray& text)
{
    return LoadHtmlFrom(text, nullptr);
}

Document LoadHtml(const QByteArray& text, const QString& folder)
{
    // Lives until the page is loaded, so all sheets are read from the same open folder. If the
    // folder cannot be opened, the page still loads, without the sheets it names.
    const HtmlPageFolder pageFolder(folder);
    return LoadHtmlFrom(text, &pageFolder);
}

} // namespace wp
