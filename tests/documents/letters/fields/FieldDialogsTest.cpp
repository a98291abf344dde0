// The field tool windows on a real editor: data fields with their sources
// and the merge that fills them, form fields with the kind buttons,
// checkbox fields of every kind of symbol, read-only editors, and one
// instance per process that frees itself when closed.
#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/fields/fWPAnkreuzfeld.h"
#include "documents/letters/fields/fWPDatenfeld.h"
#include "documents/letters/fields/fWPFormularfeld.h"
#include "documents/letters/merge/KVMerge.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "tests/documents/letters/LetterFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using kvx::test::LetterTest;

namespace {

// The editor is a member, so it outlives TearDown: the tool windows that point to it are closed
// while it still exists.
struct FieldDialogsTest : LetterTest {
    wp::RichEdit editor;
    void TearDown() override
    {
        // Closing alone only queues the deletion of the windows. No event loop runs here, so the
        // next line delivers the queued DeferredDelete events before the base fixture takes its
        // objects down.
        CloseFieldDialogs();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        LetterTest::TearDown();
    }
    // Looks only at the first paragraph of the first section, where the tests insert everything.
    // The list is read from the document on each call, so it shows the latest insertion.
    const std::vector<wp::Inline>& Items() const { return editor.Doc().sections[0].body[0].par.items; }
    // The field of that name (empty fields stand at one place, in no
    // particular order).
    const wp::Inline* Named(const QString& name) const
    {
        // Compares the full name exactly, blanks and case included. A missing name gives nullptr,
        // which is why the callers assert the result before they use it; the pointer should not be
        // kept across an insertion.
        for (const wp::Inline& it : Items())
            if (it.name == name)
                return &it;
        return nullptr;
    }
};

TEST_F(FieldDialogsTest, DataFieldNamesItsSourceAndIsMerged)
{
    // Set long before it is needed: the merge near the end of this test takes its text for
    // "Name1@adresse" from here.
    KVAdresse->Name1 = "Max Muster";
    // Without a list of sources the window offers its own six, and the choice of source decides
    // which names the second box lists.
    TfrmWPDatenfeld* d = ShowWPDatenfeld(nullptr, &editor);
    EXPECT_EQ(d->windowTitle(), " Datenfeld einfügen");
    EXPECT_EQ(d->cbDatenquelle->count(), 6);
    EXPECT_EQ(d->cbDatenquelle->currentText(), "schueler");
    EXPECT_EQ(d->cbFeldname->count(), 78);
    EXPECT_EQ(d->cbFeldname->currentText(), "SNR");
    d->cbFeldname->setCurrentText("Vorname");
    // The label previews the name as field, "@" and source, and follows each change in either box.
    EXPECT_EQ(d->lbFeld->text(), "Vorname@schueler");
    d->btnEinfuegen->click();
    ASSERT_EQ(Items().size(), 1u);
    EXPECT_EQ(Items()[0].kind, wp::Inline::MergeField);
    EXPECT_EQ(Items()[0].name, "Vorname@schueler");
    EXPECT_TRUE(editor.Modified());

    // A source typed by hand lists its names; the name keeps the blanks.
    d->cbDatenquelle->setEditText(" brief ");
    EXPECT_EQ(d->cbFeldname->count(), 39);
    // The blanks around " brief " are dropped for the lookup and for the preview, but not for the
    // insertion: the label says "Datum@brief" while the field is named "Datum@ brief ".
    EXPECT_EQ(d->cbFeldname->currentText(), "Datum");
    EXPECT_EQ(d->lbFeld->text(), "Datum@brief");
    d->btnEinfuegen->click();
    ASSERT_TRUE(Named("Datum@ brief "));
    d->cbDatenquelle->setEditText("sonstwo");
    // An unknown source empties the name box. The source is then dropped from the inserted name as
    // well: the field becomes plain "Feld", not "@sonstwo" or "Feld@sonstwo".
    EXPECT_EQ(d->cbFeldname->count(), 0);
    d->btnEinfuegen->click();
    ASSERT_TRUE(Named("Feld"));   // an empty name

    // The word processor's sources and merge: the new field is filled at once.
    EXPECT_EQ(ShowWPDatenfeld(nullptr, &editor, {"adresse", "adressbuch"}, MailMergeResolver()), d);
    // The second call returned the same window but gave it new sources, so the earlier entry
    // "sonstwo" is gone and the first source of the new list is chosen.
    EXPECT_EQ(d->cbDatenquelle->currentText(), "adresse");
    d->cbFeldname->setCurrentText("Name1");
    d->btnEinfuegen->click();
    ASSERT_TRUE(Named("Name1@adresse"));
    // Filling the field does not turn it into plain text; it stays a merge field with its name and
    // can be merged again.
    EXPECT_EQ(Named("Name1@adresse")->kind, wp::Inline::MergeField);
    EXPECT_EQ(wp::InlineText(Named("Name1@adresse")->content), "Max Muster");
    // The cursor stands behind the merged field.
    EXPECT_EQ(editor.Core().Cursor().offset, wp::EditorCore::ItemsLength(Items()));

    // Only the number of items is compared, because a click on a read-only editor has to pass
    // without any effect. This holds whether the button is disabled or the insertion is refused,
    // as click() does nothing on a disabled button.
    const std::size_t count = Items().size();
    editor.SetReadOnly(true);
    d->btnEinfuegen->click();
    EXPECT_EQ(Items().size(), count);
}

TEST_F(FieldDialogsTest, FormFieldKindsAndNames)
{
    TfrmWPFormularfeld* f = ShowWPFormularfeld(nullptr, &editor, {"Text_Bemerkungen", "Note_DE"});
    EXPECT_EQ(f->cbFeldname->count(), 2);
    // The caller's names are offered, but none is chosen beforehand.
    EXPECT_EQ(f->cbFeldname->currentIndex(), -1);
    // A kind button only writes a name pattern into the box; nothing reaches the text until
    // btnEinfuegen is clicked.
    f->btnN->click();
    EXPECT_EQ(f->cbFeldname->currentText(), "Note_XX@zeugnis");
    f->btnEinfuegen->click();
    // An empty name falls back to "Feld", the same as in the data field window.
    f->cbFeldname->setEditText("");
    f->btnEinfuegen->click();
    ASSERT_EQ(Items().size(), 2u);
    ASSERT_TRUE(Named("Note_XX@zeugnis"));
    // Form fields are edit fields, not merge fields, so a merge does not count or fill them.
    EXPECT_EQ(Named("Note_XX@zeugnis")->kind, wp::Inline::EditField);
    ASSERT_TRUE(Named("Feld"));
    // The remaining kind buttons, checked by the name they write. Each click has to replace the
    // name that the button before it left in the box.
    const struct {
        QPushButton* button;
        const char* name;
    } kinds[] = {{f->btnT, "Text_XX@zeugnis"}, {f->btnF, "Fach_XX@zeugnis"}, {f->btnK, "Kurs_XX@zeugnis"}};
    for (const auto& k : kinds) {
        k.button->click();
        EXPECT_EQ(f->cbFeldname->currentText(), k.name);
    }
}

TEST_F(FieldDialogsTest, CheckboxFieldsTakeTheSymbolAndName)
{
    TfrmWPAnkreuzfeld* a = ShowWPAnkreuzfeld(nullptr, &editor);
    EXPECT_EQ(a->cbSymbol->count(), 15);
    EXPECT_EQ(a->cbSymbol->currentText(), "Ankreuzfeld (Quadrat)");
    // The source holds the text for ticked, "#", the text for not ticked, then "#" and the name:
    // "Richtig#Falsch#Test". A circle has one code for both states, so only the name follows it.
    // The name is trimmed, and without one its "#" goes too: "_Check##Test" becomes "_Check#".
    const struct {
        const char *symbol, *name, *object, *source;
    } cases[] = {
        {"Richtig oder Falsch", "Test", "ANKREUZFELD", "Richtig#Falsch#Test"},
        {"Ankreuzfeld (Kreis)", " Test ", "ANKREUZFELD", "_KVXAKFR#Test"},
        {"Check-Box", "Test", "FORMCHECKBOX", "_Check##Test"},
        {"Check-Box", "", "FORMCHECKBOX", "_Check#"},
        {"X oder Leer", "", "ANKREUZFELD", "X# "},
    };
    for (const auto& c : cases) {
        a->cbSymbol->setCurrentText(c.symbol);
        a->eFeldname->setText(c.name);
        a->btnEinfuegen->click();
        // Each object lands behind the one before, so the last item is the newest. The checks
        // after the loop rely on this order too: item 0 is the first case and item 1 the circle.
        const wp::Inline& o = Items().back();
        EXPECT_EQ(o.kind, wp::Inline::TextObject);
        EXPECT_EQ(o.name, c.object) << c.symbol;
        EXPECT_EQ(o.source, c.source) << c.symbol;
        // The state is kept as text in the parameters, and a new field starts out not ticked.
        EXPECT_EQ(o.params, "false");
    }
    // "Richtig oder Falsch" shows "Falsch" until clicked, then "Richtig";
    // the circle keeps its symbol with a name.
    AttachObjectClicks(editor);
    wp::CharAttr attr;
    QString text;
    // The shown text is worked out from the object's source and state. It has to be asked for
    // again after the click, with the item read anew from the document.
    GetTextObjectText(editor.Doc(), {}, Items()[0], text, attr);
    EXPECT_EQ(text, "Falsch");
    EXPECT_TRUE(editor.Hooks().objectPressed(Items()[0], Qt::LeftButton));
    GetTextObjectText(editor.Doc(), {}, Items()[0], text, attr);
    EXPECT_EQ(text, "Richtig");
    GetTextObjectText(editor.Doc(), {}, Items()[1], text, attr);
    EXPECT_EQ(text, QString(QChar(0xA1)));
    // The font matters as much as the character: in an ordinary text font 0xA1 is an inverted
    // exclamation mark, not a circle.
    EXPECT_EQ(attr.font, "Wingdings");
}

TEST_F(FieldDialogsTest, ToolWindowsLayOutTheirControls)
{
    const std::vector<std::pair<QDialog*, std::vector<QWidget*>>> windows = [&] {
        TfrmWPDatenfeld* d = ShowWPDatenfeld(nullptr, &editor);
        TfrmWPFormularfeld* f = ShowWPFormularfeld(nullptr, &editor);
        TfrmWPAnkreuzfeld* a = ShowWPAnkreuzfeld(nullptr, &editor);
        return std::vector<std::pair<QDialog*, std::vector<QWidget*>>>{
            {d, {d->cbDatenquelle, d->cbFeldname, d->lbFeld, d->btnEinfuegen, d->btnSchliessen}},
            {f, {f->cbFeldname, f->btnT, f->btnK, f->btnEinfuegen, f->btnSchliessen}},
            {a, {a->cbSymbol, a->eFeldname, a->btnEinfuegen, a->btnSchliessen}}};
    }();
    for (const auto& [window, controls] : windows) {
        // Gives the window the size its layout asks for, so that the geometry below is the one a
        // user would see.
        window->adjustSize();
        for (std::size_t i = 0; i < controls.size(); ++i) {
            // A control's geometry is relative to its parent and rect() starts at the window's own
            // corner, so the two can be compared for direct children of the window.
            EXPECT_TRUE(window->rect().contains(controls[i]->geometry())) << window->objectName().toStdString();
            // Starting at i + 1 compares each pair once: five controls make ten pairs.
            for (std::size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                    << window->objectName().toStdString() << " " << controls[i]->objectName().toStdString() << " "
                    << controls[j]->objectName().toStdString();
        }
    }
}

TEST_F(FieldDialogsTest, OneInstanceFreedWhenClosed)
{
    // A QPointer turns null when its object is deleted, so the test can tell the real deletion
    // from the mere clearing of the global pointer.
    QPointer<TfrmWPDatenfeld> first = ShowWPDatenfeld(nullptr, &editor);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(ShowWPDatenfeld(nullptr, &editor), first.data());
    first->btnSchliessen->click();
    // The global pointer is empty as soon as the window is closed, before the deferred deletion
    // has run.
    EXPECT_TRUE(frmWPDatenfeld.isNull());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    TfrmWPDatenfeld* second = ShowWPDatenfeld(nullptr, &editor);
    // Compared with the global pointer and not with the first window's address, which a new object
    // might be given again.
    EXPECT_EQ(frmWPDatenfeld.data(), second);

    ShowWPFormularfeld(nullptr, &editor);
    ShowWPAnkreuzfeld(nullptr, &editor);
    // All three windows are open at this point, the second data field window among them.
    CloseFieldDialogs();
    EXPECT_TRUE(frmWPDatenfeld.isNull());
    EXPECT_TRUE(frmWPFormularfeld.isNull());
    EXPECT_TRUE(frmWPAnkreuzfeld.isNull());

    // A window whose editor went away inserts nothing.
    auto* gone = new wp::RichEdit;
    TfrmWPAnkreuzfeld* a = ShowWPAnkreuzfeld(nullptr, gone);
    delete gone;
    // The click must find that the editor is gone before it touches it; aWPT turns null by itself
    // when the editor is deleted.
    a->btnEinfuegen->click();
    EXPECT_TRUE(a->aWPT.isNull());
}

} // namespace
