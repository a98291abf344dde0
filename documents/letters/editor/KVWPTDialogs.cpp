// The routines that open the editor dialogs on an editor and apply what was
// chosen: options, document variable, selection text, break control, form
// background, table properties, the table builders and rotated cell text.
#include "documents/letters/editor/KVWPT.h"

#include "documents/letters/editor/fKVWPTAbsatzkontrolle.h"
#include "documents/letters/editor/fKVWPTDLGRTFVariableSet.h"
#include "documents/letters/editor/fKVWPTHyperlink.h"
#include "documents/letters/editor/fKVWPTOptions.h"
#include "documents/letters/editor/fKVWPTTabelleneigenschaften.h"
#include "documents/letters/editor/fKVWPTWatermark.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/core/KVMessages.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

namespace {

// One inch is 1440 twips and 2.54 cm, so a centimetre is 1440 / 2.54 twips.
constexpr double kTwipsPerCm = 566.929;

void ShowNoTable(QWidget* owner, const char* text)
{
    ShowMessageBox(owner, QStringLiteral("Keine Tabelle ausgewählt"), QString::fromUtf8(text), QStringLiteral("I"));
}

// The table holding the cursor (nullptr outside tables).
wp::Table* CursorTable(wp::Document& doc, const wp::TextPos& pos)
{
    // A negative row marks a cursor outside tables. The remaining checks matter because the
    // position may come from before a dialog was shown and the document may have changed since.
    if (pos.row < 0 || pos.section < 0 || pos.section >= static_cast<int>(doc.sections.size()))
        return nullptr;
    wp::Section& s = doc.sections[pos.section];
    std::vector<wp::Block>* blocks = &s.body;
    if (pos.part >= 0) {
        if (pos.part >= static_cast<int>(s.headers.size()))
            return nullptr;
        blocks = &s.headers[pos.part].blocks;
    }
    if (pos.block < 0 || pos.block >= static_cast<int>(blocks->size()) || (*blocks)[pos.block].kind != wp::Block::Tab)
        return nullptr;
    wp::Table& t = (*blocks)[pos.block].table;
    // Row and cell are checked here too, so after a non-null result callers index
    // rows[pos.row].cells[pos.cell] without further tests.
    if (pos.row >= static_cast<int>(t.rows.size()) || pos.cell < 0 ||
        pos.cell >= static_cast<int>(t.rows[pos.row].cells.size()))
        return nullptr;
    return &t;
}

double TwipsToCm(int twips)
{
    return twips / kTwipsPerCm;
}

// Rounds to the nearest twip: 2.5 cm is 1417.32 and becomes 1417.
int CmToTwipsRounded(double cm)
{
    return static_cast<int>(std::lround(cm * kTwipsPerCm));
}

// Zero or less removes the attribute instead of storing it, so clearing a value in a dialog leaves
// no entry behind.
void SetOrErase(wp::AttrSet& attrs, int code, int value)
{
    if (value > 0)
        attrs[code] = value;
    else
        attrs.erase(code);
}

// Asks a text through the dialog host; false when cancelled.
bool AskCellText(QWidget* owner, const QString& title, const QString& prompt, QString& value)
{
    return ui::InputQuery(owner, title, prompt, value);
}

} // namespace

// Name and value go on exactly as typed; after a cancel nothing is set or reformatted.
bool DLGRTFVariable(wp::RichEdit& editor, QWidget* owner)
{
    TfrmKVWPRTFVariableSet dlg(owner);
    if (!dlg.execute())
        return false;
    SetRTFVariable(editor, dlg.eName->text(), dlg.eWert->text());
    editor.Reformat();
    return true;
}

// The dialog works on the editor it is given, so this routine only adds the modified mark and the
// new layout after a confirmed dialog.
bool DLGWPTOptions(QWidget* owner, wp::RichEdit& editor)
{
    TfrmKVWPTOptions dlg(owner);
    if (!dlg.execute(&editor))
        return false;
    editor.SetModified(true);
    editor.Reformat();
    return true;
}

// Borrows the hyperlink dialog under other captions. The field for the link target takes the list
// of choices, in the comma form that SelectionTextChoices in KVWPTClicks.cpp splits, and the link
// text becomes the standard text. The result is that of the insertion, so it can be false even
// after OK.
bool DLGAuswahltext(wp::RichEdit& editor, QWidget* owner)
{
    TfrmKVWPTHyperlink dlg(owner);
    dlg.setWindowTitle(QStringLiteral("Auswahltext einfügen"));
    dlg.lbText->setText(QStringLiteral("Standardtext"));
    dlg.lbLink->setText(QStringLiteral("Auswahlmöglichkeiten (durch Komma getrennt)"));
    if (!dlg.execute())
        return false;
    const bool done = editor.Core().InsertHyperlink(dlg.LinkURL, dlg.LinkText);
    editor.Reformat();
    return done;
}

// Passes the dialog's own result on, with no modified mark or reformat added here.
bool DLGAbsatzkontrolle(wp::RichEdit& editor, QWidget* owner)
{
    TfrmKVWPTAbsatzkontrolle dlg(owner);
    return dlg.execute(editor);
}

bool DLGWatermark(wp::RichEdit& editor, const QString& folder, QWidget* owner)
{
    TfrmKVWPTWatermark dlg(owner);
    if (!dlg.Execute(editor, folder))
        return false;
    editor.SetModified(true);
    editor.Reformat();
    return true;
}

// Reads the current values, shows them, and after OK writes only the measures and alignments that
// the user changed. That way a block of cells with differing widths keeps them when, say, only the
// vertical alignment is altered. The result is true after every confirmed dialog, changed values
// or not.
bool DLGTabelleneigenschaften(QWidget* owner, wp::RichEdit& editor)
{
    wp::EditorCore& core = editor.Core();
    // Kept as a copy: it serves to find the table again once the dialog has closed.
    const wp::TextPos cur = core.Cursor();
    const wp::Table* table = CursorTable(core.Doc(), cur);
    if (!table) {
        ShowNoTable(owner, "Bitte setzen Sie zunächst den Cursor in die Tabelle");
        return false;
    }
    const wp::Row& row = table->rows[cur.row];
    const wp::Cell& cell = row.cells[cur.cell];
    const QString name0 = table->name;
    const int width0 = wp::AttrValue(table->attrs, wp::BoxWidth);
    const int boxAlign = wp::AttrValue(table->attrs, wp::BoxAlign);
    // Box alignment 8 is list entry 1 and 16 is entry 2; any other value shows as entry 0. The
    // write below maps back the same way, with entry 0 removing the attribute.
    const int align0 = boxAlign == 8 ? 1 : boxAlign == 16 ? 2 : 0;
    const int cellWidth0 = wp::AttrValue(cell.attrs, wp::COLWIDTH);
    const int height0 = wp::AttrValue(row.attrs, wp::BoxMinHeight);
    // A row with a maximum height shows as kind 1, one without as kind 0.
    const int kind0 = wp::AttrValue(row.attrs, wp::BoxMaxHeight) > 0 ? 1 : 0;
    // Clamped so that the value is a valid index of the list. Since the comparison below uses the
    // clamped value too, an out-of-range attribute stays as it is unless the user picks another
    // entry.
    const int vert0 = std::clamp(wp::AttrValue(cell.attrs, wp::VertAlignment), 0, 2);

    TfrmKVWPTTabelleneigenschaften dlg(owner);
    dlg.eTabellenname->setText(name0);
    dlg.seTabellenbreite->setValue(TwipsToCm(width0));
    dlg.cbPosition->setCurrentIndex(align0);
    dlg.seSpaltenbreite->setValue(TwipsToCm(cellWidth0));
    dlg.cbVertikal->setCurrentIndex(vert0);
    dlg.seZeilenhoehe->setValue(TwipsToCm(height0));
    dlg.cbZeilenhoeheArt->setCurrentIndex(kind0);
    // The spin boxes round to two decimals: a value counts as changed only
    // when it differs from what was shown.
    const double widthShown = dlg.seTabellenbreite->value();
    // Example: 1000 twips are 1.7639 cm and show as 1.76, which would convert back to 998.
    // Comparing with the shown value keeps the 1000.
    const double cellShown = dlg.seSpaltenbreite->value();
    const double heightShown = dlg.seZeilenhoehe->value();
    if (!dlg.execute())
        return false;

    // The cells to change: the selected block of cells of this table, else
    // the cursor's cell.
    const wp::TextPos anc = core.HasSelection() ? core.Anchor() : cur;
    // The selection counts only if its anchor lies in the same table, meaning the same section,
    // part and block. Otherwise the range shrinks to the cursor's cell.
    const bool sameTable = anc.row >= 0 && anc.section == cur.section && anc.part == cur.part && anc.block == cur.block;
    // The anchor may lie after the cursor, so the corners are sorted: anchor row 3, cell 0 and
    // cursor row 1, cell 2 give rows 1 to 3 and cells 0 to 2.
    const int r0 = sameTable ? std::min(anc.row, cur.row) : cur.row;
    const int r1 = sameTable ? std::max(anc.row, cur.row) : cur.row;
    const int c0 = sameTable ? std::min(anc.cell, cur.cell) : cur.cell;
    const int c1 = sameTable ? std::max(anc.cell, cur.cell) : cur.cell;

    const QString name = dlg.eTabellenname->text();
    const double width = dlg.seTabellenbreite->value();
    const int align = dlg.cbPosition->currentIndex();
    const double cellWidth = dlg.seSpaltenbreite->value();
    const int vert = dlg.cbVertikal->currentIndex();
    const double height = dlg.seZeilenhoehe->value();
    const int kind = dlg.cbZeilenhoeheArt->currentIndex();
    core.Modify([&](wp::Document& doc) {
        // Looked up anew in the document handed to the change; table, row and cell from above are
        // not used for writing. If the table is gone, nothing is written.
        wp::Table* t = CursorTable(doc, cur);
        if (!t)
            return;
        // The bounds are tested for each row, because rows may differ in their number of cells:
        // with cells 1 to 3 chosen, a row of two cells has only cell 1 changed.
        const auto eachCell = [&](const std::function<void(wp::AttrSet&)>& fn) {
            for (int r = r0; r <= r1 && r < static_cast<int>(t->rows.size()); ++r)
                for (int c = c0; c <= c1 && c < static_cast<int>(t->rows[r].cells.size()); ++c)
                    fn(t->rows[r].cells[c].attrs);
        };
        if (cellWidth != cellShown)
            eachCell([&](wp::AttrSet& a) { SetOrErase(a, wp::COLWIDTH, CmToTwipsRounded(cellWidth)); });
        if (vert != vert0)
            eachCell([&](wp::AttrSet& a) { SetOrErase(a, wp::VertAlignment, vert); });
        // Height and kind are stored together. 1 cm sets the minimum to 567, and the maximum to
        // 567 for kind 1 or to nothing for kind 0. A height of 0 removes both, whatever the kind.
        if (height != heightShown || kind != kind0)
            for (int r = r0; r <= r1 && r < static_cast<int>(t->rows.size()); ++r) {
                wp::AttrSet& a = t->rows[r].attrs;
                const int tw = CmToTwipsRounded(height);
                SetOrErase(a, wp::BoxMinHeight, tw);
                SetOrErase(a, wp::BoxMaxHeight, tw > 0 && kind == 1 ? tw : 0);
            }
        if (width != widthShown)
            SetOrErase(t->attrs, wp::BoxWidth, CmToTwipsRounded(width));
        if (align != align0)
            SetOrErase(t->attrs, wp::BoxAlign, align == 1 ? 8 : align == 2 ? 16 : 0);
        t->name = name;
    });
    editor.Reformat();
    return true;
}

// The builder is a function variable filled by InstallWPTSeams; until that has run, the answer is
// false.
bool DLGNotentabelleInsert(QWidget* owner, wp::RichEdit& editor)
{
    return NotentabelleBuilder ? NotentabelleBuilder(owner, editor) : false;
}

// Works through its builder variable in the same way as DLGNotentabelleInsert.
bool DLGTabelleAnkreuzfelder(QWidget* owner, wp::RichEdit& editor)
{
    return TabelleAnkreuzfelderBuilder ? TabelleAnkreuzfelderBuilder(owner, editor) : false;
}

// Replaces the whole content of the cursor's cell by one paragraph with the given text and sets
// the cell's rotation. The user is asked for a text only if none is passed, and angles other than
// 90, 180 and 270 change nothing.
bool InsertRotatedCellText(wp::RichEdit& editor, const QString& text, int angle, QWidget* owner)
{
    wp::EditorCore& core = editor.Core();
    const wp::TextPos cur = core.Cursor();
    if (!CursorTable(core.Doc(), cur)) {
        ShowNoTable(owner, "Bitte setzen Sie zunächst den Cursor in die Tabellenzelle");
        return false;
    }
    QString value = text;
    if (value.isEmpty() && !AskCellText(owner, QStringLiteral("Gedrehten Text eingeben"), QStringLiteral("Text"), value))
        return false;
    if (angle != 90 && angle != 180 && angle != 270)
        return false;
    const bool done = core.Modify([&](wp::Document& doc) {
        wp::Table* t = CursorTable(doc, cur);
        if (!t)
            return;
        wp::Cell& cell = t->rows[cur.row].cells[cur.cell];
        wp::Paragraph par;
        // The new paragraph takes over the attributes of the cell's first paragraph, so its
        // formatting outlives the replacement. A cell that is empty or begins with a table gives
        // none.
        if (!cell.blocks.empty() && cell.blocks.front().kind == wp::Block::Par)
            par.attrs = cell.blocks.front().par.attrs;
        par.items.push_back(wp::Inline::Run(value));
        cell.blocks.assign(1, wp::Block::Of(par));
        cell.attrs[wp::TextRotation] = angle;
    });
    if (done) {
        // The cell now has a single block, so an old position such as cellBlock 2 would no longer
        // exist; the cursor goes to the start of the new text.
        wp::TextPos pos = cur;
        pos.cellBlock = 0;
        pos.offset = 0;
        core.SetCursor(pos);
        core.SetModified(true);
    }
    editor.Reformat();
    return done;
}
