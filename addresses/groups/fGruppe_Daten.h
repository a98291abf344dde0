// The group dialog: a new group or one group's designation and remark.
#pragma once

#include "program/data/LoadedRow.h"

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TfrmGruppe_Daten : public QDialog {
    Q_OBJECT
public:
    explicit TfrmGruppe_Daten(QWidget* owner);

    // Modal; FGID after "Speichern", -1 after a cancel. AktiveGruppeBZ holds
    // the saved designation (empty after a cancel).
    std::int32_t Execute(std::int32_t aGruppeID);

    std::int32_t FGID = -1;
    bool FLoading = false;
    bool FDataChanged = false;
    QString AktiveGruppeBZ;

    QLabel* lbTop_left;
    QLineEdit* eBezeichnung;
    QPlainTextEdit* eBemerkung;
    QComboBox* cbParentGroup;
    QPushButton* btSave;
    QPushButton* btCancel;

    void LoadGroup();
    // Writes the group; an existing one only while it is stored as it was
    // loaded or on the user's say (what the user chose otherwise).
    RowWriteResult SaveGroup();
    void SetDataChanged(bool changed);

private:
    void ControlChanged();
    // The group as LoadGroup read it.
    LoadedRow FLoadedRow{"PGruppen", "ID", {{"Bezeichnung", "Bezeichnung"}, {"Bemerkung", "Bemerkung"}}};
};
