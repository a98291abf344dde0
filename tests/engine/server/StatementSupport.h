// Test helpers of the statement requests: a server with the database "Daten"
// (a temporary folder) and the users "Admin" and "leser" (read right only),
// remote and local sessions on it, statements run on either, and a raw
// connection logged in with the database open.
#pragma once

#include "engine/expr/values/ExprTypes.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/records/RecordWrite.h"
#include "tests/engine/server/ServerTestSupport.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kvx::test {

// Parameter values of an execution: definitions, record and BLOB blocks.
struct StatementParams {
    std::vector<TQUELDAFieldDefinition> Definitions;
    std::vector<std::uint8_t> Record;
    std::vector<std::string> Blobs;

    StatementParams& Add(std::uint8_t Type, const std::vector<std::uint8_t>& Value, bool Present = true)
    {
        TQUELDAFieldDefinition definition;
        definition.DataType = Type;
        definition.DataSize = static_cast<std::uint16_t>(Value.size());
        definition.Offset = static_cast<std::uint16_t>(Record.size());
        Record.push_back(Present ? 1 : 0);
        Record.insert(Record.end(), Value.begin(), Value.end());
        Definitions.push_back(definition);
        return *this;
    }
    StatementParams& Integer(std::int32_t Value)
    {
        std::vector<std::uint8_t> bytes(4);
        std::memcpy(bytes.data(), &Value, 4);
        return Add(dtInteger, bytes);
    }
    StatementParams& Text(const std::string& Value, std::size_t Size = 32)
    {
        std::vector<std::uint8_t> bytes(Size, 0);
        std::memcpy(bytes.data(), Value.data(), std::min(Value.size(), Size - 1));
        return Add(dtString, bytes);
    }
    StatementParams& Blob(const std::string& Value)
    {
        Blobs.push_back(Value);
        std::vector<std::uint8_t> bytes(8, 0);
        const auto length = static_cast<std::uint32_t>(Value.size());
        const auto handle = static_cast<std::uint32_t>(Blobs.size());
        std::memcpy(bytes.data(), &length, 4);
        std::memcpy(bytes.data() + 4, &handle, 4);
        Add(dtBlob, bytes);
        Definitions.back().SubType = 0;
        return *this;
    }
};

// The rows of a cursor as text, "|" between values, "NULL" for a blank.
inline std::vector<std::string> StatementRows(TQUELDACursor& Cursor)
{
    TQUELDARecordWriter writer(Cursor);
    std::vector<std::string> rows;
    std::vector<std::uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
        std::string row;
        for (std::uint16_t i = 1; i <= Cursor.FieldCount(); ++i) {
            const TQUELDAFieldDefinition& field = *Cursor.GetFieldDefinitionByPos(i);
            std::vector<std::uint8_t> value(std::max<std::size_t>(field.DataSize, 8) + 1, 0);
            bool blank = false;
            writer.GetField(i, record.data(), value.data(), blank);
            if (i > 1)
                row += "|";
            if (blank) {
                row += "NULL";
            } else if (field.DataType == dtString) {
                row += reinterpret_cast<const char*>(value.data());
            } else if (field.DataType == dtInteger) {
                std::int32_t v = 0;
                std::memcpy(&v, value.data(), 4);
                row += std::to_string(v);
            } else if (field.DataType == dtLargeInt) {
                std::int64_t v = 0;
                std::memcpy(&v, value.data(), 8);
                row += std::to_string(v);
            } else {
                for (std::uint16_t k = 0; k < field.DataSize; ++k)
                    row += "0123456789ABCDEF"[value[k] >> 4], row += "0123456789ABCDEF"[value[k] & 15];
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// What running a statement gave.
struct StatementOutcome {
    int Code = 0;
    std::string Text;
    std::uint32_t Line = 0;
    std::uint32_t Column = 0;
    std::int32_t RowsAffected = 0;
    std::uint8_t Type = 0;
    std::vector<std::string> Rows;
    // The plan with every number masked (timings, counts, versions).
    std::string Plan;
    bool operator==(const StatementOutcome&) const = default;
};

// Prepares and executes Sql on Database; errors are caught into the outcome.
inline StatementOutcome RunStatement(TQUELDADatabaseManager& Database, const std::string& Sql,
                                     const StatementParams* Params = nullptr, bool WantLive = false,
                                     bool WithPlan = false)
{
    StatementOutcome outcome;
    try {
        TQUELDAStatementManager statement(Database);
        statement.SetWantLiveResult(WantLive);
        statement.PrepareStatement(Sql);
        outcome.Type = statement.StatementType();
        std::vector<const TQUELDAFieldDefinition*> definitions;
        TQUELDAParameterRecord record{};
        if (Params != nullptr) {
            for (const TQUELDAFieldDefinition& definition : Params->Definitions)
                definitions.push_back(&definition);
            record = {Params->Record, Params->Blobs};
        }
        TQUELDACursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, static_cast<std::uint16_t>(definitions.size()), definitions, record,
                                   WithPlan, plan);
        outcome.RowsAffected = statement.RowsAffected();
        if (result != nullptr)
            outcome.Rows = StatementRows(*result);
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (plan[i] < '0' || plan[i] > '9') {
                outcome.Plan += plan[i];
                continue;
            }
            while (i + 1 < plan.size() && ((plan[i + 1] >= '0' && plan[i + 1] <= '9') || plan[i + 1] == '.'))
                ++i;
            outcome.Plan += '9';
        }
    } catch (const EQUELDAEngineError& e) {
        outcome.Code = e.ErrorCode();
        outcome.Text = e.ErrorMessage();
        outcome.Line = e.ErrorLine();
        outcome.Column = e.ErrorColumn();
    }
    return outcome;
}

// The server with "Daten", the users and the sessions on it.
class StatementServer {
public:
    StatementServer()
    {
        bool directoryError = false;
        server.Config().AddDatabase("Daten", "Testdaten", data.path(), directoryError);
        server.Config().AddUser("leser", "lesen", "", false, 5);
        server.Config().AddDatabaseUser("Daten", "leser", 1 << drRead);
    }

    // A logged-in remote session with "Daten" open.
    std::unique_ptr<TQUELDASessionManager> Remote(const std::string& User = "Admin",
                                                  const std::string& Password = "ZRWatch")
    {
        auto session = ClientSession(server.Port(), User, Password);
        session->RemoteConnection().Connect();
        session->RemoteConnection().Login();
        return session;
    }
    static TQUELDADatabaseManager& Open(TQUELDASessionManager& Session)
    {
        return static_cast<TQUELDADatabaseManager&>(*Session.OpenDatabase("Daten", "", false, false, true));
    }
    // A local session on a folder of its own, the twin of "Daten". The
    // engine of the test process is the server's too: the session counts as
    // one of its own, so that it works as in a program of its own.
    std::unique_ptr<TQUELDASessionManager> Local()
    {
        auto session = std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
        session->SetInsideEngine(true);
        return session;
    }
    TQUELDADatabaseManager& OpenLocal(TQUELDASessionManager& Session)
    {
        return static_cast<TQUELDADatabaseManager&>(
            *Session.OpenDatabase(localData.path(), localData.path(), false, false, false));
    }

    // A raw connection, logged in as Admin, with "Daten" open: its handle.
    std::int32_t OpenRaw(RawConnection& Connection)
    {
        if (Connection.Connect() <= 0 || Connection.Login("Admin", "ZRWatch") != 0)
            return 0;
        if (Connection.Exchange(REQUEST_OPENDATADIR, [&] {
                Connection.Codec().PackString("Daten");
                Connection.Codec().PackBool(false);
            }) != 0)
            return 0;
        return Connection.Codec().UnpackValue<std::int32_t>();
    }

    ServerUnderTest server;
    TempDir data;
    TempDir localData;
};

} // namespace kvx::test
