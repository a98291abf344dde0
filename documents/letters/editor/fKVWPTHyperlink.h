// The link dialog ("Link einfügen"): a text and a link; the selection text
// uses it with its own caption and labels.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmKVWPTHyperlink : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVWPTHyperlink(QWidget* owner = nullptr);

    // True when confirmed with both texts filled in; LinkText and LinkURL
    // hold the edits afterwards.
    bool execute();

    QString LinkText;
    QString LinkURL;

    QLabel* lbText;
    QLabel* lbLink;
    QLineEdit* eText;
    QLineEdit* eLink;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};
