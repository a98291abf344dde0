// School data objects: the pupil and the school that text modules can
// insert into a text. Nothing in the program fills them: they keep, for the
// whole run, what their creation sets (the school year and half-year of the
// start day, the sex "m", zeros and empty texts).
#pragma once

#include "platform/rtl/DateTime.h"

#include <QString>

#include <cstdint>
#include <memory>

class TKVSchueler {
public:
    std::int32_t ID = 0;
    QString Schulform;
    std::int32_t Stufe = 0;
    QString Geschlecht = "m";
    QString Name, Vorname;
    QString Klasse;
    rtl::TDateTime Geburtsdatum = 0;
    QString Geburtsort;
    std::int32_t Einschuljahr = 0;
    rtl::TDateTime Einschuldatum = 0, Zugangdatum = 0, Abgangdatum = 0;
    QString Abschluss;
    QString AusbildungsberufKZ;
};

class TKVSchule {
public:
    // School year and half-year of `today` (the start day).
    explicit TKVSchule(rtl::TDateTime today);

    QString schulname1, schulname2;
    QString strasse, plz, ort;
    QString Telefon, email, internet;
    QString Schuljahr;
    std::int32_t Halbjahr = 0;
    rtl::TDateTime DatZeugnisausgabe = 0, DatZeugniskonferenz = 0;
    QString Elternsprechtag, Unterrichtsbeginn;
};

inline std::unique_ptr<TKVSchueler> KVSchueler;
inline std::unique_ptr<TKVSchule> KVSchule;

// Unit start: the school object, then the pupil; unit end frees them in the
// same order.
void InitializeKVSchule();
void FinalizeKVSchule();

// The display text of a qualification code from the selection list
// "ABSCHLUSS" of the open book; the code itself when the list has none.
QString GetAbschlussBezeichnung(const QString& code);
