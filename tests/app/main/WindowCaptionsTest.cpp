// The windows' captions as the window manager shows them: each window's own
// name, without a blank before it.
#include "addresses/reports/fPrint.h"
#include "addresses/search/fDBFilter.h"
#include "program/core/KVPInfo.h"
#include "program/dialogs/fDBNew.h"
#include "program/dialogs/fDLGSuchenErsetzenDB.h"
#include "program/dialogs/fHilfeFernwartung.h"
#include "program/dialogs/fKVDBBackup.h"
#include "program/dialogs/fKVDBServerLoginDaten.h"
#include "program/dialogs/fKVDirBackupZIP.h"
#include "program/dialogs/fKVKontakt_Daten.h"
#include "program/reports/fFREditTextfeld.h"
#include "program/settings/fDLGAuswahldatenDBSelect.h"
#include "program/settings/fEinstellungen.h"
#include "tests/app/EditBookFixture.h"

#include <functional>
#include <memory>

namespace {

// Adds nothing to the fixture, from which it takes the scripted `host`; the class only gives the
// tests a suite name of their own.
class WindowCaptionsTest : public kvx::test::EditBookTest {};

// The comparison is exact, so a caption such as " Kontakt" with a leading blank fails.
TEST_F(WindowCaptionsTest, CaptionsNameTheWindowWithoutABlankBeforeIt)
{
    const struct {
        const char* caption;
        // A factory rather than a finished window, so that each is built only when its row is
        // checked.
        std::function<QWidget*()> make;
    } windows[] = {
        {"Neues Adressbuch anlegen", [] { return new TfrmDBNew; }},
        {"Adressbuch", [] { return new TfrmDBFilter; }},   // the filter dialog, headed "Datenfilter"
        {"Programmeinstellungen", [] { return new TfrmEinstellungen; }},
        {"Infos zum Programm", [] { return new TfrmKVPInfoFRM; }},
        {"Suchen und Ersetzen", [] { return new TfrmDLGSuchenErsetzenDB; }},
        {"Hilfe", [] { return new TfrmHilfeFernwartung; }},
        {"Netzwerkdatenbank", [] { return new TfrmKVDBServerLoginDaten; }},
        {"Kontakt", [] { return new TfrmKVKontakt_Daten; }},
        {"Datensicherung", [] { return new TfrmKVDBBackup; }},
        {"Datensicherung", [] { return new TfrmKVDirBackupZIP; }},
        {"Einträge ankreuzen u. ENTER drücken", [] { return new TfrmDLGAuswahldatenDBSelect; }},
        {"Text ändern", [] { return new TfrmFREditTextfeld(nullptr); }},
    };
    // Each window is destroyed before the next one is made and is never shown, so the caption has
    // to be set by the time the constructor returns. Two rows expect "Datensicherung", hence the
    // class name in the failure message.
    for (const auto& w : windows) {
        const std::unique_ptr<QWidget> window(w.make());
        EXPECT_EQ(window->windowTitle(), QString::fromUtf8(w.caption)) << window->metaObject()->className();
    }

    // The print selection sets its caption when it runs.
    host.Expect("TfrmPrint", ui::ScriptedDialogHost::Inspect(
                                 [](QDialog& d) { EXPECT_EQ(d.windowTitle(), "Drucken"); },
                                 ui::ScriptedDialogHost::Reject()));
    // The answer is registered before execute(), which returns false because the script rejects
    // the dialog after looking at its caption.
    TfrmPrint print;
    EXPECT_FALSE(print.execute());
    // Without this check the test could pass although no dialog came: execute() might return false
    // for another reason, and the caption check inside the script would never have run.
    EXPECT_EQ(host.Pending(), 0u);
}

} // namespace
