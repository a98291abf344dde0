// The table-properties dialog ("Tabelleneigenschaften"): name, width and
// position of the table, width and vertical alignment of the selected
// columns, height and its kind of the selected rows. DLGTabelleneigenschaften
// fills it and writes the changed values back.
#pragma once

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

class TfrmKVWPTTabelleneigenschaften : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVWPTTabelleneigenschaften(QWidget* owner = nullptr);

    // True when confirmed.
    bool execute();

    QLineEdit* eTabellenname;
    QGroupBox* gbTabelle;
    QDoubleSpinBox* seTabellenbreite;
    QComboBox* cbPosition;
    QGroupBox* gbSpalten;
    QDoubleSpinBox* seSpaltenbreite;
    QComboBox* cbVertikal;
    QGroupBox* gbZeilen;
    QDoubleSpinBox* seZeilenhoehe;
    QComboBox* cbZeilenhoeheArt;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};
