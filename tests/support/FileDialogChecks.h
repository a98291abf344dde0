// Checks of Qt's file dialog as the program sets it up: every heading of
// its detail view whole, and all columns within the view's width once the
// dialog shows (no heading scrolled out of sight).
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QStyle>
#include <QTreeView>

#include <gtest/gtest.h>

namespace kvx::test {

inline void ExpectFileDialogHeadingsWhole(QFileDialog& dialog)
{
    auto* view = dialog.findChild<QTreeView*>("treeView");
    ASSERT_NE(view, nullptr);
    const bool shown = dialog.isVisible();
    dialog.show();
    QApplication::processEvents();
    QHeaderView* header = view->header();
    const QFontMetrics fm(header->font());
    const int frame = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                      header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
    for (int c = 0; c < view->model()->columnCount(); ++c) {
        const QString heading = view->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_GE(header->sectionSize(c), fm.horizontalAdvance(heading) + frame) << heading.toStdString();
    }
    EXPECT_LE(header->length(), view->viewport()->width());
    if (!shown)
        dialog.hide();
}

} // namespace kvx::test
