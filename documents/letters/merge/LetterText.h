// Small helpers of the letter windows: the hour-glass for one operation,
// the conversion between the editor's native texts and the Windows-1252
// strings the settings and document stores hand out, and the status text of
// words and lines.
#pragma once

#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/Cursor.h"

#include <QByteArray>
#include <QString>

// Shows the hour-glass until the end of the scope.
struct LetterHourGlass {
    LetterHourGlass() { ui::ShowHourGlass(); }
    ~LetterHourGlass() { ui::ResetCursor(); }
    LetterHourGlass(const LetterHourGlass&) = delete;
    LetterHourGlass& operator=(const LetterHourGlass&) = delete;
};

// A text of the stores as the bytes the editor loads (Windows-1252).
inline QByteArray LetterBytes(const QString& text)
{
    return QByteArray::fromStdString(rtl::Utf8ToWin1252(text.toStdString()));
}

// Bytes the editor saved as a text of the stores.
inline QString LetterString(const QByteArray& bytes)
{
    return QString::fromStdString(rtl::Win1252ToUtf8(bytes.toStdString()));
}

// The status-bar text of the word and line counts (the letter window and the
// form editor show the same).
inline QString WordsAndLinesStatus(int words, int lines)
{
    return " Wörter: " + QString::number(words) + "    " + " Zeilen: " + QString::number(lines);
}
