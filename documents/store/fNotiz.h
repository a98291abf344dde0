// Note editor: one note of an address's document collection (type "NOTIZ",
// its text in Bemerkung). Works on the document store's in-memory row; every
// close saves pending changes except "Abbrechen".
#pragma once

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TfrmNotiz : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNotiz(QWidget* owner);

    // True when the note was saved.
    bool execute(std::int32_t aDID, std::int32_t aPID, const QString& aTyp);

    QPlainTextEdit* eMemo;
    QComboBox* eKategorie;
    QLineEdit* eTermin;
    QPushButton* btDatum;
    QLabel* lbDatum;
    QPushButton* btPrint;
    QPushButton* btCopy;
    QPushButton* btSave;
    QPushButton* btnCancel;

    std::int32_t FDID = -1;
    std::int32_t FPID = -1;
    QString FTyp;
    bool FModified = false;
    bool FSaved = false;

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void LoadNote();
    void Changed();
    // Saves pending changes; false (after showing the error) when the save failed.
    bool SaveNote();
    void btPrintClick();
    void btCopyClick();
    bool loading_ = false;
    bool cancelled_ = false;
    bool changesDropped_ = false;   // "Abbrechen" discarded text "Speichern" would have kept
};
