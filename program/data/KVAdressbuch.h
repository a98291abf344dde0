// Merge objects of the address book: TKVAdressbuch holds the owner and
// letterhead data of the open address book (kept in the settings store) and
// answers the merge source "adressbuch"; TKVAdresse holds one record of
// table Adressen and answers the merge source "adresse". One of each per
// process, created by the unit start-up (the owner object first). UI thread
// only.
#pragma once

#include "platform/rtl/DateTime.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace data {
class TDataSet;
}

class TKVAdressbuch {
public:
    TKVAdressbuch();

    // The key and designation columns of table Adressen ("AID", "ID").
    QString DataField_ID;
    QString DataField_Bezeichnung;

    QString Art;
    QString Bezeichnung;
    QString Name1, Name2, Name3;
    QString Strasse;
    QString Staat;
    QString PLZ;
    QString Ort;
    QString Ortsteil;   // never stored: stays empty
    QString Telefon;
    QString Fax;
    QString EMail;
    QString Internet;
    QString VerwaltungsNr;
    QString KontoInhaber, KontoBank, KontoIBAN, KontoBIC;
    QString BriefkopfZeile1, BriefkopfZeile2, BriefkopfZeile3;
    QString BriefAdresszeile;
    QString BriefPostanschrift;   // several lines
    QString BriefUnterschrift;
    bool Geburtstagshinweis = true;

    // Every value empty, Geburtstagshinweis true; the column names stay.
    void Clear();
    // Clear, then every stored value from the settings store. The store's
    // errors go to the caller.
    void LoadData();
    // Writes the values that differ from what LoadData read (every value
    // when nothing was loaded) to the settings store, which reports its own
    // write errors. A value another user changed meanwhile and this one
    // left alone stays as the other user stored it.
    void SaveData();
    // The value of the merge field `fieldName` (any case), or `oldText`
    // for a name this object does not answer.
    QString GetFieldText(const QString& fieldName, const QString& oldText) const;

private:
    // A stored text value: its place in the settings store and its field
    // (`text`: a multi-line value).
    struct Stored {
        QString category;
        QString name;
        QString* value;
        bool text = false;
    };
    std::vector<Stored> StoredValues();
    // The values as LoadData read them, in the order of StoredValues.
    QStringList FLoaded;
    bool FLoadedGeburtstagshinweis = true;
    bool FHasLoaded = false;
};

class TKVAdresse {
public:
    TKVAdresse() { Clear(); }

    std::int32_t ID = -1;
    QString Kurzbezeichnung;
    QString Kategorie;
    QString Anrede;
    QString Name1, Name2, Name3;
    rtl::TDateTime Geburtsdatum = -1.0;
    QString Strasse, HausNr, Staat, PLZ, Ort, Ortsteil;
    QString Telefon1, Telefon2, Telefon3, Fax, EMail, Internet;
    QString KontoInhaber, KontoBank, KontoIBAN, KontoBIC;
    QString KundenNr, Briefanrede, Bemerkung;

    // ID -1, Geburtsdatum -1, every text empty.
    void Clear();
    // Reads the record with that key through the data module's selection
    // query, which stays open afterwards. A key no row has leaves the object
    // cleared; an error closes the query, clears the object and is not
    // passed on, but for a lost server connection (the caller asks the data
    // module's question).
    void ReadDatenFromDB_PID(std::int32_t pid);
    // Clear, then every field from the current row of an open dataset; a
    // column the dataset lacks leaves its field cleared. Nothing happens
    // for a missing or closed dataset.
    void ReadDatenFromDB_DataSet(data::TDataSet* dataSet);
    // The value of the merge field `fieldName`, or `oldText` for a name
    // this object does not answer. "Telefon", "Postanschrift" and
    // "Briefanrede" are matched exactly, the others in any case of their
    // ASCII letters; `lineBreak` separates the lines of "Postanschrift".
    QString GetFieldText(const QString& fieldName, const QString& oldText, const QString& lineBreak) const;
    // The postal address block: names, street line, place line (the
    // country in front unless it is "D").
    QString Postanschrift(const QString& lineBreak) const;
};

inline std::unique_ptr<TKVAdressbuch> KVAdressbuch;
inline std::unique_ptr<TKVAdresse> KVAdresse;
