// Application object: exceptions end as a message, never past the guard.
#include "platform/ui/system/Application.h"

#include "platform/ui/dialogs/ScriptedDialogHost.h"

#include <QDialog>
#include <QLabel>
#include <gtest/gtest.h>

#include <stdexcept>

TEST(ApplicationTest, GuardShowsTheExceptionText)
{
    ui::ScriptedDialogHost host([](const std::string& m) { ADD_FAILURE() << m; });
    QString shown;
    // Qt gives the text label of a QMessageBox this object name. The text is read before Accept
    // closes the box.
    host.Expect("PlainMessage", ui::ScriptedDialogHost::Inspect(
        [&](QDialog& d) { shown = d.findChild<QLabel*>("qt_msgbox_label")->text(); },
        ui::ScriptedDialogHost::Accept()));
    // The return type is spelled out because a body that only throws would be deduced as void.
    EXPECT_FALSE(ui::RunGuarded([]() -> bool { throw std::runtime_error("Datei fehlt"); }));
    EXPECT_EQ(shown, "Datei fehlt");
    EXPECT_TRUE(ui::RunGuarded([] { return true; }));   // no exception: no message
}

TEST(ApplicationTest, TerminateRequestIsRemembered)
{
    // The request outlives a test, so it is cleared before and after.
    ui::ApplicationResetTerminate();
    EXPECT_FALSE(ui::ApplicationTerminated());
    ui::ApplicationTerminate();
    EXPECT_TRUE(ui::ApplicationTerminated());
    ui::ApplicationResetTerminate();
}
