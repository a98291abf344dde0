// Settings store TKVOptions: typed settings of the open address book in
// table Einstellungen, addressed by category (Kategorie) and name (Name),
// each value in the column of its type (TYP: 0 VS, 1 VI, 2 VB, 3 VF, 4 VDT,
// 6 VTXT, 7 VBLB). While no address book is open the writers do nothing and
// the readers give their default. One query serves every operation, so the
// operations must not be interleaved. UI thread only.
#pragma once

#include "platform/rtl/DateTime.h"

#include <QString>
#include <QStringList>

#include <memory>

class TQUELDAQuery;

class TKVOptions {
public:
    TKVOptions();
    ~TKVOptions();
    TKVOptions(const TKVOptions&) = delete;
    TKVOptions& operator=(const TKVOptions&) = delete;

    TQUELDAQuery* QY() const { return qy_.get(); }
    QString TableName = "Einstellungen";

    // Binds the query to the data module's session and database and runs
    // "SQL_QUELDA_CreateTables_Einstellungen". Always true.
    bool Setup();

    void WriteDBString(const QString& AKategorie, const QString& AName, const QString& AValue);
    void WriteDBInteger(const QString& AKategorie, const QString& AName, int AValue);
    void WriteDBFloat(const QString& AKategorie, const QString& AName, double AValue);
    void WriteDBBool(const QString& AKategorie, const QString& AName, bool AValue);
    void WriteDBDateTime(const QString& AKategorie, const QString& AName, rtl::TDateTime AValue);
    void WriteDBTXT(const QString& AKategorie, const QString& AName, const QString& AValue);
    // The text as 8-bit bytes (Windows-1252; other characters become "?").
    void WriteDBBLB(const QString& AKategorie, const QString& AName, const QString& AValue);
    // VS := the file's name without folder; VBLB := its bytes (NULL when
    // the file does not exist).
    void WriteDBFileToBLB(const QString& AKategorie, const QString& AName, const QString& AFileName);

    QString ReadDBString(const QString& AKategorie, const QString& AName, const QString& ADefaultValue);
    int ReadDBInteger(const QString& AKategorie, const QString& AName, int ADefaultValue);
    double ReadDBFloat(const QString& AKategorie, const QString& AName, double ADefaultValue);
    bool ReadDBBool(const QString& AKategorie, const QString& AName, bool ADefaultValue);
    rtl::TDateTime ReadDBDateTime(const QString& AKategorie, const QString& AName, rtl::TDateTime ADefaultValue);
    QString ReadDBTXT(const QString& AKategorie, const QString& AName, const QString& ADefaultValue);
    QString ReadDBBLB(const QString& AKategorie, const QString& AName, const QString& ADefaultValue);
    // Writes the stored file into ADirName: under AFileName with VS's
    // extension (a folder part of AFileName is created), or under the name
    // kept in VS, of which only the file-name part is used, so a stored
    // name never leads out of the folder. The full path, or empty when
    // there is no such row.
    QString ReadDBBLBToFile(const QString& AKategorie, const QString& AName, const QString& ADirName,
                            const QString& AFileName);

    int GetIDFromName(const QString& AKategorie, const QString& AName);
    QString GetBezeichnungFromName(const QString& AKategorie, const QString& AName);
    QString GetNameFromBezeichnung(const QString& AKategorie, const QString& ABezeichnung);
    int CountEinstellungenKategorie(const QString& AKategorie);
    bool DeleteEinstellung(const QString& AKategorie, const QString& AName);
    int DeleteEinstellungenKategorie(const QString& AKategorie);

    // Selection-data lists: categories whose rows are entries (code in
    // Name, designation in VS, order by POS). Engine errors go to the
    // caller, except single inserts of the editor and the imports.
    // The pick dialog; AEinzelauswahl true lets several entries be ticked.
    QString DLGAuswahldatenToString(const QString& AKategorie, const QString& AVorgabeKZ, bool AEinzelauswahl);
    void DLGAuswahldatenEdit(const QString& AKategorie, const QString& ABezeichung);
    // The codes; ALeerString goes first unless it is "<Kein Leerstring>" or
    // already listed.
    bool AuswahldatenSetStringsKZ(QStringList& AStrings, const QString& AKategorie, const QString& ALeerString);
    bool AuswahldatenSetStringsName(QStringList& AStrings, const QString& AKategorie, const QString& ALeerString);
    // "code=designation" lines.
    bool AuswahldatenSetStringsKZName(QStringList& AStrings, const QString& AKategorie, const QString& ALeerString);
    // Prints one list, or every setting but category "DATEI" when
    // AKategorie is empty; false when the statement could not be opened.
    bool AuswahldatenPrint(const QString& AKategorie);
    // Replace a list from "code;designation#...#number" lines of a DBDATA
    // resource, or from "code=designation" lines.
    void AuswahldatenImportFromResTXT(const QString& AResName, const QString& AKategorie, int AMaxLengthKZ);
    void AuswahldatenImportFromStringList(const QStringList& AStringList, const QString& AKategorie,
                                          int AMaxLengthKZ);

private:
    template <class SetValue>
    void WriteTyped(const QString& AKategorie, const QString& AName, int typ, const char* column,
                    const char* prefix, SetValue setValue);
    template <class GetValue>
    auto ReadTyped(const QString& AKategorie, const QString& AName, const char* column, GetValue getValue,
                   decltype(getValue(nullptr)) ADefaultValue) -> decltype(getValue(nullptr));

    std::unique_ptr<TQUELDAQuery> qy_;
};

inline std::unique_ptr<TKVOptions> KVOptions;
