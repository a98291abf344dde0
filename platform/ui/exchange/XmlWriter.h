// XML exchange files in their readable form: UTF-8 without byte-order mark,
// an XML declaration, one element per line, indented by one tab per level,
// every line ended by CR LF. Texts are escaped; line breaks and tabs inside
// a text are written as character references, so every element stays on
// its line and reads back unchanged.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ui {

class XmlWriter {
public:
    XmlWriter();
    // Opens an element on its own line; the elements below it are indented
    // one tab further.
    void Start(const QString& name);
    // Closes the element opened last.
    void End();
    // A whole element with its text; an empty text gives "<name/>".
    void Element(const QString& name, const QString& text);
    // Closes what is still open and returns the file's bytes.
    QByteArray Finish();
    // Finish() written through a temporary file renamed over `path`; false
    // and LastError when that fails (the target is then as it was).
    bool SaveToFile(const QString& path);
    QString LastError;

    static QString Escape(const QString& text);

private:
    void Line(const QString& text);
    QByteArray data_;
    QStringList open_;
};

} // namespace ui
