// Mail merge and the letter record: merge-field names and their sources,
// the fields that keep or lose their text, the merge run over an editor
// (headers included, character attributes kept), and the letter record's
// recipient block and default texts.
#include "documents/letters/merge/KVMerge.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "tests/documents/letters/LetterFixture.h"

using kvx::test::LetterTest;

namespace {

struct MergeTest : LetterTest {
    void SetUp() override
    {
        // Has to come first: the address and the address book are filled below without being
        // created here.
        LetterTest::SetUp();
        KVAdresse->Anrede = "Herrn";
        KVAdresse->Name1 = "Max Muster";
        KVAdresse->Strasse = "Hauptstr.";
        KVAdresse->HausNr = "5";
        KVAdresse->PLZ = "12345";
        KVAdresse->Ort = "Musterstadt";
        KVAdressbuch->Ort = "Heimstadt";
        // Comes last because the letter record takes its values from the address and the book as
        // they are now.
        KVBrief->FillFromAddress(*KVAdresse, KVAdressbuch.get());
    }
    // A document with one paragraph holding one merge field per name, each
    // with the old text "alt".
    static wp::Document Fields(const QStringList& names)
    {
        wp::Document doc;
        wp::Paragraph par;
        for (const QString& name : names)
            par.items.push_back(wp::Inline::Field(wp::Inline::MergeField, name, {wp::Inline::Run("alt")}));
        // Replaces whatever body a new document has, so that body[0] is the only block and item i
        // belongs to name i.
        doc.sections[0].body.assign(1, wp::Block::Of(par));
        return doc;
    }
};

TEST_F(MergeTest, NamesResolveByTheirSource)
{
    // Three outcomes are kept apart. A known field gives its text; the pupil, school and report
    // sources give an empty text here, which wipes the old one; a name nobody knows keeps "alt",
    // even under a known source as in "Nichts@adresse". Names without a source compare exactly, so
    // "Datum" is found and "datum" is not.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"Name1@adresse", "Max Muster"},
        {"name1@ADRESSE", "Max Muster"},          // address names ignore case, sources too
        {"adresse.Name1", "Max Muster"},
        {"adresse.Name1.alt", "Max Muster"},      // the part between the dots
        {"Name1@adresse@x", "Max Muster"},        // up to a second "@"
        {"Postanschrift@adresse", "Herrn\nMax Muster\nHauptstr. 5\n12345 Musterstadt"},
        {"betreff@brief", "alt"},                 // the letter record compares exactly
        {"Ort@brief", "Heimstadt"},
        {"Datum@brief", "15.03.2024"},
        {"Briefanrede@brief", "Sehr geehrte Damen und Herren"},
        {"Datum", "15.03.2024"},
        {"Jahr", "2024"},
        {"Monat", "März"},
        {"Tag", "Freitag"},
        {"datum", "alt"},
        {"Vorname@schueler", ""},
        {"Schulname1@schule", ""},
        {"Note@zeugnis", ""},
        {"Feld", "alt"},
        {"Unbekannt@irgendwo", "alt"},
        {"Nichts@adresse", "alt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MergeFieldText(QString::fromUtf8(c.name), "alt"), QString::fromUtf8(c.text)) << c.name;

    // The two notations run in opposite directions: "field@source" but "source.field". So "a.b@c"
    // is the field "a.b" of source "c", not the field "b" of source "a".
    QString field, source;
    SplitMergeFieldName("a.b@c", field, source);   // "@" wins over "."
    EXPECT_EQ(field, "a.b");
    EXPECT_EQ(source, "c");
    // Without a separator both results are emptied, overwriting the values of the call before. A
    // plain name such as "Datum" must therefore be resolved by its full name.
    SplitMergeFieldName("Datum", field, source);
    EXPECT_TRUE(field.isEmpty() && source.isEmpty());
}

TEST_F(MergeTest, MissingObjectsKeepTheOldText)
{
    // With the records gone the merge must keep the old text rather than empty the field or fail.
    KVAdresse.reset();
    KVBrief.reset();
    EXPECT_EQ(MergeFieldText("Name1@adresse", "alt"), "alt");
    EXPECT_EQ(MergeFieldText("Datum@brief", "alt"), "alt");
}

TEST_F(MergeTest, EditorMergeFillsBodyAndHeaderKeepingAttributes)
{
    // One field that gets a text, one that keeps its old text and one that is emptied.
    wp::Document doc = Fields({"Name1@adresse", "Feld", "Vorname@schueler"});
    // Only the old text is made bold; the check below shows that the new text takes this over.
    doc.sections[0].body[0].par.items[0].content[0].attr.style = wp::csBold;
    wp::HeaderFooter header;
    header.range = wp::Range::First;
    wp::Paragraph hp;
    hp.items.push_back(wp::Inline::Field(wp::Inline::MergeField, "EMPFPostanschrift@brief"));
    header.blocks.push_back(wp::Block::Of(hp));
    doc.sections[0].headers.push_back(header);
    wp::Paragraph edit;
    edit.items.push_back(wp::Inline::Run("Text "));
    edit.items.push_back(wp::Inline::Field(wp::Inline::EditField, "Text_X"));
    doc.sections[0].body.push_back(wp::Block::Of(edit));

    wp::RichEdit editor;
    editor.SetDocument(doc);
    // This protection lets the user write in edit fields only. The merge has to change fields
    // outside them all the same and then restore the setting.
    editor.Core().SetProtection(wp::ppProtected | wp::ppAllExceptForEditFields);
    // Three fields in the body and one in the header. "Feld" counts although its text stays, so
    // the result is the number of merge fields visited, not of those changed; the edit field is
    // left out.
    EXPECT_EQ(MergeFields(editor), 4);

    const wp::Paragraph& par = editor.Doc().sections[0].body[0].par;
    EXPECT_EQ(wp::InlineText(par.items[0].content), "Max Muster");
    EXPECT_EQ(par.items[0].content[0].attr.style, wp::csBold);
    EXPECT_EQ(wp::InlineText(par.items[1].content), "alt");
    // An emptied field may have no runs at all or runs without text; both are accepted.
    EXPECT_TRUE(par.items[2].content.empty() || wp::InlineText(par.items[2].content).isEmpty());
    // The letter record joins the lines of this block with CR LF, but in the document they are
    // parted by a single line feed.
    EXPECT_EQ(wp::InlineText(editor.Doc().sections[0].headers[0].blocks[0].par.items[0].content),
              "Herrn\nMax Muster\nHauptstr. 5\n12345  Musterstadt");
    // Protection is back and the cursor stands in the first edit field.
    EXPECT_EQ(editor.Core().Protection(), wp::ppProtected | wp::ppAllExceptForEditFields);
    // The edit field stands in the second paragraph, behind all merge fields, so the cursor was
    // moved there on purpose.
    EXPECT_EQ(editor.Core().CurrentEditField(), "Text_X");
    // The wait cursor must not be left behind when the merge ends.
    EXPECT_FALSE(ui::HourGlassShown());
}

TEST_F(MergeTest, DocumentMergeWithoutEditor)
{
    // The same merge on a bare document, with no cursor, protection or wait cursor involved.
    wp::Document doc = Fields({"AbsenderAdresszeile@brief", "EMPFPLZ@brief"});
    EXPECT_EQ(MergeDocument(doc), 2);
    const auto& items = doc.sections[0].body[0].par.items;
    EXPECT_EQ(wp::InlineText(items[0].content), "*** Adresszeile ***");
    EXPECT_EQ(wp::InlineText(items[1].content), "12345");
}

// The line of place and date: no comma before an empty place, and the
// comma back once the book has a place again (the editor and the document
// merge alike).
TEST_F(MergeTest, PlaceAndDateLineHasNoCommaWithoutAPlace)
{
    wp::Document doc;
    wp::Paragraph par;
    par.items.push_back(wp::Inline::Field(wp::Inline::MergeField, "Ort@brief", {wp::Inline::Run("Ort")}));
    // The comma is an ordinary run between two fields, so the merge has to look at the neighbours
    // to know that it belongs to the line.
    par.items.push_back(wp::Inline::Run(", "));
    par.items.push_back(wp::Inline::Field(wp::Inline::MergeField, "Datum@brief", {wp::Inline::Run("Datum")}));
    doc.sections[0].body.assign(1, wp::Block::Of(par));
    wp::RichEdit editor;
    editor.SetDocument(doc);
    // The steps build on each other, as the same two documents are merged again each time. The
    // repeated values show that a second run neither removes nor adds a comma, and the last step
    // that a place made of blanks counts as empty.
    const struct {
        const char* place;
        const char* line;
    } steps[] = {{"", "15.03.2024"}, {"", "15.03.2024"}, {"Köln", "Köln, 15.03.2024"},
                 {"Köln", "Köln, 15.03.2024"}, {"  ", "15.03.2024"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.place);
        // Sets the value behind "Ort@brief" directly, without filling the record from an address
        // again.
        KVBrief->AbsenderOrt = QString::fromUtf8(step.place);
        MergeFields(editor);
        // Trimming ignores blanks and line breaks at the ends, but a leftover comma would still
        // make the comparison fail.
        EXPECT_EQ(editor.Doc().PlainText().trimmed(), QString::fromUtf8(step.line).trimmed());
        MergeDocument(doc);
        EXPECT_EQ(doc.PlainText().trimmed(), QString::fromUtf8(step.line).trimmed());
    }
    // A comma that is not between place and date stays.
    wp::Document other = Fields({"Name1@adresse"});
    other.sections[0].body[0].par.items.push_back(wp::Inline::Run(", "));
    other.sections[0].body[0].par.items.push_back(wp::Inline::Field(wp::Inline::MergeField, "Ort@adresse"));
    // The first field becomes empty just as the place did above, yet its comma stays because the
    // fields are not place and date.
    KVAdresse->Name1.clear();
    MergeDocument(other);
    EXPECT_EQ(other.PlainText().trimmed(), ", Musterstadt");
}

// A merge field as the letter window's status bar names it.
TEST_F(MergeTest, FieldCaptionsAreGerman)
{
    // A caption is the readable field name with the source in brackets, whichever notation the
    // name uses: "adresse.Name1" gives "Name 1 (Adresse)". Without a source there are no brackets,
    // and an unknown name such as "Text_X" comes back unchanged.
    const struct {
        const char* name;
        const char* caption;
    } cases[] = {
        {"AbsenderAdresszeile@brief", "Absender-Adresszeile (Brief)"},
        {"EMPFPostanschrift@brief", "Empfänger-Postanschrift (Brief)"},
        {"EMPFName1@brief", "Empfänger-Name 1 (Brief)"},
        {"AbsenderEMail@brief", "Absender-E-Mail (Brief)"},
        {"Strasse@adresse", "Straße (Adresse)"},
        {"adresse.Name1", "Name 1 (Adresse)"},
        {"BriefAdresszeile@adressbuch", "Adresszeile im Brief (Adressbuch)"},
        {"Klasse@schueler", "Klasse (Schüler)"},
        {"Ort@brief", "Ort (Brief)"},
        {"Datum", "Datum"},
        {"Text_X", "Text_X"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MergeFieldCaption(QString::fromUtf8(c.name)), QString::fromUtf8(c.caption)) << c.name;
}

TEST_F(MergeTest, RecipientBlockOfTheLetterRecord)
{
    // Empty parts leave no blank line. The country is shown only when it is neither empty nor "D":
    // "CH 8000  Zürich", but "12345  Musterstadt". Two blanks stand before the place, and without
    // a postcode "A  Wien" remains, or just "Wien" without a country. A second name line of
    // "Postfach 12" takes the place of the street.
    const struct {
        const char *anrede, *name1, *name2, *strasse, *hausnr, *staat, *plz, *ort, *block;
    } cases[] = {
        {"Herrn", "Max Muster", "", "Hauptstr.", "5", "D", "12345", "Musterstadt",
         "Herrn\r\nMax Muster\r\nHauptstr. 5\r\n12345  Musterstadt"},
        {"", "Max Muster", "", "Hauptstr.", "5", "", "12345", "Musterstadt",
         "Max Muster\r\nHauptstr. 5\r\n12345  Musterstadt"},
        {"Herrn", "Max Muster", "", "Bahnhofstr.", "1", "CH", "8000", "Zürich",
         "Herrn\r\nMax Muster\r\nBahnhofstr. 1\r\nCH 8000  Zürich"},
        {"Herrn", "Max Muster", "Postfach 12", "Hauptstr.", "5", "D", "12345", "Musterstadt",
         "Herrn\r\nMax Muster\r\nPostfach 12\r\n12345  Musterstadt"},
        {"", "Max Muster", "", "", "", "A", "", "Wien", "Max Muster\r\nA  Wien"},
        {"", "Max Muster", "", "", "", "", "", "Wien", "Max Muster\r\nWien"},
        {"", "", "", "", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // A new record for each case, so no value carries over from the one before.
        TKVBrief b;
        b.EMPFAnrede = QString::fromUtf8(c.anrede);
        b.EMPFName1 = QString::fromUtf8(c.name1);
        b.EMPFName2 = QString::fromUtf8(c.name2);
        b.EMPFStrasse = QString::fromUtf8(c.strasse);
        b.EMPFHausNr = QString::fromUtf8(c.hausnr);
        b.EMPFStaat = QString::fromUtf8(c.staat);
        b.EMPFPLZ = QString::fromUtf8(c.plz);
        b.EMPFOrt = QString::fromUtf8(c.ort);
        // The last case has no parts at all and must give an empty text, not the old "alt".
        EXPECT_EQ(b.GetFieldText("EMPFPostanschrift", "alt"), QString::fromUtf8(c.block)) << c.block;
    }
    // A postal address given as a whole wins over the single parts: the name set here does not
    // appear in the result.
    TKVBrief given;
    given.EMPFName1 = "Max Muster";
    given.Postanschrift = "Firma\r\nAbteilung";
    EXPECT_EQ(given.GetFieldText("EMPFPostanschrift", "alt"), "Firma\r\nAbteilung");
}

TEST_F(MergeTest, LetterRecordTextsAndClear)
{
    // A record of its own, not the one the fixture filled, so the texts below are the defaults.
    TKVBrief b;
    EXPECT_EQ(b.GetFieldText("AbsenderAdresszeile", "alt"), "*** Adresszeile ***");
    EXPECT_EQ(b.GetFieldText("Briefanrede", "alt"), "Sehr geehrte Damen und Herren");
    // A date of 0 means no date: the field is emptied, and neither the old text nor a day is
    // shown.
    EXPECT_EQ(b.GetFieldText("EMPFGeburtsdatum", "alt"), "");
    EXPECT_EQ(b.GetFieldText("Datum", "alt"), "15.03.2024");
    EXPECT_EQ(b.GetFieldText("datum", "alt"), "alt");
    EXPECT_EQ(b.GetFieldText("EMPFEMail", "alt"), "alt");   // no merge name of its own
    // The given address is reached only as "EMPFPostanschrift"; the member's own name is not a
    // merge name and keeps the old text.
    EXPECT_EQ(b.GetFieldText("Postanschrift", "alt"), "alt");
    b.EMPFGeburtsdatum = rtl::EncodeDate(1980, 7, 4);
    EXPECT_EQ(b.GetFieldText("EMPFGeburtsdatum", ""), "04.07.1980");

    b.Kopfzeile1 = "Kopf";
    b.Betreff = "Betreff";
    // Any day other than today would do; it makes the reset by Clear visible.
    b.Datum = 1;
    b.Clear();
    EXPECT_EQ(b.Kopfzeile1, "Kopf");
    EXPECT_TRUE(b.Betreff.isEmpty());
    EXPECT_EQ(b.Datum, rtl::Today());
    // The two dates are cleared differently: the letter's date goes back to today, the date of
    // birth to 0, which stands for none.
    EXPECT_EQ(b.EMPFGeburtsdatum, 0);
}

} // namespace
