// Letters on a real address book: the letter record filled from an address
// read from the book and from a dataset, the merge of a letter for that
// address, and the text-block selection field taking a stored text module.
#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/merge/KVBrief.h"
#include "documents/letters/merge/KVMerge.h"
#include "documents/textmodules/fTBSelect.h"

#include <QTableWidget>
#include "platform/rtl/Clock.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "tests/documents/textmodules/TextModuleFixture.h"

namespace {

struct LetterBookTest : kvx::test::TextModuleTest {
    int aid = 0;
    void SetUp() override
    {
        TextModuleTest::SetUp();
        // Fixes the day before the letter record is made, so that "Datum@brief" gives 15.03.2024
        // whenever the test runs.
        rtl::SetClock(rtl::EncodeDate(2024, 3, 15));
        KVBrief = std::make_unique<TKVBrief>();
        // The extra columns and their values are two SQL fragments that each begin with a comma;
        // they must agree in number and order. The returned key is what the tests use to read the
        // address back.
        aid = AddAddress("Muster", "Max Muster", ", Anrede, Strasse, HausNr, PLZ, Ort, Staat, Telefon1, Geburtstag",
                         ", 'Herrn', 'Hauptstr.', '5', '12345', 'Musterstadt', 'D', '0123 456', '1980-07-04'");
        KVAdressbuch->Ort = "Heimstadt";
        KVAdressbuch->BriefkopfZeile1 = "Verein Heim e.V.";
        KVAdressbuch->BriefAdresszeile = "Verein Heim e.V. - Weg 1 - 11111 Heimstadt";
    }
    void TearDown() override
    {
        // The record and the clock are global, so both are put back for the tests that follow.
        KVBrief.reset();
        rtl::ResetClock();
        TextModuleTest::TearDown();
    }
};

TEST_F(LetterBookTest, LetterForAnAddressOfTheBook)
{
    KVAdresse->ReadDatenFromDB_PID(aid);
    // The address has to be read from the book first, because the letter record takes its
    // recipient from what KVAdresse holds at this moment.
    KVBrief->FillFromAddress(*KVAdresse, KVAdressbuch.get());

    wp::RichEdit editor;
    wp::Document doc;
    // The order counts: name number i goes into paragraph i, and the expected texts below stand in
    // the same order.
    const char* const names[] = {"AbsenderAdresszeile@brief", "EMPFPostanschrift@brief", "Ort@brief",
                                 "Datum@brief", "Briefanrede@brief", "Kopfzeile1@brief", "EMPFTelefon@brief",
                                 "Name1@adresse", "Ort@adressbuch"};
    // Leaves no block in front of the fields, so that paragraph and name numbers agree.
    doc.sections[0].body.clear();
    for (const char* name : names) {
        wp::Paragraph p;
        // Each field starts with "alt", so one that the merge missed would show up in the
        // comparison.
        p.items.push_back(wp::Inline::Field(wp::Inline::MergeField, name, {wp::Inline::Run("alt")}));
        doc.sections[0].body.push_back(wp::Block::Of(p));
    }
    editor.SetDocument(doc);
    EXPECT_EQ(MergeFields(editor), 9);
    QStringList texts;
    for (const wp::Block& b : editor.Doc().sections[0].body)
        texts << wp::InlineText(b.par.items[0].content);
    // The postal block leaves out the country "D" and puts two blanks between postcode and place.
    EXPECT_EQ(texts, (QStringList{"Verein Heim e.V. - Weg 1 - 11111 Heimstadt",
                                  "Herrn\nMax Muster\nHauptstr. 5\n12345  Musterstadt", "Heimstadt",
                                  "15.03.2024", "Sehr geehrte Damen und Herren", "Verein Heim e.V.", "0123 456",
                                  "Max Muster", "Heimstadt"}));

    // The merged letter keeps names and texts through the native format.
    wp::RichEdit reopened;
    // Saved and loaded again through text: a field must come back as a field with its name, not
    // just as the words it showed.
    reopened.LoadFromText(editor.SaveToText());
    EXPECT_EQ(reopened.Doc().sections[0].body[1].par.items[0].name, "EMPFPostanschrift@brief");
    EXPECT_EQ(wp::InlineText(reopened.Doc().sections[0].body[0].par.items[0].content),
              "Verein Heim e.V. - Weg 1 - 11111 Heimstadt");
}

TEST_F(LetterBookTest, LetterRecordFromADataset)
{
    TQUELDAQuery q;
    Bind(q);
    KVQuerySetSQL(q, "SELECT * FROM Adressen WHERE AID=" + QString::number(aid));
    // These two values are markers: one is expected to be cleared by a successful load, the other
    // to survive it.
    KVBrief->Betreff = "alt";
    KVBrief->Kopfzeile2 = "bleibt";
    KVBrief->KVDatenFromDB(&q);   // closed: nothing happens
    EXPECT_EQ(KVBrief->Betreff, "alt");
    q.Open();
    KVBrief->KVDatenFromDB(&q);
    EXPECT_EQ(KVBrief->EMPFName1, "Max Muster");
    EXPECT_EQ(KVBrief->EMPFAnrede, "Herrn");
    EXPECT_EQ(KVBrief->EMPFPLZ, "12345");
    EXPECT_EQ(KVBrief->EMPFTelefon, "0123 456");
    // The dataset's 1980-07-04 is held as a date and only turned into the German form when the
    // text is asked for.
    EXPECT_EQ(KVBrief->GetFieldText("EMPFGeburtsdatum", ""), "04.07.1980");
    // A load starts from a cleared record, so the old subject goes although the dataset has no
    // such column; the letterhead lines are kept.
    EXPECT_TRUE(KVBrief->Betreff.isEmpty());
    EXPECT_EQ(KVBrief->Kopfzeile2, "bleibt");
    q.Close();

    // Columns the dataset lacks leave their fields empty.
    KVQuerySetSQL(q, "SELECT Name1 AS Name, Ort FROM Adressen WHERE AID=" + QString::number(aid));
    q.Open();
    KVBrief->KVDatenFromDB(&q);
    // Columns are matched by their name in the result, not by their origin: Name1 selected as Name
    // fills EMPFName and leaves EMPFName1 empty.
    EXPECT_EQ(KVBrief->EMPFName, "Max Muster");
    EXPECT_EQ(KVBrief->EMPFOrt, "Musterstadt");
    EXPECT_TRUE(KVBrief->EMPFName1.isEmpty());
    EXPECT_EQ(KVBrief->EMPFGeburtsdatum, 0);
    // Like a closed dataset, a null one changes nothing; the record is not even cleared.
    KVBrief->KVDatenFromDB(nullptr);
    EXPECT_EQ(KVBrief->EMPFName, "Max Muster");
}

TEST_F(LetterBookTest, TextBlockFieldTakesAStoredTextModule)
{
    // Stored before the selection window opens, so that the window has a row 0 to pick.
    Add("gruss", "Mit freundlichen Grüßen");

    wp::RichEdit editor;
    wp::Document doc;
    doc.sections[0].body.clear();
    wp::Paragraph field;
    // The object stands between two runs, so it is item 1, the index both clicks below use.
    field.items = {wp::Inline::Run("Vorher "), wp::Inline::Object("TEXTBLOCKAUSWAHLFELD", "", ""),
                   wp::Inline::Run(" nachher")};
    wp::Paragraph other;
    other.items = {wp::Inline::Run("Bleibt")};
    doc.sections[0].body = {wp::Block::Of(field), wp::Block::Of(other)};
    editor.SetDocument(doc);
    AttachObjectClicks(editor);
    // Reads the document anew on each call, because the click replaces the whole paragraph.
    const auto text = [&](int block) { return wp::InlineText(editor.Doc().sections[0].body[block].par.items); };

    // Cancelled: the paragraph stays.
    host.Expect("TfrmTBSelect", [](QDialog&) { return int(QDialog::Rejected); });
    // The click counts as handled even when the user cancels the selection.
    EXPECT_TRUE(editor.Hooks().objectPressed(editor.Doc().sections[0].body[0].par.items[1], Qt::LeftButton));
    EXPECT_TRUE(text(0).startsWith("Vorher ") && text(0).endsWith(" nachher")) << text(0).toStdString();

    // The module picked by a double click takes the paragraph's place.
    host.Expect("TfrmTBSelect", [](QDialog& d) {
        // The cast to a reference throws if another window has opened, so the test cannot go on
        // with the wrong one.
        auto& p = dynamic_cast<TfrmTBSelect&>(d);
        // Stands in for the user's double click on the first row. The window has to react at once,
        // since its result is read directly afterwards.
        emit p.list->sgTB->cellDoubleClicked(0, 2);
        return p.result();
    });
    EXPECT_TRUE(editor.Hooks().objectPressed(editor.Doc().sections[0].body[0].par.items[1], Qt::LeftButton));
    // The runs around the object go as well: neither "Vorher " nor " nachher" is left, while the
    // next paragraph is untouched.
    EXPECT_EQ(text(0), "Mit freundlichen Grüßen");
    EXPECT_EQ(text(1), "Bleibt");
    EXPECT_TRUE(editor.Modified());
}

} // namespace
