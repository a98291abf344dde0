// Statement manager: life cycle and registration with the database,
// preparation and execution, the parser and verifier owner callbacks, the
// event forwarders and the execution error.
#include "engine/sql/manager/StatementManager.h"
#include "engine/expr/functions/ExprCustomFunctions.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/managers/DatabaseManager.h"

#include <chrono>

// Carries one SQL statement through preparation and execution, either with local parts or by
// handing each operation to a remote half, as the session requires. Locally, the text is parsed
// into the query manager, prepared, and the outcome copied into this object's fields; execution
// then binds values, runs the query and reports to the SQL trigger. During parsing and
// verification the callbacks at the end supply sub-queries, collect parameter tokens and bind
// columns. Execution and saving need a successful preparation first. The constructor registers
// with the database last, so a remote half that cannot be made or allocated leaves no registration
// behind.
TQUELDAStatementManager::TQUELDAStatementManager(TQUELDADatabaseManager& Owner) : FDatabaseManager(Owner)
{
    if (IsRemote()) {
        FRemote = CreateStatementRemote(*this);
        FRemoteID = FRemote->Allocate();
    } else {
        CreateLocalParts();
    }
    Owner.AddStatementManager(this);
}

TQUELDAStatementManager::~TQUELDAStatementManager()
{
    // Unregistering comes first, so the database no longer lists this statement while its parts
    // are being freed.
    FDatabaseManager.RemoveStatementManager(this);
    Reset();
}

void TQUELDAStatementManager::CreateLocalParts()
{
    FQueryManager = std::make_unique<TQUELDAQueryManager>(this);
    FExpressionParser = std::make_unique<TQUELDAExprParser>(this);
    FExpressionVerifier = std::make_unique<TQUELDAExprVerifier>(this);
    FPlan.Clear();
    // Lets the first ParseStatement use these parts directly instead of freeing and rebuilding
    // them.
    FLocalPartsFresh = true;
}

void TQUELDAStatementManager::FreeLocalParts()
{
    FLocalPartsFresh = false;
    // FBindingQuery and the parameter list are plain pointers into the query manager's objects, so
    // both are emptied before it is destroyed.
    FBindingQuery = nullptr;
    FConstantParameters.clear(); // their nodes go with the query manager
    FQueryManager.reset();
    FExpressionParser.reset();
    FExpressionVerifier.reset();
    FPlan.Clear();
}

void TQUELDAStatementManager::Reset()
{
    // Cleared first, so CheckPrepared refuses execution from here on. A local statement can be
    // prepared again, because ParseStatement rebuilds the parts; a remote one has lost its remote
    // half, and PrepareStatement then raises QUELDA_REMOTECONNECT.
    FPrepared = false;
    if (FRemote) {
        FRemote->Free();
        FRemote.reset();
        FRemoteID = 0;
    }
    // Runs for a remote statement too: its local parts are null, but the parameter list still has
    // to drop pointers to the trees that Free released.
    FreeLocalParts();
}

TQUELDASessionManager& TQUELDAStatementManager::SessionManager() const
{
    return FDatabaseManager.SessionManager();
}

std::string TQUELDAStatementManager::ProperDatabaseName() const
{
    return FDatabaseManager.ProperDatabaseName();
}

bool TQUELDAStatementManager::IsRemote() const
{
    return SessionManager().IsRemote();
}

bool TQUELDAStatementManager::IsEncrypted() const
{
    return SessionManager().IsEncrypted();
}

bool TQUELDAStatementManager::Connected() const
{
    return SessionManager().Connected();
}

std::uint16_t TQUELDAStatementManager::ProgressPercent() const
{
    return SessionManager().ProgressPercent();
}

TQUELDACursor* TQUELDAStatementManager::ResultCursor() const
{
    if (FRemote)
        return FRemote->ResultCursor();
    return FQueryManager ? FQueryManager->ResultCursor() : nullptr;
}

std::int32_t TQUELDAStatementManager::LocaleID() const
{
    // The type is tested before the cursor because other statements can have a result cursor as
    // well: PrepareStatement reads the table name from one for the qtCreateTable to qtDropIndex
    // range.
    if (FStatementType != qtSelect)
        return 0;
    const TQUELDACursor* cursor = ResultCursor();
    return cursor ? cursor->LocaleID() : 0;
}

void TQUELDAStatementManager::SetMaxNumOfRows(std::int32_t Value)
{
    FMaxNumOfRows = Value;
    if (FQueryManager) {
        FQueryManager->FMaxNumOfRows = Value;
        // The parts now carry a setting, so the next preparation rebuilds them. The limit is not
        // lost by that, since PrepareStatement copies FMaxNumOfRows into the new query manager for
        // a SELECT.
        FLocalPartsFresh = false;
    }
}

void TQUELDAStatementManager::CheckPrepared() const
{
    if (!FPrepared)
        ExecuteError("The statement has not been prepared");
}

// --- Preparation and execution -------------------------------------------------------------

void TQUELDAStatementManager::ParseStatement(const std::string& SQLText, std::int32_t SQLLineOffset,
                                             std::int32_t SQLColumnOffset)
{
    if (IsRemote())
        GetEngineManager().RaiseError(QUELDA_REMOTECONNECT, {.DatabaseName = ProperDatabaseName()});
    // Every preparation starts from fresh parts: what an earlier (failed)
    // preparation left behind is dropped with its result tables. Parts
    // nothing has used since they were made (a new statement's) are fresh.
    FPrepared = false;
    if (!FLocalPartsFresh) {
        FreeLocalParts();
        CreateLocalParts();
    }
    // Cleared before parsing starts, so that a parse that raises halfway still leaves the parts
    // marked as used and the next preparation replaces them.
    FLocalPartsFresh = false;

    TQUELDAExprParser& parser = *FExpressionParser;
    // The error fields are filled before the first token is read, so an error raised from here on
    // already carries the code, database and context.
    parser.FErrorCode = QUELDA_SQLPARSE;
    parser.FErrorDBName = ProperDatabaseName();
    parser.FErrorTableName.clear();
    parser.FErrorContext = "SQL statement";
    parser.FObjectContext = FQueryManager.get();
    parser.SetExpression(SQLText, SQLLineOffset, SQLColumnOffset);
    parser.NextToken();

    TQUELDAExprVerifier& verifier = *FExpressionVerifier;
    verifier.FErrorCode = QUELDA_SQLPARSE;
    verifier.FErrorDBName = ProperDatabaseName();
    verifier.FErrorTableName.clear();
    verifier.FErrorContext = "SQL statement";

    // ParseQuery refills this list through AddConstantParameter, so its size afterwards is the
    // parameter count: "a = ? AND b = ?" gives 2.
    FConstantParameters.clear();
    FQueryManager->ParseQuery(nullptr);
    FStatementType = FQueryManager->QueryType();
    FSelectAllColumns = FQueryManager->FSelectAllColumns;
    FParametersCount = static_cast<std::int32_t>(FConstantParameters.size());
    TQUELDASourceTable* master = FQueryManager->MasterSourceTable();
    // The range test relies on the data-changing types being numbered without a gap from qtInsert
    // to qtDelete. Other types, and a query without a master table, get an empty name.
    FTableName = FStatementType >= qtInsert && FStatementType <= qtDelete && master ? master->TableName() : std::string();
}

void TQUELDAStatementManager::PrepareStatement(const std::string& SQLText, std::int32_t SQLLineOffset,
                                               std::int32_t SQLColumnOffset)
{
    if (IsRemote()) {
        if (!FRemote)
            GetEngineManager().RaiseError(QUELDA_REMOTECONNECT, {.DatabaseName = ProperDatabaseName()});
        // Cleared before the request, so a Prepare that raises leaves the statement unprepared
        // even if an earlier text had succeeded.
        FPrepared = false;
        FRemote->Prepare(SQLText, SQLLineOffset, SQLColumnOffset);
        FPrepared = true;
        return;
    }
    ParseStatement(SQLText, SQLLineOffset, SQLColumnOffset);

    // The caller's live-result wish and row limit apply to a SELECT only. After
    // SetMaxNumOfRows(10), an UPDATE still runs with -1 in its query manager, while FMaxNumOfRows
    // keeps 10 for a later SELECT.
    if (FStatementType == qtSelect) {
        FQueryManager->FWantLiveResult = FWantLiveResult;
        FQueryManager->FMaxNumOfRows = FMaxNumOfRows;
    } else {
        FQueryManager->FWantLiveResult = true;
        FQueryManager->FMaxNumOfRows = -1;
    }
    FQueryManager->PrepareQuery();
    FIsLiveResult = FQueryManager->IsLiveResult();
    FInplaceResult = FQueryManager->InPlaceResult();
    // ParseStatement already read this and the parameter count; they are read again so that they
    // describe the query as prepared.
    FSelectAllColumns = FQueryManager->FSelectAllColumns;
    FParametersCount = static_cast<std::int32_t>(FConstantParameters.size());
    if (FStatementType >= qtInsert && FStatementType <= qtDelete) {
        TQUELDASourceTable* master = FQueryManager->MasterSourceTable();
        FTableName = master ? master->TableName() : std::string();
    } else if (FStatementType >= qtCreateTable && FStatementType <= qtDropIndex) {
        // These statements take their table name from the result cursor, not from a master source
        // table, so the name is available only after PrepareQuery.
        const TQUELDACursor* cursor = FQueryManager->ResultCursor();
        FTableName = cursor ? cursor->TableName() : std::string();
    } else {
        FTableName.clear();
    }
    // Set last: ParseStatement cleared the flag, so a raise anywhere above leaves the statement
    // unprepared.
    FPrepared = true;
}

void TQUELDAStatementManager::ExecuteStatement(TQUELDACursor*& ResultSet, std::uint16_t ParamCount,
                                               std::span<const TQUELDAFieldDefinition* const> ParamDefinitions,
                                               const TQUELDAParameterRecord& Parameters, bool GenPlan,
                                               std::string& PlanText, bool SendProgress, bool SendDataLost,
                                               bool SendLog)
{
    // Both outputs are reset before the first check that can raise, so a caller never sees values
    // left from an earlier execution.
    ResultSet = nullptr;
    PlanText.clear();
    CheckPrepared();
    if (IsRemote()) {
        if (!FRemote)
            GetEngineManager().RaiseError(QUELDA_REMOTECONNECT, {.DatabaseName = ProperDatabaseName()});
        FRemote->Execute(ResultSet, ParamCount, ParamDefinitions, Parameters, GenPlan, PlanText, SendProgress,
                         SendDataLost, SendLog);
        return;
    }
    FGeneratePlan = GenPlan;
    // Plan lines gather in FPlan during the run, so those of the previous execution must go first.
    FPlan.Clear();
    // With a count of 0 nothing is bound, and the tokens keep the values of the previous
    // execution.
    if (ParamCount != 0)
        SetStatementParameters(ParamCount, ParamDefinitions, Parameters);
    FQueryManager->ExecuteQuery(ResultSet);
    FExecutionTime = FQueryManager->FExecutionTime;
    FRowsAffected = FQueryManager->FRowsAffected;
    // Reached only when ExecuteQuery returned without raising, so a failed local execution does
    // not call the trigger.
    GetEngineManager().SQLTrigger(SessionManager(), FDatabaseManager, FStatementType, FExpressionParser->Expression(),
                                  FExecutionTime, FRowsAffected);
    if (FGeneratePlan) {
        for (int i = 0; i < FPlan.Count(); ++i) {
            // The separator goes before each line but the first, so three lines are joined by two
            // line breaks and the text has none at its end.
            if (i > 0)
                PlanText += "\r\n";
            PlanText += FPlan[i];
        }
    }
}

void TQUELDAStatementManager::SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                                                bool SendProgress)
{
    CheckPrepared();
    if (IsRemote()) {
        if (!FRemote)
            GetEngineManager().RaiseError(QUELDA_REMOTECONNECT, {.DatabaseName = ProperDatabaseName()});
        FRemote->SaveResult(NewDatabaseName, NewTableName, SendProgress);
        return;
    }
    FQueryManager->SaveResultToTable(NewDatabaseName, NewTableName, SendProgress);
}

void TQUELDAStatementManager::ExecuteError(const std::string& ErrorMessage) const
{
    // The function is declared noreturn, and callers such as CheckPrepared and
    // SetStatementParameters carry on as if a failed check cannot continue, so RaiseError must
    // always throw.
    GetEngineManager().RaiseError(QUELDA_SQLEXEC, {.DatabaseName = ProperDatabaseName(), .Message = ErrorMessage});
}

// --- Events -------------------------------------------------------------------------------------

void TQUELDAStatementManager::DoAbortProgress(std::uint16_t PercentDone, bool& Abort)
{
    // Without a handler Abort is left untouched, so the caller must set it beforehand; the same
    // holds for Continue and StopAsking in DoDataLost.
    if (OnAbortProgress)
        OnAbortProgress(PercentDone, Abort);
}

void TQUELDAStatementManager::DoProgress(std::uint16_t PercentDone)
{
    if (OnProgress)
        OnProgress(PercentDone);
}

void TQUELDAStatementManager::DoSteppedProgress(const std::string& Step, std::uint16_t PercentDone)
{
    if (OnSteppedProgress)
        OnSteppedProgress(Step, PercentDone);
}

void TQUELDAStatementManager::DoDataLost(std::uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                         bool& StopAsking)
{
    if (OnDataLost)
        OnDataLost(Cause, ContextInfo, Continue, StopAsking);
}

void TQUELDAStatementManager::DoLog(const std::string& LogMessage)
{
    if (OnLog)
        OnLog(LogMessage);
}

// --- Parser and verifier owner ------------------------------------------------------------------

void TQUELDAStatementManager::AddConstantParameter(TQUELDAExprToken* Parameter)
{
    // The order of these calls is the binding order: the first token added receives the first
    // definition. The pointer is not owned here.
    FConstantParameters.push_back(Parameter);
}

TQUELDABaseObject* TQUELDAStatementManager::CreateSubQuery(TQUELDABaseObject* Context)
{
    auto* parent = dynamic_cast<TQUELDAQueryManager*>(Context);
    // A context that is null or not a query manager makes the statement's outermost query the
    // parent. Only when there are no local parts either does the caller get nullptr.
    if (!parent)
        parent = FQueryManager.get();
    if (!parent)
        return nullptr;
    auto subQuery = std::make_unique<TQUELDAQueryManager>(this);
    subQuery->FWantLiveResult = true;
    subQuery->FSubSelectType = stSubSelect;
    subQuery->FParentQuery = parent;
    // The plain pointer is taken before the move, which empties subQuery. The parent owns the new
    // query from then on, and the returned pointer lives no longer than that.
    TQUELDAQueryManager* made = subQuery.get();
    parent->AddSubQuery(std::move(subQuery));
    return made;
}

std::string TQUELDAStatementManager::ParseSubQuery(TQUELDABaseObject* SubQuery, TQUELDAExprParser& Parser)
{
    auto* query = dynamic_cast<TQUELDAQueryManager*>(SubQuery);
    if (!query)
        return {};
    // The sub-select sets marks and error contexts of its own; the
    // enclosing statement's are kept.
    const TQUELDAExprParser::TMarks marks = Parser.SaveMarks();
    const std::string parserContext = Parser.FErrorContext;
    const std::string verifierContext = FExpressionVerifier->FErrorContext;
    // The sub-select is read by the same parser as the enclosing statement. If this raises, the
    // restoring below is skipped, which does no harm because the next preparation makes a new
    // parser and verifier.
    query->ParseQuery(query->ParentQuery());
    Parser.RestoreMarks(marks);
    Parser.FErrorContext = parserContext;
    FExpressionVerifier->FErrorContext = verifierContext;
    return query->StatementText();
}

std::string TQUELDAStatementManager::DataExtension()
{
    return GetEngineManager().Settings().DataExtension;
}

bool TQUELDAStatementManager::FindCustomFunction(const std::string& Name, TQUELDAExprFunctionSignature& Signature)
{
    TQUELDACustomFunctionHost* host = GetCustomFunctionHost();
    TQUELDACustomFunctionInfo info;
    // When there is no host or no such function, Signature stays as the caller passed it.
    if (host == nullptr || !host->FindCustomFunction(Name, info))
        return false;
    Signature.ResultType = info.ResultType;
    Signature.ResultSubType = info.ResultSubType;
    Signature.ParamCount = static_cast<int>(info.Params.size());
    return true;
}

bool TQUELDAStatementManager::VerifyField(TQUELDAExprToken& Field)
{
    // FBindingQuery is null outside a verification; the column then counts as unknown and no error
    // is raised here.
    return FBindingQuery != nullptr && FBindingQuery->BindField(Field);
}

TQUELDABaseObject* TQUELDAStatementManager::AddExtraSourceTable(const std::string& TableName)
{
    return FBindingQuery ? FBindingQuery->AddExtraSourceTable(TableName) : nullptr;
}
