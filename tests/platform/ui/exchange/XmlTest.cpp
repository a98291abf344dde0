// XML exchange files: the exact readable form (declaration, a tab per level,
// CR LF, empty elements), escaping that survives a read back, and malformed
// files refused with their position.
#include "platform/ui/exchange/XmlDocument.h"
#include "platform/ui/exchange/XmlWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

TEST(Xml, WritesTheReadableFormAndReadsItBack)
{
    // XML 1.0 does not allow the last character, 0x01, even escaped. The writer drops it, so the
    // comparison after reading removes it as well.
    const QString tricky = "A & B <c> \"d\"\r\nzweite Zeile\tmit Tab\x01";
    ui::XmlWriter w;
    w.Start("Wurzel");
    w.Element("Name", "Müller");
    w.Start("Liste");
    w.Element("Leer", "");
    w.Element("Text", tricky);
    // Liste and Wurzel are still open here; Finish closes them, innermost first.
    const QByteArray bytes = w.Finish();
    // CR, LF and tab within a text are written as character references, because an XML parser
    // turns a literal CR LF into a single LF.
    EXPECT_EQ(bytes, QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                "<Wurzel>\r\n"
                                "\t<Name>M\xC3\xBCller</Name>\r\n"
                                "\t<Liste>\r\n"
                                "\t\t<Leer/>\r\n"
                                "\t\t<Text>A &amp; B &lt;c&gt; &quot;d&quot;&#13;&#10;zweite Zeile&#9;mit Tab</Text>\r\n"
                                "\t</Liste>\r\n"
                                "</Wurzel>\r\n"));
    ui::XmlNode root;
    QString error;
    ASSERT_TRUE(ui::ReadXml(bytes, &root, &error)) << error.toStdString();
    EXPECT_EQ(root.Name, "Wurzel");
    EXPECT_EQ(root.ChildText("Name"), "Müller");
    const ui::XmlNode* list = root.Child("Liste");
    ASSERT_NE(list, nullptr);
    // The line breaks and tabs between the child elements must not count as text of Liste.
    EXPECT_TRUE(list->Text.isEmpty());
    EXPECT_EQ(list->ChildText("Text"), QString(tricky).remove(QChar(1)));
    EXPECT_EQ(list->ChildText("Leer"), "");
    EXPECT_EQ(root.Child("Fehlt"), nullptr);

    kvx::test::TempDir dir;
    // Saving after Finish must give the same bytes again, with no second set of closing tags.
    ASSERT_TRUE(w.SaveToFile(QString::fromStdString(dir.file("a.xml"))));
    EXPECT_EQ(kvx::test::readFile(dir.file("a.xml")), bytes.toStdString());
}

TEST(Xml, RefusesMalformedDocuments)
{
    // No content, crossed tags, an undefined entity, text without an element, and two root
    // elements.
    for (const char* text : {"", "<a><b></a>", "<a>&unbekannt;</a>", "kein xml", "<a></a><b></b>"}) {
        ui::XmlNode root;
        QString error;
        EXPECT_FALSE(ui::ReadXml(text, &root, &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}
