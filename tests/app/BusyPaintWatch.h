// Counts the paints of the program's windows while the hour-glass shows:
// a long step keeps the windows painted under its wait cursor. Installed
// on the application for its lifetime.
#pragma once

#include "platform/ui/dialogs/Cursor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>

namespace kvx::test {

class BusyPaintWatch : public QObject {
public:
    BusyPaintWatch() { QCoreApplication::instance()->installEventFilter(this); }
    ~BusyPaintWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    BusyPaintWatch(const BusyPaintWatch&) = delete;
    BusyPaintWatch& operator=(const BusyPaintWatch&) = delete;

    // Read also from another thread while the UI thread waits.
    std::atomic<int> busyPaints{0};

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && ui::HourGlassShown())
            ++busyPaints;
        return false;
    }
};

} // namespace kvx::test
