// Start-up splash.
#include "app/main/KVSplash.h"

#include "platform/ui/widgets/WidgetLook.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

TKVSplashFRM::TKVSplashFRM(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("KVSplashFRM");
    setFixedSize(464, 171);
    // A plain QWidget subclass paints the background and border of its style sheet only with this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#KVSplashFRM { background: white; border: 4px solid navy; }"
                  "#Stripe { background: #f2c200; }");

    auto* stripe = new QFrame(this);
    stripe->setObjectName("Stripe");
    stripe->setFixedWidth(96);
    Image1 = new QLabel(stripe);
    Image1->setObjectName("Image1");
    Image1->setAlignment(Qt::AlignCenter);
    auto* stripeLayout = new QVBoxLayout(stripe);
    stripeLayout->addWidget(Image1);

    auto* maker = new QLabel("Vantu Software", this);
    maker->setObjectName("lbMaker");
    ui::SetBold(maker);
    // Copied after SetBold, so the underline is added to the bold font instead of replacing it.
    QFont underlined = maker->font();
    underlined.setUnderline(true);
    maker->setFont(underlined);
    lbTitle = new QLabel(this);
    lbTitle->setObjectName("lbTitle");
    ui::SetBold(lbTitle, 21);
    auto* starting = new QLabel("Programm wird gestartet....", this);
    starting->setObjectName("lbStart");

    auto* text = new QVBoxLayout;
    text->addWidget(maker);
    text->addStretch(1);
    text->addWidget(lbTitle);
    text->addStretch(1);
    text->addWidget(starting);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 12, 12);
    row->addWidget(stripe);
    row->addSpacing(12);
    row->addLayout(text, 1);
    FormCreate();
}

// Title and picture come from the application object, so its display name and window icon must be
// set before the splash is created.
void TKVSplashFRM::FormCreate()
{
    lbTitle->setText(QApplication::applicationDisplayName());
    Image1->setPixmap(QApplication::windowIcon().pixmap(64, 64));
}

void TKVSplashFRM::ShowNow()
{
    // On a 1920 x 1080 screen at the origin the centres are (959, 539) and (231, 85), which puts
    // the window at (728, 454).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    show();
    raise();
    // Start-up work follows without an event loop, so the window is painted now. The pending
    // events are then handled, while clicks and keys stay queued for later.
    repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
