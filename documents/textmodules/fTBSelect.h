// The modal list picker TfrmTBSelect ("Textbausteine auswählen"): the
// modules of one collection, filtered by area and rating, with a tick box
// per row; returns the ticked codes joined by "+". Its list part
// (TTBPickerList) is shared with the editor-side picker. UI thread only.
#pragma once

#include "documents/textmodules/TBListe.h"

#include <QDialog>
#include <QObject>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

// The list of a picker: the filter boxes and the grid of four columns
// ("M", "Kürzel", "Text", the area label), filled from the store's
// selection. The boxes' changes write the selection back and refill.
class TTBPickerList : public QObject {
    Q_OBJECT
public:
    // Creates the widgets as children of `top` (the boxes) and `gridParent`.
    // `formattedLabel` precedes the code of a formatted module.
    TTBPickerList(QWidget* top, QWidget* gridParent, const QString& formattedLabel);

    QLabel* lbSammlung;
    QComboBox* cbSammlung;
    QLabel* lbBereich;
    QComboBox* cbBereich;
    QLabel* lbWertung;
    QComboBox* cbWertung;
    QTableWidget* sgTB;

    // Fills the boxes from the store as a picker opens.
    void InitChoices();
    // Reads the store's selection (a negative collection becomes 1) and
    // fills the grid; the number of rows.
    int Fill();
    // Selects rating `digit` and refills.
    void SelectRating(int digit);
    void ClearTicks();

signals:
    void Filled(int rows);
    // A double-click on a row or Enter in the grid: that row ticked.
    void RowChosen(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CollectionChosen();
    void AreaChosen();
    void RatingChosen();
    QString formattedLabel_;
};

class TfrmTBSelect : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTBSelect(QWidget* owner = nullptr);
    ~TfrmTBSelect() override;

    // Shows the picker modally; true on "Übernehmen" with at least one
    // ticked code (then in aTBCode).
    bool execute();

    QString aTBCode;
    TTBPickerList* list;
    QPushButton* btUebernehmen;
    QPushButton* btAbbrechen;
    QPushButton* btHilfe;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void done(int r) override;

private:
    void Filled(int rows);
    QWidget* pnTop_;
    QWidget* pnBottom_;
};
