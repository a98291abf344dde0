// The ribbon on screen: pages that come back after being hidden take their
// room at once, without the window being resized first.
#include "platform/ui/widgets/Ribbon.h"

#include <QApplication>
#include <QTabBar>
#include <QToolButton>
#include <gtest/gtest.h>

TEST(RibbonTest, PagesShownAgainAreLaidOutAtOnce)
{
    ui::Ribbon ribbon;
    const int start = ribbon.AddPage("Start", "tbsStart");
    ribbon.AddToolbar(start, "Adressen", "tbAdressen")->AddButton("Neu", "btNeu");
    const int extra = ribbon.AddPage("Zusatzfunktionen", "tbsExtra");
    ribbon.AddToolbar(extra, "Extras", "tbExtras")->AddButton("Etiketten", "btEtiketten");
    // No book open: only the file and help buttons.
    ribbon.SetPageVisible(start, false);
    ribbon.SetPageVisible(extra, false);
    ribbon.resize(800, 150);
    ribbon.show();
    QApplication::processEvents();

    // A book opened: both pages come back.
    ribbon.SetPageVisible(start, true);
    ribbon.SetPageVisible(extra, true);
    ribbon.SelectPage(start);
    QApplication::processEvents();

    auto* tabs = ribbon.findChild<QTabBar*>("RibbonTabs");
    ASSERT_NE(tabs, nullptr);
    const QRect area = tabs->rect();
    for (int page : {start, extra}) {
        const QRect tab = tabs->tabRect(page);
        SCOPED_TRACE(ribbon.PageCaption(page).toStdString());
        EXPECT_TRUE(ribbon.PageVisible(page));
        EXPECT_FALSE(tab.isEmpty());
        EXPECT_TRUE(area.contains(tab)) << "tab " << tab.x() << "," << tab.y() << " " << tab.width() << "x"
                                        << tab.height() << " in bar " << area.width() << "x" << area.height();
        EXPECT_GE(tab.width(), tabs->fontMetrics().horizontalAdvance(ribbon.PageCaption(page)));
    }
    // The bar sits between the file and help buttons, none over another.
    EXPECT_LE(ribbon.FileButton()->geometry().right(), tabs->geometry().left());
    EXPECT_LE(tabs->geometry().right(), ribbon.HelpButton()->geometry().left());
}
