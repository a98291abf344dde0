// Word-processor layer: loading and saving documents by format name. The
// format names are those the program passes: "WPTOOLS" (native), "RTF",
// "HTML", "ANSI" (Windows-1252 plain text with CR LF) and, for loading,
// "AUTO" (detected by the text: the native marker, a text that begins with
// "{\rtf", one that begins like HTML, else plain).
#pragma once

#include "platform/ui/wp/Document.h"
#include "platform/ui/wp/NativeFormat.h"

#include <QByteArray>
#include <QString>

namespace wp {

// "WPTOOLS", "RTF", "HTML" or "ANSI" for the bytes of a text.
QString DetectFormat(const QByteArray& text);

// True when the text is formatted: it holds the native marker or begins
// with "{\rtf".
bool IsFormattedText(const QByteArray& text);

// The save format of a file name by its extension (upper case compared):
// ".RTF" RTF, ".HTM"/".HTML" HTML, ".TXT" ANSI, any other WPTOOLS.
QString FormatForFileName(const QString& fileName);

// Throws FormatError for damaged text and for an unknown format name.
Document LoadDocument(const QByteArray& text, const QString& format = QStringLiteral("AUTO"));
QByteArray SaveDocument(const Document& doc, const QString& format);

// Files: the format of SaveFile follows FormatForFileName; both throw
// FormatError, also when the file cannot be read or written. LoadFile reads
// at most the bound for texts (ui::WholeFileKind::Document) and refuses a
// larger file or one that is no regular file with FileRefusedError. LoadFile
// detects the format by the text, a file named ".htm" or ".html" that is
// neither native nor RTF being HTML; the style sheets a page names are read
// from its folder (HtmlFormat.h).
Document LoadFile(const QString& fileName);
void SaveFile(const Document& doc, const QString& fileName);

// Plain text: Windows-1252 lines joined by CR LF (characters outside the
// code page become "?").
QByteArray SaveAnsi(const Document& doc);
Document LoadAnsi(const QByteArray& text);

// Selections. A selection is a range of body blocks of one section
// [first, last). The selected blocks as a native text; and replacing a
// selection by a text of any format (a formatted text keeps its formats,
// a plain text becomes its lines). Answers the number of blocks inserted.
struct Selection {
    int section = 0;
    int first = 0;
    int last = 0;
};
QByteArray SelectionAsNative(const Document& doc, const Selection& sel);
int ReplaceSelection(Document& doc, const Selection& sel, const QByteArray& text);

} // namespace wp
