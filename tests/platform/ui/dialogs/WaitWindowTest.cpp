// Wait window and cursor: shown without blocking, text replaced in place.
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/WaitWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <gtest/gtest.h>

TEST(WaitWindowTest, ShowsTextAndStaysNonModal)
{
    // The label is looked up by its object name, so renaming lbText in the window makes findChild
    // return null here.
    ui::WaitWindow window("Bitte warten!");
    window.ShowText("Daten werden gelesen");
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isModal());
    EXPECT_EQ(window.findChild<QLabel*>("lbText")->text(), "Daten werden gelesen");
    window.ShowText("Fertig");
    EXPECT_EQ(window.Text(), "Fertig");
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST(WaitWindowTest, ResetCursorUndoesEveryHourGlass)
{
    // Two nested calls, so a reset that pops only one cursor would fail the check below.
    ui::ShowHourGlass();
    ui::ShowHourGlass();
    EXPECT_TRUE(ui::HourGlassShown());
    // A cursor pushed straight onto Qt's override stack, not through ShowHourGlass. ResetCursor
    // has to remove it too: overrideCursor is null only when the stack is empty.
    QGuiApplication::setOverrideCursor(QCursor(Qt::IBeamCursor));
    ui::ResetCursor();
    EXPECT_FALSE(ui::HourGlassShown());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
