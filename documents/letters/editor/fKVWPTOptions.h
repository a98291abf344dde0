// Options of the word processor ("Textverarbeitung anpassen"): seven check
// boxes bound to WPTOptions, and "Standardwerte" that proposes the
// recommended values.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace wp {
class RichEdit;
}

class TfrmKVWPTOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVWPTOptions(QWidget* owner = nullptr);

    // Shows the options; on OK they take the boxes' states. True for OK.
    bool execute(wp::RichEdit* aWPT);

    QCheckBox* cbAnfuehrungszeichen;
    QCheckBox* cbShowCR;
    QCheckBox* cbShowSPC;
    QCheckBox* cbShowGridlines;
    QCheckBox* cbShowFields;
    QCheckBox* cbShowBookmarks;
    QCheckBox* cbShowToolbar;
    QPushButton* btnStandard;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void btnStandardClick();
};
