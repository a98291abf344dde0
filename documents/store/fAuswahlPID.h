// Address picker: the address list with one column, the designation; the
// chosen address is the list's current record.
#pragma once

#include <QDialog>

class QPushButton;
class QTableView;
namespace ui {
class DataSetModel;
}

class TfrmAuswahlPID : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAuswahlPID(QWidget* owner);

    // True when the user confirmed; the address list stands on the choice.
    bool execute();

    QTableView* sgDaten;
    QPushButton* btOK;

private:
    ui::DataSetModel* model_;
};
