// Address data sheet: layout, change tracking, load, save, new, duplicate,
// delete, search and navigation.
#include "addresses/sheet/fDatenblatt.h"

#include "program/core/EngineMessages.h"
#include "program/core/Kvdate.h"
#include "program/data/ColumnLimits.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/data/KVQuery.h"
#include "program/data/LoadedRow.h"
#include "program/core/KVWindows.h"
#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Variant.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <initializer_list>
#include <memory>

namespace {

// Upper case with the case map that the engine uses (one character to one).
QString DatenblattUpperCase(const QString& text)
{
    // The way through Windows-1252 keeps the length of the text: QString::toUpper() would make
    // "SS" of "ß" and could push a value past its column's length.
    return QString::fromStdString(rtl::Win1252ToUtf8(rtl::UpperCase(rtl::Utf8ToWin1252(text.toStdString()))));
}

// The platform's message dialog: error icon, one OK button.
void DatenblattErrorDialog(QWidget* owner, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text, QMessageBox::Ok, owner);
    box.setObjectName("MessageDlg");
    // The text can contain an engine message; as plain text its angle brackets are shown and not
    // read as markup.
    box.setTextFormat(Qt::PlainText);
    ui::ExecDialog(box);
}

// Closes a query when a step ends, also by an exception.
struct DatenblattQueryCloser {
    TQUELDAQuery& q;
    ~DatenblattQueryCloser()
    {
        // A destructor must not let an exception out: during the unwinding of another one that
        // would end the program.
        try {
            q.Close();
        } catch (...) {
        }
    }
};

// The contact grid's row labels and the columns behind the rows.
const char* const kDatenblattKontaktLabels[6] = {" Telefon 1", " Telefon 2", " Telefon 3",
                                                 " Fax",       " E-Mail",    " Internet"};
// The index is the row in sgKontakte, and SaveAddress() uses the same names as parameters. Labels
// and columns must therefore keep one order. LoadAddress() also counts on e-mail in row 4 and
// internet in row 5.
const char* const kDatenblattKontaktColumns[6] = {"Telefon1", "Telefon2", "Telefon3", "Fax", "EMail", "Internet"};

// The columns the sheet shows and writes, with the captions it shows for
// them: what a save checks against the stored record.
std::vector<LoadedRow::Column> DatenblattLoadedColumns()
{
    // A column that SaveAddress() takes from the user's input belongs in this list, or a change
    // made to it by another user would go unnoticed. Status, DatumE and DatumB are written too but
    // are left out, because the program sets them itself. Columns shown in one line of the sheet,
    // such as Name1 to Name3, share a caption.
    return {{"ID", "Kurzbezeichnung"},     {"Kategorie", "Kategorie"},   {"Anrede", "Anrede"},
            {"Name1", "Name"},             {"Name2", "Name"},            {"Name3", "Name"},
            {"Strasse", "Straße, Hausnr."}, {"HausNr", "Straße, Hausnr."}, {"Staat", "Staat"},
            {"PLZ", "PLZ, Ort"},           {"Ort", "PLZ, Ort"},          {"Ortsteil", "Ortsteil"},
            {"Telefon1", "Telefon 1"},     {"Telefon2", "Telefon 2"},    {"Telefon3", "Telefon 3"},
            {"Fax", "Fax"},                {"EMail", "E-Mail"},          {"Internet", "Internet"},
            {"Geschlecht", "Geschlecht"},  {"Geburtstag", "Geburtstag"}, {"Briefanrede", "Briefanrede"},
            {"Bemerkung", "Bemerkungen"},  {"KundenNr", "Kunden-Nr."},   {"KontoInhaber", "Kontoinhaber"},
            {"Bank", "Bank"},              {"IBAN", "IBAN"},             {"BIC", "BIC"},
            {"M0", "Markierung [M]"}};
}

// The contact cells' editor takes at most the length of the row's column.
class DatenblattKontaktDelegate : public QStyledItemDelegate {
public:
    // The lengths are held by reference and not copied: the delegate is created before a table has
    // been read, and ApplyFieldLengths() fills the array later.
    DatenblattKontaktDelegate(const int (&lengths)[6], QObject* parent) : QStyledItemDelegate(parent), lengths_(lengths) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The base class picks the editor by the cell's data, so the cast decides whether there is
        // a line edit to limit. A length of 0 leaves the editor without a limit.
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor); line && index.row() >= 0 && index.row() < 6 &&
                                                              lengths_[index.row()] > 0)
            LimitEditToColumn(line, lengths_[index.row()], QString(kDatenblattKontaktLabels[index.row()]).trimmed());
        return editor;
    }

private:
    const int (&lengths_)[6];
};

// A changed field's background: the platform's base colour with a touch of
// its highlight, calm in light and dark palettes.
QColor DatenblattChangedColour(const QPalette& palette)
{
    const QColor base = palette.color(QPalette::Base);
    const QColor mark = palette.color(QPalette::Highlight);
    // Four parts base and one part highlight: a base value of 255 and a highlight of 0 give (1020
    // + 0) / 5 = 204.
    const auto mix = [](int a, int b) { return (a * 4 + b) / 5; };
    return QColor(mix(base.red(), mark.red()), mix(base.green(), mark.green()), mix(base.blue(), mark.blue()));
}

} // namespace

TfrmDatenblatt::TfrmDatenblatt(QWidget* owner)
    : QDialog(owner), FLoadedRow("Adressen", "AID", DatenblattLoadedColumns())
{
    setObjectName("TfrmDatenblatt");
    pgcDaten = new QTabWidget(this);
    pgcDaten->setObjectName("pgcDaten");
    BuildHauptdaten();
    BuildZusatzdaten();
    BuildDokumente();
    BuildButtons();
    BuildTabCommands();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(pgcDaten, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(btPrior);
    row->addWidget(btNext);
    row->addWidget(btSearch);
    row->addWidget(lbDatumB);
    row->addStretch(1);
    row->addWidget(btNew);
    row->addWidget(btDelete);
    row->addWidget(btSave);
    row->addWidget(btCancel);
    row->addWidget(btEdit);
    row->addWidget(btClose);
    layout->addLayout(row);
    setFixedSize(750, 588);
    // This has to follow the Build calls: FormCreate() finds the edits and combo boxes with
    // findChildren(), and a control created later would not report its changes.
    FormCreate();
    // The form sees every key first (F-keys, paging, Enter as Tab).
    qApp->installEventFilter(this);
    if (dmData) {
        // Typed input not stored yet is asked about before the book closes
        // on a lost server; a book that closed closes the sheet, whoever met
        // the lost connection (the list behind it, say).
        dmData->WatchInput(this, [this] { return isVisible() && FDataChanged && !FReadOnly; });
        connect(dmData, &TdmData::ConnectionHandled, this, [this] {
            if (KVProg && !KVProg->DBOpen && isVisible()) {
                // The flag is dropped and QDialog::reject() is called directly, because the
                // sheet's own reject() would ask about saving into a book that is closed.
                FDataChanged = false;
                QDialog::reject();
            }
        });
    }
}

TfrmDatenblatt::~TfrmDatenblatt()
{
    // The filter sits on the whole application and would otherwise still be called while the sheet
    // is being taken apart.
    qApp->removeEventFilter(this);
}

void TfrmDatenblatt::BuildHauptdaten()
{
    tsHauptdaten = new QWidget(pgcDaten);
    tsHauptdaten->setObjectName("tsHauptdaten");
    auto edit = [](QWidget* parent, const char* name) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        return e;
    };
    auto combo = [](QWidget* parent, const char* name, const QStringList& items) {
        auto* c = new QComboBox(parent);
        c->setObjectName(name);
        c->setEditable(true);
        c->addItems(items);
        // Filling an empty combo box selects its first item, so without this line a sheet with no
        // data would show "Herr" as the form of address.
        c->setCurrentIndex(-1);
        return c;
    };
    dbBezeichnung = edit(tsHauptdaten, "dbBezeichnung");
    dbKategorie = combo(tsHauptdaten, "dbKategorie", {});
    dbKategorie->setMaxVisibleItems(20);
    dbAnrede = combo(tsHauptdaten, "dbAnrede", {"Herr", "Frau", "Herr und Frau", "Familie", "Firma", "Praxis"});
    dbName1 = edit(tsHauptdaten, "dbName1");
    dbName2 = edit(tsHauptdaten, "dbName2");
    dbName3 = edit(tsHauptdaten, "dbName3");
    dbStrasse = edit(tsHauptdaten, "dbStrasse");
    dbHausNr = edit(tsHauptdaten, "dbHausNr");
    dbStaat = edit(tsHauptdaten, "dbStaat");
    dbPLZ = edit(tsHauptdaten, "dbPLZ");
    dbOrt = edit(tsHauptdaten, "dbOrt");
    dbOrtsteil = edit(tsHauptdaten, "dbOrtsteil");
    dbGeburtsdatum = edit(tsHauptdaten, "dbGeburtsdatum");
    dbGeburtsdatum->setToolTip("Geburtsdatum (TT.MM.JJJJ)");
    lbAlter = new QLabel(tsHauptdaten);
    lbAlter->setObjectName("lbAlter");
    dbKundenNr = edit(tsHauptdaten, "dbKundenNr");
    dbGeschlecht = combo(tsHauptdaten, "dbGeschlecht", {"M", "W", "D"});
    dbMark = new QCheckBox("[M]", tsHauptdaten);
    dbMark->setObjectName("dbMark");
    dbMark->setToolTip("Markierung [M]");

    sgKontakte = new QTableWidget(6, 3, tsHauptdaten);
    sgKontakte->setObjectName("sgKontakte");
    sgKontakte->horizontalHeader()->setVisible(false);
    sgKontakte->verticalHeader()->setVisible(false);
    sgKontakte->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 3; ++c) {
            auto* item = new QTableWidgetItem;
            // The first two columns can be neither selected nor edited. Column 2 keeps the default
            // flags and is the only one that takes input.
            if (c < 2)
                item->setFlags(Qt::ItemIsEnabled);
            sgKontakte->setItem(r, c, item);
        }
    }
    // The six rows whole, without a scroll bar, each a line of text high.
    sgKontakte->verticalHeader()->setMinimumSectionSize(1);
    sgKontakte->verticalHeader()->setDefaultSectionSize(sgKontakte->fontMetrics().height() + 6);
    sgKontakte->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sgKontakte->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sgKontakte->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Six rows plus the frame above and below: a font 14 pixels high gives rows of 20 pixels and a
    // grid of 120 plus twice the frame width.
    sgKontakte->setFixedHeight(6 * sgKontakte->verticalHeader()->defaultSectionSize() + 2 * sgKontakte->frameWidth());
    sgKontakte->setItemDelegateForColumn(2, new DatenblattKontaktDelegate(FKontaktLengths, sgKontakte));

    imBild = new QLabel(tsHauptdaten);
    imBild->setObjectName("imBild");
    imBild->setFixedSize(118, 152);
    imBild->setFrameShape(QFrame::Box);
    auto tool = [this](const char* name, const QString& hint) {
        auto* b = new QToolButton(tsHauptdaten);
        b->setObjectName(name);
        b->setToolTip(hint);
        return b;
    };
    btEMail = tool("btEMail", "E-Mail-Programm starten");
    btInternet = tool("btInternet", "Internetseite aufrufen");
    btClipboard = tool("btClipboard", "Anschrift in Zwischenablage kopieren\r\n\r\nIn anderen Programmen können Sie die "
                                      "Daten durch Drücken von STRG+C einfügen");
    lbClipboard = new QLabel("Anschrift in Zwischenablage kopiert", tsHauptdaten);
    lbClipboard->setObjectName("lbClipboard");
    btKarteikarte = tool("btKarteikarte", "Karteikarte anzeigen");
    btEtikett = tool("btEtikett", "Etikett drucken");

    auto* g = new QGridLayout(tsHauptdaten);
    g->setVerticalSpacing(3);   // thirteen lines and the contact grid fit the fixed sheet
    int row = 0;
    // Adds one captioned line and moves row on. A single control spans the columns 1 and 2; a pair
    // gets one column each.
    auto line = [&](const QString& caption, QWidget* a, QWidget* b = nullptr) {
        g->addWidget(new QLabel(caption, tsHauptdaten), row, 0);
        if (b) {
            g->addWidget(a, row, 1);
            g->addWidget(b, row, 2);
        } else {
            g->addWidget(a, row, 1, 1, 2);
        }
        ++row;
    };
    line("Kurzbezeichnung", dbBezeichnung);
    line("Kategorie", dbKategorie);
    line("Anrede", dbAnrede);
    line("Name", dbName1);
    line(QString(), dbName2);
    line(QString(), dbName3);
    line("Straße, Hausnr.", dbStrasse, dbHausNr);
    line("Staat", dbStaat);
    g->setAlignment(dbStaat, Qt::AlignLeft);   // as wide as its column holds (ApplyFieldLengths)
    line("PLZ, Ort", dbPLZ, dbOrt);
    line("Ortsteil", dbOrtsteil);
    line("Geburtstag", dbGeburtsdatum, lbAlter);
    line("Kunden-Nr.", dbKundenNr);
    line("Geschlecht", dbGeschlecht, dbMark);
    g->addWidget(sgKontakte, row, 0, 1, 3);
    auto* side = new QVBoxLayout;
    side->addWidget(imBild);
    side->addWidget(btKarteikarte);
    side->addWidget(btEtikett);
    side->addWidget(btClipboard);
    side->addWidget(lbClipboard);
    side->addWidget(btEMail);
    side->addWidget(btInternet);
    side->addStretch(1);
    // row is 13 here, the line of the contact grid, so the side column spans the 14 lines from 0
    // to 13.
    g->addLayout(side, 0, 3, row + 1, 1);
    pgcDaten->addTab(tsHauptdaten, "Hauptdaten");
}

void TfrmDatenblatt::BuildZusatzdaten()
{
    tsZusatzdaten = new QWidget(pgcDaten);
    tsZusatzdaten->setObjectName("tsZusatzdaten");
    dbBriefanrede = new QComboBox(tsZusatzdaten);
    dbBriefanrede->setObjectName("dbBriefanrede");
    dbBriefanrede->setEditable(true);
    dbBriefanrede->addItems(
        {"Sehr geehrte Damen und Herren", "Sehr geehrter Herr", "Sehr geehrte Frau", "Guten Tag", "Hallo"});
    dbBriefanrede->setMaxVisibleItems(16);
    dbBriefanrede->setCurrentIndex(-1);
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(tsZusatzdaten);
        e->setObjectName(name);
        return e;
    };
    dbKontoInhaber = edit("dbKontoInhaber");
    dbBank = edit("dbBank");
    dbIBAN = edit("dbIBAN");
    dbBIC = edit("dbBIC");
    dbBemerkung = new QPlainTextEdit(tsZusatzdaten);
    dbBemerkung->setObjectName("dbBemerkung");
    lbGruppen = new QListWidget(tsZusatzdaten);
    lbGruppen->setObjectName("lbGruppen");
    auto* g = new QGridLayout(tsZusatzdaten);
    int row = 0;
    auto line = [&](const QString& caption, QWidget* w) {
        g->addWidget(new QLabel(caption, tsZusatzdaten), row, 0);
        g->addWidget(w, row, 1);
        ++row;
    };
    line("Briefanrede", dbBriefanrede);
    line("Kontoinhaber", dbKontoInhaber);
    line("Bank", dbBank);
    line("IBAN", dbIBAN);
    line("BIC", dbBIC);
    line("Bemerkungen", dbBemerkung);
    line("Mitglied in Gruppen", lbGruppen);
    pgcDaten->addTab(tsZusatzdaten, "Zusatzdaten");
}

void TfrmDatenblatt::BuildButtons()
{
    auto button = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        // Push buttons in a QDialog are auto-default and would answer Enter. In this sheet Enter
        // moves to the next field (see eventFilter()).
        b->setAutoDefault(false);
        return b;
    };
    btNew = button("btNew", "Neu");
    btDelete = button("btDelete", "Löschen");
    btSave = button("btSave", "Speichern");
    btCancel = button("btCancel", "Abbrechen");
    btSearch = button("btSearch", "Suchen");
    btPrior = button("btPrior", "<");
    btNext = button("btNext", ">");
    btClose = button("btClose", " Schließen");
    btEdit = button("btEdit", "Bearbeiten");
    // Save and cancel appear only through SetDataChanged(true), once there is input to store or
    // drop.
    btSave->setVisible(false);
    btCancel->setVisible(false);
    btEdit->setVisible(false);
    lbDatumB = new QLabel(this);
    lbDatumB->setObjectName("lbDatumB");
    lbDatumB->setToolTip("Letzte Datenänderung");
    pmnuTools = new QMenu(this);
    pmnuTools->setObjectName("pmnuTools");
    QAction* duplicate = pmnuTools->addAction("Adresse duplizieren");
    duplicate->setObjectName("pmnuDuplicate");
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmnuTools->popup(mapToGlobal(at)); });

    // The operations run inside RunGuarded(), because Qt does not support exceptions that leave a
    // slot.
    connect(btNew, &QPushButton::clicked, this, [this] { RunGuarded([this] { NewAddress(); }); });
    connect(btDelete, &QPushButton::clicked, this, [this] { RunGuarded([this] { DeleteAddress(); }); });
    connect(btSave, &QPushButton::clicked, this, [this] { RunGuarded([this] { SaveAddress(); }); });
    connect(btCancel, &QPushButton::clicked, this, [this] { RunGuarded([this] { CancelInput(); }); });
    connect(btSearch, &QPushButton::clicked, this, [this] { RunGuarded([this] { SearchAddress(); }); });
    connect(btPrior, &QPushButton::clicked, this, [this] { RunGuarded([this] { btPriorClick(btPrior); }); });
    connect(btNext, &QPushButton::clicked, this, [this] { RunGuarded([this] { btPriorClick(btNext); }); });
    // reject() is virtual, so this reaches the sheet's own version with its question about unsaved
    // input.
    connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(duplicate, &QAction::triggered, this, [this] { RunGuarded([this] { DuplicateAddress(); }); });
    connect(btEdit, &QPushButton::clicked, this, [this] {
        tsHauptdaten->setEnabled(true);
        UpdateSheetState();
    });
}

void TfrmDatenblatt::FormCreate()
{
    // Every edit, memo, combo box and the check box report changes.
    for (QLineEdit* e : findChildren<QLineEdit*>()) {
        if (qobject_cast<QComboBox*>(e->parentWidget()))
            continue;   // the combo box reports for its own edit
        connect(e, &QLineEdit::textChanged, this, [this, e] { ControlChanged(e); });
    }
    for (QComboBox* c : findChildren<QComboBox*>())
        connect(c, &QComboBox::currentTextChanged, this, [this, c] { ControlChanged(c); });
    connect(dbBemerkung, &QPlainTextEdit::textChanged, this, [this] { ControlChanged(dbBemerkung); });
    connect(dbMark, &QCheckBox::toggled, this, [this] { ControlChanged(dbMark); });
    connect(sgKontakte, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // The columns 0 and 1 are filled by code. Loading and clearing write column 2 while
        // FLoading is set; DuplicateAddress() writes it without the flag, so copied contacts count
        // as input.
        if (!FLoading && item->column() == 2)
            SetDataChanged(true);
    });
    setWindowTitle(" Datenblatt Adresse");
    btNew->setToolTip("Neue Adresse einfügen");
    btDelete->setToolTip("Adresse löschen");
    btSave->setToolTip("Daten speichern");
    btCancel->setToolTip("Eingabe abbrechen");
    btSearch->setToolTip("Adresse suchen [F7]");
    btPrior->setToolTip("Vorherige Adresse\r\n[Bild AB]");
    btNext->setToolTip("Nächste Adresse\r\n[Bild AUF]");
    btClose->setToolTip("Fenster schließen");
    connect(pgcDaten, &QTabWidget::currentChanged, this, [this](int index) {
        // The groups and documents are read only when their page comes to the front;
        // UpdateSheetState() looks at the current page and loads what belongs to it.
        if (!FLoading && (pgcDaten->widget(index) == tsZusatzdaten || pgcDaten->widget(index) == tsDokumente))
            RunGuarded([this] { UpdateSheetState(); });
    });
}

void TfrmDatenblatt::RunGuarded(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const std::exception& e) {
        // The operation may have broken off before it put these back. A flag left set would make
        // the sheet ignore all further input.
        FLoading = false;
        ui::ResetCursor();
        // A lost server connection: the data module's question; the
        // sheet's inputs stay as they are (a closed book closes the sheet).
        if (!DatenblattConnectionLost(e))
            ui::ShowPlainMessage(UserErrorText(e), this);
    }
}

bool TfrmDatenblatt::DatenblattConnectionLost(const std::exception& e)
{
    // False means the error was no lost connection, and RunGuarded() then shows it as a message.
    // After true the question has been dealt with and the sheet only adapts to its outcome.
    if (!dmData || !dmData->ConnectionLost(e, this, FDataChanged))
        return false;
    DatenblattConnectionHandled();
    return true;
}

void TfrmDatenblatt::DatenblattConnectionHandled()
{
    if (!KVProg->DBOpen) {
        // The book was closed: nothing is left to save into.
        FDataChanged = false;
        QDialog::reject();
        return;
    }
    // The book is still open: the paging buttons are set from the list as it now stands, and a
    // list that is missing or closed disables both.
    btPrior->setEnabled(FDataSet && FDataSet->Active() && !FDataSet->Bof());
    btNext->setEnabled(FDataSet && FDataSet->Active() && !FDataSet->Eof());
}

QString TfrmDatenblatt::KontaktCell(int row) const
{
    const QTableWidgetItem* item = sgKontakte->item(row, 2);
    return item ? item->text() : QString();
}

void TfrmDatenblatt::SetKontaktCell(int row, const QString& text)
{
    // BuildHauptdaten() creates an item for every cell, so the pointer needs no test. Setting the
    // text emits itemChanged and marks the sheet as changed unless FLoading is set.
    sgKontakte->item(row, 2)->setText(text);
}

std::int32_t TfrmDatenblatt::ListKey() const
{
    // 0 stands for a missing or closed list and for a list without the key column. btPriorClick()
    // therefore accepts only keys above 0.
    if (!FDataSet || !FDataSet->Active())
        return 0;
    data::TField* key = FDataSet->FindField(dmData->DataField_ID.toStdString());
    return key ? key->AsInteger() : 0;
}

void TfrmDatenblatt::ApplyFieldLengths(data::TDataSet& table)
{
    // The limits come from the table behind the opened query and not from a row. LoadAddress()
    // calls this before it fills the fields, and also when the query found no address.
    const auto length = [&table](const char* column) { return ColumnTextLength(table, column); };
    const struct { QLineEdit* edit; const char* column; const char* caption; } edits[] = {
        {dbBezeichnung, "ID", "Kurzbezeichnung"}, {dbName1, "Name1", "Name"}, {dbName2, "Name2", "Name (2. Zeile)"},
        {dbName3, "Name3", "Name (3. Zeile)"}, {dbStrasse, "Strasse", "Straße"}, {dbHausNr, "HausNr", "Hausnr."},
        {dbStaat, "Staat", "Staat"}, {dbPLZ, "PLZ", "PLZ"}, {dbOrt, "Ort", "Ort"}, {dbOrtsteil, "Ortsteil", "Ortsteil"},
        {dbKundenNr, "KundenNr", "Kunden-Nr."}, {dbKontoInhaber, "KontoInhaber", "Kontoinhaber"},
        {dbBank, "Bank", "Bank"}, {dbIBAN, "IBAN", "IBAN"}, {dbBIC, "BIC", "BIC"},
        {dbKategorie->lineEdit(), "Kategorie", "Kategorie"}, {dbAnrede->lineEdit(), "Anrede", "Anrede"},
        {dbGeschlecht->lineEdit(), "Geschlecht", "Geschlecht"},
        {dbBriefanrede->lineEdit(), "Briefanrede", "Briefanrede"},
    };
    // lineEdit() is null for a combo box that cannot be edited, hence the test; the four boxes in
    // the table are all created as editable.
    for (const auto& e : edits)
        if (e.edit)
            LimitEditToColumn(e.edit, length(e.column), e.caption);
    for (int r = 0; r < 6; ++r)
        FKontaktLengths[r] = length(kDatenblattKontaktColumns[r]);
    // The country code stands alone in its row: drawn as wide as what its
    // column holds, not as wide as the names, so its limit shows.
    if (const int staat = length("Staat"); staat > 0 && staat <= 10) {
        // Two characters are added as room: a column of 3 characters gives the width of five "W"
        // plus 12 pixels. An unknown length or one above 10 lifts the limit again.
        const QFontMetrics fm(dbStaat->font());
        dbStaat->setMaximumWidth(fm.horizontalAdvance(QString(staat + 2, 'W')) + 12);
    } else {
        dbStaat->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void TfrmDatenblatt::ShowToolButton(QToolButton* button, bool shown)
{
    // A button nobody listens to would do nothing when pressed. (The
    // connection test is protected in QObject; its member pointer is not.)
    struct Access : QToolButton {
        using QObject::isSignalConnected;
    };
    static const QMetaMethod clicked = QMetaMethod::fromSignal(&QToolButton::clicked);
    const bool handled = (button->*(&Access::isSignalConnected))(clicked);
    // The listeners are looked up at each call. A slot connected later makes its button appear
    // only when the state is next updated.
    button->setVisible(shown && handled);
}

// ------------------------------------------------------------ change state

void TfrmDatenblatt::ControlChanged(QObject* sender)
{
    // While values are being filled in, the controls send the same signals as for typing; the flag
    // tells the two apart.
    if (FLoading)
        return;
    SetDataChanged(true);
    // The remarks and the check box are counted as changed but not coloured. Whatever is coloured
    // here must also be reached by SetControlColours(), which takes the colour back.
    if (qobject_cast<QLineEdit*>(sender) || qobject_cast<QComboBox*>(sender) || qobject_cast<QTableWidget*>(sender)) {
        auto* w = static_cast<QWidget*>(sender);
        QPalette p = w->palette();
        // The colour is mixed from the application's palette and not from the control's own, so
        // typing on does not make it stronger with each key.
        p.setColor(QPalette::Base, DatenblattChangedColour(QApplication::palette()));
        w->setPalette(p);
    }
}

void TfrmDatenblatt::SetDataChanged(bool changed)
{
    // The flag and the two buttons are kept together here: input that can be saved or dropped is
    // what makes them visible.
    FDataChanged = changed;
    btSave->setVisible(changed);
    btCancel->setVisible(changed);
}

void TfrmDatenblatt::SetControlColours(const QColor& colour)
{
    QList<QWidget*> widgets;
    // findChildren() goes through all levels and so also returns the edits inside the combo boxes;
    // box and inner edit get the same colour.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        widgets << e;
    for (QComboBox* c : findChildren<QComboBox*>())
        widgets << c;
    widgets << sgKontakte << sgDokumente;
    for (QWidget* w : widgets) {
        QPalette p = w->palette();
        p.setColor(QPalette::Base, colour);
        w->setPalette(p);
    }
}

bool TfrmDatenblatt::AskSaveChanges()
{
    // True means the caller may leave the address: there is nothing to save, or nothing may be
    // saved.
    if (!FDataChanged || FReadOnly)
        return true;
    // Only the answer 1 saves, and then the result of SaveAddress() decides: if it gives false,
    // the caller must stay where it is. Any other answer drops the input.
    if (AskTwoButtons(this, "Daten speichern?", "Möchten Sie die geänderten Daten speichern?", "Speichern",
                      "Nicht speichern") == 1)
        return SaveAddress();
    // Only the flag is cleared here. The callers go on to load, clear or close the sheet, which
    // takes care of the buttons.
    FDataChanged = false;
    return true;
}

void TfrmDatenblatt::reject()
{
    // Leaving the sheet with edits that could not be stored would lose
    // them: the sheet stays open.
    if (!AskSaveChanges())
        return;
    QDialog::reject();
}

// ------------------------------------------------------------ load and clear

void TfrmDatenblatt::ClearSheetControls()
{
    // The previous value is put back at the end, so a call made during a load does not end the
    // loading state early.
    const bool loading = FLoading;
    FLoading = true;
    for (QLineEdit* e : findChildren<QLineEdit*>())
        if (!qobject_cast<QComboBox*>(e->parentWidget()))
            e->clear();
    dbBemerkung->clear();
    dbMark->setChecked(false);
    FBild = QImage();
    imBild->clear();
    lbGruppen->clear();
    for (QComboBox* c : findChildren<QComboBox*>()) {
        // Index -1 alone is not relied on: typed text in an editable box need not belong to an
        // item, so the text is emptied separately.
        c->setCurrentIndex(-1);
        c->setEditText(QString());
    }
    for (int r = 0; r < 6; ++r)
        SetKontaktCell(r, QString());
    ShowToolButton(btEMail, false);
    ShowToolButton(btInternet, false);
    SetControlColours(QApplication::palette().color(QPalette::Base));
    lbAlter->clear();
    lbDatumB->clear();
    FLoading = loading;
}

void TfrmDatenblatt::LoadAddress()
{
    FLoading = true;
    // Ends the loading state on every way out. If the query throws, the sheet still notices later
    // input.
    struct LoadingEnd {
        bool& flag;
        ~LoadingEnd() { flag = false; }
    } loadingEnd{FLoading};

    sgKontakte->setColumnWidth(0, 0);
    sgKontakte->setColumnHidden(0, true);
    sgKontakte->setColumnWidth(1, 130);
    for (int r = 0; r < 6; ++r)
        sgKontakte->item(r, 1)->setText(kDatenblattKontaktLabels[r]);
    lbDatumB->clear();

    {
        TQUELDAQuery& q = *dmData->QYAuswahl;
        q.Close();
        // Declared before cursorBack and so destroyed after it: the pointer is reset first, then
        // the query closed, also when a step between them throws.
        DatenblattQueryCloser closer{q};
        struct CursorBack {
            ~CursorBack() { ui::ResetCursor(); }
        } cursorBack;
        KVQuerySetSQL(q, "SELECT * FROM Adressen WHERE " + dmData->DataField_ID + "=:ID");
        ui::ShowHourGlass();
        KVQueryParam(q, "ID")->SetAsInteger(FPID);
        q.Open();
        ApplyFieldLengths(q);
        if (!q.IsEmpty()) {
            const auto text = [&q](const char* column) { return QString::fromStdString(q.FieldByName(column)->AsString()); };
            FPID = q.FieldByName(dmData->DataField_ID.toStdString())->AsInteger();
            dbBezeichnung->setText(text("ID"));
            dbKategorie->setEditText(text("Kategorie"));
            dbAnrede->setEditText(text("Anrede"));
            dbName1->setText(text("Name1"));
            dbName2->setText(text("Name2"));
            dbName3->setText(text("Name3"));
            dbStrasse->setText(text("Strasse"));
            dbHausNr->setText(text("HausNr"));
            dbStaat->setText(text("Staat"));
            dbPLZ->setText(text("PLZ"));
            dbOrt->setText(text("Ort"));
            dbOrtsteil->setText(text("Ortsteil"));
            for (int r = 0; r < 6; ++r)
                SetKontaktCell(r, text(kDatenblattKontaktColumns[r]));
            dbGeschlecht->setEditText(text("Geschlecht"));
            data::TField* birthday = q.FieldByName("Geburtstag");
            // A birthday that is null becomes 0, and the age is left empty for it.
            const rtl::TDateTime born = birthday->IsNull() ? 0 : birthday->AsDateTime();
            dbGeburtsdatum->setText(DateToText(QString(), born));
            lbAlter->setText(born > 0 ? AgeInYears(born, rtl::Today()) + " Jahre" : QString());
            dbBriefanrede->setEditText(text("Briefanrede"));
            dbBemerkung->setPlainText(text("Bemerkung"));
            dbKundenNr->setText(text("KundenNr"));
            dbKontoInhaber->setText(text("KontoInhaber"));
            dbBank->setText(text("Bank"));
            dbIBAN->setText(text("IBAN"));
            dbBIC->setText(text("BIC"));
            dbMark->setChecked(q.FieldByName("M0")->AsBoolean());
            data::TField* changed = q.FieldByName("DatumB");
            const rtl::TDateTime lastChange = changed->IsNull() ? 0 : changed->AsDateTime();
            if (lastChange > 0)
                lbDatumB->setText(DateToText(QString(), lastChange));
            // Taken from the same open row that has just been shown. SaveAddress() compares the
            // stored record with this copy, so what is shown and what is checked must come from
            // one read.
            FLoadedRow.Take(q, FPID);
        } else if (FPID < 1) {
            FLoadedRow.Forget();
        }
    }

    // The block above has ended, so the shared query is closed and the pointer reset before the
    // picture, the groups or the documents are read.
    LoadAddressPicture(FPID);
    SetControlColours(QApplication::palette().color(QPalette::Base));
    sgKontakte->scrollToTop();
    ShowToolButton(btEMail, !KontaktCell(4).isEmpty());
    ShowToolButton(btInternet, !KontaktCell(5).isEmpty());
    // Comes after the fields are filled, because the window title contains the designation shown
    // in its field.
    UpdateSheetState();
    FLoading = false;
    // Hides save and cancel for the freshly loaded address, whatever was typed before.
    // CancelInput() relies on this to drop changes.
    SetDataChanged(false);
}

// -------------------------------------------------------------------- save

bool TfrmDatenblatt::SaveAddress()
{
    // A read-only address book takes no writes (F9 reaches here without
    // the hidden buttons).
    if (FReadOnly)
        return false;
    if (dbBezeichnung->text().isEmpty() || dbName1->text().isEmpty()) {
        ShowMessageBox(this, "Daten unvollständig", "Bitte mindestens die Felder \"Bezeichnung\" und \"Name 1\" ausfüllen",
                       "I");
        return false;
    }
    // Set before the write is tried, so execute() returns true even when this save fails or is
    // given up: the result says the book may have changed.
    FDataBaseChanged = true;
    TQUELDAQuery& q = *dmData->Qy;
    q.Close();
    KVQuerySetSQL(q, QString());

    // A key below 1 has no row yet (-1 for a new record, 0 when the sheet
    // was opened on an empty list): the record is inserted.
    const bool insert = FPID < 1;
    QStringList sql;
    // The two statements differ in their parameters: PID occurs only in the update, and DatumE,
    // the date set when a record is added, only in the insert.
    if (!insert) {
        sql << "UPDATE Adressen SET"
            << " ID=:ID" << ",Kategorie=:Kategorie" << ",Anrede=:Anrede" << ",Name1=:Name1" << ",Name2=:Name2"
            << ",Name3=:Name3" << ",Strasse=:Strasse" << ",HausNr=:HausNr" << ",Staat=:Staat" << ",PLZ=:PLZ"
            << ",Ort=:Ort" << ",Ortsteil=:Ortsteil" << ",Telefon1=:Telefon1" << ",Telefon2=:Telefon2"
            << ",Telefon3=:Telefon3" << ",Fax=:Fax" << ",EMail=:EMail" << ",Internet=:Internet"
            << ",Geschlecht=:Geschlecht" << ",Geburtstag=:Geburtstag" << ",Briefanrede=:Briefanrede"
            << ",Bemerkung=:Bemerkung" << ",KontoInhaber=:Kontoinhaber" << ",Bank=:Bank" << ",IBAN=:IBAN"
            << ",BIC=:BIC" << ",KundenNr=:KundenNr" << ",M0=:M0" << ",Status=:Status" << ",DatumB=:DatumB"
            << "WHERE " + dmData->DataField_ID + "=:PID";
    } else {
        sql << "INSERT INTO Adressen (" << "  ID, Kategorie" << ", Anrede, Name1, Name2, Name3"
            << ", Strasse, HausNr, Staat, PLZ, Ort, Ortsteil" << ", Telefon1, Telefon2, Telefon3, Fax, EMail, Internet"
            << ", Geschlecht, Geburtstag, Briefanrede" << ", Bemerkung" << ", KundenNr, KontoInhaber, Bank, IBAN, BIC"
            << ", M0" << ", Status" << ", DatumE" << ", DatumB" << ") VALUES (" << "  :ID, :Kategorie"
            << ", :Anrede, :Name1, :Name2, :Name3" << ", :Strasse, :HausNr, :Staat, :PLZ, :Ort, :Ortsteil"
            << ", :Telefon1, :Telefon2, :Telefon3, :Fax, :EMail, :Internet" << ", :Geschlecht, :Geburtstag, :Briefanrede"
            << ", :Bemerkung" << ", :KundenNr, :KontoInhaber, :Bank, :IBAN, :BIC" << ", :M0" << ", :Status"
            << ", :DatumE" << ", :DatumB" << ")";
    }

    // The statement with its values; set again for every try of the write.
    const auto bindStatement = [&] {
        KVQuerySetSQL(q, sql.join('\n'));
        const auto str = [&q](const char* name, const QString& value) {
            // Text is trimmed on its way to the record, so the stored value can differ from the
            // typed one until LoadAddress() shows it again.
            KVQueryParam(q, name)->SetAsString(value.trimmed().toStdString());
        };
        str("ID", dbBezeichnung->text());
        str("Kategorie", dbKategorie->currentText());
        str("Anrede", dbAnrede->currentText());
        str("Name1", dbName1->text());
        str("Name2", dbName2->text());
        str("Name3", dbName3->text());
        str("Strasse", dbStrasse->text());
        str("HausNr", dbHausNr->text());
        str("Staat", DatenblattUpperCase(dbStaat->text().trimmed()));
        str("PLZ", dbPLZ->text());
        str("Ort", dbOrt->text());
        str("Ortsteil", dbOrtsteil->text());
        // The column names serve as parameter names here, so row 0 goes to :Telefon1 and row 5 to
        // :Internet.
        for (int r = 0; r < 6; ++r)
            str(kDatenblattKontaktColumns[r], KontaktCell(r));
        str("Geschlecht", DatenblattUpperCase(dbGeschlecht->currentText().trimmed()));
        const rtl::TDateTime born = TextToDate(dbGeburtsdatum->text());
        data::TParam* birthday = KVQueryParam(q, "Geburtstag");
        // An empty birthday is stored as null and not as day 0: the value is set first and cleared
        // again when it is below 1.
        birthday->SetAsDate(born);
        if (born < 1)
            birthday->Clear();
        str("Briefanrede", dbBriefanrede->currentText());
        // The remarks are passed as a memo and without trimming, so blank lines at the start and
        // end are kept.
        KVQueryParam(q, "Bemerkung")->SetAsMemo(dbBemerkung->toPlainText().toStdString());
        str("KundenNr", dbKundenNr->text());
        str("KontoInhaber", dbKontoInhaber->text());
        str("Bank", dbBank->text());
        str("IBAN", dbIBAN->text());
        str("BIC", dbBIC->text());
        KVQueryParam(q, "M0")->SetAsBoolean(dbMark->isChecked());
        KVQueryParam(q, "Status")->SetAsInteger(0);
        // The null tests on DatumE and PID let this one function serve both the insert and the
        // update.
        if (data::TParam* p = q.Params().FindParam("DatumE"))
            p->SetAsDate(rtl::Today());
        KVQueryParam(q, "DatumB")->SetAsDate(rtl::Today());
        if (data::TParam* p = q.Params().FindParam("PID"))
            p->SetAsInteger(FPID);
    };
    // Every parameter gets its value before the statement runs: a binding
    // error ends the save here, with the edits still shown.
    try {
        bindStatement();
    } catch (const std::exception& e) {
        q.Close();
        ui::ShowPlainMessage(UserErrorText(e), this);
        return false;
    }

    // The statement and, for a new record, the look-up of its key run in one
    // transaction: the key read is the one this insert produced. An update
    // first checks in that transaction that the record is still stored as
    // it was loaded.
    TQUELDADatabase& db = *dmData->DataBase();
    // An update keeps this key. For an insert the write replaces it with the key of the new row,
    // before the commit.
    std::int32_t newKey = FPID;
    RowWriteResult result = RowWriteResult::Kept;
    try {
        const QString designation = QString::fromUtf8("Die Adresse „") + dbBezeichnung->text().trimmed() +
                                    QString::fromUtf8("“");
        // The function passed in does the writing. The result tells how it ended, including what
        // the user chose when the stored record was no longer the loaded one; the switch further
        // down acts on it.
        result = WriteLoadedRow(db, *dmData->QYAuswahl, FLoadedRow, this, {designation, "Als neue Adresse speichern"},
                                [&] {
                                    bindStatement();
                                    q.ExecSQL();
                                    q.Close();
                                    if (insert)
                                        newKey = KVQueryLastInsertKey(q, "Adressen");
                                    // What the commit stores, should its
                                    // answer be lost.
                                    FLoadedRow.NoteWritten(*dmData->QYAuswahl, newKey);
                                });
    } catch (const std::exception& e) {
        // Rolled back before anything is shown, so no transaction stays open while a message or
        // question waits for the user.
        RollbackLoadedWrite(db, q);
        // The server went away: once the book is connected again the save
        // the user asked for goes on with the same inputs. A commit that was
        // sent when the line broke may have been stored: the address is read
        // again, and where it holds what the user wrote the save is done
        // (and told so); otherwise it is saved again, checked as every save.
        const QString name = dbBezeichnung->text().trimmed();
        const LostSave lost = AfterLostSave(
            e, this, FDataChanged,
            {"Adresse gespeichert", QString::fromUtf8("Die Adresse „") + name + QString::fromUtf8("“"),
             "Die Adresse wurde danach neu gelesen: Sie enthält Ihre Eingaben.",
             QString::fromUtf8("die Adresse „") + name + QString::fromUtf8("“")},
            [this] { return FLoadedRow.WrittenStored(*dmData->QYAuswahl); });
        if (lost != LostSave::Other) {
            DatenblattConnectionHandled();
            // Closed, or not known to be stored: the typed values and the
            // changed state stay (of a closed book, nothing is left).
            if (lost == LostSave::Closed || lost == LostSave::Unknown)
                return false;
            // The save starts over from the top and reads the controls again, with a new check
            // against the loaded record.
            if (lost == LostSave::Again)
                return SaveAddress();
            // The remaining outcome: the commit had arrived before the line broke. The save goes
            // on like any other, and newKey was already set when the write took place.
            result = RowWriteResult::Written;
        } else {
            const auto* engineError = dynamic_cast<const EQUELDAEngineError*>(&e);
            // This case has its own text because the user can solve it by choosing another
            // designation; other errors show the text from UserErrorText().
            if (engineError && engineError->ErrorCode() == 9729)
                DatenblattErrorDialog(this, "Doppelter Eintrag in Schlüsselfeld!\n\nEin Datensatz mit dieser "
                                            "\"Kurzbezeichnung\" ist bereits vorhanden.\n\nBitte ändern Sie den "
                                            "Eintrag und speichern Sie erneut.");
            else
                DatenblattErrorDialog(this, UserErrorText(e));
            // Nothing was stored: the typed values and the changed state stay.
            return false;
        }
    }
    q.Close();
    switch (result) {
    case RowWriteResult::Written:
        SetControlColours(QApplication::palette().color(QPalette::Base));
        break;
    case RowWriteResult::Kept:
        // Nothing was stored: the typed values and the changed state stay.
        return false;
    case RowWriteResult::SaveAsNew:
        // The record is gone: the edits become a new record.
        FPID = -1;
        // With FPID at -1 the repeated save becomes an insert, and with the loaded copy dropped it
        // is no longer measured against the record that is gone.
        FLoadedRow.Forget();
        return SaveAddress();
    case RowWriteResult::Reload:
        // The user drops the edits for what another user stored.
        SetDataChanged(false);
        // The list is read again as well, so that it shows the same stored values as the sheet.
        if (FDataSet && FDataSet->Active())
            FDataSet->Refresh();
        if (OnListChanged)
            OnListChanged();
        LoadAddress();
        // True although none of the user's input was stored: no open input is left, and that is
        // what AskSaveChanges() needs to know before its caller moves on.
        return true;
    }
    // From here on a new record is an ordinary one: the next save updates it and does not insert
    // it a second time.
    FPID = newKey;
    SetDataChanged(false);
    // The list shows the stored record and stands on it, so paging goes on
    // from here.
    if (FDataSet && FDataSet->Active()) {
        FDataSet->Refresh();
        // Refreshing may leave the list on another row, and a new designation can move the record,
        // so it is looked up by its key.
        FDataSet->Locate(dmData->DataField_ID.toStdString(), rtl::Variant(newKey), {});
    }
    if (OnListChanged)
        OnListChanged();
    // Shows the values as stored, trimmed and partly in upper case, and takes a fresh copy for the
    // check of the next save.
    LoadAddress();
    return true;
}

// ------------------------------------------------------ new, copy, delete

bool TfrmDatenblatt::NewAddress()
{
    // In a read-only address book no new record is started (F4 reaches
    // here without the hidden button).
    if (FReadOnly)
        return false;
    // Asked while FPID still names the old address, so that a save goes to that record and not
    // into a new one.
    if (!AskSaveChanges())
        return false;
    // Set before UpdateSheetState(), which recognises a new record by a key below 0 and hides the
    // pages and buttons that need a stored address.
    FPID = -1;
    ClearSheetControls();
    SetDataChanged(false);
    UpdateSheetState();
    if (dbBezeichnung->isVisible())
        dbBezeichnung->setFocus();
    return true;
}

void TfrmDatenblatt::CancelInput()
{
    if (FPID >= 1) {
        // Reads the stored address again without asking; that overwrites the input and clears the
        // changed state.
        LoadAddress();
        return;
    }
    // A new record has no stored row to show again: its input goes, and
    // the sheet stands on an empty new record as "Neu" leaves it.
    SetDataChanged(false);
    // The changed state had to go first, or NewAddress() would ask whether to save the very input
    // that is being cancelled.
    NewAddress();
}

void TfrmDatenblatt::DuplicateAddress()
{
    // Follows the button for a new address: where that is hidden, a copy cannot be started either.
    if (FReadOnly || !btNew->isVisibleTo(this))
        return;
    // The values are taken before NewAddress() empties the controls. The designation, the first
    // name line, birthday, customer number, bank details and remarks are not copied, since they
    // belong to one address.
    const QString kategorie = dbKategorie->currentText(), anrede = dbAnrede->currentText();
    const QString name2 = dbName2->text(), name3 = dbName3->text(), staat = dbStaat->text();
    const QString plz = dbPLZ->text(), ort = dbOrt->text(), ortsteil = dbOrtsteil->text();
    const QString strasse = dbStrasse->text(), hausNr = dbHausNr->text();
    QString kontakte[6];
    for (int r = 0; r < 6; ++r)
        kontakte[r] = KontaktCell(r);
    if (!NewAddress())
        return;   // the unsaved edits could not be stored: nothing is copied over them
    // Filled in without FLoading, so the copied values count as input: the fields are coloured and
    // the save button appears.
    dbKategorie->setEditText(kategorie);
    dbAnrede->setEditText(anrede);
    dbName2->setText(name2);
    dbName3->setText(name3);
    dbStaat->setText(staat);
    dbPLZ->setText(plz);
    dbOrt->setText(ort);
    dbOrtsteil->setText(ortsteil);
    dbStrasse->setText(strasse);
    dbHausNr->setText(hausNr);
    for (int r = 0; r < 6; ++r)
        SetKontaktCell(r, kontakte[r]);
    // The designation is still empty and a save refuses to run without it, so the user starts
    // there.
    dbBezeichnung->setFocus();
}

void TfrmDatenblatt::DeleteAddress()
{
    if (FPID >= 0) {
        // The address by the name the user knows it by; the number only
        // when it has none.
        const QString designation = dbBezeichnung->text().trimmed();
        // Escaped, so that a name such as "A < B" appears in the question as it was typed.
        const QString named = designation.isEmpty() ? QString::number(FPID)
                                                    : "\"" + designation.toHtmlEscaped() + "\"";
        if (AskTwoButtons(this, "Adresse löschen", "Möchten Sie die Adresse " + named + " wirklich löschen?",
                          "Adresse löschen", "Abbrechen") != 1)
            return;
    }
    // The address and every row that belongs to it go in one transaction:
    // a failure leaves all of them in place.
    TQUELDAQuery& q = *dmData->Qy;
    TQUELDADatabase& db = *dmData->DataBase();
    // The address goes by its key column, the documents, group memberships and contacts by PID,
    // which holds that same key. One parameter name therefore fits all four statements.
    const QString statements[] = {"DELETE FROM Adressen WHERE " + dmData->DataField_ID + "=:ID",
                                  "DELETE FROM Dokumente WHERE PID=:ID", "DELETE FROM PGruppen_MB WHERE PID=:ID",
                                  "DELETE FROM PKontakte WHERE PID=:ID"};
    try {
        db.StartTransaction();
        for (const QString& statement : statements) {
            q.Close();
            KVQuerySetSQL(q, statement);
            KVQueryParam(q, "ID")->SetAsInteger(FPID);
            q.ExecSQL();
            q.Close();
        }
        db.Commit(true);
    } catch (const std::exception& e) {
        // The sheet keeps its address and its fields after a failure, because the clearing starts
        // only after the commit.
        RollbackLoadedWrite(db, q);
        ui::ShowPlainMessage("Fehler beim Löschen der Adresse: " + UserErrorText(e), this);
        return;
    }
    // LoadAddress() fills the fields only when it finds a row. Without this the deleted address
    // would stay on view when the list has become empty.
    ClearSheetControls();
    if (FDataSet && FDataSet->Active())
        FDataSet->Refresh();
    if (OnListChanged)
        OnListChanged();
    // Once refreshed, the list stands on another record, and the sheet follows it; without a
    // usable list the key is 0.
    FPID = ListKey();
    LoadAddress();
    UpdateSheetState();
}

// -------------------------------------------------------- search and move

void TfrmDatenblatt::SearchAddress()
{
    // The callback may be unset. It is expected to move the list to the address found, since the
    // sheet takes its next key from the list's current row.
    if (OnSearch)
        OnSearch(this);
    // Read before the question about unsaved input: a save puts the list back on the edited
    // address, and its key would then replace the one found.
    const std::int32_t key = ListKey();
    if (key >= 0) {
        if (!AskSaveChanges()) {
            UpdateSheetState();
            return;
        }
        FPID = key;
        LoadAddress();
        pgcDaten->setCurrentWidget(tsHauptdaten);
    }
    UpdateSheetState();
}

void TfrmDatenblatt::btPriorClick(QObject* sender)
{
    // Comes before the move, because a save sets the list on the stored record and the step must
    // start from there.
    if (!AskSaveChanges())
        return;
    if (FDataSet && FDataSet->Active()) {
        // The button passed in gives the direction, also for the paging keys. At either end of the
        // list the move is left out and the current address is simply read again.
        if (sender == btPrior && !FDataSet->Bof())
            FDataSet->Prior();
        else if (sender == btNext && !FDataSet->Eof())
            FDataSet->Next();
    }
    // An empty list has no record to go to: the sheet stays where it is.
    if (const std::int32_t key = ListKey(); key > 0)
        FPID = key;
    LoadAddress();
    btPrior->setEnabled(FDataSet && !FDataSet->Bof());
    btNext->setEnabled(FDataSet && !FDataSet->Eof());
}

void TfrmDatenblatt::UpdateSheetState()
{
    const int zusatz = pgcDaten->indexOf(tsZusatzdaten);
    const int dokumente = pgcDaten->indexOf(tsDokumente);
    // Only a key below 0 counts as new here. Key 0, a sheet opened on an empty list, keeps the
    // normal view although SaveAddress() inserts for it too.
    const bool isNew = FPID < 0;
    if (isNew) {
        setWindowTitle("** Neue Adresse **");
    } else {
        setWindowTitle(" Adresse [" + QString::number(FPID) + "]   " + dbBezeichnung->text());
    }
    pgcDaten->setTabVisible(zusatz, !isNew);
    pgcDaten->setTabVisible(dokumente, !isNew);
    btSearch->setVisible(!isNew);
    ShowToolButton(btClipboard, !isNew);
    imBild->setVisible(!isNew);
    ShowToolButton(btKarteikarte, !isNew);
    ShowToolButton(btEtikett, !isNew);
    // Disabling the page blocks all the input controls on it at once, so they need no read-only
    // state of their own.
    tsHauptdaten->setEnabled(!FReadOnly);
    tsZusatzdaten->setEnabled(!FReadOnly);
    pgcDaten->setTabEnabled(pgcDaten->indexOf(tsHauptdaten), !FReadOnly);
    pgcDaten->setTabEnabled(zusatz, !FReadOnly);
    btNew->setVisible(!FReadOnly);
    btDelete->setVisible(!FReadOnly);
    // The documents of a read-only book are shown, saved as files and
    // listed, never added, changed or deleted; nor is the address copied.
    for (QWidget* w : std::initializer_list<QWidget*>{btBrief, btNotiz, btDatei, btScannen, btDokDelete})
        w->setEnabled(!FReadOnly);
    if (auto* duplicate = pmnuTools->findChild<QAction*>("pmnuDuplicate"))
        duplicate->setEnabled(!FReadOnly);
    // Only the page in front is loaded, so paging through addresses on the main page reads neither
    // documents nor groups.
    if (pgcDaten->currentWidget() == tsDokumente)
        LoadAddressDocuments();
    else if (pgcDaten->currentWidget() == tsZusatzdaten)
        LoadAddressGroups();
    // The note about the copied address belongs to the address just left or changed, so any update
    // of the state removes it.
    lbClipboard->setVisible(false);
}

// ------------------------------------------------------------------- keys

bool TfrmDatenblatt::eventFilter(QObject* watched, QEvent* event)
{
    // The edit selects its text while it handles the focus event, which happens after this filter;
    // the timer runs the deselection once that is done.
    if (watched == dbBezeichnung && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, dbBezeichnung, &QLineEdit::deselect);   // the text is not selected
    if (watched == imBild && event->type() == QEvent::MouseButtonPress) {
        // The picture's menu opens on a left click below the picture's
        // top-left corner, and on a right click where the mouse is.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            pmnuBild->popup(imBild->mapToGlobal(QPoint(-30, 40)));
        else if (mouse->button() == Qt::RightButton)
            pmnuBild->popup(mouse->globalPosition().toPoint());
        return true;
    }
    // Item views receive mouse events on their viewport, so a test for lbGruppen itself would not
    // match.
    if (watched == lbGruppen->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        RunGuarded([this] { lbGruppenDblClick(); });
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    if (watched == dbPLZ)
        PostcodeHelp();   // before the key takes effect
    auto* w = qobject_cast<QWidget*>(watched);
    // The filter sees the keys of the whole application. Dialogs opened from the sheet are windows
    // of their own and keep their F-keys, Enter and Escape.
    if (!w || w->window() != this || !isVisible())
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    // The keys work without their buttons being visible, so NewAddress() and SaveAddress() test
    // for a read-only book themselves. Returning true keeps the key from the focused control.
    case Qt::Key_F4: RunGuarded([this] { NewAddress(); }); return true;
    case Qt::Key_F2: btEdit->click(); return true;
    case Qt::Key_F7: RunGuarded([this] { SearchAddress(); }); return true;
    case Qt::Key_F9: RunGuarded([this] { SaveAddress(); }); return true;
    case Qt::Key_Escape: reject(); return true;
    case Qt::Key_PageDown: RunGuarded([this] { btPriorClick(btNext); }); return true;
    case Qt::Key_PageUp: RunGuarded([this] { btPriorClick(btPrior); }); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // False lets the key go on to the text field, which then inserts the line break.
        if (dbBemerkung->isAncestorOf(w) || w == dbBemerkung)
            return false;   // a line break in the remarks
        // Enter acts like Tab, so an address can be typed from field to field without closing the
        // sheet.
        focusNextChild();
        return true;
    default: return QDialog::eventFilter(watched, event);
    }
}

bool TfrmDatenblatt::execute(std::int32_t pid)
{
    SetDataChanged(false);
    FDataBaseChanged = false;
    FDataSet = dmData->ListDataSet();
    FPID = pid;
    // Read before LoadAddress(), which sets the enabled pages and buttons from it, and then kept
    // for the whole run.
    FReadOnly = KVProg->ReadOnly;
    QStringList categories;
    LoadDistinctValues("Adressen", "Kategorie", categories, "<kein Leerstring>", false);
    {
        // Filling the box changes its text and would mark the sheet as changed, so it runs under
        // the flag, which then gets back its earlier value.
        const bool loading = FLoading;
        FLoading = true;
        dbKategorie->clear();
        dbKategorie->addItems(categories);
        dbKategorie->setCurrentIndex(-1);
        FLoading = loading;
    }
    LoadAddress();
    ui::ExecDialog(*this);
    // reject() has already asked by this point, and with the flag cleared this returns at once. It
    // matters for an end of the dialog that did not pass through reject().
    AskSaveChanges();
    return FDataBaseChanged;
}

void InitializeDatenblatt()
{
    // Installs the hook through which the sheet is opened. Each call builds its own sheet and
    // hands it the main window's search and list callbacks for this owner; where a factory is not
    // set, the callback stays empty and the sheet skips it.
    DatenblattExecute = [](QWidget* owner, int aid) {
        TfrmDatenblatt sheet(owner);
        if (MainWindowSearchFor)
            sheet.OnSearch = MainWindowSearchFor(owner);
        if (MainWindowListChangedFor)
            sheet.OnListChanged = MainWindowListChangedFor(owner);
        return sheet.execute(aid);
    };
}

void FinalizeDatenblatt()
{
    // Takes the hook away again; InitializeDatenblatt() has to run before the sheet can be opened
    // through it once more.
    DatenblattExecute = nullptr;
}
