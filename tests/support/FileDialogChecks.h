// Checks of Qt's file dialog as the program sets it up: every heading of
// its detail view whole, and all columns within the view's width once the
// dialog shows (no heading scrolled out of sight); the files it lists.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QListView>
#include <QStringList>
#include <QStyle>
#include <QTreeView>
#include <QtTest/QTest>

#include <algorithm>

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

// The names the dialog lists in its folder under its selected filter,
// sorted, once every name of `expected` is among them (the dialog's model
// reads the folder in a thread of its own).
inline QStringList FileDialogListing(QFileDialog& dialog, const QStringList& expected)
{
    auto* view = dialog.findChild<QListView*>("listView");
    if (view == nullptr || view->model() == nullptr) {
        ADD_FAILURE() << "no list of files";
        return {};
    }
    const auto listed = [view] {
        QStringList names;
        const QModelIndex folder = view->rootIndex();
        // A dialog not shown has no view that asks the model for the
        // folder's entries: asked here, as a shown list would.
        if (view->model()->canFetchMore(folder))
            view->model()->fetchMore(folder);
        for (int r = 0; r < view->model()->rowCount(folder); ++r)
            names << view->model()->index(r, 0, folder).data().toString();
        names.sort();
        return names;
    };
    const auto complete = [&] {
        const QStringList names = listed();
        return std::all_of(expected.begin(), expected.end(), [&](const QString& n) { return names.contains(n); });
    };
    // Under a heavy load Qt's model at times never hears back from its
    // reading thread; the folder is then opened again, as a user would.
    bool all = QTest::qWaitFor(complete, 10000);
    if (!all) {
        const QString folder = dialog.directory().absolutePath();
        dialog.setDirectory(QDir::root());
        dialog.setDirectory(folder);
        all = QTest::qWaitFor(complete, 50000);
    }
    EXPECT_TRUE(all) << "not all of " << expected.join(", ").toStdString() << " listed";
    return listed();
}

} // namespace kvx::test
