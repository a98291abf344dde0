// Engine components: the query — scan, preparation and the script run.
#include "engine/components/Query.h"

#include "engine/components/Database.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "platform/data/DBError.h"

using kvx::components::FromEngine;
using kvx::components::ToEngine;

namespace {

constexpr const char* kQueryNoSQL = "No SQL statement available";
constexpr int kQueryOpenFlag = 0;
constexpr int kQueryPreparedFlag = 1;
// Statement kinds of the statement manager.
constexpr std::uint8_t kQuerySelect = 1, kQueryDelete = 4, kQueryAlter = 6, kQueryOptimize = 8,
                       kQueryExport = 9, kQueryImport = 10, kQueryVerify = 11, kQueryRepair = 12,
                       kQueryUpgrade = 13, kQueryCreateIndex = 16, kQueryStartTransaction = 18,
                       kQueryRollback = 19, kQueryCommit = 20;

} // namespace

TQUELDAQuery::TQUELDAQuery(data::TComponent* owner) : TQUELDADBDataSet(owner), FParams(this) {}

TQUELDAQuery::~TQUELDAQuery()
{
    FDestroying = true;
    try {
        CloseForDisconnect();
    } catch (...) {
        // A destructor gives nothing back; the statement is freed below.
    }
    FStmtHandle.reset();
}

// ---- text and parameters ---------------------------------------------------------

void TQUELDAQuery::SetSQL(const rtl::TStringList& Lines)
{
    if (Lines.Text() == FSQL.Text())
        return;
    CloseForDisconnect();
    FSQL = Lines;
    SQLChanged();
}

void TQUELDAQuery::SetSQLText(std::string_view Utf8Text)
{
    rtl::TStringList lines;
    lines.SetText(Utf8Text);
    SetSQL(lines);
}

void TQUELDAQuery::SQLChanged()
{
    FScan = TQUELDAScanPosition{};
    CloseForDisconnect();
    ParseSQLText(ParamCheck);
    if (OnSQLChanged)
        OnSQLChanged(this);
}

void TQUELDAQuery::ParseSQLText(bool CreateParams)
{
    FSaveScan = FScan;
    const std::string text = ToEngine(FSQL.Text());
    if (!CreateParams) {
        FText = FParams.ScanStatementParams(text, FScan, false);
        return;
    }
    TQUELDAParams scanned(this);
    FText = scanned.ScanStatementParams(text, FScan, true);
    // Values of parameters whose name stays are kept (an item of a name
    // written twice holds its value on the first one).
    for (int i = 0; i < scanned.Count(); ++i) {
        data::TParam* item = scanned.data::TParams::Items(i);
        if (const data::TParam* old = FParams.FindParam(item->Name()); old != nullptr && old->Bound())
            item->Assign(const_cast<data::TParam*>(old));
    }
    FParams.Clear();
    FParams.Assign(&scanned);
}

std::string TQUELDAQuery::Text() const
{
    return FromEngine(FText);
}

void TQUELDAQuery::SetMaxRowCount(std::int32_t Value)
{
    FMaxRowCount = Value;
    if (FStmtHandle)
        FStmtHandle->SetMaxNumOfRows(Value);
}

void TQUELDAQuery::SetReadOnly(bool Value)
{
    CheckInactive();
    FReadOnly = Value;
}

bool TQUELDAQuery::GetCanModify() const
{
    return TQUELDADBDataSet::GetCanModify() && !FReadOnly;
}

bool TQUELDAQuery::ResultIsLive() const
{
    return FStmtHandle && FStmtHandle->IsLiveResult();
}

TSQLStatementType TQUELDAQuery::SQLStatementType() const
{
    return FStmtHandle ? StatementTypeToSQLStatementType(FStmtHandle->StatementType()) : stUnknown;
}

std::string TQUELDAQuery::TableName() const
{
    return FStmtHandle ? FromEngine(FStmtHandle->TableName()) : std::string();
}

std::int32_t TQUELDAQuery::LocaleID() const
{
    return FStmtHandle ? FStmtHandle->LocaleID() : 0;
}

// ---- preparation -------------------------------------------------------------------

void TQUELDAQuery::Prepare()
{
    SetDBFlag(kQueryPreparedFlag, true);
    if (FPrepared)
        return;
    try {
        CheckInactive();
        if (IsBlankStatement(FText))
            data::DatabaseError(kQueryNoSQL, this);
        if (FScan.NamelessLine != 0)
            GetEngineManager().RaiseError(QUELDA_SQLPARSE,
                                          {.DatabaseName = DBHandle()->ProperDatabaseName(),
                                           .Message = "Parameter name expected after ':'",
                                           .Line = FScan.NamelessLine,
                                           .Column = FScan.NamelessColumn});
        auto statement = std::make_unique<TQUELDAStatementManager>(*DBHandle());
        statement->SetWantLiveResult(RequestLive);
        statement->SetMaxNumOfRows(FMaxRowCount);
        statement->PrepareStatement(FText, FScan.LastTextLine, FScan.LastTextColumn);
        FStmtHandle = std::move(statement);
        FPrepared = true;
    } catch (...) {
        ReleaseFlag(kQueryPreparedFlag);
        throw;
    }
}

void TQUELDAQuery::UnPrepare()
{
    if (FPrepared) {
        CheckInactive();
        FStmtHandle.reset();
        FPrepared = false;
    }
    ReleaseFlag(kQueryPreparedFlag);
}

void TQUELDAQuery::ReleaseFlag(int Flag)
{
    // The statement refers to the database: it goes before the last flag
    // lets the database go.
    if (FPrepared && (DBFlags() & ~(1u << Flag)) == 0 && (DBFlags() & (1u << Flag)) != 0) {
        FStmtHandle.reset();
        FPrepared = false;
    }
    SetDBFlag(Flag, false);
}

void TQUELDAQuery::CloseForDisconnect()
{
    Close();
    UnPrepare();
}

// ---- execution -------------------------------------------------------------------

void TQUELDAQuery::InstallHandlers(bool& SendProgress, bool& SendDataLost, bool& SendLog,
                                   bool& TransactionStarted)
{
    TQUELDAStatementManager& s = *FStmtHandle;
    const std::uint8_t kind = s.StatementType();
    auto progress = [this](const TProgressEvent& event) -> TQUELDAProgressEvent {
        return [this, event](std::uint16_t percent) { event(this, percent); };
    };
    auto stepped = [this](const TSteppedProgressEvent& event) -> TQUELDASteppedProgressEvent {
        return [this, event](const std::string& step, std::uint16_t percent) { event(this, FromEngine(step), percent); };
    };
    auto log = [this](const TLogEvent& event) -> TQUELDALogEvent {
        return [this, event](const std::string& line) { event(this, FromEngine(line)); };
    };
    auto dataLost = [this]() -> TQUELDADataLostEvent {
        return [this](std::uint8_t cause, const std::string& info, bool& go, bool& stop) {
            OnDataLost(this, cause, FromEngine(info), go, stop);
        };
    };
    auto withProgress = [&](const TProgressEvent& event) {
        if (event) {
            s.OnProgress = progress(event);
            SendProgress = true;
        }
    };
    auto withSteps = [&](const TSteppedProgressEvent& steps, const TLogEvent& lines) {
        if (steps) {
            s.OnSteppedProgress = stepped(steps);
            SendProgress = true;
        }
        if (lines) {
            s.OnLog = log(lines);
            SendLog = true;
        }
    };
    auto withDataLost = [&]() {
        if (OnDataLost) {
            s.OnDataLost = dataLost();
            SendDataLost = true;
        }
    };
    if (kind >= kQuerySelect && kind <= kQueryDelete) {
        if (OnQueryProgress) {
            s.OnAbortProgress = [this](std::uint16_t percent, bool& abort) { OnQueryProgress(this, percent, abort); };
            SendProgress = true;
        }
        if (FParams.Count() > 0 && OnGetParams)
            OnGetParams(this);
        return;
    }
    switch (kind) {
    case kQueryAlter: withProgress(OnAlterProgress); withDataLost(); break;
    case kQueryOptimize: withProgress(OnOptimizeProgress); break;
    case kQueryExport: withProgress(OnExportProgress); break;
    case kQueryImport: withProgress(OnImportProgress); break;
    case kQueryVerify: withSteps(OnVerifyProgress, OnVerifyLog); break;
    case kQueryRepair: withSteps(OnRepairProgress, OnRepairLog); break;
    case kQueryUpgrade: withSteps(OnUpgradeProgress, OnUpgradeLog); break;
    case kQueryCreateIndex: withProgress(OnIndexProgress); withDataLost(); break;
    case kQueryStartTransaction: TransactionStarted = true; break;
    case kQueryRollback: case kQueryCommit: TransactionStarted = false; break;
    default: break;
    }
}

TQUELDACursor* TQUELDAQuery::ExecuteStatements()
{
    if (FSQL.Count() == 0)
        data::DatabaseError(kQueryNoSQL, this);
    const std::size_t length = ToEngine(FSQL.Text()).size();
    auto moreText = [&] { return static_cast<std::size_t>(FScan.TextPos) < length; };
    if (FPrepared && moreText())
        UnPrepare();
    TQUELDACursor* result = nullptr;
    FRowsAffected = 0;
    FExecutionTime = 0;
    TAbortAction action = aaContinue;
    bool script = false;
    // Empty statements (";;", only blanks or comments) are passed over.
    auto skipBlank = [&] {
        while (IsBlankStatement(FText) && moreText()) {
            script = true;
            ParseSQLText(ParamCheck);
        }
    };
    bool transactionStarted = false;
    kvx::TScopeGuard firstAgain([&] {
        if (script) {
            FScan = TQUELDAScanPosition{};
            ParseSQLText(ParamCheck);
        }
    });
    skipBlank();
    for (;;) {
        if (moreText())
            script = true;
        bool sendProgress = false, sendDataLost = false, sendLog = false;
        auto removeHandlers = [this] {
            if (!FStmtHandle)
                return;
            TQUELDAStatementManager& s = *FStmtHandle;
            s.OnProgress = nullptr;
            s.OnSteppedProgress = nullptr;
            s.OnAbortProgress = nullptr;
            s.OnLog = nullptr;
            s.OnDataLost = nullptr;
        };
        try {
            Prepare();
            TQUELDAStatementManager& s = *FStmtHandle;
            InstallHandlers(sendProgress, sendDataLost, sendLog, transactionStarted);
            if (BeforeExecute)
                BeforeExecute(this);
            FPlan.Clear();
            const TQUELDAPackedParams packed = FParams.GetParamDefinitions();
            std::string plan;
            result = nullptr;
            s.ExecuteStatement(result, packed.Count(), packed.Pointers, packed.Values(), GeneratePlan, plan,
                               sendProgress, sendDataLost, sendLog);
            FRowsAffected += s.RowsAffected();
            FExecutionTime += s.ExecutionTime();
            FPlan.Add(FromEngine(plan));
            removeHandlers();
        } catch (const rtl::Exception& error) {
            removeHandlers();
            result = nullptr;
            bool handled = false;
            if (OnQueryError) {
                OnQueryError(this, error, action);
                handled = true;
            }
            if (!handled || action == aaAbort) {
                TQUELDADatabase* database = Database();
                if (database != nullptr && database->InTransaction() && transactionStarted)
                    database->Rollback();
                if (!handled)
                    throw;
                throw rtl::EAbort();
            }
            if (action == aaRetry)
                FScan = FSaveScan;
        }
        if (AfterExecute)
            AfterExecute(this);
        if (!moreText())
            break;
        ParseSQLText(ParamCheck);
        skipBlank();
        if (IsBlankStatement(FText))
            break;
        UnPrepare();
    }
    if (result != nullptr && result->ReadOnly())
        FReadOnly = true;
    return result;
}

void TQUELDAQuery::ExecSQL()
{
    CheckInactive();
    SetDBFlag(kQueryOpenFlag, true);
    try {
        TQUELDACursor* result = ExecuteStatements();
        if (FStmtHandle && FStmtHandle->StatementType() == kQuerySelect && result != nullptr) {
            FExistingHandle = result;
            FUseExistingHandle = true;
            kvx::TScopeGuard plain([this] {
                FUseExistingHandle = false;
                FExistingHandle = nullptr;
            });
            Open();
        } else {
            ReleaseFlag(kQueryOpenFlag);
        }
    } catch (...) {
        ReleaseFlag(kQueryOpenFlag);
        throw;
    }
}

std::unique_ptr<TQUELDACursor> TQUELDAQuery::CreateHandle()
{
    TQUELDACursor* cursor = FUseExistingHandle ? FExistingHandle : ExecuteStatements();
    // The statement owns its result; DisposeHandle only lets go of it.
    return std::unique_ptr<TQUELDACursor>(cursor);
}

void TQUELDAQuery::DisposeHandle()
{
    (void)FHandle.release();
    TQUELDADBDataSet::DisposeHandle();
}

void TQUELDAQuery::SaveToTable(const std::string& NewDatabaseName, const std::string& NewTableName)
{
    if (!FStmtHandle || !Active() || FHandle == nullptr)
        return;
    TQUELDAStatementManager& s = *FStmtHandle;
    if (OnSaveProgress)
        s.OnProgress = [this](std::uint16_t percent) { OnSaveProgress(this, percent); };
    kvx::TScopeGuard unhook([&s] { s.OnProgress = nullptr; });
    s.SaveResultToTable(ToEngine(NewDatabaseName), ToEngine(NewTableName), static_cast<bool>(OnSaveProgress));
}
