// The group picker: a list of the book's groups to choose one from.
#pragma once

#include <QDialog>

#include <cstdint>

class QListWidget;
class QPushButton;

class TfrmGruppen_Auswahl : public QDialog {
    Q_OBJECT
public:
    explicit TfrmGruppen_Auswahl(QWidget* owner);

    // Modal; the chosen group's ID, or -1.
    std::int32_t Execute();
    void FillGroupList();

    QListWidget* lbGruppenliste;
    QPushButton* btnSelect;
    QPushButton* btnCancel;
};
