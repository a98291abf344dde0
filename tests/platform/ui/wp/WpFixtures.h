// Test support for the word-processor layer: small documents built in code.
#pragma once

#include "platform/ui/wp/Document.h"
#include "platform/ui/wp/NativeFormat.h"
#include "platform/ui/wp/RtfFormat.h"

#include <QBuffer>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

namespace wp::test {

// Checks that `d` saves and loads back to the same model as RTF and as
// native text (`source` names it in a failure); answers it.
inline Document ExpectRoundTrips(const Document& d, const QByteArray& source)
{
    const Document viaRtf = LoadRtf(SaveRtf(d));
    EXPECT_TRUE(viaRtf == d) << source.toStdString() << "\n" << SaveNative(d).toStdString() << "\n"
                             << SaveNative(viaRtf).toStdString();
    EXPECT_TRUE(LoadNative(SaveNative(d)) == d) << source.toStdString();
    return d;
}

// The text of blocks: paragraphs joined by "/", each row of a table as
// "[cell|cell]" with nested tables inside their cell.
inline QString BlocksText(const std::vector<Block>& blocks)
{
    QStringList out;
    for (const Block& b : blocks) {
        if (b.kind == Block::Par) {
            out << InlineText(b.par.items);
            continue;
        }
        for (const Row& r : b.table.rows) {
            QStringList cells;
            for (const Cell& c : r.cells)
                cells << BlocksText(c.blocks);
            out << QStringLiteral("[") + cells.join(QLatin1Char('|')) + QStringLiteral("]");
        }
    }
    return out.join(QLatin1Char('/'));
}

inline QByteArray PngBytes(int w = 4, int h = 3)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(200, 30, 30));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

inline Paragraph Par(const QString& text, const CharAttr& attr = {})
{
    Paragraph p;
    if (!text.isEmpty())
        p.items.push_back(Inline::Run(text, attr));
    return p;
}

// n paragraphs of a few words each.
inline void AddLines(Section& s, int n, const QString& prefix = QStringLiteral("Zeile"))
{
    for (int i = 0; i < n; ++i)
        s.body.push_back(Block::Of(Par(prefix + QStringLiteral(" %1 mit etwas Text").arg(i + 1))));
}

// The document of the format checks: a first-page header, the table "NTB"
// (5 columns of COLWIDTH 2551), the merge field Name1@adresse holding a
// bold "Max", an ANKREUZFELD, the bookmark A_DE and the variable HG.
inline Document CheckDocument()
{
    Document d;
    Section& s = d.sections.front();
    HeaderFooter h;
    h.range = Range::First;
    h.blocks.push_back(Block::Of(Par(QStringLiteral("Briefkopf Müller & Söhne <GmbH>"))));
    s.headers.push_back(h);

    Paragraph p;
    p.attrs[Alignment] = 1;
    p.attrs[KeepWithNext] = 1;
    p.tabs.push_back({CmToTwips(4.5), TabStop::Right, TabStop::Dots});
    p.items.push_back(Inline::Run(QStringLiteral("Sehr geehrter \"Herr\"\t")));
    CharAttr bold;
    bold.style = csBold;
    p.items.push_back(Inline::Field(Inline::MergeField, QStringLiteral("Name1@adresse"),
                                    {Inline::Run(QStringLiteral("Max"), bold)}));
    p.items.push_back(Inline::Object(QStringLiteral("ANKREUZFELD"), QStringLiteral("false"),
                                     QStringLiteral("X# "), QStringLiteral(" ")));
    p.items.push_back(Inline::Field(Inline::Bookmark, QStringLiteral("A_DE")));
    p.items.push_back(Inline::Run(QStringLiteral(" € – ✓ 😀")));
    s.body.push_back(Block::Of(p));

    Table t;
    t.name = QStringLiteral("NTB");
    t.attrs[BoxWidth] = CmToTwips(17.0);
    for (int r = 0; r < 3; ++r) {
        Row row;
        row.attrs[BoxMinHeight] = 340;
        row.attrs[BoxMaxHeight] = 340;
        for (int c = 0; c < 5; ++c) {
            Cell cell;
            cell.attrs[COLWIDTH] = 2551;
            cell.attrs[VertAlignment] = 1;
            cell.attrs[BorderFlags] = 15;
            if (c == 1) {
                cell.attrs[BGColor] = 0;
                cell.attrs[ShadingValue] = 20;
            }
            Paragraph cp = Par(QStringLiteral("Z%1S%2").arg(r).arg(c));
            cell.blocks.push_back(Block::Of(cp));
            row.cells.push_back(cell);
        }
        t.rows.push_back(row);
    }
    s.body.push_back(Block::Of(t));

    Paragraph pic;
    Inline img;
    img.kind = Inline::Image;
    img.picture = std::make_shared<Picture>();
    img.picture->data = PngBytes();
    img.picture->ext = QStringLiteral("png");
    img.picture->width = 567;
    img.picture->height = 425;
    pic.items.push_back(img);
    s.body.push_back(Block::Of(pic));

    d.SetVariable(QStringLiteral("HG"), QStringLiteral("logo.png;100;200;300;150"));
    Style& st = d.StyleNamed(QStringLiteral("Noten"));
    st.attrs[Alignment] = 1;
    st.chr.size = 1200;
    return d;
}

} // namespace wp::test
