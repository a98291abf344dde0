// Groups on a real address book: the manager opened from the main window,
// a group made with the group dialog and filled by drops from the main
// window's address list, the membership rules, the picker, and deleting a
// group as one write group under failed writes.
#include "addresses/groups/fGruppe_Daten.h"
#include "addresses/groups/fGruppen.h"
#include "addresses/groups/fGruppen_Auswahl.h"
#include "app/main/fmain.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "tests/app/EditBookFixture.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>

using kvx::test::EditBookTest;
using ui::ScriptedDialogHost;

namespace {

struct GroupsTest : EditBookTest {
    // The group dialog: types a designation and saves.
    static ScriptedDialogHost::Answer NewGroup(const QString& name)
    {
        return [name](QDialog& d) {
            auto& g = dynamic_cast<TfrmGruppe_Daten&>(d);
            EXPECT_EQ(g.lbTop_left->text(), "Neue Gruppe anlegen");
            EXPECT_FALSE(g.btSave->isEnabled());
            g.eBezeichnung->setText(name);
            EXPECT_TRUE(g.btSave->isEnabled());
            g.btSave->click();
            return int(QDialog::Accepted);
        };
    }
    // The main window, shown over the book's list, opens the group manager.
    static TfrmGruppen* OpenManagerFrom(TfrmMain& main)
    {
        main.UpdateMainView();
        main.show();
        main.btGruppen->click();
        return frmGruppen;
    }
    static bool RedHint(const TfrmGruppen& m)
    {
        return m.lbHinweis->palette().color(QPalette::WindowText) == QColor(Qt::red);
    }
};

TEST_F(GroupsTest, ManagerFilledByDropsFromTheMainWindow)
{
    AddAddress("Anna", "Anna A", ", Ort", ", 'Aachen'");
    AddAddress("Bernd", "Bernd B", ", Ort", ", 'Bonn'");
    const int third = AddAddress("Clara", "Clara C", ", Ort", ", 'Celle'");
    module->DataSelect();
    TfrmMain main;
    TfrmGruppen* manager = OpenManagerFrom(main);
    ASSERT_NE(manager, nullptr);
    TfrmGruppen& m = *manager;
    EXPECT_EQ(m.windowTitle(), " Adressgruppen");
    EXPECT_EQ(m.cbGruppe->currentText(), "<Auswahl>");
    EXPECT_TRUE(m.sgDaten->isHidden());
    EXPECT_TRUE(m.btPrint->isHidden());
    EXPECT_EQ(m.lbAnzahl->text(), "Eine Gruppe enthält eine Zusammenstellung einzelner Adressen");
    EXPECT_TRUE(GroupManagerShown());
    // Without a group: just the choice and the line of text, one under the
    // other, in a window of their height.
    QApplication::processEvents();
    EXPECT_EQ(m.height(), m.sizeHint().height());
    EXPECT_LT(m.height(), 200);
    EXPECT_LT(m.btnClose->y() - (m.cbGruppe->y() + m.cbGruppe->height()), 30);
    kvx::test::ScreenshotIfAsked(m, "m1b-groups-without-group");
    m.show();

    // No group chosen: a drop from the address list is refused.
    ASSERT_TRUE(main.LocateAID(third));
    EXPECT_FALSE(m.AcceptsDrop(main.dbgDaten));
    EXPECT_FALSE(m.DropFromAddressList(main.dbgDaten));

    host.Expect("TfrmGruppe_Daten", NewGroup("Chor"));
    m.btGruppeNeu->click();
    EXPECT_EQ(Value("SELECT PTID FROM PGruppen WHERE Bezeichnung='Chor'"), "-1");
    EXPECT_EQ(Value("SELECT KTID FROM PGruppen WHERE Bezeichnung='Chor'"), "-1");
    EXPECT_EQ(m.cbGruppe->currentText(), "Chor");
    EXPECT_EQ(m.sgDaten->rowCount(), 0);
    EXPECT_EQ(m.lbAnzahl->text(), "");
    EXPECT_TRUE(RedHint(m));
    EXPECT_FALSE(m.sgDaten->isHidden());
    // With a group the members get their room.
    EXPECT_GE(m.height(), 400);
    EXPECT_EQ(m.width(), 670);

    // Only the main window's address grid is a source.
    EXPECT_FALSE(m.AcceptsDrop(m.cbGruppe));
    EXPECT_FALSE(m.AcceptsDrop(nullptr));
    ASSERT_TRUE(main.LocateAID(third));
    ASSERT_TRUE(m.DropFromAddressList(main.dbgDaten));
    ASSERT_EQ(m.sgDaten->rowCount(), 1);
    EXPECT_EQ(m.sgDaten->item(0, 0)->text(), QString::number(third));
    EXPECT_EQ(m.sgDaten->item(0, 1)->text(), QString::number(third));
    EXPECT_EQ(m.sgDaten->item(0, 2)->text(), "Clara");
    EXPECT_EQ(m.sgDaten->item(0, 3)->text(), "Celle");
    EXPECT_EQ(m.lbAnzahl->text(), "1 Mitglied");
    EXPECT_FALSE(RedHint(m));

    // The same drop again changes nothing.
    EXPECT_FALSE(m.DropFromAddressList(main.dbgDaten));
    EXPECT_EQ(Count("PGruppen_MB"), 1);

    // Removing the member after the question.
    m.sgDaten->setCurrentCell(0, 2);
    m.UpdateToolsMenu();
    EXPECT_TRUE(m.pmnuMitgliedDelete->isEnabled());
    host.Expect("TaskDialog", Question("Eintrag löschen", 1));
    m.pmnuMitgliedDelete->trigger();
    EXPECT_EQ(Count("PGruppen_MB"), 0);

    // The button closes the manager again.
    main.btGruppen->click();
    QApplication::processEvents();
    EXPECT_FALSE(GroupManagerShown());
}

// The main window's group choice follows what was done in the manager once
// it closes: a new group is listed, the chosen group shows its new members,
// and a deleted chosen group gives way to all addresses.
TEST_F(GroupsTest, MainWindowsGroupChoiceFollowsTheManager)
{
    const int anna = AddAddress("Anna", "Anna A");
    const int bernd = AddAddress("Bernd", "Bernd B");
    AddAddress("Clara", "Clara C");
    module->DataSelect();
    TfrmMain main;
    main.FillSelectionLists();
    main.UpdateMainView();
    main.show();
    auto groupChoice = [&] {
        QStringList items;
        for (int i = 0; i < main.cbAuswahlGruppe->count(); ++i)
            items << main.cbAuswahlGruppe->itemText(i);
        return items;
    };
    ASSERT_EQ(groupChoice(), QStringList{"<alle Gruppen>"});

    // A new group with one member; closed with the manager's button.
    main.btGruppen->click();
    ASSERT_NE(frmGruppen, nullptr);
    host.Expect("TfrmGruppe_Daten", NewGroup("Chor"));
    frmGruppen->btGruppeNeu->click();
    ASSERT_TRUE(main.LocateAID(anna));
    ASSERT_TRUE(frmGruppen->DropFromAddressList(main.dbgDaten));
    frmGruppen->btnClose->click();
    QApplication::processEvents();
    EXPECT_EQ(groupChoice(), (QStringList{"<alle Gruppen>", "Chor"}));
    EXPECT_EQ(main.cbAuswahlGruppe->currentIndex(), 0);
    EXPECT_EQ(main.dbgDatenModel->rowCount(), 3);

    // The group chosen in the main window gains a member in the manager,
    // closed with the ribbon's button this time.
    main.cbAuswahlGruppe->setCurrentIndex(1);
    main.cbAuswahlGruppeClick();
    ASSERT_EQ(main.dbgDatenModel->rowCount(), 1);
    main.btGruppen->click();
    ASSERT_NE(frmGruppen, nullptr);
    host.Expect("TfrmGruppe_Daten", NewGroup("Beirat"));
    frmGruppen->btGruppeNeu->click();
    frmGruppen->cbGruppe->setCurrentIndex(frmGruppen->cbGruppe->findText("Chor"));
    frmGruppen->cbGruppeClick();
    ASSERT_TRUE(main.LocateAID(anna));
    EXPECT_TRUE(frmGruppen->DropFromAddressList(main.dbgDaten) == false);   // a member already
    ASSERT_TRUE(AddGroupMember(bernd, frmGruppen->AktiveGruppeID));
    main.btGruppen->click();
    QApplication::processEvents();
    EXPECT_EQ(frmGruppen, nullptr);
    EXPECT_EQ(groupChoice(), (QStringList{"<alle Gruppen>", "Beirat", "Chor"}));
    EXPECT_EQ(main.cbAuswahlGruppe->currentText(), "Chor");
    EXPECT_EQ(main.dbgDatenModel->rowCount(), 2);

    // The chosen group deleted: all addresses again.
    main.btGruppen->click();
    ASSERT_NE(frmGruppen, nullptr);
    frmGruppen->cbGruppe->setCurrentIndex(frmGruppen->cbGruppe->findText("Chor"));
    frmGruppen->cbGruppeClick();
    host.Expect("TaskDialog", Question("Gruppe löschen", 1));
    frmGruppen->pmnuGruppeDelete->trigger();
    frmGruppen->close();
    QApplication::processEvents();
    EXPECT_EQ(groupChoice(), (QStringList{"<alle Gruppen>", "Beirat"}));
    EXPECT_EQ(main.cbAuswahlGruppe->currentIndex(), 0);
    EXPECT_EQ(main.dbgDatenModel->rowCount(), 3);
}

TEST_F(GroupsTest, MembershipRulesAndThePicker)
{
    const int a = AddAddress("Anna", "Anna A");
    Run("INSERT INTO PGruppen (Bezeichnung) VALUES ('Vorstand')");
    Run("INSERT INTO PGruppen (Bezeichnung) VALUES ('')");
    Run("INSERT INTO PGruppen (Bezeichnung) VALUES ('Chor')");
    const int gid = Value("SELECT ID FROM PGruppen WHERE Bezeichnung='Vorstand'").toInt();
    EXPECT_FALSE(AddGroupMember(a, -1));
    EXPECT_FALSE(AddGroupMember(a + 100, gid)); // no such address
    EXPECT_TRUE(AddGroupMember(a, gid));
    EXPECT_FALSE(AddGroupMember(a, gid));       // already a member
    EXPECT_TRUE(IsGroupMember(gid, a));
    host.Expect("TaskDialog", Question("Eintrag löschen", 2));
    EXPECT_FALSE(RemoveGroupMember(a, gid));
    EXPECT_TRUE(IsGroupMember(gid, a));

    // The picker lists named groups only, sorted; OK without a choice gives -1.
    host.Expect("TfrmGruppen_Auswahl", [](QDialog& d) {
        auto& p = dynamic_cast<TfrmGruppen_Auswahl&>(d);
        EXPECT_EQ(p.lbGruppenliste->count(), 2);
        EXPECT_EQ(p.lbGruppenliste->item(0)->text(), "Chor");
        EXPECT_FALSE(p.btnSelect->isEnabled());
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(SelectGroup(nullptr), -1);
    host.Expect("TfrmGruppen_Auswahl", [](QDialog& d) {
        auto& p = dynamic_cast<TfrmGruppen_Auswahl&>(d);
        p.lbGruppenliste->setCurrentRow(1);
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(SelectGroup(nullptr), gid);

    // Deleting the group removes its memberships; the address stays.
    host.Expect("TaskDialog", Question("Gruppe löschen", 1));
    EXPECT_TRUE(DeleteGroup(gid));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM PGruppen_MB WHERE GID=" + QString::number(gid)), "0");
    EXPECT_EQ(Count("Adressen"), 1);
}

// The group manager stays on top of the program's other windows: a group
// save that fails is told in a message over it, never behind it under the
// group dialog that has closed; the message says that the group was not
// saved, and the dialog shows again with the typed name.
TEST_F(GroupsTest, AFailedGroupSaveIsToldOverTheGroupManager)
{
    module->DataSelect();
    TfrmMain main;
    TfrmGruppen* manager = OpenManagerFrom(main);
    ASSERT_NE(manager, nullptr);
    TfrmGruppen& m = *manager;
    kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
    host.Expect("TfrmGruppe_Daten", [&](QDialog& d) {
        EXPECT_EQ(d.parentWidget(), &m);
        dynamic_cast<TfrmGruppe_Daten&>(d).eBezeichnung->setText("Chor");
        faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write, 1, EIO);
        return int(QDialog::Accepted);
    });
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                  [&](QDialog& d) {
                                      EXPECT_EQ(d.parentWidget(), &m);
                                      auto& task = dynamic_cast<ui::TaskDialog&>(d);
                                      EXPECT_EQ(task.Instruction(), "Gruppe nicht gespeichert");
                                      EXPECT_TRUE(task.Content().startsWith("Die Gruppe „Chor“ wurde nicht gespeichert."))
                                          << task.Content().toStdString();
                                      kvx::test::ScreenshotIfAsked(d, "group-save-failed");
                                  },
                                  ScriptedDialogHost::Accept()));
    host.Expect("TfrmGruppe_Daten", [&](QDialog& d) {
        EXPECT_EQ(dynamic_cast<TfrmGruppe_Daten&>(d).eBezeichnung->text(), "Chor");
        return int(QDialog::Rejected);
    });
    {
        kvx::ScopedFileSystem scope(faults);
        m.btGruppeNeu->click();
    }
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Count("PGruppen"), 0);
    m.close();
}

TEST_F(GroupsTest, DeletingAGroupUnderAFailedWriteKeepsGroupAndMembersTogether)
{
    const int a = AddAddress("Anna", "Anna A");
    const int b = AddAddress("Bernd", "Bernd B");
    // Writes of one delete, counted once.
    auto makeGroup = [&] {
        Run("INSERT INTO PGruppen (Bezeichnung) VALUES ('G')");
        const int gid = Value("SELECT ID FROM PGruppen WHERE Bezeichnung='G'").toInt();
        AddGroupMember(a, gid);
        AddGroupMember(b, gid);
        return gid;
    };
    int writes = 0;
    {
        const int gid = makeGroup();
        kvx::FaultInjectingFileSystem counter(kvx::DefaultFileSystem());
        kvx::ScopedFileSystem scope(counter);
        host.Expect("TaskDialog", Question("Gruppe löschen", 1));
        ASSERT_TRUE(DeleteGroup(gid));
        writes = counter.Calls(kvx::FaultInjectingFileSystem::Operation::Write);
    }
    ASSERT_GT(writes, 0);
    for (int nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE(nth);
        const int gid = makeGroup();
        bool deleted = false;
        {
            // Every question answered with its first button, every message with OK.
            struct Answers : ui::DialogHost {
                QStringList shown;
                int Exec(QDialog& d) override
                {
                    shown << d.objectName();
                    return d.objectName() == "TaskDialog" ? ui::TaskDialog::FirstCustomButton : QDialog::Accepted;
                }
            } answers;
            ui::DialogHost* previous = ui::InstallDialogHost(&answers);
            kvx::FaultInjectingFileSystem faults(kvx::DefaultFileSystem());
            {
                kvx::ScopedFileSystem scope(faults);
                faults.FailCall(kvx::FaultInjectingFileSystem::Operation::Write, nth, EIO);
                deleted = DeleteGroup(gid);
            }
            ui::InstallDialogHost(previous);
            // A failure is reported, never a success.
            EXPECT_EQ(answers.shown.contains("PlainMessage"), !deleted);
        }
        const int groups = Value("SELECT COUNT(*) FROM PGruppen WHERE ID=" + QString::number(gid)).toInt();
        const int members = Value("SELECT COUNT(*) FROM PGruppen_MB WHERE GID=" + QString::number(gid)).toInt();
        EXPECT_TRUE((groups == 1 && members == 2) || (groups == 0 && members == 0))
            << "groups " << groups << " members " << members;
        EXPECT_EQ(deleted, groups == 0);
        // Clean up for the next round.
        Run("DELETE FROM PGruppen_MB");
        Run("DELETE FROM PGruppen");
    }
}

} // namespace

TEST_F(GroupsTest, GroupChangedByAnotherProgramIsNotOverwrittenWithoutAWord)
{
    Run("INSERT INTO PGruppen (PTID, KTID, Bezeichnung, Bemerkung) VALUES (-1, -1, 'Chor', 'Proben montags')");
    const int gid = Value("SELECT ID FROM PGruppen").toInt();
    enum Answer { Reload = 1, Overwrite = 2, Cancel = 3 };
    const struct {
        Answer answer;
        const char* bezeichnung;   // stored afterwards
        const char* bemerkung;
        const char* shownAgain;    // the remark the dialog shows again; none: it closed
        int result;
    } cases[] = {
        {Reload, "Kirchenchor", "Proben montags", "Proben montags", -1},
        {Overwrite, "Chor", "Proben dienstags", nullptr, gid},
        {Cancel, "Kirchenchor", "Proben montags", "Proben dienstags", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Run("UPDATE PGruppen SET Bezeichnung='Chor', Bemerkung='Proben montags'");
        // The other program renames the group while the dialog is open.
        auto ben = OtherProgram([this, gid] {
            Run("UPDATE PGruppen SET Bezeichnung='Kirchenchor' WHERE ID=" + QString::number(gid));
        });
        host.Expect("TfrmGruppe_Daten", [&](QDialog& d) {
            auto& g = dynamic_cast<TfrmGruppe_Daten&>(d);
            EXPECT_EQ(g.eBezeichnung->text(), "Chor");
            EXPECT_TRUE(ben->Finish());
            g.eBemerkung->setPlainText("Proben dienstags");
            g.btSave->click();
            return int(QDialog::Accepted);
        });
        host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                      [](QDialog& d) {
                                          auto& t = dynamic_cast<ui::TaskDialog&>(d);
                                          EXPECT_EQ(t.Instruction(), "Von einem anderen Benutzer geändert");
                                          EXPECT_TRUE(t.Content().contains("Die Gruppe „Chor“ wurde inzwischen"));
                                          EXPECT_TRUE(t.Content().contains("Geänderte Felder: „Bezeichnung“<br>"))
                                              << t.Content().toStdString();
                                      },
                                      [&c](QDialog&) { return ui::TaskDialog::FirstCustomButton + c.answer - 1; }));
        TfrmGruppe_Daten dialog(nullptr);
        if (c.shownAgain)
            host.Expect("TfrmGruppe_Daten", [&](QDialog& d) {
                EXPECT_EQ(dynamic_cast<TfrmGruppe_Daten&>(d).eBemerkung->toPlainText(), c.shownAgain);
                return int(QDialog::Rejected);
            });
        EXPECT_EQ(dialog.Execute(gid), c.result);
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_EQ(Value("SELECT Bezeichnung FROM PGruppen"), c.bezeichnung);
        EXPECT_EQ(Value("SELECT Bemerkung FROM PGruppen"), c.bemerkung);
    }
}

// The group dialog's designation takes what its column holds (255
// characters, read from the table), and is stored whole.
TEST_F(GroupsTest, GroupDesignationTakesItsColumnsLength)
{
    host.Expect("TfrmGruppe_Daten", [](QDialog& d) {
        auto& g = dynamic_cast<TfrmGruppe_Daten&>(d);
        EXPECT_EQ(g.eBezeichnung->maxLength(), 255);
        for (int i = 0; i < 300; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(u'ß')));
            QApplication::sendEvent(g.eBezeichnung, &press);
        }
        EXPECT_EQ(g.eBezeichnung->text().size(), 255);
        g.btSave->click();
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(EditGroup(nullptr, -1), QString(255, QChar(u'ß')));
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_EQ(Value("SELECT Bezeichnung FROM PGruppen"), QString(255, QChar(u'ß')));
}
