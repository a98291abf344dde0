// The readable XML writer.
#include "platform/ui/exchange/XmlWriter.h"

#include "platform/ui/exchange/ReplacingFile.h"

namespace ui {

XmlWriter::XmlWriter()
{
    data_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
}

QString XmlWriter::Escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break;
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        default:
            // Other control characters cannot stand in XML 1.0 at all.
            if (c.unicode() >= 0x20 && c.unicode() != 0xFFFE && c.unicode() != 0xFFFF)
                out += c;
        }
    }
    return out;
}

void XmlWriter::Line(const QString& text)
{
    data_ += QByteArray(open_.size(), '\t');
    data_ += text.toUtf8();
    data_ += "\r\n";
}

void XmlWriter::Start(const QString& name)
{
    Line('<' + name + '>');
    open_ << name;
}

void XmlWriter::End()
{
    if (open_.isEmpty())
        return;
    const QString name = open_.takeLast();
    Line("</" + name + '>');
}

void XmlWriter::Element(const QString& name, const QString& text)
{
    if (text.isEmpty())
        Line('<' + name + "/>");
    else
        Line('<' + name + '>' + Escape(text) + "</" + name + '>');
}

QByteArray XmlWriter::Finish()
{
    while (!open_.isEmpty())
        End();
    return data_;
}

bool XmlWriter::SaveToFile(const QString& path)
{
    ReplacingFile file(path);
    if (!file.Open() || !file.Write(Finish()) || !file.Commit()) {
        LastError = file.LastError;
        return false;
    }
    return true;
}

} // namespace ui
