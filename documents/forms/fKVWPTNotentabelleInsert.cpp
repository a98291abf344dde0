// The grade-table helper: settings, subject grid and the table it builds.
#include "documents/forms/fKVWPTNotentabelleInsert.h"

#include "documents/forms/FormTools.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/wp/editor/RichEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Character styles of a font as the editor's bits.
int GradeFontStyleBits(const QFont& f)
{
    // Only bold, italic and underline are carried over to the editor; other traits of the chosen
    // font, such as strike-out, are dropped here.
    return (f.bold() ? wp::csBold : 0) | (f.italic() ? wp::csItalic : 0) | (f.underline() ? wp::csUnderline : 0);
}

// Wraps inlines and tab stops into the single paragraph block that a table cell holds. An empty
// `style` leaves the paragraph without a named style, which the spacer and middle cells use.
wp::Block GradeCellParagraph(const QString& style, std::vector<wp::Inline> items = {},
                        std::vector<wp::TabStop> tabs = {})
{
    wp::Paragraph p;
    p.style = style;
    p.items = std::move(items);
    p.tabs = std::move(tabs);
    return wp::Block::Of(std::move(p));
}


} // namespace

// Builds both pages with their default values and wires them up. The spin boxes get their values
// before their signals are connected, so the grid is first filled by the explicit LayoutGrid() at
// the end.
TfrmKVWPTNotentabelleInsert::TfrmKVWPTNotentabelleInsert(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVWPTNotentabelleInsert");
    setWindowTitle("Hilfsmittel - Tabelle mit Zensurenfeldern erstellen");
    auto* intro = new QLabel(
        "An der Cursorposition wird eine Zensurentabelle mit den angegebenen Fächern in das Formular eingefügt. "
        "Mit den vorhandenen Textverarbeitungs- und Tabellenfunktionen können Sie die Tabelle weiter anpassen. "
        "Die Schriftarten lassen sich später über \"Format>Stilvorlagen\" ändern.",
        this);
    intro->setWordWrap(true);

    pgc = new QTabWidget(this);
    pgc->setObjectName("pgc");
    auto* page1 = new QWidget(pgc);
    seAnzahl = new QSpinBox(page1);
    seAnzahl->setObjectName("seAnzahl");
    // The lower limit of 1 guarantees that BuildTable, which makes 2 * n - 1 rows, produces at
    // least one subject row.
    seAnzahl->setRange(1, 50);
    seAnzahl->setValue(10);
    seSpalten = new QSpinBox(page1);
    seSpalten->setObjectName("seSpalten");
    // BuildTable and LayoutGrid know only one or two subject/grade pairs and treat each value
    // other than 1 or 2 respectively as the opposite case, so a wider range would need changes in
    // both.
    seSpalten->setRange(1, 2);
    seSpalten->setValue(2);
    if (auto* edit = seSpalten->findChild<QLineEdit*>())
        edit->setReadOnly(true); // changed only with the spin buttons
    seBreiteFach = formtools::NewCmSpin(page1, "seBreiteFach", 4.5);
    seBreiteNote = formtools::NewCmSpin(page1, "seBreiteNote", 3.5);
    seMitte = formtools::NewCmSpin(page1, "seMitte", 1.0);
    seZeilenhoehe = formtools::NewCmSpin(page1, "seZeilenhoehe", 0.6);
    seZeilenabstand = formtools::NewCmSpin(page1, "seZeilenabstand", 0.2);
    seSchattierung = new QSpinBox(page1);
    seSchattierung->setObjectName("seSchattierung");
    seSchattierung->setRange(1, 50);
    seSchattierung->setValue(20);
    cbRahmen = formtools::NewCheckBox(page1, "cbRahmen", " Notenfelder mit Rahmen");
    cbRahmenUnten = formtools::NewCheckBox(page1, "cbRahmenUnten", " Fächer und Noten mit Rahmen unten");
    cbTab = formtools::NewCheckBox(page1, "cbTab", " Fächernamen mit Tab-Zeichen auffüllen");
    cbMittellinie = formtools::NewCheckBox(page1, "cbMittellinie", " Mittellinie zwischen den Spalten ( | )");
    // These defaults match the fallbacks in btEinfuegenClick: Arial in 9 points for subjects and
    // 12 points for grades.
    FFontFach = QFont("Arial", 9);
    FFontNoten = QFont("Arial", 12);
    btFontFach = new QPushButton("Schriftart Fächer", page1);
    btFontFach->setObjectName("btFontFach");
    btFontNoten = new QPushButton("Schriftart Zensuren", page1);
    btFontNoten->setObjectName("btFontNoten");
    lbFontFach = new QLabel(page1);
    lbFontFach->setObjectName("lbFontFach");
    lbFontNoten = new QLabel(page1);
    lbFontNoten->setObjectName("lbFontNoten");
    formtools::ShowFontLabel(lbFontFach, FFontFach);
    formtools::ShowFontLabel(lbFontNoten, FFontNoten);
    auto* form = new QFormLayout;
    form->addRow("Anzahl Zeilen", seAnzahl);
    form->addRow("Spalten", seSpalten);
    form->addRow("Breite Fächerspalten (cm)", seBreiteFach);
    form->addRow("Breite Notenspalten (cm)", seBreiteNote);
    form->addRow("Mittelabstand (cm)", seMitte);
    form->addRow("Zeilenhöhe (cm)", seZeilenhoehe);
    form->addRow("Zeilenabstand (cm)", seZeilenabstand);
    form->addRow("Hintergrund Notenfelder\n(Schattierung in %)", seSchattierung);
    auto* checks = new QVBoxLayout;
    for (QCheckBox* c : {cbRahmen, cbRahmenUnten, cbTab, cbMittellinie})
        checks->addWidget(c);
    auto* fonts = new QFormLayout;
    fonts->addRow(btFontFach, lbFontFach);
    fonts->addRow(btFontNoten, lbFontNoten);
    checks->addLayout(fonts);
    checks->addStretch(1);
    auto* l1 = new QHBoxLayout(page1);
    l1->addLayout(form);
    l1->addLayout(checks, 1);
    pgc->addTab(page1, "1. Tabelleneigenschaften");

    auto* page2 = new QWidget(pgc);
    // Grid columns: 0 is the row number, 1 and 2 are name and code of the left pair, 3 is a narrow
    // separator, 4 and 5 are name and code of the right pair. BuildTable, execute and SetGridText
    // rely on these fixed positions.
    sgDaten = new QTableWidget(0, 6, page2);
    sgDaten->setObjectName("sgDaten");
    sgDaten->setHorizontalHeaderLabels({"Nr", "Fachname", "Notenfeld", "", "Fachname", "Notenfeld"});
    // The number column is hidden but still exists, so it is part of the text that GridText
    // produces and takes up one field when that text is read back.
    sgDaten->setColumnHidden(0, true);
    sgDaten->setColumnWidth(3, 12);
    sgDaten->setColumnWidth(1, 130);
    sgDaten->setColumnWidth(4, 130);
    auto* hint = new QLabel("Geben Sie in der Spalte Fachname den Namen des Fachs und in der Spalte Notenfeld das "
                            "Fachkürzel ein (z.B. Deutsch - DE, Mathematik - MA, Englisch - EN).",
                            page2);
    hint->setWordWrap(true);
    btZusatz = new QToolButton(page2);
    btZusatz->setObjectName("btZusatz");
    btZusatz->setText("...");
    btZusatz->setToolTip("Zusatzfunktionen");
    pmZusatz = new QMenu(this);
    pmZusatz->setObjectName("pmZusatz");
    connect(pmZusatz->addAction("Alle Einträge in Zwischenablage kopieren"), &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(GridText()); });
    connect(pmZusatz->addAction("Einträge aus Zwischenablage einfügen"), &QAction::triggered, this, [this] {
        // Without a current cell Qt reports -1, which is raised to 0. Pasting then starts in the
        // hidden number column, which fits text copied with the menu entry above, as its lines
        // begin with the row number.
        SetGridText(QApplication::clipboard()->text(), std::max(0, sgDaten->currentRow()),
                    std::max(0, sgDaten->currentColumn()));
    });
    connect(pmZusatz->addAction("Einträge in Datei speichern..."), &QAction::triggered, this,
            &TfrmKVWPTNotentabelleInsert::SaveGridToFile);
    connect(pmZusatz->addAction("Einträge aus Datei laden..."), &QAction::triggered, this,
            &TfrmKVWPTNotentabelleInsert::LoadGridFromFile);
    connect(btZusatz, &QToolButton::clicked, this, [this] {
        pmZusatz->popup(btZusatz->mapToGlobal(QPoint(-300, btZusatz->height() - 100)));
    });
    auto* l2 = new QVBoxLayout(page2);
    auto* top2 = new QHBoxLayout;
    top2->addWidget(hint, 1);
    top2->addWidget(btZusatz);
    l2->addLayout(top2);
    l2->addWidget(sgDaten, 1);
    pgc->addTab(page2, "2. Daten");

    btEinfuegen = new QPushButton("Einfügen", this);
    btEinfuegen->setObjectName("btEinfuegen");
    btEinfuegen->setDefault(true);
    btAbbrechen = new QPushButton("Abbrechen", this);
    btAbbrechen->setObjectName("btAbbrechen");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btEinfuegen);
    buttons->addWidget(btAbbrechen);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(pgc, 1);
    layout->addLayout(buttons);
    resize(640, 470);

    connect(btEinfuegen, &QPushButton::clicked, this, &TfrmKVWPTNotentabelleInsert::btEinfuegenClick);
    connect(btAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
    // Changing the row count or the number of pairs adapts the grid at once, so BuildTable finds
    // one grid row for each subject row.
    connect(seAnzahl, &QSpinBox::valueChanged, this, &TfrmKVWPTNotentabelleInsert::LayoutGrid);
    connect(seSpalten, &QSpinBox::valueChanged, this, &TfrmKVWPTNotentabelleInsert::LayoutGrid);
    connect(btFontFach, &QPushButton::clicked, this, [this] { ChooseFont(FFontFach, lbFontFach); });
    connect(btFontNoten, &QPushButton::clicked, this, [this] { ChooseFont(FFontNoten, lbFontNoten); });
    LayoutGrid();
}

// Remembers the target editor, fills in sample subjects and runs the dialog modally. True means
// the table is already in the document, because btEinfuegenClick inserts it before accepting. The
// editor must outlive the call, since only its address is kept.
bool TfrmKVWPTNotentabelleInsert::execute(wp::RichEdit& aWPT)
{
    editor_ = &aWPT;
    LayoutGrid();
    const char* const samples[3][4] = {
        {"Deutsch", "DE", "Chemie", "CH"}, {"Religion", "RE", "Physik", "PH"}, {"Mathematik", "MA", "", ""}};
    // The four sample columns skip the separator: 0 and 1 go to grid columns 1 and 2, while 2 and
    // 3 go to 4 and 5. The samples are written at each call, over whatever those rows held.
    // `setItem` hands the new item to the table, which deletes the old one.
    for (int r = 0; r < 3 && r < sgDaten->rowCount(); ++r)
        for (int c = 0; c < 4; ++c)
            sgDaten->setItem(r, c < 2 ? c + 1 : c + 2, new QTableWidgetItem(QString::fromUtf8(samples[r][c])));
    return ui::ExecDialog(*this) == QDialog::Accepted;
}

// Brings the grid in line with the row count and the number of pairs, and can be called
// repeatedly. Its main guarantee is that each cell has an item afterwards; SetGridText
// dereferences items without checking.
void TfrmKVWPTNotentabelleInsert::LayoutGrid()
{
    const bool two = seSpalten->value() == 2;
    seMitte->setEnabled(two);
    cbMittellinie->setEnabled(two);
    // Shrinking discards the entries of the removed rows for good; raising the count again gives
    // empty ones.
    sgDaten->setRowCount(seAnzahl->value());
    // The right pair is only hidden, not cleared, so its entries reappear when two pairs are
    // chosen again. Copying and saving include them even while hidden.
    sgDaten->setColumnHidden(4, !two);
    sgDaten->setColumnHidden(5, !two);
    for (int r = 0; r < sgDaten->rowCount(); ++r) {
        for (int c = 0; c < 6; ++c) {
            QTableWidgetItem* it = sgDaten->item(r, c);
            if (!it) {
                it = new QTableWidgetItem;
                sgDaten->setItem(r, c, it);
            }
            if (c == 0)
                it->setText(QString::number(r + 1));
            if (c == 3)
                it->setFlags(it->flags() & ~Qt::ItemIsEditable);
            if (c == 2 || c == 5) {
                it->setTextAlignment(Qt::AlignCenter);
                it->setBackground(palette().button());
            }
        }
    }
}

// `font` and `label` refer to the dialog's own pair for subjects or grades, so one method serves
// both buttons. Cancelling leaves both unchanged.
void TfrmKVWPTNotentabelleInsert::ChooseFont(QFont& font, QLabel* label)
{
    QFontDialog dialog(font, this);
    dialog.setObjectName("FontDialog");
    if (ui::ExecDialog(dialog) != QDialog::Accepted)
        return;
    font = dialog.selectedFont();
    formtools::ShowFontLabel(label, font);
}

// Turns the settings and the grid into a table without touching the editor. Subject rows alternate
// with empty spacer rows, and the grid is read by `iRowFach`, which counts subject rows only.
wp::Table TfrmKVWPTNotentabelleInsert::BuildTable()
{
    FSpaltenbreiteFach = float(seBreiteFach->value());
    FSpaltenbreiteNote = float(seBreiteNote->value());
    FSpaltenbreiteMitte = float(seMitte->value());
    FZeilenhoehe = float(seZeilenhoehe->value());
    FZeilenhoeheAbstand = float(seZeilenabstand->value());
    const int n = seAnzahl->value();
    const int pairs = seSpalten->value();
    // The middle line needs a gap between two pairs, so a tick left in the disabled check box is
    // ignored for a single pair.
    FMittellinie = pairs == 2 && cbMittellinie->isChecked();
    // One pair gives 2 columns, two pairs give 5 with one middle column, and the middle line
    // splits that column to give 6.
    const int cols = pairs == 1 ? 2 : FMittellinie ? 6 : 5;
    // With the defaults, two pairs take 2 * 4.5 + 2 * 3.5 + 1.0 = 17 cm and one pair takes 8 cm.
    // The middle line does not change the total, because its two cells share the gap.
    FTableWidth = pairs == 1 ? FSpaltenbreiteFach + FSpaltenbreiteNote
                             : float(2 * FSpaltenbreiteFach + 2 * FSpaltenbreiteNote + FSpaltenbreiteMitte);
    const bool tab = cbTab->isChecked();
    const int fachTwips = wp::CmToTwips(FSpaltenbreiteFach);

    wp::Table t;
    t.name = "NTB";
    t.attrs[wp::BoxWidth] = wp::CmToTwips(FTableWidth);
    iRowFach = 0;
    // No spacer follows the last subject: 10 subjects give 19 rows, with the odd ones holding
    // subjects and the even ones serving as gaps.
    for (int r = 1; r <= 2 * n - 1; ++r) {
        wp::Row row;
        const bool subjectRow = r % 2 == 1;
        const int height = wp::CmToTwips(subjectRow ? FZeilenhoehe : FZeilenhoeheAbstand);
        // Equal minimum and maximum pin the row to the chosen height, so the content cannot
        // stretch a spacer row.
        row.attrs[wp::BoxMinHeight] = height;
        row.attrs[wp::BoxMaxHeight] = height;
        for (int c = 1; c <= cols; ++c) {
            // Counted once per subject row, at its first cell, and therefore 1-based. Table row 5
            // is the third subject and reads grid row 2.
            if (subjectRow && c == 1)
                ++iRowFach;
            // The kind of the column: subject, grade or middle; the grid
            // column read for it (1/2 the left pair, 4/5 the right one).
            int kind = 0, gridCol = 0;
            // Positions are taken from both ends, so one test serves both layouts: the right pair
            // sits in columns 4 and 5 of 5, or in 5 and 6 of 6. What remains between the pairs is
            // the middle.
            if (c == 1 || c == cols - 1) {
                kind = 1;
                gridCol = c == 1 ? 1 : 4;
            } else if (c == 2 || c == cols) {
                kind = 2;
                gridCol = c == 2 ? 2 : 5;
            } else {
                kind = 3;
            }
            if (cols == 2) { // one pair: subject and grade only
                kind = c;
                gridCol = c;
            }
            wp::Cell cell;
            if (kind == 1) {
                cell.attrs[wp::COLWIDTH] = fachTwips;
                cell.attrs[wp::Alignment] = 0;
            } else if (kind == 2) {
                cell.attrs[wp::COLWIDTH] = wp::CmToTwips(FSpaltenbreiteNote);
                cell.attrs[wp::Alignment] = 1;
            } else {
                // With a middle line, each of the two cells takes half of the gap, for example 0.5
                // cm of 1.0 cm.
                cell.attrs[wp::COLWIDTH] =
                    wp::CmToTwips(cols == 6 ? FSpaltenbreiteMitte / 2 : FSpaltenbreiteMitte);
                cell.attrs[wp::Alignment] = 1;
                // Only the left of the two middle cells carries the border. It is set before
                // spacer rows are sorted out below, so the line also runs through the gaps between
                // subjects.
                if (cols == 6 && c == 3) {
                    cell.attrs[wp::BorderWidth] = 0;
                    cell.attrs[wp::BorderFlags] = 4;
                }
            }
            if (kind != 3)
                cell.attrs[wp::VertAlignment] = 1;
            std::vector<wp::TabStop> tabs;
            // The dotted leader ends at the right edge of the subject column, 4.5 cm by default.
            // It takes effect through the tab character that is appended to the subject name
            // further down.
            if (subjectRow && tab)
                tabs.push_back({fachTwips, wp::TabStop::Right, wp::TabStop::Dots});
            // Spacer and middle cells still get an empty paragraph along with their width, so each
            // row has the same number of cells and the columns line up.
            if (!subjectRow || kind == 3) {
                cell.blocks.push_back(GradeCellParagraph(QString(), {}, tabs));
                row.cells.push_back(std::move(cell));
                continue;
            }
            auto text = [&](int col) {
                const QTableWidgetItem* it = sgDaten->item(iRowFach - 1, col);
                return it ? it->text() : QString();
            };
            // The pair's code sits in the grade column of the grid.
            const QString code = text(kind == 1 ? gridCol + 1 : gridCol);
            std::vector<wp::Inline> items;
            if (kind == 1) {
                const QString name = text(gridCol);
                // A row without a name gets an empty "Fächer" paragraph and no bookmark, even if a
                // code is entered.
                if (!name.isEmpty()) {
                    items.push_back(wp::Inline::Run(name + (tab ? "\t" : "") + " "));
                    // The bookmark name is derived from the code: "DE" gives "A_DE". It follows
                    // the name in superscript.
                    wp::Inline mark = wp::Inline::Field(wp::Inline::Bookmark, "A_" + code);
                    mark.attr.style = wp::csSuperscript;
                    items.push_back(mark);
                }
                cell.blocks.push_back(GradeCellParagraph("Fächer", std::move(items), tabs));
            } else {
                items.push_back(wp::Inline::Run(" "));
                // The grade field depends on the code alone, not on the subject name. "DE" gives
                // the field "Note_DE@zeugnis", which also serves as its visible text; without a
                // code only the two blanks remain.
                if (!code.isEmpty()) {
                    const QString field = "Note_" + code + "@zeugnis";
                    items.push_back(wp::Inline::Field(wp::Inline::MergeField, field, {wp::Inline::Run(field)}));
                }
                items.push_back(wp::Inline::Run(" "));
                cell.blocks.push_back(GradeCellParagraph("Noten", std::move(items), tabs));
            }
            row.cells.push_back(std::move(cell));
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

// Defines the two paragraph styles, inserts the table at the cursor and closes the dialog. Before
// `execute` has set an editor, the click does nothing and the dialog stays open.
void TfrmKVWPTNotentabelleInsert::btEinfuegenClick()
{
    if (!editor_)
        return;
    wp::Style noten;
    noten.name = "Noten";
    noten.chr.style = GradeFontStyleBits(FFontNoten);
    noten.chr.font = FFontNoten.family().isEmpty() ? QStringLiteral("Arial") : FFontNoten.family();
    // Sizes are stored in hundredths of a point, so 12 points become 1200. Qt reports -1 for a
    // font sized in pixels, in which case the default is used.
    noten.chr.size = FFontNoten.pointSize() > 0 ? FFontNoten.pointSize() * 100 : 1200;
    noten.attrs[wp::BGColor] = 0;
    noten.attrs[wp::ShadingValue] = seSchattierung->value();
    if (cbRahmen->isChecked())
        noten.attrs[wp::BorderFlags] = 15;
    // Comes after the full frame on purpose of order: with both boxes ticked, the bottom border
    // replaces the frame.
    if (cbRahmenUnten->isChecked())
        noten.attrs[wp::BorderFlags] = 8;
    noten.attrs[wp::BorderWidth] = 0;
    noten.attrs[wp::Alignment] = 1;
    wp::Style faecher;
    faecher.name = "Fächer";
    faecher.chr.style = GradeFontStyleBits(FFontFach);
    if (cbRahmenUnten->isChecked())
        faecher.attrs[wp::BorderFlags] = 8;
    faecher.chr.font = FFontFach.family().isEmpty() ? QStringLiteral("Arial") : FFontFach.family();
    faecher.chr.size = FFontFach.pointSize() > 0 ? FFontFach.pointSize() * 100 : 900;

    wp::Document part;
    // Empties the body of the new document's first section so that the table is the only block
    // inserted.
    part.sections.front().body.clear();
    part.sections.front().body.push_back(wp::Block::Of(BuildTable()));
    wp::EditorCore& core = editor_->Core();
    // The styles go in before the table, whose paragraphs refer to them by name. Each assignment
    // replaces the whole definition under that name, so earlier grade tables in the same document
    // take on the new look as well.
    core.Modify([&](wp::Document& d) {
        d.StyleNamed("Noten") = noten;
        d.StyleNamed("Fächer") = faecher;
    });
    core.InsertDocument(part);
    editor_->Reformat();
    accept();
}

// Writes the whole grid, hidden columns included, as tab-separated lines. A first row might read
// "1", "Deutsch", "DE", an empty field, "Chemie", "CH". Clipboard and file share this format, and
// SetGridText reads it.
QString TfrmKVWPTNotentabelleInsert::GridText() const
{
    QStringList lines;
    for (int r = 0; r < sgDaten->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < sgDaten->columnCount(); ++c) {
            const QTableWidgetItem* it = sgDaten->item(r, c);
            cells << (it ? it->text() : QString());
        }
        lines << cells.join('\t');
    }
    return lines.join("\r\n");
}

// Writes tab-separated text into the grid from the given cell on. Cells the text does not reach
// keep their content, so empty text changes nothing.
void TfrmKVWPTNotentabelleInsert::SetGridText(const QString& text, int fromRow, int fromCol)
{
    QStringList lines = QString(text).replace("\r\n", "\n").split('\n');
    // Trailing empty lines, such as the one after a final line break, would otherwise blank a cell
    // in the row below the pasted block.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Text beyond the last row or column is cut off, as the grid does not grow: 12 lines pasted at
    // the top of a 10-row grid lose the last two. The row count has to be raised beforehand.
    for (int i = 0; i < lines.size() && fromRow + i < sgDaten->rowCount(); ++i) {
        const QStringList cells = lines[i].split('\t');
        // The number and separator columns are never overwritten but still use up their field,
        // which keeps lines written by GridText aligned.
        for (int k = 0; k < cells.size() && fromCol + k < sgDaten->columnCount(); ++k)
            if (fromCol + k != 0 && fromCol + k != 3)
                sgDaten->item(fromRow + i, fromCol + k)->setText(cells[k]);
    }
}

void TfrmKVWPTNotentabelleInsert::SaveGridToFile()
{
    formtools::SaveGridFile(this, fileFolder_, GridText());
}

void TfrmKVWPTNotentabelleInsert::LoadGridFromFile()
{
    // Without a text from the file helper the grid stays as it is. Loading starts at column 0
    // because saved lines begin with the row number.
    if (const auto text = formtools::LoadGridFile(this, fileFolder_))
        SetGridText(*text, 0, 0);
}
