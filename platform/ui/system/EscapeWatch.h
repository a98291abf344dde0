// Escape as a stop key for long work on the UI thread: from its creation on,
// the watch notes every press of Escape in any window of the program; the
// work lets the event loop run between its steps and asks whether Escape
// was pressed since it last asked. Presses before the creation do not count.
#pragma once

#include <QObject>

namespace ui {

class EscapeWatch : public QObject {
public:
    EscapeWatch();
    ~EscapeWatch() override;
    EscapeWatch(const EscapeWatch&) = delete;
    EscapeWatch& operator=(const EscapeWatch&) = delete;

    // Runs pending events, then: true when Escape was pressed since the
    // last call (or since the creation).
    bool Pressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool pressed_ = false;
};

} // namespace ui
