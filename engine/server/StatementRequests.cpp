// Statement and procedure requests of the main server: a client's SQL runs
// on a statement manager of the session (790 allocate, 800 prepare, 810
// execute, 820 free, 830 save the result) and server procedures run with
// input and output parameter sets (1251). Every count and size a request
// carries is checked against its bound and the bytes left before anything
// is allocated; a bad one gets an error reply and the session goes on.
#include "engine/expr/tokens/ExprPacked.h"
#include "engine/expr/values/ExprTypes.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/Paths.h"
#include "platform/rtl/Win1252.h"
#include "engine/server/ServerLog.h"
#include "engine/server/ServerManager.h"
#include "engine/server/ServerSession.h"
#include "engine/server/ServerThread.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/tablefiles/BlobFile.h"
#include "engine/storage/tablefiles/DataFile.h"
#include "engine/storage/tablefiles/DataFileHeader.h"
#include "engine/storage/tablefiles/IndexDefinitions.h"
#include "engine/storage/tablefiles/IndexFile.h"

#include <array>
#include <limits>

using namespace kvx::wire;

namespace {

// The largest parameter set: definitions and BLOB values.
constexpr std::uint16_t MaxStatementParameters = 1024;
// A BLOB parameter's first item: not-null flag, length, a 4-byte reference.
constexpr std::int32_t BlobParameterItemSize = 9;
// HandleProcedure raises this both for a procedure that is not configured and for one the user may
// not execute, so the reply does not tell the two apart.
constexpr std::uint16_t NoSuchProcedureError = 11300;

// Callers count on this not coming back: the lines after a failed check use the pointer or the
// size that was just refused. The handlers that call it inside their try block turn it into an
// error reply carrying the SQL text; elsewhere it passes on to the caller.
[[noreturn]] void RaiseBadStatementRequest()
{
    GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
}

// A cursor reaches its database through a link object. A manager that is not such a link gives
// null, and both callers test for that before they use the result.
TQUELDADatabaseManager* StatementResultDatabase(TQUELDACursor& Cursor)
{
    auto* link = dynamic_cast<TQUELDACursorDatabaseLink*>(&Cursor.DatabaseManager());
    return link != nullptr ? &link->Database() : nullptr;
}

// TableManager() hands out a pointer, and a dynamic_cast of null is null, so a cursor without a
// table manager ends up as null here as well.
TQUELDATableManager* StatementResultTable(TQUELDACursor& Cursor)
{
    auto* link = dynamic_cast<TQUELDATableManagerLink*>(Cursor.TableManager());
    return link != nullptr ? &link->Table() : nullptr;
}

} // namespace

// --- Result cursors in the session's cursor table -------------------------------------------

TQUELDAServerCursor* TQUELDAServerSession::FindCursorEntry(const TQUELDACursor* Cursor) const
{
    // The walk keeps its place in these two locals, which NextObject moves on; handle 0 starts it
    // at the beginning.
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (FCursors.NextObject(handle, object)) {
        // The cast is unchecked, so FCursors must hold nothing but TQUELDAServerCursor entries.
        // The statement table below is walked with dynamic_cast instead.
        auto* entry = static_cast<TQUELDAServerCursor*>(object);
        if (entry->Cursor() == Cursor)
            return entry;
    }
    // No entry is a normal answer: PackStatementResultDescription then makes one, and
    // RemoveCursorEntry has nothing to do.
    return nullptr;
}

// Null is accepted so that callers can pass a statement's ResultCursor() as it is, also when the
// statement has produced no result yet.
void TQUELDAServerSession::RemoveCursorEntry(const TQUELDACursor* Cursor)
{
    if (Cursor == nullptr)
        return;
    if (TQUELDAServerCursor* entry = FindCursorEntry(Cursor)) {
        // The entry leaves the table before it is deleted, so that no handle leads to freed memory
        // in between.
        FCursors.RemoveObject(entry, false);
        delete entry;
    }
}

// Works in two passes: the first only collects the statements of the database, the second deletes
// them. Deleting inside the NextObject walk would change the table that is being walked.
void TQUELDAServerSession::FreeStatementsOf(const TQUELDASessionDatabase& Database)
{
    std::vector<TQUELDAStatementManager*> statements;
    std::int32_t handle = 0;
    TQUELDAHandleObject* object = nullptr;
    while (FStatementManagers.NextObject(handle, object)) {
        auto* statement = dynamic_cast<TQUELDAStatementManager*>(object);
        // Databases are told apart by address, not by name, so statements on another open database
        // object stay even if it has the same name.
        if (statement != nullptr && &statement->DatabaseManager() == &Database)
            statements.push_back(statement);
    }
    for (TQUELDAStatementManager* statement : statements) {
        // The cursor entry has to go first, because the cursor is asked of the statement, which is
        // gone after the delete.
        RemoveCursorEntry(statement->ResultCursor());
        // Removed only while the handle still leads to this very statement; the entry of another
        // object under that number is left alone.
        if (FStatementManagers.FindObject(statement->Handle()) == statement)
            FStatementManagers.RemoveObject(statement, false);
        delete statement;
    }
}

// --- Replies --------------------------------------------------------------------------------

void TQUELDAServerThread::PackStatementResultFields(TQUELDACursor& Cursor)
{
    // Fields are numbered from 1 to count, both in the cursor and in the order they are sent.
    const std::uint16_t count = Cursor.FieldCount();
    FCodec.PackValue<std::int16_t>(static_cast<std::int16_t>(count));
    std::array<std::uint8_t, QUELDAFieldDefinitionSize> image{};
    std::vector<std::uint8_t> packed;
    for (std::uint16_t n = 1; n <= count; ++n) {
        const TQUELDAFieldDefinition* definition = Cursor.GetFieldDefinition(n);
        // The one image serves every field, so it is cleared each time: a field without a
        // definition goes out as all zeros and not as a copy of the field before it.
        image.fill(0);
        if (definition != nullptr)
            PackFieldDefinition(*definition, image.data(), false);
        // Sent even for a missing definition, because the client was promised exactly count
        // images.
        FCodec.Pack(image.data(), static_cast<std::int32_t>(image.size()));
        // Only expression fields are followed by a size and a token tree; for the others the next
        // image comes at once.
        if (definition == nullptr || !definition->ExpressionField)
            continue;
        std::int32_t size = 0;
        if (FClientVersion <= VersionOldExpressionTokens) {
            // Older clients read the older numbering; the cursor's own tree
            // keeps the current one.
            ExprTreePtr copy = CopyExprTree(definition->ExpressionTokens);
            DowngradeExprTokenTypes(copy.get());
            size = PackExprTree(copy.get(), packed);
        } else {
            size = PackExprTree(definition->ExpressionTokens, packed);
        }
        // The size goes ahead of the tree, since packed trees differ in length and the client must
        // know where the next field begins.
        FCodec.PackValue<std::int32_t>(size);
        FCodec.Pack(packed.data(), size);
    }
}

// Called after a SELECT is prepared and again after it is executed. Without a result cursor, or
// when its database cannot be reached through a link, the rights stay as they were.
void TQUELDAServerThread::SetStatementResultRights(TQUELDAServerSession& Session, TQUELDAStatementManager& Statement)
{
    TQUELDACursor* cursor = Statement.ResultCursor();
    TQUELDADatabaseManager* database = cursor != nullptr ? StatementResultDatabase(*cursor) : nullptr;
    if (database == nullptr)
        return;
    // A canned result lies in the session's private folder, the session's
    // own to do with as it likes; a result the statement made in a database
    // of the server (SELECT ... INTO) is the user's with the user's rights
    // there, whether it is live or not.
    const bool ownResult = IsMemoryDatabaseName(database->Name()) ||
                           (!Statement.IsLiveResult() &&
                            rtl::CompareText(database->Name(), Session.SessionManager().PrivateDirectory()) == 0);
    // The configured rights can be 0, when the database is not configured or no entry covers the
    // user. An administrator gets the full rights there too.
    Session.SetDatabaseRights(database, ownResult ? kvx::server::AdminRights
                                                  : FServerManager.Config().GetDatabaseRights(Session.UserName(),
                                                                                              database->Name()));
}

// The order of the packed values is the wire format, and the client reads them in the same order,
// so a value can be added only behind a version test. It may register a new cursor entry in the
// session as a side effect.
void TQUELDAServerThread::PackStatementResultDescription(TQUELDAServerSession& Session,
                                                         TQUELDAStatementManager& Statement)
{
    TQUELDACursor* cursor = Statement.ResultCursor();
    TQUELDADatabaseManager* database = cursor != nullptr ? StatementResultDatabase(*cursor) : nullptr;
    // Checked before the first value is packed; everything below dereferences both.
    if (cursor == nullptr || database == nullptr)
        RaiseBadStatementRequest();
    const bool live = Statement.IsLiveResult();
    if (live) {
        FCodec.PackString(database->Name());
        // Older clients do not expect the handle and would take its bytes for the next value.
        if (FClientVersion >= VersionResultDatabaseHandle)
            FCodec.PackValue<std::int32_t>(database->Handle());
    }
    TQUELDATableManager* table = StatementResultTable(*cursor);
    // A cursor that already has an entry keeps its handle, and is not counted a second time.
    TQUELDAServerCursor* entry = Session.FindCursorEntry(cursor);
    if (entry == nullptr) {
        // Held by the unique_ptr until AddCursor has returned, so a throw there frees the entry.
        // After the release it belongs to the session's table and is deleted by RemoveCursorEntry.
        auto made = std::make_unique<TQUELDAServerCursor>(cursor);
        Session.AddCursor(made.get());
        entry = made.release();
        // The client opens its twin of a live result as a cursor of its
        // own; the table counts it as the client does (closing the result
        // cursor counts it off again).
        if (live && table != nullptr && cursor->ResultSet() && cursor->SourceTable())
            table->IncClientUseCount();
    }
    FCodec.PackValue<std::int32_t>(entry->Handle());
    FCodec.PackString(cursor->TableName());
    FCodec.PackBool(cursor->Exclusive());
    FCodec.PackBool(cursor->Temporary());
    FCodec.PackBool(cursor->ResultSet());
    FCodec.PackBool(cursor->SourceTable());
    // A canned result is described in full every time, a live one only while the client's count
    // for the table is 1. If the count above went from 0 to 1 the description is sent; if it went
    // from 1 to 2 it is left out.
    if (!live || (table != nullptr && table->ClientUseCount() == 1))
        PackTableDescription(Session, *cursor);
    PackCursorState(*cursor);
    FCodec.PackValue<std::uint8_t>(cursor->IndexPos());
    // With all columns selected the fields are those of the table, so the list is sent only for a
    // live result with a selection of its own.
    if (live && !Statement.SelectAllColumns())
        PackStatementResultFields(*cursor);
}

// --- Parameter sets --------------------------------------------------------------------------

void TQUELDAServerThread::UnpackParams(TQUELDAServerParams& Params)
{
    // Emptied first, so that nothing of an earlier set stays behind. The request then holds the
    // count, all definitions, and after them one value per definition in the same order.
    Params = {};
    const auto count = FCodec.UnpackValue<std::uint16_t>();
    // An image plus the 4 bytes its item takes besides. It is 64 bits wide so that the product
    // with the largest 16-bit count cannot overflow.
    constexpr std::int64_t definitionItem = 4 + static_cast<std::int64_t>(QUELDAFieldDefinitionSize);
    // Tested before the resize, so a count the request cannot back up with bytes allocates
    // nothing.
    if (count > MaxStatementParameters || count * definitionItem > FCodec.RemainingReplySize())
        RaiseBadStatementRequest();
    Params.Definitions.resize(count);
    std::array<std::uint8_t, QUELDAFieldDefinitionSize> image{};
    std::size_t total = 0;
    for (TQUELDAFieldDefinition& definition : Params.Definitions) {
        if (FCodec.Unpack(image.data(), static_cast<std::int32_t>(image.size())) !=
            static_cast<std::int32_t>(image.size()))
            RaiseBadStatementRequest();
        UnpackFieldDefinition(image.data(), definition, false);
        // A definition from the wire carries no tree in this set, so the pointer is cleared rather
        // than left to whatever the image gave.
        definition.ExpressionTokens = nullptr;
        // A BLOB slot keeps a 4-byte length and a 4-byte reference, whatever size the client
        // announced. With the flag byte that makes the 9 bytes of BlobParameterItemSize.
        if (definition.DataType == dtBlob)
            definition.DataSize = 8;
        // Offsets are 16 bits wide, so the whole record must end within 65535 bytes. This test is
        // what makes the narrowing cast below exact.
        if (total + definition.DataSize + 1 > 0xFFFF)
            RaiseBadStatementRequest();
        definition.Offset = static_cast<std::uint16_t>(total);
        // Each slot has one byte more than its data, for the not-null flag in front. A 4-byte
        // field at offset 0 takes 5 bytes, a BLOB after it starts at 5 and the record is then 14
        // bytes long.
        total += std::size_t{definition.DataSize} + 1;
    }
    // Allocated once, after the total is known, and filled with zeros, so an item shorter than its
    // slot leaves zeros behind it.
    Params.Record.assign(total, 0);
    for (const TQUELDAFieldDefinition& definition : Params.Definitions) {
        std::uint8_t* slot = Params.Record.data() + definition.Offset;
        if (definition.DataType != dtBlob) {
            // An item longer than its slot is refused by the reader.
            FCodec.Unpack(slot, definition.DataSize + 1);
            continue;
        }
        std::uint8_t item[BlobParameterItemSize] = {};
        if (FCodec.Unpack(item, BlobParameterItemSize) != BlobParameterItemSize)
            RaiseBadStatementRequest();
        const auto length = TQUELDAWireCodec::GetValue<std::int32_t>(item + 1);
        // The 4 bytes are the overhead of the item that carries the value. A negative length must
        // be refused here, because the cast to size_t below would turn it into a huge one.
        if (length < 0 || length > FCodec.RemainingReplySize() - 4)
            RaiseBadStatementRequest();
        std::string bytes(static_cast<std::size_t>(length), '\0');
        if (FCodec.Unpack(bytes.data(), length) != length)
            RaiseBadStatementRequest();
        // Added before the reference is written, so that the list's size is this value's own
        // number, counted from 1: the first BLOB gets 1, the second 2.
        Params.Blobs.push_back(std::move(bytes));
        slot[0] = item[0];
        TQUELDAWireCodec::PutValue<std::int32_t>(slot + 1, length);
        // The reference the client sent in its item is not used; the slot gets the position in
        // Params.Blobs instead.
        TQUELDAWireCodec::PutValue<std::uint32_t>(slot + 5, static_cast<std::uint32_t>(Params.Blobs.size()));
    }
}

// --- Dispatch --------------------------------------------------------------------------------

bool TQUELDAServerThread::HandleStatementRequest(std::uint16_t Code, TQUELDAServerSession& Session)
{
    // The result tells the caller whether the code belongs to this group, not whether the request
    // succeeded. Failures are answered by the handlers or thrown.
    switch (Code) {
    case REQUEST_CREATESTMT:
        HandleCreateStatement(Session);
        return true;
    case REQUEST_PREPARESTMT:
        HandlePrepareStatement(Session);
        return true;
    case REQUEST_EXECUTESTMT:
        HandleExecuteStatement(Session);
        return true;
    case REQUEST_FREESTMT:
        HandleFreeStatement(Session);
        return true;
    case REQUEST_SAVERESULT:
        HandleSaveResult(Session);
        return true;
    case REQUEST_PROCEDURE:
        HandleProcedure(Session);
        return true;
    default:
        return false;
    }
}

// An unknown handle and an object of another type both end as null after the cast, and both throw.
// The handlers call this before their try block, so the exception goes to their caller.
TQUELDAStatementManager& TQUELDAServerThread::GetStatementManager(TQUELDAServerSession& Session,
                                                                  std::int32_t Handle)
{
    auto* statement = dynamic_cast<TQUELDAStatementManager*>(Session.FindStatementManager(Handle));
    if (statement == nullptr)
        throw EQUELDAInvalidRequest{};
    return *statement;
}

// The request names an open database of the session by handle. The reply is the handle of the new
// statement, which the later requests send back.
void TQUELDAServerThread::HandleCreateStatement(TQUELDAServerSession& Session)
{
    const auto handle = FCodec.UnpackValue<std::int32_t>();
    TQUELDASessionDatabase* database = Session.FindDatabase(handle);
    if (database == nullptr)
        throw EQUELDAInvalidRequest{};
    Session.AdoptDatabase(*database);
    auto statement = std::make_unique<TQUELDAStatementManager>(static_cast<TQUELDADatabaseManager&>(*database));
    Session.AddStatementManager(statement.get());
    // Handle 0 means the statement was not entered in the table. The unique_ptr still owns it
    // here, so raising the error also deletes it.
    if (statement->Handle() == 0)
        GetEngineManager().RaiseError(QUELDA_REMOTEINVREQUEST);
    TQUELDAStatementManager* made = statement.release();
    BeginReply(0);
    FCodec.PackValue<std::int32_t>(made->Handle());
    EndReply();
}

// Reads the whole request and checks it before the statement is touched, so a malformed request
// leaves an earlier preparation and its result in place.
void TQUELDAServerThread::HandlePrepareStatement(TQUELDAServerSession& Session)
{
    TQUELDAStatementManager& statement = GetStatementManager(Session, FCodec.UnpackValue<std::int32_t>());
    const auto length = FCodec.UnpackValue<std::int32_t>();
    // The text item must hold exactly the length announced, and the length
    // must fit what is left of the request.
    if (length < 0 || length > FCodec.RemainingReplySize() - 4)
        RaiseBadStatementRequest();
    std::string sql(static_cast<std::size_t>(length), '\0');
    if (FCodec.Unpack(sql.data(), length) != length)
        RaiseBadStatementRequest();
    // The text ends at its first zero byte. With none, find returns npos and min keeps the full
    // size; "SELECT 1" sent with a closing zero has length 9 and is cut to 8.
    sql.resize(std::min(sql.size(), sql.find('\0')));
    const bool wantLive = FCodec.UnpackBool();
    const auto maxRows = FCodec.UnpackValue<std::int32_t>();
    std::int32_t line = 1;
    std::int32_t column = 1;
    if (FClientVersion >= VersionLineAndColumn) {
        line = FCodec.UnpackValue<std::int32_t>();
        column = FCodec.UnpackValue<std::int32_t>();
    }
    // The parser counts lines and columns on from these: each must leave
    // room for one more per character of the text.
    const std::int64_t positionBound = std::numeric_limits<std::int32_t>::max() - static_cast<std::int64_t>(length) - 1;
    // With a text of 100 characters the bound is 2147483546, so counting on cannot pass the
    // largest 32-bit value. Zero is accepted.
    if (line < 0 || column < 0 || line > positionBound || column > positionBound)
        RaiseBadStatementRequest();
    // From here on a failure is answered with the SQL text attached; what was raised above goes to
    // the caller instead.
    try {
        // The result of an earlier preparation goes with it.
        Session.RemoveCursorEntry(statement.ResultCursor());
        statement.SetWantLiveResult(wantLive);
        statement.SetMaxNumOfRows(maxRows);
        // The text counts against the statement's memory: the parser keeps
        // it and its tokens (the nodes charge themselves).
        QUELDAChargeMemory(static_cast<std::int64_t>(sql.size()));
        statement.PrepareStatement(sql, line, column);
        // The reply is begun only after the preparation has succeeded.
        BeginReply(0);
        FCodec.PackValue<std::uint8_t>(statement.StatementType());
        FCodec.PackBool(statement.IsLiveResult());
        FCodec.PackBool(statement.InPlaceResult());
        FCodec.PackBool(statement.SelectAllColumns());
        // Strictly greater: a client of exactly VersionParameterCount does not get the count. The
        // same holds for the trees below.
        if (FClientVersion > VersionParameterCount)
            FCodec.PackValue<std::int32_t>(statement.ParametersCount());
        if (FClientVersion > VersionParameterTrees) {
            std::vector<std::uint8_t> packed;
            for (const TQUELDAExprToken* parameter : statement.ConstantParameters()) {
                const std::int32_t size = PackExprTree(parameter, packed);
                FCodec.PackValue<std::int32_t>(size);
                FCodec.Pack(packed.data(), size);
            }
        }
        // A SELECT is described through its result cursor, which exists after the preparation
        // already; any other statement only by the name of its table.
        if (statement.StatementType() == qtSelect) {
            SetStatementResultRights(Session, statement);
            PackStatementResultDescription(Session, statement);
        } else if (FClientVersion >= VersionStatementTableName) {
            FCodec.PackString(statement.TableName());
        }
        EndReply();
    } catch (const std::exception& e) {
        SendException(e, Session.UserName(), sql);
    }
}

// Which callbacks are set depends on the statement's type and on what the client asked for. They
// keep a bare pointer to this thread while the statement stays in the session, so
// UnbindStatementEvents must follow on every path.
void TQUELDAServerThread::BindStatementEvents(TQUELDAStatementManager& Statement, bool SendProgress,
                                              bool SendDataLost, bool SendLog)
{
    switch (Statement.StatementType()) {
    case qtSelect:
    case qtInsert:
    case qtUpdate:
    case qtDelete:
        // Statements on rows use the progress callback that can also abort.
        if (SendProgress)
            Statement.OnAbortProgress = [this](std::uint16_t Percent, bool& Abort) {
                AbortProgressCallback(Percent, Abort);
            };
        break;
    case qtAlterTable:
    case qtCreateIndex:
        if (SendProgress)
            Statement.OnProgress = [this](std::uint16_t Percent) { ProgressCallback(Percent); };
        // Changing a table or building an index may lose data, so the client can be asked whether
        // to go on.
        if (SendDataLost)
            Statement.OnDataLost = [this](std::uint8_t Cause, const std::string& Context, bool& Continue,
                                          bool& StopAsking) { DataLostCallback(Cause, Context, Continue, StopAsking); };
        break;
    case qtOptimizeTable:
    case qtExportTable:
    case qtImportTable:
        if (SendProgress)
            Statement.OnProgress = [this](std::uint16_t Percent) { ProgressCallback(Percent); };
        break;
    case qtVerifyTable:
    case qtRepairTable:
    case qtUpgradeTable:
        if (SendProgress)
            Statement.OnSteppedProgress = [this](const std::string& Step, std::uint16_t Percent) {
                SteppedProgressCallback(Step, Percent);
            };
        if (SendLog)
            Statement.OnLog = [this](const std::string& Message) { LogCallback(Message); };
        break;
    // Other types bind nothing, whatever flags the client sent.
    default:
        break;
    }
}

// Clears all five whether they were set or not, so it may be called twice and also serves
// HandleSaveResult.
void TQUELDAServerThread::UnbindStatementEvents(TQUELDAStatementManager& Statement)
{
    Statement.OnProgress = nullptr;
    Statement.OnSteppedProgress = nullptr;
    Statement.OnAbortProgress = nullptr;
    Statement.OnLog = nullptr;
    Statement.OnDataLost = nullptr;
}

// Runs a prepared statement in steps: read the parameters, check the transaction state, bind the
// callbacks, execute, unbind, reply. What follows the times and counts in the reply depends on the
// statement's type.
void TQUELDAServerThread::HandleExecuteStatement(TQUELDAServerSession& Session)
{
    TQUELDAStatementManager& statement = GetStatementManager(Session, FCodec.UnpackValue<std::int32_t>());
    // Kept as a copy for the log and the error replies; empty when the statement has no parser.
    const std::string sql =
        statement.ExpressionParser() != nullptr ? statement.ExpressionParser()->Expression() : std::string();
    TQUELDAServerParams params;
    bool generatePlan = false;
    bool sendProgress = false;
    bool sendDataLost = false;
    bool sendLog = false;
    // A try of its own: nothing is bound to the statement yet, so there is nothing to undo.
    try {
        UnpackParams(params);
        if (FClientVersion >= VersionPlan)
            generatePlan = FCodec.UnpackBool();
        sendProgress = FCodec.UnpackBool();
        sendDataLost = FCodec.UnpackBool();
        sendLog = FCodec.UnpackBool();
    } catch (const std::exception& e) {
        SendException(e, Session.UserName(), sql);
        return;
    }
    // The pointers lead into params.Definitions, which must not grow or be replaced until the
    // execution is over.
    std::vector<const TQUELDAFieldDefinition*> definitions;
    for (const TQUELDAFieldDefinition& definition : params.Definitions)
        definitions.push_back(&definition);
    try {
        TQUELDADatabaseManager& database = statement.DatabaseManager();
        // A ROLLBACK of a transaction the server rolled back while the
        // client was away is rolled back indeed, as request 130 answers;
        // one of a transaction the server does not have is refused.
        bool rolledBackAlready = false;
        switch (statement.StatementType()) {
        case qtStartTransaction:
            Session.CheckTransactionRight(&database);
            Session.ForgetRolledBack(&database);
            break;
        case qtRollback:
            // Asked before the record is forgotten on the next line; the other way round the
            // answer would be false every time.
            rolledBackAlready = !database.InTransaction() && Session.RolledBack(&database);
            Session.ForgetRolledBack(&database);
            break;
        case qtCommit:
            // A transaction the server rolled back while the client was
            // away: the answer ends what the client believed open.
            if (!database.InTransaction())
                Session.CheckNotRolledBack(&database, true);
            break;
        case qtInsert:
        case qtUpdate:
        case qtDelete:
            Session.CheckNotRolledBack(&database);
            break;
        default:
            break;
        }
        BindStatementEvents(statement, sendProgress, sendDataLost, sendLog);
        TQUELDACursor* resultSet = nullptr;
        std::string plan;
        // A rollback that has already happened is not run again, but still gets a normal reply and
        // log entry.
        if (!rolledBackAlready)
            statement.ExecuteStatement(resultSet, static_cast<std::uint16_t>(definitions.size()), definitions,
                                       {params.Record, params.Blobs}, generatePlan, plan, sendProgress, sendDataLost,
                                       sendLog);
        UnbindStatementEvents(statement);
        // A transaction outlives its request, so the step that takes it back is handed over
        // together with the session.
        if (statement.StatementType() == qtStartTransaction)
            UndoForGoneClient(Session, [&] { database.RollbackTransaction(false); });
        BeginReply(0);
        FCodec.PackValue<double>(statement.ExecutionTime());
        FCodec.PackValue<std::int32_t>(statement.RowsAffected());
        // The plan is packed only for a client that asked for it, its length first.
        if (FClientVersion >= VersionPlan && generatePlan) {
            FCodec.PackValue<std::int32_t>(static_cast<std::int32_t>(plan.size()));
            FCodec.Pack(plan.data(), static_cast<std::int32_t>(plan.size()));
        }
        switch (statement.StatementType()) {
        case qtSelect:
            // Set anew after the run, from the result cursor the statement has now.
            SetStatementResultRights(Session, statement);
            if (statement.ResultCursor() == nullptr)
                RaiseBadStatementRequest();
            PackCursorState(*statement.ResultCursor());
            break;
        case qtStartTransaction: {
            if (FClientVersion < VersionTransactionTables)
                break;
            std::vector<std::string> tables;
            if (const TQUELDAQueryManager* query = statement.QueryManager())
                if (const rtl::TStringList* list = query->TransactionTables())
                    for (int i = 0; i < list->Count(); ++i)
                        tables.push_back((*list)[i]);
            // An empty list means the transaction covers the whole database; with names in it, it
            // is restricted to those tables. The log entry makes the same distinction.
            FCodec.PackStringList(tables);
            Log(lcInformation, leNone,
                std::string(tables.empty() ? "Transaction started [" : "Restricted transaction started [") + sql +
                    "]",
                Session.UserName());
            break;
        }
        case qtCommit:
            Log(lcInformation, leNone, "Transaction committed [" + sql + "]", Session.UserName());
            break;
        case qtRollback:
            Log(lcInformation, leNone, "Transaction rolled back [" + sql + "]", Session.UserName());
            break;
        default:
            break;
        }
        EndReply();
    } catch (const std::exception& e) {
        // Needed here too: an exception skips the unbinding above, and the callbacks would stay on
        // the statement.
        UnbindStatementEvents(statement);
        SendException(e, Session.UserName(), sql);
    }
}

void TQUELDAServerThread::HandleFreeStatement(TQUELDAServerSession& Session)
{
    TQUELDAStatementManager& statement = GetStatementManager(Session, FCodec.UnpackValue<std::int32_t>());
    // Copied before the delete, since the handler below needs the text when the statement may be
    // gone already.
    const std::string sql =
        statement.ExpressionParser() != nullptr ? statement.ExpressionParser()->Expression() : std::string();
    try {
        // The entry has to go while the statement can still be asked for its cursor.
        Session.RemoveCursorEntry(statement.ResultCursor());
        // Unregistering from its database takes it out of the session's table.
        delete &statement;
        SendResult(0);
    } catch (const std::exception& e) {
        SendException(e, Session.UserName(), sql);
    }
}

void TQUELDAServerThread::HandleSaveResult(TQUELDAServerSession& Session)
{
    TQUELDAStatementManager& statement = GetStatementManager(Session, FCodec.UnpackValue<std::int32_t>());
    const std::string databaseName = FCodec.UnpackString();
    const std::string tableName = FCodec.UnpackString();
    const bool sendProgress = FCodec.UnpackBool();
    const std::string sql =
        statement.ExpressionParser() != nullptr ? statement.ExpressionParser()->Expression() : std::string();
    try {
        // The statement checks the rights in the target database (the
        // statement's own when none is named) before it writes there.
        CheckPlainName(tableName);
        // Set directly and not through BindStatementEvents, which chooses by statement type and
        // would give a SELECT the abort callback instead.
        if (sendProgress)
            statement.OnProgress = [this](std::uint16_t Percent) { ProgressCallback(Percent); };
        statement.SaveResultToTable(databaseName, tableName, sendProgress);
        UnbindStatementEvents(statement);
        SendResult(0);
    } catch (const std::exception& e) {
        UnbindStatementEvents(statement);
        SendException(e, Session.UserName(), sql);
    }
}

// There is no try block, so a refused name, a bad parameter set or an error of the procedure goes
// to the caller as an exception.
void TQUELDAServerThread::HandleProcedure(TQUELDAServerSession& Session)
{
    const std::string name = FCodec.UnpackString();
    // Tested before the parameters are read, so a caller without the right does not get as far as
    // allocating them.
    if (!FServerManager.Config().CheckForProcedure(Session.UserName(), name))
        GetEngineManager().RaiseError(NoSuchProcedureError,
                                      {.RemoteName = ServerAddress(), .ProcedureName = name});
    TQUELDAServerParams params;
    UnpackParams(params);
    // The engine takes definitions as packed images, so each one is packed again from its unpacked
    // form, now with the offsets worked out by UnpackParams.
    TQUELDAParameterBlock input;
    input.Definitions.resize(params.Definitions.size());
    for (std::size_t i = 0; i < params.Definitions.size(); ++i)
        PackFieldDefinition(params.Definitions[i], input.Definitions[i].data(), false);
    input.RecordBuffer = params.Record;
    // The BLOB slots in the record refer to this list by position, counted from 1, so its order
    // must be kept.
    input.BlobBuffers = params.Blobs;
    TQUELDAParameterBlock output;
    // Runs before the reply is begun, so an error leaves no half-packed reply.
    FServerManager.Engine().ServerProcedure(Session.SessionManager(), name, input, output);
    BeginReply(0);
    // Without an output record the reply is a parameter count of zero and nothing after it.
    if (output.RecordBuffer.empty()) {
        FCodec.PackValue<std::uint16_t>(0);
    } else {
        FCodec.PackParameters(output);
    }
    EndReply();
}
