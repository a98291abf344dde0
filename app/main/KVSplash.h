// The start-up splash: a borderless, always-on-top window with the program's
// icon and title and the line "Programm wird gestartet....", shown while the
// main block creates the data module and the main window.
#pragma once

#include <QWidget>

class QLabel;

class TKVSplashFRM : public QWidget {
    Q_OBJECT
public:
    explicit TKVSplashFRM(QWidget* owner = nullptr);
    // Shows the splash centred on the screen and paints it at once.
    void ShowNow();

private:
    void FormCreate();

    QLabel* Image1;
    QLabel* lbTitle;
};
