// The checkbox-table helper: settings, data grid, preview and insertion.
#include "documents/forms/fKVWPTTabelleAnkreuzfelder.h"

#include "documents/forms/FormTools.h"
#include "documents/textmodules/KVTextbau.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/wp/editor/Dialogs.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/core/KVMessages.h"
#include "program/core/KVText.h"
#include "program/settings/KVEinstellungen.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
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
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

// Builds a table of text rows and checkbox columns from three tab pages (table properties, data
// grid, preview) and inserts it into an editor or hands it to the text modules. The widgets hold
// the input: PageChanged collects the title row into FRowTitel, and BuildPreview refits the grid,
// derives the widths and composes a fresh document for wptPreview. execute must come first, since
// it sets the target editor, clears the table name and loads the stored settings. Insertion sets
// AKFTabellenname and rebuilds the preview before copying it over, because the name enters the
// table while it is being built.
QString AKFTabellenname;

namespace {

// Shared by ReadSettings and WriteSettings; if the two used different categories, stored values
// would not be found and the defaults would come back.
const QString kAkfCategory = QStringLiteral("HM-TabelleAKF");

// Fills the font with the defaults first, so an empty setting leaves family and size as passed in.
// The style bits are 1 bold, 2 italic, 4 underline and 8 strikeout: a style of 5 gives bold and
// underlined. AkfFontSetting packs the same bits, so both must change together.
QFont AkfFontFromSetting(const QString& text, const QString& family, int size)
{
    TKVFont f;
    f.Name = family;
    f.Size = size;
    if (!text.isEmpty())
        StringToFont(text, f);
    // A size of 0 or less from the stored text would be no valid point size, so the default takes
    // its place.
    QFont q(f.Name, f.Size > 0 ? f.Size : size);
    q.setBold(f.Style & 1);
    q.setItalic(f.Style & 2);
    q.setUnderline(f.Style & 4);
    q.setStrikeOut(f.Style & 8);
    return q;
}

// Counterpart of AkfFontFromSetting: packs the four style flags into one number, so bold plus
// italic becomes 1 | 2 = 3, and turns the result into the text that WriteSettings stores.
QString AkfFontSetting(const QFont& q)
{
    TKVFont f;
    f.Name = q.family();
    f.Size = q.pointSize();
    f.Style = (q.bold() ? 1 : 0) | (q.italic() ? 2 : 0) | (q.underline() ? 4 : 0) | (q.strikeOut() ? 8 : 0);
    return FontToString(f);
}

// Character attributes of a font: its name (or `fallback`) and its size
// (points × 100, `fallbackSize` below 1).
wp::CharAttr AkfCharOf(const QFont& f, const QString& fallback, int fallbackSize, bool styles)
{
    wp::CharAttr a;
    a.font = f.family().isEmpty() ? fallback : f.family();
    // The fallback is already in hundredths, so it is not multiplied: 13 points become 1300, while
    // a font sized in pixels reports -1 and takes, say, 900 as it is.
    a.size = f.pointSize() >= 1 ? f.pointSize() * 100 : fallbackSize;
    // Strikeout is not carried over, although the settings keep it. Without `styles` the attribute
    // keeps its default style.
    if (styles)
        a.style = (f.bold() ? wp::csBold : 0) | (f.italic() ? wp::csItalic : 0) | (f.underline() ? wp::csUnderline : 0);
    return a;
}

} // namespace

TfrmKVWPTTabelleAnkreuzfelder::TfrmKVWPTTabelleAnkreuzfelder(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVWPTTabelleAnkreuzfelder");
    setWindowTitle("Hilfsmittel - Tabelle mit Ankreuzfeldern erstellen");
    FFontTitel = QFont("Arial", 8);
    FFontText = QFont("Arial", 9);
    // Neither the settings nor ChooseFont touch this font. Its family and bold stay as set here,
    // and BuildPreview replaces the size with the value of seSymbolGroesse.
    FFontCheckBox = QFont("Courier New", 13);
    FFontCheckBox.setBold(true);

    pgc = new QTabWidget(this);
    pgc->setObjectName("pgc");
    // Page 1: the table's properties.
    auto* p1 = new QWidget(pgc);
    auto* intro = new QLabel("Mit diesem Hilfsmittel können Sie Tabellen mit Ankreuzfeldern erstellen. Legen Sie "
                             "zunächst die Tabelleneingenschaften fest und tragen Sie im 2. Schritt die Daten ein. Im "
                             "3. Schritt unter \"Vorschau\" können Sie die Tabelle in den Text einfügen oder zur "
                             "Weiterverwendung als Textbaustein speichern.",
                             p1);
    intro->setWordWrap(true);
    cbRTSP = formtools::NewCheckBox(p1, "cbRTSP", " Rahmen um Textfelder");
    cbRAKS = formtools::NewCheckBox(p1, "cbRAKS", " Rahmen um Ankreuzfelder");
    cbRTitel = formtools::NewCheckBox(p1, "cbRTitel", " Rahmen um Titel (1. Tabellen-Zelle)");
    cbFXRH = formtools::NewCheckBox(p1, "cbFXRH", " Feste Zeilenhöhe");
    cbFXRHT = formtools::NewCheckBox(p1, "cbFXRHT", " Feste Zeilenhöhe Titel (1. Tabellen-Zeile)");
    cbFLTAB = formtools::NewCheckBox(p1, "cbFLTAB", " Textfelder mit Tab-Zeichen auffüllen");
    cbTZR90 = formtools::NewCheckBox(p1, "cbTZR90", " Titel der Ankreuzspalten 90 Grad gedreht");
    cbTZR90->setToolTip("Text in der Titelzeile der Ankreuzspalten wird um 90 Grad gedreht");
    seAnzahlZeilen = new QSpinBox(p1);
    seAnzahlZeilen->setObjectName("seAnzahlZeilen");
    // The lower limit of 1 guarantees a data row below the title row, which BuildPreview relies on
    // when it selects cell (1, 1).
    seAnzahlZeilen->setRange(1, 200);
    seAnzahlSpalten = new QSpinBox(p1);
    seAnzahlSpalten->setObjectName("seAnzahlSpalten");
    seAnzahlSpalten->setRange(1, 8);
    seBreiteTabelle = formtools::NewCmSpin(p1, "seBreiteTabelle");
    seBreiteAKF = formtools::NewCmSpin(p1, "seBreiteAKF");
    seZeilenhoehe = formtools::NewCmSpin(p1, "seZeilenhoehe");
    seZeilenhoeheTitel = formtools::NewCmSpin(p1, "seZeilenhoeheTitel");
    for (QDoubleSpinBox* s : {seZeilenhoehe, seZeilenhoeheTitel})
        s->setToolTip("Zeilenhöhe in cm\n(Bei einer Zeilenhöhe von 0 wird eine Tabelle mit flexibler Zeilenhöhe "
                      "erstellt.)");
    cbSymbol = new QComboBox(p1);
    cbSymbol->setObjectName("cbSymbol");
    // The entries keep the order of AnkreuzSymbole(), so the combo index doubles as the index into
    // that list and as the stored setting. Sorting the combo would pick wrong symbols.
    for (const TAnkreuzSymbol& s : AnkreuzSymbole())
        cbSymbol->addItem(s.caption);
    seSymbolGroesse = new QSpinBox(p1);
    seSymbolGroesse->setObjectName("seSymbolGroesse");
    seSymbolGroesse->setRange(8, 40);
    seSchattierung = new QSpinBox(p1);
    seSchattierung->setObjectName("seSchattierung");
    seSchattierung->setRange(0, 50);
    btFontTitel = new QPushButton("Schriftart Titelzeile", p1);
    btFontTitel->setObjectName("btFontTitel");
    btFontText = new QPushButton("Schriftart Text", p1);
    btFontText->setObjectName("btFontText");
    lbFontTitel = new QLabel(p1);
    lbFontTitel->setObjectName("lbFontTitel");
    lbFontText = new QLabel(p1);
    lbFontText->setObjectName("lbFontText");
    auto* form = new QFormLayout;
    form->addRow("Anzahl Zeilen", seAnzahlZeilen);
    form->addRow("Anzahl Spalten mit Ankreuzfeldern", seAnzahlSpalten);
    form->addRow("Gesamtbreite Tabelle (cm)", seBreiteTabelle);
    form->addRow("Spaltenbreite Ankreuzfeld (cm)", seBreiteAKF);
    form->addRow("Zeilenhöhe (cm)", seZeilenhoehe);
    form->addRow("Zeilenhöhe Titelzeile (cm)", seZeilenhoeheTitel);
    form->addRow("Ankreuz-Symbol", cbSymbol);
    form->addRow("Schriftgröße Ankreuz-Symbol", seSymbolGroesse);
    form->addRow("Titelzeile Ankreuzfelder Hintergrund\n(Schattierung in %)", seSchattierung);
    form->addRow(btFontTitel, lbFontTitel);
    form->addRow(btFontText, lbFontText);
    auto* checks = new QVBoxLayout;
    for (QCheckBox* c : {cbRTSP, cbRAKS, cbRTitel, cbFXRH, cbFXRHT, cbFLTAB, cbTZR90})
        checks->addWidget(c);
    checks->addStretch(1);
    auto* row1 = new QHBoxLayout;
    row1->addLayout(form);
    row1->addLayout(checks, 1);
    auto* l1 = new QVBoxLayout(p1);
    l1->addWidget(intro);
    l1->addLayout(row1, 1);
    pgc->addTab(p1, "1. Tabelleneigenschaften");

    // Page 2: heading, grid and remark field.
    auto* p2 = new QWidget(pgc);
    eUeberschrift = new QLineEdit(p2);
    eUeberschrift->setObjectName("eUeberschrift");
    // 9 by 6 matches the default settings: 8 data rows plus the title row, and 4 checkbox columns
    // plus the narrow column 0 and the text column 1. FitGrid resizes it on the first
    // BuildPreview.
    sgDaten = new QTableWidget(9, 6, p2);
    sgDaten->setObjectName("sgDaten");
    sgDaten->horizontalHeader()->hide();
    sgDaten->verticalHeader()->hide();
    eBemerkung = new QLineEdit(p2);
    eBemerkung->setObjectName("eBemerkung");
    btGridZusatz = new QToolButton(p2);
    btGridZusatz->setObjectName("btGridZusatz");
    btGridZusatz->setText("...");
    btGridZusatz->setToolTip("Zusatzfunktionen");
    pmGrid = new QMenu(this);
    pmGrid->setObjectName("pmGrid");
    auto* l2 = new QVBoxLayout(p2);
    auto* f2 = new QFormLayout;
    f2->addRow("Überschrift", eUeberschrift);
    l2->addLayout(f2);
    auto* gridRow = new QHBoxLayout;
    gridRow->addWidget(sgDaten, 1);
    gridRow->addWidget(btGridZusatz, 0, Qt::AlignBottom);
    l2->addLayout(gridRow, 1);
    l2->addWidget(new QLabel("Zusatzformularfeld zur Eingabe von Textbemerkungen unter Tabelle (Feldname)", p2));
    l2->addWidget(eBemerkung);
    pgc->addTab(p2, "2. Daten");

    // Page 3: the preview.
    auto* p3 = new QWidget(pgc);
    wptPreview = new wp::RichEdit(p3);
    wptPreview->setObjectName("wptPreview");
    wp::ViewOptions view;
    view.showInsertPoints = true;
    wptPreview->SetView(view);
    wptPreview->SetPaintHooks(formtools::EditorPaintHooks(
        [](QPainter& p, const QRect& page, int resX, int resY, wp::PaintMode, int) {
            QFont f("Arial");
            // Qt rejects pixel sizes of 0 or less, which a very low resolution could yield, hence
            // the minimum of 1. The hint is painted onto the page and is no part of the document,
            // so it is neither inserted nor saved.
            f.setPixelSize(std::max(1, formtools::CmToPixels(0.4, resY)));
            p.save();
            p.setFont(f);
            p.setPen(Qt::blue);
            p.drawText(QPoint(page.left() + formtools::CmToPixels(0.2, resX), page.top() + QFontMetrics(f).ascent()),
                       "Ankreuzspalten können Sie mit der Maus anklicken");
            p.restore();
        }));
    eTabellenname = new QLineEdit(p3);
    eTabellenname->setObjectName("eTabellenname");
    btZusatz = new QToolButton(this);
    btZusatz->setObjectName("btZusatz");
    btZusatz->setText("...");
    btZusatz->setToolTip("Zusatzfunktionen");
    pmPreview = new QMenu(this);
    pmPreview->setObjectName("pmPreview");
    auto* l3 = new QVBoxLayout(p3);
    l3->addWidget(wptPreview, 1);
    auto* f3 = new QFormLayout;
    f3->addRow("Tabellenname (Kürzel)", eTabellenname);
    l3->addLayout(f3);
    pgc->addTab(p3, "3. Vorschau");

    btSchliessen = new QPushButton("Schließen", this);
    btSchliessen->setObjectName("btSchliessen");
    btTextbaustein = new QPushButton(" Als Textbaustein speichern", this);
    btTextbaustein->setObjectName("btTextbaustein");
    btTextbaustein->setToolTip("Tabelle als Textbaustein speichern");
    btEinfuegen = new QPushButton("Einfügen", this);
    btEinfuegen->setObjectName("btEinfuegen");
    btEinfuegen->setToolTip("Tabelle in den Text einfügen");
    btEinfuegen->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btZusatz);
    buttons->addWidget(btTextbaustein);
    buttons->addStretch(1);
    buttons->addWidget(btEinfuegen);
    buttons->addWidget(btSchliessen);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pgc, 1);
    layout->addLayout(buttons);
    resize(760, 620);

    // Closing counts as accepting, so execute returns true after this button even if nothing was
    // inserted. Escape rejects the dialog and gives false.
    connect(btSchliessen, &QPushButton::clicked, this, &QDialog::accept);
    connect(btEinfuegen, &QPushButton::clicked, this, &TfrmKVWPTTabelleAnkreuzfelder::btEinfuegenClick);
    connect(btTextbaustein, &QPushButton::clicked, this, &TfrmKVWPTTabelleAnkreuzfelder::btTextbausteinClick);
    // Connected after the pages exist: adding the first tab already emits currentChanged, and
    // PageChanged reads widgets from all three pages.
    connect(pgc, &QTabWidget::currentChanged, this, &TfrmKVWPTTabelleAnkreuzfelder::PageChanged);
    connect(btFontTitel, &QPushButton::clicked, this, [this] { ChooseFont(FFontTitel, lbFontTitel); });
    connect(btFontText, &QPushButton::clicked, this, [this] { ChooseFont(FFontText, lbFontText); });

    // The preview's checkboxes toggle; a text-block field takes a module.
    wptPreview->Hooks().objectPressed = [this](const wp::Inline& item, Qt::MouseButton) {
        if (formtools::IsCheckboxObject(item)) {
            formtools::ToggleCheckboxAt(*wptPreview, item);
            wptPreview->viewport()->update();
            return true;
        }
        // The field needs the text module object; without it the press falls through to the final
        // false.
        if (item.kind == wp::Inline::TextObject && item.name == "TEXTBLOCKAUSWAHLFELD" && KVTextbausteine) {
            const QString text = KVTextbausteine->GetTBString(true, this);
            // An empty result leaves the field in place, but the press still counts as handled.
            if (!text.isEmpty())
                formtools::ReplaceObjectParagraph(*wptPreview, item, text.toUtf8());
            return true;
        }
        return false;
    };

    // The preview popup.
    auto add = [this](QMenu* m, const QString& caption, std::function<void()> fn) {
        QAction* a = m->addAction(caption);
        // `fn` is captured by copy because the handler runs long after `add` has returned.
        // Reformatting here spares the single menu entries from doing it after their change.
        connect(a, &QAction::triggered, this, [this, fn] {
            fn();
            wptPreview->Reformat();
        });
        return a;
    };
    // The handlers below capture this reference, which binds them to the core object itself and
    // not to the local name. They therefore work after the constructor has ended, as long as
    // wptPreview keeps the same core.
    wp::EditorCore& core = wptPreview->Core();
    add(pmPreview, "Ausschneiden", [this] { wptPreview->Cut(); });
    add(pmPreview, "Kopieren", [this] { wptPreview->Copy(); });
    add(pmPreview, "Einfügen", [this] { wptPreview->Paste(); });
    add(pmPreview, "Zeichen...", [this, &core] { wp::ShowFontDialog(core, this); });
    add(pmPreview, "Absatz...", [this, &core] { wp::ShowParagraphDialog(core, this); });
    add(pmPreview, "Rahmen / Schattierung...", [this, &core] { wp::ShowBorderDialog(core, this); });
    // show() returns at once, so the Reformat in `add` runs while the symbol dialog is still open.
    add(pmPreview, "Symbol / Sonderzeichen...", [this, &core] { wp::CreateSymbolDialog(core, this)->show(); });
    QMenu* table = pmPreview->addMenu("Tabelle bearbeiten");
    add(table, "Zeile löschen", [&core] { core.DeleteRows(); });
    add(table, "Spalte löschen", [&core] { core.DeleteColumns(); });
    add(table, "Zelle teilen", [&core] { core.SplitCells(); });
    add(table, "Zellen verbinden", [&core] { core.CombineCellsHorizontal(); });
    add(table, "Zellen vertikal verbinden", [&core] { core.CombineCellsVertical(); });
    add(table, "Tabelleneigenschaften...", [this] {
        // The properties dialog is reached through a replaceable hook; if none is set, the entry
        // does nothing.
        if (formtools::Seams().tabelleneigenschaften)
            formtools::Seams().tabelleneigenschaften(this, *wptPreview);
    });
    add(pmPreview, "Kopie der aktuellen Tabellenzeile einfügen", [&core] { core.CopyRowAfter(); });
    add(pmPreview, "Textbaustein bearbeiten...", [this] {
        // The preview is emptied before a module is chosen, so the module's text does not mix with
        // the table. If no text comes back, the page stays blank until BuildPreview runs again.
        wptPreview->SetDocument(wp::Document());
        if (KVTextbausteine) {
            const QString text = KVTextbausteine->GetTBTextFromTable(false, this);
            if (!text.isEmpty())
                wptPreview->LoadFromText(text.toUtf8(), "AUTO");
        }
    });
    add(pmPreview, "Alles Markieren", [&core] { core.SelectAll(); });
    add(pmPreview, "Rückgängig", [&core] { core.Undo(); });
    connect(btZusatz, &QToolButton::clicked, this,
            [this] { pmPreview->popup(btZusatz->mapToGlobal(QPoint(-100, btZusatz->height()))); });

    // The data grid's popup.
    auto rowsChanged = [this] { seAnzahlZeilen->setValue(sgDaten->rowCount() - 1); };
    // The row count in seAnzahlZeilen has to follow the grid, since BuildPreview refits the grid
    // to that number and would otherwise cut the new row off. With 9 grid rows, inserting one
    // gives 10 and a count of 9.
    connect(pmGrid->addAction("Zeile einfügen"), &QAction::triggered, this, [this, rowsChanged] {
        const int r = sgDaten->currentRow();
        // Keeps the new row below the title row and also covers -1, which Qt reports when no cell
        // is current.
        if (r >= 1) {
            sgDaten->insertRow(r);
            rowsChanged();
        }
    });
    connect(pmGrid->addAction("Zeile löschen"), &QAction::triggered, this, [this, rowsChanged] {
        const int r = sgDaten->currentRow();
        // The title row cannot be deleted. Removing the last data row asks for a count of 0, which
        // the spin box raises to 1, so the next BuildPreview brings an empty row back.
        if (r >= 1) {
            sgDaten->removeRow(r);
            rowsChanged();
        }
    });
    connect(pmGrid->addAction("Alle Einträge in Zwischenablage kopieren"), &QAction::triggered, this, [this] {
        // Copies the text column with its title cell as the first line; the titles of the checkbox
        // columns are left out. The paste entry expects the same layout.
        QStringList lines;
        for (int r = 0; r < sgDaten->rowCount(); ++r)
            lines << Cell(1, r);
        QApplication::clipboard()->setText(lines.join("\r\n"));
    });
    connect(pmGrid->addAction("Einträge aus Zwischenablage einfügen"), &QAction::triggered, this, [this] {
        const QStringList lines = QApplication::clipboard()->text().replace("\r\n", "\n").split('\n');
        // split returns at least one element even for an empty clipboard, so this asks for a title
        // line and at least one entry before the grid is touched.
        if (lines.size() <= 1)
            return;
        // The first line is the title, so 5 lines mean 4 data rows. The spin box stops at 200;
        // further lines are dropped when BuildPreview next fits the grid.
        seAnzahlZeilen->setValue(int(lines.size()) - 1);
        // The rows must exist before the loop, because SetCell ignores rows beyond the grid.
        sgDaten->setRowCount(int(lines.size()));
        for (int i = 0; i < lines.size(); ++i)
            SetCell(1, i, lines[i]);
    });
    connect(pmGrid->addAction("Einträge in Datei speichern..."), &QAction::triggered, this, [this] {
        QStringList lines;
        for (int r = 0; r < sgDaten->rowCount(); ++r)
            lines << Cell(1, r);
        formtools::SaveGridFile(this, fileFolder_, lines.join("\r\n"));
    });
    connect(pmGrid->addAction("Einträge aus Datei laden..."), &QAction::triggered, this, [this] {
        const auto text = formtools::LoadGridFile(this, fileFolder_);
        if (!text)
            return;
        // Line ends are reduced to \n first, so files with either kind split alike.
        // "Titel\r\nA\r\nB\r\n" gives four parts; dropping the empty last one leaves a title and
        // two entries.
        QStringList lines = QString(*text).replace("\r\n", "\n").split('\n');
        // A loaded file sets the rows: its lines from the title row on.
        while (lines.size() > 1 && lines.last().isEmpty())
            lines.removeLast();
        // Two rows are the minimum, title plus one entry, even if the file holds a single line.
        // The count is set from the grid afterwards so that both agree.
        sgDaten->setRowCount(std::max<int>(2, int(lines.size())));
        seAnzahlZeilen->setValue(sgDaten->rowCount() - 1);
        for (int i = 0; i < lines.size(); ++i)
            SetCell(1, i, lines[i]);
    });
    connect(btGridZusatz, &QToolButton::clicked, this, [this] {
        pmGrid->popup(btGridZusatz->mapToGlobal(QPoint(-300, btGridZusatz->height() - 100)));
    });
    // The currentChanged signal of the first tab came before the connection, so the first state is
    // set up by hand: grid size, preview and the buttons hidden outside page 3. It has to stay
    // last because it reads widgets of all pages.
    PageChanged();
}

// Takes column before row, the reverse of QTableWidget::item. A cell that never got an item reads
// as empty text, so callers need no null check.
QString TfrmKVWPTTabelleAnkreuzfelder::Cell(int col, int row) const
{
    const QTableWidgetItem* it = sgDaten->item(row, col);
    return it ? it->text() : QString();
}

// Column comes before row, as in Cell. Positions beyond the grid are ignored, which lets callers
// pass lists longer than the grid. A missing item is created and belongs to the table widget once
// set.
void TfrmKVWPTTabelleAnkreuzfelder::SetCell(int col, int row, const QString& text)
{
    if (row >= sgDaten->rowCount() || col >= sgDaten->columnCount())
        return;
    QTableWidgetItem* it = sgDaten->item(row, col);
    if (!it) {
        it = new QTableWidgetItem;
        sgDaten->setItem(row, col, it);
    }
    it->setText(text);
}

// Resizes the grid and gives each cell its role. Shrinking deletes the surplus cells with their
// text, while the text of the remaining cells is kept. The title row and the text column can be
// edited; the rest of the grid is locked, as the checkboxes are ticked in the preview and not
// here.
void TfrmKVWPTTabelleAnkreuzfelder::FitGrid(int rows, int cols)
{
    sgDaten->setRowCount(rows);
    sgDaten->setColumnCount(cols);
    sgDaten->setColumnWidth(0, 15);
    sgDaten->setColumnWidth(1, 260);
    for (int c = 2; c < cols; ++c)
        sgDaten->setColumnWidth(c, 35);
    sgDaten->setRowHeight(0, 50);
    const QBrush grey = palette().midlight();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            QTableWidgetItem* it = sgDaten->item(r, c);
            if (!it) {
                it = new QTableWidgetItem;
                sgDaten->setItem(r, c, it);
            }
            const bool editable = r == 0 || c == 1;
            // Both branches keep the other flags, so selection and focus work as before in locked
            // cells too.
            it->setFlags(editable ? it->flags() | Qt::ItemIsEditable : it->flags() & ~Qt::ItemIsEditable);
            it->setTextAlignment(c == 1 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
            // Greys the title cell of the text column and the checkbox area below the titles. The
            // roles depend on the position alone, so a refit does not need to clear old colours.
            if ((r == 0 && c == 1) || (r > 0 && c >= 2))
                it->setBackground(grey);
        }
}

// Changes the font passed by reference, either FFontTitel or FFontText, after the dialog is
// accepted; cancelling leaves font and label alone. The preview picks the new font up at the next
// BuildPreview.
void TfrmKVWPTTabelleAnkreuzfelder::ChooseFont(QFont& font, QLabel* label)
{
    QFontDialog dialog(font, this);
    dialog.setObjectName("FontDialog");
    if (ui::ExecDialog(dialog) != QDialog::Accepted)
        return;
    font = dialog.selectedFont();
    formtools::ShowFontLabel(label, font);
}

// Loads the stored values into the widgets and FRowTitel but does not touch the grid; BuildPreview
// has to follow to apply them. KVOptions must exist. The heading, the remark field, the table name
// and the row texts are not among the settings.
void TfrmKVWPTTabelleAnkreuzfelder::ReadSettings()
{
    TKVOptions& o = *KVOptions;
    FRowTitel = o.ReadDBString(kAkfCategory, "AKF-SP", QString());
    cbRTSP->setChecked(o.ReadDBBool(kAkfCategory, "AKF-RTSP", true));
    cbRAKS->setChecked(o.ReadDBBool(kAkfCategory, "AKF-RAKS", true));
    cbRTitel->setChecked(o.ReadDBBool(kAkfCategory, "AKF-RTitel", false));
    cbFXRH->setChecked(o.ReadDBBool(kAkfCategory, "AKF-FXRH", true));
    cbFXRHT->setChecked(o.ReadDBBool(kAkfCategory, "AKF-FXRHT", true));
    cbFLTAB->setChecked(o.ReadDBBool(kAkfCategory, "AKF-FLTAB", false));
    cbTZR90->setChecked(o.ReadDBBool(kAkfCategory, "AKF-TZR90", false));
    seAnzahlZeilen->setValue(o.ReadDBInteger(kAkfCategory, "AKF-ANZZL", 8));
    seAnzahlSpalten->setValue(o.ReadDBInteger(kAkfCategory, "AKF-ANZSP", 4));
    seBreiteTabelle->setValue(o.ReadDBFloat(kAkfCategory, "AKF-WTB", 17));
    seBreiteAKF->setValue(o.ReadDBFloat(kAkfCategory, "AKF-WAKF", 1));
    seZeilenhoehe->setValue(o.ReadDBFloat(kAkfCategory, "AKF-HZ", 0.8));
    seZeilenhoeheTitel->setValue(o.ReadDBFloat(kAkfCategory, "AKF-HZH", 1));
    const int symbol = o.ReadDBInteger(kAkfCategory, "AKF-FM", 3);
    // An index outside the combo, for example from a longer symbol list, falls back to the default
    // entry 3.
    cbSymbol->setCurrentIndex(symbol >= 0 && symbol < cbSymbol->count() ? symbol : 3);
    seSymbolGroesse->setValue(o.ReadDBInteger(kAkfCategory, "AKF-FS", 16));
    seSchattierung->setValue(o.ReadDBInteger(kAkfCategory, "AKF-SHAKFTitel", 0));
    FFontTitel = AkfFontFromSetting(o.ReadDBString(kAkfCategory, "AKF-FNTTitel", QString()), "Arial", 8);
    FFontText = AkfFontFromSetting(o.ReadDBString(kAkfCategory, "AKF-FNTText", QString()), "Arial", 9);
    formtools::ShowFontLabel(lbFontTitel, FFontTitel);
    formtools::ShowFontLabel(lbFontText, FFontText);
}

// Stores what ReadSettings loads, under the same keys; a new setting must be added to both.
// FRowTitel holds the titles as of the last PageChanged.
void TfrmKVWPTTabelleAnkreuzfelder::WriteSettings()
{
    TKVOptions& o = *KVOptions;
    o.WriteDBString(kAkfCategory, "AKF-SP", FRowTitel);
    o.WriteDBBool(kAkfCategory, "AKF-RTSP", cbRTSP->isChecked());
    o.WriteDBBool(kAkfCategory, "AKF-RAKS", cbRAKS->isChecked());
    o.WriteDBBool(kAkfCategory, "AKF-RTitel", cbRTitel->isChecked());
    o.WriteDBBool(kAkfCategory, "AKF-FXRH", cbFXRH->isChecked());
    o.WriteDBBool(kAkfCategory, "AKF-FXRHT", cbFXRHT->isChecked());
    o.WriteDBBool(kAkfCategory, "AKF-FLTAB", cbFLTAB->isChecked());
    o.WriteDBBool(kAkfCategory, "AKF-TZR90", cbTZR90->isChecked());
    o.WriteDBInteger(kAkfCategory, "AKF-ANZZL", seAnzahlZeilen->value());
    o.WriteDBInteger(kAkfCategory, "AKF-ANZSP", seAnzahlSpalten->value());
    o.WriteDBFloat(kAkfCategory, "AKF-WTB", seBreiteTabelle->value());
    o.WriteDBFloat(kAkfCategory, "AKF-WAKF", seBreiteAKF->value());
    o.WriteDBFloat(kAkfCategory, "AKF-HZ", seZeilenhoehe->value());
    o.WriteDBFloat(kAkfCategory, "AKF-HZH", seZeilenhoeheTitel->value());
    o.WriteDBInteger(kAkfCategory, "AKF-FM", cbSymbol->currentIndex());
    o.WriteDBInteger(kAkfCategory, "AKF-FS", seSymbolGroesse->value());
    o.WriteDBInteger(kAkfCategory, "AKF-SHAKFTitel", seSchattierung->value());
    o.WriteDBString(kAkfCategory, "AKF-FNTTitel", AkfFontSetting(FFontTitel));
    o.WriteDBString(kAkfCategory, "AKF-FNTText", AkfFontSetting(FFontText));
}

// Binds the dialog to the editor, which must stay alive while the dialog is in use, and runs it.
// The settings are read before BuildPreview because the preview depends on them, and they are
// written back even after a cancel. The result tells how the dialog was closed, not whether a
// table was inserted.
bool TfrmKVWPTTabelleAnkreuzfelder::execute(wp::RichEdit& aWPT)
{
    target_ = &aWPT;
    AKFTabellenname.clear();
    wptPreview->SetZoomMode(wp::ZoomMode::PageWidth);
    ReadSettings();
    BuildPreview();
    const bool ok = ui::ExecDialog(*this) == QDialog::Accepted;
    WriteSettings();
    return ok;
}

// Runs on each page change and once from the constructor. The titles must be read before
// BuildPreview, which writes FRowTitel back into the grid; the other way round, freshly typed
// titles would be replaced by the old ones. Titles of "", "Fach", "ja" and "nein" become four
// lines, the first one empty for column 0.
void TfrmKVWPTTabelleAnkreuzfelder::PageChanged()
{
    QStringList titles;
    for (int c = 0; c < sgDaten->columnCount(); ++c)
        titles << Cell(c, 0);
    FRowTitel = titles.join("\r\n");
    BuildPreview();
    // Index 2 is the preview because of the order of the addTab calls. Saving and inserting are
    // offered there alone, so PageChanged has refreshed FRowTitel and the preview by the time
    // either button can be pressed.
    const bool preview = pgc->currentIndex() == 2;
    btZusatz->setVisible(preview);
    btTextbaustein->setVisible(preview);
    btEinfuegen->setVisible(preview);
    if (pgc->currentIndex() == 1)
        sgDaten->setFocus();
}

// Composes the whole document anew from the widgets, the grid and FRowTitel and replaces the one
// in wptPreview. Nothing is taken over from the previous preview, so ticks and edits made there do
// not carry into the new one. Callers must update FRowTitel and AKFTabellenname beforehand.
void TfrmKVWPTTabelleAnkreuzfelder::BuildPreview()
{
    // 1. The grid fitted to the numbers; the title row from FRowTitel.
    FTitel = Cell(1, 0);
    FAnzahlZeilen = seAnzahlZeilen->value();
    const int boxes = seAnzahlSpalten->value();
    FAnzahlSpalten = boxes + 1;
    // One row more for the titles and two columns more for column 0 and the text column: 8 rows
    // and 4 checkbox columns need a grid of 9 by 6.
    FitGrid(FAnzahlZeilen + 1, boxes + 2);
    SetCell(1, 0, FTitel);
    const QStringList titles = QString(FRowTitel).replace("\r\n", "\n").split('\n');
    // An empty FRowTitel still splits into one empty string, which reaches column 0 alone, so the
    // title cell in column 1 keeps its text. Titles beyond the current number of columns are
    // skipped.
    for (int c = 0; c < titles.size() && c < sgDaten->columnCount(); ++c)
        SetCell(c, 0, titles[c]);
    sgDaten->setCurrentCell(1, 1);

    // 2. Widths and heights.
    FTableWidth = seBreiteTabelle->value();
    FSpaltenbreiteNote = seBreiteAKF->value();
    // The text column gets what the checkbox columns leave over: 17 cm in total with 4 columns of
    // 1 cm gives 13 cm.
    FSpaltenbreiteFach = FTableWidth - boxes * FSpaltenbreiteNote;
    FZeilenhoehe = seZeilenhoehe->value();
    FZeilenhoeheHeader = seZeilenhoeheTitel->value();
    FTitelzeileRotate = cbTZR90->isChecked();
    FFontCheckBox.setPointSize(seSymbolGroesse->value());

    // 3. The paragraph styles travel with the table.
    wp::Document doc;
    auto style = [&](const QString& name, const wp::CharAttr& chr) {
        wp::Style& s = doc.StyleNamed(name);
        // Resetting clears leftovers of an existing style of that name, and the name with them, so
        // it is set again afterwards.
        s = wp::Style{};
        s.name = name;
        s.chr = chr;
    };
    const wp::CharAttr titel = AkfCharOf(FFontTitel, "Arial", 900, true);
    wp::CharAttr titelFeld = AkfCharOf(FFontTitel, "Arial", 800, false);
    // This style stays at 8 points whatever size was chosen for the title font; the call above
    // supplies its family.
    titelFeld.size = 800;
    const wp::CharAttr feld = AkfCharOf(FFontCheckBox, "Arial", 1300, true);
    const wp::CharAttr text = AkfCharOf(FFontText, "Arial", 900, true);
    style("AKFTitel", titel);
    style("AKFTitelFeld", titelFeld);
    style("AKFFeld", feld);
    style("AKFText", text);

    // 4. The heading.
    std::vector<wp::Block>& body = doc.sections.front().body;
    // Relies on a new document having at least one section; its body is emptied so that the
    // heading or the table comes first.
    body.clear();
    if (!eUeberschrift->text().isEmpty()) {
        wp::Paragraph p;
        p.attrs[wp::SpaceAfter] = wp::CmToTwips(0.1);
        wp::CharAttr a;
        a.font = FFontText.family().isEmpty() ? QStringLiteral("Arial") : FFontText.family();
        a.size = 1200;
        a.style = wp::csBold;
        p.items.push_back(wp::Inline::Run(eUeberschrift->text(), a));
        body.push_back(wp::Block::Of(std::move(p)));
    }

    // 5. The table by the cell rule.
    const TAnkreuzSymbol& sym =
        AnkreuzSymbole()[std::clamp(cbSymbol->currentIndex(), 0, int(AnkreuzSymbole().size()) - 1)];
    // Columns are measured in twips from here on. The text width also serves as the tab position
    // when the text cells are filled up.
    const int textWidth = wp::CmToTwips(FSpaltenbreiteFach);
    const int boxWidth = wp::CmToTwips(FSpaltenbreiteNote);
    wp::Table t;
    // Empty after execute until btEinfuegenClick has set a name, so the first previews show an
    // unnamed table.
    t.name = AKFTabellenname;
    t.attrs[wp::BoxWidth] = wp::CmToTwips(FTableWidth);
    // Takes family and size from the checkbox font and at most bold from its style. With a symbol
    // size of 16 the size becomes 1600.
    wp::CharAttr symbolChar = AkfCharOf(FFontCheckBox, "Courier New", 1300, false);
    if (FFontCheckBox.bold())
        symbolChar.style = wp::csBold;
    wp::CharAttr titleChar = AkfCharOf(FFontTitel, "Arial", 900, true);
    // Row 0 is the title row, so the loop includes FAnzahlZeilen: 8 data rows make 9 table rows,
    // each matching the grid row of the same number.
    for (int r = 0; r <= FAnzahlZeilen; ++r) {
        wp::Row row;
        const double h = r == 0 ? FZeilenhoeheHeader : FZeilenhoehe;
        const bool fixed = r == 0 ? cbFXRHT->isChecked() : cbFXRH->isChecked();
        // A height of 0 sets no limits and lets the row grow with its text; the fixed-height boxes
        // then have no effect. Otherwise the height is the minimum, and a fixed row gets the same
        // value as its maximum.
        if (h > 0) {
            row.attrs[wp::BoxMinHeight] = wp::CmToTwips(h);
            if (fixed)
                row.attrs[wp::BoxMaxHeight] = wp::CmToTwips(h);
        }
        // Starts at 1 because grid column 0 has no place in the table. With 4 checkbox columns it
        // runs to 5: column 1 is text, 2 to 5 are checkboxes, numbered as in the grid.
        for (int c = 1; c <= FAnzahlSpalten; ++c) {
            wp::Cell cell;
            const bool textCol = c == 1;
            cell.attrs[wp::COLWIDTH] = textCol ? textWidth : boxWidth;
            cell.attrs[wp::Alignment] = textCol ? 0 : 1;
            cell.attrs[wp::VertAlignment] = 1;
            cell.attrs[wp::SpaceBefore] = 0;
            cell.attrs[wp::SpaceAfter] = 0;
            cell.attrs[wp::PaddingAll] = 0;
            wp::Paragraph p;
            if (r == 0 && !textCol) {
                if (cbRAKS->isChecked())
                    cell.attrs[wp::BorderFlags] = 15;
                // At 0 percent neither attribute is set, so the cell stays without shading.
                if (seSchattierung->value() > 0) {
                    cell.attrs[wp::BGColor] = 0;
                    cell.attrs[wp::ShadingValue] = seSchattierung->value();
                }
                if (FTitelzeileRotate) {
                    cell.attrs[wp::TextRotation] = 90;
                    cell.attrs[wp::VertAlignment] = 2;
                }
                p.items.push_back(wp::Inline::Run(Cell(c, 0), titleChar));
            } else if (r == 0) {
                cell.attrs[wp::PaddingLeft] = wp::CmToTwips(0.1);
                if (cbRTitel->isChecked())
                    cell.attrs[wp::BorderFlags] = 15;
                p.items.push_back(wp::Inline::Run(Cell(1, 0), titleChar));
            } else if (!textCol) {
                cell.attrs[wp::BorderWidth] = 0;
                if (cbRAKS->isChecked())
                    cell.attrs[wp::BorderFlags] = 15;
                // Each box starts unticked, with "false" as its value. ToggleCheckboxAt handles
                // later clicks in the preview.
                wp::Inline box = wp::Inline::Object(sym.name, "false", sym.source);
                box.attr = symbolChar;
                QString shown;
                wp::CharAttr shownAttr = box.attr;
                // Gives the box its visible text where CheckboxText supplies one. Only the text is
                // taken over; the box keeps the attributes of symbolChar.
                if (formtools::CheckboxText(box, shown, shownAttr))
                    box.text = shown;
                p.items.push_back(box);
            } else {
                cell.attrs[wp::PaddingLeft] = wp::CmToTwips(0.1);
                cell.attrs[wp::BorderWidth] = 0;
                if (cbRTSP->isChecked())
                    cell.attrs[wp::BorderFlags] = 15;
                QString s = Cell(1, r);
                // A right tab with dots at the column width plus one tab after the text fills the
                // rest of the cell with a dotted line.
                if (cbFLTAB->isChecked()) {
                    p.tabs.push_back({textWidth, wp::TabStop::Right, wp::TabStop::Dots});
                    s += "\t";
                }
                p.items.push_back(wp::Inline::Run(s, text));
            }
            cell.blocks.push_back(wp::Block::Of(std::move(p)));
            row.cells.push_back(std::move(cell));
        }
        t.rows.push_back(std::move(row));
    }
    body.push_back(wp::Block::Of(std::move(t)));
    // 6. The line break after the table.
    body.push_back(wp::Block::Of(wp::Paragraph{}));
    // 7. The remark field.
    if (!eBemerkung->text().isEmpty()) {
        wp::Paragraph p;
        p.attrs[wp::SpaceBefore] = wp::CmToTwips(0.1);
        // The text entered on page 2 becomes the name of the edit field and not its content.
        wp::Inline field = wp::Inline::Field(wp::Inline::EditField, eBemerkung->text());
        field.attr = AkfCharOf(FFontText, "Arial", 900, false);
        p.items.push_back(field);
        body.push_back(wp::Block::Of(std::move(p)));
    }
    // 8. Shown.
    wptPreview->SetDocument(std::move(doc));
}

// Inserts the table into the target editor and leaves the dialog open, so further tables can
// follow. Without a name it shows a message, moves the focus to the name field and stops before
// anything is built.
void TfrmKVWPTTabelleAnkreuzfelder::btEinfuegenClick()
{
    AKFTabellenname = eTabellenname->text();
    if (AKFTabellenname.isEmpty()) {
        ShowMessageBox(this, "Tabellenname fehlt",
                       "Jede Ankreuztabelle muss einen eindeutigen Namen erhalten, damit die Daten später vom "
                       "Programm verarbeitet werden können.",
                       "I");
        eTabellenname->setFocus();
        return;
    }
    // The prefix is added once: "Noten" becomes "AKTB_Noten", while "AKTB_Noten" stays as it is.
    // The comparison is case-sensitive.
    if (!AKFTabellenname.startsWith("AKTB_"))
        AKFTabellenname = "AKTB_" + AKFTabellenname;
    // Needed before saving, because BuildPreview writes the name into the table; the preview shown
    // so far still carries the earlier one.
    BuildPreview();
    if (!target_)
        return;
    // The table travels as text in the editor's own format, which takes names, styles and fields
    // along with it.
    target_->Core().InsertFormatted(wptPreview->SaveToText("WPTOOLS"));
    target_->Reformat();
}

// Passes the preview as it stands to the dialog for a new text module. Unlike btEinfuegenClick it
// does not rebuild first, so ticks and edits made in the preview are included. Without
// KVTextbausteine it does nothing.
void TfrmKVWPTTabelleAnkreuzfelder::btTextbausteinClick()
{
    if (!KVTextbausteine)
        return;
    const QString text = QString::fromUtf8(wptPreview->SaveToText("WPTOOLS"));
    KVTextbausteine->DLGTBNewFromText(QString(), text, nullptr, false, 0, QString());
}
