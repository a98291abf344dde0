// Address search dialog.
#include "addresses/search/fAdressbuch_Suchen.h"

#include "engine/components/Query.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/DataSetModel.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/data/Data.h"
#include "program/data/KVGrid.h"
#include "program/data/KVQuery.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

// Finds one address while the user types and hands back its designation. A changed text runs
// RunAddressSearch(), which opens the data module's shared query QYAuswahl and then calls
// ShowSearchSelection(). That method takes the query's current row as the choice, and clicks in
// the grid lead to it as well, so FAuswahlID, the detail label and the OK button change together.
// FormClose() closes the query and unbinds the grid's model when the dialog ends; since only the
// constructor binds it, one object serves one run of execute().
TfrmAdressbuch_Suchen::TfrmAdressbuch_Suchen(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmAdressbuch_Suchen");
    setWindowTitle("Suchen [F7]");
    // A window with frame and title bar, so it can be moved off the list.
    resize(462, 499);

    lbTitel = new QLabel("Adresse suchen", this);
    lbTitel->setObjectName("lbTitel");
    ui::SetBold(lbTitel);
    lbInfo = new QLabel("Bezeichnung oder Adress-Nr. eingeben.", this);
    lbInfo->setObjectName("lbInfo");
    edSuchName = new QLineEdit(this);
    edSuchName->setObjectName("edSuchName");
    // The filter sees the keys before the field does, so eventFilter() can send the arrow keys to
    // the grid.
    edSuchName->installEventFilter(this);
    connect(edSuchName, &QLineEdit::textChanged, this, [this] {
        // clear() in execute() also emits textChanged; the flag keeps that reset from starting a
        // search.
        if (!clearing_)
            RunAddressSearch();
    });

    dgBenutzer = new QTableView(this);
    dgBenutzer->setObjectName("dgBenutzer");
    dgBenutzer->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dgBenutzer->setSelectionBehavior(QAbstractItemView::SelectRows);
    dgBenutzer->setSelectionMode(QAbstractItemView::SingleSelection);
    dgBenutzer->horizontalHeader()->setVisible(false);
    dgBenutzer->horizontalHeader()->setStretchLastSection(true);
    dgBenutzer->verticalHeader()->setVisible(false);
    dgBenutzer->verticalHeader()->setDefaultSectionSize(25);
    dgBenutzerModel = new ui::DataSetModel(this);
    dgBenutzerModel->SetColumns({{"Eintrag", "Eintrag", 400, false}});
    KVGridSetup(*dgBenutzerModel);
    ui::FollowDataSet(*dgBenutzer, *dgBenutzerModel);
    connect(dgBenutzer, &QTableView::clicked, this, [this] { ShowSearchSelection(); });
    connect(dgBenutzer, &QTableView::doubleClicked, this, [this] {
        // The row must be taken before accept(): closing emits finished, and FormClose() then
        // closes the query the row comes from.
        ShowSearchSelection();
        accept();
    });

    lbDaten = new QLabel(this);
    lbDaten->setObjectName("lbDaten");
    btOK = new QPushButton("&OK", this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    btAbbrechen = new QPushButton("Abbrechen", this);
    btAbbrechen->setObjectName("btAbbrechen");
    btAbbrechen->setAutoDefault(false);
    connect(btAbbrechen, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lbDaten, 1);
    buttons->addWidget(btOK, 0, Qt::AlignBottom);
    buttons->addWidget(btAbbrechen, 0, Qt::AlignBottom);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTitel);
    layout->addWidget(lbInfo);
    layout->addWidget(edSuchName);
    layout->addWidget(dgBenutzer, 1);
    layout->addLayout(buttons);

    // FormCreate: the selection query closed and bound to the grid.
    if (dmData && dmData->QYAuswahl)
        dmData->QYAuswahl->Close();
    dgBenutzerModel->SetDataSet(dmData ? dmData->QYAuswahl : nullptr);
    dgBenutzerModel->Refresh();
    dgBenutzer->setVisible(false);
    // The hidden grid keeps its room: the controls above and below stay
    // where they are when results come and go.
    QSizePolicy room = dgBenutzer->sizePolicy();
    room.setRetainSizeWhenHidden(true);
    dgBenutzer->setSizePolicy(room);
    connect(this, &QDialog::finished, this, [this] { FormClose(); });
}

TfrmAdressbuch_Suchen::~TfrmAdressbuch_Suchen()
{
    // Covers a dialog destroyed without having run. The model still exists here, because Qt
    // deletes child objects only in the base class destructor.
    FormClose();
}

void TfrmAdressbuch_Suchen::FormClose()
{
    if (dmData && dmData->QYAuswahl)
        dmData->QYAuswahl->Close();
    // QYAuswahl is shared, so the model lets go of it and no longer follows what other commands
    // open there.
    dgBenutzerModel->SetDataSet(nullptr);
    dgBenutzerModel->Refresh();
}

QString TfrmAdressbuch_Suchen::execute()
{
    clearing_ = true;
    edSuchName->clear();
    clearing_ = false;
    FAuswahlID.clear();
    lbDaten->clear();
    btOK->setEnabled(false);
    edSuchName->setFocus();
    // FAuswahlID holds the designation as its own text, so it outlasts the query that FormClose()
    // closes on finished.
    if (ui::ExecDialog(*this) == QDialog::Accepted)
        return FAuswahlID;
    return QString();
}

void TfrmAdressbuch_Suchen::RunAddressSearch()
{
    const QString text = edSuchName->text().trimmed();
    bool isNumber = false;
    int number = text.toInt(&isNumber, 10);
    // A whole number searches AID, everything else the designation: "42" gives 42, while "42a"
    // fails to convert and gives -1. "-5" does convert but is below 0, so it too is searched as
    // the start of a designation.
    if (!isNumber)
        number = -1;
    // The old choice is withdrawn first, so neither an early return nor a failed query leaves OK
    // enabled for an address that no longer matches.
    FAuswahlID.clear();
    lbDaten->clear();
    btOK->setEnabled(false);
    dgBenutzer->setVisible(false);
    if (!dmData || !dmData->QYAuswahl)
        return;
    TQUELDAQuery& q = *dmData->QYAuswahl;
    q.Close();
    QStringList sql{"SELECT AID, ID, Name1, Name2, Ort, Strasse, ID AS Eintrag", "FROM Adressen"};
    // With "mei" typed, SuchName becomes "mei%" and finds "Meier" in either case. The alias
    // Eintrag is the name of the grid's only column.
    sql << (number < 0 ? "WHERE LOWER(ID) LIKE LOWER(:SuchName)" : "WHERE AID = :SuchPID");
    sql << "ORDER BY Eintrag";
    ui::ShowHourGlass();
    try {
        KVQuerySetSQL(q, sql.join("\n"));
        // The statement holds just one of the two parameters; the null tests skip the other.
        if (data::TParam* p = q.Params().FindParam("SuchPID"))
            p->SetAsInteger(number);
        if (data::TParam* p = q.Params().FindParam("SuchName"))
            p->SetAsString((text + "%").toStdString());
        // The name search as a live result: the engine walks the key range
        // of the prefix on the designation's index and reads the rows the
        // grid shows, where a sorted copy would read every match first. The
        // query is shared with other commands: its setting is given back.
        const bool live = q.RequestLive;
        q.RequestLive = number < 0;
        try {
            q.Open();
        } catch (...) {
            // Rethrown to the outer handler once the shared setting is back, so the error is still
            // reported.
            q.RequestLive = live;
            throw;
        }
        q.RequestLive = live;
        ui::ResetCursor();
    } catch (const std::exception& e) {
        // The pointer is reset before the message box, which would otherwise wait under the
        // hourglass.
        ui::ResetCursor();
        dgBenutzerModel->Refresh();
        ShowMessageBox(this, "Fehler", UserErrorText(e), "W");
        return;
    }
    dgBenutzerModel->Refresh();
    ShowSearchSelection();
}

void TfrmAdressbuch_Suchen::ShowSearchSelection()
{
    TQUELDAQuery* q = dmData ? dmData->QYAuswahl : nullptr;
    const bool hasRow = q && q->Active() && !q->IsEmpty();
    // With an empty field the pattern is "%" and the query has rows, but the grid stays hidden and
    // nothing is chosen.
    if (hasRow && !edSuchName->text().trimmed().isEmpty()) {
        dgBenutzer->setVisible(true);
        ui::SelectCurrentRow(*dgBenutzer, *dgBenutzerModel);
        const QString id = QString::fromStdString(q->FieldByName("ID")->AsString());
        // A row without a designation cannot be chosen: an empty text is execute()'s answer for no
        // choice.
        if (!id.isEmpty()) {
            FAuswahlID = id;
            QStringList lines;
            for (const char* name : {"Name1", "Name2", "Strasse", "Ort"}) {
                const QString value = QString::fromStdString(q->FieldByName(name)->AsString());
                if (!value.isEmpty())
                    lines << value;
            }
            lbDaten->setText(lines.join("\r\n"));
            btOK->setEnabled(true);
            return;
        }
    }
    FAuswahlID.clear();
    lbDaten->clear();
    btOK->setEnabled(false);
}

bool TfrmAdressbuch_Suchen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edSuchName && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down) &&
            dgBenutzer->isVisible()) {
            // The first arrow key only moves the focus into the grid and is used up by that; the
            // next one moves the row. Left and right do the same, so they do not move the caret
            // while results are shown.
            dgBenutzer->setFocus();
            return true;
        }
        // The event is not consumed here: it goes on to the dialog, whose default button acts only
        // if the selection has enabled it.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !edSuchName->text().isEmpty())
            ShowSearchSelection();   // the default button then decides
    }
    return QDialog::eventFilter(watched, event);
}

QString ShowAddressSearch(QWidget* owner)
{
    TfrmAdressbuch_Suchen dialog(owner);
    if (owner && owner->isWindow()) {
        // Over its owner's list, never at the screen's edge; its own size,
        // not stretched to the owner's height (a few controls spread over
        // a tall window look lost).
        const QRect frame = owner->geometry();
        dialog.move(frame.left() + 40, frame.top() + 40);
    }
    return dialog.execute();
}
