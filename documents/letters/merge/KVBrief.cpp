// Letter record: clearing, filling from an address or a dataset, and the
// merge values of the source "brief".
#include "documents/letters/merge/KVBrief.h"

#include "platform/data/DataSet.h"
#include "platform/rtl/Clock.h"
#include "platform/ui/system/FormatSettings.h"
#include "program/core/KVText.h"
#include "program/core/Kvdate.h"
#include "program/data/KVAdressbuch.h"

namespace {

// Joins two parts; an empty part adds neither itself nor the separator.
QString BriefJoin(const QString& first, const QString& second, const QString& separator)
{
    return AppendWithSeparator(first, second, separator, QString());
}

} // namespace

TKVBrief::TKVBrief()
{
    Datum = rtl::Today();
}

void TKVBrief::Clear()
{
    // The list is kept by hand: a text member missing here carries its value from one letter into
    // the next. That is wanted for the three header lines, which FillFromAddress replaces only
    // when it gets an address book.
    for (QString* s : {&Versandart, &Postanschrift, &AbsenderPLZ, &AbsenderOrt, &AbsenderStrasse,
                       &AbsenderHausNr, &AbsenderTelefon, &AbsenderFax, &AbsenderEMail, &AbsenderInternet,
                       &AbsenderAdresszeile, &EMPFAnrede, &EMPFName1, &EMPFName2, &EMPFName3, &EMPFStrasse,
                       &EMPFHausNr, &EMPFStaat, &EMPFPLZ, &EMPFOrt, &EMPFTelefon, &EMPFFax, &EMPFEMail,
                       &EMPFInternet, &EMPFName, &EMPFVorname, &EMPFGeschlecht, &Bearbeiter, &IhrZeichen,
                       &MeinZeichen, &Betreff, &Briefanrede, &Grussformel})
        s->clear();
    Datum = rtl::Today();
    EMPFGeburtsdatum = 0;
}

QString TKVBrief::EMPFPostanschrift() const
{
    // A set Postanschrift wins as a whole; none of the EMPF parts is mixed into it.
    if (!Postanschrift.isEmpty())
        return Postanschrift;
    const QString crlf = QStringLiteral("\r\n");
    QString block;
    // Empty parts leave no blank line, since the join skips them. The test for "Postfach" below
    // searches all four lines and is case-sensitive, so a line with "postfach" still gets the
    // street.
    for (const QString* line : {&EMPFAnrede, &EMPFName1, &EMPFName2, &EMPFName3})
        block = BriefJoin(block, *line, crlf);
    // A post-office box in a name line takes the place of the street.
    if (!block.contains(QLatin1String("Postfach")))
        block = BriefJoin(block, BriefJoin(EMPFStrasse, EMPFHausNr, QStringLiteral(" ")), crlf);
    // Only exactly "D" is dropped; other codes stand before the postal code. With PLZ "12345" and
    // Ort "Musterstadt", "D" gives "12345  Musterstadt", while "A" gives "A 12345  Musterstadt",
    // with two blanks before the town.
    QString place = EMPFStaat == QLatin1String("D") ? QString() : EMPFStaat;
    place = BriefJoin(place, EMPFPLZ, QStringLiteral(" "));
    place = BriefJoin(place, EMPFOrt, QStringLiteral("  "));
    return BriefJoin(block, place, crlf);
}

QString TKVBrief::GetFieldText(const QString& fieldName, const QString& oldText) const
{
    // A name found here answers its member even when that is empty, so an empty value clears the
    // merge field; only an unknown name keeps the old text. "Ort" and "AbsenderOrt" read the same
    // member, and "Ort" is the name the comma handling in KVMerge.cpp looks for.
    const std::pair<const char*, const QString*> plain[] = {
        {"Versandart", &Versandart},
        {"Ort", &AbsenderOrt},
        {"Kopfzeile1", &Kopfzeile1},
        {"Kopfzeile2", &Kopfzeile2},
        {"Kopfzeile3", &Kopfzeile3},
        {"Betreff", &Betreff},
        {"Bearbeiter", &Bearbeiter},
        {"IhrZeichen", &IhrZeichen},
        {"MeinZeichen", &MeinZeichen},
        {"AbsenderPLZ", &AbsenderPLZ},
        {"AbsenderOrt", &AbsenderOrt},
        {"AbsenderStrasse", &AbsenderStrasse},
        {"AbsenderHausNr", &AbsenderHausNr},
        {"AbsenderTelefon", &AbsenderTelefon},
        {"AbsenderFax", &AbsenderFax},
        {"AbsenderEMail", &AbsenderEMail},
        {"AbsenderInternet", &AbsenderInternet},
        {"EMPFAnrede", &EMPFAnrede},
        {"EMPFName1", &EMPFName1},
        {"EMPFName2", &EMPFName2},
        {"EMPFName3", &EMPFName3},
        {"EMPFStrasse", &EMPFStrasse},
        {"EMPFHausNr", &EMPFHausNr},
        {"EMPFStaat", &EMPFStaat},
        {"EMPFPLZ", &EMPFPLZ},
        {"EMPFOrt", &EMPFOrt},
        {"EMPFTelefon", &EMPFTelefon},
        {"EMPFFax", &EMPFFax},
        {"EMPFInternet", &EMPFInternet},
        {"EMPFName", &EMPFName},
        {"EMPFVorname", &EMPFVorname},
        {"Grussformel", &Grussformel},
    };
    // No check for 0 as with the birth date, because the constructor and Clear both set today.
    if (fieldName == QLatin1String("Datum"))
        return ui::FormatDateTime(QStringLiteral("dd.mm.yyyy"), Datum);
    for (const auto& [name, value] : plain)
        if (fieldName == QLatin1String(name))
            return *value;
    // Zero or a negative value counts as no date and gives an empty text.
    if (fieldName == QLatin1String("EMPFGeburtsdatum"))
        return EMPFGeburtsdatum > 0 ? DateToText(QString(), EMPFGeburtsdatum) : QString();
    // The standard salutation is supplied only in the answer; Briefanrede itself stays empty, so
    // code reading the member directly does not see it.
    if (fieldName == QLatin1String("Briefanrede"))
        return Briefanrede.isEmpty() ? QStringLiteral("Sehr geehrte Damen und Herren") : Briefanrede;
    // The placeholder makes a missing sender line visible in the merged letter instead of leaving
    // a gap.
    if (fieldName == QLatin1String("AbsenderAdresszeile"))
        return AbsenderAdresszeile.isEmpty() ? QStringLiteral("*** Adresszeile ***") : AbsenderAdresszeile;
    if (fieldName == QLatin1String("EMPFPostanschrift"))
        return EMPFPostanschrift();
    return oldText;
}

void TKVBrief::KVDatenFromDB(data::TDataSet* dataSet)
{
    if (!dataSet || !dataSet->Active())
        return;
    // This also empties the sender, subject and reference texts, which the dataset does not
    // refill; a caller that needs them must set them after this call.
    Clear();
    // A column the dataset lacks leaves its target as Clear left it, so nothing of the previous
    // recipient remains.
    const auto text = [&](const char* column, QString& target) {
        if (data::TField* f = dataSet->FindField(column))
            target = QString::fromStdString(f->AsString());
    };
    text("Briefanrede", Briefanrede);
    text("Anrede", EMPFAnrede);
    text("Name1", EMPFName1);
    text("Name2", EMPFName2);
    text("Name3", EMPFName3);
    text("Strasse", EMPFStrasse);
    text("HausNr", EMPFHausNr);
    text("Staat", EMPFStaat);
    text("PLZ", EMPFPLZ);
    text("Ort", EMPFOrt);
    text("Telefon1", EMPFTelefon);
    text("Fax", EMPFFax);
    text("EMail", EMPFEMail);
    text("Internet", EMPFInternet);
    // A null birthday is stored as 0, which GetFieldText turns into an empty text.
    if (data::TField* f = dataSet->FindField("Geburtstag"))
        EMPFGeburtsdatum = f->IsNull() ? 0.0 : f->AsDateTime();
    text("Vorname", EMPFVorname);
    text("Name", EMPFName);
    text("Geschlecht", EMPFGeschlecht);
}

void TKVBrief::FillFromAddress(const TKVAdresse& adresse, const TKVAdressbuch* adressbuch)
{
    // Members the address does not supply here, such as EMPFVorname and the birth date, stay
    // empty. Postanschrift stays empty too, so EMPFPostanschrift composes the block from the parts
    // set below.
    Clear();
    Briefanrede = adresse.Briefanrede;
    EMPFAnrede = adresse.Anrede;
    EMPFName1 = adresse.Name1;
    EMPFName2 = adresse.Name2;
    EMPFName3 = adresse.Name3;
    EMPFStrasse = adresse.Strasse;
    EMPFHausNr = adresse.HausNr;
    EMPFStaat = adresse.Staat;
    EMPFPLZ = adresse.PLZ;
    EMPFOrt = adresse.Ort;
    EMPFTelefon = adresse.Telefon1;
    EMPFFax = adresse.Fax;
    EMPFEMail = adresse.EMail;
    // Without an address book the sender fields stay empty, while the header lines keep their
    // earlier values.
    if (adressbuch) {
        Kopfzeile1 = adressbuch->BriefkopfZeile1;
        Kopfzeile2 = adressbuch->BriefkopfZeile2;
        Kopfzeile3 = adressbuch->BriefkopfZeile3;
        AbsenderPLZ = adressbuch->PLZ;
        AbsenderOrt = adressbuch->Ort;
        AbsenderStrasse = adressbuch->Strasse;
        AbsenderAdresszeile = adressbuch->BriefAdresszeile;
    }
    Datum = rtl::Today();
}
