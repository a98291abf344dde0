// Progress box: shown without a modal loop, painted at each shown step.
#include "platform/ui/dialogs/ProgressBox.h"

#include "platform/ui/widgets/WidgetLook.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

namespace ui {

// Keeps a long job on the UI thread visible and stoppable without an event loop of its own. The
// job calls Step between items; Step restarts a throttle clock, shows or refreshes the box and
// returns the cancel flag. The button, Escape and the close box merely set that flag, so the job
// itself has to stop when Step returns true. From construction to destruction an application-wide
// event filter holds back input to the other windows.
ProgressBox::ProgressBox(const QString& caption, int total, QWidget* over) : QDialog(over)
{
    setObjectName("ProgressBox");
    setWindowTitle(caption);
    setWindowModality(Qt::ApplicationModal);
    lbText = new QLabel(this);
    lbText->setObjectName("lbText");
    lbText->setMinimumWidth(360);
    lbText->setTextFormat(Qt::PlainText);
    pbFortschritt = new QProgressBar(this);
    pbFortschritt->setObjectName("pbFortschritt");
    pbFortschritt->setTextVisible(false);
    lbAnzahl = new QLabel(this);
    lbAnzahl->setObjectName("lbAnzahl");
    btAbbrechen = new QPushButton("Abbrechen", this);
    btAbbrechen->setObjectName("btAbbrechen");
    btAbbrechen->setAutoDefault(false);
    connect(btAbbrechen, &QPushButton::clicked, this, [this] { cancelled_ = true; });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lbAnzahl, 1);
    buttons->addWidget(btAbbrechen);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbText);
    layout->addWidget(pbFortschritt);
    layout->addLayout(buttons);
    SetTotal(total);
    // Installed after the Escape watch: asked first, it lets Escape through
    // to the watch.
    QApplication::instance()->installEventFilter(this);
}

ProgressBox::~ProgressBox()
{
    if (QApplication::instance())
        QApplication::instance()->removeEventFilter(this);
}

// Returning true swallows the event. Input is sorted by type first, so paint, timer and other
// events pass untouched.
bool ProgressBox::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return false;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Shortcut:
        break;
    default:
        return false;
    }
    // A dialog the work asks with (modal, in a loop of its own) takes its
    // input; else the box's own widgets take theirs and every other
    // window's is dropped.
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this)
        return false;
    if (auto* widget = qobject_cast<QWidget*>(watched))
        return widget != this && !isAncestorOf(widget);
    // Input reaches the native window before its widgets, so it is filtered here too. Until the
    // box is first shown its windowHandle is normally null, and input to any window is dropped.
    if (auto* window = qobject_cast<QWindow*>(watched))
        return window != windowHandle();
    return false;
}

void ProgressBox::SetPercent()
{
    percent_ = true;
    SetTotal(100);
}

void ProgressBox::SetCancellable(bool cancellable)
{
    cancellable_ = cancellable;
    btAbbrechen->setVisible(cancellable);
}

// Zero or less becomes 0, and the range 0 to 0 turns the bar into a busy indicator.
void ProgressBox::SetTotal(int total)
{
    total_ = total > 0 ? total : 0;
    pbFortschritt->setRange(0, total_);
}

bool ProgressBox::Step(int number, const QString& text)
{
    number_ = number;
    if (!started_.isValid())
        started_.start();
    // The first call, a pause of 100 ms and the last item get through; other calls cost next to
    // nothing. Once cancelled, the box is no longer updated.
    if (!cancelled_ && (!shown_.isValid() || shown_.elapsed() >= 100 || number == total_)) {
        shown_.start();
        if (isVisible() || started_.elapsed() >= ShowAfterMs)
            Show(text);
        // The button's click, Escape anywhere and the painting.
        if (escape_.Pressed() && cancellable_)
            cancelled_ = true;
    }
    return cancelled_;
}

void ProgressBox::Show(const QString& text)
{
    lbText->setText(text);
    const QLocale german(QLocale::German, QLocale::Germany);
    if (total_ > 0) {
        // A number beyond the total would be out of the bar's range and be ignored by it, so it is
        // capped: 103 of 100 fills the bar, and in percent mode the label says 100 %.
        pbFortschritt->setValue(std::min(number_, total_));
        lbAnzahl->setText(percent_ ? german.toString(std::min(number_, total_)) + " %"
                                   : german.toString(number_) + " von " + german.toString(total_));
    } else {
        lbAnzahl->setText(german.toString(number_));
    }
    if (isVisible())
        return;
    adjustSize();
    CentreOver(this, parentWidget());
    show();
    raise();
    LongStep::KeepPainted();
}

// Does not call QDialog::reject, so the box stays up until its owner destroys it and the job
// learns of the wish from Step.
void ProgressBox::reject()
{
    if (cancellable_)
        cancelled_ = true;
}

} // namespace ui
