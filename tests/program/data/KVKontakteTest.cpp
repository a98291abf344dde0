// Contact entries: one row per address and contact text, the kind follows
// the last save; loading, deleting, the contact-table update from the
// address columns and the editing dialog.
#include "program/dialogs/fKVKontakt_Daten.h"
#include "tests/app/EditBookFixture.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

using KVKontakteTest = EditBookTest;

} // namespace

// An entry is identified by address number and contact text together. Saving the same pair again
// updates its kind instead of adding a row, so the first three saves leave one row, and the two
// for address 6 bring it to three.
TEST_F(KVKontakteTest, OneRowPerContactTextAndTheKindFollowsTheLastSave)
{
    EXPECT_TRUE(SaveContact(5, "Telefon", "0301234"));
    EXPECT_TRUE(SaveContact(5, "Telefon", "0301234"));
    EXPECT_EQ(Count("PKontakte"), 1);
    EXPECT_TRUE(SaveContact(5, "Fax", "0301234"));
    EXPECT_EQ(Count("PKontakte"), 1);
    EXPECT_EQ(Value("SELECT Kontaktart FROM PKontakte"), "Fax");
    // Another address with the same text has an entry of its own, and so
    // has an empty text.
    EXPECT_TRUE(SaveContact(6, "Telefon", "0301234"));
    EXPECT_TRUE(SaveContact(6, "E-Mail", ""));
    EXPECT_EQ(Count("PKontakte"), 3);
    EXPECT_EQ(FindContact(6, ""), Value("SELECT ID FROM PKontakte WHERE PID=6 AND Kontaktart='E-Mail'").toInt());
    // -1 means that no entry exists, so valid numbers start at 0.
    EXPECT_EQ(FindContact(7, "0301234"), -1);

    const int id = FindContact(5, "0301234");
    ASSERT_GE(id, 0);
    ASSERT_TRUE(LoadContact(id));
    EXPECT_EQ(KVKontakt->ID, id);
    EXPECT_EQ(KVKontakt->PID, 5);
    EXPECT_EQ(KVKontakt->Kontaktart, "Fax");
    EXPECT_EQ(KVKontakt->Kontaktdaten, "0301234");
    EXPECT_FALSE(KVKontakt->Standard);

    // A failed load also resets KVKontakt, so the contact loaded before cannot be mistaken for the
    // one asked for.
    EXPECT_FALSE(LoadContact(id + 100));
    EXPECT_EQ(KVKontakt->ID, -1);
    EXPECT_EQ(KVKontakt->PID, -1);
    EXPECT_EQ(KVKontakt->Kontaktart, "");
    EXPECT_EQ(KVKontakt->FPos, -1);

    EXPECT_TRUE(DeleteContact(id));
    // The second call finds no row left and says so by returning false.
    EXPECT_FALSE(DeleteContact(id));
    EXPECT_EQ(Count("PKontakte"), 2);
}

TEST_F(KVKontakteTest, ContactTableUpdateCopiesTheAddressColumns)
{
    // Anna has two contact columns filled and Bert four, which makes the six entries expected
    // below; Cem has none and adds nothing.
    const int a = AddAddress("A", "Anna", ", Telefon1, EMail", ", '0301', 'a@x.de'");
    const int b = AddAddress("B", "Bert", ", Telefon2, Telefon3, Fax, Internet", ", '02', '03', '04', 'b.de'");
    AddAddress("C", "Cem");
    module->DBKontaktabelleUpdate();
    module->DBKontaktabelleUpdate();   // a second run finds the same entries
    EXPECT_EQ(Count("PKontakte"), 6);
    struct {
        int pid;
        const char* text;
        const char* kind;
    } cases[] = {{a, "0301", "Telefon"}, {a, "a@x.de", "E-Mail"}, {b, "02", "Telefon"},
                 {b, "03", "Telefon"},   {b, "04", "Fax"},        {b, "b.de", "Internet"}};
    for (const auto& c : cases) {
        const int id = FindContact(c.pid, c.text);
        // A contact that was not copied gives -1 from FindContact, which LoadContact refuses; the
        // message then names the missing text.
        ASSERT_TRUE(LoadContact(id)) << c.text;
        EXPECT_EQ(KVKontakt->Kontaktart, c.kind) << c.text;
    }
}

TEST_F(KVKontakteTest, DialogStoresChangesAndDeletesAnEntry)
{
    host.Expect("TfrmKVKontakt_Daten", [](QDialog& d) {
        auto& k = dynamic_cast<TfrmKVKontakt_Daten&>(d);
        EXPECT_EQ(k.lbHeader->text(), "Neuen Kontakt einfügen");
        EXPECT_EQ(k.cbKontaktart->currentText(), "Telefon");
        EXPECT_FALSE(k.btSpeichern->isEnabled());   // no text yet
        k.edKontaktdaten->setText("0221 5");
        EXPECT_TRUE(k.btSpeichern->isEnabled());
        // The handler accepts the dialog without pressing btSpeichern; Execute stores the entry on
        // that result.
        return QDialog::Accepted;
    });
    TfrmKVKontakt_Daten fresh;
    // The first argument -1 asks for a new entry, the second is the address it belongs to. Execute
    // returns the number of the stored entry.
    const int id = fresh.Execute(-1, 9);
    EXPECT_EQ(id, FindContact(9, "0221 5"));
    ASSERT_GE(id, 0);

    host.Expect("TfrmKVKontakt_Daten", [](QDialog& d) {
        auto& k = dynamic_cast<TfrmKVKontakt_Daten&>(d);
        EXPECT_EQ(k.lbHeader->text(), "Kontakt ändern");
        EXPECT_EQ(k.edKontaktdaten->text(), "0221 5");
        k.cbKontaktart->setCurrentText("Fax");
        return QDialog::Accepted;
    });
    TfrmKVKontakt_Daten edit;
    // The text stays the same, so changing the kind keeps the row and its number.
    EXPECT_EQ(edit.Execute(id, 9), id);
    EXPECT_EQ(Value("SELECT Kontaktart FROM PKontakte"), "Fax");

    // "No" keeps the entry; "Yes" deletes it and stores nothing again.
    host.Expect("TfrmKVKontakt_Daten", [](QDialog& d) {
        auto& k = dynamic_cast<TfrmKVKontakt_Daten&>(d);
        k.btDelete->click();
        k.btDelete->click();
        // The handler does not choose a result itself but passes on the one the confirmed deletion
        // has left in the dialog.
        return d.result();
    });
    // Both boxes come up while the dialog's handler is still running, one for each click, and are
    // answered in this order.
    host.Expect("MessageBox", Box({"Möchten Sie den Kontakt löschen?"}, QMessageBox::No));
    host.Expect("MessageBox", Box({"Möchten Sie den Kontakt löschen?"}, QMessageBox::Yes));
    TfrmKVKontakt_Daten remove;
    // -1 tells the caller that the entry no longer exists.
    EXPECT_EQ(remove.Execute(id, 9), -1);
    EXPECT_EQ(Count("PKontakte"), 0);
}

// The contact dialog's fields take what their columns of PKontakte hold
// (20 and 200 characters), read from the table: the typed text is stored
// whole, never cut by the write.
TEST_F(KVKontakteTest, DialogFieldsTakeTheirColumnsLength)
{
    host.Expect("TfrmKVKontakt_Daten", [](QDialog& d) {
        auto& k = dynamic_cast<TfrmKVKontakt_Daten&>(d);
        // The kind is typed into an editable combo box, so its limit sits on the inner line edit.
        const struct {
            QLineEdit* edit;
            int length;
        } fields[] = {{k.cbKontaktart->lineEdit(), 20}, {k.edKontaktdaten, 200}};
        for (const auto& f : fields) {
            EXPECT_EQ(f.edit->maxLength(), f.length) << f.edit->objectName().toStdString();
            f.edit->clear();
            for (int i = 0; i < f.length + 30; ++i) {
                // Real key events take the path of typed input. Each field gets 30 more than it
                // holds, 50 and 230 presses, and must stop at 20 and 200. The letter takes two
                // bytes in UTF-8, so a limit counted in bytes would show.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(u'ö')));
                QApplication::sendEvent(f.edit, &press);
            }
            EXPECT_EQ(f.edit->text().size(), f.length);
        }
        kvx::test::ScreenshotIfAsked(d, "contact-dialog-full-fields");
        return QDialog::Accepted;
    });
    TfrmKVKontakt_Daten dialog;
    const int id = dialog.Execute(-1, 9);
    EXPECT_EQ(host.Pending(), 0u);
    // Reads the row back from the table, so a text cut while being written would be noticed here.
    ASSERT_TRUE(LoadContact(id));
    EXPECT_EQ(KVKontakt->Kontaktart, QString(20, QChar(u'ö')));
    EXPECT_EQ(KVKontakt->Kontaktdaten, QString(200, QChar(u'ö')));
}
