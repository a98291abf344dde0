// The data module TdmData: owner of the engine session, the database and the
// shared queries of the program; it connects to an address book, selects,
// opens, creates and closes it. Created by the main block after the splash;
// one instance, reachable as dmData. UI thread only.
#pragma once

#include "platform/data/FieldTypes.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class EQUELDAEngineError;
class TQUELDAEngine;
class TQUELDASession;
class TQUELDADatabase;
class TQUELDAQuery;

namespace data {
class TDataSet;
}
namespace rtl {
class Exception;
}

class TdmData : public QObject {
    Q_OBJECT
public:
    explicit TdmData(QObject* owner = nullptr);
    ~TdmData() override;

    // The engine objects of the program: the client engine, the session
    // "KVX_Session" (local or remote) and the database "KVX_DataBase".
    TQUELDAEngine* Engine() const { return engine_.get(); }
    TQUELDASession* Session() const { return session_.get(); }
    TQUELDADatabase* DataBase() const { return database_.get(); }

    // The shared queries, bound by DBConnect to "KVX_Session" and
    // "KVX_DataBase": the work query for statements, the query of the print
    // routines, the query of search and selection lists, and the address
    // list (live result; closed until the first DataSelect).
    TQUELDAQuery* const Qy;
    TQUELDAQuery* const QYPrint;
    TQUELDAQuery* const QYAuswahl;
    TQUELDAQuery* const QYDaten;

    // Sets up engine, session and database for the login values and opens
    // the database; false after a message when that fails.
    bool DBConnect();

    // "R" for a network session, else "L".
    QString GetSessionTyp() const;
    // True while the database is connected and the address list is open.
    bool ListOpen() const;
    // The address list as a dataset: QYDaten.
    data::TDataSet* ListDataSet() const;
    // Rows of the address list that the list's filter lets through (0 while
    // it is closed).
    int ListRecordCount() const;

    // Re-runs the address list: DataListStatement on QYDaten. A statement
    // the engine refuses shows its message, clears the filter clause and
    // the sort key, and leaves the list closed. Where the engine works for
    // long (a sort without an index, a filter over every address) a
    // progress box shows how far it came once the work has run for half a
    // second, with `work` as its text (else "Die Adressliste wird
    // gelesen"). A `cancellable` selection offers "Abbrechen": stopped, it
    // leaves the list closed and returns false; otherwise true. A closed
    // book (one the question of the lost server closed) stays closed: the
    // list is not opened and the result is false.
    bool DataSelect(const QString& work = QString(), bool cancellable = false);
    // Connects afresh (every dataset closes), repairs every table of the
    // book with index rebuild and runs the schema upgrade batches, each
    // failure reported with its cause (and added to `failures`) and the
    // next step run. The argument is the book's folder (in a network
    // session the connected server database is repaired); Qy stays bound to
    // it until the next DBConnect. True only when every table was repaired
    // and every batch ran.
    bool DBRepair(const QString& database, QStringList* failures = nullptr);
    // Connects afresh and optimises every table of the book (as DBRepair)
    // without backup files; an error goes to the caller.
    void DBOptimize(const QString& database);
    // The tables of the connected database.
    QStringList DatabaseTables();
    // The user version of a table of the connected database (0 and 0 when
    // it does not exist).
    void ReadTableUserVersion(const QString& tableName, int& major, int& minor);

    // Connects afresh and encrypts every table with `password` (an empty
    // one removes the encryption). Every table is tried; when any refuses,
    // a message names the tables that kept the old password and the first
    // error goes to the caller.
    void DBSetPassword(const QString& password);
    // The engine backup of the open book into the backup folder ("ADR_" +
    // name + "_" + date-time + ".bkp"), its seven tables at level 9.
    void DataBaseBackup();
    // Restores a backup into the data folder's sub-folder its description
    // names (DataRestoreTarget).
    void DataBaseRestore(const QString& backupFile);
    // Closes the open book and runs the management form for the book
    // TKVProg::FDataBase names.
    void DBBackup();
    // The automatic ZIP backup (RunAutoBackup); false: do not close.
    bool DBAutoBackup();
    // Empties Adressen, Dokumente, PGruppen_MB, PGruppen and PKontakte in
    // one transaction; an error rolls back and shows its message.
    void DBDeleteAllData();
    // "alle Markierungen entfernen": every address's mark set to False (a
    // blank one too) in one write group on Adressen, committed once: a
    // crash or a failure leaves every mark or none. Only the rows whose
    // mark is not cleared yet are written. The address list is closed
    // first (the caller selects it again): a list open on the table, above
    // all one filtered on the mark, would be kept current row by row while
    // the statement writes. An error rolls back and goes to the caller.
    // While the statement walks the addresses a progress box shows how far
    // it came once it has run for half a second; in a transaction of its
    // own the box offers "Abbrechen", which rolls back: every mark is kept
    // and the result is false.
    bool RemoveAllMarks();
    // The address list's edit and post errors: locks and changes by other
    // users ask or refresh, an address another user deleted is told as
    // deleted (the caller selects the list again), a duplicate key has its
    // own text. Windows that write a loaded row pass no dataset for the
    // edit error and reload themselves.
    void QYDatenEditError(data::TDataSet* dataSet, const rtl::Exception& error, data::TDataAction& action);
    void QYDatenPostError(data::TDataSet* dataSet, const rtl::Exception& error, data::TDataAction& action);

    // An operation on a network book met the lost connection to its server
    // (engine error 11276 or 11280): the one German question of the program
    // for it, "Erneut versuchen" or "Adressbuch schließen", asked until the
    // server answers or the user closes. A retry goes on with a new server
    // session (connect and login with the stored login values, the
    // database, the address list with its filter and order, on the address
    // that was current); closing closes the book as choosing none does.
    // Emits ConnectionHandled afterwards. True when `error` was such an
    // error (the caller then shows nothing of its own and, when the book is
    // open again, may repeat what it did); false for every other error, a
    // local book, and a call while the question is already being asked.
    // "Erneut versuchen" is the default (Enter): it keeps what the user
    // typed. Closing asks first when typed input would be lost: the
    // caller's (`keepsInput`) or a window's that WatchInput watches.
    // When `error` tells a change whose outcome is unknown (its commit's
    // answer was lost), the user is told after the reconnect that it is not
    // certain whether the change was stored and that the list was read
    // again — unless the caller reads the stored state itself
    // (`checksOutcome`) — and after closing that the entry (`toCheck`, e.g.
    // "die Gruppe „Kunden“", when the change was not to an address) is to
    // be checked in the book opened again. The input of such a change may
    // be stored: closing then asks nothing about it (neither the caller's
    // nor the window `owner`'s), the message says the outcome is unknown.
    // `outcomeUnknown` says the same of an error that is not the commit's
    // own (the read-back of such a commit met the lost connection again).
    bool ConnectionLost(const std::exception& error, QWidget* owner = nullptr, bool keepsInput = false,
                        bool checksOutcome = false, const QString& toCheck = QString(),
                        bool outcomeUnknown = false);
    // Tells the user that it is not certain whether a change was stored
    // (its commit's answer was lost), with `why` (plain text, may be empty),
    // and to check `toCheck` (plain text; empty: the entry in the address
    // list) now when the book is `connected`, else when it is opened again.
    void TellOutcomeUnknown(QWidget* owner, const QString& toCheck, bool connected, const QString& why = QString());
    // A lost connection that the list's edit or post error left to be asked
    // about from the event loop is asked about now instead (ConnectionLost
    // with `owner`), so that the caller can go on with its work once the
    // book is connected again; false when none is pending.
    bool ConnectionLostNow(QWidget* owner);
    // A window of the book that may hold typed input not stored yet:
    // `unsaved` tells whether it does now. Forgotten when the window goes.
    void WatchInput(QObject* window, std::function<bool()> unsaved);
    // Whether `error` is the lost connection of an open network book.
    bool IsConnectionLost(const std::exception& error) const;

    // The selection dialog over the data folder; opens the chosen book.
    void DBSelect();
    // Opens the address book LoginDBName names; true when it is open. Ends
    // with the birthday reminder.
    bool DBOpen();
    // The birthday reminder, when the book's "Geburtstagshinweis" is on.
    void GeburtstagsHinweis();
    // Closes the open address book (engine off): false after a message when
    // that fails.
    bool DBDisconnect();
    void DBClose();
    // The dialog for a new address book; true when its folder was made in
    // the data folder (the tables come with the first opening); its name
    // is then left in `created`.
    bool DBNew(QString* created = nullptr);
    // The folder of the current local address book, without a trailing
    // delimiter.
    QString DBDir() const;
    // Saves the telephone, fax, e-mail and Internet values of every address
    // as contact entries (SaveContact: an entry with the same text is
    // updated). An error reading the addresses is shown (-1); an error of a
    // save goes to the caller. Returns the number of addresses read.
    int DBKontaktabelleUpdate();

    QString DataField_ID = "AID";
    QString DataField_Bezeichnung = "ID";

signals:
    // ConnectionLost reconnected or closed the book: windows that show its
    // list show it again.
    void ConnectionHandled();

private:
    // A new server session for the open network book, its list reopened on
    // `aid` (-1: on its first row) when `listOpen`. Raises what fails.
    void DBReconnect(bool listOpen, int aid);
    // After each move of the list that is not a walk with its controls
    // disabled (a grid reading its rows): the address the user is on, for
    // a reconnect to go back to.
    void NoteListPosition();
    // The list's edit and post errors: a lost connection is asked about
    // from the event loop, once the dataset has given up its edit (the
    // question may close and reopen it). True when `error` was one.
    bool ConnectionLostLater(const rtl::Exception& error);
    void SessionPassword(bool& Continue);
    void SessionStartup();
    // A damaged table met while opening: the German error with its code,
    // the engine's text as details, and the repair offered; true when the
    // book was repaired and opened.
    bool DBOpenDamaged(int code, const QString& engineText);

    bool repairing_ = false;
    bool connectReported_ = false;   // the last DBConnect showed its failure
    bool loginAsked_ = false;        // DBConnect's login asked for its values
    bool loginRefused_ = false;      // the server refused DBConnect's login
    bool passwordAnswered_ = false;  // the prompt of this connection was answered
    bool passwordCancelled_ = false; // the user left the last prompt without a password
    std::string builtInServerKey_;   // the session's remote key as the engine gives it
    bool connectionLost_ = false;    // ConnectionLost is asking or reconnecting
    std::shared_ptr<const EQUELDAEngineError> pendingLost_;   // ConnectionLostLater's, not asked yet
    // Windows of the book that may hold unsaved input (WatchInput).
    std::vector<std::pair<QObject*, std::function<bool()>>> inputWatches_;
    // Whether closing the book now would lose typed input (the caller's,
    // `keepsInput`, or a watched window's other than `besides`), and
    // whether the user wants that.
    bool CloseLosesInput(bool keepsInput, const QObject* besides = nullptr) const;
    bool ConfirmCloseLosingInput(QWidget* owner) const;
    int listAID_ = -1;               // NoteListPosition's address, -1: none

    std::unique_ptr<TQUELDAEngine> engine_;
    std::unique_ptr<TQUELDASession> session_;
    std::unique_ptr<TQUELDADatabase> database_;
    std::unique_ptr<TQUELDAQuery> queries_[4];
};

// The filter clause of the address list (SQL after the table) and its
// description (non-empty while a filter is shown as active).
extern QString FilterSQL;
extern QString FilterBeschreibung;
// True while the filter clause restricts the address list: set, and other
// than the clause of a category and group choice that chose neither
// ("WHERE a.ID IS Not Null"), which lets every address through. The main
// window's filter indicator shows exactly this.
bool ListFilterSet();
// No filter: the clause and its description cleared.
void ClearListFilter();
// Report values that the print routines set before they show a report:
// title, subtitle and calendar year (below 1: none).
extern QString ReportTitle;
extern QString ReportSubtitle;
extern int ReportYear;

// The statement of the address list: all columns of Adressen (alias a),
// the filter clause, and the order of the sort key TKVProg::DBIndex.
QString DataListStatement();
// The statements of one schema upgrade batch, in order: "R1", "R1a", "R2"
// (columns), "R2V" (the user versions that end "R2"), "R4", "R5", "R6";
// empty for any other label. Each batch runs as one script.
QStringList DataUpgradeBatch(const QString& label);

// The tables of the engine backup, in order.
QStringList DataBackupTables();
// The folder name a backup with `description` restores into: the text
// before the first "#", cleaned; "Wiederherstellung" for an empty one, "."
// and "..", and the names the selection list hides.
QString DataRestoreTarget(const QString& description);
// Puts the list on the row whose designation equals `designation`, or else
// on the first that begins with it in any case; false when none does.
bool DataListLocateID(data::TDataSet& list, const QString& designation);
// Tells the user that the address with this designation was deleted by
// another user after the list showed it ("Von einem anderen Benutzer
// gelöscht"); the caller selects the list again.
void DataListTellDeleted(const QString& designation);
// The end of a repair that did not do all of its work: a warning with the
// book's name and every failure (each once), instead of the message that
// the repair was carried out.
void ShowRepairFailures(QWidget* owner, const QString& book, QStringList failures);

// The data module while it exists.
extern TdmData* dmData;

// The stores of the open book that live above the data module (documents/):
// the text modules and the document collection fill these in when they are
// created, and the data module calls them when a book opens (after the
// address book's owner data) and before it closes. An empty entry is skipped.
struct TDataBookStores {
    std::function<void()> TextModulesSetup;
    std::function<void()> DocumentsSetup;
    // Documents changed in another program, offered for the collection
    // while their book is still open.
    std::function<void()> DocumentsBeforeClose;
};
inline TDataBookStores DataBookStores;

// Unit start-up: the address tables' required user version, the backup
// codes and the process-wide format settings (no currency string, short
// date "dd.mm.yyyy" with "." as date separator).
void InitializeData();
void FinalizeData();
