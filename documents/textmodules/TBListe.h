// What the text-module windows share: the rows of a module list read from
// the store's query, the texts a row shows, the three choice boxes
// (collection, area, rating) and the remembered rectangle of the two list
// pickers. UI thread only.
#pragma once

#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;
class QTableWidget;
class QWidget;
class TQUELDAQuery;

// One module as a list shows it.
struct TTBListRow {
    std::int32_t ID = -1;
    QString KZ;
    QString Text;
    QString Format;
    QString Bereich;
    std::int32_t Wertung = 0;
    bool M = false;
};

// True for a module kept as formatted text: its Format is "RTF" or "WPT", or
// its text holds the native or the RTF marker.
bool TBIsFormattedRow(const TTBListRow& row);
// The text column: the text, or `label` + the code for a formatted module.
QString TBShownText(const TTBListRow& row, const QString& label);
// The area column: the area, with "." and the rating when it is not 0.
QString TBAreaText(const TTBListRow& row);

// The current selection of the store as a list statement: `head` (the
// statement up to its WHERE condition on the collection), then the area and
// rating lines when they filter, ordered by area, code and position. The
// names of the three parameters differ between the windows.
struct TTBListQuery {
    QString head;
    QString sammlungParam;   // empty: the collection is not a parameter
    QString bereichLine;     // "AND Fachbereich = :Fachbereich"
    QString bereichParam;
    QString wertungLine;     // "AND Wertung = :Wertung"
    QString wertungParam;
};
// Runs the statement for the store's selection on the store's query and
// reads its rows; the query is closed afterwards. Errors raise.
std::vector<TTBListRow> TBReadRows(const TTBListQuery& sql);

// The three choice boxes as every window has them: the collection box
// ("cbSammlung"), the editable area box ("cbBereich") and the rating box
// ("cbWertung", "0" to "9" or "<alle>" and "1" to "9").
QComboBox* TBNewCollectionBox(QWidget* parent);
QComboBox* TBNewAreaBox(QWidget* parent);
QComboBox* TBNewRatingBox(QWidget* parent, bool allFirst);

// A collection box's text as a number; 1 when it is not one.
std::int32_t TBCollectionNumber(const QString& text);
// The collection box: the store's Sammlungen with "1" in front when missing;
// the current collection selected, else the first entry.
void TBFillCollectionBox(QComboBox* box);
// How an area box treats a current area it does not list.
enum class TTBMissingArea { SelectFirst, Append };
// The area box: "<alle>" and the store's Bereiche; the current area selected
// (or as `missing` says); `label` (may be null) red while an area filters.
void TBFillAreaBox(QComboBox* box, QWidget* label, TTBMissingArea missing);
// The area box's text as an area: empty for "<alle>".
QString TBAreaOfBox(const QComboBox* box);
// A rating box with the entries "0" to "9" (or "<alle>" and "1" to "9").
void TBFillRatingBox(QComboBox* box, bool allFirst);
// `edit`, whose text becomes a module's area, takes at most what the area
// column of the open book holds.
void TBLimitAreaEdit(QLineEdit* edit);

// Fits the rows of a grid to their texts under the hour-glass.
void TBSizeRows(QTableWidget* grid, const std::vector<int>& contentColumns);

// The rectangle both list pickers share for the program run; a picker opens
// with it, or with the default placement while none was stored.
void TBPickerRestoreRect(QWidget* w);
void TBPickerStoreRect(const QWidget* w);
void TBPickerResetRect();

// The digit 0 to 9 a key event types (main keys or keypad), or -1.
int TBDigitOfKey(int key, const QString& text);

// The codes of the ticked rows (column 0) of a picker grid in list order,
// joined by "+"; each ticked row's shown text (column 2) goes into the
// store's list of last texts.
QString TBTickedCodes(const QTableWidget* grid);

// The row of a picker grid the user picked by a click (current and
// selected), or -1.
int TBPickedRow(const QTableWidget* grid);
// What "Übernehmen" tells a user who neither ticked nor picked a module.
extern const char* const kTBNothingChosenTitle;
extern const char* const kTBNothingChosenText;
