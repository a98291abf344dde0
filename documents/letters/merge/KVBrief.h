// Letter record TKVBrief: the header data of the letter being written (the
// sender lines of the own letterhead, the recipient taken from the current
// address, the date and a few free letter fields). It answers the merge
// source "brief". One instance per process, created by the unit start-up
// and freed at the end of the program; callers never free it. UI thread only.
#pragma once

#include "platform/rtl/DateTime.h"

#include <QString>

#include <memory>

namespace data {
class TDataSet;
}
class TKVAdresse;
class TKVAdressbuch;

class TKVBrief {
public:
    // Datum today, every text empty, EMPFGeburtsdatum 0.
    TKVBrief();

    rtl::TDateTime Datum = 0;
    QString Versandart;
    QString Kopfzeile1, Kopfzeile2, Kopfzeile3;
    // The complete recipient block as one text; replaces the composed block.
    QString Postanschrift;
    QString AbsenderPLZ, AbsenderOrt, AbsenderStrasse, AbsenderHausNr;
    QString AbsenderTelefon, AbsenderFax, AbsenderEMail, AbsenderInternet;
    QString AbsenderAdresszeile;
    QString EMPFAnrede;
    QString EMPFName1, EMPFName2, EMPFName3;
    QString EMPFStrasse, EMPFHausNr;
    QString EMPFStaat;   // "D" is left out of the address block
    QString EMPFPLZ, EMPFOrt;
    QString EMPFTelefon, EMPFFax, EMPFEMail, EMPFInternet;
    QString EMPFName, EMPFVorname, EMPFGeschlecht;
    rtl::TDateTime EMPFGeburtsdatum = 0;   // 0 = none
    QString Bearbeiter, IhrZeichen, MeinZeichen;
    QString Betreff;
    QString Briefanrede;
    QString Grussformel;

    // Empties every text except the three header lines, Datum today,
    // EMPFGeburtsdatum 0.
    void Clear();
    // The merge value of `fieldName` (compared exactly); `oldText` for a
    // name the record does not answer.
    QString GetFieldText(const QString& fieldName, const QString& oldText) const;
    // Clear, then the recipient fields from the current row of an open
    // dataset (the columns it has). A missing or closed dataset changes
    // nothing.
    void KVDatenFromDB(data::TDataSet* dataSet);
    // Clear, then the recipient from an address and the sender from the
    // address book's own data (when given); Datum today.
    void FillFromAddress(const TKVAdresse& adresse, const TKVAdressbuch* adressbuch);
    // The recipient block: Postanschrift when set, else the composed lines
    // joined by CR LF.
    QString EMPFPostanschrift() const;
};

inline std::unique_ptr<TKVBrief> KVBrief;
