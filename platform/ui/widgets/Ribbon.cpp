// Ribbon-like command bar.
#include "platform/ui/widgets/Ribbon.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {

// Builds a command bar whose tabs switch between pages of captioned button groups. A page is added
// first, then toolbars to it by its index, then buttons to each toolbar. Tab bar and page stack
// grow together, so one index addresses a tab and its page; a change of the current tab drives the
// stack through a signal. Hiding a page hides only its tab, so the indexes of the others stay
// valid.
RibbonToolbar::RibbonToolbar(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(2);
    layout->addLayout(buttons_, 1);
    auto* label = new QLabel(caption, this);
    label->setAlignment(Qt::AlignCenter);
    // Disabled only so that the caption is drawn in the palette's muted colour.
    label->setEnabled(false);
    layout->addWidget(label);
}

QToolButton* RibbonToolbar::AddButton(const QString& caption, const QString& name, const QString& hint,
                                      QMenu* menu)
{
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setText(caption);
    button->setToolTip(hint);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setMinimumWidth(64);
    // The button does not take ownership of the menu: the caller keeps it alive.
    if (menu) {
        // A split button: the arrow drops the menu down, and so does the
        // main part, so that no part of the button is dead.
        button->setMenu(menu);
        button->setPopupMode(QToolButton::MenuButtonPopup);
        connect(button, &QToolButton::clicked, button, &QToolButton::showMenu);
    }
    buttons_->addWidget(button);
    return button;
}

Ribbon::Ribbon(QWidget* parent) : QWidget(parent)
{
    setObjectName("Ribbon");
    file_ = new QToolButton(this);
    file_->setObjectName("btDatei");
    file_->setText("Datei");
    // setMenu takes no ownership, so the button is made the menu's parent and deletes it.
    fileMenu_ = new QMenu(file_);
    fileMenu_->setObjectName("mnuMainMenu");
    file_->setMenu(fileMenu_);
    file_->setPopupMode(QToolButton::InstantPopup);
    help_ = new QToolButton(this);
    help_->setObjectName("btRibbonHilfe");
    help_->setText("?");
    tabs_ = new QTabBar(this);
    tabs_->setObjectName("RibbonTabs");
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName("RibbonPages");

    auto* top = new QHBoxLayout;
    top->addWidget(file_);
    top->addWidget(tabs_, 1);
    top->addWidget(help_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addWidget(pages_);
    connect(tabs_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);
}

int Ribbon::AddPage(const QString& caption, const QString& name)
{
    auto* page = new QWidget(pages_);
    page->setObjectName(name);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(2, 2, 2, 2);
    // The stretch stays the row's last item and pushes the toolbars to the left; AddToolbar
    // inserts in front of it.
    row->addStretch(1);
    pages_->addWidget(page);
    return tabs_->addTab(caption);
}

RibbonToolbar* Ribbon::AddToolbar(int page, const QString& caption, const QString& name)
{
    // The page must be an index AddPage returned: its widget and the horizontal row made there are
    // used unchecked.
    QWidget* host = pages_->widget(page);
    auto* toolbar = new RibbonToolbar(caption, host);
    toolbar->setObjectName(name);
    auto* row = static_cast<QHBoxLayout*>(host->layout());
    // Inserting at count - 1 lands before the stretch: in a new page the toolbar goes to 0 and its
    // line to 1, and the next toolbar goes to 2.
    row->insertWidget(row->count() - 1, toolbar);
    auto* line = new QFrame(host);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    row->insertWidget(row->count() - 1, line);
    return toolbar;
}

void Ribbon::SetPageVisible(int page, bool visible)
{
    if (tabs_->isTabVisible(page) == visible)
        return;
    tabs_->setTabVisible(page, visible);
    // The bar's size hint changed with its tabs; the row around it lays
    // the bar out again now, not at the next resize of the window.
    tabs_->updateGeometry();
    if (QLayout* own = layout())
        own->activate();
}

bool Ribbon::PageVisible(int page) const
{
    return tabs_->isTabVisible(page);
}

void Ribbon::SelectPage(int page)
{
    tabs_->setCurrentIndex(page);
    // The tab bar signals only a change, so the stack is also set directly and matches even when
    // the tab was already current.
    pages_->setCurrentIndex(page);
}

int Ribbon::CurrentPage() const
{
    return tabs_->currentIndex();
}

int Ribbon::PageCount() const
{
    // Hidden pages count too, so this bounds the valid indexes, not the tabs on show.
    return tabs_->count();
}

QString Ribbon::PageCaption(int page) const
{
    return tabs_->tabText(page);
}

} // namespace ui
