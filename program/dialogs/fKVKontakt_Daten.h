// Dialog TfrmKVKontakt_Daten: edits one contact entry of an address (its
// kind and its text), or deletes it. No control of the program opens it
// yet; ShowContactDialog (KVKontakte.h) is its entry point.
#pragma once

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmKVKontakt_Daten : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVKontakt_Daten(QWidget* owner = nullptr);

    // Loads entry `id` (-1 or unknown: a new entry of address `pid`), shows
    // the dialog; after "Speichern" stores kind and text for `pid` and
    // returns the entry's ID. -1 when cancelled or deleted.
    std::int32_t Execute(std::int32_t id, std::int32_t pid);

    QLabel* lbHeader;
    QComboBox* cbKontaktart;
    QLineEdit* edKontaktdaten;
    QPushButton* btSpeichern;
    QPushButton* btAbbrechen;
    QPushButton* btDelete;

private:
    void btDeleteClick();

    std::int32_t FID = -1;
    bool FDeleted = false;
};
