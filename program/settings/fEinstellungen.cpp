// Settings dialog.
#include "program/settings/fEinstellungen.h"

#include "program/core/EngineMessages.h"
#include "program/data/ColumnLimits.h"
#include "program/data/KVAdressbuch.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/settings/KVEinstellungen.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/data/KVQuery.h"
#include "program/core/Progini.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

// Fills a tabbed form from KVAdressbuch and the settings table and writes it back when the user
// confirms. execute loads the fields and the info page, runs the dialog, then saves and reads the
// configuration and address book again. LoadControls and SaveControls mirror each other field by
// field, so a new field belongs in both. The remark takes its own way through KVOptions, with
// FBemerkungLoaded as the state to compare against. KVAdressbuch, KVOptions, KVProg and dmData are
// used as shared globals and must exist before the dialog is executed.
std::function<void(QWidget*)> TfrmEinstellungen::OnBriefkopf;
// When set, this hook takes the place of KVOptions->AuswahldatenPrint in btPrintClick.
std::function<void(const QString&)> TfrmEinstellungen::OnAuswahldatenPrint;

namespace {

// Hides the wait window when a step ends, also by an exception.
struct EinstellungenWaitEnd {
    ~EinstellungenWaitEnd() { KVProg->HideWaitInfo(); }
};

// The value of "SELECT COUNT (ID) AS Anzahl FROM " + table; 0 for an
// empty result.
int EinstellungenCount(const QString& table)
{
    // The table name is joined into the text because SQL parameters cannot stand for identifiers;
    // LoadInfo passes fixed names only.
    TQUELDAQuery& q = *dmData->Qy;
    // dmData->Qy is shared, so it is closed before use and again on both ways out.
    q.Close();
    KVQuerySetSQL(q, "SELECT COUNT (ID) AS Anzahl FROM " + table);
    try {
        q.Open();
        const int count = q.IsEmpty() ? 0 : q.FieldByName("Anzahl")->AsInteger();
        q.Close();
        return count;
    } catch (...) {
        q.Close();
        throw;
    }
}

} // namespace

TfrmEinstellungen::TfrmEinstellungen(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmEinstellungen");
    setWindowTitle(" Programmeinstellungen");
    pgcEinstellungen = new QTabWidget(this);
    pgcEinstellungen->setObjectName("pgcEinstellungen");
    auto page = [this](const char* name, const QString& caption) {
        auto* w = new QWidget(pgcEinstellungen);
        w->setObjectName(name);
        pgcEinstellungen->addTab(w, caption);
        return w;
    };
    tsAllgemein = page("tsAllgemein", "Allgemein");
    tsDruck = page("tsDruck", "Druck");
    tsInfo = page("tsInfo", "Info");
    auto edit = [](QWidget* parent, const char* name) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        return e;
    };

    edBenutzerArt = new QComboBox(tsAllgemein);
    edBenutzerArt->setObjectName("edBenutzerArt");
    // The items are only suggestions: any text can be typed, and lineEdit(), which LoadControls
    // needs, exists only for an editable box.
    edBenutzerArt->setEditable(true);
    edBenutzerArt->addItems(
        {"Schule", "Kindergarten", "Verein", "Kirche", "Museum", "Privat", "Firma", "Praxis", "Sonstiges"});
    edBezeichnung = edit(tsAllgemein, "edBezeichnung");
    edBezeichnung->setToolTip("Beliebiger Text, erscheint als Überschrift");
    edName1 = edit(tsAllgemein, "edName1");
    edname2 = edit(tsAllgemein, "edname2");
    edstrasse = edit(tsAllgemein, "edstrasse");
    edLand = edit(tsAllgemein, "edLand");
    edLand->setMaxLength(8);
    edPLZ = edit(tsAllgemein, "edPLZ");
    edPLZ->setMaxLength(8);
    edOrt = edit(tsAllgemein, "edOrt");
    edTelefon = edit(tsAllgemein, "edTelefon");
    edFAx = edit(tsAllgemein, "edFAx");
    edEMail = edit(tsAllgemein, "edEMail");
    edInternet = edit(tsAllgemein, "edInternet");
    edVWNummer = edit(tsAllgemein, "edVWNummer");
    eBemerkung = new QPlainTextEdit(tsAllgemein);
    eBemerkung->setObjectName("eBemerkung");
    eBemerkung->setToolTip("Zusätzliche Bemerkungen");
    auto* general = new QFormLayout(tsAllgemein);
    general->addRow("Art", edBenutzerArt);
    general->addRow("Bezeichnung", edBezeichnung);
    general->addRow("Name", edName1);
    general->addRow(QString(), edname2);
    general->addRow("Straße", edstrasse);
    auto* place = new QHBoxLayout;
    place->addWidget(edLand);
    place->addWidget(edPLZ);
    place->addWidget(edOrt, 1);
    general->addRow("Land, PLZ, Ort", place);
    general->addRow("Telefon", edTelefon);
    general->addRow("Fax", edFAx);
    general->addRow("E-Mail", edEMail);
    general->addRow("Internet", edInternet);
    general->addRow("Nummer", edVWNummer);
    general->addRow("Bemerkung", eBemerkung);

    edBriefkopfZ1 = edit(tsDruck, "edBriefkopfZ1");
    edBriefkopfZ1->setToolTip("Briefkopf Zeile 1");
    edBriefkopfZ2 = edit(tsDruck, "edBriefkopfZ2");
    edBriefkopfZ2->setToolTip("Briefkopf Zeile 2");
    edBriefkopfZ3 = edit(tsDruck, "edBriefkopfZ3");
    edBriefkopfZ3->setToolTip("Briefkopf Zeile 3");
    edAdresszeile = edit(tsDruck, "edAdresszeile");
    edAdresszeile->setToolTip("Adresszeile im Fensterbrief");
    edPostanschrift = new QPlainTextEdit(tsDruck);
    edPostanschrift->setObjectName("edPostanschrift");
    cbBriefUnterschrift = new QComboBox(tsDruck);
    cbBriefUnterschrift->setObjectName("cbBriefUnterschrift");
    cbBriefUnterschrift->setEditable(true);
    cbBriefUnterschrift->addItems({"Die Schulleiterin", "Der Schulleiter", "Die Rektorin", "Der Rektor"});
    btBriefkopf = new QPushButton("Eigener Briefkopf", tsDruck);
    btBriefkopf->setObjectName("btBriefkopf");
    btBriefkopf->setAutoDefault(false);
    auto* print = new QFormLayout(tsDruck);
    print->addRow("Briefkopf", edBriefkopfZ1);
    print->addRow(QString(), edBriefkopfZ2);
    print->addRow(QString(), edBriefkopfZ3);
    print->addRow("Adresszeile", edAdresszeile);
    print->addRow("Postanschrift", edPostanschrift);
    print->addRow("Unterschrift", cbBriefUnterschrift);
    print->addRow(QString(), btBriefkopf);

    cbGeburtstagshinweis = new QCheckBox("Geburtstagshinweis beim Programmstart anzeigen", tsInfo);
    cbGeburtstagshinweis->setObjectName("cbGeburtstagshinweis");
    sgInfo = new QTableWidget(3, 2, tsInfo);
    sgInfo->setObjectName("sgInfo");
    sgInfo->horizontalHeader()->setVisible(false);
    sgInfo->verticalHeader()->setVisible(false);
    sgInfo->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const char* const rows[3] = {"Adressen", "Dokumente", "Gruppen"};
    for (int r = 0; r < 3; ++r) {
        sgInfo->setItem(r, 0, new QTableWidgetItem(rows[r]));
        // The empty count cells must exist from the start, since LoadInfo sets their text without
        // testing for null.
        sgInfo->setItem(r, 1, new QTableWidgetItem);
    }
    lbDBName = new QLabel(tsInfo);
    lbDBName->setObjectName("lbDBName");
    lbDBServer = new QLabel(tsInfo);
    lbDBServer->setObjectName("lbDBServer");
    lbTemplateDir = new QLabel(tsInfo);
    lbTemplateDir->setObjectName("lbTemplateDir");
    btDeleteAll = new QPushButton("Alle Daten löschen", tsInfo);
    btDeleteAll->setObjectName("btDeleteAll");
    btDeleteAll->setAutoDefault(false);
    auto* info = new QFormLayout(tsInfo);
    info->addRow(cbGeburtstagshinweis);
    info->addRow(sgInfo);
    info->addRow("Adressbuch", lbDBName);
    info->addRow("Datenordner", lbDBServer);
    info->addRow("Formularordner", lbTemplateDir);
    info->addRow(btDeleteAll);

    btOK = new QPushButton("Speichern", this);
    btOK->setObjectName("btOK");
    // Enter in a line edit saves. The other buttons have autoDefault off, so that Enter does not
    // set off printing or deleting when one of them has the focus.
    btOK->setDefault(true);
    btCancel = new QPushButton("Abbrechen", this);
    btCancel->setObjectName("btCancel");
    btCancel->setAutoDefault(false);
    btPrint = new QPushButton("Drucken", this);
    btPrint->setObjectName("btPrint");
    btPrint->setToolTip("Übersicht mit Auswahldaten und Programmeinstellungen drucken");
    btPrint->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btPrint);
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pgcEinstellungen, 1);
    layout->addLayout(buttons);

    // Accepting only closes the dialog; the saving is done by execute once ExecDialog returns.
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btPrint, &QPushButton::clicked, this, &TfrmEinstellungen::btPrintClick);
    connect(btBriefkopf, &QPushButton::clicked, this, &TfrmEinstellungen::btBriefkopfClick);
    connect(btDeleteAll, &QPushButton::clicked, this, &TfrmEinstellungen::btDeleteAllClick);
    // Connected last, because adding the first tab already emits currentChanged and PageChanged
    // needs the edit fields to exist.
    connect(pgcEinstellungen, &QTabWidget::currentChanged, this, &TfrmEinstellungen::PageChanged);
}

// Overwrites all input fields, so unsaved typing is lost. The address values come from
// KVAdressbuch as it stands in memory; only the remark is fetched through KVOptions.
void TfrmEinstellungen::LoadControls()
{
    // The values are stored as texts of the settings table: no field takes
    // more than that column holds (country and postcode fewer).
    const int stored = TableTextLengths(KVOptions->TableName).value("VS");
    const std::pair<QLineEdit*, const char*> fields[] = {
        {edBenutzerArt->lineEdit(), "Art"}, {edBezeichnung, "Bezeichnung"}, {edName1, "Name"},
        {edname2, "Name (2. Zeile)"}, {edstrasse, "Straße"}, {edOrt, "Ort"}, {edTelefon, "Telefon"},
        {edFAx, "Fax"}, {edEMail, "E-Mail"}, {edInternet, "Internet"}, {edVWNummer, "Verwaltungsnummer"},
        {edBriefkopfZ1, "Briefkopf Zeile 1"}, {edBriefkopfZ2, "Briefkopf Zeile 2"},
        {edBriefkopfZ3, "Briefkopf Zeile 3"}, {edAdresszeile, "Adresszeile"},
        {cbBriefUnterschrift->lineEdit(), "Unterschrift"}};
    for (const auto& [edit, caption] : fields)
        LimitEditToColumn(edit, stored, caption);
    // Country and postcode take the smaller of both limits: a column length of 5 gives 5, a length
    // of 100 gives 8. A length of 0 sets no bound of its own, so 8 remains.
    for (QLineEdit* edit : {edLand, edPLZ})
        LimitEditToColumn(edit, stored > 0 ? std::min(stored, 8) : 8, edit == edLand ? "Land" : "PLZ");
    const TKVAdressbuch& a = *KVAdressbuch;
    edBenutzerArt->setEditText(a.Art);
    edBezeichnung->setText(a.Bezeichnung);
    edName1->setText(a.Name1);
    edname2->setText(a.Name2);
    edstrasse->setText(a.Strasse);
    edLand->setText(a.Staat);
    edPLZ->setText(a.PLZ);
    edOrt->setText(a.Ort);
    edTelefon->setText(a.Telefon);
    edFAx->setText(a.Fax);
    edEMail->setText(a.EMail);
    edInternet->setText(a.Internet);
    edVWNummer->setText(a.VerwaltungsNr);
    // Kept unchanged as the reference by which SaveControls tells whether the remark was edited.
    FBemerkungLoaded = KVOptions->ReadDBTXT("ADRESSBUCH", "Bemerkung", QString());
    eBemerkung->setPlainText(FBemerkungLoaded);
    edBriefkopfZ1->setText(a.BriefkopfZeile1);
    edBriefkopfZ2->setText(a.BriefkopfZeile2);
    edBriefkopfZ3->setText(a.BriefkopfZeile3);
    edAdresszeile->setText(a.BriefAdresszeile);
    edPostanschrift->setPlainText(a.BriefPostanschrift);
    cbBriefUnterschrift->setEditText(a.BriefUnterschrift);
    cbGeburtstagshinweis->setChecked(a.Geburtstagshinweis);
}

void TfrmEinstellungen::SaveControls()
{
    // An untouched remark is not written, so saving other fields does not put the text loaded
    // earlier over a newer one in the database.
    if (eBemerkung->toPlainText() != FBemerkungLoaded)
        KVOptions->WriteDBTXT("ADRESSBUCH", "Bemerkung", eBemerkung->toPlainText());
    TKVAdressbuch& a = *KVAdressbuch;
    a.Art = edBenutzerArt->currentText().trimmed();
    a.Bezeichnung = edBezeichnung->text().trimmed();
    a.Name1 = edName1->text().trimmed();
    a.Name2 = edname2->text().trimmed();
    a.Strasse = edstrasse->text().trimmed();
    // rtl::UpperCase is given Windows-1252 bytes, so the text is converted there and back: " de "
    // is trimmed and stored as "DE".
    a.Staat = QString::fromStdString(
        rtl::Win1252ToUtf8(rtl::UpperCase(rtl::Utf8ToWin1252(edLand->text().trimmed().toStdString()))));
    a.PLZ = edPLZ->text().trimmed();
    a.Ort = edOrt->text().trimmed();
    a.Telefon = edTelefon->text().trimmed();
    a.Fax = edFAx->text().trimmed();
    a.EMail = edEMail->text().trimmed();
    a.Internet = edInternet->text().trimmed();
    a.VerwaltungsNr = edVWNummer->text().trimmed();
    // The letterhead, address line, postal address and signature are taken as typed, with leading
    // and trailing spaces, unlike the trimmed fields above.
    a.BriefkopfZeile1 = edBriefkopfZ1->text();
    a.BriefkopfZeile2 = edBriefkopfZ2->text();
    a.BriefkopfZeile3 = edBriefkopfZ3->text();
    a.BriefAdresszeile = edAdresszeile->text();
    a.BriefPostanschrift = edPostanschrift->toPlainText();
    a.BriefUnterschrift = cbBriefUnterschrift->currentText();
    a.Geburtstagshinweis = cbGeburtstagshinweis->isChecked();
    // Comes after all assignments, since it stores what the object holds at this moment.
    a.SaveData();
}

void TfrmEinstellungen::LoadInfo()
{
    // The order must match the row captions set in the constructor, as the counts are placed by
    // index: PGruppen is counted for the row "Gruppen".
    const char* const tables[3] = {"Adressen", "Dokumente", "PGruppen"};
    for (int r = 0; r < 3; ++r) {
        int count = 0;
        try {
            count = EinstellungenCount(tables[r]);
        } catch (...) {
            // Takes the wait window away before the error travels on. btDeleteAllClick calls this
            // method without an EinstellungenWaitEnd of its own.
            KVProg->HideWaitInfo();
            throw;
        }
        sgInfo->item(r, 1)->setText(QString::number(count));
    }
    lbDBName->setText(KVProg->FDataBase);
    if (LoginDBSessionTyp == "R")
        lbDBServer->setText(LoginDBServer + " : " + QString::number(LoginDBServerPort));
    else
        lbDBServer->setText(KVProg->DataDir());
    lbTemplateDir->setText(KVProg->TemplateDir());
}

// Proposes print texts on each change of page, but only for fields still empty, so own texts stay.
// Name "Schule Nord", street "Weg 1", postcode "12345" and town "Kiel" give "Schule Nord • Weg 1 •
// 12345 Kiel". The proposals live in the fields alone until SaveControls runs.
void TfrmEinstellungen::PageChanged()
{
    if (edBriefkopfZ1->text().isEmpty())
        edBriefkopfZ1->setText(edName1->text());
    if (edAdresszeile->text().isEmpty()) {
        QString line = edName1->text();
        if (!edstrasse->text().isEmpty())
            line += " • " + edstrasse->text();
        if (!edPLZ->text().isEmpty())
            line += " • " + edPLZ->text();
        // The town follows the postcode after a space, without a bullet; when nothing stands
        // before it, it is used alone, with no leading space.
        if (!edOrt->text().isEmpty())
            line = line.isEmpty() ? edOrt->text() : line + " " + edOrt->text();
        edAdresszeile->setText(line);
    }
}

void TfrmEinstellungen::btBriefkopfClick()
{
    // Calling an empty std::function throws, so without a hook the button does nothing.
    if (OnBriefkopf)
        OnBriefkopf(this);
}

void TfrmEinstellungen::btPrintClick()
{
    // The input is stored first so that the printout can show it. This happens at once, and
    // closing with "Abbrechen" afterwards does not take it back.
    SaveControls();
    if (OnAuswahldatenPrint) {
        OnAuswahldatenPrint(QString());
        return;
    }
    try {
        if (KVOptions)
            KVOptions->AuswahldatenPrint(QString());
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
}

void TfrmEinstellungen::btDeleteAllClick()
{
    // Only the result 1 goes on to delete; any other answer leaves the data untouched.
    if (AskTwoButtons(this, "Alle Daten löschen",
                      "Alle Daten werden vollständig gelöscht und lassen sich nicht wiederherstellen", "Daten löschen",
                      "Abbrechen") != 1)
        return;
    // Deletes at once, without waiting for "Speichern". The fields and counts are loaded again
    // afterwards, so that the form does not go on showing, and later save, what it held before.
    dmData->DBDeleteAllData();
    LoadControls();
    LoadInfo();
}

bool TfrmEinstellungen::execute()
{
    KVProg->ShowWaitInfo("Einstellungen werden geladen");
    {
        // The block ends the wait window before the dialog opens, also when loading throws.
        EinstellungenWaitEnd waitEnd;
        LoadControls();
        LoadInfo();
    }
    if (ui::ExecDialog(*this) != QDialog::Accepted)
        return false;
    KVProg->ShowWaitInfo("Einstellungen werden gespeichert");
    // Lives until the function returns, so the wait window covers saving and reading back alike.
    EinstellungenWaitEnd waitEnd;
    SaveControls();
    // Saving must come before LoadProgConfig, which would otherwise read the old configuration.
    // LoadData then brings KVAdressbuch in line with what is stored.
    SaveProgConfig();
    LoadProgConfig();
    KVAdressbuch->LoadData();
    return true;
}

// The page names are compared with case; any text other than "DRUCK" or "INFO" opens the general
// page. Returns true only when the user confirmed and saving went through.
bool DLGEinstellungen(QWidget* owner, const QString& page)
{
    TfrmEinstellungen dialog(owner);
    if (page == "DRUCK")
        dialog.pgcEinstellungen->setCurrentWidget(dialog.tsDruck);
    else if (page == "INFO")
        dialog.pgcEinstellungen->setCurrentWidget(dialog.tsInfo);
    else
        dialog.pgcEinstellungen->setCurrentWidget(dialog.tsAllgemein);
    return dialog.execute();
}
