// Wait window: shown without a modal loop, painted before the caller goes on.
#include "platform/ui/dialogs/WaitWindow.h"

#include "platform/ui/widgets/WidgetLook.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace ui {

// Builds a framed panel with a heading and a text label for a caller that keeps the UI thread
// busy. ShowText can be called again for each new text; it resizes, centres and paints the window
// before returning.
WaitWindow::WaitWindow(const QString& caption, QWidget* over)
    : QWidget(over, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    auto* panel = new QFrame(this);
    panel->setObjectName("Panel");
    panel->setFrameShape(QFrame::Box);
    panel->setLineWidth(2);
    auto* heading = new QLabel(caption, panel);
    heading->setObjectName("lbCaption");
    SetBold(heading);
    text_ = new QLabel(panel);
    text_->setObjectName("lbText");
    text_->setAlignment(Qt::AlignCenter);
    auto* inner = new QVBoxLayout(panel);
    inner->addWidget(heading, 0, Qt::AlignHCenter);
    inner->addWidget(text_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel);
    setMinimumSize(320, 90);
}

void WaitWindow::ShowText(const QString& text)
{
    text_->setText(text);
    adjustSize();
    CentreOver(this, parentWidget());
    show();
    raise();
    repaint();
    // The caller may not return to the event loop for a while, so pending paint and window events
    // are handled now; user input stays queued and cannot start other work.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString WaitWindow::Text() const
{
    return text_->text();
}

} // namespace ui
