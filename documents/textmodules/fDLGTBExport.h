// Export dialog of the text modules: chooses the selection (collection,
// area, rating, marked only) and the target file. The store reads its
// result fields after `execute`.
#pragma once

#include <QDialog>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class TfrmDLGTBExport : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDLGTBExport(QWidget* owner);

    // Selects `AFachbereich` (else "<alle>"); true after a file was chosen.
    bool execute(const QString& AFachbereich);

    // Results.
    QString ExportFile;
    std::int32_t SammlungID = 0;   // 0: all collections
    QString Fachbereich;           // "<alle>": all areas
    std::int32_t Wertungsstufe = 0;
    bool NurMarkierte = false;

    // The name the save dialog proposes for a collection (0 or less: all).
    static QString ProposedFileName(std::int32_t sammlung);
    // The folder the next save dialog starts in (the last one chosen).
    static QString NextFolder;

    QLabel* lbHeading;
    QLabel* lbInfo;
    QComboBox* cbSammlung;
    QLabel* lbFachbereich;
    QComboBox* cbFachbereich;
    QComboBox* cbWertung;
    QCheckBox* cbNurMarkierte;
    QLabel* imgStern;
    QPushButton* btSave;
    QPushButton* btnCancel;

private:
    void btSaveClick();
    std::int32_t ChosenSammlung() const;
};
