// Status bar panels.
#include "platform/ui/widgets/StatusPanels.h"

#include <QToolButton>

#include <algorithm>

namespace ui {

// Runs a row of numbered panels in a status bar, each one a tool button. A panel's number is its
// index in `panels_`, which only grows, so a number stays good once AddPanel has returned it. The
// accessors look it up with `at`, which throws std::out_of_range for a number never given out.
// Look and design width are kept as dynamic properties on the button itself.
StatusPanels::StatusPanels(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(true);
}

int StatusPanels::AddPanel(int width, Qt::Alignment alignment)
{
    auto* panel = new QToolButton(this);
    const int number = int(panels_.size());
    panel->setObjectName(QString("Panel%1").arg(number));
    panel->setAutoRaise(true);
    panel->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    panel->setProperty("alignment", int(alignment));
    // Remembered so that SetText can return to this width after a long text.
    panel->setProperty("designWidth", width);
    if (width > 0)
        panel->setFixedWidth(width);
    else
        panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Stretch 1 gives panels of width 0 the free room; fixed ones get none.
    addPermanentWidget(panel, width > 0 ? 0 : 1);
    connect(panel, &QToolButton::clicked, this, [this, number] { emit PanelClicked(number); });
    panels_.push_back(panel);
    return number;
}

void StatusPanels::SetText(int panel, const QString& text)
{
    QToolButton* p = panels_.at(panel);
    p->setText(text);
    // A panel of fixed width is as wide as its text needs, never narrower
    // than laid out: a count or a name is never cut off.
    const int width = p->property("designWidth").toInt();
    // Laid out at 80, a text needing 120 widens the panel to 120; a later one needing 50 brings it
    // back to 80.
    if (width > 0)
        p->setFixedWidth(std::max(width, p->sizeHint().width()));
}

QString StatusPanels::Text(int panel) const
{
    return panels_.at(panel)->text();
}

void StatusPanels::SetIcon(int panel, const QIcon& icon)
{
    panels_.at(panel)->setIcon(icon);
}

bool StatusPanels::HasIcon(int panel) const
{
    return !panels_.at(panel)->icon().isNull();
}

void StatusPanels::SetHint(int panel, const QString& hint)
{
    panels_.at(panel)->setToolTip(hint);
}

QString StatusPanels::Hint(int panel) const
{
    return panels_.at(panel)->toolTip();
}

void StatusPanels::SetDark(int panel, bool dark)
{
    QToolButton* p = panels_.at(panel);
    p->setProperty("dark", dark);
    // An empty style sheet drops the dark look again.
    p->setStyleSheet(dark ? "QToolButton { background: #404040; color: white; }" : QString());
}

bool StatusPanels::Dark(int panel) const
{
    return panels_.at(panel)->property("dark").toBool();
}

} // namespace ui
