// A small borderless, always-on-top window that tells the user to wait while
// a long step runs: a caption panel and one line of text. It is not modal,
// so the caller's work goes on while it shows.
#pragma once

#include <QWidget>

class QLabel;

namespace ui {

class WaitWindow : public QWidget {
    Q_OBJECT
public:
    // `caption` is the panel's heading; the text label is named "lbText".
    WaitWindow(const QString& caption, QWidget* over = nullptr);

    // Sets the text, shows the window centred over the program's main
    // window (or the screen) and paints it at once.
    void ShowText(const QString& text);
    QString Text() const;

private:
    QLabel* text_;
};

} // namespace ui
