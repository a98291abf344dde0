// The text-module editor.
#include "documents/textmodules/fTBEditEx.h"

#include "documents/textmodules/KVTextbau.h"
#include "documents/textmodules/TBListe.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/data/ColumnLimits.h"
#include "program/data/LoadedRow.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// Shared by all editors of the program run; 0 means that no size has been stored yet.
int rememberedFontSize = 0;

// Each entry serves both as menu caption and as the exact text put into the module, so changing
// one changes what new modules contain.
const char* const kPupilVariables[] = {
    "<Schülername>", "<Schülervorname>", "<Schülervorname1>", "<Schülernames>", "<Schülervornames>",
    "<SchülerGeburtsjahr>", "<SchülerGeburtsdatum>", "<SchülerGeburtsort>", "<SchülerSchulform>",
    "<SchülerStufe>", "<SchülerNeueStufe>", "<SchülerKlasse>", "<SchülerEinschuljahr>", "<SchülerZugangdatum>",
    "<SchülerAbgangdatum>", "<SchülerAbgangjahr>", "<SchülerZugangjahr>", "<SchülerAbschluss>",
    "<SchülerAusbildungsberuf>", "<Er/Sie>", "<Sein/Ihr>", "<Text-Junge/Text-Mädchen>"};
const char* const kSchoolVariables[] = {
    "<Schuljahr>", "<Halbjahr>", "<DatumZeugniskonferenz>", "<DatumZeugnisausgabe>", "<Unterrichtsbeginn>",
    "<Elternsprechtag>", "<Schulname1>", "<Schulname2>", "<Schulname3>", "<SchuleStrasse>", "<SchulePLZ>",
    "<SchuleOrt>", "<SchuleTelefon>", "<SchuleEMail>", "<SchuleInternet>"};
const char* const kDateVariables[] = {"<Datum>", "<Jahr>", "<Monat>", "<Tag>"};

QString CollectionCaption()
{
    // Names the store's current collection, while the input field shows the collection of the
    // working module; the two can differ.
    return "   [Bausteinsammlung Nr. " + QString::number(KVTextbausteine->ASammlungID) + "]";
}

} // namespace

bool TfrmTBEditEx::CodeCharAllowed(QChar c)
{
    // 8 is the backspace character, which must pass so that the key filter does not block
    // deleting. 0xDF is "ß"; the last two ranges run from "Ä" to "Ü" and from "ä" to "ü" by
    // character value. So "é" (233) is accepted, while "á" (225), a space or a hyphen is not.
    const char16_t u = c.unicode();
    return u == 8 || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' ||
           u == 0xDF || (u >= 196 && u <= 220) || (u >= 228 && u <= 252);
}

int TfrmTBEditEx::RememberedFontSize()
{
    // The limits are applied on reading, not on storing: 12 comes back as 12, but 30, which the
    // spin box permits, comes back as 10.
    return rememberedFontSize >= 11 && rememberedFontSize <= 29 ? rememberedFontSize : 10;
}

void TfrmTBEditEx::SetRememberedFontSize(int size)
{
    rememberedFontSize = size;
}

TfrmTBEditEx::TfrmTBEditEx(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmTBEditEx");
    setWindowTitle("Textbaustein bearbeiten");
    resize(640, 460);
    auto* v = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Bausteinsammlung", this));
    eSammlung = new QLineEdit(this);
    eSammlung->setObjectName("eSammlung");
    eSammlung->setMaximumWidth(60);
    top->addWidget(eSammlung);
    top->addSpacing(10);
    top->addWidget(new QLabel("Kürzel", this));
    eCode = new QLineEdit(this);
    eCode->setObjectName("eCode");
    // The filter stops forbidden characters as they are typed; pasted text does not pass through
    // it and is cleaned by the textEdited handler below.
    eCode->installEventFilter(this);
    top->addWidget(eCode, 1);
    lbBereich = new QLabel(KVTextbausteine->Gruppenbezeichnung, this);
    lbBereich->setObjectName("lbBereich");
    top->addWidget(lbBereich);
    cbBereich = new QComboBox(this);
    cbBereich->setObjectName("cbBereich");
    cbBereich->setEditable(true);
    cbBereich->setInsertPolicy(QComboBox::NoInsert);
    cbBereich->setMinimumContentsLength(12);
    top->addWidget(cbBereich);
    lbWertung = new QLabel("Wertung", this);
    top->addWidget(lbWertung);
    cbWertung = new QComboBox(this);
    cbWertung->setObjectName("cbWertung");
    TBFillRatingBox(cbWertung, false);
    top->addWidget(cbWertung);
    v->addLayout(top);
    // Code and area take what their columns hold.
    LimitEditToColumn(eCode, TableTextLengths("Textbausteine").value("KZ"), "Kürzel");
    // Needs the line edit that setEditable(true) created above.
    TBLimitAreaEdit(cbBereich->lineEdit());

    mText = new QPlainTextEdit(this);
    mText->setObjectName("mText");
    v->addWidget(mText, 1);

    auto* bottom = new QHBoxLayout;
    btVariablen = new QToolButton(this);
    btVariablen->setObjectName("btVariablen");
    btVariablen->setText("Variablen");
    btVariablen->setPopupMode(QToolButton::InstantPopup);
    pmVariablen = new QMenu(btVariablen);
    pmVariablen->setObjectName("pmVariablen");
    // A generic lambda taking the array by reference, so that lists of different lengths keep
    // their size and can be looped over.
    auto addGroup = [this](const auto& names) {
        for (const char* name : names) {
            const QString text = QString::fromUtf8(name);
            QAction* a = pmVariablen->addAction(text);
            // The text is captured by value because the loop variable is gone by the time the
            // entry is chosen.
            connect(a, &QAction::triggered, this, [this, text] { mText->insertPlainText(text); });
        }
    };
    addGroup(kPupilVariables);
    pmVariablen->addSeparator();
    addGroup(kSchoolVariables);
    pmVariablen->addSeparator();
    addGroup(kDateVariables);
    btVariablen->setMenu(pmVariablen);
    bottom->addWidget(btVariablen);
    bottom->addWidget(new QLabel("Schriftgröße", this));
    seFontSize = new QSpinBox(this);
    seFontSize->setObjectName("seFontSize");
    seFontSize->setRange(6, 40);
    bottom->addWidget(seFontSize);
    bottom->addStretch(1);
    btNeu = new QPushButton("Neu", this);
    btNeu->setObjectName("btNeu");
    btSpeichern = new QPushButton("Speichern", this);
    btSpeichern->setObjectName("btSpeichern");
    btSpeichern->setDefault(true);
    btAbbrechen = new QPushButton("Abbrechen", this);
    btAbbrechen->setObjectName("btAbbrechen");
    bottom->addWidget(btNeu);
    bottom->addWidget(btSpeichern);
    bottom->addWidget(btAbbrechen);
    v->addLayout(bottom);

    connect(eCode, &QLineEdit::textChanged, this, &TfrmTBEditEx::UpdateButtons);
    // A pasted code keeps only the characters a code may hold.
    connect(eCode, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited reports changes by the user and not those by setText, so correcting the field
        // here does not call this handler again. Pasting "Lob-1 a" leaves "Lob1a".
        QString kept;
        for (QChar c : text)
            if (c.unicode() >= 32 && CodeCharAllowed(c))
                kept += c;
        // The field is rewritten only when something was dropped, because setText moves the cursor
        // to the end.
        if (kept != text)
            eCode->setText(kept);
    });
    connect(mText, &QPlainTextEdit::textChanged, this, &TfrmTBEditEx::UpdateButtons);
    connect(seFontSize, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int size) {
        SetTextSize(size);
        SetRememberedFontSize(size);
    });
    connect(btSpeichern, &QPushButton::clicked, this, &TfrmTBEditEx::SpeichernClick);
    connect(btAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
    connect(btNeu, &QPushButton::clicked, this, [this] {
        // A negative key turns the next save into a new module. Collection, area and rating stay
        // as they are, so that several modules can be entered in a row.
        key_ = -1;
        eCode->clear();
        mText->clear();
        setWindowTitle("Neuen Textbaustein anlegen");
        eCode->setFocus();
    });
}

void TfrmTBEditEx::SetTextSize(int size)
{
    QFont f = mText->font();
    f.setPointSize(size);
    mText->setFont(f);
}

bool TfrmTBEditEx::Execute(std::int32_t aTBID, bool aOnlyTextChange)
{
    // The working module tb.ABaustein must be prepared before this call: its contents are shown as
    // they stand, and aTBID serves as the key for saving, not for loading.
    TKVTextbausteine& tb = *KVTextbausteine;
    key_ = aTBID;
    if (aTBID < 0)
        setWindowTitle("Neuen Textbaustein anlegen" + CollectionCaption());
    else
        setWindowTitle("Textbaustein " + QString::number(aTBID) + " ändern" + CollectionCaption());
    lbBereich->setText(tb.Gruppenbezeichnung);
    eCode->setReadOnly(aOnlyTextChange);
    lbBereich->setVisible(!aOnlyTextChange);
    cbBereich->setVisible(!aOnlyTextChange);
    lbWertung->setVisible(!aOnlyTextChange);
    cbWertung->setVisible(!aOnlyTextChange);

    const int size = RememberedFontSize();
    {
        // Without the blocker, setting the value would run the handler that stores the size as a
        // user choice. That handler also applies the size, hence the direct SetTextSize call that
        // follows.
        const QSignalBlocker block(seFontSize);
        seFontSize->setValue(size);
    }
    SetTextSize(size);

    eSammlung->setText(QString::number(tb.ABaustein.SammlungID));
    cbBereich->clear();
    cbBereich->addItems(tb.Bereiche);
    // A copy keeps the text but needs a code of its own. The key stays -99 and, being negative,
    // counts as new when saving.
    if (aTBID == -99)
        tb.ABaustein.Code.clear();
    // New modules and copies start with the area and rating currently set in the store; an
    // existing module shows its own.
    const QString area = aTBID < 0 ? tb.ABereich : tb.ABaustein.Bereich;
    const int rating = aTBID < 0 ? tb.AWertung : tb.ABaustein.Wertung;
    eCode->setText(tb.ABaustein.Code);
    mText->setPlainText(tb.ABaustein.Text);
    if (cbBereich->count() > 0) {
        // Gives -1 for an area that is not in the list, which leaves no entry selected.
        const int index = cbBereich->findText(area, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        cbBereich->setCurrentIndex(index);
    }
    // Must follow the index change, which would otherwise overwrite the text. This way an area
    // missing from the list is still shown and kept.
    cbBereich->setEditText(area);
    // Entries are addressed by rating, so index and rating have to agree; a stored value outside 0
    // to 9 selects index 0.
    cbWertung->setCurrentIndex(rating >= 0 && rating <= 9 ? rating : 0);
    // Setting a field to the text it already has sends no change signal, so the button state is
    // set explicitly.
    UpdateButtons();
    mText->setFocus();

    const bool saved = ui::ExecDialog(*this) == QDialog::Accepted;
    // The size is kept after a cancel as well.
    SetRememberedFontSize(seFontSize->value());
    return saved && !eCode->text().isEmpty() && !mText->toPlainText().isEmpty();
}

void TfrmTBEditEx::UpdateButtons()
{
    // Needs both fields: a code without text, or text without a code, keeps the button disabled.
    btSpeichern->setEnabled(!eCode->text().isEmpty() && !mText->toPlainText().isEmpty());
}

bool TfrmTBEditEx::ReplaceExistingAllowed(const QString& code, std::int32_t sammlung)
{
    // Only a new module is checked; with a key of 0 or more the user is changing a stored one. A
    // negative answer from the store means that the code is free in this collection.
    if (key_ >= 0 || KVTextbausteine->GetBausteinIDFromCode(code, sammlung) < 0)
        return true;
    // The message is formatted as HTML, so the code is escaped. Any answer but the first button
    // counts as a refusal.
    return AskTwoButtons(this, "Textbaustein bereits vorhanden",
                         "In der Bausteinsammlung Nr. " + QString::number(sammlung) +
                             " gibt es bereits einen Textbaustein mit dem Kürzel <b>\"" + code.toHtmlEscaped() +
                             "\"</b>.<br><br>Soll der vorhandene Textbaustein durch den neuen Text ersetzt werden?",
                         "Vorhandenen Textbaustein ersetzen", "Abbrechen") == 1;
}

void TfrmTBEditEx::SpeichernClick()
{
    const QString code = eCode->text();
    const QString text = mText->toPlainText();
    // Checked here too because this method also calls itself, without going through the button.
    if (code.isEmpty() || text.isEmpty())
        return;
    try {
        TKVTextbausteine& tb = *KVTextbausteine;
        const std::int32_t sammlung = TBCollectionNumber(eSammlung->text());
        // Asked before the working module is touched, so a refusal leaves it unchanged and the
        // editor open. A number of 0 or less is looked up as collection 1, although the number
        // itself is passed on unchanged below.
        if (!ReplaceExistingAllowed(code, sammlung <= 0 ? 1 : sammlung))
            return;
        tb.ABaustein.SammlungID = sammlung;
        tb.ABaustein.Code = code;
        tb.ABaustein.Text = text;
        tb.ABaustein.Bereich = cbBereich->currentText();
        // With no entry selected the index is -1, which is stored as rating 0.
        tb.ABaustein.Wertung = std::max(0, cbWertung->currentIndex());
        // The marker may stand anywhere in the text; without it the format is left empty.
        tb.ABaustein.Format = text.contains("{\\rtf1") ? QString("RTF") : QString();
        switch (tb.ABausteinSaveLoaded(key_, this)) {
        case RowWriteResult::Written:
            accept();
            break;
        case RowWriteResult::Reload:
            // The module as another user stored it; the user's edits go.
            tb.ABausteinLoadID(key_);
            eSammlung->setText(QString::number(tb.ABaustein.SammlungID));
            eCode->setText(tb.ABaustein.Code);
            mText->setPlainText(tb.ABaustein.Text);
            cbBereich->setEditText(tb.ABaustein.Bereich);
            cbWertung->setCurrentIndex(tb.ABaustein.Wertung >= 0 && tb.ABaustein.Wertung <= 9 ? tb.ABaustein.Wertung : 0);
            break;
        case RowWriteResult::SaveAsNew:
            // Dropping the key makes the repeated save create a module. It passes the check for an
            // existing code this time, so an unchanged code can bring up the replace question.
            key_ = -1;
            SpeichernClick();
            break;
        // Nothing was written; the editor stays open with the input.
        case RowWriteResult::Kept:
            break;
        }
    } catch (const std::exception& e) {
        // A lost server: once the book is connected again the module is
        // saved, unless the commit that went out when the line broke
        // stored it already; a closed book ends the editor.
        const QString quoted = QString::fromUtf8("„") + code + QString::fromUtf8("“");
        // The last argument lets the recovery ask the store whether the interrupted save arrived
        // after all, which decides between finishing and saving again.
        switch (AfterLostSave(e, this, true,
                              {"Textbaustein gespeichert", "Der Textbaustein " + quoted,
                               "Der Textbaustein wurde danach neu gelesen: Er enthält Ihre Eingaben.",
                               "den Textbaustein " + quoted},
                              [] { return KVTextbausteine->ABausteinWrittenStored(); })) {
        // An ordinary error rather than a lost connection: it is shown, and the input remains for
        // another attempt.
        case LostSave::Other:
            ShowMessageBox(this, "Fehler beim Speichern des Textbausteins", UserErrorText(e), "E");
            break;
        case LostSave::Unknown:
            break;   // told to check; the editor keeps the input
        case LostSave::Closed:
            reject();
            break;
        case LostSave::Stored:
            accept();
            break;
        case LostSave::Again:
            // Starts over from the input fields, including the question about an existing code.
            SpeichernClick();
            break;
        }
    }
}

bool TfrmTBEditEx::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == eCode && event->type() == QEvent::KeyPress) {
        const auto* e = static_cast<QKeyEvent*>(event);
        const QString text = e->text();
        // Keys without text, such as the arrows, and control characters below 32 pass, so
        // shortcuts like Ctrl+V keep working. A typed "-" is swallowed by returning true.
        if (text.size() == 1 && text[0].unicode() >= 32 && !CodeCharAllowed(text[0]))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}
