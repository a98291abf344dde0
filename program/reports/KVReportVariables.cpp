// The report variables.
#include "program/reports/KVReportVariables.h"

#include "platform/data/DataSet.h"
#include "platform/data/FieldClasses.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Win1252.h"
#include "platform/ui/system/Clock.h"
#include "program/core/KVProg.h"
#include "program/core/KVText.h"
#include "program/core/Kvdate.h"
#include "program/data/Data.h"
#include "program/data/KVAdressbuch.h"

#include <QHash>

namespace report_variables {

// Answers the bracketed names of a report template. GetReportVariable splits a name at its first
// dot and hands the rest to the function of that group; a name without a dot goes to Plain.
// Adresse and Dokument read the current row through Row, which throws when there is nothing to
// read, and GetReportVariable turns that into an empty text. Adressbuch and Auswahl do not touch
// the dataset, so they answer without one too.
bool Is(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Reads columns of the current row; a column the dataset does not have
// throws, which makes the whole answer empty.
class Row {
public:
    // The pointer is tested in Field, not here, so a Row over null can be built for the groups
    // that read no column.
    explicit Row(data::TDataSet* ds) : ds_(ds) {}
    data::TField& Field(const QString& column) const
    {
        // Checked before FieldByName, so a null or closed dataset ends in the same exception path
        // as a missing column.
        if (!ds_ || !ds_->Active())
            throw std::runtime_error("no data");
        return *ds_->FieldByName(column.toStdString());
    }
    // A BLOB that holds a text (a note in column Daten) keeps it as 8-bit
    // text, as a memo does.
    QString Text(const QString& column) const
    {
        data::TField& f = Field(column);
        if (f.IsNull())
            return QString();
        // QString::fromStdString expects UTF-8, so the raw Windows-1252 bytes are converted first.
        // Memo fields go through AsString below.
        if (f.IsBlob() && !dynamic_cast<data::TMemoField*>(&f))
            return QString::fromStdString(rtl::Win1252ToUtf8(f.AsAnsiString()));
        return QString::fromStdString(f.AsString());
    }
    QString Number(const QString& column) const { return QString::number(Field(column).AsInteger()); }

private:
    data::TDataSet* ds_;
};

QString Append(const QString& text, const QString& add, const QString& separator, const QString& prefix = {})
{
    return AppendWithSeparator(text, add, separator, prefix);
}

// From Name2 on, as in "Adressdaten".
QString AdressdatenFromName2(const Row& r, QString s)
{
    // Each call extends the text of the one before, so the order of these lines is the printed
    // order. The third argument is the separator asked for: a line break before the street, a
    // blank before the house number.
    s = Append(s, r.Text("Name2"), "\n");
    s = Append(s, r.Text("Name3"), "\n");
    s = Append(s, r.Text("Strasse"), "\n");
    s = Append(s, r.Text("HausNr"), " ");
    s = Append(s, r.Text("PLZ"), "\n");
    s = Append(s, r.Text("Ort"), " ");
    s = Append(s, r.Text("Ortsteil"), " ", " OT ");
    s = Append(s, r.Text("Telefon1"), "\n", "Tel. ");
    s = Append(s, r.Text("Telefon2"), "\n", "Tel. ");
    s = Append(s, r.Text("Telefon3"), "\n", "Tel. ");
    s = Append(s, r.Text("Fax"), "\n", "Fax ");
    s = Append(s, r.Text("EMail"), "\n");
    s = Append(s, r.Text("Internet"), "\n");
    return s;
}

// The first number passes an empty separator because no text stands before it. TelFaxMail
// continues from this result.
QString Telefon(const Row& r)
{
    QString s = Append(QString(), r.Text("Telefon1"), "", "Tel. ");
    s = Append(s, r.Text("Telefon2"), "\n", "Tel. ");
    return Append(s, r.Text("Telefon3"), "\n", "Tel. ");
}

QString Adresse(const QString& field, const Row& r)
{
    // These names are column names as well. The spelling of this list is used for the lookup, not
    // that of the template, so "plz" reads the column "PLZ".
    static const QStringList plain{"Gruppe",   "Kategorie", "Staat",    "PLZ",          "Ort",       "Ortsteil",
                                   "Strasse",  "HausNr",    "Fax",      "EMail",        "Internet",  "Bemerkung",
                                   "KontoInhaber", "KundenNr", "Geschlecht", "Anrede",    "Name1",     "Name2",
                                   "Name3",    "Telefon1",  "Telefon2", "Telefon3",     "Adressgruppe"};
    for (const QString& name : plain)
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return r.Text(name);
    // The names cross over here: "ID" in a template means the number in column AID, while column
    // ID holds the short name that templates call "Kurzbezeichnung".
    if (Is(field, "ID"))
        return r.Number("AID");
    if (Is(field, "Kurzbezeichnung"))
        return r.Text("ID");
    if (Is(field, "KontoBank"))
        return r.Text("Bank");
    if (Is(field, "KontoIBAN"))
        return r.Text("IBAN");
    if (Is(field, "KontoBIC"))
        return r.Text("BIC");
    // "Geburtstag" gives the field's own text, "Geburtsdatum" below the same column in the fixed
    // form dd.MM.yyyy.
    if (Is(field, "Geburtstag"))
        return r.Text("Geburtstag");
    if (Is(field, "Geburtsdatum")) {
        data::TField& f = r.Field("Geburtstag");
        return ui::ToQDate(f.IsNull() ? 0 : f.AsDateTime()).toString("dd.MM.yyyy");
    }
    if (Is(field, "GebMonat") || Is(field, "GebJahr") || Is(field, "GebTag"))
        return r.Number(field);
    if (Is(field, "GebMonatName"))
        return MonthName(r.Field("GebMonat").AsInteger());
    // The column is read only when a report year is set, so other reports may use a dataset
    // without it. A value of 50 is printed as "(50.)".
    if (Is(field, "GebInKalenderjahr"))
        return ReportYear >= 1 ? "(" + r.Number("GebInKalenderjahr") + ".)" : QString();
    if (Is(field, "Name")) {
        QString s = r.Text("Name1");
        s = Append(s, r.Text("Name2"), "\n");
        return Append(s, r.Text("Name3"), "\n");
    }
    if (Is(field, "Adresse") || Is(field, "Postanschrift")) {
        // Street and town keep lines of their own also where a line before
        // them is empty (no name, no postcode).
        QString s = r.Text("Anrede");
        for (const char* c : {"Name1", "Name2", "Name3"})
            s = Append(s, r.Text(c), "\n");
        // Street and house number are joined first and then added as one part; the same is done
        // with postcode and town in the next line.
        s = Append(s, Append(r.Text("Strasse"), r.Text("HausNr"), " "), "\n");
        return Append(s, Append(r.Text("PLZ"), r.Text("Ort"), " "), "\n");
    }
    if (Is(field, "Adressdaten"))
        return AdressdatenFromName2(r, r.Text("Name1"));
    if (Is(field, "Adressbucheintrag")) {
        const QString id = r.Text("ID");
        QString s = "<B>" + id + "</B>";
        const QString name1 = r.Text("Name1");
        // The short name already stands in bold at the top, so Name1 is added only when it
        // differs; otherwise the entry would show the same text twice.
        if (name1 != id)
            s = Append(s, name1, "\n");
        return AdressdatenFromName2(r, s);
    }
    if (Is(field, "Telefon"))
        return Telefon(r);
    if (Is(field, "TelFaxMail")) {
        QString s = Telefon(r);
        s = Append(s, r.Text("Fax"), "\n", "Fax ");
        s = Append(s, r.Text("EMail"), "\n");
        return Append(s, r.Text("Internet"), "\n");
    }
    return QString();
}

// Some names differ from their columns: "Titel" reads Bezeichnung and "DID" reads ID. The names in
// the loops below are column names themselves.
QString Dokument(const QString& field, const Row& r)
{
    if (Is(field, "Titel"))
        return r.Text("Bezeichnung");
    if (Is(field, "DID"))
        return r.Text("ID");
    for (const char* c : {"PID", "PIDBezeichnung", "MBezeichnung", "MNr", "InventarNr", "Inventargruppe"})
        if (Is(field, c))
            return r.Text(c);
    if (Is(field, "Daten"))
        return Append(r.Text("Bemerkung"), r.Text("Daten"), " ");
    if (Is(field, "Text")) {
        // Only a note has its text in Daten. Any other type shows its name in brackets, so a Typ
        // of "BILD" gives "(BILD)". The comparison with "NOTIZ" is exact.
        const QString typ = r.Text("Typ");
        return typ == "NOTIZ" ? r.Text("Daten") : "(" + typ + ")";
    }
    for (const char* c : {"DatumE", "DatumV", "DatumB"})
        if (Is(field, c)) {
            data::TField& f = r.Field(c);
            // A null date gives an empty text and never reaches DateToText.
            return f.IsNull() ? QString() : DateToText(QString(), f.AsDateTime());
        }
    return QString();
}

QString Adressbuch(const QString& field)
{
    const TKVAdressbuch* a = KVAdressbuch.get();
    if (!a)
        return QString();
    if (Is(field, "Titel") || Is(field, "Bezeichnung"))
        return a->Bezeichnung;
    // The table points into the owner object and is used up before the function returns. Two names
    // may share one value: "Land" and "Staat" both give Staat, and "AbsenderAdresszeile" gives
    // BriefAdresszeile.
    const std::pair<const char*, const QString*> fields[] = {
        {"Name1", &a->Name1},   {"Name2", &a->Name2}, {"Name3", &a->Name3},       {"Strasse", &a->Strasse},
        {"PLZ", &a->PLZ},       {"Ort", &a->Ort},     {"Ortsteil", &a->Ortsteil}, {"Telefon", &a->Telefon},
        {"Fax", &a->Fax},       {"EMail", &a->EMail}, {"Internet", &a->Internet}, {"Land", &a->Staat},
        {"Staat", &a->Staat},   {"BriefAdresszeile", &a->BriefAdresszeile},
        {"AbsenderAdresszeile", &a->BriefAdresszeile}};
    for (const auto& [name, value] : fields)
        if (Is(field, name))
            return *value;
    return QString();
}

QString Auswahl(const QString& field)
{
    if (Is(field, "Filter"))
        return FilterBeschreibung;
    if (Is(field, "Titel"))
        return ReportTitle;
    if (Is(field, "Titel2"))
        return ReportSubtitle;
    // A ReportYear of 0 is printed as "0" here, whereas "GebInKalenderjahr" stays empty below 1.
    if (Is(field, "Jahr"))
        return QString::number(ReportYear);
    return QString();
}

std::optional<QString> Plain(const QString& name)
{
    // The date names come before the test of KVProg, so they are answered without the program
    // object too. "Jahr" is today's year; the year of the report is "Auswahl.Jahr".
    const QDate today = ui::CurrentDate();
    if (Is(name, "Datum"))
        return today.toString("dd.MM.yyyy");
    if (Is(name, "Jahr"))
        return today.toString("yyyy");
    if (Is(name, "Monat"))
        return today.toString("MM");
    if (!KVProg)
        return std::nullopt;
    if (Is(name, "PName"))
        return KVProg->PName;
    if (Is(name, "PVersion"))
        return KVProg->PVersion;
    if (Is(name, "PDateo"))
        return KVProg->FAFileName;
    if (Is(name, "PDatenbank"))
        return KVProg->FDataBase;
    return std::nullopt;
}

} // namespace report_variables

std::optional<QString> GetReportVariable(const QString& name, data::TDataSet* dataset)
{
    using namespace report_variables;
    // "Adresse.Name1" gives the group "Adresse" and the field "Name1"; a further dot would stay in
    // the field.
    const int dot = int(name.indexOf('.'));
    if (dot < 0)
        return Plain(name);
    const QString group = name.left(dot);
    const QString field = name.mid(dot + 1);
    // One column that cannot be read costs one empty text instead of ending the whole report.
    try {
        const Row row(dataset);
        if (group == "Adresse")
            return Adresse(field, row);
        if (group == "Dokument")
            return Dokument(field, row);
        if (group == "Adressbuch")
            return Adressbuch(field);
        if (group == "Auswahl")
            return Auswahl(field);
    } catch (const std::exception&) {
        return QString();
    }
    // A dotted name with an unknown group ends here, also "adresse.Ort" because of its small
    // letter. The caller can tell this from an empty answer.
    return std::nullopt;
}
