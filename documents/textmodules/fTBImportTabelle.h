// Table-paste window of the text modules ("Datenimport - Textbausteine aus
// Tabelle einfügen"): modules typed into an empty grid or pasted from
// another program through the clipboard, then taken into the store's
// current collection. The grid's columns can be moved so that they follow
// the pasted data; the roles (code, area, text, rating) are found by the
// headers before each command.
#pragma once

#include <QDialog>
#include <QHash>

class QMenu;
class QPushButton;
class QTableWidget;

class TfrmTBImportTabelle : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTBImportTabelle(QWidget* owner);

    // Resets the column roles, sets the area header and shows the window.
    void Execute();

    // "[Vorname]" and the other bracketed names of pupil data become the
    // store's placeholders; any other "[...]" becomes "<...>".
    static QString ConvertTBPlaceholders(const QString& text);

    // The commands (the buttons and the context menu call them).
    void PasteFromClipboard();
    void TakeOver();
    void AreaOfFirstForAll();
    void ShowHelp();

    // The text of a cell by visual row and column (empty when there is none).
    QString CellText(int row, int column) const;
    void SetCellText(int row, int column, const QString& text);
    // The data rows in visual order (rows of the grid; the header is apart).
    int RowCount() const;

    QTableWidget* sg;
    QPushButton* btEinfuegen;
    QPushButton* btUebernehmen;
    QPushButton* btHilfe;
    QPushButton* btFertig;
    QMenu* pmGrid;

    // The logical column of each role.
    int ColKZ = 0, ColBereich = 1, ColText = 2, ColWertung = 3;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FitColumns();
    // Reads the roles from the headers, left to right.
    void ReadRoles();
    QString Cell(int visualRow, int logicalColumn) const;
    void CellChanged(int row, int column);
    void InsertRow();
    void DeleteRow();
    QString lastArea_;
    bool pasting_ = false;
    // The length each bounded column (logical index) holds.
    QHash<int, int> cellLengths_;
};
