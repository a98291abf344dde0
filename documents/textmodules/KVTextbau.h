// Text-module store TKVTextbausteine: reusable texts of the open address
// book in table Textbausteine, each under a short code (KZ) in a numbered
// collection (SammlungID), optionally in a subject area (Fachbereich), with a
// rating and a mark. One process-wide instance; its query runs on the data
// module's session and database, and every operation closes it when it
// ends. The store also keeps the selection the text-module windows share,
// the working module the editor fills, and the texts inserted last.
// UI thread only. Engine errors reach the caller unless an operation names
// its own message.
#pragma once

#include "program/data/LoadedRow.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TQUELDAQuery;
class TTBSReader;
class TTBSWriter;

// One text module in memory.
class TKVTextbaustein {
public:
    bool M = false;
    std::int32_t ID = -1;   // -1: not stored yet
    std::int32_t SammlungID = 1;
    std::int32_t GruppeID = 0;
    QString Code;
    QString Text;
    QString Format;
    QString Bereich;
    std::int32_t Wertung = 0;
    // A range of grade levels (0 = all) that only the stream format carries.
    std::int32_t GruppeVon = 0;
    std::int32_t GruppeBis = 0;

    // Back to the values of a new module.
    void Clear();
    // The six stream values: code, text, area, rating, GruppeVon, GruppeBis.
    // TBS_Load raises TTBSFormatError when they cannot be read.
    void TBS_Save(TTBSWriter& aW) const;
    void TBS_Load(TTBSReader& aR);
};

// What an import of text modules stored and what it left out.
struct TTBImportCount {
    int stored = 0;
    int withoutCode = 0;   // rows with a text but no code, which are not read
    int withoutText = 0;   // modules without a text, which are not stored
    // The closing message when something was left out or nothing stored,
    // else empty: `from` names the source ("Aus der Datei <b>name</b>"),
    // `done` the act ("importiert"), `empty` what a source without any
    // module is told ("Die Datei enthält keine Textbausteine.").
    QString Summary(const QString& from, const QString& done, const QString& empty) const;
};

// A code with its text: what the pickers return.
struct TTBCodeText {
    QString Code;
    QString Text;
};

class TKVTextbausteine {
public:
    TKVTextbausteine();
    ~TKVTextbausteine();
    TKVTextbausteine(const TKVTextbausteine&) = delete;
    TKVTextbausteine& operator=(const TKVTextbausteine&) = delete;

    TQUELDAQuery* QY() const { return qy_.get(); }

    // The store's own list of modules; only the stream file writer reads it
    // (the process-wide store keeps it empty).
    std::vector<std::unique_ptr<TKVTextbaustein>> Items;

    std::int32_t ASammlungID = 1;   // current collection; negative: all
    std::int32_t AGruppeID = 0;
    std::int32_t ABausteinID = 0;
    QString ABausteinsammlung;
    QString AFormat;
    TKVTextbaustein ABaustein;      // the working module
    QString ABereich;               // current area; empty: all
    std::int32_t AWertung = 0;      // current rating filter; 0: all
    QStringList Sammlungen;         // collection numbers in the table, ascending
    QStringList Bereiche;           // non-empty areas of the current collection
    QStringList ListeLetzteBausteine;   // texts inserted last, newest first, at most 20
    QString Gruppenbezeichnung = "Fachbereich";
    bool NeueZeile = false;         // joined codes: line break instead of blank
    // Called with each module's code while a file is read or written, after
    // the wait window shows it; an exception from it fails the operation.
    std::function<void(const QString& code)> OnProgress;
    // What the last import by ImportFile (its readers) stored and left out.
    TTBImportCount ImportCount;

    // Binds the query to the open address book, runs
    // "SQL_QUELDA_CreateTables_Textbau" (its error is ignored), fills the
    // lists (an error shows a message) and fills an empty table with the
    // starting modules: "Textbausteine.tbs" of the book's folder, else the
    // sample "Mustertextbausteine.kvtbs" (or ".db") of the program folder.
    // True when the lists were filled.
    bool Setup();

    std::int32_t TBAnzahl();
    void SetSammlungen();
    void SetFachbereiche();

    void ABausteinLoadID(std::int32_t id);
    bool ABausteinSaveID(std::int32_t id);
    // The editor's save of the working module: the module ABausteinLoadID
    // read is written back only while it is stored as it was read, or on
    // the user's say (questions over `owner`). Written also covers a save
    // that stored nothing (no text); errors go to the caller.
    RowWriteResult ABausteinSaveLoaded(std::int32_t id, QWidget* owner);
    // After ABausteinSaveLoaded failed with a commit whose answer was lost:
    // what is stored of what that save wrote (read afresh; LoadedRow::WrittenStored).
    WrittenState ABausteinWrittenStored();
    bool AddTBABaustein();
    void AddTBString(const QString& code, const QString& text, std::int32_t wertung, const QString& bereich);

    std::int32_t DeleteAll(std::int32_t ADelSammlung);
    std::int32_t DeleteBausteineSammlung(std::int32_t aSammlungID, bool DeleteSammlung);
    std::int32_t DeleteBausteineGruppe(std::int32_t aGruppeID, bool DeleteGruppe);
    std::int32_t DeleteBaustein(std::int32_t ABausteinID);
    std::int32_t DeleteBausteinAllMark();
    std::int32_t DeleteBausteinFachbereich(std::int32_t ASammlung, const QString& AFachbereich);
    void BausteinMarkID(std::int32_t id, bool mark);
    void BausteinMoveFachbereichMark(const QString& ANewFachbereich);
    // The rename dialog for an area; true when the user confirmed a new name.
    bool DLGBereichRename(const QString& ABezeichnungAlt, const QString& ABezeichnungNeu, QWidget* ASender);
    void ListeLetzteBausteineAdd(const QString& text);

    // Lookups compare the code as typed or in upper case (the engine's case
    // map); a negative collection searches all collections.
    std::int32_t GetBausteinIDFromCode(const QString& code, std::int32_t aSammlungID);
    bool TBExists(const QString& code);
    QString GetTBText(const QString& code);
    // The texts of the codes joined by "+", separated by a blank ("#" with
    // NeueZeile); unknown codes add nothing. Parts are not trimmed.
    QString GetTBTextJoined(const QString& codes);
    // Fills the pupil, school and date placeholders of a plain text, resolves
    // "<male/female>" alternatives and normalises line breaks ("#" is one);
    // a formatted text comes back unchanged.
    QString TrimTBString(const QString& text) const;
    QString GetTBFromCode(const QString& codes);

    // Operations that open the text-module windows (owner: the given widget,
    // else the application's active window).
    TTBCodeText GetTB(QWidget* owner = nullptr);
    QString GetTBString(bool FillVariables, QWidget* owner = nullptr);
    TTBCodeText GetTBFromTable(bool aTBTrim, QWidget* owner = nullptr);
    QString GetTBCodeFromTable(QWidget* owner = nullptr);
    QString GetTBTextFromTable(bool aTBTrim, QWidget* owner = nullptr);
    QString ShowTBTable(QWidget* SenderForm);
    bool DLGTBEdit(std::int32_t id, bool aOnlyTextChange, QWidget* AOwner);
    bool DLGTBNewFromText(const QString& ACode, const QString& AText, QWidget* AOwner, bool aOnlyTextChange,
                          std::int32_t aWertung, const QString& ABereich);
    bool DLGTBEditProgrammBaustein(const QString& ACode, QWidget* AOwner);
    void PrintTBListe(QWidget* owner = nullptr);

    // Exchange files (KVTextbauExchange.cpp). The import dialog, then the
    // reader chosen by the extension, all in one transaction of the address
    // book: any error rolls everything back (own modules deleted first
    // included) and shows its message.
    void ImportFile(const QString& AFile, QWidget* AOwner);
    // The export dialog, the selection and the writer chosen by the
    // extension. A writer replaces the target only when it is complete.
    void ExportFile(QWidget* AOwner);
    // The table-paste window.
    void DLGImportTabelle(QWidget* AOwner);

    // Readers: each reads the whole file first (a damaged file raises before
    // anything is written), then writes its modules inside a transaction it
    // opens unless one is open already; every error is raised after the
    // rollback. A missing file is ignored. aSammlungID > 0, aGruppeID > 0
    // and a non-empty aFachbereich override the file's values.
    void ImportTBS(const QString& aFilename, std::int32_t aSammlungID, const QString& aFachbereich,
                   std::int32_t aGruppeID);
    void ImportSQLite(const QString& aFilename, std::int32_t aSammlungID, const QString& aFachbereich,
                      std::int32_t aGruppeID);
    void ImportDBF(const QString& aFilename, std::int32_t aSammlungID, const QString& aFachbereich,
                   std::int32_t aGruppeID);
    void ImportXLS(const QString& aFilename, std::int32_t aSammlungID, const QString& aFachbereich,
                   std::int32_t aGruppeID);

    // The export selection on QY from ASammlungID (> 0: that collection) and
    // the working module's area, rating and mark flag; ordered by area,
    // code and position.
    void OpenExportSelection();
    // Writers of the rows of the open QY from its first row; nothing when
    // QY is not open. Each raises on failure, leaving the target as it was.
    void ExportTBS(const QString& AExportFile);
    void ExportCSV(const QString& AExportFile);
    void ExportSQLite(const QString& AExportFile);
    void ExportDBF(const QString& AExportFile);
    void ExportXLS(const QString& AExportFile);
    // Writes Items as a stream file (areas "*DEL*" left out), creating the
    // folder when missing.
    void TBS_SaveToFile(const QString& aFileName);

private:
    // Runs `write` inside a transaction of the address book unless one is
    // open already; rolls back and re-raises on any error.
    void InTransaction(const std::function<void()>& write);
    // Saves the working module by key (`byCode` false) or by code; the
    // key of the row it updated, or -1 after an insert, goes to `savedKey`.
    bool SaveABaustein(std::int32_t id, bool byCode, std::int32_t* savedKey = nullptr);
    // "Textbaustein " + code in the wait window, then OnProgress.
    void Progress(const QString& code);
    // Starts the export of the open QY: false when it is not open.
    bool ExportRowsReady() const;

    std::unique_ptr<TQUELDAQuery> qy_;
    // The module as ABausteinLoadID read it.
    LoadedRow loadedBaustein_;
};

inline std::unique_ptr<TKVTextbausteine> KVTextbausteine;

// The code in upper case by the engine's case map (as UPPER() compares it).
QString TBUpperCode(const QString& code);
