// The address data sheet on a real address book: validation, the duplicate
// designation, stored forms of country, sex and birthday, new records and
// their keys, binding errors, deleting with the linked rows, read-only
// books, paging through the list, duplicating, and keys.
#include "addresses/sheet/fDatenblatt.h"
#include "program/core/KVProg.h"
#include "tests/addresses/sheet/DatenblattFixture.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

#include <cstdlib>
#include <memory>

using kvx::test::DatenblattTest;
using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

// Answers the box that a save opens when its designation is already in the table. The tests queue
// it before the key or click, because the box comes up inside that save.
ScriptedDialogHost::Answer DatenblattDuplicate()
{
    return EditBookTest::Box({"Doppelter Eintrag in Schlüsselfeld!",
                                 "Ein Datensatz mit dieser \"Kurzbezeichnung\" ist bereits vorhanden."});
}

} // namespace

// Each round queues the answer for the dialog before it presses F9. An empty queue afterwards
// proves that the message really came up, and the checks behind it that the typed record is still
// there, unsaved.
TEST_F(DatenblattTest, SaveNeedsDesignationAndFirstName)
{
    Show(-1);
    // Just one of the two fields is empty in each round, so each is shown to be required by
    // itself. With both empty, a save that checked only one of them would pass as well.
    for (const auto& [id, name1] : {std::pair{"", "Max"}, std::pair{"Max", ""}}) {
        TypeNew(id, name1);
        host.Expect("TaskDialog", Message("Daten unvollständig",
                                          "Bitte mindestens die Felder \"Bezeichnung\" und \"Name 1\" ausfüllen"));
        Key(Qt::Key_F9);
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Count("Adressen"), 0);
        EXPECT_TRUE(sheet->btSave->isVisible());
        EXPECT_TRUE(sheet->FDataChanged);
        // Leave the typed record without saving it.
        host.Expect("TaskDialog", Question("Daten speichern?", 2));
    }
    // Uses up the answer queued by the last round: the record still counts as changed, so leaving
    // it asks first. After this the sheet is unchanged and the next record can be typed without a
    // question.
    sheet->NewAddress();
    // Blanks count as filled and store an empty designation.
    TypeNew("  ", "Max");
    Key(Qt::Key_F9);
    EXPECT_EQ(Count("Adressen"), 1);
    EXPECT_EQ(Value("SELECT Name1 FROM Adressen"), "Max");
    EXPECT_EQ(sheet->dbBezeichnung->text(), "");
}

// A refused save has to leave two things alone: the table, where no part of the statement may
// stay, and the sheet, where the user's input must survive for a second try. Both are checked for
// a new record and for a stored one.
TEST_F(DatenblattTest, TakenDesignationRollsBackAndKeepsTheTypedValues)
{
    const int muster = AddAddress("Muster", "Max");
    const int other = AddAddress("Other", "Olga");
    // A new record and an existing one both meet the taken designation.
    Show(-1);
    TypeNew("Muster", "Neu");
    sheet->dbOrt->setText("Bonn");
    host.Expect("MessageDlg", DatenblattDuplicate());
    Key(Qt::Key_F9);
    EXPECT_EQ(Count("Adressen"), 2);
    EXPECT_EQ(sheet->dbBezeichnung->text(), "Muster");
    EXPECT_EQ(sheet->dbName1->text(), "Neu");
    EXPECT_EQ(sheet->dbOrt->text(), "Bonn");
    EXPECT_TRUE(sheet->btSave->isVisible());
    // Still -1, the key of a record that was never stored, so the sheet must not have taken a key
    // from the insert that was rolled back.
    EXPECT_EQ(sheet->FPID, -1);

    // Setting the key and loading directly goes past the question about unsaved data. The refused
    // input "Neu" is dropped here without a queued answer.
    sheet->FPID = other;
    sheet->LoadAddress();
    sheet->dbBezeichnung->setText("Muster");
    sheet->dbName1->setText("Olga 2");
    host.Expect("MessageDlg", DatenblattDuplicate());
    Key(Qt::Key_F9);
    // Name1 was a valid change in the same save. That it still reads "Olga" shows the whole record
    // was refused, not just the designation.
    EXPECT_EQ(Value("SELECT ID FROM Adressen WHERE AID=" + QString::number(other)), "Other");
    EXPECT_EQ(Value("SELECT Name1 FROM Adressen WHERE AID=" + QString::number(other)), "Olga");
    EXPECT_EQ(Value("SELECT Name1 FROM Adressen WHERE AID=" + QString::number(muster)), "Max");
    EXPECT_EQ(sheet->dbName1->text(), "Olga 2");
    EXPECT_TRUE(sheet->FDataChanged);
    // The next save after fixing the designation stores the record.
    sheet->dbBezeichnung->setText("Other 2");
    // Name1 is not typed again: "Olga 2" comes from the input kept after the refused save.
    Key(Qt::Key_F9);
    EXPECT_EQ(Value("SELECT Name1 FROM Adressen WHERE ID='Other 2'"), "Olga 2");
    EXPECT_FALSE(sheet->btSave->isVisible());
}

// Each case types three values and then compares both the stored columns and the sheet after the
// save. For example " at " loses its blanks and becomes "AT", and "1.2.1990" is stored as
// "01.02.1990", while "abc" is no date and is stored as null.
TEST_F(DatenblattTest, StoredFormsOfCountrySexAndBirthday)
{
    struct {
        const char* staat;
        const char* sex;
        const char* birthday;
        const char* storedStaat;
        const char* storedSex;
        const char* storedBirthday;
        // True where the birthday is a usable date, so that the age label and the birthday field
        // are expected to be filled after the save.
        bool age;
    } cases[] = {
        {"d", "w", "abc", "D", "W", "<null>", false},
        {" at ", "m", "", "AT", "M", "<null>", false},
        {"ä", "d", "1.2.1990", "Ä", "D", "01.02.1990", true},
    };
    Show(-1);
    int n = 0;
    for (const auto& c : cases) {
        // Gives each case its own designation, Adr1 to Adr3, since a repeated one would be refused
        // as a duplicate. It also finds the row again in the queries below.
        const QString id = "Adr" + QString::number(++n);
        TypeNew(id, "Name");
        sheet->dbStaat->setText(c.staat);
        sheet->dbGeschlecht->setEditText(c.sex);
        sheet->dbGeburtsdatum->setText(c.birthday);
        Key(Qt::Key_F9);
        const QString where = " FROM Adressen WHERE ID='" + id + "'";
        EXPECT_EQ(Value("SELECT Staat" + where), c.storedStaat) << id.toStdString();
        EXPECT_EQ(Value("SELECT Geschlecht" + where), c.storedSex) << id.toStdString();
        EXPECT_EQ(Value("SELECT Geburtstag" + where), c.storedBirthday) << id.toStdString();
        // The reloaded sheet.
        EXPECT_EQ(sheet->dbStaat->text(), c.storedStaat);
        // Both sides are negated: the label is empty exactly when no age is expected. For "abc"
        // the next check also requires that the unusable text has gone from the field.
        EXPECT_EQ(sheet->lbAlter->text().isEmpty(), !c.age) << sheet->lbAlter->text().toStdString();
        EXPECT_EQ(sheet->dbGeburtsdatum->text().isEmpty(), !c.age);
        EXPECT_FALSE(sheet->lbDatumB->text().isEmpty());
    }
}

// After the first save the sheet must hold the key of the inserted row. Otherwise the second F9
// would insert again, or meet its own designation as a duplicate. Both ways of starting without a
// stored record are tried, key -1 and key 0.
TEST_F(DatenblattTest, NewRecordTakesItsKeyAndTheNextSaveUpdatesIt)
{
    AddAddress("Vorher", "V");
    for (int opening : {-1, 0}) {   // a new record, and the sheet of an empty list
        // The second round uses the designation "Neu" again, so the row of the first round, by
        // then named "Zweit", has to go first. "Vorher" stays and is the other address in the
        // count of 2 below.
        Run("DELETE FROM Adressen WHERE Name1='Erst' OR Name1='Zweit'");
        Show(opening);
        if (opening == 0)
            EXPECT_EQ(sheet->windowTitle(), " Adresse [0]   ");
        else
            EXPECT_EQ(sheet->windowTitle(), "** Neue Adresse **");
        sheet->dbBezeichnung->setText("Neu");
        sheet->dbName1->setText("Erst");
        Key(Qt::Key_F9);
        // Read from the table by designation, not from the sheet, so that the comparison with FPID
        // has an independent source.
        const int key = Value("SELECT AID FROM Adressen WHERE ID='Neu'").toInt();
        EXPECT_EQ(sheet->FPID, key);
        EXPECT_EQ(sheet->windowTitle(), " Adresse [" + QString::number(key) + "]   Neu");
        // The two tabs are available once the record has a key; on a new record the tab for the
        // additional data is hidden, as the duplicating test checks.
        EXPECT_TRUE(sheet->pgcDaten->isTabVisible(sheet->pgcDaten->indexOf(sheet->tsZusatzdaten)));
        EXPECT_TRUE(sheet->pgcDaten->isTabVisible(sheet->pgcDaten->indexOf(sheet->tsDokumente)));
        // The reference is the server's current date, read through the same helper, so the check
        // does not depend on a date format or on the clock of the test machine.
        EXPECT_EQ(Value("SELECT DatumE FROM Adressen WHERE ID='Neu'"), Value("SELECT CURRENT_DATE FROM Adressen"));
        sheet->dbName1->setText("Zweit");
        Key(Qt::Key_F9);
        EXPECT_EQ(Count("Adressen"), 2);
        EXPECT_EQ(Value("SELECT Name1 FROM Adressen WHERE ID='Neu'"), "Zweit");
    }
}

// A save that inserts must also move the list to the new row, because paging starts from the
// list's position. If the list stayed elsewhere, the buttons would lead to the wrong neighbour,
// and a later save could hit the wrong record.
TEST_F(DatenblattTest, PagingAfterSavingANewAddressStandsOnTheStoredRecord)
{
    for (bool others : {false, true}) {   // the first address of a book, and one among others
        SCOPED_TRACE(others);
        Run("DELETE FROM Adressen");
        // In the book without other addresses there is no earlier key, so 0 is only a filler and
        // the sheet is opened with -1. In the other round it opens on "A" and goes to the new
        // record from there.
        const int before = others ? AddAddress("A", "Anton") : 0;
        Show(others ? before : -1);
        if (others)
            sheet->NewAddress();
        sheet->dbBezeichnung->setText("Neu");
        sheet->dbName1->setText("Erst");
        Key(Qt::Key_F9);
        const int key = Value("SELECT AID FROM Adressen WHERE ID='Neu'").toInt();
        ASSERT_GT(key, 0);
        EXPECT_EQ(module->ListDataSet()->FieldByName("AID")->AsInteger(), key);   // the list stands on it

        // With "A" in the book this steps back from "Neu" to "A". Alone in the book, "Neu" has no
        // predecessor, and the sheet must stay on it with its key and title intact.
        sheet->btPrior->click();
        EXPECT_EQ(sheet->FPID, others ? before : key);
        EXPECT_EQ(sheet->windowTitle(), others ? " Adresse [" + QString::number(before) + "]   A"
                                               : " Adresse [" + QString::number(key) + "]   Neu");
        if (others)
            sheet->btNext->click();
        EXPECT_EQ(sheet->FPID, key);
        sheet->dbName1->setText("Zweit");   // a corrected save updates, never inserts again
        Key(Qt::Key_F9);
        // The count would show a second insert: "A" and "Neu" make 2, "Neu" alone makes 1.
        EXPECT_EQ(Count("Adressen"), others ? 2 : 1);
        EXPECT_EQ(Value("SELECT Name1 FROM Adressen WHERE ID='Neu'"), "Zweit");
    }
}

// Covers the limits on input as well as the layout of the shown sheet: field lengths, the width of
// the country field, the contact grid, the buttons and the visible headers of the documents grid.
TEST_F(DatenblattTest, EditsTakeTheirColumnsLengthAndTheSheetShowsWhole)
{
    const int aid = AddAddress("Lang", "Name");
    Show(aid);
    // The length expected for each field. The combo boxes are listed with their inner line edits,
    // because that is where the limit for typed text applies.
    const struct { QLineEdit* edit; int length; } edits[] = {
        {sheet->dbBezeichnung, 150}, {sheet->dbName1, 150}, {sheet->dbHausNr, 8}, {sheet->dbPLZ, 8},
        {sheet->dbStaat, 3}, {sheet->dbKundenNr, 60}, {sheet->dbIBAN, 30}, {sheet->dbBIC, 16},
        {sheet->dbKategorie->lineEdit(), 60}, {sheet->dbGeschlecht->lineEdit(), 1},
        {sheet->dbBriefanrede->lineEdit(), 150},
    };
    for (const auto& e : edits)
        EXPECT_EQ(e.edit->maxLength(), e.length) << e.edit->objectName().toStdString();
    // The country code's field is drawn as wide as its three characters
    // need, not as wide as the names beside it.
    QApplication::processEvents();
    // "W" is among the widest letters, so three of them give the room that a three-character code
    // may need. The next check sets the upper bound, a third of the width of the district field.
    EXPECT_GE(sheet->dbStaat->width(), sheet->dbStaat->fontMetrics().horizontalAdvance("WWW"));
    EXPECT_LT(sheet->dbStaat->width(), sheet->dbOrtsteil->width() / 3);
    // 200 characters typed into a name: 150 are taken, and stored whole.
    sheet->dbName1->clear();
    // Sends real key presses with their text, so the limit is tested on typing and not on setText.
    // The first 150 characters are taken and the last 50 dropped. The umlaut takes two bytes in
    // UTF-8, so the stored value also shows that the length counts characters, not bytes.
    for (int i = 0; i < 200; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(u'ä')));
        QApplication::sendEvent(sheet->dbName1, &press);
    }
    EXPECT_EQ(sheet->dbName1->text().size(), 150);
    Key(Qt::Key_F9);
    EXPECT_EQ(Value("SELECT Name1 FROM Adressen WHERE ID='Lang'"), QString(150, QChar(u'ä')));
    // A contact cell's editor as well.
    QStyleOptionViewItem option;
    // Asks the delegate for the editor directly, without starting an edit in the grid. The caller
    // owns the returned widget; deleting it here also takes it out of its parent, so it is not
    // deleted twice.
    std::unique_ptr<QWidget> editor(sheet->sgKontakte->itemDelegateForColumn(2)->createEditor(
        sheet->sgKontakte->viewport(), option, sheet->sgKontakte->model()->index(4, 2)));
    auto* cell = qobject_cast<QLineEdit*>(editor.get());
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->maxLength(), 150);

    // The contact grid shows its six rows whole, from the top.
    QApplication::processEvents();
    auto* grid = sheet->sgKontakte;
    // Position 0 for the first row means the grid is not scrolled. The lower edge of the sixth row
    // must then lie inside the viewport, and the lower edge of the grid, converted to the page's
    // coordinates, inside the page.
    EXPECT_EQ(grid->rowViewportPosition(0), 0);
    EXPECT_LE(grid->rowViewportPosition(5) + grid->rowHeight(5), grid->viewport()->height());
    EXPECT_LE(grid->mapTo(sheet->tsHauptdaten, QPoint(0, grid->height())).y(), sheet->tsHauptdaten->height());
    // A stored address offers card, label and clipboard (e-mail and web
    // page only with their cells filled); the documents grid has its
    // headers.
    for (const char* name : {"btKarteikarte", "btEtikett", "btClipboard", "btEMail", "btInternet"}) {
        auto* button = sheet->findChild<QToolButton*>(name);
        ASSERT_NE(button, nullptr);
        // The address was added without an e-mail address or web page, so these two buttons must
        // be hidden and the other three shown.
        EXPECT_EQ(button->isVisible(), QString(name) != "btEMail" && QString(name) != "btInternet") << name;
    }
    // Hidden columns are left out, so the list holds just the headers the user can see, in their
    // column order.
    QStringList headers;
    for (int c = 0; c < sheet->sgDokumente->columnCount(); ++c)
        if (!sheet->sgDokumente->isColumnHidden(c))
            headers << sheet->sgDokumente->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"Datum", "Eintrag", "Termin"}));
}

// Texts shown to the user are checked for their content: the question before deleting, and the
// message about a pasted text that was cut, once in a field of the sheet and once in the editor of
// a contact cell.
TEST_F(DatenblattTest, DeleteQuestionNamesTheAddressAndACutPasteIsReported)
{
    // The name holds characters with a meaning in HTML. The question must show them escaped, "&"
    // as "&amp;" and "<" as "&lt;", or the part in angle brackets would be read as a tag and
    // vanish from the question.
    const int aid = AddAddress("Groß & <Käthe>", "Käthe");
    Show(aid);
    host.Expect("TaskDialog",
                Message("Adresse löschen", "Möchten Sie die Adresse \"Groß &amp; &lt;Käthe&gt;\" wirklich löschen?", 2));
    sheet->btDelete->click();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Count("Adressen"), 1);

    // A text longer than the field, pasted behind three letters: the field
    // keeps what fits and the user reads what was cut.
    const QString big = QString(2 * 1024 * 1024, QChar(u'ö'));
    QGuiApplication::clipboard()->setText(big);
    sheet->dbOrtsteil->setText("Alt");
    sheet->dbOrtsteil->setCursorPosition(3);
    // Three places are taken by "Alt" and the cursor stands behind them, so this many characters
    // of the clipboard still fit. The message must name this number, not the length of the field.
    const int room = sheet->dbOrtsteil->maxLength() - 3;
    host.Expect("TaskDialog", Message("Text gekürzt",
                                      "Das Feld \"Ortsteil\" fasst höchstens " +
                                          QString::number(sheet->dbOrtsteil->maxLength()) +
                                          " Zeichen.<br><br>Vom eingefügten Text (2097152 Zeichen) wurden nur die "
                                          "ersten " + QString::number(room) + " übernommen"));
    // Pastes with the keyboard shortcut, while the postcode and the contact cell below use
    // paste(). The message has to come on both ways.
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(sheet->dbOrtsteil, &paste);
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(sheet->dbOrtsteil->text(), "Alt" + QString(room, QChar(u'ö')));
    // What fits comes in without a word, and so does typing at the end.
    sheet->dbPLZ->clear();
    QGuiApplication::clipboard()->setText("53225");
    sheet->dbPLZ->paste();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, "9");
    for (int i = 0; i < 5; ++i)
        QApplication::sendEvent(sheet->dbPLZ, &press);
    // The field takes 8 characters: five are pasted, then three of the five typed nines fit. The
    // last two are dropped without a message, so no answer is queued for them.
    EXPECT_EQ(sheet->dbPLZ->text(), "53225999");
    // A contact cell's editor names its row.
    QStyleOptionViewItem option;
    std::unique_ptr<QWidget> editor(sheet->sgKontakte->itemDelegateForColumn(2)->createEditor(
        sheet->sgKontakte->viewport(), option, sheet->sgKontakte->model()->index(1, 2)));
    auto* cell = qobject_cast<QLineEdit*>(editor.get());
    ASSERT_NE(cell, nullptr);
    // One character more than the empty editor takes, the smallest text that has to be reported as
    // cut.
    QGuiApplication::clipboard()->setText(QString(cell->maxLength() + 1, '0'));
    host.Expect("TaskDialog", Message("Text gekürzt", "Das Feld \"Telefon 2\" fasst höchstens"));
    cell->paste();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(cell->text().size(), cell->maxLength());
}

// When the values cannot be bound, the statement must not run at all. The stored name stays "Max",
// and the input stays in the sheet to be saved later.
TEST_F(DatenblattTest, BindingErrorStopsTheSaveBeforeTheStatement)
{
    const int aid = AddAddress("Muster", "Max");
    Show(aid);
    sheet->dbName1->setText("Moritz");
    module->Qy->ParamCheck = false;   // the statement's parameters are not made: every binding fails
    host.Expect("PlainMessage", Box({"nicht gefunden"}));
    Key(Qt::Key_F9);
    EXPECT_EQ(Value("SELECT Name1 FROM Adressen"), "Max");
    EXPECT_EQ(sheet->dbName1->text(), "Moritz");
    EXPECT_TRUE(sheet->btSave->isVisible());
    // Has to be switched on again before the second save, which then stores the name still
    // standing in the field.
    module->Qy->ParamCheck = true;
    Key(Qt::Key_F9);
    EXPECT_EQ(Value("SELECT Name1 FROM Adressen"), "Moritz");
}

// Goes through the three outcomes in order, on the same data: cancelled, failed half way, and
// carried out. The first two must leave every table as it was, or the counts of the next step
// would not hold.
TEST_F(DatenblattTest, DeleteRemovesTheLinkedRowsInOneTransaction)
{
    const int keep = AddAddress("Bleibt", "B");
    const int gone = AddAddress("Geht", "G");
    // Both addresses get one row in each linked table. So a count of 2 means that nothing was
    // deleted, and the rows of the address that stays show that the delete is limited to one PID.
    for (int pid : {keep, gone}) {
        const QString p = QString::number(pid);
        Run("INSERT INTO Dokumente (PID, Bezeichnung) VALUES (" + p + ", 'Brief')");
        Run("INSERT INTO PGruppen_MB (GID, PID) VALUES (1, " + p + ")");
        Run("INSERT INTO PKontakte (PID, Kontaktdaten) VALUES (" + p + ", '0301')");
    }
    Show(gone);
    // "Abbrechen" keeps everything.
    host.Expect("TaskDialog", Question("Adresse löschen", 2));
    sheet->btDelete->click();
    EXPECT_EQ(Count("Adressen"), 2);

    // A failing statement (the contact table is gone) rolls back the others.
    Run("RENAME TABLE PKontakte TO PKontakteWeg");
    // Answer 1 confirms the deletion, and the error box follows it. The two are queued in the
    // order in which the dialogs open.
    host.Expect("TaskDialog", Question("Adresse löschen", 1));
    host.Expect("PlainMessage", Box({"Fehler beim Löschen der Adresse: "}));
    sheet->btDelete->click();
    EXPECT_EQ(Count("Adressen"), 2);
    // The tables that could still be reached have kept their rows too, so nothing of the failed
    // deletion has stayed.
    EXPECT_EQ(Count("Dokumente"), 2);
    EXPECT_EQ(Count("PGruppen_MB"), 2);
    EXPECT_EQ(sheet->FPID, gone);
    EXPECT_EQ(sheet->dbBezeichnung->text(), "Geht");
    // The table must have its name back before the deletion is repeated, and for the counts on it
    // further down.
    Run("RENAME TABLE PKontakteWeg TO PKontakte");

    host.Expect("TaskDialog", Question("Adresse löschen", 1));
    sheet->btDelete->click();
    EXPECT_EQ(Count("Adressen"), 1);
    for (const char* table : {"Dokumente", "PGruppen_MB", "PKontakte"}) {
        EXPECT_EQ(Value(QString("SELECT COUNT(*) FROM ") + table + " WHERE PID=" + QString::number(gone)), "0")
            << table;
        EXPECT_EQ(Value(QString("SELECT COUNT(*) FROM ") + table + " WHERE PID=" + QString::number(keep)), "1")
            << table;
    }
    EXPECT_EQ(sheet->FPID, keep);   // the list's current row
    EXPECT_EQ(sheet->dbBezeichnung->text(), "Bleibt");
}

// Tries each way to a write or a new record: buttons, keys, the duplicate method and paging after
// an edit. No answer is queued, so no dialog may appear either.
TEST_F(DatenblattTest, ReadOnlyBookSavesNothingAndStartsNoNewRecord)
{
    const int aid = AddAddress("Muster", "Max");
    // Set before the sheet is shown, so that it opens with its buttons hidden and its page
    // disabled.
    KVProg->ReadOnly = true;
    Show(aid);
    EXPECT_FALSE(sheet->btNew->isVisibleTo(sheet.get()));
    EXPECT_FALSE(sheet->btDelete->isVisibleTo(sheet.get()));
    EXPECT_FALSE(sheet->tsHauptdaten->isEnabled());
    // The keys go to the close button, because the fields lie on a page that is disabled.
    Key(Qt::Key_F4, sheet->btClose);
    EXPECT_EQ(sheet->FPID, aid);
    EXPECT_EQ(sheet->dbBezeichnung->text(), "Muster");
    // Setting text from code works on a disabled field too. It makes a difference to the stored
    // name, which F9 must not write.
    sheet->dbName1->setText("Moritz");
    Key(Qt::Key_F9, sheet->btClose);
    EXPECT_EQ(Value("SELECT Name1 FROM Adressen"), "Max");
    sheet->DuplicateAddress();
    EXPECT_EQ(sheet->FPID, aid);
    // Leaving asks nothing in a read-only book.
    sheet->btPriorClick(sheet->btNext);
    EXPECT_EQ(Count("Adressen"), 1);
}

// At either end of the list the key must do nothing but leave the record standing, and the button
// for that direction is disabled.
TEST_F(DatenblattTest, PagingMovesThroughTheListAndStopsAtItsEnds)
{
    const int a = AddAddress("A", "1");
    const int b = AddAddress("B", "2");
    const int c = AddAddress("C", "3");
    Show(a);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(sheet->FPID, a);
    EXPECT_FALSE(sheet->btPrior->isEnabled());
    EXPECT_TRUE(sheet->btNext->isEnabled());
    // Three steps from "A" in a list of three: to "B", to "C", and a last one that has nowhere to
    // go and stays on "C".
    const int expected[] = {b, c, c};
    for (int want : expected) {
        Key(Qt::Key_PageDown);
        EXPECT_EQ(sheet->FPID, want);
        EXPECT_EQ(module->ListDataSet()->FieldByName("AID")->AsInteger(), want);   // the list moved along
    }
    EXPECT_FALSE(sheet->btNext->isEnabled());
    EXPECT_EQ(sheet->dbBezeichnung->text(), "C");
}

// If the user chooses to save before leaving and that save fails, the leaving must be called off,
// or the edits would be lost. Paging and closing are both tried with a designation that is already
// taken.
TEST_F(DatenblattTest, FailedSaveBeforeLeavingKeepsTheRecordAndItsEdits)
{
    const int a = AddAddress("A", "1");
    AddAddress("B", "2");
    Show(a);
    sheet->dbBezeichnung->setText("B");
    // Answer 1 chooses to save. That save meets the designation "B" of the other address, so the
    // duplicate box is queued second.
    host.Expect("TaskDialog", Question("Daten speichern?", 1));
    host.Expect("MessageDlg", DatenblattDuplicate());
    Key(Qt::Key_PageDown);
    EXPECT_EQ(sheet->FPID, a);
    EXPECT_EQ(sheet->dbBezeichnung->text(), "B");
    EXPECT_TRUE(sheet->FDataChanged);
    // Closing is refused the same way; "Nicht speichern" lets it go.
    host.Expect("TaskDialog", Question("Daten speichern?", 1));
    host.Expect("MessageDlg", DatenblattDuplicate());
    sheet->btClose->click();
    EXPECT_TRUE(sheet->isVisible());
    host.Expect("TaskDialog", Question("Daten speichern?", 2));
    sheet->btClose->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(Value("SELECT ID FROM Adressen WHERE AID=" + QString::number(a)), "A");
}

// A copy starts as a new record without a key. What belongs to the one person stays empty
// (designation, first name, customer number, sex), while category, form of address, address and
// contacts are taken over.
TEST_F(DatenblattTest, DuplicateCopiesTheAddressPartIntoANewRecord)
{
    // The two extra texts are appended to the column list and the value list, hence the leading
    // commas. They must match in number and order, here 11 columns and 11 values.
    const int aid = AddAddress("Muster", "Max", ", Kategorie, Anrede, Name2, Name3, Strasse, HausNr, Ort, Telefon1, "
                                               "EMail, KundenNr, Geschlecht",
                               ", 'Kunde', 'Herr', 'Zwei', 'Drei', 'Weg', '1', 'Bonn', '0228', 'm@x.de', 'K1', 'M'");
    Show(aid);
    sheet->dbPLZ->setText("53111");   // an unsaved edit is copied too
    // The original has an unsaved postcode, so leaving it asks first. Answer 2 leaves the original
    // as stored, yet the copy still gets "53111".
    host.Expect("TaskDialog", Question("Daten speichern?", 2));
    // Duplicating is expected to be the first entry of the tools menu; another entry put before it
    // would be triggered here instead.
    sheet->pmnuTools->actions().first()->trigger();
    EXPECT_EQ(sheet->FPID, -1);
    EXPECT_EQ(sheet->windowTitle(), "** Neue Adresse **");
    EXPECT_EQ(sheet->dbBezeichnung->text(), "");
    EXPECT_EQ(sheet->dbName1->text(), "");
    EXPECT_EQ(sheet->dbKundenNr->text(), "");
    EXPECT_EQ(sheet->dbGeschlecht->currentText(), "");
    EXPECT_EQ(sheet->dbKategorie->currentText(), "Kunde");
    EXPECT_EQ(sheet->dbAnrede->currentText(), "Herr");
    EXPECT_EQ(sheet->dbName3->text(), "Drei");
    EXPECT_EQ(sheet->dbPLZ->text(), "53111");
    EXPECT_EQ(sheet->KontaktCell(0), "0228");
    EXPECT_EQ(sheet->KontaktCell(4), "m@x.de");
    // The copy counts as changed from the start, so it can be saved, and leaving it would ask.
    EXPECT_TRUE(sheet->btSave->isVisible());
    EXPECT_FALSE(sheet->pgcDaten->isTabVisible(sheet->pgcDaten->indexOf(sheet->tsZusatzdaten)));
    sheet->dbBezeichnung->setText("Muster 2");
    sheet->dbName1->setText("Moritz");
    Key(Qt::Key_F9);
    EXPECT_EQ(Value("SELECT Name3 FROM Adressen WHERE ID='Muster 2'"), "Drei");
    EXPECT_EQ(Value("SELECT Telefon1 FROM Adressen WHERE ID='Muster 2'"), "0228");
    // The original never got the postcode, which went only into the copy.
    EXPECT_EQ(Value("SELECT PLZ FROM Adressen WHERE ID='Muster'"), "<null>");
}

// Follows the change flag through its visible signs, the field colour and the two buttons, and
// checks that cancelling takes them all back, for a stored record and for a new one.
TEST_F(DatenblattTest, ChangeMarksAndTheCancelButton)
{
    const int aid = AddAddress("Muster", "Max", ", M0, Bemerkung", ", True, 'Zeile'");
    Show(aid);
    EXPECT_TRUE(sheet->dbMark->isChecked());
    EXPECT_EQ(sheet->dbBemerkung->toPlainText(), "Zeile");
    EXPECT_FALSE(sheet->btSave->isVisible());
    EXPECT_FALSE(sheet->btCancel->isVisible());
    const QColor base = QApplication::palette().color(QPalette::Base);
    EXPECT_EQ(sheet->dbOrt->palette().color(QPalette::Base), base);
    sheet->dbOrt->setText("Bonn");
    const QColor changed = sheet->dbOrt->palette().color(QPalette::Base);
    EXPECT_NE(changed, base);
    // A calm mark: close to the platform's base colour, never a signal colour.
    EXPECT_LT(std::abs(changed.lightness() - base.lightness()), 64);
    // Only the edited field is marked, not its neighbours.
    EXPECT_EQ(sheet->dbName1->palette().color(QPalette::Base), base);
    EXPECT_TRUE(sheet->btSave->isVisible());
    EXPECT_TRUE(sheet->btCancel->isVisible());
    sheet->btCancel->click();
    EXPECT_EQ(sheet->dbOrt->text(), "");
    EXPECT_EQ(sheet->dbOrt->palette().color(QPalette::Base), base);
    EXPECT_FALSE(sheet->btSave->isVisible());
    // A contact cell and the marker set the flag as well.
    sheet->sgKontakte->item(5, 2)->setText("x.de");
    EXPECT_TRUE(sheet->FDataChanged);
    // Clears the flag set by the contact cell. Without this the next check would pass even if the
    // marker did not set it.
    sheet->btCancel->click();
    sheet->dbMark->click();
    EXPECT_TRUE(sheet->FDataChanged);
    Key(Qt::Key_F9);
    // The marker was stored as True, and the click took it out.
    EXPECT_EQ(Value("SELECT M0 FROM Adressen"), "Falsch");

    // "Abbrechen" on a new record drops its input: the sheet stands on an
    // empty new record with nothing left to save, and closes without a
    // question; a stored record is read again as it is stored.
    const auto typeInto = [](QLineEdit* edit, const QString& text) {
        // One key press for each character, as a user would type. Unlike setText, this also makes
        // the line edit emit textEdited.
        for (QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(edit, &press);
        }
    };
    sheet->btNew->click();
    typeInto(sheet->dbBezeichnung, "Neu");
    typeInto(sheet->dbName1, "Nina");
    typeInto(sheet->dbOrt, "Köln");
    sheet->sgKontakte->item(0, 2)->setText("0221 1");
    ASSERT_TRUE(sheet->btCancel->isVisible());
    sheet->btCancel->click();
    EXPECT_EQ(sheet->FPID, -1);
    EXPECT_EQ(sheet->windowTitle(), "** Neue Adresse **");
    for (QLineEdit* edit : {sheet->dbBezeichnung, sheet->dbName1, sheet->dbOrt})
        EXPECT_EQ(edit->text(), "") << edit->objectName().toStdString();
    EXPECT_EQ(sheet->KontaktCell(0), "");
    EXPECT_EQ(sheet->dbOrt->palette().color(QPalette::Base), base);
    EXPECT_FALSE(sheet->FDataChanged);
    EXPECT_FALSE(sheet->btSave->isVisible());
    EXPECT_FALSE(sheet->btCancel->isVisible());
    kvx::test::ScreenshotIfAsked(*sheet, "sheet-new-address-cancelled");
    sheet->reject();   // no "Daten speichern?": the scripted host fails on any prompt
    EXPECT_EQ(host.Pending(), 0u);
    // Only "Muster" is in the table, so nothing of the cancelled record was stored.
    EXPECT_EQ(Count("Adressen"), 1);
    Show(aid);

    // Enter is a line break in the remarks only.
    QTest::keyClick(sheet->dbBemerkung, Qt::Key_Return);
    // The break lands before "Zeile" because the cursor stands at the start of the text after
    // loading.
    EXPECT_EQ(sheet->dbBemerkung->toPlainText(), "\nZeile");
    EXPECT_EQ(sheet->sgKontakte->item(0, 1)->text(), " Telefon 1");
    EXPECT_EQ(sheet->sgKontakte->item(4, 1)->text(), " E-Mail");
}
