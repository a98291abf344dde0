// The birthday reminder: the addresses whose birthday falls on a day,
// starting with today, with "Morgen" and "Gestern" to step through the days.
#pragma once

#include "platform/rtl/DateTime.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

class TfrmGeburtstagsHinweis : public QDialog {
    Q_OBJECT
public:
    explicit TfrmGeburtstagsHinweis(QWidget* owner = nullptr);

    // True when nobody has a birthday today (the form is not shown) or the
    // form was closed with "OK".
    bool execute(const QString& aBezeichnungAlt = QString());
    // Fills the list for a day; the number of addresses found.
    int FillList(rtl::TDateTime day);

    rtl::TDateTime ADate = 0;
    QLabel* lbDatum;
    QListWidget* lbNamen;
    QPushButton* btMorgen;
    QPushButton* btGestern;
    QPushButton* btOK;
};
