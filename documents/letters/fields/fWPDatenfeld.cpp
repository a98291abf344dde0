// The data-field tool window.
#include "documents/letters/fields/fWPDatenfeld.h"

#include "documents/letters/editor/WPTDialogParts.h"
#include "platform/ui/wp/editor/RichEdit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

// Inserts merge fields named "field@source", such as "Name@schueler", into an editor. This
// function supplies the known field names of a source, and the window offers them in two linked
// combo boxes: a new source refills the names, and each change updates the preview label.
// ShowWPDatenfeld creates or reuses the single window and hands it the editor, the merge resolver
// and optionally other sources. The insert button then places the field, merges it and moves the
// cursor behind it.
QStringList DatenfeldNamen(const QString& source)
{
    // The lists are static and split only on the first call. A comma always separates two names,
    // so a name cannot contain one.
    static const QStringList schule = QString::fromUtf8(
        "Schuljahr,Halbjahr,Schulnummer,Schulname1,Schulname2,Schulname3,Strasse,PLZ,Ort,Ortsteil,Telefon,Fax,"
        "EMail,Internet,Schulträger,Landkreis,Bundesland,Postanschrift,BriefPostanschrift,BriefTelFaxMail,"
        "DatZeugnisausgabe,DatZeugniskonferenz,DatEinschulung").split(QLatin1Char(','));
    static const QStringList schueler = QStringLiteral(
        "SNR,Name,Vorname,Geburtsdatum,Geburtsort,Geschlecht,Staat,Staat_BZ,Religion,Religion_BZ,Strasse,PLZ,"
        "Ort,Ortsteil,Telefon,Fax,EMail,Linie,Haltestelle,Anschrift,PostanschriftEB,AnredeEB,EB,EB1Anrede,"
        "EB1Name,EB1Vorname,EB2Anrede,EB2Name,EB2Vorname,Schulform,Stufe,Klasse,Klassenlehrer,Einschuldatum,"
        "Einschulschule,Zugangdatum,Zugangschule,Zugangklasse,Abgangdatum,Abgangschule,Abgangklasse,Abschluss,"
        "Schulempfehlung,Wiederholungen,Versetzungsvermerk,MSP,MSP_BZ,FS,FS1,FS2,FS3,AG,AG1,AG2,AG3,AG4,WPF,"
        "WPF1,WPF2,WPF3,WPF4,WF,WF1,WF2,WF3,WF4,FU,FU1,FU2,FU3,FU4,Schwerpunkt,Schwerpunkt_BZ,Profil,"
        "Profil_BZ,Er/Sie,Sein/Ihr,DerDieSchuelerIn").split(QLatin1Char(','));
    static const QStringList zeugnis = QStringLiteral(
        "Schuljahr,Halbjahr,Halbjahr12,#HJ1SJ,Jahr,Schulform,Schulform_BZ,Schulzweig,Stufe,Klasse,"
        "Ausstellungsdatum,Ausstellungsort,UnterschriftKL,UnterschriftSL,Konferenzdatum,Unterrichtsbeginn,"
        "Elternsprechtag,FTG,FTGE,FTGUE,FST,FSTE,FSTUE,Versetzungsvermerk,Abschluss,Notendurchschnitt,"
        "NotendurchschnittW,NotendurchschnittLF,NotendurchschnittDX1,NotendurchschnittDX2,"
        "NotendurchschnittDX3,NotendurchschnittDX1W,NotendurchschnittDX2W,NotendurchschnittDX3W")
                                          .split(QLatin1Char(','));
    static const QStringList adressbuch = QStringLiteral(
        "Bezeichnung,Art,Name1,Name2,Name3,Strasse,PLZ,Ort,Ortsteil,Telefon,Fax,EMail,Internet,KontoInhaber,"
        "KontoBank,KontoIBAN,KontoBIC,VerwaltungsNr,BriefkopfZeile1,BriefkopfZeile2,BriefkopfZeile3,"
        "BriefAdresszeile,BriefUnterschrift,BriefPostanschrift").split(QLatin1Char(','));
    static const QStringList adresse = QStringLiteral(
        "ID,Kurzbezeichnung,Kategorie,Anrede,Name1,Name2,Name3,Strasse,HausNr,Staat,PLZ,Ort,Ortsteil,"
        "Postanschrift,Telefon,Telefon1,Telefon2,Telefon3,EMail,Fax,Internet,KundenNr,KontoInhaber,KontoBank,"
        "KontoIBAN,KontoBIC,Geburtsdatum,Briefanrede,Bemerkung").split(QLatin1Char(','));
    static const QStringList brief = QStringLiteral(
        "Datum,Ort,Kopfzeile1,Kopfzeile2,Kopfzeile3,Betreff,Bearbeiter,IhrZeichen,MeinZeichen,Versandart,"
        "Briefanrede,Grussformel,AbsenderPostanschrift,AbsenderPLZ,AbsenderOrt,AbsenderStrasse,AbsenderHausNr,"
        "AbsenderTelefon,AbsenderFax,AbsenderEMail,AbsenderInternet,EMPFPostanschrift,EMPFAnrede,EMPFTitel,"
        "EMPFVorname,EMPFName1,EMPFName2,EMPFName3,EMPFStrasse,EMPFHausNr,EMPFLand,EMPFPLZ,EMPFOrt,"
        "EMPFOrtsteil,EMPFTelefon,EMPFFax,EMPFEMail,EMPFInternet,EMPFGeburtsdatum").split(QLatin1Char(','));
    // Blanks around the source are ignored, but case matters: " brief " is found, "Brief" is not.
    const QString s = source.trimmed();
    if (s == QLatin1String("schule"))
        return schule;
    if (s == QLatin1String("schueler"))
        return schueler;
    if (s == QLatin1String("zeugnis"))
        return zeugnis;
    if (s == QLatin1String("adressbuch"))
        return adressbuch;
    if (s == QLatin1String("adresse"))
        return adresse;
    if (s == QLatin1String("brief"))
        return brief;
    // An unknown source is no error. It has no suggestions, and the name can still be typed by
    // hand.
    return {};
}

// Fills the combo boxes before connecting their signals, so building the window does not run the
// slots; the needed updates are called directly.
TfrmWPDatenfeld::TfrmWPDatenfeld(QWidget* owner) : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("TfrmWPDatenfeld"));
    setWindowTitle(QStringLiteral(" Datenfeld einfügen"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    auto* grid = new QGridLayout(this);
    grid->setSizeConstraint(QLayout::SetMinimumSize);
    const QString hint = QStringLiteral("Datenquelle und Feldnamen auswählen\noder Bezeichnung von Hand eintragen");
    cbDatenquelle = new QComboBox(this);
    cbDatenquelle->setObjectName(QStringLiteral("cbDatenquelle"));
    cbDatenquelle->setEditable(true);
    cbDatenquelle->setMaxVisibleItems(20);
    cbDatenquelle->setToolTip(hint);
    cbFeldname = new QComboBox(this);
    cbFeldname->setObjectName(QStringLiteral("cbFeldname"));
    cbFeldname->setEditable(true);
    cbFeldname->setMaxVisibleItems(20);
    cbFeldname->setToolTip(hint);
    cbFeldname->setMinimumContentsLength(22);
    lbFeld = new QLabel(this);
    lbFeld->setObjectName(QStringLiteral("lbFeld"));
    auto* info = new QLabel(QStringLiteral("Datenfelder werden automatisch mit Daten vom Programm ausgefüllt"), this);
    info->setWordWrap(true);
    info->setMinimumWidth(300);
    grid->addWidget(new QLabel(QStringLiteral("Datenquelle"), this), 0, 0);
    grid->addWidget(cbDatenquelle, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Feldname"), this), 1, 0);
    grid->addWidget(cbFeldname, 1, 1);
    grid->addWidget(lbFeld, 2, 0, 1, 2);
    grid->addWidget(info, 3, 0, 1, 2);
    const TWPTToolButtons tool = AddToolButtons(this, grid, 4);
    btnEinfuegen = tool.btnEinfuegen;
    btnSchliessen = tool.btnSchliessen;
    SetSources({QStringLiteral("schule"), QStringLiteral("schueler"), QStringLiteral("zeugnis"),
                QStringLiteral("adressbuch"), QStringLiteral("adresse"), QStringLiteral("brief")});
    // SetSources has selected the first entry, so this changes the default to "schueler". The
    // signal is not connected yet, which is why SourceChanged has to be called by hand.
    cbDatenquelle->setCurrentIndex(1);
    SourceChanged();
    connect(cbDatenquelle, &QComboBox::currentTextChanged, this, &TfrmWPDatenfeld::SourceChanged);
    connect(cbFeldname, &QComboBox::currentTextChanged, this, &TfrmWPDatenfeld::NameChanged);
    connect(btnEinfuegen, &QPushButton::clicked, this, &TfrmWPDatenfeld::btnEinfuegenClick);
}

// Replaces the sources, selects the first one and refills the field names. A source or name chosen
// before is lost.
void TfrmWPDatenfeld::SetSources(const QStringList& sources)
{
    // Clearing, adding and selecting would each report a new text. Blocking the signals leaves a
    // single update, the direct call at the end.
    const QSignalBlocker block(cbDatenquelle);
    cbDatenquelle->clear();
    cbDatenquelle->addItems(sources);
    // Index -1 means no selection for an empty list; the field names then become empty too.
    cbDatenquelle->setCurrentIndex(sources.isEmpty() ? -1 : 0);
    SourceChanged();
}

// Refills the field names for the current source, which may be chosen or typed, and selects the
// first name if there is one.
void TfrmWPDatenfeld::SourceChanged()
{
    const QString source = cbDatenquelle->currentText().trimmed();
    // Keeps NameChanged from running on half-filled states; the label is set once at the end
    // instead.
    const QSignalBlocker block(cbFeldname);
    cbFeldname->clear();
    // Removes typed text too, so a source without known names starts with an empty name field.
    cbFeldname->setEditText(QString());
    const QStringList names = DatenfeldNamen(source);
    cbFeldname->addItems(names);
    if (!names.isEmpty())
        cbFeldname->setCurrentIndex(0);
    // Choosing "schueler" shows "SNR@schueler", as SNR is the first name of that list.
    lbFeld->setText(cbFeldname->currentText() + QLatin1Char('@') + source);
}

// Only the label depends on the field name, so the lists stay untouched while the user types.
void TfrmWPDatenfeld::NameChanged()
{
    lbFeld->setText(cbFeldname->currentText() + QLatin1Char('@') + cbDatenquelle->currentText().trimmed());
}

// Gives up the global reference before the base class closes the window, because the deletion may
// come later and ShowWPDatenfeld must not pick up a closing window. The comparison leaves a
// reference to another window alone.
void TfrmWPDatenfeld::done(int result)
{
    if (frmWPDatenfeld == this)
        frmWPDatenfeld = nullptr;
    QDialog::done(result);
}

void TfrmWPDatenfeld::btnEinfuegenClick()
{
    // Does nothing if the bound editor no longer exists or may not be changed.
    if (!aWPT || aWPT->Core().ReadOnly())
        return;
    wp::EditorCore& core = aWPT->Core();
    const QString text = cbFeldname->currentText();
    // Without a field name the field is simply called "Feld", with no source behind it.
    const QString name = text.isEmpty() ? QStringLiteral("Feld") : text + QLatin1Char('@') + cbDatenquelle->currentText();
    aWPT->setFocus();
    // An exception ends the insertion without a message. The reformatting below still runs, so the
    // view follows whatever had been changed by then.
    try {
        wp::Inline field = wp::Inline::Field(wp::Inline::MergeField, name);
        // Takes over the formatting at the cursor, so the field looks like the text around it.
        field.attr = core.CurrentAttr();
        // Position and paragraph length must be taken before the insertion, since the new cursor
        // position is worked out from both.
        const wp::TextPos before = core.Cursor();
        const wp::Paragraph* par = core.ParagraphAt(before);
        const int length0 = par ? wp::EditorCore::ItemsLength(par->items) : 0;
        if (core.InsertInline(field)) {
            // The resolver is optional. Merging has to come before the length is measured again,
            // because it can change the length of the field's text.
            if (Merge)
                core.MergeFields(Merge);
            // The cursor goes behind the new field with its merged text.
            if (const wp::Paragraph* p = core.ParagraphAt(before)) {
                wp::TextPos after = before;
                // Moves the cursor by the growth of the paragraph. If it had length 20 with the
                // cursor at 5 and has 28 after merging, the cursor goes to 5 + 28 - 20 = 13. This
                // assumes that the rest of the paragraph keeps its length.
                after.offset += wp::EditorCore::ItemsLength(p->items) - length0;
                // The position behind the field counts as outside it, so the flag copied from the
                // old cursor is cleared.
                after.inField = false;
                core.SetCursor(after);
            }
            core.SetModified(true);
        }
    } catch (...) {
    }
    // Runs on each path past the first check, even when nothing was inserted.
    aWPT->Reformat();
}

// Returns the one window, never null. Reusing an open window keeps its place and its owner.
TfrmWPDatenfeld* ShowWPDatenfeld(QWidget* owner, wp::RichEdit* editor, const QStringList& sources,
                                 wp::EditorCore::MergeResolver merge)
{
    if (!frmWPDatenfeld)
        frmWPDatenfeld = new TfrmWPDatenfeld(owner);
    TfrmWPDatenfeld* f = frmWPDatenfeld;
    // Editor and resolver are replaced together on each call, so a reused window does not merge
    // with the data of an earlier editor. An empty resolver turns merging off.
    f->aWPT = editor;
    f->Merge = std::move(merge);
    // An empty list means no change: a new window keeps its six standard sources, and an open one
    // keeps its sources and selection.
    if (!sources.isEmpty())
        f->SetSources(sources);
    ShowInFront(f);
    return f;
}
