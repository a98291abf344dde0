// The printed lists, directories, labels, cards, calendars and document
// lists over the data module's print query.
#include "addresses/reports/KVPrint.h"

#include "addresses/reports/fPrintGeburtstagskalender.h"
#include "platform/rtl/DateTime.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"
#include "program/reports/fKVPreviewFR.h"

#include <QApplication>
#include <QStringList>

#include <exception>

namespace {

// The print query closed and given the statement of `lines`.
TQUELDAQuery& PrintStatement(const QStringList& lines)
{
    TQUELDAQuery& q = *dmData->QYPrint;
    // Closed before its text is replaced. The query is returned still closed, so the caller can
    // set parameters before ShowReportPreview opens it.
    q.Close();
    KVQuerySetSQL(q, lines.join('\n'));
    return q;
}

// The filter clause as one line, nothing when it is empty.
QStringList FilterLine()
{
    // An empty list, not an empty string, adds no blank line to the statement the callers put
    // together.
    return FilterSQL.isEmpty() ? QStringList() : QStringList{FilterSQL};
}

// The title of the print selection's entry being printed: the report takes
// it as its title rather than the routine's generic one.
QString printTreeTitle;

// Closes the print query when the preview is done, whatever happened.
struct PrintQueryCloser {
    // Runs on every way out of ShowReportPreview: the early returns, the normal end and an
    // exception from the preview. The data module must therefore outlive the preview.
    ~PrintQueryCloser() { dmData->QYPrint->Close(); }
};

// The birthday calendar's statement with the order line `order`.
void BirthdayStatement(const QString& order)
{
    // GebInKalenderjahr is the age reached in ReportYear: for 2024 and a birth in 1980 it gives
    // 44. The year is written into the statement as text, so ReportYear must be set before this
    // call.
    QStringList lines{"SELECT a.ID",
                      ", Extract(YEAR FROM a.Geburtstag) As Gebjahr, Extract(MONTH FROM a.Geburtstag) As GebMonat, "
                      "Extract(DAY FROM a.Geburtstag) As GebTag,",
                      QString::number(ReportYear) + "-Extract(YEAR FROM a.Geburtstag) AS GebInKalenderjahr",
                      "FROM Adressen a"};
    // FilterSQL brings its own WHERE. Without a filter a condition on ID takes its place, so the
    // AND of the next line has a WHERE to follow.
    lines << (FilterSQL.isEmpty() ? QStringList{"WHERE ID IS NOT NULL"} : FilterLine());
    lines << "AND (Geburtstag>:StartGebdatum)" << order;
    TQUELDAQuery& q = PrintStatement(lines);
    // The comparison is strict, so a birthday on 1 January 1900 is left out, as are addresses with
    // no birthday, because a comparison with NULL is not true.
    KVQueryParam(q, "StartGebdatum")->SetAsDate(rtl::EncodeDate(1900, 1, 1));
}

} // namespace

void RunPrintCommand(const std::function<void()>& routine)
{
    // A lost server asks the one question; once the book is connected
    // again the print runs on the new session.
    for (bool again = true; again;) {
        // Cleared before each run, so a success or a shown error ends the loop. Only a lost
        // connection with the book open afterwards sets it again.
        again = false;
        try {
            // A repeat starts the routine from its beginning, including any question it asks, such
            // as the year of the calendar by months.
            routine();
        } catch (const std::exception& e) {
            // Without a data module there is no connection to ask about, so the error is simply
            // shown.
            if (!dmData || !dmData->ConnectionLost(e))
                ShowMessageBox(nullptr, "Fehler", UserErrorText(e), "I");
            else
                again = KVProg->DBOpen;
        }
    }
}

void ShowReportPreview(const QString& aTitle, const QString& aFileName, const QString& aResName)
{
    TQUELDAQuery& q = *dmData->QYPrint;
    // Declared before the preview window, so it is destroyed after it and the rows stay open as
    // long as the window exists.
    PrintQueryCloser closer;
    // A lost server (a cut line, a stop or restart) asks the one question;
    // once the book is connected again the report's statement, which the
    // query keeps, runs on the new session.
    for (bool opened = false; !opened;) {
        try {
            // The caller must have set the statement and its parameters by now; a retry opens the
            // same query again without rebuilding either.
            q.Open();
            opened = true;
        } catch (const std::exception& e) {
            if (dmData->ConnectionLost(e)) {
                if (KVProg->DBOpen)
                    continue;
                // The book was not connected again, so the report ends here without a further
                // message.
                return;
            }
            ShowMessageBox(nullptr, "Fehler beim Erstellen der Druckvorschau", UserErrorText(e), "W", "signal");
            return;
        }
    }
    if (q.IsEmpty()) {
        ui::ShowPlainMessage("Keine zur Auswahl passenden Daten vorhanden.");
        return;
    }
    TfrmPreviewFR preview(nullptr);
    // A print started from the selection tree shows the entry's own title: "Telefonliste" replaces
    // the generic "Liste" that PrintAddressList passes.
    preview.execute(printTreeTitle.isEmpty() ? aTitle : printTreeTitle, aFileName, &q, aResName);
}

void PrintAddressCard(std::int32_t aid)
{
    // The key column's name comes from the data module and has to be joined into the text, since a
    // parameter can stand only for a value.
    TQUELDAQuery& q = PrintStatement({"SELECT *", "FROM Adressen", "WHERE " + dmData->DataField_ID + "=:ID"});
    KVQueryParam(q, "ID")->SetAsInteger(aid);
    ShowReportPreview("Karteikarte", QString(), "FR3_Adressbuch_Karteikarte");
}

void PrintAddressDirectory(const QString& kind)
{
    // These two defaults hold for a kind not listed below: no column Gruppe, sorted by ID.
    QString select = "SELECT a.*";
    QString order = "ORDER BY a.ID";
    // Cleared first because the directory by names sets no subtitle and would otherwise show that
    // of an earlier directory.
    ReportSubtitle.clear();
    if (kind == "Verzeichnis_Namen") {
        // Groups by the first character of the designation, so "Meyer" falls under "M".
        select = "SELECT a.*, SUBSTRING(a.ID,1,1) AS Gruppe ";
        order = "ORDER BY Gruppe, a.ID";
    } else if (kind == "Verzeichnis_Kategorien") {
        ReportSubtitle = "nach Kategorien";
        select = "SELECT a.*, a.Kategorie AS Gruppe ";
        order = "ORDER BY Gruppe, a.ID";
    } else if (kind == "Verzeichnis_Orte") {
        ReportSubtitle = "nach Orten";
        select = "SELECT a.*, a.Ort AS Gruppe ";
        order = "ORDER BY Gruppe, a.ID";
    } else if (kind == "Verzeichnis_Strassen") {
        ReportSubtitle = "nach Orten und Straßen";
        select = "SELECT a.*, (a.ORT||' - '||a.Strasse) AS Gruppe ";
        // Gruppe leads the order in each kind, which keeps the rows of one group together; the
        // columns after it sort within the group.
        order = "ORDER BY Gruppe, a.Strasse, a.HausNr, a.ID";
    } else if (kind == "Verzeichnis_PLZ") {
        ReportSubtitle = "nach Postleitzahlbereichen";
        // The first digit forms the range: 53111 belongs to group 5.
        select = "SELECT a.*, SUBSTRING(a.PLZ,1,1) AS Gruppe ";
        order = "ORDER BY Gruppe, a.PLZ, a.ID";
    }
    PrintStatement(QStringList{select, "FROM Adressen a"} + FilterLine() + QStringList{order});
    ShowReportPreview("Adressverzeichnis", QString(), "FR3_Adressverzeichnis");
}

void PrintAddressList(const QString& resName)
{
    // The list follows the sort key of the address list; a key other than these three sorts by ID.
    const QString& key = KVProg->DBIndex;
    const QString order = key == "Kategorie" ? "ORDER BY a.Kategorie"
                          : key == "PLZ"     ? "ORDER BY a.PLZ"
                          : key == "Ort"     ? "ORDER BY a.Ort"
                                             : "ORDER BY a.ID";
    PrintStatement(QStringList{"SELECT a.* FROM Adressen a"} + FilterLine() + QStringList{order});
    ShowReportPreview("Liste", QString(), resName);
}

void PrintAddressLabel(const QString& designation)
{
    TQUELDAQuery& q = PrintStatement({"SELECT * FROM Adressen WHERE ID=:ID"});
    // ID is the text designation here, bound as a string, unlike the integer key PrintAddressCard
    // uses.
    KVQueryParam(q, "ID")->SetAsString(designation.toStdString());
    ShowReportPreview("Etikett", QString(), "FR3_Adressetiketten89x36mm_Etikettendrucker");
}

void PrintAddressGroup(std::int32_t gid)
{
    // Inner joins: a group without members gives no row, nor does a membership whose address or
    // group does not exist.
    QStringList lines{"SELECT p.GID, b.Bezeichnung AS Adressgruppe, a.*", "FROM PGruppen_MB p",
                      "JOIN Adressen a ON (p.PID=a." + dmData->DataField_ID + ")", "JOIN PGruppen b ON (p.GID=b.ID)"};
    if (gid >= 0)
        lines << "WHERE p.GID=:GID";
    lines << "ORDER BY Adressgruppe, a.ID";
    TQUELDAQuery& q = PrintStatement(lines);
    // Has to test the same condition as the WHERE line above, because the parameter exists only
    // when that line is in the statement. Key 0 counts as a single group.
    if (gid >= 0)
        KVQueryParam(q, "GID")->SetAsInteger(gid);
    ReportTitle = gid >= 0 ? "Gruppe" : "Gruppen";
    ShowReportPreview("Adressgruppen", QString(), "FR3_Adressgruppen");
}

void PrintPersonDocuments(std::int32_t pid)
{
    // The condition on d.ID is there so the optional owner line can follow with AND. The join
    // leaves out documents whose owner has no address row.
    QStringList lines{"SELECT d.*", ", p.ID AS PIDBezeichnung", "FROM Dokumente d", "JOIN Adressen p ON (d.PID=p.AID)",
                      "WHERE d.ID IS NOT NULL"};
    if (pid >= 0)
        lines << "AND d.PID=:PID";
    lines << "ORDER BY d.DatumE DESC, PIDBezeichnung";
    TQUELDAQuery& q = PrintStatement(lines);
    if (pid >= 0)
        KVQueryParam(q, "PID")->SetAsInteger(pid);
    // A title of its own, so the title of an earlier print never shows.
    ReportTitle = "Dokumente";
    ShowReportPreview("Dokumente", QString(), "FR3_Liste_DokumentensammlungPID");
}

void PrintBirthdaysByMonth()
{
    std::int32_t year = -1;
    {
        // The dialog lives in its own block, so it is gone before the preview opens.
        TfrmPrintGeburtstagskalender dialog(nullptr);
        if (!dialog.Execute()) {
            // A cancel does not keep the year of an earlier calendar: ReportYear becomes -99 and
            // nothing is printed.
            ReportYear = -99;
            return;
        }
        year = dialog.Jahr;
    }
    // Must come before BirthdayStatement, which writes this year into the statement.
    ReportYear = year;
    // 2024 gives "Geburtstage 2024"; a year of 0 or below gives the title without a number.
    ReportTitle = year > 0 ? "Geburtstage " + QString::number(year) : QString("Geburtstage");
    BirthdayStatement("ORDER BY GebMonat, GebTag");
    ShowReportPreview("Geburtstagskalender", QString(), "FR3_Geburtstagskalender_Monat");
}

void PrintBirthdaysByYear()
{
    // Asks for no year: the ages are worked out with whatever ReportYear holds at this moment.
    BirthdayStatement("ORDER BY GebJahr, GebMonat, GebTag");
    ShowReportPreview("Geburtstagskalender", QString(), "FR3_Geburtstagskalender_Geburtsjahr");
}

void PrintByTitle(const QString& aTitle)
{
    // Lets waiting events, such as repaints, run before the report starts.
    QApplication::processEvents();
    // Titles are compared exactly, so they must match the entries of the print tree letter for
    // letter. An entry without a row here, such as "Textverarbeitung starten", does nothing. The
    // routines are plain function pointers, so a lambda in the table cannot capture anything.
    static const struct {
        const char* title;
        void (*routine)(const QString&);
        const char* argument;
    } kTitles[] = {
        {"Adressbuch nach Namen", PrintAddressDirectory, "Verzeichnis_Namen"},
        {"Adressbuch nach Kategorien", PrintAddressDirectory, "Verzeichnis_Kategorien"},
        {"Adressbuch nach Orten", PrintAddressDirectory, "Verzeichnis_Orte"},
        {"Adressbuch nach Postleitzahlen", PrintAddressDirectory, "Verzeichnis_PLZ"},
        {"Adressbuch nach Straßen", PrintAddressDirectory, "Verzeichnis_Strassen"},
        {"Adressgruppen", [](const QString&) { PrintAddressGroup(-1); }, ""},
        {"Adressenliste", PrintAddressList, "FR3_Adressenliste"},
        {"Telefonliste", PrintAddressList, "FR3_Telefonliste"},
        {"E-Mail-Liste", PrintAddressList, "FR3_EMailliste"},
        {"Adressetiketten 89x36mm Etikettendrucker", PrintAddressList, "FR3_Adressetiketten89x36mm_Etikettendrucker"},
        {"Adressetiketten 97x42,6mm DIN A4-Bogen", PrintAddressList, "FR3_Adressetiketten97x426mm_DINA4Bogen"},
        {"Checkliste", PrintAddressList, "FR3_Checkliste"},
        {"Organisationsliste", PrintAddressList, "FR3_Organisationsliste"},
        {"Organisationsliste quer", PrintAddressList, "FR3_Organisationsliste_quer"},
        {"Anwesenheitsliste", PrintAddressList, "FR3_Anwesenheitsliste"},
        {"Teilnehmerliste Wochentage", PrintAddressList, "FR3_Teilnehmerliste_Wochentage"},
        {"Geburtstagskalender nach Monaten", [](const QString&) { PrintBirthdaysByMonth(); }, ""},
        {"Geburtstagskalender nach Geburtsjahren", [](const QString&) { PrintBirthdaysByYear(); }, ""},
    };
    for (const auto& t : kTitles) {
        if (aTitle != QString::fromUtf8(t.title))
            continue;
        // Holds the title for the whole command, repeats after a lost connection included, and
        // clears it even on an exception, so that a card or label printed later does not take it
        // over.
        struct TitleScope {
            explicit TitleScope(const QString& title) { printTreeTitle = title; }
            ~TitleScope() { printTreeTitle.clear(); }
        } scope(aTitle);
        RunPrintCommand([&t] { t.routine(QString::fromUtf8(t.argument)); });
        return;
    }
}
