// XML element trees over QXmlStreamReader.
#include "platform/ui/exchange/XmlDocument.h"

#include <QXmlStreamReader>

namespace ui {

const XmlNode* XmlNode::Child(const QString& name) const
{
    for (const XmlNode& child : Children)
        if (child.Name == name)
            return &child;
    return nullptr;
}

QString XmlNode::ChildText(const QString& name) const
{
    const XmlNode* child = Child(name);
    return child ? child->Text : QString();
}

bool ReadXml(const QByteArray& bytes, XmlNode* root, QString* error)
{
    *root = XmlNode();
    QXmlStreamReader reader(bytes);
    QList<XmlNode*> path;
    bool haveRoot = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            XmlNode* node;
            if (path.isEmpty()) {
                node = root;
                haveRoot = true;
            } else {
                path.last()->Children.append(XmlNode());
                node = &path.last()->Children.last();
            }
            node->Name = reader.name().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                node->Attributes.insert(a.name().toString(), a.value().toString());
            path << node;
        } else if (reader.isEndElement()) {
            XmlNode* node = path.takeLast();
            if (!node->Children.isEmpty() && node->Text.trimmed().isEmpty())
                node->Text.clear();
        } else if (reader.isCharacters() && !path.isEmpty()) {
            path.last()->Text += reader.text();
        }
    }
    if (reader.hasError() || !haveRoot) {
        *error = reader.hasError() ? QString("XML-Fehler in Zeile %1, Spalte %2: %3")
                                         .arg(reader.lineNumber())
                                         .arg(reader.columnNumber())
                                         .arg(reader.errorString())
                                   : QString("Die XML-Datei enthält kein Element");
        return false;
    }
    return true;
}

} // namespace ui
