// Remote statements, client side: each operation of a statement manager in
// a remote session is one request to the server's statement manager (790
// allocate, 800 prepare, 810 execute, 820 free, 830 save the result). The
// whole exchange runs under the session's remote-request lock; progress,
// log and data-loss callbacks of the server reach the statement's events
// while the request runs. After a lost connection a request is sent again
// only by the connection's rule (never once it went out: an execution may
// have changed data). The result of a SELECT is read through a client-side
// cursor: in the result's database for a live result, else in the
// client-side database "Remote_Query".
#include "engine/sql/manager/RemoteStatement.h"

#include "engine/expr/tokens/ExprPacked.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/foundation/session/Session.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/CursorRemoteRequests.h"
#include "engine/storage/managers/DatabaseManager.h"

#include <array>

using namespace kvx::wire;

namespace {

// The client-side database of results that are not live.
constexpr const char* RemoteQueryDatabaseName = "Remote_Query";

[[noreturn]] void RaiseBadStatementReply()
{
    GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
}

} // namespace

std::unique_ptr<TQUELDAStatementRemote> CreateRequestStatementRemote(TQUELDAStatementManager& Statement)
{
    return std::make_unique<TQUELDARemoteStatement>(Statement);
}

TQUELDARemoteStatement::TQUELDARemoteStatement(TQUELDAStatementManager& Statement) : FStatement(Statement)
{
}

TQUELDARemoteStatement::~TQUELDARemoteStatement()
{
    Free();
}

TQUELDARemoteClient& TQUELDARemoteStatement::Client() const
{
    return FStatement.DatabaseManager().RemoteConnection();
}

TQUELDAWireCodec& TQUELDARemoteStatement::Codec() const
{
    return Client().Codec();
}

std::int64_t TQUELDARemoteStatement::ServerVersion() const
{
    return Client().RemoteEngineVersion();
}

// --- The request frame ------------------------------------------------------------------------

void TQUELDARemoteStatement::Request(std::uint16_t Code, const std::function<void()>& Items,
                                     const std::function<void()>& Reply)
{
    TQUELDARemoteClient& client = Client();
    client.StartRemoteRequest();
    const std::uint32_t lost = client.LostReplies();
    try {
        client.CheckForConnection(true);
        client.SetRequestCode(Code);
        client.BeginPack();
        Codec().PackValue<std::int32_t>(Code == REQUEST_CREATESTMT ? FStatement.DatabaseManager().RemoteID()
                                                                    : FStatement.FRemoteID);
        if (Items)
            Items();
        client.EndPack();
        client.SendReceiveWith([this] { ReceiveWithCallbacks(); });
        client.CheckForException();
        if (Reply)
            Reply();
    } catch (...) {
        // A statement whose answer was lost may have written rows of the
        // transaction or not (a SELECT writes none; a COMMIT or ROLLBACK
        // is told by Execute).
        const bool writes = FStatement.FStatementType != qtSelect && FStatement.FStatementType != qtCommit &&
                            FStatement.FStatementType != qtRollback;
        if (client.LostReplies() != lost && writes && kvx::wire::MayWriteInTransaction(Code))
            FStatement.DatabaseManager().NoteLostWrite();
        client.EndRemoteRequest();
        throw;
    }
    client.EndRemoteRequest();
}

void TQUELDARemoteStatement::ReceiveWithCallbacks()
{
    TQUELDARemoteClient& client = Client();
    TQUELDAWireCodec& codec = Codec();
    for (;;) {
        std::uint16_t kind = 0;
        client.Receive(kind);
        if (client.GetResultCode() != QUELDA_REMOTECALLBACK)
            return;
        switch (kind) {
        case QUELDA_CALLBACK_PROGRESS:
            FStatement.DoProgress(codec.UnpackValue<std::uint16_t>());
            break;
        case QUELDA_CALLBACK_ABORTPROGRESS: {
            const auto percent = codec.UnpackValue<std::uint16_t>();
            bool abort = codec.UnpackBool();
            FStatement.DoAbortProgress(percent, abort);
            client.SendCallbackResponse([&] { codec.PackBool(abort); });
            break;
        }
        case QUELDA_CALLBACK_STEPPEDPROGRESS: {
            const std::string step = codec.UnpackString();
            FStatement.DoSteppedProgress(step, codec.UnpackValue<std::uint16_t>());
            break;
        }
        case QUELDA_CALLBACK_LOG:
            FStatement.DoLog(codec.UnpackString());
            break;
        case QUELDA_CALLBACK_DATALOST: {
            const auto cause = codec.UnpackValue<std::uint8_t>();
            const std::string context = codec.UnpackString();
            bool proceed = codec.UnpackBool();
            bool stopAsking = codec.UnpackBool();
            FStatement.DoDataLost(cause, context, proceed, stopAsking);
            client.SendCallbackResponse([&] {
                codec.PackBool(proceed);
                codec.PackBool(stopAsking);
            });
            break;
        }
        default:
            return;
        }
    }
}

// --- Operations ---------------------------------------------------------------------------------

std::int32_t TQUELDARemoteStatement::Allocate()
{
    std::int32_t handle = 0;
    Request(REQUEST_CREATESTMT, nullptr, [&] { handle = Codec().UnpackValue<std::int32_t>(); });
    return handle;
}

void TQUELDARemoteStatement::Free() noexcept
{
    if (FStatement.FRemoteID != 0) {
        try {
            Request(REQUEST_FREESTMT, nullptr);
        } catch (...) {
            // Freeing a statement never fails: the server frees what is
            // left with the session.
        }
        FStatement.FRemoteID = 0;
    }
    FreeConstantParameters();
    CloseRemoteResultCursor();
}

void TQUELDARemoteStatement::FreeConstantParameters() noexcept
{
    FStatement.FConstantParameters.clear();
    FParameterTrees.clear();
}

void TQUELDARemoteStatement::Prepare(const std::string& SQLText, std::int32_t SQLLineOffset,
                                     std::int32_t SQLColumnOffset)
{
    TQUELDAStatementManager& statement = FStatement;
    // The text ends at its first zero byte, as a zero-terminated text would.
    const std::string text = SQLText.substr(0, SQLText.find('\0'));
    Request(
        REQUEST_PREPARESTMT,
        [&] {
            TQUELDAWireCodec& codec = Codec();
            codec.PackValue<std::int32_t>(static_cast<std::int32_t>(text.size()));
            codec.Pack(text.data(), static_cast<std::int32_t>(text.size()));
            codec.PackBool(statement.FWantLiveResult);
            codec.PackValue<std::int32_t>(statement.FMaxNumOfRows);
            if (ServerVersion() >= VersionLineAndColumn) {
                codec.PackValue<std::int32_t>(SQLLineOffset);
                codec.PackValue<std::int32_t>(SQLColumnOffset);
            }
        },
        [&] { UnpackPrepareReply(); });
}

void TQUELDARemoteStatement::UnpackPrepareReply()
{
    TQUELDAStatementManager& statement = FStatement;
    TQUELDAWireCodec& codec = Codec();
    const std::int64_t version = ServerVersion();
    statement.FStatementType = codec.UnpackValue<std::uint8_t>();
    statement.FIsLiveResult = codec.UnpackBool();
    statement.FInplaceResult = codec.UnpackBool();
    statement.FSelectAllColumns = codec.UnpackBool();
    // A new preparation always drops the trees of the one before.
    FreeConstantParameters();
    if (version > VersionParameterCount) {
        statement.FParametersCount = 0;
        const auto count = codec.UnpackValue<std::int32_t>();
        if (count < 0)
            RaiseBadStatementReply();
        statement.FParametersCount = count;
        if (version > VersionParameterTrees) {
            const bool oldKinds = version <= VersionOldExpressionTokens;
            // Each tree is two items at least: a count the body cannot hold
            // is refused before anything is allocated.
            if (static_cast<std::int64_t>(count) * 8 > codec.RemainingReplySize())
                RaiseBadStatementReply();
            for (std::int32_t i = 0; i < count; ++i) {
                const auto size = codec.UnpackValue<std::int32_t>();
                if (size < 0 || size > codec.RemainingReplySize() - 4)
                    RaiseBadStatementReply();
                std::vector<std::uint8_t> packed(static_cast<std::size_t>(size));
                if (codec.Unpack(packed.data(), size) != size)
                    RaiseBadStatementReply();
                ExprTreePtr tree;
                UnpackExprTree(packed.data(), packed.size(), tree, oldKinds);
                statement.FConstantParameters.push_back(tree.get());
                FParameterTrees.push_back(std::move(tree));
            }
        }
    }
    if (statement.FStatementType == qtSelect) {
        CloseRemoteResultCursor();
        OpenRemoteResultCursor();
        statement.FTableName.clear();
    } else {
        statement.FTableName = version >= VersionStatementTableName ? codec.UnpackString() : std::string();
    }
}

void TQUELDARemoteStatement::OpenRemoteResultCursor()
{
    TQUELDAStatementManager& statement = FStatement;
    TQUELDASessionManager& session = statement.SessionManager();
    TQUELDAWireCodec& codec = Codec();
    const bool live = statement.FIsLiveResult;
    std::int32_t remoteHandle = 0;
    if (live) {
        FRemoteResultDatabaseManagerName = codec.UnpackString();
        if (ServerVersion() >= VersionResultDatabaseHandle)
            remoteHandle = codec.UnpackValue<std::int32_t>();
    } else {
        FRemoteResultDatabaseManagerName = RemoteQueryDatabaseName;
    }
    auto* database = static_cast<TQUELDADatabaseManager*>(
        session.OpenDatabase(FRemoteResultDatabaseManagerName, {}, false, true, true));
    FRemoteResultDatabaseManager = database;
    if (remoteHandle != 0 && database->RemoteID() == 0)
        database->SetRemoteInfo(remoteHandle, database->ReadOnly());
    FResultLink = std::make_unique<TQUELDACursorDatabaseLink>(*database);
    FRemoteResultCursor = std::make_unique<TQUELDACursor>(*FResultLink, true);
    auto* channel = dynamic_cast<TQUELDACursorRemoteRequests*>(FResultLink->RemoteChannel());
    if (channel == nullptr)
        GetEngineManager().RaiseError(QUELDA_REMOTECONNECT, {.RemoteName = Client().GetRemoteLocation()});
    channel->OpenResultSet(*FRemoteResultCursor, live && !statement.FSelectAllColumns, FResultTrees);
    // A live result of a single "*" comes without a field list: its columns
    // are the table's stored fields, each standing for itself as in the
    // server's live result (a locate or a filter by a column of the result
    // finds the stored field behind it so).
    if (live && statement.FSelectAllColumns)
        FRemoteResultCursor->SetDefaultFieldMapping();
}

void TQUELDARemoteStatement::RefreshRemoteResultCursor()
{
    if (!FRemoteResultCursor)
        RaiseBadStatementReply();
    auto* channel = dynamic_cast<TQUELDACursorRemoteRequests*>(FResultLink->RemoteChannel());
    if (channel == nullptr)
        RaiseBadStatementReply();
    channel->RefreshResultSet(*FRemoteResultCursor);
}

void TQUELDARemoteStatement::CloseRemoteResultCursor() noexcept
{
    try {
        if (FRemoteResultCursor)
            FRemoteResultCursor->CloseCursor();
    } catch (...) {
        // The client-side cursor goes regardless.
    }
    FRemoteResultCursor.reset();
    FResultLink.reset();
    FResultTrees.clear();
    if (FRemoteResultDatabaseManager != nullptr) {
        TQUELDADatabaseManager* database = FRemoteResultDatabaseManager;
        FRemoteResultDatabaseManager = nullptr;
        try {
            database->SessionManager().CloseDatabase(database, true);
        } catch (...) {
            // Forgotten even when closing fails.
        }
    }
    FRemoteResultDatabaseManagerName.clear();
}

void TQUELDARemoteStatement::Execute(TQUELDACursor*& ResultSet, std::uint16_t ParamCount,
                                     std::span<const TQUELDAFieldDefinition* const> ParamDefinitions,
                                     const TQUELDAParameterRecord& Parameters, bool GenPlan, std::string& PlanText,
                                     bool SendProgress, bool SendDataLost, bool SendLog)
{
    TQUELDAStatementManager& statement = FStatement;
    ResultSet = nullptr;
    PlanText.clear();
    const TQUELDAParameterBlock block = PackedParameters(ParamCount, ParamDefinitions, Parameters);
    const std::int64_t version = ServerVersion();
    const bool planAsked = GenPlan && version >= VersionPlan;
    std::vector<std::string> transactionTables;
    // A transaction with a write whose answer was lost is not committed as
    // if it were whole: it is rolled back, and the COMMIT says so.
    if (statement.FStatementType == qtCommit && statement.DatabaseManager().WriteLostInTransaction())
        statement.DatabaseManager().EndTransactionWithLostWrite();
    if (statement.FStatementType != qtSelect)
        statement.DatabaseManager().SettleOwedRollback();
    const std::uint32_t lost = Client().LostReplies();
    try {
        Request(
            REQUEST_EXECUTESTMT,
            [&] {
                TQUELDAWireCodec& codec = Codec();
                codec.PackParameters(block);
                if (version >= VersionPlan)
                    codec.PackBool(GenPlan);
                codec.PackBool(SendProgress);
                codec.PackBool(SendDataLost);
                codec.PackBool(SendLog);
            },
            [&] {
                TQUELDAWireCodec& codec = Codec();
                statement.FExecutionTime = codec.UnpackValue<double>();
                statement.FRowsAffected = codec.UnpackValue<std::int32_t>();
                if (planAsked) {
                    const auto length = codec.UnpackValue<std::int32_t>();
                    if (length < 0 || length > codec.RemainingReplySize() - 4)
                        RaiseBadStatementReply();
                    PlanText.assign(static_cast<std::size_t>(length), '\0');
                    if (codec.Unpack(PlanText.data(), length) != length)
                        RaiseBadStatementReply();
                }
                if (statement.FStatementType == qtSelect)
                    RefreshRemoteResultCursor();
                else if (statement.FStatementType == qtStartTransaction && version >= VersionTransactionTables)
                    codec.UnpackStringList(transactionTables);
            });
    } catch (const EQUELDAEngineError& e) {
        // A COMMIT of a transaction the server rolled back while the
        // connection was lost: the mirrored transaction ends the same way.
        TQUELDADatabaseManager& database = statement.DatabaseManager();
        const bool ending = statement.FStatementType == qtCommit || statement.FStatementType == qtRollback;
        if (!ending || !database.InTransaction())
            throw;
        if (e.ErrorCode() == QUELDA_REMOTETRANSROLLEDBACK && statement.FStatementType == qtCommit) {
            database.RollbackTransaction(true);
            throw;
        }
        // The end reached the server and its answer was lost: the mirrored
        // transaction ends. A COMMIT's outcome is unknown; after a ROLLBACK
        // nothing of the transaction stays, whether that one ran or the
        // rollback request now does (or the server's own at the session's end).
        if (e.ErrorCode() == QUELDA_REMOTECOMMLOST && Client().LostReplies() != lost) {
            if (statement.FStatementType == qtCommit)
                database.EndTransactionOfUnknownOutcome(true);
            try {
                database.RollbackTransaction(false);
            } catch (...) {
                // Told below as the lost connection it is.
            }
            if (database.InTransaction())
                database.RollbackTransaction(true);
            throw;
        }
        if (!kvx::wire::IsNoTransactionRefusal(e.ErrorCode(), e.ErrorMessage()))
            throw;
        // The server has no transaction. After an earlier lost answer a
        // write or a commit may have run on its own: what became of the
        // changes is unknown. Otherwise nothing of this end ran there: the
        // refusal is the answer (one the server rolled back itself is
        // answered as rolled back), and the mirrored transaction ends with
        // it.
        if (database.RepliesLostInTransaction())
            database.EndTransactionOfUnknownOutcome(false);
        database.RollbackTransaction(true);
        throw;
    }
    if (statement.FStatementType == qtSelect)
        ResultSet = FRemoteResultCursor.get();
    MirrorTransaction(transactionTables);
}

void TQUELDARemoteStatement::MirrorTransaction(const std::vector<std::string>& Tables)
{
    TQUELDADatabaseManager& database = FStatement.DatabaseManager();
    switch (FStatement.FStatementType) {
    case qtStartTransaction:
        if (!database.InTransaction())
            database.StartTransaction(true, Tables);
        break;
    case qtRollback:
        if (database.InTransaction())
            database.RollbackTransaction(true);
        break;
    case qtCommit:
        if (database.InTransaction())
            database.CommitTransaction(false, true, true);
        break;
    default:
        break;
    }
}

TQUELDAParameterBlock TQUELDARemoteStatement::PackedParameters(
    std::uint16_t ParamCount, std::span<const TQUELDAFieldDefinition* const> ParamDefinitions,
    const TQUELDAParameterRecord& Parameters) const
{
    TQUELDAParameterBlock block;
    const std::size_t count = std::min<std::size_t>(ParamCount, ParamDefinitions.size());
    block.Definitions.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (ParamDefinitions[i] == nullptr)
            FStatement.ExecuteError("Invalid value of parameter " + std::to_string(i + 1) + ": no definition");
        PackFieldDefinition(*ParamDefinitions[i], block.Definitions[i].data(), false);
    }
    block.RecordBuffer.assign(Parameters.Record.begin(), Parameters.Record.end());
    block.BlobBuffers.assign(Parameters.BlobBlocks.begin(), Parameters.BlobBlocks.end());
    return block;
}

void TQUELDARemoteStatement::SaveResult(const std::string& NewDatabaseName, const std::string& NewTableName,
                                        bool SendProgress)
{
    Request(REQUEST_SAVERESULT, [&] {
        TQUELDAWireCodec& codec = Codec();
        codec.PackString(NewDatabaseName);
        codec.PackString(NewTableName);
        codec.PackBool(SendProgress);
    });
}
