// Address data sheet: the picture (stored JPEG in Adressen.Bild, from a
// file, the camera or a drop), the documents tab over the document store,
// the groups list, and the commands that hand the address on: e-mail, web
// page, clipboard, index card, label, and the postcode help.
#include "addresses/sheet/fDatenblatt.h"

#include "addresses/groups/fGruppen.h"
#include "addresses/reports/KVPrint.h"
#include "addresses/sheet/fKVVideoCapture.h"
#include "documents/store/DocTypeIcons.h"
#include "documents/store/KVDokument.h"
#include "documents/store/KVMail.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/imaging/Picture.h"
#include "platform/ui/system/Sound.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/core/Kvdate.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace {

// Closes a query when a step ends, also by an exception.
struct TabsQueryCloser {
    TQUELDAQuery& q;
    // A destructor that lets an exception out ends the program, above all while another exception
    // is already unwinding. A failing Close is therefore swallowed here, and the first error still
    // reaches the caller.
    ~TabsQueryCloser()
    {
        try {
            q.Close();
        } catch (...) {
        }
    }
};

// The types that show an icon in the date column of the document grid.
bool DocTypeHasIcon(const QString& typ)
{
    // The comparison is case sensitive, and the delegate passes the type as the grid holds it. A
    // type outside the list, such as TXT, simply gets a date without an icon.
    static const QStringList withIcon{"NOTIZ", "PMD", "DOC", "XLS", "PDF", "BMP", "TIF", "JPG", "JPEG"};
    return withIcon.contains(typ);
}

// Draws the type icon of a row at the right of its date cell.
class DokumenteDateDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The base class paints first, so the icon lies on top of the cell's background, selection and
    // date. The type is read from column 1 of the same row; that column is hidden, but its data
    // stays available through the model.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const QString typ = index.sibling(index.row(), 1).data().toString();
        if (!DocTypeHasIcon(typ))
            return;
        // The icon is 16 pixels square. In a cell 110 pixels wide starting at 0, right() is 109,
        // so the icon covers 89 to 104 and leaves 5 pixels to the grid line.
        const QRect place(option.rect.right() - 20, option.rect.top() + 4, 16, 16);
        DocTypeIcon(typ).paint(painter, place);
    }
};

// The folder the document file chooser starts in: the last one used.
QString& DokumentDateiFolder()
{
    // A function static lives as long as the program, so the folder outlasts the single sheet and
    // is shared by later ones. The reference returned lets btDateiClick assign to it directly.
    static QString folder;
    return folder;
}

// The lines of a text, each ended by carriage return and line feed.
QString CrLfLines(const QStringList& lines)
{
    // The last line gets its line end too, so an empty entry at the end of the list yields a blank
    // line: "a" and "" become "a", CRLF, CRLF. btEMailClick uses this for the gaps around the
    // salutation.
    QString text;
    for (const QString& line : lines)
        text += line + "\r\n";
    return text;
}

} // namespace

// Works in three steps: decide whether the text carries a scheme of its own, turn path-like text
// away, then let QUrl parse the result and check scheme and host. Callers test for an empty result
// and open nothing in that case.
QString DatenblattWebAddress(const QString& cell)
{
    const QString text = cell.trimmed();
    if (text.isEmpty())
        return {};
    // A scheme is letters, digits, "+", "-" and "." before the first colon;
    // "host:8080" is a host with its port, not a scheme.
    static const QRegularExpression scheme("^[A-Za-z][A-Za-z0-9+.-]*:");
    // Digits straight after the first colon, up to a slash or the end, mark a port. "host:8080/a"
    // fits both patterns and so counts as having no scheme, while "mailto:" followed by a name
    // fits the scheme pattern alone and is refused below.
    static const QRegularExpression hostPort("^[^:/\\\\]+:[0-9]+(/|$)");
    const bool hasScheme = scheme.match(text).hasMatch() && !hostPort.match(text).hasMatch();
    // A path (absolute, relative or home) is no web address.
    if (!hasScheme && (text.startsWith('/') || text.startsWith('\\') || text.startsWith('.') || text.startsWith('~')))
        return {};
    // Strict mode makes QUrl report malformed text as invalid instead of repairing it, so the
    // isValid test below can turn it down.
    const QUrl url(hasScheme ? text : "http://" + text, QUrl::StrictMode);
    const QString name = url.scheme().toLower();
    // The host test is needed besides the scheme test: "http:" followed by a bare path has an
    // accepted scheme but names no server.
    if (!url.isValid() || (name != "http" && name != "https") || url.host().isEmpty())
        return {};
    return url.toString();
}

// ------------------------------------------------------------------ building

void TfrmDatenblatt::BuildTabCommands()
{
    // Without this Qt delivers no drag or drop events to the dialog and the three handlers below
    // stay idle. The method works on imBild, the tool buttons, lbClipboard, lbGruppen and
    // tsZusatzdaten, so the main and additional tabs must be built before it runs.
    setAcceptDrops(true);

    // The picture's menu.
    pmnuBild = new QMenu(this);
    pmnuBild->setObjectName("pmnuBild");
    pmnuBildEinfuegen = pmnuBild->addAction("Bild einfügen");
    pmnuBildKamera = pmnuBild->addAction("Bild von Kamera aufnehmen...");
    pmnuBildLoeschen = pmnuBild->addAction("Bild löschen");
    pmnuBild->addSeparator();
    pmnuBildSpeichern = pmnuBild->addAction("Bild speichern unter...");
    pmnuBild->addSeparator();
    pmnuBildHinweis = pmnuBild->addAction("-->  Grafikdatei per Drag and Drop in das Bildfeld ziehen");
    // This entry is a hint to the user, not a command; disabled, it can be read but not chosen.
    pmnuBildHinweis->setEnabled(false);
    imBild->setToolTip("Klicken Sie hier, um ein Bild einzufügen");
    imBild->setAlignment(Qt::AlignCenter);
    imBild->setCursor(Qt::PointingHandCursor);
    // The states are worked out each time the menu opens, because the shown record, its picture
    // and the read-only flag change while the sheet stays open.
    connect(pmnuBild, &QMenu::aboutToShow, this, [this] {
        // A picture needs a stored record to belong to, and a book that
        // may be written.
        const bool stored = FPID >= 1 && !FReadOnly && !KVProg->ReadOnly;
        pmnuBildEinfuegen->setEnabled(stored);
        pmnuBildKamera->setEnabled(stored);
        pmnuBildLoeschen->setEnabled(!FBild.isNull() && !FReadOnly);
        // Saving to a file needs just the picture in memory, so it stays possible on a read-only
        // sheet.
        pmnuBildSpeichern->setEnabled(!FBild.isNull());
    });
    // Commands go through RunGuarded because Qt does not support an exception leaving a slot and
    // passing through its event loop. A new command connected here needs the same wrapper.
    connect(pmnuBildEinfuegen, &QAction::triggered, this, [this] { RunGuarded([this] { pmnuBildEinfuegenClick(); }); });
    connect(pmnuBildKamera, &QAction::triggered, this, [this] { RunGuarded([this] { pmnuBildKameraClick(); }); });
    connect(pmnuBildLoeschen, &QAction::triggered, this, [this] { RunGuarded([this] { pmnuBildLoeschenClick(); }); });
    connect(pmnuBildSpeichern, &QAction::triggered, this, [this] { RunGuarded([this] { pmnuBildSpeichernClick(); }); });

    // The main tab's buttons.
    btEMail->setText("E-Mail");
    btInternet->setText("Internet");
    btClipboard->setText("Zwischenablage");
    btKarteikarte->setText("Karteikarte");
    btEtikett->setText("Etikett");
    // The width is taken once, at this moment. The picture label must already have its final
    // width, otherwise the buttons and the clipboard label keep a wrong one.
    for (QToolButton* b : {btEMail, btInternet, btClipboard, btKarteikarte, btEtikett})
        b->setFixedWidth(imBild->width());
    lbClipboard->setWordWrap(true);
    lbClipboard->setFixedWidth(imBild->width());
    // Stays hidden until btClipboardClick has copied an address.
    lbClipboard->setVisible(false);
    connect(btEMail, &QToolButton::clicked, this, [this] { RunGuarded([this] { btEMailClick(); }); });
    connect(btInternet, &QToolButton::clicked, this, [this] { RunGuarded([this] { btInternetClick(); }); });
    connect(btClipboard, &QToolButton::clicked, this, [this] { RunGuarded([this] { btClipboardClick(); }); });
    connect(btKarteikarte, &QToolButton::clicked, this, [this] { RunGuarded([this] { btKarteikarteClick(); }); });
    connect(btEtikett, &QToolButton::clicked, this, [this] { RunGuarded([this] { btEtikettClick(); }); });

    // The groups list with its button and menu.
    btGruppeAdd = new QToolButton(tsZusatzdaten);
    btGruppeAdd->setObjectName("btGruppeAdd");
    btGruppeAdd->setText("+");
    btGruppeAdd->setToolTip("Zu Gruppe hinzufügen");
    // The button is placed by looking up the cell of lbGruppen and using the column to its right,
    // so the list must already be in the grid. With another kind of layout the button exists but
    // is not laid out.
    if (auto* grid = qobject_cast<QGridLayout*>(tsZusatzdaten->layout())) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(lbGruppen), &row, &column, &rows, &columns);
        grid->addWidget(btGruppeAdd, row, column + 1, Qt::AlignTop);
    }
    pmnuGruppen = new QMenu(this);
    pmnuGruppen->setObjectName("pmnuGruppen");
    pmnuGruppeAdd = pmnuGruppen->addAction("Zu Gruppe hinzufügen");
    pmnuGruppeRemove = pmnuGruppen->addAction("Aus Gruppe entfernen");
    pmnuGruppen->addSeparator();
    pmnuGruppenliste = pmnuGruppen->addAction("Gruppenliste");
    // With this policy the list emits customContextMenuRequested instead of handling the right
    // click itself; the connection below depends on it.
    lbGruppen->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pmnuGruppen, &QMenu::aboutToShow, this, [this] {
        // Removing and printing act on the current group and need one. Adding is left enabled,
        // since its group is chosen in a dialog.
        const bool selected = lbGruppen->currentItem() != nullptr;
        pmnuGruppeRemove->setEnabled(selected);
        pmnuGruppenliste->setEnabled(selected);
    });
    // For a scroll area such as this list Qt gives the position in viewport coordinates, so it is
    // the viewport that maps it to the screen.
    connect(lbGruppen, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmnuGruppen->popup(lbGruppen->viewport()->mapToGlobal(at)); });
    connect(btGruppeAdd, &QToolButton::clicked, this, [this] { RunGuarded([this] { pmnuGruppeAddClick(); }); });
    connect(pmnuGruppeAdd, &QAction::triggered, this, [this] { RunGuarded([this] { pmnuGruppeAddClick(); }); });
    connect(pmnuGruppeRemove, &QAction::triggered, this, [this] { RunGuarded([this] { pmnuGruppeRemoveClick(); }); });
    connect(pmnuGruppenliste, &QAction::triggered, this, [this] { RunGuarded([this] { pmnuGruppenlisteClick(); }); });
}

// Builds the documents tab with its grid, buttons, menu and connections; pgcDaten must exist. The
// column order ID, Typ, Datum, Eintrag, Termin is a contract: LoadAddressDocuments fills by it,
// while CurrentDocument, the date delegate and the number label read columns 0 and 1 by index.
void TfrmDatenblatt::BuildDokumente()
{
    tsDokumente = new QWidget(pgcDaten);
    tsDokumente->setObjectName("tsDokumente");
    auto* hint = new QLabel("Ziehen Sie beliebige Dateien mit gedrückter Maustaste per Drag and Drop in die Tabelle "
                            "(PDF, DOC, XLS, JPG, TIF, TXT...)",
                            tsDokumente);
    hint->setWordWrap(true);
    sgDokumente = new QTableWidget(0, 5, tsDokumente);
    sgDokumente->setObjectName("sgDokumente");
    sgDokumente->setHorizontalHeaderLabels({"ID", "Typ", "Datum", "Eintrag", "Termin"});
    // Hidden columns keep their items. ID and Typ serve as the row's key and type for the
    // commands, not as something for the user to read in the table.
    sgDokumente->setColumnHidden(0, true);
    sgDokumente->setColumnHidden(1, true);
    sgDokumente->verticalHeader()->setVisible(false);
    sgDokumente->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The document commands work on one current row, so more than one selected row would show a
    // choice they do not honour.
    sgDokumente->setSelectionMode(QAbstractItemView::SingleSelection);
    sgDokumente->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgDokumente->setWordWrap(true);
    sgDokumente->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    sgDokumente->setColumnWidth(2, 110);
    sgDokumente->setColumnWidth(4, 90);
    // The view does not take ownership of a delegate set for a column. Making the grid its parent
    // is what gets it deleted.
    sgDokumente->setItemDelegateForColumn(2, new DokumenteDateDelegate(sgDokumente));
    sgDokumente->setContextMenuPolicy(Qt::CustomContextMenu);

    lbDokNr = new QLabel(tsDokumente);
    lbDokNr->setObjectName("lbDokNr");
    btAnzeigen = new QPushButton("Anzeigen", tsDokumente);
    btAnzeigen->setObjectName("btAnzeigen");
    // Push buttons in a QDialog are auto-default, so Enter in some field could press one of them.
    // Turning this off keeps Enter from opening a document.
    btAnzeigen->setAutoDefault(false);
    btDokDelete = new QToolButton(tsDokumente);
    btDokDelete->setObjectName("btDokDelete");
    btDokDelete->setText("Löschen");
    btDokDelete->setToolTip("ausgewähltes Dokument aus Dokumentensammlung löschen");
    const auto entry = [this](const char* name, const QString& caption, const QString& hint_) {
        auto* b = new QPushButton(caption, tsDokumente);
        b->setObjectName(name);
        b->setToolTip(hint_);
        b->setAutoDefault(false);
        return b;
    };
    btBrief = entry("btBrief", " Brief / Text    ", "Neues Textdokument mit der Textverarbeitung erstellen");
    btNotiz = entry("btNotiz", " Notizen         ", "Neue Notiz in Dokumentensammlung eintragen");
    btDatei = entry("btDatei", " Datei             ",
                    "Beliebige Datei einfügen\r\n\r\n(z.B. Word-/Excel- oder PDF-Datei)");
    btScannen = entry("btScannen", " Scannen     ", "Dokument einscannen");
    btBildDok = entry("btBildDok", " Bild               ", "Bilddatei einfügen");
    btBildDok->setVisible(false);

    pmnuDokumente = new QMenu(this);
    pmnuDokumente->setObjectName("pmnuDokumente");
    pmnuDokEigenschaften = pmnuDokumente->addAction("Dokumenteigenschaften ändern...");
    pmnuDokAktualisieren = pmnuDokumente->addAction("Dokument nach Änderung aktualisieren");
    pmnuDokumente->addSeparator();
    pmnuDokSpeichern = pmnuDokumente->addAction("Dokument speichern unter...");
    pmnuDokLoeschen = pmnuDokumente->addAction("Dokument löschen");
    pmnuDokumente->addSeparator();
    pmnuDokListe = pmnuDokumente->addAction("Liste drucken...");

    auto* top = new QHBoxLayout;
    top->addWidget(lbDokNr, 1);
    top->addWidget(btAnzeigen);
    top->addWidget(btDokDelete);
    auto* entries = new QHBoxLayout;
    entries->addWidget(new QLabel("Neueintrag:", tsDokumente));
    entries->addWidget(btBrief);
    entries->addWidget(btNotiz);
    entries->addWidget(btDatei);
    entries->addWidget(btScannen);
    entries->addWidget(btBildDok);
    entries->addStretch(1);
    auto* layout = new QVBoxLayout(tsDokumente);
    layout->addWidget(hint);
    layout->addLayout(top);
    layout->addWidget(sgDokumente, 1);
    layout->addLayout(entries);
    pgcDaten->addTab(tsDokumente, "Dokumente");

    // The label shows number and type, for example "D 12 PDF". Emptying the grid reports row -1,
    // which is ignored here, so LoadAddressDocuments clears the label itself. A row may also exist
    // before its items do, hence the test for the item.
    connect(sgDokumente, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (row >= 0 && sgDokumente->item(row, 0))
            lbDokNr->setText("D " + sgDokumente->item(row, 0)->text() + " " + sgDokumente->item(row, 1)->text());
    });
    connect(sgDokumente, &QTableWidget::cellDoubleClicked, this, [this] { RunGuarded([this] { btAnzeigenClick(); }); });
    connect(sgDokumente, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The entries must be set before the menu opens: unlike the picture and group menus, this
        // one has no aboutToShow handler to bring them up to date.
        PreparePopupDokumente();
        pmnuDokumente->popup(sgDokumente->viewport()->mapToGlobal(at));
    });
    connect(btAnzeigen, &QPushButton::clicked, this, [this] { RunGuarded([this] { btAnzeigenClick(); }); });
    connect(btDokDelete, &QToolButton::clicked, this, [this] { RunGuarded([this] { btDokDeleteClick(); }); });
    connect(btBrief, &QPushButton::clicked, this, [this] { RunGuarded([this] { btBriefClick(); }); });
    connect(btNotiz, &QPushButton::clicked, this, [this] { RunGuarded([this] { btNotizClick(); }); });
    connect(btDatei, &QPushButton::clicked, this, [this] { RunGuarded([this] { btDateiClick(); }); });
    connect(btScannen, &QPushButton::clicked, this, [this] { RunGuarded([this] { btScannenClick(); }); });
    connect(pmnuDokEigenschaften, &QAction::triggered, this,
            [this] { RunGuarded([this] { pmnuDokEigenschaftenClick(); }); });
    connect(pmnuDokAktualisieren, &QAction::triggered, this,
            [this] { RunGuarded([this] { pmnuDokAktualisierenClick(); }); });
    connect(pmnuDokSpeichern, &QAction::triggered, this, [this] { RunGuarded([this] { pmnuDokSpeichernClick(); }); });
    // Menu entry and button share one handler, so a change to deleting takes effect in both
    // places.
    connect(pmnuDokLoeschen, &QAction::triggered, this, [this] { RunGuarded([this] { btDokDeleteClick(); }); });
    connect(pmnuDokListe, &QAction::triggered, this, [this] { RunGuarded([this] { pmnuDokListeClick(); }); });
}

// ------------------------------------------------------------------- picture

void TfrmDatenblatt::ShowPicture()
{
    // A null image has nothing to scale; the label is emptied so that no earlier picture remains.
    if (FBild.isNull()) {
        imBild->clear();
        return;
    }
    // Only a scaled copy goes into the label, while FBild keeps its full size for storing and
    // saving. The aspect ratio is kept: a picture of 400 by 200 in a field of 100 by 100 is shown
    // as 100 by 50, centred by the label's alignment.
    imBild->setPixmap(QPixmap::fromImage(
        FBild.scaled(imBild->contentsRect().size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// Replaces FBild and the view by the picture of record `pid`. A missing row, an empty column,
// undecodable bytes and a failing query all end the same way, with a null FBild and a blank field,
// so the rest of the record can still be shown.
void TfrmDatenblatt::LoadAddressPicture(std::int32_t pid)
{
    imBild->setVisible(true);
    // The old picture goes before the query runs, so a record without one never shows that of the
    // record before it.
    FBild = QImage();
    imBild->clear();
    TQUELDAQuery& q = *dmData->Qy;
    // The data module's query is shared. It is closed before its SQL is replaced, and the closer
    // closes it again at the end, so the next user does not find it open.
    q.Close();
    TabsQueryCloser closer{q};
    try {
        // A column name cannot be bound as a parameter, so the key column is joined into the text;
        // the key's value is bound.
        KVQuerySetSQL(q, "SELECT Bild FROM Adressen WHERE " + dmData->DataField_ID + "=:ID");
        KVQueryParam(q, "ID")->SetAsInteger(pid);
        q.Open();
        if (!q.IsEmpty()) {
            // Empty bytes are not decoded. Bytes that are no JPEG give a null image without an
            // exception, and ShowPicture then clears the field.
            const std::string bytes = KVFieldBytes(q.FieldByName("Bild"));
            if (!bytes.empty())
                FBild = QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), "JPG");
        }
    } catch (const std::exception&) {
        // A picture that cannot be read leaves the view empty.
        FBild = QImage();
    }
    ShowPicture();
}

// Stores what FBild holds at the time of the call, so the caller must set it first. Errors are not
// caught here: TakeAddressPicture needs them to go back to the earlier picture.
void TfrmDatenblatt::StoreAddressPicture(std::int32_t pid)
{
    TQUELDAQuery& q = *dmData->Qy;
    q.Close();
    TabsQueryCloser closer{q};
    KVQuerySetSQL(q, "UPDATE Adressen SET Bild=:Bild WHERE " + dmData->DataField_ID + "=:ID");
    KVQueryParam(q, "ID")->SetAsInteger(pid);
    const QByteArray jpeg = ui::PictureToJpeg(FBild);
    data::TParam* bild = KVQueryParam(q, "Bild");
    // If the conversion yields no bytes, as it may for a null picture, the parameter is cleared
    // rather than filled with an empty blob.
    if (!jpeg.isEmpty())
        bild->SetAsBlob(jpeg.toStdString());
    else
        bild->Clear();
    q.ExecSQL();
    // The sound confirms that a row was really written; an UPDATE that matches no record raises no
    // error and stays silent.
    if (KVQueryRowsAffected(q) > 0)
        ui::Beep();
}

// False covers three cases: the user declined, the statement failed, or no row matched. The caller
// therefore clears the view on true alone. A database error is shown here and not passed on.
bool TfrmDatenblatt::DeleteAddressPicture(std::int32_t pid)
{
    if (AskTwoButtons(this, "Bild löschen", "Das ausgewählte Bild wird aus der Datenbank gelöscht.", "Bild löschen",
                      "Abbrechen", "signal") != 1)
        return false;
    TQUELDAQuery& q = *dmData->Qy;
    q.Close();
    TabsQueryCloser closer{q};
    try {
        KVQuerySetSQL(q, "UPDATE Adressen SET Bild=NULL WHERE " + dmData->DataField_ID + "=:ID");
        KVQueryParam(q, "ID")->SetAsInteger(pid);
        q.ExecSQL();
        return KVQueryRowsAffected(q) > 0;
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
        return false;
    }
}

void TfrmDatenblatt::TakeAddressPicture(const QImage& picture)
{
    // A picture belongs to a stored record: without one it would be shown
    // and stored nowhere.
    if (picture.isNull() || FPID < 1 || FReadOnly)
        return;
    // QImage shares its pixels until one copy is changed, so keeping the old picture costs next to
    // nothing.
    const QImage before = FBild;
    // Must come before the store call, which reads FBild and takes no picture as an argument.
    FBild = ui::NormalisePicture(picture);
    try {
        StoreAddressPicture(FPID);
    } catch (...) {
        // Not stored: the sheet goes on showing what the record holds.
        FBild = before;
        // The view is put back before the error travels on, so the field is already right when
        // RunGuarded shows the message.
        ShowPicture();
        throw;
    }
    ShowPicture();
}

void TfrmDatenblatt::pmnuBildEinfuegenClick()
{
    // A book opened read-only ends the command before a file is asked for. The tests for a stored
    // record and a read-only sheet follow in TakeAddressPicture.
    if (KVProg->ReadOnly)
        return;
    ui::FileChooserOptions options;
    options.title = "Bilddatei auswählen";
    // Every format the sheet reads (docs/datasheet.md), PNG included.
    options.filter = "Alle (*.jpg;*.jpeg;*.png;*.bmp;*.tif)|*.jpg;*.jpeg;*.png;*.bmp;*.tif;*.tiff|"
                     "JPEG-Grafikdatei (*.jpg)|*.jpg;*.jpeg|PNG-Grafikdatei (*.png)|*.png|"
                     "TIFF-Grafikdatei (*.tif)|*.tif;*.tiff|Bitmaps (*.bmp)|*.bmp";
    options.filterIndex = 1;
    const QString file = ui::ChooseOpenFile(this, options);
    if (file.isEmpty())
        return;
    QString refusal;
    const QImage picture = ui::LoadPictureOnWhite(file, &refusal);
    // The loader's own reason for refusing a file is preferred; the general text fills in when it
    // gave none.
    if (picture.isNull()) {
        ui::ShowPlainMessage(!refusal.isEmpty() ? refusal : "Die Datei enthält kein lesbares Bild: " + file, this);
        return;
    }
    TakeAddressPicture(picture);
}

void TfrmDatenblatt::pmnuBildKameraClick()
{
    // Tested before the camera dialog opens, although TakeAddressPicture tests it again, so the
    // user does not take a picture that would then be dropped.
    if (FPID < 1 || FReadOnly)
        return;
    QString file;
    {
        // The inner block destroys the capture dialog before its file is read. The path is copied
        // out first, because it is a member of that dialog.
        TfrmKVVideoCapture capture(this);
        if (capture.execute())
            file = capture.ABildFile;
    }
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return;
    const QImage picture = ui::LoadPictureOnWhite(file);
    // The picture is in memory by now, so the camera's file can go. Removing it before the store
    // step means it is gone even if storing throws. An unreadable file gives a null picture, which
    // TakeAddressPicture ignores.
    QFile::remove(file);
    TakeAddressPicture(picture);
}

void TfrmDatenblatt::pmnuBildLoeschenClick()
{
    // The field is emptied after the database has confirmed the deletion; on a refusal or an error
    // the picture stays on view.
    if (DeleteAddressPicture(FPID)) {
        FBild = QImage();
        ShowPicture();
    }
    UpdateSheetState();
}

void TfrmDatenblatt::pmnuBildSpeichernClick()
{
    if (FBild.isNull()) {
        ui::ShowPlainMessage("Kein Bild vorhanden", this);
        return;
    }
    ui::FileChooserOptions options;
    options.title = "Bilddatei speichern unter";
    options.filter = "JPEG-Grafikdatei|*.jpg";
    options.filterIndex = 1;
    options.defaultSuffix = "jpg";
    options.overwritePrompt = true;
    // The key is padded with zeros to six digits, so record 42 is suggested as
    // "Adresse-000042.jpg" and the files sort by number. Longer keys are not cut.
    options.fileName = CleanFileName("Adresse-" + QString("%1").arg(FPID, 6, 10, QChar('0')) + ".jpg", false);
    const QString file = ui::ChooseSaveFile(this, options);
    if (file.isEmpty())
        return;
    // Writes FBild, not the label's pixmap, so the file gets the full size and not the reduced
    // view.
    if (!ui::SavePictureFile(FBild, file, "JPG", 90))
        ui::ShowPlainMessage("Das Bild kann nicht gespeichert werden: " + file, this);
}

// ------------------------------------------------------------------- drops

void TfrmDatenblatt::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends the drop to a widget that has accepted the drag. The active tab plays no part yet:
    // DropFiles decides by it once the files have landed.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        QDialog::dragEnterEvent(event);
}

void TfrmDatenblatt::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        QDialog::dragMoveEvent(event);
}

void TfrmDatenblatt::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        QDialog::dropEvent(event);
        return;
    }
    QStringList files;
    // A URL that is not a local file is kept as text instead of being skipped. DropFiles then
    // finds no such file and tells the user, where an empty list would end without a word.
    for (const QUrl& url : event->mimeData()->urls())
        files << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    event->acceptProposedAction();
    RunGuarded([this, &files] { DropFiles(files); });
}

void TfrmDatenblatt::DropFiles(const QStringList& files)
{
    if (files.isEmpty() || KVProg->ReadOnly || FReadOnly)
        return;
    const QString file = files.first();
    // isFile is false for folders as well as for missing paths, so a dropped folder gets this
    // message too.
    if (!QFileInfo(file).isFile()) {
        ui::ShowPlainMessage("Keine gültige Datei", this);
        return;
    }
    // Without a stored record neither a picture nor a document would
    // belong anywhere.
    if (FPID < 1)
        return;
    // On the main tab the file becomes the address picture, on the documents tab a new document.
    // On the additional data tab neither branch applies and the drop has no effect.
    if (pgcDaten->currentWidget() == tsHauptdaten) {
        QString refusal;
        const QImage picture = ui::LoadPictureOnWhite(file, &refusal);
        if (picture.isNull()) {
            ui::ShowPlainMessage(!refusal.isEmpty() ? refusal : "Die Datei enthält kein lesbares Bild: " + file, this);
            return;
        }
        TakeAddressPicture(picture);
    } else if (pgcDaten->currentWidget() == tsDokumente) {
        // The -1 stands where an existing document's ID would go, and FPID ties the new entry to
        // the shown address. The sheet's designation is handed along.
        KVDokumente->SaveDocDLG(this, -1, FPID, QString(), QString(), file, QString(), dbBezeichnung->text());
        UpdateSheetState();
    }
}

// ---------------------------------------------------------------- documents

void TfrmDatenblatt::LoadAddressDocuments()
{
    // The grid is not visible while another tab is in front, so paging through addresses there
    // runs no document query. In return this method has to be called again once the tab is shown.
    if (!sgDokumente->isVisible())
        return;
    lbDokNr->clear();
    ui::ShowHourGlass();
    // A destructor resets the cursor, so the hourglass also goes away when the query throws.
    struct CursorBack {
        ~CursorBack() { ui::ResetCursor(); }
    } cursorBack;
    sgDokumente->setColumnHidden(0, true);
    sgDokumente->setColumnHidden(1, true);
    // Emptied before the query, so a failed load leaves an empty grid and not the documents of
    // another address.
    sgDokumente->setRowCount(0);
    TQUELDAQuery& q = *KVDokumente->QY();
    q.Close();
    TabsQueryCloser closer{q};
    // Newest entries come first, which makes the row selected at the end the latest document.
    KVQuerySetSQL(q, "SELECT ID, PID, DatumE, DatumV, Bezeichnung, Bemerkung, Typ\n"
                     "FROM Dokumente\n"
                     "WHERE PID=:PID\n"
                     "ORDER BY DatumE DESC");
    KVQueryParam(q, "PID")->SetAsInteger(FPID);
    q.Open();
    // A NULL date becomes 0. For the due date that falls under the limit of 1 used below, so the
    // Termin cell stays blank instead of showing a day from 1899.
    const auto date = [](data::TField* field) { return field->IsNull() ? rtl::TDateTime(0) : field->AsDateTime(); };
    const auto text = [&q](const char* column) { return QString::fromStdString(q.FieldByName(column)->AsString()); };
    // While rows are inserted the grid must not report a changed current cell, since its items are
    // still incomplete. The block lasts to the end of the method, which is why the label is set by
    // hand at the end.
    const QSignalBlocker block(sgDokumente);
    while (!q.Eof()) {
        const int row = sgDokumente->rowCount();
        sgDokumente->insertRow(row);
        const QString typ = text("Typ");
        const rtl::TDateTime due = date(q.FieldByName("DatumV"));
        // A note shows its text, other types their designation. The order of these five values
        // must match the column headers.
        const QString cells[5] = {text("ID"), typ, DateToText("dd.mm.yyyy", date(q.FieldByName("DatumE"))),
                                  typ == "NOTIZ" ? text("Bemerkung") : text("Bezeichnung"),
                                  due > 1 ? DateToText("dd.mm.yyyy", due) : QString()};
        for (int c = 0; c < 5; ++c)
            sgDokumente->setItem(row, c, new QTableWidgetItem(cells[c]));
        q.Next();
    }
    // Without documents there is nothing to show or delete, so both buttons disappear along with
    // the last row.
    const bool any = sgDokumente->rowCount() > 0;
    btAnzeigen->setVisible(any);
    btDokDelete->setVisible(any);
    // Long notes wrap in the stretched column, so row heights can be worked out only after the
    // cells are filled.
    sgDokumente->resizeRowsToContents();
    if (any) {
        // Column 2 is the first visible one; columns 0 and 1 are hidden.
        sgDokumente->setCurrentCell(0, 2);
        lbDokNr->setText("D " + sgDokumente->item(0, 0)->text() + " " + sgDokumente->item(0, 1)->text());
    }
}

// Has two results: the type in upper case, which lets callers compare with "PDF" however it was
// stored, and the document's ID in FDID. Callers that need a document test FDID, not the type.
QString TfrmDatenblatt::CurrentDocument()
{
    const int row = sgDokumente->currentRow();
    // Reset first, so that without a current row no command can act on the document used last.
    FDID = -1;
    if (row < 0 || !sgDokumente->item(row, 0))
        return {};
    bool number = false;
    const int id = sgDokumente->item(row, 0)->text().toInt(&number);
    // Text that is not a number counts as no document: "12" gives 12, anything unreadable gives
    // -1.
    FDID = number ? id : -1;
    return sgDokumente->item(row, 1)->text().toUpper();
}

// Picks the viewer by type: notes open in the note dialog, text types in the text editor, listed
// image types in the image view, the rest in the standard program. Unsaved address input is
// settled first, and a failed save stops the command.
void TfrmDatenblatt::btAnzeigenClick()
{
    const QString typ = CurrentDocument();
    if (FDID < 0)
        return;
    if (!AskSaveChanges())
        return;
    if (typ == "NOTIZ") {
        // The grid is read again when the note dialog reports a change, because the Eintrag cell
        // shows the note's own text.
        if (KVDokumente->DLGNotiz(this, FDID, FPID, "NOTIZ"))
            LoadAddressDocuments();
    } else if (typ == "KVXDOC" || typ == "PMD" || typ == "QVZ" || typ == "TXT") {
        // The text editor is reached through a function that may be unset; then nothing opens and
        // the sheet is still updated.
        if (DatenblattShowWPDBText)
            DatenblattShowWPDBText(this, FPID, FDID, true, QString());
        UpdateSheetState();
    } else if (typ == "JPG" || typ == "TIF" || typ == "BMP" || typ == "PNG" || typ == "WMF") {
        KVDokumente->OpenDocImage(this, FDID);
    } else {
        KVDokumente->OpenDocStandardprogramm(FDID);
    }
    // The store raises this flag and the sheet lowers it, so one change is acted upon once and not
    // again after the next viewing.
    if (KVDokumente->MChanged) {
        UpdateSheetState();
        KVDokumente->MChanged = false;
    }
}

void TfrmDatenblatt::btBriefClick()
{
    if (!AskSaveChanges())
        return;
    // The -1 in place of a document ID asks for a new text, where btAnzeigenClick passes FDID to
    // open an existing one.
    if (DatenblattShowWPDBText)
        DatenblattShowWPDBText(this, FPID, -1, true, QString());
    UpdateSheetState();
}

void TfrmDatenblatt::btNotizClick()
{
    if (!AskSaveChanges())
        return;
    KVDokumente->DLGNotiz(this, -1, FPID, "NOTIZ");
    // Read again whatever the dialog returned, so a new note appears in the grid at once.
    LoadAddressDocuments();
}

void TfrmDatenblatt::btDateiClick()
{
    ui::FileChooserOptions options;
    options.title = "Datei auswählen";
    options.filter = "Alle Dateien|*.*|Word-Dateien|*.doc|Excel-Dateien|*.xls|PDF-Dateien|*.pdf|"
                     "Pelmora-Dateien|*.pmd|Text-Dateien|*.txt";
    options.filterIndex = 1;
    options.folder = DokumentDateiFolder();
    const QString file = ui::ChooseOpenFile(this, options);
    if (!file.isEmpty()) {
        // Remembered as soon as a file is chosen, whatever becomes of the save dialog that
        // follows.
        DokumentDateiFolder() = QFileInfo(file).absolutePath();
        KVDokumente->SaveDocDLG(this, -1, FPID, QString(), QString(), file, QString(), dbBezeichnung->text());
    }
    UpdateSheetState();
}

void TfrmDatenblatt::btScannenClick()
{
    if (!AskSaveChanges())
        return;
    KVDokumente->ScanDokument(FPID, "Dokument einscannen");
    UpdateSheetState();
}

void TfrmDatenblatt::btDokDeleteClick()
{
    // Called for its effect on FDID; the type returned is not needed here.
    CurrentDocument();
    if (KVDokumente->DeleteID(FDID, false))
        UpdateSheetState();
}

void TfrmDatenblatt::PreparePopupDokumente()
{
    const QString typ = CurrentDocument();
    const bool document = FDID >= 0;
    // Updating reads the document back from its temporary file, so the entry is offered only while
    // that file exists. The name depends on both ID and type, and pmnuDokAktualisierenClick builds
    // it the same way.
    pmnuDokAktualisieren->setEnabled(document && !FReadOnly && QFileInfo(DocTempFileName(FDID, typ)).isFile());
    pmnuDokEigenschaften->setEnabled(document && !FReadOnly);
    // Saving a copy and printing the list do not depend on the read-only flag; the three entries
    // that change the store do.
    pmnuDokSpeichern->setEnabled(document);
    pmnuDokLoeschen->setEnabled(document && !FReadOnly);
    pmnuDokListe->setEnabled(document);
}

void TfrmDatenblatt::pmnuDokEigenschaftenClick()
{
    CurrentDocument();
    if (FDID < 0)
        return;
    // The reverse of a new entry: the document's ID is given, while -1 takes the place of the
    // address key and no file is named.
    KVDokumente->SaveDocDLG(this, FDID, -1, QString(), QString(), QString(), QString(), dbBezeichnung->text());
    UpdateSheetState();
}

void TfrmDatenblatt::pmnuDokAktualisierenClick()
{
    const QString typ = CurrentDocument();
    if (FDID < 0)
        return;
    KVDokumente->UpdateDoc(FDID, DocTempFileName(FDID, typ), false);
}

void TfrmDatenblatt::pmnuDokSpeichernClick()
{
    CurrentDocument();
    if (FDID >= 0)
        KVDokumente->ExportDoc(FDID);
}

void TfrmDatenblatt::pmnuDokListeClick()
{
    // Prints by the address key, so the list covers the address and not just the current document.
    RunPrintCommand([this] { PrintPersonDocuments(FPID); });
}

// ------------------------------------------------------------------- groups

void TfrmDatenblatt::LoadAddressGroups()
{
    // Cleared before the query, so the groups of the previous address do not remain if it fails.
    lbGruppen->clear();
    TQUELDAQuery& q = *dmData->QYAuswahl;
    q.Close();
    TabsQueryCloser closer{q};
    const QString key = dmData->DataField_ID;
    // PGruppen_MB links the two sides: GID points to the group, PID to the address. An address in
    // three groups gives three rows, sorted by group name.
    KVQuerySetSQL(q, "SELECT p.ID, p.Bezeichnung\n"
                     "FROM PGruppen p\n"
                     "JOIN PGruppen_MB g ON (p.ID=g.GID)\n"
                     "JOIN Adressen a ON (g.PID=a." +
                         key + ")\nWHERE a." + key + "=:PID\nORDER BY p.Bezeichnung");
    KVQueryParam(q, "PID")->SetAsInteger(FPID);
    q.Open();
    while (!q.Eof()) {
        auto* item = new QListWidgetItem(QString::fromStdString(q.FieldByName("Bezeichnung")->AsString()));
        // The group's ID travels with the item, because the visible name need not be unique.
        // Removing and printing read it back from this role.
        item->setData(Qt::UserRole, q.FieldByName("ID")->AsInteger());
        lbGruppen->addItem(item);
        q.Next();
    }
}

void TfrmDatenblatt::pmnuGruppeAddClick()
{
    const std::int32_t gid = SelectGroup(this);
    // A negative ID means that no group was chosen, and the second test is then not run. The list
    // is read again only if the membership was added.
    if (gid >= 0 && AddGroupMember(FPID, gid))
        LoadAddressGroups();
}

void TfrmDatenblatt::pmnuGruppeRemoveClick()
{
    const QListWidgetItem* item = lbGruppen->currentItem();
    if (!item)
        return;
    if (RemoveGroupMember(FPID, item->data(Qt::UserRole).toInt()))
        LoadAddressGroups();
}

void TfrmDatenblatt::pmnuGruppenlisteClick()
{
    const QListWidgetItem* item = lbGruppen->currentItem();
    const std::int32_t gid = item ? item->data(Qt::UserRole).toInt() : 0;
    // The ID is copied into the lambda, so printing does not depend on the list item still being
    // there.
    RunPrintCommand([gid] { PrintAddressGroup(gid); });
}

void TfrmDatenblatt::lbGruppenDblClick()
{
    // In Qt an item can stay current without being selected, so both are tested. A double click on
    // a selected group prints its list; otherwise it offers to add the address to a group.
    if (lbGruppen->currentItem() && lbGruppen->currentItem()->isSelected())
        pmnuGruppenlisteClick();
    else
        pmnuGruppeAddClick();
}

// ------------------------------------------------------- handing it on

void TfrmDatenblatt::btEMailClick()
{
    if (!AskSaveChanges())
        return;
    // Row 4 of the contact grid is the e-mail cell, as laid down beside KontaktCell.
    const QString to = KontaktCell(4);
    if (to.isEmpty()) {
        ShowMessageBox(this, "Keine E-Mail-Adresse vorhanden",
                       "Bevor Sie eine E-Mail schicken können, müssen Sie zunächst eine E-Mail-Adresse in des Feld "
                       "<i>E-Mail</i> eintragen.",
                       "I", "signal");
        return;
    }
    QStringList lines{dbAnrede->currentText(), dbName1->text()};
    // The second and third name lines are optional and would leave gaps if empty. The lines for
    // salutation, first name, street and place are added in any case.
    for (const QLineEdit* name : {dbName2, dbName3})
        if (!name->text().isEmpty())
            lines << name->text();
    lines << dbStrasse->text() + " " + dbHausNr->text() << dbPLZ->text() + " " + dbOrt->text() << QString();
    const QString briefanrede = dbBriefanrede->currentText();
    // The comma is added here, so the stored letter salutation must not end in one. Without a
    // salutation the mail opens with "Hallo,".
    lines << (briefanrede.isEmpty() ? QString("Hallo,") : briefanrede + ",") << QString();
    SendMailFromList(this, {"to=" + to, "subject=", "body=" + CrLfLines(lines)});
}

void TfrmDatenblatt::btInternetClick()
{
    if (!AskSaveChanges())
        return;
    // Row 5 is the Internet cell. Text that does not make a web address gives an empty result, and
    // nothing is started.
    const QString url = DatenblattWebAddress(KontaktCell(5));
    if (!url.isEmpty())
        KVProg->StartURL(url);
}

void TfrmDatenblatt::btClipboardClick()
{
    if (!AskSaveChanges())
        return;
    QStringList lines{dbAnrede->currentText()};
    for (const QLineEdit* name : {dbName1, dbName2, dbName3})
        if (!name->text().isEmpty())
            lines << name->text();
    // A house number is copied only together with a street, and the space between them is added
    // only when there is a number.
    if (!dbStrasse->text().isEmpty())
        lines << (dbHausNr->text().isEmpty() ? dbStrasse->text() : dbStrasse->text() + " " + dbHausNr->text());
    // The place decides about this line: a postcode alone is not copied.
    if (!dbOrt->text().isEmpty())
        lines << dbPLZ->text() + " " + dbOrt->text();
    QApplication::clipboard()->setText(CrLfLines(lines));
    lbClipboard->setVisible(true);
    ui::Beep();
}

void TfrmDatenblatt::btKarteikarteClick()
{
    if (!AskSaveChanges())
        return;
    // Printing receives the key and not the text on the sheet, so the input has to be saved first
    // for the card to show it.
    RunPrintCommand([this] { PrintAddressCard(FPID); });
}

void TfrmDatenblatt::btEtikettClick()
{
    if (!AskSaveChanges())
        return;
    // The label is requested by designation, not by key. The text is copied into the lambda, so
    // later changes to the field do not affect the print.
    const QString designation = dbBezeichnung->text();
    RunPrintCommand([designation] { PrintAddressLabel(designation); });
}

void TfrmDatenblatt::PostcodeHelp()
{
    // A place that is already filled in is left alone; the help completes and does not overwrite.
    if (!dbOrt->text().isEmpty())
        return;
    // The whole field must equal a known postcode: "10115" fills in Berlin, while "1011" or a
    // postcode with a space in front matches nothing and leaves the place empty.
    for (const DatenblattPostcode& p : kDatenblattPostcodes)
        if (dbPLZ->text() == QLatin1String(p.plz)) {
            // The table holds UTF-8 text. Read as Latin-1, the umlaut in "München" would turn into
            // two wrong characters.
            dbOrt->setText(QString::fromUtf8(p.ort));
            return;
        }
}
