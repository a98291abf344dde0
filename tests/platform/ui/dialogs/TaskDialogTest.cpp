// Task dialog and scripted dialog host: results, default button, icons, and
// the host's bookkeeping of expected and unexpected prompts.
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/dialogs/ScriptedDialogHost.h"
#include "platform/ui/dialogs/TaskDialog.h"

#include <QCommandLinkButton>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using ui::ScriptedDialogHost;
using ui::TaskDialog;

namespace {

// Runs task dialogs without a user: a test queues an answer with Expect under the dialog's object
// name, then ExecDialog hands the dialog to the current host, which plays the answer and returns
// its result. The answer must be queued before the dialog runs. A host makes itself current when
// built; when destroyed it reports answers still waiting and puts the earlier host back, so a
// prompt that never came fails the test at its end.
struct TaskDialogTest : ::testing::Test {
    // Reports become nonfatal failures, so the test goes on after one. Each test gets a new
    // fixture and with it an empty queue.
    ScriptedDialogHost host{[](const std::string& m) { ADD_FAILURE() << m; }};
};

// Buttons are numbered in the order of the captions, so defaultButton is a result number such as
// 101 for the second caption, not an index; 0 sets no default. The caller must have queued an
// answer for "TaskDialog".
int ShowChoice(const QStringList& captions, int defaultButton)
{
    TaskDialog dialog;
    dialog.SetIcon("Q");
    for (const QString& caption : captions)
        dialog.AddCustomButton(caption);
    if (defaultButton)
        dialog.SetDefaultButton(defaultButton);
    return ui::ExecDialog(dialog);
}

} // namespace

TEST_F(TaskDialogTest, CustomButtonsEndWithTheirNumberFromOneHundred)
{
    struct Case { QString button; int result; } cases[] = {
        {"btCustom100", 100}, {"btCustom101", 101}, {"btCustom102", 102}};
    for (const auto& c : cases) {
        host.Expect("TaskDialog", ScriptedDialogHost::ClickButton(c.button));
        EXPECT_EQ(ShowChoice({"a", "b", "c"}, 0), c.result) << c.button.toStdString();
    }
}

TEST_F(TaskDialogTest, EnterAndEscapeChooseTheDefaultButton)
{
    // Qt reports the main Return key and the keypad's Enter as different keys, so both are tried.
    // The default is the second button: a dialog that simply took the first would return 100.
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        host.Expect("TaskDialog", ScriptedDialogHost::PressKey(key));
        EXPECT_EQ(ShowChoice({"Weiter", "Abbrechen"}, 101), 101) << key;
    }
}

TEST_F(TaskDialogTest, EscapeWithoutDefaultButtonKeepsTheDialogOpen)
{
    // The result of the key press is dropped on purpose: the dialog must still be visible after
    // it, and only the click on the second button ends it with 101.
    host.Expect("TaskDialog", [](QDialog& dialog) {
        ScriptedDialogHost::PressKey(Qt::Key_Escape)(dialog);
        EXPECT_TRUE(dialog.isVisible());
        return ScriptedDialogHost::ClickButton("btCustom101")(dialog);
    });
    EXPECT_EQ(ShowChoice({"a", "b"}, 0), 101);
}

TEST_F(TaskDialogTest, MessageWithoutCustomButtonsShowsOnlyOk)
{
    // The checks sit in a function returning nothing because ASSERT_NE leaves its function with a
    // plain return; Inspect pairs them with the answer that supplies the result.
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
        [](QDialog& dialog) {
            auto* ok = dialog.findChild<QPushButton*>("btOK");
            ASSERT_NE(ok, nullptr);
            EXPECT_TRUE(ok->isVisible());
            EXPECT_TRUE(dialog.findChildren<QCommandLinkButton*>().isEmpty());
        },
        ScriptedDialogHost::PressKey(Qt::Key_Return)));
    TaskDialog dialog;
    dialog.SetCaption("Programm");
    dialog.SetInstruction("Titel");
    dialog.SetContent("<b>fett</b><br>Zeile");
    EXPECT_EQ(ui::ExecDialog(dialog), TaskDialog::ResultOK);
    EXPECT_EQ(dialog.windowTitle(), "Programm");
    // The content comes back with its markup as it was set, not as the text shown.
    EXPECT_EQ(dialog.Content(), "<b>fett</b><br>Zeile");
}

TEST_F(TaskDialogTest, IconLetters)
{
    // Only the capitals I, W, E and Q are kept; an unknown letter, an empty text and a lower-case
    // w fall back to I.
    struct Case { QString letter, shown; } cases[] = {
        {"I", "I"}, {"W", "W"}, {"E", "E"}, {"Q", "Q"}, {"X", "I"}, {"", "I"}, {"w", "I"}};
    for (const auto& c : cases) {
        TaskDialog dialog;
        dialog.SetIcon(c.letter);
        EXPECT_EQ(dialog.IconLetter(), c.shown) << c.letter.toStdString();
        EXPECT_FALSE(dialog.findChild<QLabel*>("imIcon")->pixmap().isNull());
    }
}

TEST_F(TaskDialogTest, WrappedContentKeepsItsLastLines)
{
    // A long path wraps: the lines after it must still have room.
    TaskDialog dialog;
    dialog.SetInstruction("Datensicherung durchgeführt");
    dialog.SetContent("Eine Sicherungsdatei mit dem Namen<br><br><b>ADR_Test_20261212_2335.zip</b><br><br>wurde in "
                      "folgendem Ordner gespeichert:<br><br><b>/home/benutzer/.local/share/Vantu Software/KVX "
                      "Adressbuch/Backup/</b><br><br>(Die Sicherungsdatei enthält 19 Einzeldateien)");
    host.Expect("TaskDialog", ScriptedDialogHost::Inspect(
                                  [](QDialog& d) {
                                      auto* content = d.findChild<QLabel*>("lbContent");
                                      ASSERT_NE(content, nullptr);
                                      // heightForWidth is the height the wrapped text needs at the
                                      // label's actual width; a smaller label would cut off the
                                      // last lines.
                                      EXPECT_GE(content->height(), content->heightForWidth(content->width()));
                                  },
                                  ScriptedDialogHost::Accept()));
    ui::ExecDialog(dialog);
}

TEST(ScriptedDialogHostTest, ReportsUnexpectedAndMissingPrompts)
{
    // Declared outside the block because the host still writes to it while being destroyed. The
    // reports are collected here, not raised as failures, since they are what the test expects.
    std::vector<std::string> failures;
    {
        ScriptedDialogHost host([&](const std::string& m) { failures.push_back(m); });
        host.Expect("TfrmKalender", ScriptedDialogHost::Accept());
        ui::ShowPlainMessage("Hallo");          // not the expected dialog
        // An unexpected dialog is recorded as shown too, and it does not use up the answer waiting
        // for TfrmKalender.
        EXPECT_EQ(host.Shown(), QStringList{"PlainMessage"});
    }                                           // the calendar never came
    // Fatal, since the lines below index both entries. The unexpected dialog is reported during
    // the call, the missing one only when the block ends, which fixes their order.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("unexpected dialog PlainMessage"), std::string::npos);
    EXPECT_NE(failures[1].find("TfrmKalender was never shown"), std::string::npos);
}

TEST(ScriptedDialogHostTest, RestoresThePreviousHost)
{
    // Addresses are compared, so the very same host object must be current again after the block,
    // not merely one like it.
    ui::DialogHost* before = &ui::CurrentDialogHost();
    {
        ScriptedDialogHost host([](const std::string& m) { ADD_FAILURE() << m; });
        EXPECT_EQ(&ui::CurrentDialogHost(), &host);
    }
    EXPECT_EQ(&ui::CurrentDialogHost(), before);
}
