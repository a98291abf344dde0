// Program-info dialog.
#include "program/core/KVPInfo.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/core/KVProg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// Builds the program-info dialog and fills it each time it is shown. The constructor lays out a
// white panel with a coloured stripe, the icon and the labels, but leaves most of them blank.
// Execute puts in the values of the KVProg singleton, widens the dialog to what CaptionWidth asks
// for, fixes its size and runs it modally. A click on the link comes back to lbInternetClick,
// which marks it and passes the address to KVProg.
TfrmKVPInfoFRM::TfrmKVPInfoFRM(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVPInfoFRM");
    setWindowTitle(" Infos zum Programm");
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    // The #Panel1 selector limits the white background to the panel; a style without a selector
    // would also be applied to its child widgets.
    panel->setStyleSheet("#Panel1 { background: white; }");
    auto* stripe = new QFrame(panel);
    stripe->setObjectName("Stripe");
    stripe->setFixedWidth(14);
    stripe->setStyleSheet("background: #1b2a6b;");

    ProgramIcon = new QLabel(panel);
    ProgramIcon->setObjectName("ProgramIcon");
    lbtitle = new QLabel(panel);
    lbtitle->setObjectName("lbtitle");
    ui::SetBold(lbtitle, 21);
    lbVersion = new QLabel(panel);
    lbVersion->setObjectName("lbVersion");
    lbInternet = new QLabel(QString("<a href=\"%1\">%1</a>").arg(MakerWebAddress), panel);
    lbInternet->setObjectName("lbInternet");
    lbInternet->setCursor(Qt::PointingHandCursor);
    lbInternet->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // QLabel emits linkActivated only while it doesn't open external links by itself, which is its
    // default. Turning openExternalLinks on would bypass lbInternetClick.
    connect(lbInternet, &QLabel::linkActivated, this, [this] { lbInternetClick(); });
    auto* maker = new QLabel("Vantu Software", panel);
    maker->setObjectName("lbMaker");
    lbCopyright = new QLabel(panel);
    lbCopyright->setObjectName("lbCopyright");

    auto* text = new QVBoxLayout;
    text->addWidget(lbtitle);
    text->addWidget(lbVersion);
    text->addSpacing(12);
    text->addWidget(maker);
    text->addWidget(lbInternet);
    text->addWidget(lbCopyright);
    auto* row = new QHBoxLayout(panel);
    // No margin at the left, top and between stripe and panel edge, so the stripe runs along the
    // border without a gap at the top.
    row->setContentsMargins(0, 0, 12, 12);
    row->addWidget(stripe);
    row->addWidget(ProgramIcon, 0, Qt::AlignTop);
    row->addLayout(text, 1);

    auto* ok = new QPushButton("&OK", this);
    ok->setObjectName("btOK");
    ok->setToolTip("Fenster schließen");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    layout->addWidget(ok, 0, Qt::AlignRight);
}

void TfrmKVPInfoFRM::Execute(const QString& title)
{
    ProgramIcon->setPixmap(QApplication::windowIcon().pixmap(48, 48));
    const QString name = KVProg ? KVProg->PName : QApplication::applicationDisplayName();
    // The labels must be filled before sizeHint is asked below, since their texts decide the size.
    lbtitle->setText(title.isEmpty() ? name : title);
    lbVersion->setText("Version " + (KVProg ? KVProg->PVersion : QString()) +
                       (KVProg && KVProg->PPortableVersion ? " (P)" : ""));
    lbCopyright->setText("© " + (KVProg ? KVProg->PCopyright : QString()));
    QSize size = sizeHint();
    // The larger width wins: contents of 320 pixels with a caption that needs 410 give a dialog
    // 410 wide, while the height stays that of the contents.
    size.setWidth(std::max(size.width(), CaptionWidth()));
    setFixedSize(size);
    ui::ExecDialog(*this);
}

int TfrmKVPInfoFRM::CaptionWidth() const
{
    // The title bar shows the caption followed by the program's name
    // (" Infos zum Programm — KVX Adressbuch"), in a bold face on most
    // desktops, beside the window's icon and its buttons.
    QString caption = windowTitle();
    const QString program = QGuiApplication::applicationDisplayName();
    // A caption that already ends in the program's name doesn't get it a second time.
    if (!program.isEmpty() && !caption.endsWith(program))
        caption += QString::fromUtf8(" \u2014 ") + program;
    QFont bold = font();
    bold.setBold(true);
    // Measures with a face somewhat larger than the dialog's own, for example 11.5 points for a 10
    // point font, because the real title font belongs to the window manager and can't be asked
    // here.
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    constexpr int kTitleBarRoom = 150;   // icon, close and minimise buttons, margins
    return QFontMetrics(bold).horizontalAdvance(caption) + kTitleBarRoom;
}

void TfrmKVPInfoFRM::lbInternetClick()
{
    // The anchor is kept around the red text, so the link can be clicked again.
    lbInternet->setText(QString("<a href=\"%1\"><span style=\"color:red\">%1</span></a>").arg(MakerWebAddress));
    if (KVProg)
        KVProg->StartURL(MakerWebAddress);
}
