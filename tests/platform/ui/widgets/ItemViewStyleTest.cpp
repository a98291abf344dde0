// The data grids' style: every cell in the same place and the same pixels
// as under the application's style alone.
#include "platform/ui/widgets/ItemViewStyle.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <gtest/gtest.h>

#include <string>

namespace {

// Rows like the address list's: a check box, texts short, empty, long
// (elided), with umlauts and without a display value at all.
void FillGridModel(QStandardItemModel& model)
{
    // The six texts repeat down the rows. The last column starts two further on and is filled in
    // even rows only, so row 0 pairs the first text with the long third one.
    const QStringList texts = {"Becker, Erika 004711",
                               "",
                               "Müller-Lüdenscheidt, Hans-Günther Maximilian von und zu Großenhainichen 0815",
                               "Zimmermann",
                               "Ärger & Söhne GmbH",
                               " "};
    model.setColumnCount(4);
    for (int r = 0; r < 30; ++r) {
        QList<QStandardItem*> row;
        auto* mark = new QStandardItem;
        mark->setCheckable(true);
        mark->setCheckState(r % 3 == 0 ? Qt::Checked : Qt::Unchecked);
        row << mark;
        row << new QStandardItem(texts[r % texts.size()]);
        row << new QStandardItem(QString::number(10000 + r * 37));
        // An item never given a text has no display value, which is not the same as the empty
        // string that row 1 holds in the second column.
        auto* none = new QStandardItem;   // no display value
        if (r % 2 == 0)
            none->setText(texts[(r + 2) % texts.size()]);
        row << none;
        // The model takes ownership of the row's items, so nothing here deletes them.
        model.appendRow(row);
    }
}

// Draws the model in a fresh view and returns its pixels. Everything but gridStyle is set alike
// for equal arguments, so two pictures can differ only through the style.
QImage RenderGrid(QStandardItemModel& model, bool gridStyle, Qt::LayoutDirection direction, bool wordWrap)
{
    QTableView view;
    view.setLayoutDirection(direction);
    if (gridStyle)
        ui::UseItemViewStyle(view);
    // The view does not own the model, which the caller uses again for the next picture.
    view.setModel(&model);
    view.setWordWrap(wordWrap);
    // Has to come before setCurrentIndex below, which selects by the behaviour in force at that
    // moment.
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.verticalHeader()->setVisible(false);
    // Widths can be set only once the model is there, since the header has no columns before. They
    // are fixed so that long texts do not fit and have to be elided or wrapped.
    view.setColumnWidth(0, 30);
    view.setColumnWidth(1, 180);
    view.setColumnWidth(2, 40);
    view.resize(420, 300);
    view.show();
    view.setFocus();
    view.setCurrentIndex(model.index(4, 1));   // a selected row with the focus frame
    // Lets the pending show, focus and layout events run before the picture is taken.
    QApplication::processEvents();
    return view.grab().toImage();
}

// Turns a rectangle into text that a failed comparison prints readably: x 30, y 40, width 309 and
// height 24 give "30,40 309x24".
std::string RectText(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

} // namespace

// Draws one model twice for each of the four pairs of direction and word wrap, first under the
// application's style and then under the grid style, and demands equal pixels.
TEST(ItemViewStyleTest, GridsLookTheSameAsUnderTheApplicationsStyle)
{
    QStandardItemModel model;
    FillGridModel(model);
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft})
        for (const bool wordWrap : {true, false}) {
            SCOPED_TRACE(testing::Message() << "direction " << int(direction) << " word wrap " << wordWrap);
            const QImage plain = RenderGrid(model, false, direction, wordWrap);
            const QImage grid = RenderGrid(model, true, direction, wordWrap);
            // Two null images would compare equal, so an empty picture must not reach the
            // comparison.
            ASSERT_FALSE(plain.isNull());
            EXPECT_TRUE(plain == grid);
        }
}

// Asks both styles for the place of the same four parts of a cell, with the same option and
// widget, so the application's style itself supplies the expected values.
TEST(ItemViewStyleTest, CellPlacesAreTheApplicationStylesOwn)
{
    QTableView view;
    ui::UseItemViewStyle(view);
    QStyle* app = QApplication::style();
    QStyle* grid = view.style();
    // Were both the same object, every comparison below would hold without testing anything.
    ASSERT_NE(app, grid);
    const QStyle::SubElement elements[] = {QStyle::SE_ItemViewItemCheckIndicator, QStyle::SE_ItemViewItemDecoration,
                                           QStyle::SE_ItemViewItemText, QStyle::SE_ItemViewItemFocusRect};
    // One cell as its option describes it. The flag display is separate from text, because an
    // empty text that is displayed and no display value at all are different cells.
    struct Case {
        QString text;
        bool display;
        bool check;
        bool decoration;
        bool decorationSelected;
        QStyleOptionViewItem::Position position;
        Qt::LayoutDirection direction;
        QRect cell;
    };
    // Rectangles are x, y, width and height; they include a cell too small for its text and one of
    // no size.
    const Case cases[] = {
        {"Becker, Erika 004711", true, false, false, true, QStyleOptionViewItem::Left, Qt::LeftToRight, {30, 40, 309, 24}},
        {"", true, false, false, true, QStyleOptionViewItem::Left, Qt::LeftToRight, {0, 0, 68, 24}},
        {"", false, true, false, true, QStyleOptionViewItem::Left, Qt::LeftToRight, {0, 24, 30, 24}},
        {"Köln", true, true, false, true, QStyleOptionViewItem::Left, Qt::LeftToRight, {5, 7, 120, 30}},
        {"", false, false, false, true, QStyleOptionViewItem::Left, Qt::LeftToRight, {0, 0, 48, 24}},
        {"Becker", true, true, false, true, QStyleOptionViewItem::Left, Qt::RightToLeft, {100, 0, 150, 24}},
        {"", false, true, false, true, QStyleOptionViewItem::Left, Qt::RightToLeft, {0, 0, 30, 24}},
        {"ein sehr langer Text, der nicht in die Zelle passt", true, false, false, true, QStyleOptionViewItem::Left,
         Qt::LeftToRight, {0, 0, 40, 10}},
        {"Becker", true, false, false, true, QStyleOptionViewItem::Left, Qt::LeftToRight, {0, 0, 0, 0}},
        // Cells the style hands on: text not filling the cell, an icon, an
        // icon above the text.
        {"Becker", true, true, false, false, QStyleOptionViewItem::Left, Qt::LeftToRight, {0, 0, 200, 24}},
        {"Becker", true, false, true, true, QStyleOptionViewItem::Left, Qt::LeftToRight, {0, 0, 200, 24}},
        {"Becker", true, false, false, true, QStyleOptionViewItem::Top, Qt::LeftToRight, {0, 0, 200, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.text.toStdString() << "\" check " << c.check << " direction "
                                        << int(c.direction) << " position " << int(c.position));
        QStyleOptionViewItem option;
        // Takes state, palette, direction and rectangle from the view, so the case's own rectangle
        // and direction must be set after it.
        option.initFrom(&view);
        option.rect = c.cell;
        option.direction = c.direction;
        option.text = c.text;
        // Assigned, not added, so the optional features have to follow.
        option.features = QStyleOptionViewItem::WrapText;
        if (c.display)
            option.features |= QStyleOptionViewItem::HasDisplay;
        if (c.check) {
            option.features |= QStyleOptionViewItem::HasCheckIndicator;
            option.checkState = Qt::Checked;
        }
        if (c.decoration) {
            option.features |= QStyleOptionViewItem::HasDecoration;
            // No icon is set; the flag and this size alone describe the decoration.
            option.decorationSize = QSize(16, 16);
        }
        option.showDecorationSelected = c.decorationSelected;
        option.decorationPosition = c.position;
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        option.decorationAlignment = Qt::AlignCenter;
        // A difference in one part does not stop the others from being compared, and the element
        // number in the message tells which part it was.
        for (const QStyle::SubElement element : elements)
            EXPECT_EQ(RectText(grid->subElementRect(element, &option, &view)),
                      RectText(app->subElementRect(element, &option, &view)))
                << "element " << int(element);
    }
}
