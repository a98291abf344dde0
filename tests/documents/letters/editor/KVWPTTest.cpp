// Document variables and text objects: the display of the program's text
// objects and checkboxes, the checkbox clicks and the selection text, the
// variables, and the painting of the page decoration into real images
// (background picture found without regard to letter case and only by a
// bare file name, frames, fold marks, screen-only parts).
#include "documents/letters/editor/KVWPT.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "tests/documents/letters/LetterFixture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QImage>
#include <QPainter>

using kvx::test::LetterTest;

namespace {

// The helpers call the functions under test without an editor: Shown asks for the display of a
// single object, and Page paints into an image in memory. The painting tests count coloured pixels
// in small areas instead of comparing whole pictures, so they do not depend on the exact shape of
// the text.
struct KVWPTTest : LetterTest {
    kvx::test::TempDir tmp;
    QString Dir() const { return QString::fromStdString(tmp.path()); }

    // The text goes in as the stored text of the object and comes back replaced if there is a
    // display for it. With objects from Obj the result "alt" therefore means that the stored text
    // was kept, and the function returns true in that case as well.
    static QString Shown(const wp::Inline& o, wp::CharAttr* attrOut = nullptr)
    {
        wp::Document doc;
        QString text = o.text;
        wp::CharAttr attr;
        EXPECT_TRUE(GetTextObjectText(doc, "/daten/Brief.pmd", o, text, attr));
        if (attrOut)
            *attrOut = attr;
        return text;
    }
    static wp::Inline Obj(const char* name, const char* params = "", const char* source = "")
    {
        return wp::Inline::Object(QString::fromUtf8(name), QString::fromUtf8(params), QString::fromUtf8(source), "alt");
    }
    // A page of 210 × 297 mm at 72 dpi painted with the document variables.
    static QImage Page(const wp::Document& doc, const QString& file, wp::PaintMode mode, int pageNo = 1)
    {
        // 210 mm / 25.4 × 72 gives 595.3 and 297 mm gives 841.9, rounded to whole pixels.
        QImage img(595, 842, QImage::Format_RGB32);
        // A new QImage has undefined content. The counts of pixels that are not white need this
        // fill.
        img.fill(Qt::white);
        QPainter p(&img);
        PaintDocumentVariables(p, doc, file, img.rect(), 72, 72, mode, pageNo);
        return img;
    }
    // QRect counts its bottom and right edge as part of the area, hence the <= in both loops. The
    // area has to lie inside the image, since pixel() gives no meaningful value outside it.
    static int Count(const QImage& img, const QRect& area, QRgb colour)
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += img.pixel(x, y) == colour;
        return n;
    }
    static int NonWhite(const QImage& img, const QRect& area)
    {
        return area.width() * area.height() - Count(img, area, qRgb(255, 255, 255));
    }
    // The ASSERT macros return from the function they stand in, so it has to be void, and a
    // failure here does not end the calling test. The format is passed explicitly and does not
    // depend on the spelling of the suffix, as in Logo.PNG.
    void RedPicture(const QString& path)
    {
        QImage red(8, 8, QImage::Format_RGB32);
        red.fill(Qt::red);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(red.save(path, "PNG"));
    }
};

TEST_F(KVWPTTest, TextObjectsShowDatesCountsAndNames)
{
    // The values presuppose a clock fixed at 15 March 2024, 09:41, a Friday. A school year spans
    // two calendar years, so this March belongs to 2023/2024 and to its second half.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"DATUM", "15.3.2024"},
        {"DATUM_LANG", "15. März 2024"},
        {"WOCHENTAG", "Freitag"},
        {"ZEIT", "09:41"},
        {"JAHR", "2024"},
        {"MONAT", "März"},
        {"DATEINAME", "Brief.pmd"},
        {"SCHULJAHR", "2023/2024"},
        {"HALBJAHR", "2"},
        {"HALBJAHR12", "1. und 2."},
        {"datum", "alt"},        // names are exact
        {"IRGENDWAS", "alt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shown(Obj(c.name)), QString::fromUtf8(c.text)) << c.name;

    for (const char* name : {"RANDOM10", "RANDOM100"}) {
        // "RANDOM" has six letters, so mid(6) leaves the upper limit, 10 or 100. The numbers drawn
        // are not predictable; the loop checks only that each lies between 1 and the limit, both
        // included.
        const int limit = QString(name).mid(6).toInt();
        for (int i = 0; i < 50; ++i) {
            const int v = Shown(Obj(name)).toInt();
            ASSERT_TRUE(v >= 1 && v <= limit) << name << " " << v;
        }
    }
    wp::CharAttr attr;
    EXPECT_EQ(Shown(Obj("TEXTBLOCKAUSWAHLFELD"), &attr), QString::fromUtf8("[TEXTBLOCK auswählen]"));
    EXPECT_EQ(attr.bgColor, 0xFFFF00);

    wp::Document doc;
    QString text = "x";
    wp::CharAttr a;
    // An ordinary run is not a text object, even if its text is the name of one. The function
    // returns false and leaves the passed text as it was.
    EXPECT_FALSE(GetTextObjectText(doc, {}, wp::Inline::Run("DATUM"), text, a));
    EXPECT_EQ(text, "x");

    // The second half-year starts on 1 February. On 31 January the object shows only "1.", one day
    // later both halves.
    rtl::SetClock(rtl::EncodeDate(2024, 1, 31));
    EXPECT_EQ(Shown(Obj("HALBJAHR12")), "1.");
    rtl::SetClock(rtl::EncodeDate(2024, 2, 1));   // first day of the second half-year
    EXPECT_EQ(Shown(Obj("HALBJAHR12")), "1. und 2.");
}

TEST_F(KVWPTTest, WordCountAndPageCountFollowTheDocument)
{
    wp::RichEdit editor;
    editor.Core().TypeText("eins zwei drei ");
    ASSERT_TRUE(editor.Core().InsertTextObject("WORTZAHL", "", ""));
    ASSERT_TRUE(editor.Core().InsertTextObject("SEITENZAHL", "", ""));
    wp::CharAttr attr;
    QString text;
    // The typed run is item 0, the word count object item 1. The result 3 counts the typed words
    // and neither of the two objects.
    GetTextObjectText(editor.Doc(), {}, editor.Doc().sections[0].body[0].par.items[1], text, attr);
    EXPECT_EQ(text, "3");
    AttachPaintHooks(editor);
    EXPECT_EQ(editor.PageCount(), 1);
}

TEST_F(KVWPTTest, CheckboxGlyphsAndTexts)
{
    // The source decides the look. "_Check#" and "_KVXAKF" give 0xFE when checked and 0xA8 when
    // not, "_KVXAKFR" gives 0xA4 and 0xA1. With another source an ANKREUZFELD shows words instead
    // of a glyph.
    const struct {
        const char *name, *params, *source;
        ushort glyph;      // Wingdings character, or 0 for a text
        // For "Richtig#Falsch#Test" the first part is shown when checked and the second when not;
        // the third does not appear. Blanks around a part are trimmed, so " Gut # Schlecht" gives
        // "Gut". A missing or blank second part gives one space, not an empty text.
        const char* text;
    } cases[] = {
        {"FORMCHECKBOX", "true", "_Check#", 0xFE, ""},
        {"FORMCHECKBOX", "yes", "_Check#", 0xFE, ""},
        {"FORMCHECKBOX", "True", "_Check#", 0xA8, ""},   // exact words only
        {"CHECKBOX", "false", "", 0xA8, ""},
        {"ANKREUZFELD", "true", "_KVXAKFR#Test", 0xA4, ""},
        {"ANKREUZFELD", "yes", "_KVXAKFR", 0xA1, ""},    // round marker: only "true"
        {"ANKREUZFELD", "true", "_KVXAKF", 0xFE, ""},
        {"ANKREUZFELD", "yes", "_KVXAKF", 0xA8, ""},
        {"ANKREUZFELD", "false", "Richtig#Falsch#Test", 0, "Falsch"},
        {"ANKREUZFELD", "yes", "Richtig#Falsch#Test", 0, "Richtig"},
        {"ANKREUZFELD", "true", " Gut # Schlecht", 0, "Gut"},
        {"ANKREUZFELD", "false", "Einzeln", 0, " "},
        {"ANKREUZFELD", "false", "X# ", 0, " "},
    };
    for (const auto& c : cases) {
        wp::CharAttr attr;
        const QString shown = Shown(Obj(c.name, c.params, c.source), &attr);
        // The codes stand for boxes only in Wingdings, so the font has to change along with the
        // text. A word leaves the font attribute empty.
        if (c.glyph) {
            EXPECT_EQ(shown, QString(QChar(c.glyph))) << c.name << " " << c.params << " " << c.source;
            EXPECT_EQ(attr.font, "Wingdings");
        } else {
            EXPECT_EQ(shown, QString::fromUtf8(c.text)) << c.source;
            EXPECT_TRUE(attr.font.isEmpty());
        }
    }
    wp::Inline o = Obj("ANKREUZFELD", "false", "_KVXAKF");
    SetFieldChecked(o, true);
    EXPECT_EQ(o.params, "true");
    EXPECT_TRUE(IsFieldChecked(o));
    SetFieldChecked(o, false);
    EXPECT_EQ(o.params, "false");

    // The opposite word keeps the vocabulary and the letter case of the old one: "False" becomes
    // "True", "OFF" becomes "ON". An empty or unknown word is treated as unchecked and becomes
    // "true".
    const char* const toggles[][2] = {{"true", "false"}, {"False", "True"}, {"on", "off"}, {"OFF", "ON"},
                                      {"yes", "no"},     {"T", "F"},         {"f", "t"},   {"1", "0"},
                                      {"0", "1"},        {"", "true"},       {"kaputt", "true"}};
    for (const auto& t : toggles)
        EXPECT_EQ(ToggleCheckboxWord(t[0]), t[1]) << t[0];
}

TEST_F(KVWPTTest, ClicksToggleCheckboxesAndChooseSelectionTexts)
{
    wp::RichEdit editor;
    // The three objects go into the same paragraph one after the other, so item(0), item(1) and
    // item(2) below follow the order of insertion.
    ASSERT_TRUE(editor.Core().InsertTextObject("ANKREUZFELD", "false", "Richtig#Falsch"));
    ASSERT_TRUE(editor.Core().InsertTextObject("FORMCHECKBOX", "No", "_Check#"));
    ASSERT_TRUE(editor.Core().InsertHyperlink("Hallo,\"Guten Morgen\"", "Guten Tag"));
    // Inserting has already marked the text as modified. Only after this reset does the check
    // below show that the click did it.
    editor.SetModified(false);
    AttachObjectClicks(editor);
    // Fetches the item from the document on each call, so it shows the state after the latest
    // click.
    const auto item = [&](int i) -> const wp::Inline& { return editor.Doc().sections[0].body[0].par.items[i]; };

    // The hook is called directly, without a simulated mouse. Its result tells whether the press
    // was taken, not whether anything changed.
    EXPECT_TRUE(editor.Hooks().objectPressed(item(0), Qt::LeftButton));
    EXPECT_EQ(item(0).params, "true");
    EXPECT_TRUE(editor.Modified());
    EXPECT_TRUE(editor.Hooks().objectPressed(item(0), Qt::LeftButton));
    EXPECT_EQ(item(0).params, "false");
    EXPECT_TRUE(editor.Hooks().objectPressed(item(1), Qt::LeftButton));
    // "No" becomes "Yes", in line with the rule of ToggleCheckboxWord that the kind of word and
    // its letter case are kept.
    EXPECT_EQ(item(1).params, "Yes");
    EXPECT_FALSE(editor.Hooks().objectPressed(item(1), Qt::RightButton));

    // A read-only editor keeps the state but still takes the press.
    editor.SetReadOnly(true);
    EXPECT_TRUE(editor.Hooks().objectPressed(item(0), Qt::LeftButton));
    EXPECT_EQ(item(0).params, "false");
    editor.SetReadOnly(false);

    // The selection text: the press is kept from the editor; the choice
    // replaces the shown text and keeps the choices.
    EXPECT_FALSE(ChooseSelectionText(editor, "Hallo"));
    // The press decides which selection text the following choice applies to. Before it
    // ChooseSelectionText returns false and changes nothing; after it the same function replaces
    // the content of item 2.
    EXPECT_TRUE(editor.Hooks().objectPressed(item(2), Qt::LeftButton));
    EXPECT_EQ(SelectionTextChoices(item(2).name), (QStringList{"Hallo", "Guten Morgen"}));
    EXPECT_TRUE(ChooseSelectionText(editor, "Guten Morgen"));
    EXPECT_EQ(wp::InlineText(item(2).content), "Guten Morgen");
    EXPECT_EQ(item(2).name, "Hallo,\"Guten Morgen\"");
}

TEST_F(KVWPTTest, SelectionTextChoicesReadACommaList)
{
    // Quotes hold a choice with blanks together, and a doubled quote inside them stands for one
    // quote. Outside quotes a blank separates like a comma, so "ohne Anführung" gives two choices,
    // but a blank after a comma adds no empty one. Two commas in a row do, and an empty list gives
    // no choice at all.
    const struct {
        const char* target;
        QStringList choices;
    } cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"\"Guten Tag\",Hallo, \"Sag \"\"Hi\"\"\"", {"Guten Tag", "Hallo", "Sag \"Hi\""}},
        {"ohne Anführung", {"ohne", "Anführung"}},
        {"", {}},
        {"a,,b", {"a", "", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectionTextChoices(QString::fromUtf8(c.target)), c.choices) << c.target;
}

TEST_F(KVWPTTest, VariablesAreExactAndMarkTheTextModified)
{
    wp::RichEdit editor;
    EXPECT_EQ(GetRTFVariable(editor, "HG"), "");
    SetRTFVariable(editor, "HG", "bild.png;0;0;100;100");
    EXPECT_TRUE(editor.Modified());
    EXPECT_EQ(GetRTFVariable(editor, "HG"), "bild.png;0;0;100;100");
    EXPECT_EQ(GetRTFVariable(editor, "hg"), "");
    // The variable travels with the native text.
    wp::RichEdit other;
    other.LoadFromText(editor.SaveToText());
    EXPECT_EQ(GetRTFVariable(other, "HG"), "bild.png;0;0;100;100");
    // Setting an empty value removes the entry instead of storing an empty one. Reading cannot
    // tell the two apart, since a missing variable also reads as empty, so the check looks at the
    // list itself.
    SetRTFVariable(editor, "HG", "");
    EXPECT_TRUE(editor.Doc().variables.empty());
}

TEST_F(KVWPTTest, FilesAndResourcesLoadIntoTheEditor)
{
    wp::RichEdit source;
    source.Core().TypeText("Briefkopf");
    const QString file = Dir() + "/Kopf.pmd";
    source.SaveToFile(file);

    wp::RichEdit editor;
    editor.Core().TypeText("alt");
    // A file that cannot be opened leaves the text in the editor alone. "alt" is still there
    // afterwards.
    EXPECT_FALSE(OpenWPTFile(editor, Dir() + "/fehlt.pmd"));
    EXPECT_EQ(editor.Doc().PlainText().trimmed(), "alt");
    EXPECT_TRUE(OpenWPTFile(editor, file));
    EXPECT_EQ(editor.Doc().PlainText().trimmed(), "Briefkopf");
    // Typing had marked the editor as modified. Loading clears the mark, so the freshly opened
    // text does not count as changed.
    EXPECT_FALSE(editor.Modified());
    EXPECT_EQ(editor.LastFileName(), file);

    const QByteArray native = ReadBriefkopfFile(file);
    EXPECT_TRUE(native.startsWith("<!WPTools_Format"));
    EXPECT_TRUE(ReadBriefkopfFile(Dir() + "/fehlt.pmd").isEmpty());
    EXPECT_FALSE(LoadWPTResource(editor, ""));
}

TEST_F(KVWPTTest, BackgroundPictureIsABareNameFoundInAnyCase)
{
    KVProg->SetTemplateDir(Dir() + "/Vorlagen");
    RedPicture(Dir() + "/Briefe/Logo.PNG");
    RedPicture(Dir() + "/Vorlagen/Bilder/nurvorlage.png");
    // This picture exists one level above the folder of the letter. The path "../geheim.png" would
    // therefore lead to a real file, and the empty result below comes from the form of the name.
    RedPicture(Dir() + "/geheim.png");
    const QString doc = Dir() + "/Briefe/Brief.pmd";
    // The result has the spelling found on disk, not the one asked for.
    EXPECT_EQ(FindBackgroundImage("logo.png", doc), Dir() + "/Briefe/Logo.PNG");
    EXPECT_EQ(FindBackgroundImage("NurVorlage.PNG", doc), Dir() + "/Vorlagen/Bilder/nurvorlage.png");
    // Without a letter path there is no letter folder to search, and the picture is still found in
    // the Bilder folder of the templates.
    EXPECT_EQ(FindBackgroundImage("nurvorlage.png", QString()), Dir() + "/Vorlagen/Bilder/nurvorlage.png");
    // A name with a slash or a backslash is refused on every platform, even where a backslash
    // could be part of a file name. "sub/Logo.PNG" shows that going down into a folder is refused
    // like going up.
    for (const char* bad : {"../geheim.png", "..\\geheim.png", "sub/Logo.PNG", "/etc/passwd", "a\\b.png", ""})
        EXPECT_EQ(FindBackgroundImage(bad, doc), "") << bad;
    EXPECT_EQ(FindBackgroundImage("fehlt.png", doc), "");
}

TEST_F(KVWPTTest, BackgroundPicturePaintsItsRectangle)
{
    KVProg->SetTemplateDir(Dir() + "/Vorlagen");
    RedPicture(Dir() + "/Vorlagen/Bilder/rot.png");
    const QString file = Dir() + "/Brief.pmd";
    // 1 cm = 28 pixels at 72 dpi: the picture covers 28..84 × 56..112.
    const struct {
        // The fields are name, left, top, width and height, the numbers in hundredths of a
        // centimetre: 100 is 1 cm.
        const char* hg;
        bool painted;
    } cases[] = {
        {"ROT.png;100;200;200;200", true},
        {"../Vorlagen/Bilder/rot.png;100;200;200;200", false},
        {"rot.png;100;200;0;200", false},   // zero width
        {"rot.png;1x;2;200;200", true},     // not a number: 0
        {"fehlt.png;100;200;200;200", false},
    };
    // The picture has to be found before painting can be judged. Without this check a row that
    // paints nothing would pass for the wrong reason.
    ASSERT_EQ(FindBackgroundImage("ROT.png", file), Dir() + "/Vorlagen/Bilder/rot.png");
    for (const auto& c : cases) {
        wp::Document doc;
        doc.SetVariable("HG", c.hg);
        // These documents have no text. Printer mode keeps the guide text of an empty document
        // away, so every pixel that is not white comes from the picture.
        const QImage img = Page(doc, file, wp::PaintMode::Printer);
        // In the row with "1x" the left edge becomes 0 and the top 2 is 0.02 cm, so the picture
        // begins in the corner of the page and needs its own area. Both areas stay several pixels
        // inside the picture.
        const QRect inside = QString(c.hg).contains("1x") ? QRect(5, 10, 40, 40) : QRect(35, 63, 40, 40);
        if (c.painted)
            EXPECT_EQ(Count(img, inside, qRgb(255, 0, 0)), inside.width() * inside.height()) << c.hg;
        else
            EXPECT_EQ(NonWhite(img, img.rect()), 0) << c.hg;
    }
}

TEST_F(KVWPTTest, FramesFoldMarksAndScreenOnlyParts)
{
    wp::Document doc;
    // A single number in RM applies to all sides of the frame.
    doc.SetVariable("RM", "100");
    // "x" is not a number, so the first fold mark falls back to its default of 10.5 cm. The second
    // value is read with a decimal comma as 20.5 cm.
    doc.SetVariable("FLZMK", "x;20,5");
    // The address field begins 2 cm from the left and 4.5 cm from the top. At 72 dpi 4.5 cm is
    // about 128 pixels, inside the strip from 120 to 129 that is checked on the screen image.
    doc.SetVariable("ADF", "2;4,5");
    doc.SetVariable("Vorschrift", "Nur am Bildschirm");
    wp::Paragraph par;
    // The paragraph needs some text, as an empty document would also show its guide text on the
    // screen.
    par.items.push_back(wp::Inline::Run("Text"));
    doc.sections[0].body.assign(1, wp::Block::Of(par));

    const QImage print = Page(doc, {}, wp::PaintMode::Printer);
    // The frame 1 cm (28 px) inside every edge.
    EXPECT_GT(NonWhite(print, QRect(20, 300, 16, 1)), 0);
    // The right line is expected at 595 − 28 = 567. The area is one pixel high and runs across it
    // from 559 to 574, which leaves room for rounding.
    EXPECT_GT(NonWhite(print, QRect(559, 300, 16, 1)), 0);
    EXPECT_GT(NonWhite(print, QRect(300, 20, 1, 16)), 0);
    // Fold marks at the default 10.5 cm (298 px) and 20.5 cm (581 px), punch mark at 14.85 cm.
    EXPECT_GT(NonWhite(print, QRect(29, 295, 7, 7)), 0);
    EXPECT_GT(NonWhite(print, QRect(29, 578, 7, 7)), 0);
    // 14.85 cm is half the page height of 29.7 cm, about 421 pixels and so the middle of this
    // area.
    EXPECT_GT(NonWhite(print, QRect(23, 418, 7, 7)), 0);
    // A counter-check just below the second fold mark: the marks are single strokes, not a line
    // down the margin.
    EXPECT_EQ(NonWhite(print, QRect(29, 590, 7, 7)), 0);
    // Neither the address field nor the instruction line on paper.
    EXPECT_EQ(Count(print, print.rect(), qRgb(255, 255, 0)), 0);
    EXPECT_EQ(NonWhite(print, QRect(5, 826, 200, 12)), 0);

    const QImage screen = Page(doc, {}, wp::PaintMode::Screen);
    EXPECT_GT(Count(screen, QRect(50, 120, 300, 10), qRgb(255, 255, 0)), 100);   // ADF top edge
    EXPECT_GT(NonWhite(screen, QRect(5, 826, 200, 12)), 0);
    const QImage second = Page(doc, {}, wp::PaintMode::Screen, 2);
    EXPECT_EQ(Count(second, second.rect(), qRgb(255, 255, 0)), 0);   // first page only

    // The guide text of an empty document: on the screen, never on paper.
    wp::Document empty;
    EXPECT_GT(NonWhite(Page(empty, {}, wp::PaintMode::Screen), QRect(40, 0, 400, 200)), 0);
    EXPECT_EQ(NonWhite(Page(empty, {}, wp::PaintMode::Pdf), QRect(0, 0, 595, 842)), 0);
}

TEST_F(KVWPTTest, CentimetresBecomePixelsThroughWholeTwips)
{
    // 1 cm is 1440 / 2.54 = 566.9 twips, rounded to 567. At 1440 dpi one twip is one pixel, so the
    // rounded value shows directly.
    EXPECT_EQ(CmToPixelsX(1, 1440), 567);
    EXPECT_EQ(CmToPixelsY(2.5, 96), 94);    // 1417 twips → 94.47
    EXPECT_EQ(CmToPixelsX(0, 600), 0);
    // 21 cm is the width of the page: about 595.3 pixels at 72 dpi, which gives the 595 used for
    // the image in Page.
    EXPECT_EQ(CmToPixelsX(21, 72), 595);
}

} // namespace
