// The code dialog TfrmTBNummer ("Textbaustein einfügen"): asks for one code
// or several joined by "+". Separators typed as blank, comma, dash, point,
// slash and the like become "+"; Enter confirms. UI thread only.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmTBNummer : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTBNummer(QWidget* owner = nullptr);

    // Shows the dialog modally; true on OK. The caller reads edNummer.
    bool execute();

    QLabel* lbSammlung;
    QLineEdit* edNummer;
    QLabel* lbHinweis;
    QPushButton* btOK;
    QPushButton* btCancel;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
