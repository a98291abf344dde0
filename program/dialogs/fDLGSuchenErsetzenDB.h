// Search and replace: one value of one address field replaced by another in
// every address of the open book, with a single UPDATE.
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmDLGSuchenErsetzenDB : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDLGSuchenErsetzenDB(QWidget* owner = nullptr);

    // Modal; false (the form has no OK).
    bool Execute(const QString& aFeld);
    void btAusfuehrenClick();

    QComboBox* cbFeldname;
    QLineEdit* eDatenAlt;
    QLineEdit* eDatenNeu;
    QLabel* lbHinweis;
    QPushButton* btAusfuehren;
    QPushButton* btSchliessen;

private:
    void UpdateEnabling();
    void LimitToField();

    QHash<QString, int> FLengths; // text column lengths of the address table, by upper-case name
};
