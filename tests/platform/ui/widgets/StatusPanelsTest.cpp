// Status bar panels: a fixed panel holds its whole text.
#include "platform/ui/widgets/StatusPanels.h"

#include <QFontMetrics>
#include <QToolButton>
#include <gtest/gtest.h>

// "100000 Einträge" in the main window's count panel, a report's title in
// the preview's: the panel widens to the text, and keeps its laid-out width
// for a short one.
TEST(StatusPanelsTest, FixedPanelsShowTheirTextWhole)
{
    ui::StatusPanels bar;
    bar.resize(1000, 30);
    const int count = bar.AddPanel(80, Qt::AlignCenter);
    const int free = bar.AddPanel(0, Qt::AlignLeft);
    auto* panel = bar.findChild<QToolButton*>("Panel0");
    ASSERT_TRUE(panel);
    const QFontMetrics fm(panel->font());
    for (const QString text : {" 100000 Einträge", " Adressetiketten 97x42,6mm DIN A4-Bogen", " 1 Eintrag"}) {
        SCOPED_TRACE(text.toStdString());
        bar.SetText(count, text);
        EXPECT_EQ(bar.Text(count), text);
        EXPECT_GE(panel->width(), fm.horizontalAdvance(text) + 6);
        EXPECT_GE(panel->width(), 80);
    }
    bar.SetText(count, " 1 Eintrag");
    EXPECT_EQ(panel->width(), 80);
    bar.SetText(free, "frei");
    EXPECT_EQ(bar.Text(free), "frei");
}
