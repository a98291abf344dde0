// Note editor.
#include "documents/store/fNotiz.h"

#include "documents/store/KVDokument.h"
#include "platform/rtl/Clock.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/Kvdate.h"
#include "program/data/ColumnLimits.h"
#include "program/data/LoadedRow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

// Edits one note through the store's shared row KVDokumente->ADokument: execute takes the ids,
// LoadNote fills that row and the widgets from it, and SaveNote copies the widgets back and writes
// it. Widget signals run into Changed, which sets FModified; loading_ mutes it while code fills
// the widgets. Closing by accept or reject passes through done, which calls SaveNote unless
// "Abbrechen" set cancelled_. A negative FDID means a note that has no stored row yet, and a
// successful save replaces it with the row's id.
TfrmNotiz::TfrmNotiz(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmNotiz");
    setMinimumSize(400, 400);
    eMemo = new QPlainTextEdit(this);
    eMemo->setObjectName("eMemo");
    eKategorie = new QComboBox(this);
    eKategorie->setObjectName("eKategorie");
    eKategorie->setEditable(true);
    eKategorie->setInsertPolicy(QComboBox::InsertAlphabetically);
    eKategorie->setMaxVisibleItems(20);
    LimitEditToColumn(eKategorie->lineEdit(), TableTextLengths("Dokumente").value("KATEGORIE"), "Kategorie");
    eTermin = new QLineEdit(this);
    eTermin->setObjectName("eTermin");
    eTermin->setPlaceholderText("TT.MM.JJJJ");
    btDatum = new QPushButton("...", this);
    btDatum->setObjectName("btDatum");
    // Without autoDefault a focused button does not take over the default role, so Enter in a line
    // edit still goes to "Abbrechen".
    btDatum->setAutoDefault(false);
    lbDatum = new QLabel(this);
    lbDatum->setObjectName("lbDatum");
    btPrint = new QPushButton("Notiz drucken", this);
    btPrint->setObjectName("btPrint");
    btPrint->setAutoDefault(false);
    btCopy = new QPushButton("Notiz kopieren", this);
    btCopy->setObjectName("btCopy");
    btCopy->setToolTip("(Neue Notiz als Kopie der vorhandenen Notiz anlegen)");
    btCopy->setAutoDefault(false);
    btSave = new QPushButton("Speichern", this);
    btSave->setObjectName("btSave");
    btSave->setEnabled(false);
    btSave->setAutoDefault(false);
    btnCancel = new QPushButton("Abbrechen", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setDefault(true);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Erstellt:", this));
    top->addWidget(lbDatum);
    top->addStretch(1);
    top->addWidget(new QLabel("Kategorie", this));
    top->addWidget(eKategorie, 1);
    auto* termin = new QHBoxLayout;
    termin->addWidget(new QLabel("Termin", this));
    termin->addWidget(eTermin);
    termin->addWidget(btDatum);
    termin->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btPrint);
    buttons->addWidget(btCopy);
    buttons->addStretch(1);
    buttons->addWidget(btSave);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(eMemo, 1);
    layout->addLayout(termin);
    layout->addLayout(buttons);
    resize(520, 460);

    connect(eMemo, &QPlainTextEdit::textChanged, this, &TfrmNotiz::Changed);
    // textEdited fires for typing only, not for setText, so code that sets the due date has to
    // call Changed itself. The category's currentTextChanged fires for both, which is why loading_
    // is needed.
    connect(eTermin, &QLineEdit::textEdited, this, &TfrmNotiz::Changed);
    connect(eKategorie, &QComboBox::currentTextChanged, this, &TfrmNotiz::Changed);
    connect(btSave, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        // Must be read before FModified is cleared. Without text "Speichern" is disabled, so
        // dropping an empty note raises no message in execute.
        changesDropped_ = FModified && btSave->isEnabled();
        FModified = false;
        cancelled_ = true;
        reject();
    });
    connect(btPrint, &QPushButton::clicked, this, &TfrmNotiz::btPrintClick);
    connect(btCopy, &QPushButton::clicked, this, &TfrmNotiz::btCopyClick);
    connect(btDatum, &QPushButton::clicked, this, [this] {
        rtl::TDateTime start = TextToDate(eTermin->text());
        // A value below 1, such as the 0 that stands for no due date, would open the picker at the
        // start of the calendar; today is used instead.
        if (start < 1)
            start = rtl::Today();
        const rtl::TDateTime chosen = PickDate(this, start);
        if (chosen > -1) {
            eTermin->setText(DateToText("dd.mm.yyyy", chosen));
            Changed();
        }
    });
}

// Runs the editor for note aDID, or for a new note of type aTyp at address aPID when aDID is
// negative. The categories are filled in before LoadNote, because clearing the box afterwards
// would wipe the category shown.
bool TfrmNotiz::execute(std::int32_t aDID, std::int32_t aPID, const QString& aTyp)
{
    FDID = aDID;
    FPID = aPID;
    FTyp = aTyp;
    QStringList categories;
    KVDokumente->DatenfeldToStrings("Kategorie", categories, QString());
    loading_ = true;
    eKategorie->clear();
    eKategorie->addItems(categories);
    loading_ = false;
    LoadNote();
    changesDropped_ = false;
    ui::ExecDialog(*this);
    // "Abbrechen" is the default button, so Enter in the due date or the
    // category drops the changes too: never without a word.
    if (changesDropped_)
        ShowMessageBox(parentWidget(), "Notiz nicht gespeichert",
                       "Die Änderungen an der Notiz wurden nicht gespeichert.<br><br>Das Fenster wurde mit "
                       "„Abbrechen“ geschlossen (auch die Eingabetaste wählt hier „Abbrechen“). Gespeichert wird "
                       "mit „Speichern“.",
                       "I");
    // FSaved counts, not the dialog result: a note saved by "Notiz drucken" and then closed with
    // "Abbrechen" still returns true.
    return FSaved;
}

// Puts the row and the window into the unmodified state, for a new or a stored note. SaveNote
// calls it too when the row has to be read again, so whatever was typed in the widgets is
// replaced.
void TfrmNotiz::LoadNote()
{
    loading_ = true;
    TKVDokument& d = KVDokumente->ADokument;
    if (FDID < 0) {
        d.Clear();
        d.DatumE = rtl::Today();
        d.Typ = FTyp;
        d.Bezeichnung = "Notiz";
        d.PID = FPID;
        setWindowTitle("Neue Notiz");
    } else {
        KVDokumente->ADokument_Load(FDID);
        setWindowTitle("Notiz Nr. " + QString::number(FDID));
    }
    eMemo->setPlainText(d.Bemerkung);
    eMemo->moveCursor(QTextCursor::End);
    // Deselects first, so that a category missing from the list can stand as free text without a
    // list entry staying selected.
    eKategorie->setCurrentIndex(-1);
    eKategorie->setEditText(d.Kategorie);
    lbDatum->setText(DateToText("dd.mm.yyyy", d.DatumE));
    eTermin->setText(DateToText("dd.mm.yyyy", d.DatumV));
    btSave->setEnabled(false);
    // Copying needs a stored note: both the requested id and the id in the row must be
    // non-negative.
    btCopy->setEnabled(FDID >= 0 && d.ID >= 0);
    FModified = false;
    FSaved = false;
    // Released last; the setters above fire change signals that would otherwise mark a freshly
    // loaded note as modified.
    loading_ = false;
}

void TfrmNotiz::Changed()
{
    if (loading_)
        return;
    FModified = true;
    // The text alone decides: a due date or category without text leaves the button disabled,
    // while a single blank counts as text.
    btSave->setEnabled(!eMemo->toPlainText().isEmpty());
}

// Returns true when the window may close, which includes having nothing to save, and false when it
// must stay open. The retries call it again with FModified still set, so the row is filled anew
// from the widgets each time.
bool TfrmNotiz::SaveNote()
{
    if (!FModified)
        return true;
    TKVDokument& d = KVDokumente->ADokument;
    d.Bemerkung = eMemo->toPlainText();
    d.Kategorie = eKategorie->currentText();
    d.DatumV = TextToDate(eTermin->text());
    d.DatumB = rtl::Today();
    try {
        std::int32_t id = -1;
        switch (KVDokumente->ADokument_SaveLoaded(this, id)) {
        case RowWriteResult::Written:
            break;
        // LoadNote also clears FModified, so closing right afterwards does not write again.
        case RowWriteResult::Reload:
            // The note as another user stored it; the window stays open.
            LoadNote();
            return false;
        case RowWriteResult::SaveAsNew:
            // Both ids go to -1, so the second pass writes a new note instead of the row that
            // could not be updated.
            d.ID = -1;
            FDID = -1;
            return SaveNote();
        case RowWriteResult::Kept:
            return false;   // the text stays in the window
        }
        // Row and window take over the id, so a further save in the same run, for instance after
        // printing, goes to this note and does not add a second one.
        d.ID = id;
        FDID = id;
    } catch (const std::exception& e) {
        // A lost server: once the book is connected again the note is
        // saved, unless the commit that went out when the line broke stored
        // it already. Otherwise the text stays in the window; nothing is
        // lost by a failed save.
        const QString named = FDID >= 0 ? "Notiz Nr. " + QString::number(FDID) : QString("neue Notiz");
        // Filled by the callback below, which looks up whether the interrupted commit reached the
        // database; used only in the Stored case.
        std::int32_t id = -1;
        switch (AfterLostSave(e, this, true,
                              {"Notiz gespeichert", "Die " + named,
                               "Die Notiz wurde danach neu gelesen: Sie enthält Ihre Eingaben.",
                               FDID >= 0 ? "die " + named : QString("die Notizen der Adresse")},
                              [&id] { return KVDokumente->ADokument_WrittenStored(id); })) {
        case LostSave::Other:
            ShowMessageBox(this, "Notiz konnte nicht gespeichert werden", UserErrorText(e), "W");
            return false;
        case LostSave::Closed:
            FModified = false;   // nothing is left to save into: the window may close
            return true;
        case LostSave::Unknown:
            return false;   // told to check; the text stays
        case LostSave::Again:
            return SaveNote();
        // Counts as a normal save: it takes the id found and leaves the switch for the common
        // ending below.
        case LostSave::Stored:
            d.ID = id;
            FDID = id;
            break;
        }
    }
    // Reached only after Written or Stored; the other outcomes have returned by now.
    FModified = false;
    FSaved = true;
    KVDokumente->MChanged = true;
    return true;
}

// accept and reject both end here, so saving is decided in one place. Returning without
// QDialog::done leaves the modal loop running and the window open.
void TfrmNotiz::done(int result)
{
    // Every close but "Abbrechen" saves; a failed save keeps the window open.
    if (!cancelled_ && !SaveNote())
        return;
    // Reset for the next run; otherwise its first close would skip saving.
    cancelled_ = false;
    QDialog::done(result);
}

void TfrmNotiz::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        reject(); // closes with cancel; pending changes are still saved
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmNotiz::btPrintClick()
{
    // Saving first makes the print match the window and gives a newly written note its id.
    // SaveNote also returns true when the book was closed after a lost connection, hence the extra
    // check of DBOpen.
    if (!SaveNote() || !KVProg->DBOpen)
        return;
    KVDokumente->PrintNotiz(FDID);
}

// Turns the open note into a new one without touching the stored original: text and category stay
// in the widgets, the ids become -1, the creation date becomes today and the due date is emptied.
// Edits not yet saved go into the copy only.
void TfrmNotiz::btCopyClick()
{
    TKVDokument& d = KVDokumente->ADokument;
    d.ID = -1;
    d.DatumE = rtl::Today();
    d.DatumV = 0;
    FDID = -1;
    btCopy->hide();
    setWindowTitle("Neue Notiz einfügen");
    lbDatum->setText(DateToText("dd.mm.yyyy", d.DatumE));
    loading_ = true;
    eTermin->clear();
    loading_ = false;
    // Set by hand, as nothing was typed: the copy is thus saved on any close but "Abbrechen", even
    // without a further change.
    FModified = true;
    btSave->setEnabled(!eMemo->toPlainText().isEmpty());
}
