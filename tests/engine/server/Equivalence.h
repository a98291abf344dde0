// The equivalence suite: one list of scenarios, each run twice, once on a
// local session over a database folder and once on a remote session to
// kvx-dbserver (a child process on loopback serving an identical folder as
// the database "Daten"). A scenario writes what it sees (rows, counts,
// results, error codes and texts) into a transcript; both transcripts must
// be equal, the database's name masked.
//
// Adding scenarios: write a function that returns a table of
// EquivalenceScenario entries in a file of its own and list it in
// AllEquivalenceScenarios() below; every entry becomes one test.
#pragma once

#include "tests/engine/server/ServerTables.h"

#include "engine/storage/records/RecordBlocks.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvx::test {

// One run of a scenario: the session and its database "Daten", the cursors
// it opened and the transcript.
class EquivalenceRun {
public:
    EquivalenceRun(TQUELDASessionManager& Session, TQUELDADatabaseManager& Database, bool Remote)
        : FSession(Session), FDatabase(Database), FRemote(Remote), FLink(Database)
    {
    }
    ~EquivalenceRun()
    {
        for (auto& cursor : FCursors)
            cursor->CloseCursor();
    }
    EquivalenceRun(const EquivalenceRun&) = delete;
    EquivalenceRun& operator=(const EquivalenceRun&) = delete;

    TQUELDASessionManager& Session() const { return FSession; }
    TQUELDADatabaseManager& Database() const { return FDatabase; }
    bool Remote() const { return FRemote; }
    const std::vector<std::string>& Transcript() const { return FLines; }
    // Names in error texts that differ between the runs: replaced by
    // "<DB>".
    std::vector<std::string> MaskedNames;
    // Folders left out in front of a file's name in error texts: the server
    // names a file by its name alone, never by its folder, where a local
    // session names it by its path.
    std::vector<std::string> Folders;

    // A cursor of the run on the table, open.
    TQUELDACursor& Open(const std::string& Table)
    {
        FCursors.push_back(std::make_unique<TQUELDACursor>(FLink));
        TQUELDACursor& cursor = *FCursors.back();
        cursor.SetTableName(Table);
        cursor.OpenCursor();
        return cursor;
    }
    void Note(const std::string& Line) { FLines.push_back(Line); }
    // Runs Step; notes "Label: ok", or the engine error's code and text.
    void Try(const std::string& Label, const std::function<void()>& Step)
    {
        try {
            Step();
            Note(Label + ": ok");
        } catch (const EQUELDAEngineError& e) {
            std::string text = e.what();
            for (const std::string& folder : Folders)
                for (std::size_t at = text.find(folder + "/"); !folder.empty() && at != std::string::npos;
                     at = text.find(folder + "/", at))
                    text.erase(at, folder.size() + 1);
            for (const std::string& name : MaskedNames)
                for (std::size_t at = text.find(name); !name.empty() && at != std::string::npos;
                     at = text.find(name, at + 4))
                    text.replace(at, name.size(), "<DB>");
            Note(Label + ": error " + std::to_string(e.ErrorCode()) + " " + text);
        }
    }

    // --- "Adressen" rows -------------------------------------------------------------
    // "ID|Name|Ort|Notiz" of a record buffer of an Adressen cursor (the memo
    // read through an opened BLOB).
    static std::string Row(TQUELDACursor& Cursor, std::uint8_t* Record)
    {
        const auto text = [&](std::uint16_t Field) {
            const TQUELDAFieldDefinition* def = Cursor.GetFieldDefinitionByPos(Field);
            return std::string(reinterpret_cast<const char*>(Record + def->Offset + 1));
        };
        const TQUELDAFieldDefinition* id = Cursor.GetFieldDefinitionByPos(1);
        std::string row = std::to_string(rtl::GetLE<std::int32_t>(Record + id->Offset + 1, 4, 0)) + "|" + text(2) +
                          "|" + text(3) + "|";
        std::uint32_t size = 0;
        Cursor.OpenBlob(4, Record, TQUELDACursor::BlobModeRead, false, false, size);
        std::string memo(size, '\0');
        std::uint32_t read = 0;
        Cursor.GetBlob(4, Record, 0, memo.data(), size, read, false);
        Cursor.FreeBlob(4, Record, false, false);
        return row + memo.substr(0, read);
    }
    static std::int32_t RowID(TQUELDACursor& Cursor, const std::uint8_t* Record)
    {
        return rtl::GetLE<std::int32_t>(Record + Cursor.GetFieldDefinitionByPos(1)->Offset + 1, 4, 0);
    }
    // Notes the view from its first record on and its count.
    void NoteRows(TQUELDACursor& Cursor, const std::string& Label)
    {
        std::vector<std::uint8_t> record(Cursor.RecordSize());
        Cursor.SetToBegin();
        std::int32_t rows = 0;
        while (Cursor.GetNextRecord(record.data()) == 0) {
            Note(Label + " " + Row(Cursor, record.data()));
            ++rows;
        }
        Note(Label + " rows " + std::to_string(rows) + ", record count " + std::to_string(Cursor.RecordCount()));
    }
    // Appends an Adressen row through a writer of the cursor.
    static void Append(TQUELDACursor& Cursor, const AdressenRow& Row)
    {
        TQUELDARecordWriter writer(Cursor);
        std::vector<std::uint8_t> record(Cursor.RecordSize());
        writer.InitRecord(record.data());
        PutAdressenRow(Cursor, writer, record.data(), Row);
        try {
            writer.AppendRecord(record.data());
        } catch (...) {
            Cursor.FreeAllBlobs(true, false);
            throw;
        }
    }

private:
    TQUELDASessionManager& FSession;
    TQUELDADatabaseManager& FDatabase;
    bool FRemote;
    TQUELDACursorDatabaseLink FLink;
    std::vector<std::unique_ptr<TQUELDACursor>> FCursors;
    std::vector<std::string> FLines;
};

struct EquivalenceScenario {
    std::string Name;  // a test name: letters and digits
    // Lays out the database folder (tables, rows) before the run; both runs
    // get a folder prepared alike.
    std::function<void(const std::string& Folder)> Setup;
    std::function<void(EquivalenceRun& Run)> Run;
};

// The scenario tables (one file each).
std::vector<EquivalenceScenario> StorageEquivalenceScenarios();
std::vector<EquivalenceScenario> StatementEquivalenceScenarios();
std::vector<EquivalenceScenario> MaintenanceEquivalenceScenarios();

inline std::vector<EquivalenceScenario> AllEquivalenceScenarios()
{
    std::vector<EquivalenceScenario> all;
    for (std::vector<EquivalenceScenario> (*table)() :
         {&StorageEquivalenceScenarios, &StatementEquivalenceScenarios, &MaintenanceEquivalenceScenarios}) {
        std::vector<EquivalenceScenario> scenarios = table();
        all.insert(all.end(), scenarios.begin(), scenarios.end());
    }
    return all;
}

} // namespace kvx::test
