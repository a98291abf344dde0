// Progress box: the user's input to the program's other windows is held off
// from the box's creation on (the work is not entered again from a click),
// Escape stops only work that can be stopped, and a share shows as "n %".
#include "platform/ui/dialogs/ProgressBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct ProgressBoxTest : ::testing::Test {
    QWidget other;   // a window of the program beside the box
    QPushButton* button = new QPushButton("Sortieren", &other);
    int clicks = 0;
    void SetUp() override
    {
        ui::ProgressBox::ShowAfterMs = 0;
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        other.show();
        QApplication::processEvents();
    }
    void TearDown() override { ui::ProgressBox::ShowAfterMs = 500; }
    // A click on the other window's button and an Escape posted, then one
    // step of the work.
    bool ClickAndEscapeThenStep(ui::ProgressBox& box, int number)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::postEvent(&other, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        return box.Step(number, "Schritt");
    }
};

} // namespace

TEST_F(ProgressBoxTest, OtherWindowsTakeNoClicksWhileTheBoxExists)
{
    struct Case {
        const char* name;
        bool cancellable;
        bool stopped;   // by the Escape
    };
    const Case cases[] = {{"cancellable", true, true}, {"not cancellable", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clicks = 0;
        {
            ui::ProgressBox box("Adressliste", 100, &other);
            box.SetPercent();
            box.SetCancellable(c.cancellable);
            EXPECT_EQ(ClickAndEscapeThenStep(box, 45), c.stopped);
            EXPECT_EQ(box.Cancelled(), c.stopped);
            EXPECT_EQ(clicks, 0);
            EXPECT_TRUE(box.isVisible());
            EXPECT_EQ(box.lbAnzahl->text(), "45 %");
            EXPECT_EQ(box.pbFortschritt->value(), 45);
            EXPECT_EQ(box.btAbbrechen->isVisible(), c.cancellable);
            if (!c.cancellable) {
                box.close();   // the close box
                EXPECT_FALSE(box.Step(46, "Schritt"));
            }
        }
        // Once the box is gone the window takes its clicks again.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(clicks, 1);
    }
}
