// The loaded row's check before a whole-row write, and the questions to the
// user when another user changed or deleted the row meanwhile.
#include "program/data/LoadedRow.h"

#include "engine/components/Database.h"
#include "engine/components/Engine.h"
#include "engine/components/Query.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"

#include <exception>
#include <optional>
#include <set>
#include <utility>

namespace {

// Guards whole-row writes against changes that other users saved after the window loaded its data.
// LoadedRow keeps the loaded column values as bytes; WriteLoaded compares them with the stored row
// in the transaction of the write, and a difference leads to a question instead of a write.
// Overwriting adopts the stored values and runs the comparison again. For a commit whose answer
// may get lost, NoteWritten has to read the row before that commit, so that WrittenStored can
// judge it afterwards and AfterLostSave can decide how the save goes on.
QString LoadedRowQuoted(const QString& text)
{
    return QString::fromUtf8("„") + text.toHtmlEscaped() + QString::fromUtf8("“");
}

// The answer "Überschreiben": the write runs against the stored row.
constexpr RowWriteResult LoadedRowOverwrite = RowWriteResult::Written;

// Asks what becomes of the edits when the stored row is no longer the
// loaded one. Closing the question keeps the edits and writes nothing.
RowWriteResult LoadedRowAsk(QWidget* owner, const LoadedRow::Difference& difference, const RowWriteTexts& texts)
{
    const QString row = texts.row.toHtmlEscaped();
    if (difference.deleted) {
        const QString text = row + " wurde inzwischen von einem anderen Benutzer gelöscht.<br><br>";
        if (texts.saveAsNew.isEmpty()) {
            ShowMessageBox(owner, "Von einem anderen Benutzer gelöscht",
                           text + "Ihre Eingaben wurden nicht gespeichert.", "W");
            return RowWriteResult::Kept;
        }
        const int answer =
            AskChoice(owner, "Von einem anderen Benutzer gelöscht",
                      text + "Möchten Sie Ihre Eingaben neu speichern? „Abbrechen“ speichert nichts; Ihre Eingaben "
                             "bleiben stehen.",
                      texts.saveAsNew + "|Abbrechen");
        return answer == 1 ? RowWriteResult::SaveAsNew : RowWriteResult::Kept;
    }
    QStringList fields;
    for (const QString& caption : difference.captions)
        fields << LoadedRowQuoted(caption);
    // The user's own change stored before the other user's is told as
    // stored: only the other user's fields are his.
    const QString what =
        difference.ownStored
            ? row + " ist gespeichert: Die Verbindung zum Datenbankserver brach ab, bevor er das Speichern bestätigt "
                    "hat, und die gespeicherten Daten wurden danach neu gelesen. Seitdem hat ein anderer Benutzer "
                    "weitere Änderungen gespeichert."
            : row + " wurde inzwischen von einem anderen Benutzer geändert.";
    const QString choices =
        difference.ownStored
            ? QString("„Neu laden“ zeigt die gespeicherten Daten, mit Ihren Änderungen und denen des anderen "
                      "Benutzers.<br>"
                      "„Überschreiben“ speichert Ihre Daten anstelle der Änderungen des anderen Benutzers.<br>"
                      "„Abbrechen“ speichert nichts weiter; Ihre Eingaben bleiben stehen.")
            : QString("„Neu laden“ zeigt die gespeicherten Daten; Ihre Änderungen werden verworfen.<br>"
                      "„Überschreiben“ speichert Ihre Daten anstelle der Änderungen des anderen Benutzers.<br>"
                      "„Abbrechen“ speichert nichts; Ihre Eingaben bleiben stehen.");
    const int answer = AskChoice(owner, "Von einem anderen Benutzer geändert",
                                 what + "<br><br>" + difference.listed + ": " + fields.join(", ") + "<br><br>" + choices,
                                 "Neu laden|Überschreiben|Abbrechen");
    // Answers count from 1 in the order of the button texts; whatever is neither 1 nor 2 keeps the
    // edits.
    if (answer == 1)
        return RowWriteResult::Reload;
    if (answer == 2)
        return LoadedRowOverwrite;
    return RowWriteResult::Kept;
}

// A column's value as the check compares it. A Boolean column is a tick
// to the user: a blank one (written by SQL or an older version) reads as
// unticked, so a write that only turned a blank into false changes nothing
// the user could see.
std::string LoadedRowValue(const data::TField* field)
{
    if (field->DataType() == data::ftBoolean)
        return !field->IsNull() && field->AsBoolean() ? "1" : "0";
    // NULL yields an empty string here, so a change between NULL and an empty text is not seen as
    // a difference.
    return KVFieldBytes(field);
}

} // namespace

WrittenState JudgeWritten(const SavedParts* loaded, const SavedParts& written, const SavedParts& stored)
{
    // Tested before `loaded` is looked at, so a new row that is stored exactly as written is
    // recognised too.
    if (stored == written)
        return WrittenState::AsWritten;
    if (!loaded)
        return WrittenState::Unknown;
    // A missing part gives nullopt, which differs from a part that is there with an empty value; a
    // list entry the save added or removed therefore counts as a change.
    const auto partOf = [](const SavedParts& parts, const std::string& name) -> std::optional<std::string> {
        const auto it = parts.find(name);
        return it == parts.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // The names come from both the loaded and the written state. A part found only in `stored` is
    // not judged: it makes the first comparison fail but cannot turn the result into Unknown.
    std::set<std::string> names;
    for (const SavedParts* parts : {loaded, &written})
        for (const auto& part : *parts)
            names.insert(part.first);
    bool asWritten = true, asLoaded = true;
    // Only parts the save changed are judged. Example: loaded A=1, B=1 and written A=2, B=1.
    // Stored A=2, B=5 gives ChangedSince, since A holds the written value; stored A=1, B=5 gives
    // NotStored; stored A=3 matches neither and gives Unknown.
    for (const std::string& name : names) {
        const std::optional<std::string> before = partOf(*loaded, name), after = partOf(written, name);
        if (before == after)
            continue;
        const std::optional<std::string> now = partOf(stored, name);
        asWritten = asWritten && now == after;
        asLoaded = asLoaded && now == before;
    }
    // A save that changed nothing counts as not stored: saving it again
    // changes nothing either.
    if (asLoaded)
        return WrittenState::NotStored;
    return asWritten ? WrittenState::ChangedSince : WrittenState::Unknown;
}

LoadedRow::LoadedRow(QString table, QString keyColumn, std::vector<Column> columns)
    : table_(std::move(table)), keyColumn_(std::move(keyColumn)), columns_(std::move(columns))
{
}

void LoadedRow::Take(const data::TDataSet& row, std::int32_t key)
{
    loaded_.clear();
    for (const Column& c : columns_)
        loaded_.push_back(LoadedRowValue(row.FieldByName(c.name.toStdString())));
    key_ = key;
    taken_ = true;
    // A fresh load already shows whatever was stored, so the note about an own change stored
    // earlier no longer applies.
    ownStored_ = false;
}

void LoadedRow::Reread(TQUELDAQuery& q, std::int32_t key)
{
    key_ = key;
    taken_ = true;
    // Compare reads loaded_ by column index, so it needs one value per column. The captions it
    // finds against these blanks are ignored; only `deleted` and the values it leaves in stored_
    // are used.
    loaded_.assign(columns_.size(), std::string());
    if (Compare(q).deleted)
        Forget();
    else
        AdoptStored();
}

void LoadedRow::Forget()
{
    // The values from NoteWritten are left alone, so a write can still be judged after the loaded
    // row is forgotten.
    taken_ = false;
    ownStored_ = false;
    key_ = -1;
    loaded_.clear();
    stored_.clear();
}

bool LoadedRow::ReadRow(TQUELDAQuery& q, std::int32_t key, std::vector<std::string>& values) const
{
    QStringList names;
    for (const Column& c : columns_)
        names << c.name;
    q.Close();
    // Table and column names go into the text as they are, while the key is bound as a parameter.
    // The columns are selected in the order of columns_, and the values keep that order.
    KVQuerySetSQL(q, "SELECT " + names.join(", ") + " FROM " + table_ + " WHERE " + keyColumn_ + "=:LoadedKey");
    KVQueryParam(q, "LoadedKey")->SetAsInteger(key);
    q.Open();
    // Cleared only after Open succeeded: an engine error leaves the caller's old values in place,
    // a missing row leaves them empty.
    values.clear();
    const bool found = !q.IsEmpty();
    if (found)
        for (const Column& c : columns_)
            values.push_back(LoadedRowValue(q.FieldByName(c.name.toStdString())));
    q.Close();
    return found;
}

LoadedRow::Difference LoadedRow::Compare(TQUELDAQuery& q)
{
    Difference difference;
    // The flag serves one comparison only. A later one, such as the check after "Überschreiben",
    // no longer reports the own change as stored.
    difference.ownStored = std::exchange(ownStored_, false);
    // For a missing row stored_ is now empty and must not be adopted. WriteLoaded keeps to this,
    // because the question about a deleted row never answers with overwrite.
    if (!ReadRow(q, key_, stored_)) {
        difference.deleted = true;
        return difference;
    }
    // Needs a taken row, as loaded_ must hold a value for each column. Columns sharing a caption
    // add it once.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (stored_[i] != loaded_[i] && !difference.captions.contains(columns_[i].caption))
            difference.captions << columns_[i].caption;
    return difference;
}

void LoadedRow::NoteWritten(TQUELDAQuery& q, std::int32_t key)
{
    // A row that cannot be read back leaves the key at -1, which WrittenStored takes as nothing
    // stored.
    writtenKey_ = ReadRow(q, key, written_) ? key : -1;
    writtenOver_.reset();
    // Only a write to the loaded row's own key counts as a change of it; any other key is treated
    // as a new row. Call this before Take or Reread replaces loaded_, or the state before the
    // write is lost.
    if (taken_ && key == key_)
        writtenOver_ = loaded_;
}

WrittenState LoadedRow::WrittenStored(TQUELDAQuery& q)
{
    std::vector<std::string> stored;
    if (writtenKey_ < 0 || !ReadRow(q, writtenKey_, stored))
        return WrittenState::NotStored;
    // Names the values by column, because JudgeWritten matches parts by name and not by position.
    const auto parts = [this](const std::vector<std::string>& values) {
        SavedParts named;
        for (std::size_t i = 0; i < columns_.size() && i < values.size(); ++i)
            named[columns_[i].name.toStdString()] = values[i];
        return named;
    };
    const SavedParts loaded = writtenOver_ ? parts(*writtenOver_) : SavedParts();
    const WrittenState state = JudgeWritten(writtenOver_ ? &loaded : nullptr, parts(written_), parts(stored));
    if (state == WrittenState::ChangedSince) {
        // What the window wrote is stored: the next check compares against it.
        key_ = writtenKey_;
        taken_ = true;
        // With A=2, B=1 written and A=2, B=5 stored, the next Compare lists only B.
        loaded_ = written_;
        ownStored_ = true;
    }
    return state;
}

RowWriteResult WriteLoadedRow(TQUELDADatabase& db, TQUELDAQuery& q, LoadedRow& row, QWidget* owner,
                              const RowWriteTexts& texts, const std::function<void()>& write)
{
    // The lambdas refer to `row` and `q` directly; that works because WriteLoaded calls them only
    // before it returns.
    return WriteLoaded(db, q, {row.Taken(), [&] { return row.Compare(q); }, [&] { row.AdoptStored(); }}, owner, texts,
                       write);
}

RowWriteResult WriteLoaded(TQUELDADatabase& db, TQUELDAQuery& q, const LoadedState& state, QWidget* owner,
                           const RowWriteTexts& texts, const std::function<void()>& write)
{
    // Inside a caller's transaction the check and the write join it; the
    // caller commits or rolls back.
    const bool own = !db.InTransaction();
    const auto rollback = [&] {
        if (own)
            RollbackLoadedWrite(db, q);
    };
    // Each turn compares anew and, in an own transaction, starts a new one. The loop repeats only
    // after a retry or after the user chose to overwrite.
    for (;;) {
        LoadedRow::Difference difference;
        try {
            if (own)
                db.StartTransaction();
            if (state.taken)
                difference = state.compare();
            if (!difference.Any()) {
                write();
                q.Close();
                if (own)
                    db.Commit(true);
                return RowWriteResult::Written;
            }
            rollback();
        } catch (const EQUELDAEngineError& e) {
            rollback();
            const int code = e.ErrorCode();
            // In a caller's transaction every engine error passes on, since only the caller can
            // roll back and repeat its work. Otherwise just these three codes are handled here.
            if (!own || (code != 10258 && code != 10241 && code != 8708))
                throw;
            // The list's edit handler has the words for these.
            data::TDataAction action = data::daAbort;
            dmData->QYDatenEditError(nullptr, e, action);
            // This code ends in a reload whatever action the handler chose.
            if (code == 8708)
                return RowWriteResult::Reload;
            // The action starts as daAbort, so unless the handler asks for a retry the edits are
            // kept.
            if (action == data::daRetry)
                continue;
            return RowWriteResult::Kept;
        } catch (...) {
            rollback();
            throw;
        }
        // Asked outside the transaction: no lock waits for the user.
        const RowWriteResult answer = LoadedRowAsk(owner, difference, texts);
        // LoadedRowOverwrite shares its value with Written, but here it only means that the write
        // may be tried; nothing has been stored yet.
        if (answer != LoadedRowOverwrite)
            return answer;
        // Overwriting covers just the state the user was asked about. If the loaded value was 1
        // and the stored one 2, 2 is adopted; should another user save 3 before the next turn, the
        // question comes again.
        state.adoptStored();
    }
}

void RollbackLoadedWrite(TQUELDADatabase& db, TQUELDAQuery& q)
{
    // Closing and rolling back have separate try blocks, so a failing Close does not keep the
    // transaction open.
    try {
        q.Close();
    } catch (...) {
    }
    try {
        if (db.InTransaction())
            db.Rollback();
    } catch (...) {
    }
}

LostSave AfterLostSave(const std::exception& error, QWidget* owner, bool keepsInput, const LostSaveTexts& texts,
                       const std::function<WrittenState()>& readBack)
{
    const bool unknown = IsTransactionOutcomeUnknown(error);
    if (!dmData || !dmData->ConnectionLost(error, owner, keepsInput, unknown, texts.toCheck))
        return LostSave::Other;
    // The question may have ended with the book being closed, so this is tested before anything is
    // read.
    if (!KVProg->DBOpen)
        return LostSave::Closed;
    // When the outcome is not in doubt nothing was stored, and the save can run again without a
    // read-back.
    if (!unknown)
        return LostSave::Again;
    for (;;) {
        WrittenState state = WrittenState::Unknown;
        QString why;
        try {
            state = readBack();
        } catch (const std::exception& readError) {
            // The outcome is as unknown as before: a read-back that meets
            // the lost server asks again and reads again once connected; a
            // failed read-back is never taken for "not stored".
            if (dmData->ConnectionLost(readError, owner, keepsInput, true, texts.toCheck, true)) {
                if (!KVProg->DBOpen)
                    return LostSave::Closed;
                continue;
            }
            // The state stays Unknown here, and the text carries the read error into the final
            // message.
            why = "Die gespeicherten Daten konnten danach nicht gelesen werden: " + UserErrorText(readError);
        }
        switch (state) {
        case WrittenState::AsWritten:
            ShowMessageBox(owner, texts.title,
                           texts.row.toHtmlEscaped() +
                               " ist gespeichert.<br><br>Die Verbindung zum Datenbankserver brach ab, bevor er das "
                               "Speichern bestätigt hat. " +
                               texts.readAgain,
                           "I");
            return LostSave::Stored;
        // In both cases the save has to pass the comparison again; after ChangedSince it meets the
        // other user's fields and asks.
        case WrittenState::ChangedSince:
        case WrittenState::NotStored:
            return LostSave::Again;
        case WrittenState::Unknown:
            break;
        }
        // An empty text means the read-back worked but its result was ambiguous; a read error
        // noted above is kept.
        if (why.isEmpty())
            why = "Die Daten wurden danach neu gelesen, doch ein anderer Benutzer hat inzwischen ebenfalls "
                  "gespeichert: Ob Ihre Änderung darunter ist, lässt sich daraus nicht erkennen.";
        dmData->TellOutcomeUnknown(owner, texts.toCheck, true, why);
        return LostSave::Unknown;
    }
}
