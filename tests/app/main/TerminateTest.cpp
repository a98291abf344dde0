// The end of the user's session (SIGTERM, as at a logout): the program
// closes as by its window's close box, with its book, and its temporary
// folder goes with the documents it held.
#include "app/main/Startup.h"

#include "app/main/fmain.h"
#include "program/core/KVProg.h"
#include "program/dialogs/fDBSelect.h"
#include "platform/ui/dialogs/ScriptedDialogHost.h"
#include "platform/ui/system/Application.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTreeWidget>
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
    // A book open, as a user works with it.
    host.Expect("TfrmDBSelect", [](QDialog& d) {
        auto& s = dynamic_cast<TfrmDBSelect&>(d);
        s.btNeu->click();
        const auto found = s.tvLokal->findItems("Abmelden", Qt::MatchExactly);
        if (!found.isEmpty())
            found.first()->setSelected(true);
        return ui::ScriptedDialogHost::ClickButton("btOKLokal")(d);
    });
    host.Expect("TfrmDBNew", [](QDialog& d) {
        auto* edit = d.findChild<QLineEdit*>("eDBNeuName");
        for (QChar c : QString("Abmelden")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
        }
        return ui::ScriptedDialogHost::ClickButton("btOK")(d);
    });
    dynamic_cast<TfrmMain&>(*main).btOpenClick();
    ASSERT_TRUE(KVProg->DBOpen);
    main->show();
    // A document opened for viewing lies in the temporary folder.
    const QString tmp = KVProg->TMPDir;
    ASSERT_TRUE(QFileInfo(tmp).isDir());
    QFile document(tmp + "/DID_42.odt");
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write("Brief");
    document.close();

    // As its close box does, the signal offers the backup of the open book
    // first and closes the book.
    host.Expect("TfrmKVDirBackupZIP", ui::ScriptedDialogHost::ClickButton("btWeiter"));
    ASSERT_EQ(::raise(SIGTERM), 0);
    RunUntilClosed(main);
    EXPECT_TRUE(main.isNull()) << "the main window is still open";
    EXPECT_FALSE(KVProg->DBOpen);
    ReleaseMainBlock();
    FinalizeUnits();
    EXPECT_FALSE(QFileInfo::exists(tmp + "/DID_42.odt"));
    EXPECT_FALSE(QFileInfo::exists(tmp));
}
