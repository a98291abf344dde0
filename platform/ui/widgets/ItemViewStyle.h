// The style of the program's data grids: the application's style, with the
// places of a cell's check box, icon and text worked out without laying
// out the cell's text. The style's own item layout shapes a cell's text to
// measure it before it shapes it again to draw it, although a table cell's
// text fills the cell whatever its size: the cells look the same, the text
// is laid out once. Cells it cannot place that way (an icon, text not
// filling the cell, an icon above or below the text) go to the
// application's style.
#pragma once

#include <QProxyStyle>

class QAbstractItemView;

namespace ui {

class ItemViewStyle : public QProxyStyle {
public:
    ItemViewStyle() = default;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
};

// Gives `view` the program's grid style (one for the whole program).
void UseItemViewStyle(QAbstractItemView& view);

} // namespace ui
