// Reading XML exchange files into a small element tree (names, texts,
// children in document order); attributes are kept by name.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace ui {

struct XmlNode {
    QString Name;
    QString Text;   // the element's own text, whitespace between children dropped
    QMap<QString, QString> Attributes;
    QList<XmlNode> Children;

    // The first child of that name (exact), or null.
    const XmlNode* Child(const QString& name) const;
    // That child's text; empty when there is none.
    QString ChildText(const QString& name) const;
};

// Parses a whole document; false and `error` (with line and column) when it
// is not well-formed.
bool ReadXml(const QByteArray& bytes, XmlNode* root, QString* error);

} // namespace ui
