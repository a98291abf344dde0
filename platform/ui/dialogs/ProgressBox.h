// The progress box of long work (an import, a sort of the address list): a
// caption, the current item's text, a bar, "n von N" (or "n %") and, where
// the work can be stopped, a visible "Abbrechen" button; Escape in any
// window of the program stops such work as well. The box is shown without a
// modal loop (the work goes on, on the UI thread, and calls Step between
// its items, or from an engine's progress event) and keeps the user's
// clicks and keys from the program's other windows from its creation on,
// also before it shows: the work is never entered a second time from a
// click. The long step's hour-glass shows over them. UI thread only.
#pragma once

#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/system/EscapeWatch.h"

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ui {

class ProgressBox : public QDialog {
    Q_OBJECT
public:
    // `caption` heads the box; `total` is the number of items (0: not
    // known yet, the bar then only moves).
    ProgressBox(const QString& caption, int total, QWidget* over = nullptr);
    ~ProgressBox() override;

    void SetTotal(int total);
    int Total() const { return total_; }
    // The count as a share: Step's number is a percentage (total 100),
    // shown as "n %".
    void SetPercent();
    // Work that cannot be stopped: no button, and Escape or the close box
    // do not stop it (true at creation).
    void SetCancellable(bool cancellable);
    // Item `number` (counted from 1) with its text: at most every 100 ms
    // Escape and the button are looked at, and once the work has gone on
    // for ShowAfterMs the box shows the text, the bar and the count and
    // the windows are painted. True from the moment the user stopped the
    // work.
    bool Step(int number, const QString& text);
    // Work that ends sooner shows no box (500 ms; tests set 0).
    static inline int ShowAfterMs = 500;
    // True when the user pressed "Abbrechen" or Escape.
    bool Cancelled() const { return cancelled_; }
    // The last item number Step was given.
    int Number() const { return number_; }

    QLabel* lbText = nullptr;
    QProgressBar* pbFortschritt = nullptr;
    QLabel* lbAnzahl = nullptr;
    QPushButton* btAbbrechen = nullptr;

protected:
    void reject() override;   // Escape in the box, its close box
    // Drops user input meant for the program's other windows (Escape is
    // noted by the watch first).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Show(const QString& text);

    EscapeWatch escape_;
    LongStep step_{false};   // the hour-glass from the start
    QElapsedTimer started_;   // since the first step
    QElapsedTimer shown_;     // since the last look
    int total_ = 0;
    int number_ = 0;
    bool cancelled_ = false;
    bool cancellable_ = true;
    bool percent_ = false;
};

} // namespace ui
