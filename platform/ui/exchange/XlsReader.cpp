// The .xls reader over FreeXL.
#include "platform/ui/exchange/XlsReader.h"

#include <QDate>
#include <QDateTime>
#include <cmath>
#include <freexl.h>

namespace ui {

QString XlsGrid::Cell(int row, int column) const
{
    if (row < 0 || row >= Rows.size() || column < 0 || column >= Rows[row].size())
        return {};
    return Rows[row][column];
}

XlsReader::~XlsReader()
{
    Close();
}

bool XlsReader::Open(const QString& path)
{
    Close();
    path_ = path;
    // A spreadsheet in an exchange folder others may write: checked once
    // without blocking (a regular file of a bounded size), and handed to
    // FreeXL, which opens by name, as the name of that opened file.
    checked_ = OpenCheckedFile(path, WholeFileKind::Exchange);
    const QByteArray name = checked_.OpenedName();
    if (!checked_.IsOpen() || name.isEmpty()) {
        LastError = checked_.IsOpen() ? "Die Datei " + path + " kann nicht gelesen werden" : checked_.ErrorText(path);
        checked_ = CheckedFile();
        return false;
    }
    const void* handle = nullptr;
    const int rc = freexl_open(name.constData(), &handle);
    if (rc != FREEXL_OK) {
        if (handle)
            freexl_close(handle);
        LastError = rc == FREEXL_FILE_NOT_FOUND ? "Die Datei " + path + " wurde nicht gefunden"
                                                : "Die Datei " + path + " ist keine lesbare Exceldatei (Fehler " +
                                                      QString::number(rc) + ")";
        return false;
    }
    unsigned int password = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED) {
        freexl_close(handle);
        LastError = "Die Exceldatei " + path + " ist durch ein Kennwort geschützt";
        return false;
    }
    handle_ = handle;
    return true;
}

void XlsReader::Close()
{
    if (handle_)
        freexl_close(handle_);
    handle_ = nullptr;
    checked_ = CheckedFile();
}

QStringList XlsReader::SheetNames() const
{
    QStringList names;
    unsigned int count = 0;
    if (!handle_ || freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK)
        return names;
    for (unsigned short i = 0; i < count; ++i) {
        const char* name = nullptr;
        names << (freexl_get_worksheet_name(handle_, i, &name) == FREEXL_OK && name ? QString::fromUtf8(name)
                                                                                   : QString());
    }
    return names;
}

namespace {

QString XlsNumberText(double v)
{
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

} // namespace

bool XlsReader::ReadSheet(const QString& name, XlsGrid* grid, const QString& dateFormat)
{
    grid->Rows.clear();
    const int index = int(SheetNames().indexOf(name));
    if (!handle_ || index < 0) {
        LastError = "Die Exceldatei " + path_ + " hat kein Blatt \"" + name + "\"";
        return false;
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_select_active_worksheet(handle_, quint16(index)) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle_, &rows, &columns) != FREEXL_OK) {
        LastError = "Das Blatt \"" + name + "\" der Exceldatei " + path_ + " kann nicht gelesen werden";
        return false;
    }
    for (unsigned int r = 0; r < rows; ++r) {
        QStringList row;
        row.reserve(columns);
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue cell;
            QString text;
            if (freexl_get_cell_value(handle_, r, c, &cell) == FREEXL_OK) {
                switch (cell.type) {
                case FREEXL_CELL_INT: text = QString::number(cell.value.int_value); break;
                case FREEXL_CELL_DOUBLE: text = XlsNumberText(cell.value.double_value); break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_TIME: text = QString::fromUtf8(cell.value.text_value); break;
                case FREEXL_CELL_DATE:
                    text = QDate::fromString(QString::fromUtf8(cell.value.text_value), "yyyy-MM-dd").toString(dateFormat);
                    break;
                case FREEXL_CELL_DATETIME: {
                    const QDateTime at =
                        QDateTime::fromString(QString::fromUtf8(cell.value.text_value), "yyyy-MM-dd HH:mm:ss");
                    text = at.time() == QTime(0, 0) ? at.date().toString(dateFormat)
                                                    : at.toString(dateFormat + " HH:mm:ss");
                    break;
                }
                default: break;
                }
            }
            row << text;
        }
        grid->Rows << row;
    }
    return true;
}

} // namespace ui
