// The dialog host: every dialog it runs is wide enough for its whole title.
#include "platform/ui/dialogs/DialogHost.h"

#include "platform/ui/dialogs/ScriptedDialogHost.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <gtest/gtest.h>

// The window manager writes the title in bold beside an icon and three
// buttons (about 100 pixels): a box narrower than that cuts the title
// ("KVX A…buch").
TEST(DialogHostTest, DialogsAreWideEnoughForTheirTitle)
{
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    ui::ScriptedDialogHost host{[](const std::string& m) { ADD_FAILURE() << m; }};
    const QString titles[] = {"KVX Adressbuch", "Textverarbeitung: Dokumentvorlagen bearbeiten"};
    for (const QString& title : titles) {
        SCOPED_TRACE(title.toStdString());
        QMessageBox box(QMessageBox::Information, title, "OK", QMessageBox::Ok);
        box.setObjectName("MessageBox");
        host.Expect("MessageBox", [&](QDialog& d) {
            d.show();   // a message box sets its size when shown
            EXPECT_GE(d.width(), fm.horizontalAdvance(title) + 100);
            d.hide();
            kvx::test::ScreenshotIfAsked(d, "message-box-title-" + QString::number(title.size()));
            return int(QMessageBox::Ok);
        });
        ui::ExecDialog(box);
        // Twice through the host: no second row of room.
        host.Expect("MessageBox", [&](QDialog& d) {
            d.show();
            EXPECT_LT(d.width(), fm.horizontalAdvance(title) + 400);
            d.hide();
            return int(QMessageBox::Ok);
        });
        ui::ExecDialog(box);

        QDialog plain;
        plain.setObjectName("Plain");
        plain.setWindowTitle(title);
        host.Expect("Plain", [&](QDialog& d) {
            d.show();
            EXPECT_GE(d.width(), fm.horizontalAdvance(title) + 100);
            d.hide();
            return int(QDialog::Accepted);
        });
        ui::ExecDialog(plain);
    }
    // A dialog of fixed size keeps it.
    QDialog fixed;
    fixed.setObjectName("Fixed");
    fixed.setWindowTitle(titles[1]);
    fixed.setFixedSize(200, 100);
    host.Expect("Fixed", ui::ScriptedDialogHost::Reject());
    ui::ExecDialog(fixed);
    EXPECT_EQ(fixed.width(), 200);
    EXPECT_EQ(host.Pending(), 0u);
}
