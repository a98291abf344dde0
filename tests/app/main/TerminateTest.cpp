// The end of the user's session (SIGTERM, as at a logout): the program
// closes as by its window's close box, and its temporary folder goes with
// the documents it held.
#include "app/main/Startup.h"

#include "program/core/KVProg.h"
#include "platform/ui/dialogs/ScriptedDialogHost.h"
#include "platform/ui/system/Application.h"
#include "platform/ui/system/SettingsStore.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <gtest/gtest.h>

#include <csignal>

namespace {

struct TerminateTest : ::testing::Test {
    ui::ScriptedDialogHost host{[](const std::string& m) { ADD_FAILURE() << m; }};
    void SetUp() override { ui::ApplicationResetTerminate(); }
};

// Runs the event loop's pending work (the signal's pipe among it) until
// `window` is gone; a bounded number of rounds, no clock.
void RunUntilClosed(const QPointer<QWidget>& window)
{
    for (int round = 0; round < 200 && window; ++round) {
        QApplication::processEvents(QEventLoop::AllEvents);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

TEST_F(TerminateTest, SigtermClosesTheProgramAsItsWindowAndItsTemporaryFolderGoes)
{
    InitializeUnits();
    EXPECT_EQ(RunMainBlock(false), 0);
    QPointer<QWidget> main;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "frmMain")
            main = widget;
    ASSERT_NE(main, nullptr);
    main->show();
    // What the close box's path stores of the window; nothing yet.
    const QString placements = KVProg->RegKeyUser + "\\Ansicht";
    ASSERT_TRUE(ui::SettingsStore::UserKey(placements).WriteBinary("", "frmMain", "-"));
    // A document opened for viewing lies in the temporary folder.
    const QString tmp = KVProg->TMPDir;
    ASSERT_TRUE(QFileInfo(tmp).isDir());
    QFile document(tmp + "/DID_42.odt");
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write("Brief");
    document.close();

    // A dialog is open: it closes first, as by its own close box.
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);

    ASSERT_EQ(::raise(SIGTERM), 0);
    RunUntilClosed(main);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(main.isNull()) << "the main window is still open";
    // The window closed through its close box's path, which stores where
    // it was.
    EXPECT_EQ(ui::SettingsStore::UserKey(placements).ReadBinary("", "frmMain").size(), 44);
    ReleaseMainBlock();
    FinalizeUnits();
    EXPECT_FALSE(QFileInfo::exists(tmp + "/DID_42.odt"));
    EXPECT_FALSE(QFileInfo::exists(tmp));
}
