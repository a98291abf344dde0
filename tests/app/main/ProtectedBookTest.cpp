// Opening a book whose tables are protected by a password through the main
// window: the prompt names the book; leaving it without a password ends the
// opening without a word and back at the choice of a book, with nothing of
// the book left open to ask again; a wrong password is named as wrong for
// that book before the prompt comes again.
#include "app/main/fmain.h"
#include "engine/components/Database.h"
#include "program/core/KVProg.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/dialogs/fDBSelect.h"
#include "program/settings/KVEinstellungen.h"
#include "platform/ui/dialogs/TaskDialog.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/TempDir.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableView>
#include <QTreeWidget>

#include <functional>

using kvx::test::ProgramTest;
using ui::ScriptedDialogHost;

namespace {

struct ProtectedBookTest : ProgramTest {
    kvx::test::TempDir data;
    std::unique_ptr<TdmData> module;
    void SetUp() override
    {
        ProgramTest::SetUp();
        KVOptions = std::make_unique<TKVOptions>();
        module = std::make_unique<TdmData>();
        KVProg->SetDataDir(QString::fromStdString(data.path()));
        // The book "Verein", every table under the password "geheim".
        LoginDBSessionTyp = "L";
        LoginDBName = "Verein";
        KVProg->FDataBase = "Verein";
        ASSERT_TRUE(module->DBOpen());
        host.Expect("PlainMessage", ScriptedDialogHost::Accept());
        module->DBSetPassword("geheim");
        module->DBClose();
        KVProg->FDataBase.clear();
        KVProg->Password.clear();
        ASSERT_EQ(host.Pending(), 0u);
    }
    void TearDown() override
    {
        module.reset();
        KVOptions.reset();
        ProgramTest::TearDown();
    }
    // The main window reads the program's configuration; the book lies in
    // the test's data folder.
    void ExpectBookChosen()
    {
        KVProg->SetDataDir(QString::fromStdString(data.path()));
        host.Expect("TfrmDBSelect", [](QDialog& d) {
            auto& s = dynamic_cast<TfrmDBSelect&>(d);
            const auto found = s.tvLokal->findItems("Verein", Qt::MatchExactly);
            EXPECT_EQ(found.size(), 1);
            if (!found.isEmpty())
                found.first()->setSelected(true);
            return ScriptedDialogHost::ClickButton("btOKLokal")(d);
        });
    }
    // The password prompt for "Verein": `typed` into its field, then `button`.
    void ExpectPrompt(const QString& typed, const char* button)
    {
        host.Expect("TfrmKVPasswordGetDB", [typed, button](QDialog& d) {
            EXPECT_EQ(d.findChild<QLabel*>("lbDataBase")->text(), "Datenbank: Verein");
            d.findChild<QLineEdit*>("edPassword")->setText(typed);
            return ScriptedDialogHost::ClickButton(button)(d);
        });
    }
};

} // namespace

TEST_F(ProtectedBookTest, LeavingThePromptEndsTheOpeningQuietly)
{
    const struct {
        const char* name;
        QString typed;
        const char* button;
    } cases[] = {
        {"Abbrechen", "", "btAbbrechen"},
        {"Abbrechen after typing", "geheim", "btAbbrechen"},
        {"Weiter with an empty field", "", "btWeiter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmMain main;
        ExpectBookChosen();
        ExpectPrompt(c.typed, c.button);
        // Any other message or prompt fails the scripted host.
        main.btOpenClick();
        EXPECT_EQ(host.Pending(), 0u);
        EXPECT_FALSE(KVProg->DBOpen);
        EXPECT_TRUE(KVProg->FDataBase.isEmpty());
        EXPECT_FALSE(module->DataBase()->Connected());
        EXPECT_FALSE(module->ListOpen());
        EXPECT_EQ(main.windowTitle(), "Adressbuch - [Adressbuch auswählen]");
        EXPECT_FALSE(main.dbgDaten->isVisibleTo(&main));
        EXPECT_FALSE(main.mnuMainMenuItems1->isVisible());
        EXPECT_TRUE(KVProg->Password.isEmpty());
    }

    // Then the right password, after a wrong one that is named as wrong
    // for this book: the book opens.
    TfrmMain main;
    ExpectBookChosen();
    ExpectPrompt("falsch", "btWeiter");
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                  [](QDialog& d) {
                                      auto& t = dynamic_cast<ui::TaskDialog&>(d);
                                      EXPECT_EQ(t.Instruction(), "Kennwort falsch");
                                      EXPECT_TRUE(t.Content().contains("die Datenbank \"Verein\" nicht öffnen"))
                                          << t.Content().toStdString();
                                  },
                                  [](QDialog&) { return ui::TaskDialog::ResultOK; }));
    ExpectPrompt("geheim", "btWeiter");
    main.btOpenClick();
    EXPECT_EQ(host.Pending(), 0u);
    EXPECT_TRUE(KVProg->DBOpen);
    EXPECT_EQ(main.windowTitle(), "Adressbuch - [Verein]");
    EXPECT_TRUE(module->ListOpen());
}
