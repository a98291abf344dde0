// A status bar of fixed panels: each panel has a text, an optional icon and
// a hint, a width (0 = takes the free room) and an alignment; a click on a
// panel is reported with its number.
#pragma once

#include <QIcon>
#include <QStatusBar>

#include <vector>

class QToolButton;

namespace ui {

class StatusPanels : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusPanels(QWidget* parent = nullptr);

    // Appends a panel; returns its number. A panel of fixed width grows
    // with a text that needs more room.
    int AddPanel(int width, Qt::Alignment alignment);
    int PanelCount() const { return int(panels_.size()); }

    void SetText(int panel, const QString& text);
    QString Text(int panel) const;
    void SetIcon(int panel, const QIcon& icon);   // a null icon removes it
    bool HasIcon(int panel) const;
    void SetHint(int panel, const QString& hint);
    QString Hint(int panel) const;
    // The dark look of a panel that shows an active state.
    void SetDark(int panel, bool dark);
    bool Dark(int panel) const;

signals:
    void PanelClicked(int panel);

private:
    std::vector<QToolButton*> panels_;
};

} // namespace ui
