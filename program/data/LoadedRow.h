// The row a window loaded and writes back whole. Several users share a book
// (two programs on one folder, or clients of one server): before such a
// write the stored row is read again in the write's own transaction and
// compared with what the window loaded, so a change that another user saved
// meanwhile is never overwritten without the user's say. UI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class TQUELDADatabase;
class TQUELDAQuery;

namespace data {
class TDataSet;
}

// What a read-back finds of a save whose commit's answer was lost.
enum class WrittenState {
    AsWritten,      // stored as the save wrote it
    ChangedSince,   // the save's own change is stored; another user changed other parts since
    NotStored,      // nothing of the save is stored (or the row is gone): saving again is checked as every save
    Unknown,        // what is stored cannot tell whether the save was (a new row that differs, or a mix)
};

// A saved state by its parts (a row's columns, a list's entries by code),
// each part's value as bytes; a part that is not there has no entry.
using SavedParts = std::map<std::string, std::string>;

// Judges what is `stored` against what a save `written` over `loaded` (no
// `loaded`: the save made a new row). Stored as written is AsWritten. Of a
// new row that differs nothing can be told (another user may have made a
// row under the same key after this one was rolled back). Of a change: the
// parts the save changed hold what it wrote (ChangedSince), or all hold
// what was loaded (NotStored); anything else is Unknown.
WrittenState JudgeWritten(const SavedParts* loaded, const SavedParts& written, const SavedParts& stored);

class LoadedRow {
public:
    // A column the window shows and writes, with the caption the window
    // shows for it (columns of one caption are named once).
    struct Column {
        QString name;
        QString caption;
    };
    // What the stored row looks like against the loaded one.
    struct Difference {
        bool deleted = false;
        QStringList captions;   // changed columns' captions, each once, in column order
        QString listed = "Geänderte Felder";   // what the captions name in the question
        // The window's own change is stored already (its commit's answer
        // was lost and the read-back found it): the captions are what
        // another user changed since.
        bool ownStored = false;
        bool Any() const { return deleted || !captions.isEmpty(); }
    };

    LoadedRow(QString table, QString keyColumn, std::vector<Column> columns);

    // Takes the columns' values from the current row of `row` (which holds
    // every column) as the loaded row with key `key`.
    void Take(const data::TDataSet& row, std::int32_t key);
    // Reads the row with key `key` on `q` as the loaded one (after the
    // window's own write of it); forgets it when there is none.
    void Reread(TQUELDAQuery& q, std::int32_t key);
    // No loaded row (a new one is being entered): nothing to check.
    void Forget();
    bool Taken() const { return taken_; }

    // Reads the stored row on `q` and compares it with the loaded one.
    // Runs inside the caller's transaction; engine errors pass on.
    Difference Compare(TQUELDAQuery& q);
    // The values the last Compare read become the loaded ones: the next
    // write overwrites exactly that state.
    void AdoptStored() { loaded_ = stored_; }

    // Reads the row with key `key` on `q` as the window's own write left it,
    // inside that write's transaction before its commit: what the commit
    // stores. A commit whose answer was lost (its outcome unknown) is then
    // judged by WrittenStored.
    void NoteWritten(TQUELDAQuery& q, std::int32_t key);
    // What is stored of the row NoteWritten read (read afresh on `q`; see
    // JudgeWritten). When the window's change is stored and another user
    // changed other fields since, what was written becomes the loaded row,
    // and the next Compare names only the other user's fields, as changed
    // after the window's own change was stored. Engine errors pass on.
    WrittenState WrittenStored(TQUELDAQuery& q);
    // The key NoteWritten read the row by; -1 when none.
    std::int32_t WrittenKey() const { return writtenKey_; }

private:
    QString table_, keyColumn_;
    std::vector<Column> columns_;
    std::int32_t key_ = -1;
    bool taken_ = false;
    bool ownStored_ = false;   // the next Compare's Difference::ownStored
    std::vector<std::string> loaded_, stored_;
    std::int32_t writtenKey_ = -1;
    std::vector<std::string> written_;
    // The loaded row the write changed; none when it made a new row.
    std::optional<std::vector<std::string>> writtenOver_;
    // The columns' values of the row with `key` on `q`; false when there is none.
    bool ReadRow(TQUELDAQuery& q, std::int32_t key, std::vector<std::string>& values) const;
};

// What came of WriteLoadedRow.
enum class RowWriteResult {
    Written,     // the write ran and was committed
    Reload,      // nothing written; the user chose to see the stored row (own edits dropped)
    SaveAsNew,   // nothing written; the row is gone and the user chose to store the edits as a new row
    Kept,        // nothing written; the window keeps the user's edits
};

// How the questions name the row and what a deleted row can become.
struct RowWriteTexts {
    QString row;         // the row as the user knows it, e.g. "Die Adresse „Muster“"
    QString saveAsNew;   // button that stores a deleted row anew; empty when the window cannot
};

// Runs `write` (the window's statements) in one transaction on `db`, after
// `row` was compared with the stored row on `q` in that same transaction.
// When another user changed the row the user is told which fields and
// chooses to reload, to overwrite (the check repeats against what is stored
// now) or to cancel; a deleted row is offered to be saved anew. A locked
// record or table asks whether to try again, a change the engine itself
// reports says the data are reloaded. Other errors roll back and pass on.
// A row that was not taken (a new one) is written without a check.
RowWriteResult WriteLoadedRow(TQUELDADatabase& db, TQUELDAQuery& q, LoadedRow& row, QWidget* owner,
                              const RowWriteTexts& texts, const std::function<void()>& write);

// What a window loaded when it is more than one row (a whole list): the
// comparison with the stored state, read inside the write's transaction on
// the query WriteLoaded closes, and the adoption of what that comparison
// read as the loaded state. Without `taken` nothing is checked.
struct LoadedState {
    bool taken = true;
    std::function<LoadedRow::Difference()> compare;
    std::function<void()> adoptStored;
};

// WriteLoadedRow for such a state: the same transaction, questions and
// results.
RowWriteResult WriteLoaded(TQUELDADatabase& db, TQUELDAQuery& q, const LoadedState& state, QWidget* owner,
                           const RowWriteTexts& texts, const std::function<void()>& write);

// After a failed write: closes `q` and rolls back the transaction of `db`
// when one is open, neither of which may raise again.
void RollbackLoadedWrite(TQUELDADatabase& db, TQUELDAQuery& q);

// What a window's save that failed on a network book's lost connection
// comes to (AfterLostSave).
enum class LostSave {
    Other,     // not the lost connection: the caller shows the error; nothing was stored
    Closed,    // the user closed the book on the question: nothing is left to save into
    Stored,    // the commit's answer was lost and what it wrote is stored: the save is done (and told)
    Again,     // connected again and the save is to run again, checked as every save: nothing of it is
               // stored, or it is and another user changed the row since (the check's question says so)
    Unknown,   // connected again, and whether the save was stored cannot be told: the user was told to
               // check; nothing more is written and the window keeps the input
};

// How AfterLostSave names what was saved.
struct LostSaveTexts {
    QString title;       // title of the message that the save is stored, e.g. "Gruppe gespeichert"
    QString row;         // e.g. "Die Gruppe „Kunden“" (plain text)
    QString readAgain;   // e.g. "Die Gruppe wurde danach neu gelesen: Sie enthält Ihre Eingaben."
    QString toCheck;     // what to check in the book opened again, e.g. "die Gruppe „Kunden“" (plain text)
};

// The one way a window's save goes on after `error`: the data module's
// question of the lost server (TdmData::ConnectionLost, the input the
// window holds being `keepsInput`). A commit whose answer was lost may have
// been stored: once the book is connected again `readBack` reads what the
// write left (LoadedRow::NoteWritten and WrittenStored, or the window's own
// read-back with JudgeWritten). Stored as written: the user is told so and
// the save is done, never stored a second time nor called another user's
// change. A read-back that meets the lost server again asks the question
// again and reads again; one that fails otherwise, or finds what cannot be
// told, tells the user that the outcome is unknown and what to check
// (Unknown). After closing the book the user is told that the outcome is
// unknown and to check `toCheck` in the book opened again. UI thread only.
LostSave AfterLostSave(const std::exception& error, QWidget* owner, bool keepsInput, const LostSaveTexts& texts,
                       const std::function<WrittenState()>& readBack);
