// Shared parts of the text-module windows: list rows, choice boxes and the
// pickers' remembered rectangle.
#include "documents/textmodules/TBListe.h"

#include "documents/textmodules/KVTextbau.h"
#include "documents/textmodules/KVTextbauImport.h"
#include "engine/components/Query.h"
#include "platform/ui/dialogs/Cursor.h"
#include "program/data/ColumnLimits.h"
#include "program/data/KVQuery.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTableWidget>
#include <QWidget>

#include <algorithm>

namespace {

// Starts as a null QRect, whose right() is -1; TBPickerRestoreRect takes that as "none stored
// yet". It lives as long as the program and is not saved.
QRect pickerRect;   // left, top, right, bottom as the last picker left them

} // namespace

bool TBIsFormattedRow(const TTBListRow& row)
{
    // One sign is enough. The markers are searched in the whole text, so a row with an empty
    // Format is still recognised by its content.
    return row.Format == "RTF" || row.Format == "WPT" || row.Text.contains("<!WPTools_Format") ||
           row.Text.contains("{\\rtf1");
}

QString TBShownText(const TTBListRow& row, const QString& label)
{
    // A formatted text would show its control codes in the list, so the code stands in for it:
    // label "RTF: " and code "A1" give "RTF: A1".
    return TBIsFormattedRow(row) ? label + row.KZ : row.Text;
}

QString TBAreaText(const TTBListRow& row)
{
    // Area "Zahn" with rating 3 gives "Zahn.3", with rating 0 just "Zahn".
    return row.Wertung != 0 ? row.Bereich + "." + QString::number(row.Wertung) : row.Bereich;
}

std::vector<TTBListRow> TBReadRows(const TTBListQuery& sql)
{
    TKVTextbausteine& tb = *KVTextbausteine;
    TQUELDAQuery& q = *tb.QY();
    // The query belongs to the store and is shared, so it is closed on each way out, also when
    // Open or a field access raises. The Close() after it ends what an earlier user may have left
    // open.
    TTBQueryCloser closer{q};
    q.Close();
    QString text = sql.head;
    // A filter line is added only when its filter is set, and the parameters below repeat the same
    // conditions. They must stay in step, or a parameter would be set that the statement does not
    // contain.
    if (!tb.ABereich.isEmpty())
        text += "\n" + sql.bereichLine;
    // Rating 0 means no filter here, which matches entry 0 of the rating box being "<alle>".
    if (tb.AWertung > 0)
        text += "\n" + sql.wertungLine;
    text += "\nORDER BY Fachbereich,KZ,\"Pos\"";
    KVQuerySetSQL(q, text);
    if (!sql.sammlungParam.isEmpty())
        KVQueryParam(q, sql.sammlungParam)->SetAsInteger(tb.ASammlungID);
    if (!tb.ABereich.isEmpty())
        KVQueryParam(q, sql.bereichParam)->SetAsString(tb.ABereich.toStdString());
    if (tb.AWertung > 0)
        KVQueryParam(q, sql.wertungParam)->SetAsInteger(tb.AWertung);
    q.Open();
    std::vector<TTBListRow> rows;
    for (; !q.Eof(); q.Next()) {
        TTBListRow r;
        const data::TField* id = q.FieldByName("ID");
        // A row without an ID gets -1, the same value a new TTBListRow starts with.
        r.ID = id->IsNull() ? -1 : id->AsInteger();
        r.KZ = TBFieldText(q, "KZ");
        r.Text = TBFieldText(q, "Text");
        r.Format = TBFieldText(q, "Format");
        r.Bereich = TBFieldText(q, "Fachbereich");
        const data::TField* w = q.FieldByName("Wertung");
        r.Wertung = w->IsNull() ? 0 : w->AsInteger();
        const data::TField* m = q.FieldByName("M");
        r.M = !m->IsNull() && m->AsBoolean();
        rows.push_back(std::move(r));
    }
    return rows;
}

QComboBox* TBNewCollectionBox(QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName("cbSammlung");
    box->setToolTip("Auswahl Bausteinsammlung (Nr)");
    box->setMinimumContentsLength(4);
    return box;
}

QComboBox* TBNewAreaBox(QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName("cbBereich");
    box->setEditable(true);
    // The user may type an area that is not listed; NoInsert keeps Enter from adding it to the
    // list.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMinimumContentsLength(12);
    box->setToolTip("Auswahl " + KVTextbausteine->Gruppenbezeichnung);
    return box;
}

QComboBox* TBNewRatingBox(QWidget* parent, bool allFirst)
{
    auto* box = new QComboBox(parent);
    box->setObjectName("cbWertung");
    // The rating entries are fixed, so the box is filled at once. The collection and area boxes
    // depend on the store and are filled by their own functions.
    TBFillRatingBox(box, allFirst);
    return box;
}

std::int32_t TBCollectionNumber(const QString& text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    // Only text that is not a number falls back to 1: " 3 " gives 3, "abc" gives 1, but "0" stays
    // 0.
    return ok ? n : 1;
}

void TBFillCollectionBox(QComboBox* box)
{
    const TKVTextbausteine& tb = *KVTextbausteine;
    QStringList items = tb.Sammlungen;
    // The entry is added to a local copy, so the store's own list does not change.
    if (!items.contains("1"))
        items.prepend("1");
    // Clearing and refilling would otherwise send change signals, and handlers would take the
    // passing states for a choice by the user.
    const QSignalBlocker block(box);
    box->clear();
    box->addItems(items);
    const int index = int(items.indexOf(QString::number(tb.ASammlungID)));
    box->setCurrentIndex(index < 0 ? 0 : index);
}

void TBFillAreaBox(QComboBox* box, QWidget* label, TTBMissingArea missing)
{
    const TKVTextbausteine& tb = *KVTextbausteine;
    const QSignalBlocker block(box);
    box->clear();
    box->addItem("<alle>");
    box->addItems(tb.Bereiche);
    bool filtering = false;
    if (!tb.ABereich.isEmpty()) {
        // The match is on the whole text and case-sensitive, so "Zahn" does not select "ZAHN" or
        // "Zahnersatz".
        int index = box->findText(tb.ABereich, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (index < 0 && missing == TTBMissingArea::Append) {
            box->addItem(tb.ABereich);
            index = box->count() - 1;
        }
        box->setCurrentIndex(index < 0 ? 0 : index);
        // Depends on the store's area and not on the entry found: the label turns red even when
        // the area is not listed and the box falls back to "<alle>".
        filtering = true;
    } else {
        box->setCurrentIndex(0);
    }
    if (label)
        label->setStyleSheet(filtering ? "color: red;" : "color: black;");
}

QString TBAreaOfBox(const QComboBox* box)
{
    // The box is editable, so this may be typed text that is in no entry; it is returned
    // untrimmed.
    const QString text = box->currentText();
    return text == "<alle>" ? QString() : text;
}

void TBFillRatingBox(QComboBox* box, bool allFirst)
{
    const QSignalBlocker block(box);
    box->clear();
    // In both forms the index of an entry equals its rating; only the text of entry 0 differs.
    for (int i = 0; i <= 9; ++i)
        box->addItem(i == 0 && allFirst ? QString("<alle>") : QString::number(i));
}

void TBLimitAreaEdit(QLineEdit* edit)
{
    LimitEditToColumn(edit, TableTextLengths("Textbausteine").value("FACHBEREICH"),
                      KVTextbausteine->Gruppenbezeichnung);
}

void TBSizeRows(QTableWidget* grid, const std::vector<int>& contentColumns)
{
    ui::ShowHourGlass();
    for (int c : contentColumns) {
        grid->resizeColumnToContents(c);
        grid->setColumnWidth(c, grid->columnWidth(c) + 10);
    }
    // Row heights come last, because wrapped text needs more or fewer lines depending on the
    // column widths set above.
    grid->resizeRowsToContents();
    ui::ResetCursor();
}

void TBPickerRestoreRect(QWidget* w)
{
    // True until a rectangle has been stored, and again after TBPickerResetRect.
    if (pickerRect.right() < 1) {
        const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        const int width = w->width();
        // Example for a screen area of 1920 x 1040 at 0,0 and a picker 400 wide: x is 1920 - 400 -
        // 5 = 1515 and the height 940. The height never falls below 200.
        w->setGeometry(avail.width() - width - 5, avail.top(), width, std::max(200, avail.height() - 100));
        return;
    }
    w->setGeometry(pickerRect);
}

void TBPickerStoreRect(const QWidget* w)
{
    pickerRect = w->geometry();
}

void TBPickerResetRect()
{
    pickerRect = QRect();
}

int TBDigitOfKey(int key, const QString& text)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return key - Qt::Key_0;
    // Catches keys whose code is not a digit but which type one; the text must be exactly that one
    // character.
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9')
        return text[0].unicode() - '0';
    return -1;
}

// Ticked rows with codes "A1" and "B2" give "A1+B2"; without a tick the result is empty. Each call
// also adds to the store's list of last texts, so call it once for each accepted choice and not
// just to look.
QString TBTickedCodes(const QTableWidget* grid)
{
    QStringList codes;
    for (int r = 0; r < grid->rowCount(); ++r) {
        const QTableWidgetItem* tick = grid->item(r, 0);
        if (!tick || tick->checkState() != Qt::Checked)
            continue;
        codes << (grid->item(r, 1) ? grid->item(r, 1)->text() : QString());
        if (grid->item(r, 2))
            KVTextbausteine->ListeLetzteBausteineAdd(grid->item(r, 2)->text());
    }
    return codes.join('+');
}

int TBPickedRow(const QTableWidget* grid)
{
    const int row = grid->currentRow();
    // The current row can remain after its selection is gone, so being current alone does not
    // count as picked.
    return row >= 0 && grid->selectionModel() && grid->selectionModel()->isRowSelected(row, QModelIndex()) ? row
                                                                                                           : -1;
}

// A const at namespace level is local to its source file unless declared extern before; the header
// included above does that, so other windows can link to both texts.
const char* const kTBNothingChosenTitle = "Kein Textbaustein ausgewählt";
const char* const kTBNothingChosenText =
    "Bitte kreuzen Sie die gewünschten Textbausteine in der Spalte <b>M</b> an oder klicken Sie einen Textbaustein "
    "in der Liste an und dann auf <i>Übernehmen</i>.<br><br>Ein Doppelklick auf einen Textbaustein fügt ihn sofort "
    "ein.";
