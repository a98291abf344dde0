// The document overview: filters, list, single-document commands, the list
// report and the prints of all listed texts.
#include "documents/store/fDokumentenverwaltung.h"

#include "documents/forms/FormTools.h"
#include "documents/store/DocTypeIcons.h"
#include "documents/store/KVDokument.h"
#include "engine/components/Query.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/Clock.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/system/WholeFiles.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/Output.h"
#include "platform/ui/wp/Pictures.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/Kvdate.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/data/KVQuery.h"
#include "program/reports/fKVPreviewFR.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

// Shows the stored documents in a filterable grid and runs the commands on them: display, delete,
// edit properties, export, report and mass print. LoadDocumentOverview is the centre: it turns the
// filter widgets into members and the two globals here, builds the statement from them and fills
// the grid. The list report builds its own statement from the same members, so it follows the last
// load, while PrintAll walks the grid rows themselves. Single-document commands take id, type and
// address number from the current row's cells, some of them hidden, and reload the grid where its
// content may have changed.
std::int32_t DokumentenverwaltungPID = -1;
QString DokumentenverwaltungKategorie;

namespace {

// The values are grid column numbers. Their order has to match kOverviewHeads and the cells array
// in LoadDocumentOverview; a new column also changes the 11 used for the table, that array and its
// loop.
enum OverviewCol { cID, cTyp, cDatum, cEintrag, cAdresse, cANr, cDocID, cKategorie, cStatus, cTermin, cS };

const char* const kOverviewHeads[] = {"ID", "Typ", "Datum", "Eintrag", "Adresse", "ANr", "DocID", "Kategorie", "Status",
                              "Termin", "S"};

// The printed types, as both print commands take them.
bool OverviewPrintedType(const QString& typ)
{
    // Types outside this list are skipped by PrintAll without a message, for the printer as well
    // as for the PDF file.
    return typ == "PMD" || typ == "PMV" || typ == "TXT" || typ == "NOTIZ" || typ == "QVZ";
}

// The status icons: 7 set or due date passed, 8 due date today or later.
QIcon OverviewStatusIcon(int which)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(which == 7 ? QColor(200, 40, 40) : QColor(40, 150, 60));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(2, 2, 12, 12));
    return QIcon(pm);
}

QIcon OverviewTypeIcon(const QString& typ)
{
    // Other types get a null icon, and LoadDocumentOverview then stores nothing in the date cell,
    // so the delegate has nothing to paint there.
    static const QStringList known{"NOTIZ", "PMD", "DOC", "XLS", "PDF", "BMP", "TIF", "JPG", "JPEG"};
    return known.contains(typ) ? DocTypeIcon(typ) : QIcon();
}

// Cells of the grid: the entry column as HTML; the type icon at the right
// edge of the date cell; the status icon in column "S".
class OverviewGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The entry column is drawn in two passes: the style paints the cell without text, which keeps
    // selection and focus looking as in other cells, then a QTextDocument paints the HTML on top.
    // After that, a cell of whichever column that carries an icon under Qt::UserRole gets it
    // painted.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != cEintrag) {
            QStyledItemDelegate::paint(p, option, index);
        } else {
            // A copy is needed because the option arrives const; initStyleOption fills in the
            // text, which is taken out before the style draws, or the raw HTML tags would show.
            QStyleOptionViewItem o = option;
            initStyleOption(&o, index);
            const QString html = o.text;
            o.text.clear();
            o.widget->style()->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
            QTextDocument doc;
            doc.setDefaultFont(o.font);
            doc.setHtml(html);
            // The 4 pixels are the left margin of 2 from the translate below plus the same on the
            // right.
            doc.setTextWidth(o.rect.width() - 4);
            p->save();
            p->translate(o.rect.topLeft() + QPoint(2, 1));
            // A row can be lower than its text, so without the clip long entries would run into
            // the rows below. The rectangle starts at 0,0 because the painter has already been
            // moved to the cell.
            p->setClipRect(QRect(QPoint(0, 0), o.rect.size()));
            doc.drawContents(p);
            p->restore();
        }
        // The icons sit under Qt::UserRole and not under the decoration role, which the style
        // would draw at the left of the text. A cell without an icon returns an invalid variant,
        // which cannot be converted and is skipped.
        const QVariant icon = index.data(Qt::UserRole);
        if (icon.canConvert<QIcon>()) {
            const QIcon i = icon.value<QIcon>();
            // In the 30 pixel wide column "S" an inset of 22 puts the 16 pixel icon about in the
            // middle, with some 7 pixels free on either side; elsewhere 20 leaves a small gap at
            // the right edge.
            const int inset = index.column() == cS ? 22 : 20;
            i.paint(p, QRect(option.rect.right() - inset, option.rect.top() + 2, 16, 16));
        }
    }
    // Matters when rows are fitted to their contents, which LoadDocumentOverview does for notes.
    // The text is laid out at a fixed width of 250, not at the real width of the stretched column,
    // so the height is an estimate: a wider column leaves some space below the text.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != cEintrag)
            return QStyledItemDelegate::sizeHint(option, index);
        QTextDocument doc;
        doc.setDefaultFont(option.font);
        doc.setHtml(index.data().toString());
        doc.setTextWidth(250);
        return QSize(250, int(doc.size().height()) + 4);
    }
};

QString OverviewDate(rtl::TDateTime d)
{
    return ui::ToQDate(d).toString("dd.MM.yyyy");
}

// The parameters the screen's and the print's statements share: the period
// (the end bound takes the whole last day, DatumE holds a time), the due
// date and the type, each set when the statement holds it.
void SetOverviewParams(TQUELDAQuery& q, const QString& text, rtl::TDateTime von, rtl::TDateTime bis,
                       const QString& typ)
{
    // Each test looks for the parameter with its colon, so the column names DatumE and DatumV in
    // the statement do not count as parameters. The names used in both statements therefore have
    // to stay the same as here.
    if (text.contains(":DatumA"))
        KVQueryParam(q, "DatumA")->SetAsDateTime(von);
    // One day is 1.0 in a TDateTime, so 0.99999 added to a whole date gives 23:59:59 of that day.
    // This holds only for a bound without a time part, which LoadDocumentOverview ensures by
    // rounding down.
    if (text.contains(":DatumE"))
        KVQueryParam(q, "DatumE")->SetAsDateTime(bis + 0.99999);
    // The statement asks for DatumV greater than this 0, which drops documents without a due date:
    // a NULL fails the comparison and a stored 0 is not greater.
    if (text.contains(":DatumV"))
        KVQueryParam(q, "DatumV")->SetAsDateTime(0);
    if (text.contains(":DocTyp"))
        KVQueryParam(q, "DocTyp")->SetAsString(typ.toStdString());
}

} // namespace

// Builds and connects the widgets but reads no documents; execute does that. KVProg has to exist
// already, because its read-only state decides whether the delete button is enabled.
TfrmDokumentenverwaltung::TfrmDokumentenverwaltung(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmDokumentenverwaltung");
    auto* top = new QWidget(this);
    top->setObjectName("pnTop");
    lbProgName = new QLabel(top);
    lbProgName->setObjectName("lbProgName");
    QFont big = lbProgName->font();
    big.setPointSize(big.pointSize() + 3);
    big.setBold(true);
    lbProgName->setFont(big);
    lbAnzahl = new QLabel(top);
    lbAnzahl->setObjectName("lbAnzahl");
    lbAnzahl->setFont(big);
    eZeitraum = new QComboBox(top);
    eZeitraum->setObjectName("eZeitraum");
    eZeitraum->addItems({"<alle>", "Jahr", "Monat", "Woche", "Heute", "1. Halbjahr", "2. Halbjahr", "1. Quartal",
                         "2. Quartal", "3. Quartal", "4. Quartal", "Schuljahr", "Schulhalbjahr"});
    eKategorie = new QComboBox(top);
    eKategorie->setObjectName("eKategorie");
    eKategorie->setMinimumWidth(140);
    eDocTyp = new QComboBox(top);
    eDocTyp->setObjectName("eDocTyp");
    ePID = new QLineEdit(top);
    ePID->setObjectName("ePID");
    ePID->setMaximumWidth(80);
    ePID->setToolTip("Adress-Nr\n\nNur Einträge für diese Adresse anzeigen.\n(Nr. eingeben und ENTER drücken)");
    // The filter is needed for mouse clicks into the field, which QLineEdit does not offer as a
    // signal; see eventFilter.
    ePID->installEventFilter(this);
    cbTermin = new QCheckBox(" Mit Termin", top);
    cbTermin->setObjectName("cbTermin");
    cbTermin->setToolTip("Nur Dokumente auflisten, für die ein Termin angegeben ist");
    btAlle = new QPushButton("Alle", top);
    btAlle->setObjectName("btAlle");
    btAlle->setToolTip("Alle Dokumente anzeigen");
    btAlle->setAutoDefault(false);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(lbProgName, 1);
    titleRow->addWidget(lbAnzahl);
    titleRow->addSpacing(5);
    auto* filters = new QHBoxLayout;
    auto labelled = [&](const QString& caption, QWidget* w) {
        filters->addWidget(new QLabel(caption, top));
        filters->addWidget(w);
    };
    labelled("Zeitraum", eZeitraum);
    labelled("Kategorie", eKategorie);
    labelled("Dateityp", eDocTyp);
    labelled("Adress-Nr.", ePID);
    filters->addWidget(cbTermin);
    filters->addStretch(1);
    filters->addWidget(btAlle);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->addLayout(titleRow);
    topLayout->addLayout(filters);

    sgDokumente = new QTableWidget(0, 11, this);
    sgDokumente->setObjectName("sgDokumente");
    QStringList heads;
    for (const char* h : kOverviewHeads)
        heads << h;
    sgDokumente->setHorizontalHeaderLabels(heads);
    sgDokumente->verticalHeader()->hide();
    sgDokumente->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgDokumente->setSelectionMode(QAbstractItemView::SingleSelection);
    sgDokumente->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgDokumente->setItemDelegate(new OverviewGridDelegate(sgDokumente));
    sgDokumente->setContextMenuPolicy(Qt::CustomContextMenu);
    pmGrid = new QMenu(this);
    pmGrid->setObjectName("pmGrid");
    connect(pmGrid->addAction(DocTypeIcon("PMD"), "Einzeldokument drucken..."), &QAction::triggered, this,
            &TfrmDokumentenverwaltung::btAnzeigenClick);
    QAction* deleteItem = pmGrid->addAction("Dokument löschen");
    connect(deleteItem, &QAction::triggered, this, &TfrmDokumentenverwaltung::btDeleteClick);
    pmGrid->addSeparator();
    QAction* properties = pmGrid->addAction("Dokumenteigenschaften ändern...");
    connect(properties, &QAction::triggered, this, &TfrmDokumentenverwaltung::mnuEigenschaftenClick);
    mnuUpdate = pmGrid->addAction("Dokument nach Änderung aktualisieren");
    connect(mnuUpdate, &QAction::triggered, this, &TfrmDokumentenverwaltung::mnuUpdateClick);
    connect(pmGrid->addAction("Dokument speichern unter..."), &QAction::triggered, this,
            &TfrmDokumentenverwaltung::mnuExportClick);
    // The states are worked out each time the menu opens, since they depend on the row selected at
    // that moment and on a file that can appear or vanish while the dialog is open.
    connect(pmGrid, &QMenu::aboutToShow, this, [this, deleteItem, properties] {
        // The documents of a read-only book are shown, printed and saved
        // as files, never changed.
        const bool writable = !KVProg->ReadOnly;
        const int row = sgDokumente->currentRow();
        const std::int32_t id = RowID(row);
        deleteItem->setEnabled(writable);
        properties->setEnabled(writable);
        // Updating reads the document back from its temporary file, so the command needs a row
        // with a valid id and that file on disk. mnuUpdateClick builds the name in the same way
        // from id and type.
        mnuUpdate->setEnabled(writable && id >= 0 && QFile::exists(DocTempFileName(id, Cell(row, cTyp))));
    });
    connect(sgDokumente, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmGrid->popup(sgDokumente->viewport()->mapToGlobal(at)); });

    auto* bottom = new QWidget(this);
    bottom->setObjectName("pnBottom");
    btDelete = new QPushButton("Löschen", bottom);
    btDelete->setObjectName("btDelete");
    btDelete->setToolTip("Ausgewähltes Dokument löschen");
    btDelete->setEnabled(!KVProg->ReadOnly);
    btDrucken = new QPushButton(" Drucken", bottom);
    btDrucken->setObjectName("btDrucken");
    btAnzeigen = new QPushButton(" Anzeigen", bottom);
    btAnzeigen->setObjectName("btAnzeigen");
    btAnzeigen->setToolTip("Ausgewähltes Dokument anzeigen");
    // With autoDefault on, Enter in the address field would also press one of these buttons; it
    // should just reload the list through returnPressed.
    for (QPushButton* b : {btDelete, btDrucken, btAnzeigen})
        b->setAutoDefault(false);
    pbProgress = new QProgressBar(bottom);
    pbProgress->setObjectName("pbProgress");
    pbProgress->hide();
    pmPrint = new QMenu(this);
    pmPrint->setObjectName("pmPrint");
    connect(pmPrint->addAction("Liste drucken..."), &QAction::triggered, this,
            &TfrmDokumentenverwaltung::mnuListeDruckenClick);
    connect(pmPrint->addAction("Alle Dokumente hintereinander drucken"), &QAction::triggered, this,
            &TfrmDokumentenverwaltung::mnuAlleDruckenClick);
    connect(pmPrint->addAction("Alle Dokumente in eine PDF-Datei speichern..."), &QAction::triggered, this,
            &TfrmDokumentenverwaltung::mnuAllePDFClick);
    auto* bl = new QHBoxLayout(bottom);
    bl->addWidget(btDelete);
    bl->addWidget(pbProgress, 1);
    bl->addStretch(1);
    bl->addWidget(btDrucken);
    bl->addWidget(btAnzeigen);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(top);
    layout->addWidget(sgDokumente, 1);
    layout->addWidget(bottom);
    resize(900, 560);

    // QComboBox::activated and QCheckBox::clicked report user actions and not changes made by
    // code, so filling the boxes in execute does not start a load for each step.
    connect(eZeitraum, &QComboBox::activated, this, [this] { LoadDocumentOverview(); });
    connect(eKategorie, &QComboBox::activated, this, [this] { LoadDocumentOverview(); });
    // Choosing a type drops the address filter, so the list then shows that type for all
    // addresses. The field is cleared first because the load reads it.
    connect(eDocTyp, &QComboBox::activated, this, [this] {
        ePID->clear();
        LoadDocumentOverview();
    });
    connect(cbTermin, &QCheckBox::clicked, this, [this] { LoadDocumentOverview(); });
    connect(ePID, &QLineEdit::returnPressed, this, [this] { LoadDocumentOverview(); });
    connect(btAlle, &QPushButton::clicked, this, &TfrmDokumentenverwaltung::btAlleClick);
    connect(btAnzeigen, &QPushButton::clicked, this, &TfrmDokumentenverwaltung::btAnzeigenClick);
    connect(btDelete, &QPushButton::clicked, this, &TfrmDokumentenverwaltung::btDeleteClick);
    connect(sgDokumente, &QTableWidget::cellDoubleClicked, this, [this](int, int) { btAnzeigenClick(); });
    connect(btDrucken, &QPushButton::clicked, this, [this, bottom] {
        pmPrint->popup(mapToGlobal(QPoint(btDrucken->mapTo(this, QPoint(0, 0)).x() - 15, bottom->y() - 50)));
    });
}

// Fills the filter boxes with the values found in the database, presets the current month and
// loads the list before the dialog appears. The address field and the due date box are not reset
// here and keep their state when the same object is executed again.
bool TfrmDokumentenverwaltung::execute()
{
    setWindowTitle(" Dokumentensammlung - " + KVProg->FDataBase);
    QStringList kategorien, typen;
    // A failure here is shown but does not stop the dialog; the lists then get at least their
    // "<alle>" entry below.
    try {
        LoadDistinctValues("Dokumente", "Kategorie", kategorien, "<alle>", false);
        LoadDistinctValues("Dokumente", "Typ", typen, "<alle>", false);
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
    // Index 0 has to be "<alle>" in both lists: LoadDocumentOverview treats index 0 as no filter,
    // so a real category in first place could never be filtered for.
    if (kategorien.isEmpty() || kategorien.first() != "<alle>")
        kategorien.prepend("<alle>");
    if (typen.isEmpty() || typen.first() != "<alle>")
        typen.prepend("<alle>");
    eKategorie->clear();
    eKategorie->addItems(kategorien);
    eDocTyp->clear();
    eDocTyp->addItems(typen);
    eZeitraum->setCurrentText("Monat");
    LoadDocumentOverview();
    return ui::ExecDialog(*this) == QDialog::Accepted;
}

bool TfrmDokumentenverwaltung::eventFilter(QObject* watched, QEvent* event)
{
    // A click into the empty address field takes the selected row's address.
    if (watched == ePID && event->type() == QEvent::MouseButtonPress && ePID->text().isEmpty()) {
        const int row = sgDokumente->currentRow();
        const QString pid = Cell(row, cANr);
        // Address number 0 is treated as no address, so the field stays empty and the list is not
        // narrowed. The same happens without a current row, for which Cell returns an empty text.
        ePID->setText(pid == "0" ? QString() : pid);
        LoadDocumentOverview();
        // LoadDocumentOverview ends by giving the focus to the grid, so it has to be fetched back
        // for typing.
        ePID->setFocus();
    }
    // The click is passed on, so the field still handles it normally and places its cursor.
    return QDialog::eventFilter(watched, event);
}

// Returns an empty text for row -1 and for a cell without an item, as in the blank row of an empty
// list, so callers need no check of their own.
QString TfrmDokumentenverwaltung::Cell(int row, int col) const
{
    const QTableWidgetItem* it = row >= 0 ? sgDokumente->item(row, col) : nullptr;
    return it ? it->text() : QString();
}

// An empty or non-numeric id cell gives -1. The commands test for this and so do nothing on the
// blank row.
std::int32_t TfrmDokumentenverwaltung::RowID(int row) const
{
    bool ok = false;
    const int id = Cell(row, cID).toInt(&ok);
    return ok ? id : -1;
}

std::int32_t TfrmDokumentenverwaltung::SelectedID() const
{
    return RowID(sgDokumente->currentRow());
}

// Reads the filters, works out the period, sets the titles, then queries and fills the grid. The
// values it leaves in aKategorie, FDocTyp, aDatumVon, aDatumBis and FListenTitel are what the list
// report uses later, so a changed filter has to pass through here before printing.
void TfrmDokumentenverwaltung::LoadDocumentOverview()
{
    if (loading_)
        return;
    // 1. Address number, category text and the list title.
    bool ok = false;
    // Empty or non-numeric input gives -1, which means all addresses. A typed negative number has
    // the same effect, since the filter is applied from 0 upwards.
    const int pid = ePID->text().trimmed().toInt(&ok);
    DokumentenverwaltungPID = ok ? pid : -1;
    DokumentenverwaltungKategorie = eKategorie->currentText();
    FListenTitel = "Kategorie: " + DokumentenverwaltungKategorie;
    if (DokumentenverwaltungPID >= 0)
        FListenTitel += "    Adresse: " + QString::number(DokumentenverwaltungPID);
    // The brackets of the "<alle>" entry are taken out for the report title: "Kategorie: <alle>"
    // becomes "Kategorie: alle".
    FListenTitel.remove('<').remove('>');
    // 2. Category and type.
    aKategorie = eKategorie->currentIndex() > 0 ? eKategorie->currentText() : QString();
    FDocTyp = eDocTyp->currentIndex() > 0 ? eDocTyp->currentText() : QString();
    // 3. The period.
    const QDate today = ui::CurrentDate();
    const int y = today.year();
    // This is today as a date without a time, which the comparisons with aDatumVon and with the
    // due dates below rely on.
    const rtl::TDateTime now = ui::FromQDate(today);
    aZeitraum = eZeitraum->currentText();
    auto d = [](int yy, int m, int dd) { return ui::FromQDate(QDate(yy, m, dd)); };
    const QString& z = aZeitraum;
    if (z == "Jahr") {
        aDatumVon = d(y, 1, 1), aDatumBis = d(y, 12, 31);
    } else if (z == "Monat") {
        aDatumVon = MonthStart(now), aDatumBis = MonthEnd(now);
    } else if (z == "Woche") {
        aDatumVon = WeekStart(now), aDatumBis = WeekEnd(now);
    } else if (z == "Heute") {
        aDatumVon = now, aDatumBis = now;
    } else if (z == "1. Halbjahr") {
        aDatumVon = d(y, 1, 1), aDatumBis = d(y, 6, 30);
    } else if (z == "2. Halbjahr") {
        aDatumVon = d(y, 7, 1), aDatumBis = d(y, 12, 31);
    } else if (z == "1. Quartal") {
        aDatumVon = d(y, 1, 1), aDatumBis = d(y, 3, 31);
    } else if (z == "2. Quartal") {
        aDatumVon = d(y, 4, 1), aDatumBis = d(y, 6, 30);
    } else if (z == "3. Quartal") {
        aDatumVon = d(y, 7, 1), aDatumBis = d(y, 9, 30);
    } else if (z == "4. Quartal") {
        aDatumVon = d(y, 10, 1), aDatumBis = d(y, 12, 31);
    } else if (z == "Schuljahr") {
        aDatumVon = SchoolYearStart(now), aDatumBis = SchoolYearEnd(now);
    } else if (z == "Schulhalbjahr") {
        aDatumVon = SchoolHalfYearStart(now), aDatumBis = SchoolHalfYearEnd(now);
    } else {
        // Reached for "<alle>". Zero means an open bound: the conditions below are added for
        // values above 1.
        aDatumVon = 0, aDatumBis = 0;
    }
    // Both bounds become whole days. The title compares the start with today for equality, and
    // SetOverviewParams adds nearly a full day to the end, so a leftover time would upset both.
    aDatumVon = std::floor(aDatumVon);
    aDatumBis = std::floor(aDatumBis);
    // 4. The title.
    QString title;
    // The test looks at the start date and not at the chosen entry, so each period that happens to
    // begin today also gets the weekday form, followed by its end date if that is later. With no
    // start date the title is just "Dokumente".
    if (aDatumVon != now)
        title = aDatumVon <= 0 ? QString("Dokumente  ") : "Dokumente     " + OverviewDate(aDatumVon);
    else
        title = "Dokumente        " + QLocale(QLocale::German).toString(today, "dddd") + "  " + OverviewDate(now);
    if (aDatumBis > aDatumVon)
        title += " - " + OverviewDate(aDatumBis);
    lbProgName->setText(title);

    // 5. Grid reset and the statement.
    const bool notiz = FDocTyp == "NOTIZ";
    sgDokumente->clearContents();
    sgDokumente->setRowCount(0);
    sgDokumente->horizontalHeader()->setDefaultSectionSize(60);
    sgDokumente->setColumnWidth(cDatum, 100);
    sgDokumente->setColumnWidth(cTyp, 100);
    sgDokumente->setColumnWidth(cAdresse, 250);
    sgDokumente->setColumnWidth(cTermin, 85); // a whole date in the desktop's font
    sgDokumente->setColumnWidth(cS, 30);
    sgDokumente->setColumnWidth(cEintrag, 300);
    sgDokumente->horizontalHeader()->setStretchLastSection(false);
    sgDokumente->horizontalHeader()->setSectionResizeMode(cEintrag, QHeaderView::Stretch);
    sgDokumente->horizontalHeader()->setFixedHeight(22);
    // Notes show their text below the title and get higher rows from the start; they are fitted to
    // their contents after loading.
    sgDokumente->verticalHeader()->setDefaultSectionSize(notiz ? 80 : 35);
    for (int c : {cID, cTyp, cKategorie, cStatus})
        sgDokumente->setColumnHidden(c, true);
    // The address text is taken from s.ID while the join runs over s.AID. As an inner join it
    // leaves out documents whose PID has no matching address. The fixed WHERE condition lets each
    // filter below be appended with AND, whichever of them are set.
    QStringList sql{"SELECT d.ID, d.ID AS DID, d.PID, d.DatumE, d.DatumV, d.Status, d.Bezeichnung, d.Bemerkung, "
                    "d.Daten, d.Typ, d.Kategorie",
                    ",s.ID AS PIDBezeichnung", "FROM Dokumente d", "JOIN Adressen s ON (d.PID=s.AID)",
                    "WHERE ID IS NOT NULL"};
    if (!FDocTyp.isEmpty())
        sql << "AND TYP=:DocTyp";
    if (!aKategorie.isEmpty())
        sql << "AND (d.Kategorie=:DocKategorie)";
    if (aDatumVon > 1)
        sql << "AND DatumE>=:DatumA";
    if (aDatumBis > 1)
        sql << "AND DatumE<=:DatumE";
    // Written straight into the statement, which is possible because the value is an integer and
    // not the typed text.
    if (DokumentenverwaltungPID >= 0)
        sql << "AND d.PID=" + QString::number(DokumentenverwaltungPID);
    // With the due date filter the nearest dates come first; otherwise the newest documents do.
    if (cbTermin->isChecked())
        sql << "AND DatumV>:DatumV" << "ORDER BY DatumV, PIDBezeichnung";
    else
        sql << "ORDER BY DatumE DESC, PIDBezeichnung";
    TQUELDAQuery& q = *dmData->Qy;
    q.Close();
    // Separates a failed open from an empty result: the first ends in the repair hint below, the
    // second in a blank row and a count of 0.
    bool open = false;
    try {
        const QString text = sql.join("\n");
        KVQuerySetSQL(q, text);
        // The global holds the text of the combo box. The parameter exists only if the index is
        // above 0, so "<alle>" is never bound as a category.
        if (text.contains(":DocKategorie"))
            KVQueryParam(q, "DocKategorie")->SetAsString(DokumentenverwaltungKategorie.toStdString());
        SetOverviewParams(q, text, aDatumVon, aDatumBis, FDocTyp);
        q.Open();
        open = true;
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
    if (!open) {
        ShowMessageBox(this, "Datenfehler 301",
                       "Dokumentensammlung konnte nicht gelesen werden.<br><br>Bitte führen Sie die "
                       "Reparaturfunktion aus (Datei>Datensicherung>Reparieren).",
                       "W");
        // The blank row has no items, so RowID gives -1 and the row commands find no document to
        // work on.
        sgDokumente->setRowCount(1);
        return;
    }
    // 7. One grid row per result row.
    ui::ShowHourGlass();
    int rows = 0;
    // A NULL becomes an empty text here and 0 in the date helper below, so the row code can treat
    // missing values as empty or as no date.
    auto str = [&](const char* name) {
        const data::TField* f = q.FieldByName(name);
        return f->IsNull() ? QString() : QString::fromStdString(f->AsString());
    };
    auto date = [&](const char* name) {
        const data::TField* f = q.FieldByName(name);
        return f->IsNull() ? rtl::TDateTime(0) : f->AsDateTime();
    };
    const QIcon icon7 = OverviewStatusIcon(7), icon8 = OverviewStatusIcon(8);
    for (q.First(); !q.Eof(); q.Next()) {
        sgDokumente->insertRow(rows);
        const QString typ = str("Typ");
        // The entry cell is rendered as HTML by the delegate, so database text has to be escaped;
        // a title such as "A < B" would otherwise be read as markup.
        QString entry = "<b>" + str("Bezeichnung").toHtmlEscaped() + "</b>";
        if (notiz) {
            // The content of a note is stored as Windows-1252 bytes and has to be converted before
            // it becomes a QString, or umlauts would be damaged.
            const QString daten = QString::fromStdString(rtl::Win1252ToUtf8(KVFieldBytes(q.FieldByName("Daten"))));
            // Line breaks are replaced after escaping, so the inserted tags survive. The pair of
            // carriage return and line feed goes first; the other way round, each break would
            // leave a stray carriage return behind.
            for (const QString& part : {daten, str("Bemerkung")})
                if (!part.isEmpty())
                    entry += "<br>" + part.toHtmlEscaped().replace("\r\n", "<br>").replace("\n", "<br>");
        }
        const rtl::TDateTime termin = date("DatumV");
        // The entries follow the order of OverviewCol, with the last one, for column "S", left
        // empty because that cell shows an icon. A due date of 1 or less counts as not set.
        const QString cells[11] = {str("ID"),          typ,           OverviewDate(date("DatumE")), entry,
                                   str("PIDBezeichnung"), str("PID"), str("DID"),              str("Kategorie"),
                                   str("Status"),     termin > 1 ? OverviewDate(termin) : QString(), QString()};
        for (int c = 0; c < 11; ++c) {
            auto* it = new QTableWidgetItem(cells[c]);
            if (c == cANr || c == cDocID || c == cTermin || c == cS)
                it->setTextAlignment(Qt::AlignCenter);
            sgDokumente->setItem(rows, c, it);
        }
        const QIcon typeIcon = OverviewTypeIcon(typ);
        if (!typeIcon.isNull())
            sgDokumente->item(rows, cDatum)->setData(Qt::UserRole, typeIcon);
        // Status set or due date passed: 7; due today or later: 8.
        QIcon status;
        if (str("Status").toInt() > 0)
            status = icon7;
        // A due date overrides the icon from the status. With Status 1 and a due date of tomorrow
        // the row shows icon 8, with a due date of yesterday icon 7. Rounding down makes a date
        // due today count as not yet passed, whatever its time.
        if (termin > 1)
            status = std::floor(termin) < now ? icon7 : icon8;
        if (!status.isNull())
            sgDokumente->item(rows, cS)->setData(Qt::UserRole, status);
        ++rows;
    }
    q.Close();
    ui::ResetCursor();
    // Gives the grid one empty row. The counter rows stays 0, so the label shows 0 and the buttons
    // are hidden.
    if (rows == 0)
        sgDokumente->setRowCount(1);
    sgDokumente->resizeColumnToContents(cDatum);
    // The type icon is painted by the delegate and not counted in the fitted width, so at least
    // 100 pixels are kept.
    sgDokumente->setColumnWidth(cDatum, std::max(100, sgDokumente->columnWidth(cDatum)));
    if (notiz)
        sgDokumente->resizeRowsToContents();
    lbAnzahl->setText(QString::number(rows));
    for (QPushButton* b : {btDrucken, btAnzeigen, btDelete})
        b->setVisible(rows > 0);
    // Row 0 becomes current so that the commands have a document at once. The cell is in a visible
    // column, since ID and type are hidden.
    if (rows > 0)
        sgDokumente->setCurrentCell(0, cEintrag);
    sgDokumente->setFocus();
}

// Sets each filter to its first entry or to empty. While loading_ is set, LoadDocumentOverview
// returns at once, so no list is read from half-reset filters; the flag has to be cleared before
// the final call, or nothing would load.
void TfrmDokumentenverwaltung::btAlleClick()
{
    loading_ = true;
    eZeitraum->setCurrentIndex(0);
    eKategorie->setCurrentIndex(0);
    eDocTyp->setCurrentIndex(0);
    ePID->clear();
    cbTermin->setChecked(false);
    loading_ = false;
    LoadDocumentOverview();
}

// Chooses the viewer by the type in the hidden column: notes get their own dialog, word-processor
// texts go to the text window, pictures to the image viewer and everything else to
// OpenDocStandardprogramm. Only the note branch reloads, and only if DLGNotiz returns true.
void TfrmDokumentenverwaltung::btAnzeigenClick()
{
    const int row = sgDokumente->currentRow();
    const std::int32_t id = RowID(row);
    if (id < 0)
        return;
    const std::int32_t pid = Cell(row, cANr).toInt();
    const QString typ = Cell(row, cTyp);
    try {
        if (typ == "NOTIZ") {
            if (KVDokumente->DLGNotiz(this, id, pid, "NOTIZ"))
                LoadDocumentOverview();
        } else if (typ == "PMD" || typ == "QVZ" || typ == "TXT") {
            // DokumentenverwaltungShowWPDBText is tested first, as it may be unset; calling it
            // then would fail.
            if (DokumentenverwaltungShowWPDBText)
                DokumentenverwaltungShowWPDBText(this, pid, id);
        } else if (typ == "JPG" || typ == "TIF" || typ == "BMP" || typ == "PNG") {
            KVDokumente->OpenDocImage(this, id);
        } else {
            KVDokumente->OpenDocStandardprogramm(id);
        }
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
}

void TfrmDokumentenverwaltung::btDeleteClick()
{
    try {
        // The list is read again only if DeleteID returns true; otherwise the grid and the
        // selected row stay as they are.
        if (KVDokumente->DeleteID(SelectedID(), false))
            LoadDocumentOverview();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
}

// Hands the selected document to SaveDocDLG and reloads afterwards in every case, also after an
// error, so the grid shows what is stored. The reload moves the selection back to the first row.
void TfrmDokumentenverwaltung::mnuEigenschaftenClick()
{
    const int row = sgDokumente->currentRow();
    const std::int32_t id = RowID(row);
    if (id < 0)
        return;
    try {
        KVDokumente->SaveDocDLG(this, id, Cell(row, cANr).toInt(), Cell(row, cTyp), QString(), QString(), QString(),
                                Cell(row, cAdresse));
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
    LoadDocumentOverview();
}

void TfrmDokumentenverwaltung::mnuUpdateClick()
{
    const int row = sgDokumente->currentRow();
    const std::int32_t id = RowID(row);
    if (id < 0)
        return;
    try {
        KVDokumente->UpdateDoc(id, DocTempFileName(id, Cell(row, cTyp)), false);
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
}

void TfrmDokumentenverwaltung::mnuExportClick()
{
    const std::int32_t id = SelectedID();
    if (id < 0)
        return;
    try {
        KVDokumente->ExportDoc(id);
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
}

void TfrmDokumentenverwaltung::mnuListeDruckenClick()
{
    // 1. The template.
    QString name = aKategorie.isEmpty() && FDocTyp != "NOTIZ" ? "Liste_Dokumentensammlung"
                                                             : "Liste_DokumentensammlungText";
    if (DokumentenverwaltungPID >= 0)
        name = "Liste_DokumentensammlungPID";
    const QString file = KVProg->TemplateDir() + "Programm/" + name + ".fr3";
    // 2. The title; 3. the print query.
    ReportTitle = FListenTitel;
    // Built from the members of the last load, so period, type, category and address match the
    // screen; the due date box is read directly. Unlike on the screen, the list with due dates is
    // sorted with the latest first.
    QStringList sql{"SELECT d.*", ",p.ID AS PIDBezeichnung", "FROM Dokumente d", "JOIN Adressen p ON (d.PID=p.AID)",
                    "WHERE ID IS NOT NULL"};
    if (DokumentenverwaltungPID >= 0)
        sql << "AND d.PID=:PID";
    if (!aKategorie.isEmpty())
        sql << "AND d.Kategorie=:Kategorie";
    if (!FDocTyp.isEmpty())
        sql << "AND d.Typ=:DocTyp";
    if (aDatumVon > 1)
        sql << "AND d.DatumE>=:DatumA";
    if (aDatumBis > 1)
        sql << "AND d.DatumE<=:DatumE";
    if (cbTermin->isChecked())
        sql << "AND DatumV>:DatumV" << "ORDER BY DatumV DESC, PIDBezeichnung";
    else
        sql << "ORDER BY DatumE DESC, PIDBezeichnung";
    // A query of its own for printing, apart from the one used to fill the grid.
    TQUELDAQuery& q = *dmData->QYPrint;
    q.Close();
    try {
        const QString text = sql.join("\n");
        KVQuerySetSQL(q, text);
        if (text.contains(":PID"))
            KVQueryParam(q, "PID")->SetAsInteger(DokumentenverwaltungPID);
        if (text.contains(":Kategorie"))
            KVQueryParam(q, "Kategorie")->SetAsString(aKategorie.toStdString());
        SetOverviewParams(q, text, aDatumVon, aDatumBis, FDocTyp);
        q.Open();
    } catch (const std::exception&) {
        // Errors while opening are not reported here: the empty result is.
    }
    // 4. The preview.
    if (!q.Active() || q.IsEmpty()) {
        // Reached both when opening failed and when no row matched; the user sees the same
        // message.
        q.Close();
        ShowMessageBox(this, "Keine Daten", "Keine zur Auswahl passenden Daten vorhanden.", "I");
        return;
    }
    try {
        TfrmPreviewFR preview(this);
        // A missing template file is passed on as an empty name. The preview works on the open
        // query, so it is closed only after execute has returned.
        preview.execute("Formular ", QFile::exists(file) ? file : QString(), &q, "FR3_" + name);
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
    q.Close();
}

void TfrmDokumentenverwaltung::mnuAlleDruckenClick()
{
    if (AskTwoButtons(this, "Alle Dokumente drucken?",
                      "<b>Möchten Sie alle in der Gesamtübersicht ausgewählten Dokumente hintereinander "
                      "ausdrucken?</b><br><br>Gedruckt werden alle Dokumente, die mit der eingebauten "
                      "Textverarbeitung erstellt wurden (Typ PMV, PMD, TXT, RTF, NOTIZ).<br><br>Andere Dateitypen "
                      "können mit der zugehörigen Anwendung ausgedruckt werden.",
                      "Dokument drucken", "Abbrechen") != 1)
        return;
    // The empty name makes PrintAll send the documents to the printer.
    PrintAll(QString());
}

void TfrmDokumentenverwaltung::mnuAllePDFClick()
{
    if (AskTwoButtons(this, "Alle Dokumente als PDF speichern?",
                      "<b>Möchten Sie alle in der Gesamtübersicht ausgewählten Dokumente in eine PDF-Datei "
                      "speichern?</b><br><br>Berücksichtigt werden alle Dokumente, die mit der eingebauten "
                      "Textverarbeitung erstellt wurden (Typ PMV, PMD, TXT, RTF).<br><br>Andere Dateitypen können "
                      "mit der zugehörigen Anwendung verarbeitet werden.",
                      "PDF speichern", "Abbrechen") != 1)
        return;
    ui::FileChooserOptions o;
    o.title = "Dokument speichern unter...";
    o.fileName = "*.pdf";
    o.filter = "PDF-Datei (*.pdf)|*.pdf";
    o.defaultSuffix = "pdf";
    o.overwritePrompt = true;
    // An empty name means that the user cancelled. It must not reach PrintAll, which would take it
    // as an order to print on paper.
    const QString file = ui::ChooseSaveFile(this, o);
    if (file.isEmpty())
        return;
    PrintAll(file);
}

// Goes through the grid rows, loads each printable document and sends it either to one PDF file
// or, after the loop, to a single print job. An empty pdfFile selects the printer. Errors are
// reported once, and the button, wait window, progress bar and cursor are restored on either path.
void TfrmDokumentenverwaltung::PrintAll(const QString& pdfFile)
{
    const bool pdf = !pdfFile.isEmpty();
    btDrucken->setEnabled(false);
    ui::ShowHourGlass();
    KVProg->ShowWaitInfo(pdf ? "PDF speichern" : "Dokument drucken");
    // The bar is set to the row index, so its maximum is the last index: 20 rows give 0 to 19.
    pbProgress->setMaximum(std::max(0, sgDokumente->rowCount() - 1));
    pbProgress->setValue(0);
    pbProgress->show();
    // Every document is painted with its own background picture.
    std::vector<std::unique_ptr<wp::Document>> docs;
    auto hooksFor = [](const wp::Document* doc) {
        wp::PaintHooks h;
        h.textObjectText = &TfrmDokumentenverwaltung::OverviewTextObjText;
        h.pageBackground = [doc](QPainter& p, const QRect& page, int rx, int ry, wp::PaintMode, int) {
            PaintPageBackground(*doc, p, page, rx, ry);
        };
        return h;
    };
    try {
        std::unique_ptr<wp::PdfWriter> writer;
        if (pdf) {
            wp::PdfOptions options;
            options.creator = KVProg->PName;
            options.plainHyperlinks = true;
            writer = std::make_unique<wp::PdfWriter>(pdfFile, options);
        }
        for (int row = 0; row < sgDokumente->rowCount(); ++row) {
            const std::int32_t id = RowID(row);
            // The id test skips the blank row of an empty list, the type test those documents the
            // built-in word processor does not print.
            if (id >= 0 && OverviewPrintedType(Cell(row, cTyp))) {
                KVProg->ShowWaitInfo("Dokument " + QString::number(id));
                // GetDocAsString returns text, but the loader is given bytes, so the content is
                // turned back into Windows-1252 first.
                const std::string bytes = rtl::Utf8ToWin1252(KVDokumente->GetDocAsString(id).toStdString());
                auto doc = std::make_unique<wp::Document>(
                    wp::LoadDocument(QByteArray::fromStdString(bytes), QStringLiteral("AUTO")));
                // Each section gets the same page size, whatever the document had stored, so the
                // joined output has uniform pages.
                for (wp::Section& s : doc->sections)
                    s.pageWidth = 11906, s.pageHeight = 16838;
                // A document without content is dropped and would otherwise add an empty page.
                if (!doc->IsEmpty()) {
                    if (writer)
                        writer->AddDocument(*doc, hooksFor(doc.get()));
                    docs.push_back(std::move(doc));
                }
            }
            pbProgress->setValue(row);
        }
        if (writer) {
            // Finish reports failure by its return value; the exception takes it to the same
            // message as errors from loading or painting.
            if (!writer->Finish())
                throw std::runtime_error("Die PDF-Datei konnte nicht geschrieben werden.");
        } else if (!docs.empty()) {
            // One job; each document keeps its own background painter.
            std::vector<const wp::Document*> list;
            for (const auto& d : docs)
                list.push_back(d.get());
            wp::PrintOptions options;
            options.title = "KVX Text - Dokumentensammlung";
            options.printerName = "@@DEFAULT@@";
            wp::PaintHooks hooks;
            hooks.textObjectText = &TfrmDokumentenverwaltung::OverviewTextObjText;
            // The print layer lays out each document anew and counts its
            // pages from 1: every first page moves on to the next document.
            auto current = std::make_shared<int>(-1);
            // Two documents with 2 and 1 pages arrive with page numbers 1, 2, 1, so the counter
            // goes 0, 0, 1 and picks the right background each time. The counter is held by a
            // shared pointer because copies of the hook have to share one state.
            hooks.pageBackground = [list, current](QPainter& p, const QRect& page, int rx, int ry, wp::PaintMode,
                                                   int no) {
                if (no == 1)
                    ++*current;
                if (*current >= 0 && *current < int(list.size()))
                    PaintPageBackground(*list[*current], p, page, rx, ry);
            };
            wp::PrintDocuments(list, options, hooks, this);
        }
    } catch (const std::exception& e) {
        // The wait window goes before the message is shown, so it does not stand beside or over
        // it. Execution then continues with the clean-up below.
        KVProg->HideWaitInfo();
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
    KVProg->HideWaitInfo();
    pbProgress->hide();
    btDrucken->setEnabled(true);
    ui::ResetCursor();
    if (pdf && QFile::exists(pdfFile))
        ui::ShellOpen(pdfFile);
}

// Supplies the text for the two checkbox object names; false for all others signals that no text
// was supplied here.
bool TfrmDokumentenverwaltung::OverviewTextObjText(const wp::Inline& object, QString& text, wp::CharAttr& attr)
{
    if (object.name != "FORMCHECKBOX" && object.name != "ANKREUZFELD")
        return false;
    return formtools::CheckboxText(object, text, attr);
}

// Draws the picture named in the document variable "HG", which holds five parts split by
// semicolons: file name, left, top, width and height. Whatever is missing or unsuitable ends the
// function without a message, and the page is painted without a background.
void TfrmDokumentenverwaltung::PaintPageBackground(const wp::Document& doc, QPainter& p, const QRect& page, int resX,
                                                   int resY)
{
    const QStringList f = doc.Variable("HG").split(';');
    if (f.size() < 5)
        return;
    const QString name = f[0].trimmed();
    // The picture is a file of the address book's folder, by name only.
    if (name.isEmpty() || name.contains('/') || name.contains('\\') || name.contains(".."))
        return;
    const QString upper = name.toUpper();
    QString ext;
    // The picture format is taken from the name, not from the content; a name with none of these
    // three endings is not drawn.
    if (upper.contains(".BMP"))
        ext = "bmp";
    else if (upper.contains(".WMF"))
        ext = "wmf";
    else if (upper.contains(".JPG"))
        ext = "jpg";
    else
        return;
    // The folder is searched by comparing upper-case names, so "Logo.JPG" in the document also
    // finds "logo.jpg" on a file system that distinguishes case.
    const QDir dir(dmData->DBDir());
    QString path;
    for (const QString& entry : dir.entryList(QDir::Files))
        if (entry.toUpper() == upper)
            path = dir.filePath(entry);
    if (path.isEmpty())
        return;
    // Painting asks nothing: a picture past the bound for pictures is left out.
    const ui::WholeFileRead read = ui::ReadWholeFile(path, ui::WholeFileKind::Picture);
    const QByteArray& data = read.bytes;
    if (!read.Read() || data.isEmpty())
        return;
    // The numbers are hundredths of a centimetre: "logo.jpg;150;200;1800;2500" puts the picture
    // 1.5 cm from the left and 2 cm from the top of the page, 18 cm wide and 25 cm high. Text that
    // is not a whole number counts as 0.
    auto num = [&](int i) { return f[i].trimmed().toInt() / 100.0; };
    const int left = page.left() + formtools::CmToPixels(num(1), resX);
    const int top = page.top() + formtools::CmToPixels(num(2), resY);
    const QRect box(left, top, formtools::CmToPixels(num(3), resX), formtools::CmToPixels(num(4), resY));
    wp::DrawPictureData(p, data, ext, box);
}
