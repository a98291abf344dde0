// Document store TKVDokumente: the document collection of the open address
// book in table Dokumente (files, word-processor texts, notes, scans), each
// row belonging to an address through PID. One process-wide instance; its
// query runs on the data module's session and database. UI thread only.
//
// Every operation closes the store's query when it ends; engine errors reach
// the caller unless an operation names its own message.
#pragma once

#include "platform/rtl/DateTime.h"
#include "program/data/LoadedRow.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QWidget;
class TQUELDAQuery;

// One row of Dokumente in memory.
class TKVDokument {
public:
    bool M = false;
    std::int32_t ID = -1;
    std::int32_t PID = -1;
    QString Typ;
    QString Kategorie;
    QString Bezeichnung;
    QString Bemerkung;
    QString Text;       // contents to write into Daten (as Windows-1252 text)
    QString Ersteller;
    QString Bearbeiter;
    rtl::TDateTime DatumE = 0;
    rtl::TDateTime DatumB = 0;
    rtl::TDateTime DatumV = 0;
    std::int32_t Status = 0;

    void Clear();
};

class TKVDokumente {
public:
    TKVDokumente();
    ~TKVDokumente();
    TKVDokumente(const TKVDokumente&) = delete;
    TKVDokumente& operator=(const TKVDokumente&) = delete;

    TQUELDAQuery* QY() const { return qy_.get(); }
    std::int32_t APID = -1;
    QString AKategorie;
    std::int32_t ADokumentID = 0;
    TKVDokument ADokument;
    // Set when a save or delete changed table Dokumente; callers read and clear it.
    bool MChanged = false;
    // Folder the export's save dialog starts in (the last one chosen).
    QString ExportDir;

    void Clear();
    // Binds the query to the open address book and runs
    // "SQL_QUELDA_CreateTables_Dokumente"; errors go to the caller.
    bool Setup();

    // Loads a row (without Daten, Status, Bearbeiter) into ADokument: its id, or -1.
    std::int32_t ADokument_Load(std::int32_t aDID);
    // Writes ADokument: its id, for a new row the key found by its GUID.
    std::int32_t ADokument_Save();
    // The note window's save of ADokument: a row ADokument_Load read is
    // written back only while it is stored as it was read, or on the
    // user's say (questions over `owner`). `id` gets the written row's id;
    // errors go to the caller.
    RowWriteResult ADokument_SaveLoaded(QWidget* owner, std::int32_t& id);
    // After ADokument_SaveLoaded failed with a commit whose answer was lost:
    // what is stored of what that save wrote (read afresh;
    // LoadedRow::WrittenStored). Stored as written, the row is the loaded
    // one of the next save and `id` gets its id.
    WrittenState ADokument_WrittenStored(std::int32_t& id);

    // Stores a file (aFile) or a text (aText) with the properties dialog
    // (aDocBezeichung "<NODIALOG>": without it). Returns the document id, -1
    // when nothing was stored. A new file that matches a stored row of the
    // address by title and type replaces it only when the user says so.
    std::int32_t SaveDocDLG(QWidget* owner, std::int32_t aDID, std::int32_t aPID, const QString& aTyp,
                            const QString& aText, const QString& aFile, const QString& aDocBezeichung,
                            const QString& aPIDName);
    // Stores a file without dialog; a stored row of the address with the same
    // title and type is updated.
    std::int32_t SaveDoc(std::int32_t aDID, std::int32_t aPID, const QString& aFile);
    std::int32_t SaveNotiz(std::int32_t aDID, std::int32_t aPID, const QString& aBezeichnung, const QString& aText,
                           const QString& aKategorie, rtl::TDateTime aDatumE, rtl::TDateTime aDatumV,
                           std::int32_t aStatus);
    std::int32_t SavePMD(std::int32_t aDID, std::int32_t aPID, rtl::TDateTime aDatumE, const QString& aText,
                         const QString& aBezeichnung, const QString& aKategorie, const QString& aBearbeiter,
                         std::int32_t aStatus);
    // Re-reads an edited file (empty aFile: the document's temporary file) into Daten.
    bool UpdateDoc(std::int32_t aDID, const QString& aFile, bool aSilent);
    bool DeleteID(std::int32_t aID, bool aSilent);
    std::int32_t DeletePID(std::int32_t aPID);
    std::int32_t DeleteKategorie(const QString& aKategorie);
    std::int32_t DeleteZeitraum(rtl::TDateTime aDatumVon, rtl::TDateTime aDatumBis);
    std::int32_t DeleteAll();
    // The distinct non-empty values of a column (name checked: letters,
    // digits and "_" only), led by aLeerString unless it is "<kein Leerstring>".
    bool DatenfeldToStrings(const QString& aFeld, QStringList& aStrings, const QString& aLeerString);
    QString GetDocAsString(std::int32_t aDID);
    QString GetBezeichnungFromDID(std::int32_t aDID);
    std::int32_t GetIDFromGUID(const QString& aGUID);
    std::int32_t GetIDFromPIDBezeichungTyp(std::int32_t aPID, const QString& aBezeichnung, const QString& aTyp);
    // Writes the document into the temporary folder and opens it with the
    // desktop's program for its type.
    bool OpenDocStandardprogramm(std::int32_t aDID);
    bool OpenDocImage(QWidget* owner, std::int32_t aDID);
    bool ExportDoc(std::int32_t aDID);
    // The note with its address in the report preview ("FR3_Aktennotiz").
    void PrintNotiz(std::int32_t aDID);
    bool DLGNotiz(QWidget* owner, std::int32_t aDID, std::int32_t aPID, const QString& aTyp);
    void ScanDokument(std::int32_t aPID, const QString& aTitel);

    // Temporary files of opened documents that changed since they were
    // written: each is offered for UpdateDoc, then forgotten. Runs before the
    // address book closes and before the program ends.
    void OfferChangedTempDocs();

private:
    struct TempDoc {
        std::int32_t id;
        QDateTime written;
        qint64 size;
    };
    std::unique_ptr<TQUELDAQuery> qy_;
    std::map<QString, TempDoc> tempDocs_;
    // The row as ADokument_Load read it.
    LoadedRow loadedDokument_;

    // Offers UpdateDoc for `path` when it changed since it was written, and
    // forgets it.
    void OfferChangedTempDoc(const QString& path);
};

inline std::unique_ptr<TKVDokumente> KVDokumente;

// The program's private temporary folder checked before a use, and made
// afresh when it is not this user's own (TKVProg::EnsureTMPDir); false when
// it cannot be made.
bool EnsureTMPDir();
// Temporary file of an opened document: TMPDir + "/DID_" + id + "." + type
// (only A-Z, a-z and 0-9 of the type are used), TMPDir checked first;
// empty when there is no usable temporary folder.
QString DocTempFileName(std::int32_t aDID, const QString& aTyp);
// The type code of a file: its extension in upper case when it holds only
// A-Z and 0-9 and at most 10 characters, else "XXX".
QString DocTypeOfFile(const QString& fileName);
