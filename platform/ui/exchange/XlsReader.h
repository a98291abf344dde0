// Reading .xls spreadsheet files (BIFF5 and BIFF8) through FreeXL: one sheet,
// chosen by name, as a grid of texts. Numbers read as their shortest text,
// dates in a given form ("dd.MM.yyyy" unless the caller names another).
#pragma once

#include "platform/ui/system/WholeFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace ui {

struct XlsGrid {
    QList<QStringList> Rows;   // every row has the sheet's column count
    int RowCount() const { return int(Rows.size()); }
    int ColumnCount() const { return Rows.isEmpty() ? 0 : int(Rows.first().size()); }
    // The cell's text; empty outside the grid.
    QString Cell(int row, int column) const;
};

class XlsReader {
public:
    XlsReader() = default;
    ~XlsReader();
    XlsReader(const XlsReader&) = delete;
    XlsReader& operator=(const XlsReader&) = delete;

    // Opens the file; false and LastError when it is missing, no .xls file
    // or protected by a password.
    bool Open(const QString& path);
    void Close();
    QStringList SheetNames() const;
    // Reads the sheet of exactly that name; false and LastError when it is
    // absent or cannot be read.
    bool ReadSheet(const QString& name, XlsGrid* grid, const QString& dateFormat = QStringLiteral("dd.MM.yyyy"));
    QString LastError;

private:
    const void* handle_ = nullptr;
    // The file FreeXL reads, held open while it reads it.
    CheckedFile checked_;
    QString path_;
};

} // namespace ui
