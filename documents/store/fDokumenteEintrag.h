// Properties dialog of a stored document: title, remark, category, editor,
// creation and due date. The document store fills it before and reads it
// after `execute`.
#pragma once

#include "platform/rtl/DateTime.h"

#include <QDialog>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TfrmDokumenteEintrag : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDokumenteEintrag(QWidget* owner);

    // True when the user pressed "Speichern"; otherwise the title is emptied.
    bool execute();

    void SetDatum(rtl::TDateTime date);
    rtl::TDateTime Datum() const;

    QLabel* lbPIDName;
    QLabel* lbTitel;
    QLabel* lbDocType;
    QDateEdit* eDatum;
    QLineEdit* eBezeichnung;
    QPlainTextEdit* eBemerkung;
    QComboBox* eKategorie;
    QComboBox* eBearbeiter;
    QLineEdit* eTermin;
    QPushButton* btDatum;
    QLabel* lbDatumB;
    QComboBox* cbStatus;
    QPushButton* btHelp;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void UpdateOK();
    void btHelpClick();
};
