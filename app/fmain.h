// The main window TfrmMain. At start-up it restores its placement and shows
// the closed view: no address book is open.
#pragma once

#include <QMainWindow>

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* owner = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
};
