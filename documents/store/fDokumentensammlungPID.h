// The word-processor texts stored for one address, to pick one to open (or
// delete one). Returns the chosen document's id.
#pragma once

#include <QDialog>

#include <cstdint>

class QLabel;
class QPushButton;
class QTableWidget;

class TfrmDokumentensammlungPID : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDokumentensammlungPID(QWidget* owner);

    // The chosen document's id, or -1.
    std::int32_t execute(std::int32_t aPID, const QString& aTitel);

    std::int32_t FPID = -1;
    std::int32_t FDocID = -1;
    bool MDokChanged = false;
    QTableWidget* sgDokumente;
    QLabel* lbTitel;
    QPushButton* btAkteDelete;
    QPushButton* btOK;
    QPushButton* btCancel;

    void FillList();

private:
    std::int32_t SelectedID() const;
};
