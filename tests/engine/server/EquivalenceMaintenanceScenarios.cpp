// Equivalence scenarios of whole-table and index work through the storage
// layer (not SQL): alter with data loss, delete, rename, copy and empty
// tables, add and delete indexes, table locks inside and outside a
// transaction, and copies of a record with two BLOB values. A remote
// session sends each of them to the server as one request.
#include "tests/engine/server/Equivalence.h"

#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/maintenance/AlterTable.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "engine/storage/maintenance/TableOperations.h"

#include <algorithm>
#include <functional>

namespace kvx::test {

namespace {

// Runs on a closed folder before a session works on it; the table has to exist before the rows can
// be filled in. IDs and texts come from NumberedAdressen, so both runs start from equal rows for
// the same Count.
void MaintenanceSetupRows(const std::string& Folder, std::int32_t Count)
{
    CreateAdressenTable(Folder);
    FillAdressen(Folder, NumberedAdressen(Count));
}

// Follows the cursor's table manager link to the table behind it. The cast is unchecked: it holds
// only while the cursor's TableManager() really is a TQUELDATableManagerLink. The caller gets a
// reference and owns nothing, so it should not outlive the cursor's hold on the table.
TQUELDATableManager& MaintenanceTableOf(TQUELDACursor& Cursor)
{
    return static_cast<TQUELDATableManagerLink*>(Cursor.TableManager())->Table();
}

// The table names of the database, sorted.
void MaintenanceNoteTables(EquivalenceRun& Run, const std::string& Label)
{
    std::vector<std::string> names;
    Run.Database().ListTableNames(names);
    // The transcripts are compared line by line, so the order in which a session happens to list
    // its tables must not show in them.
    std::sort(names.begin(), names.end());
    std::string line = Label + ":";
    for (const std::string& name : names)
        line += " " + name;
    Run.Note(line);
}

// The cursor's indexes: count, the automatic primary index or not, and
// each definition's name, key size, unique flag and first field.
void MaintenanceNoteIndexes(EquivalenceRun& Run, TQUELDACursor& Cursor, const std::string& Label)
{
    TQUELDATableManager& table = MaintenanceTableOf(Cursor);
    std::string line = Label + ": count " + std::to_string(table.IndexCount()) + ", automatic primary " +
                       std::to_string(table.AutoPrimaryIndex()) + ", current '" + Cursor.IndexName() + "'";
    // The bound is inclusive because position 0 is the primary index, which IndexCount does not
    // count. With a count of 1 the loop notes positions 0 and 1; with a count of 0 it still notes
    // position 0.
    for (std::uint8_t pos = 0; pos <= table.IndexCount(); ++pos) {
        const TQUELDAIndexDefinition& index = Cursor.GetIndexDefinition(pos);
        line += "; " + std::to_string(pos) + " '" + index.IndexName + "' size " + std::to_string(index.KeySize) +
                " unique " + std::to_string(index.KeyUnique) + " field " + std::to_string(index.KeyFields[0]);
    }
    Run.Note(line);
}

// A closed-table cursor of the run's database (its own link), opened
// exclusively or shared.
class MaintenanceCursor {
public:
    MaintenanceCursor(EquivalenceRun& Run, const std::string& Table, bool Exclusive)
        : FLink(Run.Database()), FCursor(FLink)
    {
        // Name and exclusive mode are set first, as OpenCursor acts on them. If opening throws,
        // the destructor does not run and the engine error goes to the surrounding Try, or out of
        // the scenario where there is none.
        FCursor.SetTableName(Table);
        FCursor.SetExclusive(Exclusive);
        FCursor.OpenCursor();
    }
    ~MaintenanceCursor()
    {
        // A destructor must not let an exception out, least of all while an engine error is
        // already unwinding a step: that would end the test process. An error on closing is
        // therefore dropped and does not appear in the transcript.
        try {
            FCursor.CloseCursor();
        } catch (...) {
        }
    }
    TQUELDACursor& operator*() { return FCursor; }
    TQUELDACursor* operator->() { return &FCursor; }

private:
    // Declared before the cursor, which is built on it: members are constructed in this order and
    // destroyed in reverse, so the link is there for the cursor's whole life.
    TQUELDACursorDatabaseLink FLink;
    TQUELDACursor FCursor;
};

// Alters "Adressen" step by step, where a step starts from whatever structure the one before it
// left behind. After a success or a refusal alike, the structure is read back through a new
// cursor, so a half-done alteration would show as a difference.
void MaintenanceAlter(EquivalenceRun& Run)
{
    TQUELDACursorDatabaseLink link(Run.Database());
    const auto alter = [&](const std::string& Label, std::vector<TQUELDAFieldDefinition> Fields,
                           std::uint8_t Secondary, TQUELDAIndexSlotArray Indexes, bool Answer, bool Ask) {
        // Lines noted inside the step come before its "Label: ok" or error line, since Try writes
        // that one last. The indented details therefore belong to the label that follows them,
        // while those noted after Try belong to the label above.
        Run.Try(Label, [&] {
            TQUELDATableOptions options;
            options.UserMajorVersion = 2;
            options.Description = "Adressen, geändert";
            options.LastAutoIncID = -1;
            int asked = 0;
            std::uint16_t lastProgress = 0;
            TQUELDADataLostEvent lost;
            // Without Ask the handler stays an empty function, and Answer has no effect. That is
            // the case of a caller who gives AlterTable nobody to ask.
            if (Ask)
                lost = [&](std::uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
                    // Only the first two questions are written out, but asked counts on. With five
                    // questions, asked is 0 and 1 for the two noted ones and ends at 5. Continue
                    // is noted as it arrives, so this must come before the answer overwrites it;
                    // StopAsking is left untouched.
                    if (asked++ < 2)
                        Run.Note("  asked " + std::to_string(Cause) + " " + Context + " " +
                                 std::to_string(Continue) + std::to_string(StopAsking));
                    Continue = Answer;
                };
            AlterTable(link, "Adressen", options, false, std::move(Fields), Secondary, Indexes, 0,
                       [&](std::uint16_t Percent) { lastProgress = Percent; }, lost);
            // Reached only if AlterTable returns. When it throws, the transcript has the questions
            // noted so far and the error, but no total.
            Run.Note("  asked " + std::to_string(asked) + " times, last progress " + std::to_string(lastProgress));
        });
        // The cursor lives until the end of the lambda, so the table is closed again before the
        // next alteration. Held any longer, it would turn the following steps into further cases
        // of altering an open table.
        MaintenanceCursor cursor(Run, "Adressen", false);
        Run.Note("  fields " + std::to_string(cursor->FieldCount()) + ", description '" + cursor->Description() +
                 "', records " + std::to_string(cursor->RecordCount()));
        MaintenanceNoteIndexes(Run, *cursor, "  indexes");
    };
    // Only the description and an index name: in place.
    TQUELDAIndexSlotArray renamed = AdressenIndexes();
    renamed[1].IndexName = "NachName";
    alter("in place", AdressenFields(), 1, renamed, true, true);
    // A unique index on Ort, which repeats: one question per duplicate.
    TQUELDAIndexSlotArray unique = renamed;
    // Slot 2 is the second secondary index, so it counts only in the calls that pass 2 for
    // Secondary. Slots 0 and 1 stay as in the step before, which leaves this index as the one
    // thing that changes.
    unique[2].IndexName = "NachOrt";
    unique[2].KeyUnique = true;
    unique[2].KeyFieldCount = 1;
    unique[2].KeyFields[0] = 3;
    alter("unique Ort, declined", AdressenFields(), 2, unique, false, true);
    alter("unique Ort, no handler", AdressenFields(), 2, unique, false, false);
    // Dropping Ort loses it in every record.
    std::vector<TQUELDAFieldDefinition> withoutOrt = AdressenFields();
    // Fields are numbered from 1 but the vector counts from 0: Ort is field 3, so it is the
    // element at begin() + 2.
    withoutOrt.erase(withoutOrt.begin() + 2);
    alter("drop Ort, declined", withoutOrt, 1, renamed, false, true);
    alter("drop Ort, accepted", withoutOrt, 1, renamed, true, true);
    alter("no fields", {}, 1, renamed, true, true);
    {
        // Holds the table open, shared, while the alteration is tried; the end of the block closes
        // it again.
        MaintenanceCursor open(Run, "Adressen", false);
        alter("while the table is open", withoutOrt, 1, renamed, true, true);
    }
    MaintenanceCursor cursor(Run, "Adressen", false);
    std::vector<std::uint8_t> record(cursor->RecordSize());
    // The rows are read by hand here, ID and name only. EquivalenceRun::Row reads fields 2 to 4 by
    // position and expects the memo in field 4, which no longer fits once Ort has been dropped.
    // The buffer is sized from the cursor opened after the last alteration for the same reason.
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0)
        Run.Note("row " + std::to_string(EquivalenceRun::RowID(*cursor, record.data())) + "|" +
                 reinterpret_cast<const char*>(record.data() + cursor->GetFieldDefinitionByPos(2)->Offset + 1));
}

// The steps form a chain: "Kopie" is made by the first copy, renamed to "Zweite", emptied and read
// at the end, while "Leer" is made and deleted. Renaming or dropping a step changes what the later
// ones meet. The setup must not create "Kopie" beforehand.
void MaintenanceTables(EquivalenceRun& Run)
{
    TQUELDADatabaseManager& database = Run.Database();
    TQUELDACursorDatabaseLink link(database);
    MaintenanceNoteTables(Run, "tables");
    Run.Try("copy with records", [&] {
        MaintenanceCursor source(Run, "Adressen", false);
        std::uint16_t last = 0;
        CopyTable(*source, link, "Kopie", true, true, 5, [&](std::uint16_t Percent) { last = Percent; });
        // Where the copy leaves the source cursor is part of the comparison, as a caller may go on
        // using that cursor.
        Run.Note("  last progress " + std::to_string(last) + ", source at the end " +
                 std::to_string(source->IsEOF()));
    });
    Run.Try("copy without records or indexes", [&] {
        MaintenanceCursor source(Run, "Adressen", false);
        CopyTable(*source, link, "Leer", false, false, 5, {});
    });
    MaintenanceNoteTables(Run, "after the copies");
    {
        // Both cursors are confined to this block because the next step renames "Kopie", which has
        // to be closed by then.
        MaintenanceCursor copy(Run, "Kopie", false);
        Run.NoteRows(*copy, "copy");
        MaintenanceNoteIndexes(Run, *copy, "copy indexes");
        MaintenanceCursor empty(Run, "Leer", false);
        Run.Note("empty copy records " + std::to_string(empty->RecordCount()));
        MaintenanceNoteIndexes(Run, *empty, "empty copy indexes");
    }
    Run.Try("rename Kopie to Zweite", [&] { RenameClosedTable(database, "Kopie", "Zweite"); });
    Run.Try("rename a missing table", [&] { RenameClosedTable(database, "Fehlt", "Anders"); });
    {
        // One shared cursor serves three cases: it keeps the table open against the rename and the
        // delete, and it is itself the cursor that lacks the exclusive access for emptying.
        MaintenanceCursor open(Run, "Zweite", false);
        Run.Try("rename an open table", [&] { RenameClosedTable(database, "Zweite", "Dritte"); });
        Run.Try("delete an open table", [&] { DeleteClosedTable(database, "Zweite"); });
        Run.Try("empty a shared table", [&] { EmptyTable(*open); });
    }
    Run.Try("empty Zweite", [&] {
        MaintenanceCursor exclusive(Run, "Zweite", true);
        EmptyTable(*exclusive);
        Run.Note("  records " + std::to_string(exclusive->RecordCount()) + ", BOF " +
                 std::to_string(exclusive->IsBOF()) + ", EOF " + std::to_string(exclusive->IsEOF()));
    });
    Run.Try("delete Leer", [&] { DeleteClosedTable(database, "Leer"); });
    // The same call as the step before, now on a table which that step has already removed.
    Run.Try("delete a missing table", [&] { DeleteClosedTable(database, "Leer"); });
    Run.Note("Leer exists " + std::to_string(database.TableExists("Leer", false, false)) + ", Zweite exists " +
             std::to_string(database.TableExists("Zweite", false, false)));
    MaintenanceNoteTables(Run, "at the end");
    MaintenanceCursor second(Run, "Zweite", false);
    // If the table was emptied, this adds a single line with 0 rows and a record count of 0. The
    // copied rows would show up here otherwise.
    Run.NoteRows(*second, "Zweite");
}

// One exclusive cursor stays open through the whole scenario, so its chosen index and its position
// carry over from step to step. They are noted after the additions because index work may move
// them.
void MaintenanceIndexes(EquivalenceRun& Run)
{
    MaintenanceCursor cursor(Run, "Adressen", true);
    TQUELDATableManager& table = MaintenanceTableOf(*cursor);
    // Only the first key field is filled in; the rest of the definition keeps its defaults. Field
    // numbers count from 1, so passing 0 gives a definition that names no field.
    const auto index = [](const std::string& Name, std::uint16_t Field, bool Unique) {
        TQUELDAIndexDefinition definition;
        definition.IndexName = Name;
        definition.KeyUnique = Unique;
        definition.KeyFields[0] = Field;
        return definition;
    };
    // Answer picks the handler: below 0 there is none, 0 declines, 1 continues and lets further
    // questions come, 2 continues and asks for no more. For 1, Continue becomes true and
    // StopAsking false; for 2 both become true.
    const auto add = [&](const std::string& Label, const TQUELDAIndexDefinition& Definition, bool Primary,
                         int Answer, bool Suppress = false) {
        Run.Try(Label, [&] {
            TQUELDAIndexMaintenance maintenance(*cursor, table);
            int asked = 0;
            std::uint16_t last = 0;
            maintenance.OnProgress = [&](std::uint16_t Percent) { last = Percent; };
            if (Answer >= 0)
                maintenance.OnDataLost = [&](std::uint8_t Cause, const std::string& Context, bool& Continue,
                                             bool& StopAsking) {
                    Run.Note("  asked " + std::to_string(Cause) + " " + Context);
                    ++asked;
                    Continue = Answer > 0;
                    StopAsking = Answer > 1;
                };
            if (Primary)
                maintenance.AddPrimaryIndex(Definition, Suppress);
            else
                maintenance.AddSecondaryIndex(Definition, Suppress);
            Run.Note("  asked " + std::to_string(asked) + ", last progress " + std::to_string(last));
        });
        // Outside Try, so that indexes, record count and position are noted after a refused
        // addition too. A refusal that left part of an index or lost a record would be seen here.
        MaintenanceNoteIndexes(Run, *cursor, "  indexes");
        Run.Note("  records " + std::to_string(cursor->RecordCount()) + ", at " +
                 std::to_string(cursor->RecordNumber()) + ", BOF " + std::to_string(cursor->IsBOF()));
    };
    const auto remove = [&](const std::string& Label, const std::string& Name) {
        Run.Try(Label, [&] { TQUELDAIndexMaintenance(*cursor, table).DeleteIndex(Name); });
        MaintenanceNoteIndexes(Run, *cursor, "  indexes");
    };
    MaintenanceNoteIndexes(Run, *cursor, "at first");
    add("add ByOrt", index("ByOrt", 3, false), false, -1);
    // Makes the new index the current one, so NoteRows walks the rows in its order and the listing
    // shows the index's contents, not just its definition.
    TQUELDAIndexMaintenance(*cursor, table).SetIndexName("ByOrt");
    Run.NoteRows(*cursor, "by Ort");
    add("add unique UOrt without a handler", index("UOrt", 3, true), false, -1);
    add("add unique UOrt, declined", index("UOrt", 3, true), false, 0);
    // The third try of the same definition; the two before it differ only in having no handler and
    // in declining. The rows are listed afterwards, because continuing past a duplicate may cost
    // records.
    add("add unique UOrt, accepted once", index("UOrt", 3, true), false, 1);
    Run.NoteRows(*cursor, "after UOrt");
    add("add ByOrt again", index("ByOrt", 3, false), false, -1);
    add("add an index without fields", index("Leer", 0, false), false, -1);
    add("add unique UName with collisions suppressed", index("UName", 2, true), false, -1, true);
    add("add a primary index over a declared one", index("", 2, true), true, -1);
    // The name is given in lower case with a blank on either side, although the index was added as
    // "ByOrt". What is compared is whether both sessions match such a name alike.
    remove("delete byort", " byort ");
    remove("delete a missing index", "Fehlt");
    remove("delete the primary index", "");
    // The definition is the one tried earlier while a primary index was declared. It comes after
    // the step that deletes the primary index, so the two steps show the same request in both
    // situations.
    add("add the primary index on Name", index("", 2, true), true, 2);
    Run.NoteRows(*cursor, "by primary Name");
    Run.Try("delete all indexes", [&] { TQUELDAIndexMaintenance(*cursor, table).DeleteAllIndexes(); });
    MaintenanceNoteIndexes(Run, *cursor, "  indexes");
    Run.NoteRows(*cursor, "without indexes");
    // "Adressen" is still held exclusively by the cursor above, so the shared case needs a second
    // table.
    MaintenanceCursor shared(Run, "Kopie", false);
    Run.Try("add on a shared cursor", [&] {
        TQUELDAIndexMaintenance(*shared, MaintenanceTableOf(*shared)).AddSecondaryIndex(index("X", 2, false), false);
    });
    Run.Try("delete on a shared cursor",
            [&] { TQUELDAIndexMaintenance(*shared, MaintenanceTableOf(*shared)).DeleteIndex("ByName"); });
}

// Both cursors belong to the run's one session and stay open until the run ends. Taking a lock
// through one and looking at both shows whether the lock belongs to the table or to the cursor
// that asked for it.
void MaintenanceTableLocks(EquivalenceRun& Run)
{
    TQUELDACursor& first = Run.Open("Adressen");
    TQUELDACursor& second = Run.Open("Adressen");
    std::vector<std::uint8_t> record(first.RecordSize());
    // The first digit is the first cursor's view and the second digit the other's: "10" means that
    // only the first sees the table as locked. The record lock is read from the first cursor
    // alone, as it does all the reading.
    const auto locked = [&](const std::string& Label) {
        Run.Note(Label + ": table locked " + std::to_string(first.TableIsLocked()) +
                 std::to_string(second.TableIsLocked()) + ", record locked " + std::to_string(first.RecordIsLocked()));
    };
    const auto readLocked = [&](const std::string& Label, std::int32_t Number) {
        Run.Try(Label, [&] {
            first.SetToRecordNumber(Number);
            // The plain read comes first so that the second read differs from it by the lock
            // alone. A refusal can show in two ways, both noted: as a result code from the second
            // read or as an engine error caught by Try.
            first.GetCurrentRecord(record.data(), false);
            Run.Note("  result " + std::to_string(first.GetCurrentRecord(record.data(), true)));
        });
    };
    locked("at first");
    Run.Try("lock", [&] { first.LockTable(); });
    locked("after the lock");
    Run.Try("lock again", [&] { first.LockTable(); });
    Run.Try("lock on the second cursor", [&] { second.LockTable(); });
    readLocked("read with lock while the table is locked", 2);
    locked("after the read");
    Run.Try("unlock on the second cursor", [&] { second.UnlockTable(); });
    locked("after the second cursor's unlock");
    Run.Try("unlock again", [&] { first.UnlockTable(); });
    // The lock asked for here is not released until the unlock further down, so the second
    // cursor's LockTable in between meets a locked record.
    readLocked("read with lock", 1);
    locked("after the read");
    Run.Try("lock while a record is locked", [&] { second.LockTable(); });
    Run.Try("unlock the record", [&] { first.UnlockRecord(first.PhysicalRecordNumber()); });
    locked("after the record's unlock");

    TQUELDADatabaseManager& database = Run.Database();
    Run.Try("start a transaction", [&] { database.StartTransaction(false); });
    Run.Try("lock in the transaction", [&] { first.LockTable(); });
    locked("locked in the transaction");
    Run.Try("unlock in the transaction", [&] { first.UnlockTable(); });
    locked("unlocked in the transaction");
    Run.Try("unlock again in the transaction", [&] { first.UnlockTable(); });
    Run.Try("lock again in the transaction", [&] { second.LockTable(); });
    locked("locked again in the transaction");
    Run.Try("commit", [&] { database.CommitTransaction(false, true, false); });
    locked("after the commit");
    // Shows what the commit did with the lock taken inside the transaction: whether there is still
    // one to release or the unlock is refused.
    Run.Try("unlock after the commit", [&] { second.UnlockTable(); });
    Run.Try("start another transaction", [&] { database.StartTransaction(false); });
    Run.Try("lock and unlock in it", [&] {
        // Both calls share one Try, so "ok" means that both went through. The rollback then ends a
        // transaction whose table lock was already given up by request.
        second.LockTable();
        second.UnlockTable();
    });
    locked("before the rollback");
    Run.Try("roll back", [&] { database.RollbackTransaction(false); });
    locked("after the rollback");
    Run.Try("lock after the rollback", [&] { second.LockTable(); });
    Run.Try("unlock after the rollback", [&] { second.UnlockTable(); });
    locked("at the end");

    // A table other than "Adressen", which the two cursors above keep open until the end of the
    // run and which could not be opened exclusively beside them.
    MaintenanceCursor exclusive(Run, "Kopie", true);
    Run.Try("lock an exclusive cursor", [&] { exclusive->LockTable(); });
    Run.Note("exclusive table locked " + std::to_string(exclusive->TableIsLocked()));
    Run.Try("unlock an exclusive cursor", [&] { exclusive->UnlockTable(); });
}

// Whole-table work is refused inside an open transaction, which goes on:
// its row is rolled back with it, and no table is made, changed or gone.
void MaintenanceInsideTransactions(EquivalenceRun& Run)
{
    TQUELDADatabaseManager& database = Run.Database();
    TQUELDACursorDatabaseLink link(database);
    // A new ID per step, so that an append cannot fail on a duplicate even if an earlier row
    // survived its rollback. If every one of the seven steps gets that far, they use 50 to 56.
    std::int32_t next = 50;
    const auto step = [&](const std::string& Label, const std::function<void()>& Work) {
        Run.Try(Label, [&] {
            database.StartTransaction(false);
            {
                // The block closes this cursor before Work runs, so the step's own work does not
                // find "Adressen" held open by the append. The appended row stays pending in the
                // transaction.
                MaintenanceCursor cursor(Run, "Adressen", false);
                EquivalenceRun::Append(*cursor, {next++, "Neu", "", ""});
            }
            Work();
        });
        // Work is expected to throw, so the transaction is looked at and ended outside Try. The
        // check covers a transaction that never started or was already ended; without the rollback
        // the next step would start one inside another.
        Run.Note("  in transaction " + std::to_string(database.InTransaction()));
        if (database.InTransaction())
            database.RollbackTransaction(false);
    };
    step("empty", [&] {
        MaintenanceCursor cursor(Run, "Kopie", true);
        EmptyTable(*cursor);
    });
    step("add an index", [&] {
        MaintenanceCursor cursor(Run, "Kopie", true);
        TQUELDAIndexDefinition definition;
        definition.IndexName = "ByOrt";
        definition.KeyFields[0] = 3;
        TQUELDAIndexMaintenance(*cursor, MaintenanceTableOf(*cursor)).AddSecondaryIndex(definition, false);
    });
    step("copy", [&] {
        MaintenanceCursor cursor(Run, "Adressen", false);
        CopyTable(*cursor, link, "Dritte", true, true, 5, {});
    });
    // "Dritte" exists only if the copy above went through, and "Vierte" only if the rename below
    // does. With those refused, the steps from here on show how both sessions answer for a table
    // that is not there while a transaction is open.
    step("optimize", [&] { OptimizeTable(link, "Dritte", "", true, 5, {}); });
    step("alter", [&] {
        TQUELDATableOptions options;
        options.LastAutoIncID = -1;
        options.Description = "geändert";
        AlterTable(link, "Dritte", options, true, AdressenFields(), 1, AdressenIndexes());
    });
    step("rename", [&] { RenameClosedTable(database, "Dritte", "Vierte"); });
    step("delete", [&] { DeleteClosedTable(database, "Vierte"); });
    MaintenanceNoteTables(Run, "tables");
    MaintenanceCursor cursor(Run, "Adressen", false);
    // A row with an ID of 50 or more in this list would be one that outlived its rollback.
    Run.NoteRows(*cursor, "row");
}

// "Akten": ID, two BLOB values (a memo and a binary one).
void MaintenanceCreateAkten(EquivalenceRun& Run)
{
    TQUELDATableOptions options;
    std::vector<TQUELDAFieldDefinition> fields{
        ServerTableField(1, "ID", QUELDA_TYPE_INTEGER),
        ServerTableField(2, "Notiz", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO),
        ServerTableField(3, "Daten", QUELDA_TYPE_BLOB)};
    TQUELDAIndexSlotArray indexes{};
    indexes[0].KeyUnique = true;
    indexes[0].KeyFieldCount = 1;
    indexes[0].KeyFields[0] = 1;
    TQUELDATableManager& created =
        CreateTableFiles(Run.Database(), "Akten", {}, options, true, fields, 0, indexes);
    // CreateTableFiles hands back the table still open. It is closed here so that the scenario's
    // cursors open it afresh; the reference must not be used after this.
    Run.Database().CloseTable(&created, false, false, false, false);
}

// The table is made through the run's session, not in the setup, so its creation goes through the
// server in the remote run. The lambdas share one record buffer: a value put or cloned into it
// stays there until the append.
void MaintenanceCloneTwoBlobs(EquivalenceRun& Run)
{
    MaintenanceCreateAkten(Run);
    TQUELDACursor& cursor = Run.Open("Akten");
    TQUELDARecordWriter writer(cursor);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    // Writes behind what the value already holds, since OpenBlob reports its present size and that
    // is used as the position. On a new record this is 0; on a copy of "erste Notiz", 11 bytes
    // long, " und mehr" goes to position 11.
    const auto put = [&](std::uint16_t Field, const std::string& Value) {
        std::uint32_t size = 0;
        cursor.OpenBlob(Field, record.data(), TQUELDACursor::BlobModeReadWrite, false, false, size);
        cursor.PutBlob(Field, record.data(), size, Value.data(), static_cast<std::uint32_t>(Value.size()), false);
    };
    const auto append = [&](std::int32_t ID, const std::string& Memo, const std::string& Data) {
        writer.InitRecord(record.data());
        writer.PutField(1, record.data(), reinterpret_cast<const std::uint8_t*>(&ID));
        // An empty text leaves the field as InitRecord made it, without opening a value, so
        // records 2 and 3 each have one BLOB field that was never written.
        if (!Memo.empty())
            put(2, Memo);
        if (!Data.empty())
            put(3, Data);
        writer.AppendRecord(record.data());
    };
    Run.Try("fill", [&] {
        append(1, "erste Notiz", std::string(700, '\x07'));
        append(2, "", "nur Daten");
        append(3, "nur Notiz", "");
    });
    const auto value = [&](std::uint16_t Field, std::uint8_t* Record) {
        std::uint32_t size = 0;
        cursor.OpenBlob(Field, Record, TQUELDACursor::BlobModeRead, false, false, size);
        std::string bytes(size, '\0');
        std::uint32_t read = 0;
        cursor.GetBlob(Field, Record, 0, bytes.data(), size, read, false);
        cursor.FreeBlob(Field, Record, false, false);
        // Gives the byte in front of the field's data, the number of bytes read and at most 12 of
        // them. The 700-byte value thus appears as its length and 12 bytes, while "nur Daten"
        // appears in full with length 9.
        return std::to_string(Record[cursor.GetFieldDefinitionByPos(Field)->Offset]) + ":" +
               std::to_string(read) + ":" + bytes.substr(0, std::min<std::size_t>(read, 12));
    };
    const auto noteRows = [&](const std::string& Label) {
        std::vector<std::uint8_t> row(cursor.RecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(row.data()) == 0)
            Run.Note(Label + " " + std::to_string(EquivalenceRun::RowID(cursor, row.data())) + " " +
                     value(2, row.data()) + " " + value(3, row.data()));
    };
    const auto clone = [&](const std::string& Label, std::int32_t From, std::int32_t ID, const std::string& More) {
        Run.Try(Label, [&] {
            cursor.SetToRecordNumber(From);
            Run.Note("  result " + std::to_string(writer.CloneCurrentRecord(record.data())));
            Run.Note("  copy " + value(2, record.data()) + " " + value(3, record.data()));
            // The copy carries the source's ID, which the unique primary index would refuse, so
            // the new ID must be in place before the append.
            writer.PutField(1, record.data(), reinterpret_cast<const std::uint8_t*>(&ID));
            if (!More.empty())
                put(2, More);
            writer.AppendRecord(record.data());
        });
    };
    // A cursor that holds no value open yet: the reply's values are the
    // copy's.
    Run.Try("clone on a fresh cursor", [&] {
        TQUELDACursor& fresh = Run.Open("Akten");
        TQUELDARecordWriter freshWriter(fresh);
        std::vector<std::uint8_t> copy(fresh.RecordSize());
        fresh.SetToRecordNumber(1);
        Run.Note("  result " + std::to_string(freshWriter.CloneCurrentRecord(copy.data())));
        const std::int32_t id = 10;
        freshWriter.PutField(1, copy.data(), reinterpret_cast<const std::uint8_t*>(&id));
        std::uint32_t size = 0;
        fresh.OpenBlob(3, copy.data(), TQUELDACursor::BlobModeReadWrite, false, false, size);
        // Record 1 holds 700 bytes here, so a faithful copy reports 700 and the "+" lands behind
        // them. A size of 0 would mean that the copy lost its second value.
        Run.Note("  second value " + std::to_string(size));
        fresh.PutBlob(3, copy.data(), size, "+", 1, false);
        freshWriter.AppendRecord(copy.data());
    });
    clone("clone the first", 1, 11, " und mehr");
    clone("clone the second", 2, 12, "");
    // With another value of the cursor open, the copy's values are found
    // among the cursor's open ones. (An append releases every value a
    // remote client holds open, so the other one goes first.)
    Run.Try("clone while another value is open", [&] {
        std::vector<std::uint8_t> other(cursor.RecordSize());
        cursor.SetToRecordNumber(3);
        cursor.GetCurrentRecord(other.data(), false);
        std::uint32_t size = 0;
        cursor.OpenBlob(2, other.data(), TQUELDACursor::BlobModeRead, false, false, size);
        cursor.SetToRecordNumber(1);
        Run.Note("  result " + std::to_string(writer.CloneCurrentRecord(record.data())));
        Run.Note("  copy " + value(2, record.data()) + " " + value(3, record.data()));
        // The size comes from opening the value before the clone. Reading it now, through its own
        // record buffer, shows that cloning another record neither closed it nor mixed it up with
        // the copy's values.
        std::string bytes(size, '\0');
        std::uint32_t read = 0;
        cursor.GetBlob(2, other.data(), 0, bytes.data(), size, read, false);
        Run.Note("  the other value still reads " + bytes.substr(0, read));
        cursor.FreeBlob(2, other.data(), false, false);
        const std::int32_t id = 13;
        writer.PutField(1, record.data(), reinterpret_cast<const std::uint8_t*>(&id));
        put(2, "!");
        writer.AppendRecord(record.data());
    });
    clone("clone twice before appending", 1, 14, "");
    Run.Try("the second clone", [&] {
        std::vector<std::uint8_t> again(cursor.RecordSize());
        cursor.SetToRecordNumber(2);
        Run.Note("  result " + std::to_string(writer.CloneCurrentRecord(again.data())));
        Run.Note("  copy " + value(2, again.data()) + " " + value(3, again.data()));
        // This copy is never appended, so the values opened for it are released by hand.
        cursor.FreeAllBlobs(true);
    });
    // If every step succeeds, the table ends with eight rows: 1 to 3 from the fill, 10 from the
    // fresh cursor and 11 to 14 from the clones.
    noteRows("row");
}

} // namespace

std::vector<EquivalenceScenario> MaintenanceEquivalenceScenarios()
{
    // Count is captured by value because the returned function is called long after this one has
    // ended.
    const auto rows = [](std::int32_t Count) {
        return [Count](const std::string& Folder) { MaintenanceSetupRows(Folder, Count); };
    };
    return {
        {"AlterThroughTheTableLayer", rows(6), MaintenanceAlter},
        {"DeleteRenameCopyAndEmptyTables", rows(7), MaintenanceTables},
        {"AddAndDeleteIndexes",
         [](const std::string& Folder) {
             MaintenanceSetupRows(Folder, 9);
             CreateAdressenTable(Folder, "Kopie");
         },
         MaintenanceIndexes},
        {"TableLocks",
         [](const std::string& Folder) {
             MaintenanceSetupRows(Folder, 3);
             CreateAdressenTable(Folder, "Kopie");
         },
         MaintenanceTableLocks},
        {"CloneRecordWithTwoBlobs", [](const std::string&) {}, MaintenanceCloneTwoBlobs},
        {"TableWorkInsideTransactions",
         [](const std::string& Folder) {
             MaintenanceSetupRows(Folder, 2);
             CreateAdressenTable(Folder, "Kopie");
         },
         MaintenanceInsideTransactions},
    };
}

} // namespace kvx::test
