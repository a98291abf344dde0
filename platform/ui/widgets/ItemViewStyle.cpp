// The data grids' style: a cell's places without laying out its text.
#include "platform/ui/widgets/ItemViewStyle.h"

#include <QAbstractItemView>
#include <QStyleOptionViewItem>

namespace ui {

QRect ItemViewStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
    const bool place = element == SE_ItemViewItemCheckIndicator || element == SE_ItemViewItemDecoration ||
                       element == SE_ItemViewItemText || element == SE_ItemViewItemFocusRect;
    // The text's size counts only for whether there is text and, where the
    // text does not fill the cell, for its place; an icon's size and place
    // are left to the application's style.
    if (!place || item == nullptr || (item->features & QStyleOptionViewItem::HasDecoration) ||
        !item->showDecorationSelected || item->decorationPosition != QStyleOptionViewItem::Left)
        return QProxyStyle::subElementRect(element, option, widget);

    const bool hasCheck = item->features & QStyleOptionViewItem::HasCheckIndicator;
    const bool hasText = item->features & QStyleOptionViewItem::HasDisplay;
    const int margin = hasCheck || hasText ? pixelMetric(PM_FocusFrameHMargin, option, widget) + 1 : 0;
    const QRect& cell = item->rect;
    const QSize checkSize = hasCheck ? QSize(pixelMetric(PM_IndicatorWidth, option, widget),
                                             pixelMetric(PM_IndicatorHeight, option, widget))
                                     : QSize(0, 0);
    const int checkWidth = hasCheck ? checkSize.width() + 2 * margin : 0;
    const bool leftToRight = item->direction != Qt::RightToLeft;
    QRect check, decoration, display;
    if (hasCheck)
        check.setRect(leftToRight ? cell.left() : cell.left() + cell.width() - checkWidth, cell.top(), checkWidth,
                      cell.height());
    if (leftToRight) {
        decoration.setRect(cell.left() + checkWidth, cell.top(), 0, cell.height());
        display.setRect(decoration.right() + 1, cell.top(), cell.width() - checkWidth, cell.height());
    } else {
        decoration.setRect(cell.left() + cell.width() - checkWidth, cell.top(), 0, cell.height());
        display.setRect(cell.left(), cell.top(), cell.width() - checkWidth, cell.height());
    }
    switch (element) {
    case SE_ItemViewItemCheckIndicator:
        return alignedRect(item->direction, Qt::AlignCenter, checkSize, check);
    case SE_ItemViewItemDecoration:
        return alignedRect(item->direction, item->decorationAlignment, QSize(0, 0), decoration);
    default:   // the text and its focus frame fill what is left of the cell
        return display;
    }
}

void UseItemViewStyle(QAbstractItemView& view)
{
    // The application's style stays the base; the grid style lives as long
    // as the program (grids may outlive any one window).
    static ItemViewStyle* style = new ItemViewStyle;
    view.setStyle(style);
}

} // namespace ui
