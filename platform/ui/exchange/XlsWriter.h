// Spreadsheet files in the .xls format (BIFF8 in a compound file), written
// by our own code: one sheet of text and number cells, texts in Unicode
// through the shared string table. Cells are collected in memory and the
// file is written at once, under a temporary name renamed over the target.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

namespace ui {

class XlsWriter {
public:
    // The sheet's name is cut to the 31 characters the format allows.
    explicit XlsWriter(QString sheetName);

    // Rows and columns count from 0; at most 65536 rows and 256 columns
    // (a cell beyond is refused by SaveToFile). An empty text leaves no cell.
    void SetText(int row, int column, const QString& text);
    void SetNumber(int row, int column, double value);
    // A column's width in pixels of the standard font (0: the default width).
    void SetColumnWidth(int column, int pixels);
    int RowCount() const { return rows_; }

    // Writes the file; false and LastError when a cell lies outside the
    // format's grid or the file cannot be written (the target is then as it was).
    bool SaveToFile(const QString& path);
    // The workbook stream and the whole file, for tests and SaveToFile.
    QByteArray WorkbookStream() const;
    QByteArray FileBytes() const;
    QString LastError;

private:
    QString sheet_;
    QMap<quint32, QVariant> cells_;   // key: row << 8 | column
    QMap<int, int> widths_;
    int rows_ = 0;
    bool outside_ = false;
};

} // namespace ui
