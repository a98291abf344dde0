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

#include <optional>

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
    // Item `number` (counted from 1) with its text: shown (at the first
    // call and then at most every 100 ms), the windows painted, the button
    // and Escape looked at. True from the moment the user stopped the work.
    bool Step(int number, const QString& text);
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
    void Show();

    EscapeWatch escape_;
    std::optional<LongStep> step_;   // from the box's first showing on
    QElapsedTimer shown_;
    int total_ = 0;
    int number_ = 0;
    bool cancelled_ = false;
};

} // namespace ui
