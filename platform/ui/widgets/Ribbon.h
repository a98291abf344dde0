// A ribbon-like command bar: a round file button with its menu, a help
// button, and pages (tabs) of named toolbars holding large tool buttons.
// Pages can be hidden and shown; hidden toolbars and buttons take no room.
#pragma once

#include <QWidget>

class QMenu;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QHBoxLayout;

namespace ui {

class RibbonToolbar : public QWidget {
    Q_OBJECT
public:
    RibbonToolbar(const QString& caption, QWidget* parent);
    // A button with `caption`, object name `name` and tool tip `hint`; with
    // a `menu` it drops the menu down from its arrow and from its main part.
    QToolButton* AddButton(const QString& caption, const QString& name, const QString& hint = {},
                           QMenu* menu = nullptr);
    QString Caption() const { return caption_; }

private:
    QString caption_;
    QHBoxLayout* buttons_;
};

class Ribbon : public QWidget {
    Q_OBJECT
public:
    explicit Ribbon(QWidget* parent = nullptr);

    // The round "file" button and the help button at the right end.
    QToolButton* FileButton() const { return file_; }
    QToolButton* HelpButton() const { return help_; }
    // The file button's menu.
    QMenu* FileMenu() const { return fileMenu_; }

    // Adds a page; returns its index.
    int AddPage(const QString& caption, const QString& name);
    RibbonToolbar* AddToolbar(int page, const QString& caption, const QString& name);

    void SetPageVisible(int page, bool visible);
    bool PageVisible(int page) const;
    void SelectPage(int page);
    int CurrentPage() const;
    int PageCount() const;
    QString PageCaption(int page) const;

private:
    QToolButton* file_;
    QToolButton* help_;
    QMenu* fileMenu_;
    QTabBar* tabs_;
    QStackedWidget* pages_;
};

} // namespace ui
