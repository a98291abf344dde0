// Import dialog of the text modules: shown before a file is read, it chooses
// the target collection and area and whether the own modules are deleted
// first. The store reads its fields after `execute`.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The heading and the explanatory text at the top of the import and export
// dialogs (object names "lbHeading" and "lbInfo").
void TBDialogHeader(QDialog* dialog, const QString& heading, const QString& info, QLabel*& lbHeading,
                    QLabel*& lbInfo);

class TfrmDLGTBImport : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDLGTBImport(QWidget* owner);

    // Fills the fields for `AFile`; true for "Weiter".
    bool execute(const QString& AFile);

    QLabel* lbHeading;
    QLabel* lbInfo;
    QLabel* lbDatei;
    QLineEdit* eBausteinsammlungID;
    QLabel* lbFachbereich;
    QComboBox* cbFachbereich;
    QCheckBox* cbDeleteEigeneBausteine;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};
