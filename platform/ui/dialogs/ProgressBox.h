// The progress box of long work that can be stopped (an import): a caption,
// the current item's text, a bar, "n von N" and a visible "Abbrechen"
// button; Escape in any window of the program stops the work as well. The
// box is shown without a modal loop (the work goes on, on the UI thread,
// and calls Step between its items) but keeps the user's clicks from the
// program's other windows while it shows; the long step's hour-glass shows
// over them. UI thread only.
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

    void SetTotal(int total);
    int Total() const { return total_; }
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

private:
    void Show(const QString& text);

    EscapeWatch escape_;
    LongStep step_{false};   // the hour-glass from the start
    QElapsedTimer started_;   // since the first step
    QElapsedTimer shown_;     // since the last look
    int total_ = 0;
    int number_ = 0;
    bool cancelled_ = false;
};

} // namespace ui
