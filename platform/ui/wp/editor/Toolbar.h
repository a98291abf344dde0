// Word-processor layer: the editor's formatting toolbar (font name of the
// scalable fonts, sizes 6 to 96, colour and style lists, bold, italic,
// underline, strike-out, superscript, alignment, bullets, numbering, undo,
// zoom and the table buttons) and its horizontal and vertical rulers. Both
// work on one editor widget and follow its changes.
#pragma once

#include <QToolBar>
#include <QWidget>

class QComboBox;
class QFontComboBox;

namespace wp {

class RichEdit;

class FormatToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit FormatToolbar(RichEdit& editor, QWidget* parent = nullptr);
    // The table buttons are hidden in form mode.
    void SetTableButtonsVisible(bool on);
    // Shows the attributes at the editor's cursor.
    void Refresh();

private:
    RichEdit& editor_;
    QFontComboBox* font_;
    QComboBox* size_;
    QComboBox* color_;
    QComboBox* style_;
    QComboBox* zoom_;
    QList<QAction*> tableActions_;
    bool refreshing_ = false;
};

class Ruler : public QWidget {
    Q_OBJECT
public:
    // A horizontal or vertical ruler in centimetres over the page the
    // cursor is on, margins shaded; it moves with the view.
    Ruler(RichEdit& editor, Qt::Orientation orientation, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    // Keys and clicks in the editor can put the cursor on another page.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RichEdit& editor_;
    Qt::Orientation orientation_;
};

} // namespace wp
