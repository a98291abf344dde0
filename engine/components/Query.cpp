// Engine components: the query — scan, preparation and the script run.
#include "engine/components/Query.h"

#include "engine/components/Database.h"
#include "engine/components/Session.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/maintenance/TableStream.h"
#include "engine/storage/maintenance/TextImportExport.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "platform/data/DBConsts.h"
#include "platform/data/DBError.h"
#include "platform/rtl/Win1252.h"

#include <cctype>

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
    Destroying();
    FDataLink.SetDataSource(nullptr);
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
        if (DataSource() != nullptr)
            SetParamsFromMaster();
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
    // A START TRANSACTION counts once it has run (ExecuteStatements): a
    // refused one started nothing of this run's.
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
            FParams.PackParamDefinitions(FPackedParams);
            const TQUELDAPackedParams& packed = FPackedParams;
            std::string plan;
            result = nullptr;
            s.ExecuteStatement(result, packed.Count(), packed.Pointers, packed.Values(), GeneratePlan, plan,
                               sendProgress, sendDataLost, sendLog);
            // This run's own transaction, which an unhandled error of a later
            // statement rolls back; one open before the run stays its
            // owner's to end (a second START is refused and starts none).
            if (s.StatementType() == kQueryStartTransaction)
                transactionStarted = true;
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
                if (database != nullptr && database->InTransaction() && transactionStarted) {
                    try {
                        database->Rollback();
                    } catch (...) {
                        // The statement's own error is the one to report.
                    }
                }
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
    // In a remote session a database component's name is only this
    // program's alias: the server knows the database by its remote name.
    std::string target = NewDatabaseName;
    if (TQUELDASession* session = DBSession(); session != nullptr && session->SessionType() == stRemote)
        if (TQUELDADatabase* database = session->FindDatabase(NewDatabaseName);
            database != nullptr && !database->RemoteDatabase().empty())
            target = database->RemoteDatabase();
    s.SaveResultToTable(ToEngine(target), ToEngine(NewTableName), static_cast<bool>(OnSaveProgress));
}

// ---- master and detail ---------------------------------------------------------------

void TQUELDAQuery::SetDataSource(data::TDataSource* source)
{
    if (source != nullptr && IsLinkedTo(source))
        data::DatabaseError(data::SCircularDataLinks, this);
    FDataLink.SetDataSource(source);
}

void TQUELDAQuery::SetParamsFromMaster()
{
    data::TDataSource* source = DataSource();
    if (source == nullptr || source->DataSet() == nullptr)
        return;
    data::TDataSet& master = *source->DataSet();
    master.FieldDefs().Update();
    for (int i = 0; i < FParams.Count(); ++i) {
        data::TParam* p = FParams.Items(i);
        if (p->Bound())
            continue;
        p->AssignField(master.FieldByName(p->Name()));
        p->SetBound(false);
    }
}

void TQUELDAQuery::RefreshFromMaster()
{
    DisableControls();
    kvx::TScopeGuard enable([this] { EnableControls(); });
    data::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    if (master != nullptr && master->Active() && master->State() != data::dsSetKey) {
        Close();
        Open();
    }
}

void TQUELDAQuery::GetDetailLinkFields(std::vector<data::TField*>& masterFields,
                                       std::vector<data::TField*>& detailFields)
{
    masterFields.clear();
    detailFields.clear();
    data::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    if (master == nullptr)
        return;
    for (int i = 0; i < FParams.Count(); ++i) {
        const std::string& name = FParams.data::TParams::Items(i)->Name();
        if (data::TField* m = master->FindField(name)) {
            masterFields.push_back(m);
            if (data::TField* d = FindField(name))
                detailFields.push_back(d);
        }
    }
}

void TQUELDAQueryDataLink::ActiveChanged()
{
    if (FQuery->Active())
        FQuery->RefreshFromMaster();
}

void TQUELDAQueryDataLink::CheckBrowseMode()
{
    if (FQuery->Active())
        FQuery->CheckBrowseMode();
}

void TQUELDAQueryDataLink::RecordChanged(data::TField* field)
{
    if (field == nullptr && FQuery->Active())
        FQuery->RefreshFromMaster();
}

data::TDataSet* TQUELDAQueryDataLink::GetDetailDataSet()
{
    return FQuery;
}

// ---- provider support ------------------------------------------------------------------

std::string TQUELDAQuery::PSGetTableName()
{
    // The name after the first FROM outside literals and comments.
    const std::string text = FSQL.Text();
    std::size_t i = 0;
    auto word = [&](std::size_t at) {
        std::size_t end = at;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_' ||
                                     static_cast<unsigned char>(text[end]) >= 128))
            ++end;
        return end;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            const std::size_t close = text.find(c, i + 1);
            i = close == std::string::npos ? text.size() : close + 1;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            const std::size_t eol = text.find('\n', i);
            i = eol == std::string::npos ? text.size() : eol + 1;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t close = text.find("*/", i + 2);
            i = close == std::string::npos ? text.size() : close + 2;
        } else if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
            const std::size_t end = word(i);
            if (rtl::SameText(std::string_view(text).substr(i, end - i), "FROM")) {
                std::size_t at = end;
                while (at < text.size() && static_cast<unsigned char>(text[at]) <= 32)
                    ++at;
                if (at < text.size() && (text[at] == '"' || text[at] == '[')) {
                    const char close = text[at] == '"' ? '"' : ']';
                    const std::size_t stop = text.find(close, at + 1);
                    return text.substr(at + 1, stop == std::string::npos ? std::string::npos : stop - at - 1);
                }
                return text.substr(at, word(at) - at);
            }
            i = end;
        } else {
            ++i;
        }
    }
    return {};
}

void TQUELDAQuery::PSSetCommandText(const std::string& text)
{
    if (!text.empty())
        SetSQLText(text);
}

data::TParams* TQUELDAQuery::PSGetParams()
{
    FPSParams.Assign(&FParams);
    return &FPSParams;
}

void TQUELDAQuery::PSSetParams(data::TParams* params)
{
    if (params != nullptr && params->Count() > 0)
        FParams.Assign(params);
    Close();
}

// ---- transfers of the result -----------------------------------------------------------

std::uint16_t TQUELDAQuery::ProgressStep() const
{
    TQUELDASession* session = DBSession();
    return session != nullptr && session->HandleIfActive() != nullptr ? session->HandleIfActive()->ProgressPercent()
                                                                      : 5;
}

std::vector<const TQUELDAFieldDefinition*> TQUELDAQuery::TransferFields(const rtl::TStringList* Names, bool MustExist)
{
    TQUELDACursor& cursor = *FHandle;
    if (Names != nullptr && Names->Count() > 1024)
        GetEngineManager().RaiseError(9492, {.TableName = cursor.TableName()});
    std::vector<const TQUELDAFieldDefinition*> fields;
    if (Names == nullptr || Names->Count() == 0) {
        for (std::uint16_t i = 1; i <= cursor.FieldCount(); ++i)
            fields.push_back(cursor.GetFieldDefinition(i));
        return fields;
    }
    for (int i = 0; i < Names->Count(); ++i) {
        const std::string name = ToEngine(Names->Strings(i));
        if (MustExist)
            fields.push_back(cursor.GetFieldDefinitionByName(name));
        else
            fields.push_back(cursor.FieldExists(name) ? cursor.GetFieldDefinitionByName(name) : nullptr);
    }
    return fields;
}

void TQUELDAQuery::AfterTransfer()
{
    CursorPosChanged();
    UpdateCursorPos();
    Resync(data::TResyncMode{});
}

void TQUELDAQuery::ImportTable(const std::string& FileToImport, char Delimiter, bool ReadHeaders,
                               const rtl::TStringList* FieldsToImport, const std::string& DateFormat,
                               const std::string& TimeFormat, char DecSeparator)
{
    CheckActive();
    CheckBrowseMode();
    std::vector<const TQUELDAFieldDefinition*> fields;
    if (!ReadHeaders)
        fields = TransferFields(FieldsToImport, false);
    kvx::TScopeGuard after([this] { AfterTransfer(); });
    ::ImportTable(*FHandle, ToEngine(kvx::components::SlashPath(FileToImport)), Delimiter, fields, DateFormat,
                  TimeFormat, DecSeparator, ReadHeaders, ProgressStep(), [&](std::uint16_t p) {
                      if (OnImportProgress)
                          OnImportProgress(this, p);
                  });
}

void TQUELDAQuery::ExportTable(const std::string& ExportToFile, char Delimiter, bool WriteHeaders,
                               const rtl::TStringList* FieldsToExport, const std::string& DateFormat,
                               const std::string& TimeFormat, char DecSeparator)
{
    CheckActive();
    CheckBrowseMode();
    const std::vector<const TQUELDAFieldDefinition*> fields = TransferFields(FieldsToExport, true);
    kvx::TScopeGuard after([this] {
        CursorPosChanged();
        UpdateCursorPos();
    });
    ::ExportTable(*FHandle, ToEngine(kvx::components::SlashPath(ExportToFile)), Delimiter, fields, DateFormat,
                  TimeFormat, DecSeparator, WriteHeaders, ProgressStep(), [&](std::uint16_t p) {
                      if (OnExportProgress)
                          OnExportProgress(this, p);
                  });
}

void TQUELDAQuery::LoadFromStream(data::TStream& SourceStream)
{
    CheckActive();
    CheckBrowseMode();
    SourceStream.SetPosition(0);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(SourceStream.Size()));
    if (!block.empty())
        SourceStream.ReadBuffer(block.data(), static_cast<std::int64_t>(block.size()));
    kvx::TScopeGuard after([this] { AfterTransfer(); });
    ::LoadFromStream(*FHandle, block.data(), static_cast<std::int32_t>(block.size()), 0, ProgressStep(),
                     [&](std::uint16_t p) {
                         if (OnLoadFromStreamProgress)
                             OnLoadFromStreamProgress(this, p);
                     });
}

void TQUELDAQuery::SaveToStream(data::TStream& DestStream)
{
    CheckActive();
    const std::vector<std::uint8_t> block = ::SaveToStream(*FHandle, 0, ProgressStep(), [&](std::uint16_t p) {
        if (OnSaveToStreamProgress)
            OnSaveToStreamProgress(this, p);
    });
    CursorPosChanged();
    UpdateCursorPos();
    DestStream.SetSize(0);
    DestStream.SetPosition(0);
    if (!block.empty())
        DestStream.WriteBuffer(block.data(), static_cast<std::int64_t>(block.size()));
}
