// Merge objects: the owner data of the address book in the settings store
// and one address record read from table Adressen.
#include "program/data/KVAdressbuch.h"

#include "program/core/Kvdate.h"
#include "program/data/Data.h"
#include "program/settings/KVEinstellungen.h"
#include "program/data/KVQuery.h"
#include "engine/components/Query.h"
#include "platform/data/Fields.h"

#include <initializer_list>
#include <vector>

namespace {

// Names compared with only the ASCII letters folded.
bool KVAdressbuchSameName(const QString& a, const QString& b)
{
    // Unequal lengths end the comparison at once, which also keeps b[i] in range in the loop
    // below.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        // Adding 32 turns 'A' (65) into 'a' (97). Letters outside A to Z are compared as they
        // stand, so "STRASSE" matches "Strasse", while "Ä" and "ä" remain different.
        if (x >= 'A' && x <= 'Z')
            x = char16_t(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = char16_t(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// A and B with the separator between them when both are non-empty.
QString KVAdressbuchJoin(const QString& a, const QString& b, const QString& separator)
{
    // An empty part takes its separator with it, so calls can be chained over optional fields:
    // "10115" and "Berlin" with a space give "10115 Berlin", an empty first part gives just
    // "Berlin".
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a + separator + b;
}

} // namespace

// ---------------------------------------------------------------- owner data

TKVAdressbuch::TKVAdressbuch() : DataField_ID("AID"), DataField_Bezeichnung("ID") {}

void TKVAdressbuch::Clear()
{
    for (QString* s : {&Art, &Bezeichnung, &Name1, &Name2, &Name3, &Strasse, &Staat, &PLZ, &Ort, &Ortsteil,
                       &Telefon, &Fax, &EMail, &Internet, &VerwaltungsNr, &KontoInhaber, &KontoBank, &KontoIBAN,
                       &KontoBIC, &BriefkopfZeile1, &BriefkopfZeile2, &BriefkopfZeile3, &BriefAdresszeile,
                       &BriefPostanschrift, &BriefUnterschrift})
        s->clear();
    Geburtstagshinweis = true;
    // With the loaded copy gone, a SaveData that follows Clear writes every stored value, the
    // empty ones included.
    FLoaded.clear();
    FHasLoaded = false;
}

// The one list that LoadData and SaveData both walk. FLoaded is matched to it by position, so the
// order must be the same on every call. The pointers lead into this object and are valid no longer
// than it is. A new stored field needs an entry here, and one in Clear and GetFieldText as well.
std::vector<TKVAdressbuch::Stored> TKVAdressbuch::StoredValues()
{
    // The names in the store are not always the field names: BriefkopfZeile1 is kept as
    // "BriefkopfZ1" under BRIEF. Renaming an entry here would lose touch with the values already
    // stored.
    const QString a = "ADRESSBUCH", b = "BRIEF";
    return {{a, "Art", &Art},
            {a, "Bezeichnung", &Bezeichnung},
            {a, "Name1", &Name1},
            {a, "Name2", &Name2},
            {a, "Name3", &Name3},
            {a, "Strasse", &Strasse},
            {a, "Staat", &Staat},
            {a, "PLZ", &PLZ},
            {a, "Ort", &Ort},
            {a, "Telefon", &Telefon},
            {a, "Fax", &Fax},
            {a, "EMail", &EMail},
            {a, "Internet", &Internet},
            {a, "VerwaltungsNr", &VerwaltungsNr},
            {a, "KontoInhaber", &KontoInhaber},
            {a, "KontoBank", &KontoBank},
            {a, "KontoIBAN", &KontoIBAN},
            {a, "KontoBIC", &KontoBIC},
            {b, "BriefkopfZ1", &BriefkopfZeile1},
            {b, "BriefkopfZ2", &BriefkopfZeile2},
            {b, "BriefkopfZ3", &BriefkopfZeile3},
            {b, "Adresszeile", &BriefAdresszeile},
            {b, "Postanschrift", &BriefPostanschrift, true},
            {b, "Unterschrift", &BriefUnterschrift}};
}

void TKVAdressbuch::LoadData()
{
    Clear();
    TKVOptions& o = *KVOptions;
    for (const Stored& v : StoredValues()) {
        *v.value = v.text ? o.ReadDBTXT(v.category, v.name, QString()) : o.ReadDBString(v.category, v.name, QString());
        // Appended in list order, so that FLoaded[i] belongs to entry i when SaveData compares.
        FLoaded << *v.value;
    }
    // The flag is no text and lives in another category, so it is handled beside the list, with
    // its own loaded copy.
    Geburtstagshinweis = o.ReadDBBool("PROGRAMM", "Geburtstagshinweis", true);
    FLoadedGeburtstagshinweis = Geburtstagshinweis;
    // Set last: if a read throws, the flag is still false from Clear, and SaveData does not index
    // a half-filled FLoaded.
    FHasLoaded = true;
}

void TKVAdressbuch::SaveData()
{
    TKVOptions& o = *KVOptions;
    const std::vector<Stored> values = StoredValues();
    QStringList written;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Stored& v = values[i];
        // Collected before the skip below, so that values left unwritten keep their position too.
        // Without this the later entries would be compared with the wrong neighbour on the next
        // save.
        written << *v.value;
        // A value this user left as loaded is not written: another user's
        // change of it stays.
        if (FHasLoaded && *v.value == FLoaded[qsizetype(i)])
            continue;
        if (v.text)
            o.WriteDBTXT(v.category, v.name, *v.value);
        else
            o.WriteDBString(v.category, v.name, *v.value);
    }
    if (!FHasLoaded || Geburtstagshinweis != FLoadedGeburtstagshinweis)
        o.WriteDBBool("PROGRAMM", "Geburtstagshinweis", Geburtstagshinweis);
    // What was just saved becomes the new basis of comparison: if Ort was loaded as "Bonn" and
    // saved as "Ulm", a second save finds "Ulm" on both sides and skips it. If a write throws,
    // this is not reached and the old basis stays, so the changed values are tried again next
    // time.
    FLoaded = written;
    FLoadedGeburtstagshinweis = Geburtstagshinweis;
    FHasLoaded = true;
}

// Looks the name up in a fixed table of pointers to the fields. The names are those of the fields,
// not of the store: "BriefkopfZeile1" is answered, "BriefkopfZ1" gives oldText. A known field that
// is empty yields an empty text, not oldText.
QString TKVAdressbuch::GetFieldText(const QString& fieldName, const QString& oldText) const
{
    const std::pair<const char*, const QString*> answers[] = {
        {"Bezeichnung", &Bezeichnung},
        {"Art", &Art},
        {"Name1", &Name1},
        {"Name2", &Name2},
        {"Name3", &Name3},
        {"Strasse", &Strasse},
        {"Staat", &Staat},
        {"PLZ", &PLZ},
        {"Ort", &Ort},
        {"Ortsteil", &Ortsteil},
        {"Telefon", &Telefon},
        {"EMail", &EMail},
        {"Fax", &Fax},
        {"Internet", &Internet},
        {"KontoInhaber", &KontoInhaber},
        {"KontoBank", &KontoBank},
        {"KontoIBAN", &KontoIBAN},
        {"KontoBIC", &KontoBIC},
        {"VerwaltungsNr", &VerwaltungsNr},
        {"BriefkopfZeile1", &BriefkopfZeile1},
        {"BriefkopfZeile2", &BriefkopfZeile2},
        {"BriefkopfZeile3", &BriefkopfZeile3},
        {"BriefAdresszeile", &BriefAdresszeile},
        {"BriefUnterschrift", &BriefUnterschrift},
        {"BriefPostanschrift", &BriefPostanschrift},
    };
    for (const auto& [name, value] : answers)
        if (KVAdressbuchSameName(fieldName, name))
            return *value;
    return oldText;
}

// ------------------------------------------------------------------ address

void TKVAdresse::Clear()
{
    // -1 marks "no record"; a birthday of -1 is likewise distinct from the 0 that a row with an
    // empty birthday gets.
    ID = -1;
    Geburtsdatum = -1.0;
    for (QString* s : {&Kurzbezeichnung, &Kategorie, &Anrede, &Name1, &Name2, &Name3, &Strasse, &HausNr, &Staat,
                       &PLZ, &Ort, &Ortsteil, &Telefon1, &Telefon2, &Telefon3, &Fax, &EMail, &Internet,
                       &KontoInhaber, &KontoBank, &KontoIBAN, &KontoBIC, &KundenNr, &Briefanrede, &Bemerkung})
        s->clear();
}

void TKVAdresse::ReadDatenFromDB_PID(std::int32_t pid)
{
    // A key without a row must not leave the previous address behind: a
    // letter would be merged with someone else's data.
    Clear();
    TQUELDAQuery& q = *dmData->QYAuswahl;
    try {
        // The selection query is shared and is still open after an earlier successful read, so it
        // is closed before its statement changes.
        q.Close();
        // The column name is built into the text because a parameter can stand for a value only;
        // the key itself is bound. KVAdressbuch must exist by now, as it supplies the name.
        KVQuerySetSQL(q, "SELECT * FROM Adressen WHERE " + KVAdressbuch->DataField_ID + "=:ID");
        KVQueryParam(q, "ID")->SetAsInteger(pid);
        q.Open();
        if (q.Active() && !q.IsEmpty())
            ReadDatenFromDB_DataSet(&q);
    } catch (const std::exception& e) {
        // An error while closing is swallowed here so that it does not replace the one being
        // handled.
        try {
            q.Close();
        } catch (...) {
        }
        // The row may have been copied in part when the error came, and half an address must not
        // be merged.
        Clear();
        // The caller asks about a lost server (and reads again).
        if (dmData && dmData->IsConnectionLost(e))
            throw;
    }
}

void TKVAdresse::ReadDatenFromDB_DataSet(data::TDataSet* dataSet)
{
    // Tested before Clear: without a usable dataset the object keeps the address it had.
    if (!dataSet || !dataSet->Active())
        return;
    Clear();
    // Copies one text column. FindField returns null for a column the dataset lacks, and the
    // target then stays empty from Clear, so queries that select fewer columns can be read as
    // well.
    const auto text = [&](const QString& column, QString& target) {
        if (data::TField* f = dataSet->FindField(column.toStdString()))
            target = QString::fromStdString(f->AsString());
    };
    if (data::TField* f = dataSet->FindField(KVAdressbuch->DataField_ID.toStdString()))
        ID = f->AsInteger();
    // The column named "ID" is the short designation, a text; the numeric key read above comes
    // from "AID".
    text(KVAdressbuch->DataField_Bezeichnung, Kurzbezeichnung);
    text("Kategorie", Kategorie);
    text("Anrede", Anrede);
    text("Name1", Name1);
    text("Name2", Name2);
    text("Name3", Name3);
    // Three outcomes: -1 when the column is absent, 0 when it is null, else the date. GetFieldText
    // prints the first two as empty.
    if (data::TField* f = dataSet->FindField("Geburtstag"))
        Geburtsdatum = f->IsNull() ? 0.0 : f->AsDateTime();
    text("Strasse", Strasse);
    text("HausNr", HausNr);
    text("Staat", Staat);
    text("PLZ", PLZ);
    text("Ort", Ort);
    text("Ortsteil", Ortsteil);
    text("Telefon1", Telefon1);
    text("Telefon2", Telefon2);
    text("Telefon3", Telefon3);
    text("Fax", Fax);
    text("EMail", EMail);
    text("Internet", Internet);
    text("KontoInhaber", KontoInhaber);
    // The address table names the bank columns without the "Konto" prefix.
    text("Bank", KontoBank);
    text("IBAN", KontoIBAN);
    text("BIC", KontoBIC);
    text("KundenNr", KundenNr);
    text("Briefanrede", Briefanrede);
    text("Bemerkung", Bemerkung);
}

// Builds the block from the top down, leaving out empty parts so that no blank lines arise between
// the names. Ortsteil is not part of it.
QString TKVAdresse::Postanschrift(const QString& lineBreak) const
{
    QString block;
    for (const QString* name : {&Anrede, &Name1, &Name2, &Name3})
        block = KVAdressbuchJoin(block, *name, lineBreak);
    const QString street = KVAdressbuchJoin(Strasse, HausNr, " ");
    if (!street.isEmpty())
        block += lineBreak + street;
    // The home country is dropped: "D", "80331", "München" give "80331 München", while "A",
    // "1010", "Wien" give "A 1010 Wien". The comparison is exact.
    QString place = Staat == "D" ? QString() : Staat;
    place = KVAdressbuchJoin(place, PLZ, " ");
    place = KVAdressbuchJoin(place, Ort, " ");
    if (!place.isEmpty())
        block += lineBreak + place;
    return block;
}

QString TKVAdresse::GetFieldText(const QString& fieldName, const QString& oldText, const QString& lineBreak) const
{
    // The derived answers come before the table, which holds plain fields only. Joining in two
    // steps skips gaps: with Telefon2 empty the result is the first and third number with one
    // bullet between them. "Telefon" in another case finds no table entry and returns oldText.
    if (fieldName == "Telefon")
        return KVAdressbuchJoin(KVAdressbuchJoin(Telefon1, Telefon2, " • "), Telefon3, " • ");
    if (fieldName == "Postanschrift")
        return Postanschrift(lineBreak);
    // An empty salutation is replaced by the general one, so a letter does not begin without any.
    if (fieldName == "Briefanrede")
        return Briefanrede.isEmpty() ? QString("Sehr geehrte Damen und Herren") : Briefanrede;
    // This is the numeric key from column "AID"; the text from column "ID" is answered under
    // "Kurzbezeichnung".
    if (KVAdressbuchSameName(fieldName, "ID"))
        return QString::number(ID);
    if (KVAdressbuchSameName(fieldName, "Geburtsdatum"))
        return Geburtsdatum > 0 ? DateToText(QString(), Geburtsdatum) : QString();
    const std::pair<const char*, const QString*> answers[] = {
        {"Kurzbezeichnung", &Kurzbezeichnung},
        {"Kategorie", &Kategorie},
        {"Anrede", &Anrede},
        {"Name1", &Name1},
        {"Name2", &Name2},
        {"Name3", &Name3},
        {"Strasse", &Strasse},
        {"HausNr", &HausNr},
        {"Staat", &Staat},
        {"PLZ", &PLZ},
        {"Ort", &Ort},
        {"Ortsteil", &Ortsteil},
        {"Telefon1", &Telefon1},
        {"Telefon2", &Telefon2},
        {"Telefon3", &Telefon3},
        {"EMail", &EMail},
        {"Fax", &Fax},
        {"Internet", &Internet},
        {"KontoInhaber", &KontoInhaber},
        {"KontoBank", &KontoBank},
        {"KontoIBAN", &KontoIBAN},
        {"KontoBIC", &KontoBIC},
        {"KundenNr", &KundenNr},
        {"Bemerkung", &Bemerkung},
    };
    for (const auto& [name, value] : answers)
        if (KVAdressbuchSameName(fieldName, name))
            return *value;
    return oldText;
}
