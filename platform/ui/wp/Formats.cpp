// Word-processor layer: format detection, dispatch to the readers and
// writers, plain text, files and selections.
#include "platform/ui/wp/Formats.h"

#include "platform/rtl/Win1252.h"
#include "platform/ui/system/FolderFiles.h"
#include "platform/ui/system/WholeFiles.h"
#include "platform/ui/wp/Codepages.h"
#include "platform/ui/wp/html/HtmlFormat.h"
#include "platform/ui/wp/RtfFormat.h"

#include <QFileInfo>

namespace wp {

namespace {

// HTML as other programs hand it over: a whole page or a fragment that
// starts with a common element.
bool LooksLikeHtml(const QByteArray& text)
{
    // Only the first 1024 bytes are judged, blanks included, and in lower case so that the tests
    // below match tags in any case.
    const QByteArray head = text.left(1024).trimmed().toLower();
    if (head.startsWith("<!doctype html") || head.contains("<html") || head.contains("<body"))
        return true;
    if (!head.startsWith('<'))
        return false;
    static const char* const tags[] = {"p", "div", "span", "b", "i", "u", "br", "table", "h1", "h2", "h3",
                                       "h4", "h5", "h6", "ul", "ol", "li", "font", "meta", "head", "style",
                                       "a", "strong", "em", "title", "pre", "blockquote", "!--"};
    for (const char* t : tags) {
        const QByteArray open = QByteArray("<") + t;
        // The character behind the name must end it: "<b>" and "<b " match "b", "<bold>" does not.
        // The size test comes before the index, which would otherwise run past a text that is just
        // "<b". A comment needs no such end.
        if (head.startsWith(open) &&
            (head.size() == open.size() || QByteArray(" >/\t\r\n").contains(head[open.size()]) ||
             open == "<!--"))
            return true;
    }
    return false;
}

// RTF is known by how it begins ("{\rtf", blanks before it), never by a
// "{\rtf1" that a page or a plain text mentions further on.
bool StartsAsRtf(const QByteArray& text)
{
    return text.left(1024).trimmed().startsWith("{\\rtf");
}

// Declared ahead because LoadDocument calls it, and it calls LoadDocument in turn for text with a
// byte-order mark.
Document LoadDocumentIn(const QByteArray& text, const QString& format, const QString& folder);

} // namespace

QString DetectFormat(const QByteArray& raw)
{
    QString decoded;
    const QByteArray text = DecodeByteOrderMark(raw, decoded) ? decoded.toUtf8() : raw;
    // Sought anywhere and before the other tests, so the marker wins even in a text that begins
    // like RTF or HTML.
    if (text.contains(kNativeMarker))
        return QStringLiteral("WPTOOLS");
    if (StartsAsRtf(text))
        return QStringLiteral("RTF");
    if (LooksLikeHtml(text))
        return QStringLiteral("HTML");
    return QStringLiteral("ANSI");
}

bool IsFormattedText(const QByteArray& text)
{
    QString decoded;
    // HTML gives false here, so ReplaceSelection inserts "<b>x</b>" as literal characters,
    // although DetectFormat would call it HTML.
    return text.contains(kNativeMarker) ||
           StartsAsRtf(DecodeByteOrderMark(text, decoded) ? decoded.toUtf8() : text);
}

QString FormatForFileName(const QString& fileName)
{
    const QString ext = QFileInfo(fileName).suffix().toUpper();
    if (ext == QLatin1String("RTF"))
        return QStringLiteral("RTF");
    if (ext == QLatin1String("HTM") || ext == QLatin1String("HTML"))
        return QStringLiteral("HTML");
    if (ext == QLatin1String("TXT"))
        return QStringLiteral("ANSI");
    return QStringLiteral("WPTOOLS");
}

Document LoadDocument(const QByteArray& text, const QString& format)
{
    return LoadDocumentIn(text, format, QString());
}

namespace {

// `folder`: where an opened page's references lead (empty: nowhere).
Document LoadDocumentIn(const QByteArray& text, const QString& format, const QString& folder)
{
    const QString f = format.toUpper() == QLatin1String("AUTO") ? DetectFormat(text) : format.toUpper();
    QString decoded;
    if (f == QLatin1String("RTF") && text.startsWith("\xEF\xBB\xBF"))
        return LoadRtf(text.mid(3)); // RTF is bytes: its 8-bit text stays as written
    // HTML is left out because LoadHtml decodes the mark itself and needs the original bytes.
    if (DecodeByteOrderMark(text, decoded) && f != QLatin1String("HTML")) {
        // UTF-8 or UTF-16 with a byte-order mark: plain text as it is, the
        // formats (plain ASCII) through UTF-8.
        if (f == QLatin1String("ANSI")) {
            Document d;
            // CR LF is tested first, since such a text also ends with LF and would keep a stray
            // CR. Only one line end goes: "a\r\n\r\n" becomes "a\r\n".
            if (decoded.endsWith(QStringLiteral("\r\n")))
                decoded.chop(2);
            else if (decoded.endsWith(QLatin1Char('\n')))
                decoded.chop(1);
            d.SetPlainText(decoded);
            return d;
        }
        // Hands on the resolved name, so the format is not detected again. The folder can be
        // dropped because only HTML uses it, and HTML does not get here.
        return LoadDocument(decoded.toUtf8(), f);
    }
    if (f == QLatin1String("WPTOOLS"))
        return LoadNative(text);
    if (f == QLatin1String("RTF"))
        return LoadRtf(text);
    if (f == QLatin1String("HTML"))
        return folder.isEmpty() ? LoadHtml(text) : LoadHtml(text, folder);
    if (f == QLatin1String("ANSI"))
        return LoadAnsi(text);
    throw FormatError("Unbekanntes Dokumentformat: " + format.toStdString());
}

} // namespace

QByteArray SaveDocument(const Document& doc, const QString& format)
{
    const QString f = format.toUpper();
    if (f == QLatin1String("WPTOOLS"))
        return SaveNative(doc);
    if (f == QLatin1String("RTF"))
        return SaveRtf(doc);
    if (f == QLatin1String("HTML"))
        return SaveHtml(doc);
    if (f == QLatin1String("ANSI"))
        return SaveAnsi(doc);
    // "AUTO" ends here too: it has a meaning for loading only.
    throw FormatError("Unbekanntes Dokumentformat: " + format.toStdString());
}

Document LoadFile(const QString& fileName)
{
    // A template or page may lie in a folder others write: read bounded.
    const ui::WholeFileRead read = ui::ReadWholeFile(fileName, ui::WholeFileKind::Document);
    // Tested before the general read error, so that callers can tell a refused file from an
    // unreadable one by the exception type.
    if (!read.refusal.isEmpty())
        throw FileRefusedError(read.refusal.toStdString());
    if (!read.Read())
        throw FormatError("Datei kann nicht gelesen werden: " + fileName.toStdString());
    const QByteArray& bytes = read.bytes;
    // A file named as a page is a page unless it is one of our formats:
    // a browser shows it as one, whatever element it starts with.
    QString format = DetectFormat(bytes);
    // A page that starts with "<section>", which is not in the tag list, is detected as ANSI; its
    // name ".htm" then makes it HTML.
    if (format == QLatin1String("ANSI") && FormatForFileName(fileName) == QLatin1String("HTML"))
        format = QStringLiteral("HTML");
    try {
        // The folder goes along only from here. LoadDocument passes an empty one, so HTML loaded
        // from memory is read without a folder.
        return LoadDocumentIn(bytes, format, QFileInfo(fileName).absolutePath());
    } catch (const HtmlWithoutText&) {
        // Puts the file name into the message; other errors of the readers pass through unchanged.
        throw FormatError("Die Datei " + fileName.toStdString() + " enthält keinen lesbaren Text.");
    }
}

void SaveFile(const Document& doc, const QString& fileName)
{
    // Converted before the file is opened, so an error in the conversion leaves an existing file
    // as it was.
    const QByteArray bytes = SaveDocument(doc, FormatForFileName(fileName));
    ui::ReplacingSaveFile f(fileName);
    // The tests stop at the first failure, so commit() runs only after the whole text has been
    // written; a short write counts as a failure.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw FormatError("Datei kann nicht geschrieben werden: " + fileName.toStdString());
}

QByteArray SaveAnsi(const Document& doc)
{
    return QByteArray::fromStdString(rtl::Utf8ToWin1252(doc.PlainText().toStdString()));
}

Document LoadAnsi(const QByteArray& text)
{
    Document d;
    QString t = QString::fromStdString(rtl::Win1252ToUtf8(std::string_view(text.constData(), text.size())));
    // Drops the same single line end as LoadDocumentIn does for marked plain text; change both
    // together, or a text loads differently with and without a mark.
    if (t.endsWith(QStringLiteral("\r\n")))
        t.chop(2);
    else if (t.endsWith(QLatin1Char('\n')))
        t.chop(1);
    d.SetPlainText(t);
    return d;
}

QByteArray SelectionAsNative(const Document& doc, const Selection& sel)
{
    Document part;
    // Styles and default attributes travel with the blocks, whose paragraphs refer to styles by
    // name.
    part.styles = doc.styles;
    part.defaultChar = doc.defaultChar;
    // A section out of range is no error: the result is a valid native text without any selected
    // blocks.
    if (sel.section < 0 || sel.section >= static_cast<int>(doc.sections.size()))
        return SaveNative(part);
    const Section& s = doc.sections[sel.section];
    Section& out = part.sections.front();
    // Copies the whole section to keep its other settings, then empties headers and body, so that
    // only the selected blocks are written.
    out = s;
    out.headers.clear();
    out.body.clear();
    const int first = std::clamp(sel.first, 0, static_cast<int>(s.body.size()));
    // The lower bound is the clamped `first`, so a reversed range is empty and never negative.
    // With 5 blocks, 3 to 1 becomes 3 to 3, and 4 to 9 becomes 4 to 5.
    const int last = std::clamp(sel.last, first, static_cast<int>(s.body.size()));
    out.body.assign(s.body.begin() + first, s.body.begin() + last);
    return SaveNative(part);
}

int ReplaceSelection(Document& doc, const Selection& sel, const QByteArray& text)
{
    if (sel.section < 0 || sel.section >= static_cast<int>(doc.sections.size()))
        return 0;
    // Loaded before `doc` is touched: damaged text throws here and leaves the document unchanged.
    Document in = IsFormattedText(text) ? LoadDocument(text, QStringLiteral("AUTO")) : LoadAnsi(text);
    std::vector<Block> blocks;
    // The bodies of all sections are joined into one run of blocks; section settings and headers
    // of the inserted text are not taken over.
    for (const Section& s : in.sections)
        blocks.insert(blocks.end(), s.body.begin(), s.body.end());
    // Only style names new to the document are added. Where both have a name, the document's own
    // definition stays and the inserted paragraphs follow it.
    for (const Style& st : in.styles)
        if (!doc.FindStyle(st.name))
            doc.styles.push_back(st);
    Section& s = doc.sections[sel.section];
    const int first = std::clamp(sel.first, 0, static_cast<int>(s.body.size()));
    const int last = std::clamp(sel.last, first, static_cast<int>(s.body.size()));
    s.body.erase(s.body.begin() + first, s.body.begin() + last);
    // The erase invalidates iterators, so the position is computed anew from `first`, which still
    // marks the gap. With `first` equal to `last` nothing was erased, and this is a plain
    // insertion.
    s.body.insert(s.body.begin() + first, blocks.begin(), blocks.end());
    return static_cast<int>(blocks.size());
}

} // namespace wp
