// Engine components: the query. It keeps SQL text as lines, finds the
// ":name" parameters in it, hands each statement of the text (a script of
// statements separated by ";") to the engine's statement manager, and when
// the last statement of a run is a SELECT it opens as a dataset on the
// result. Errors point into the whole text (line and column). Texts in and
// out are UTF-8; the engine sees them as 8-bit text.
#pragma once
#include "engine/components/ComponentHelpers.h"
#include "engine/components/DataSet.h"
#include "engine/components/Engine.h"
#include "engine/components/Params.h"
#include "platform/data/DataLinks.h"
#include "platform/rtl/StringList.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TQUELDAStatementManager;
class TQUELDAQuery;

// The query's link to its master: a change of the master's state or record
// runs the query again.
class TQUELDAQueryDataLink : public data::TDetailDataLink {
public:
    explicit TQUELDAQueryDataLink(TQUELDAQuery* query) : FQuery(query) {}

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void RecordChanged(data::TField* field) override;
    data::TDataSet* GetDetailDataSet() override;

private:
    TQUELDAQuery* FQuery;
};

// What a query error handler wants: go on with the next statement, run the
// failed one again, or end the run silently.
enum TAbortAction : std::uint8_t { aaContinue = 0, aaRetry = 1, aaAbort = 2 };

class TQUELDAQuery : public TQUELDADBDataSet {
public:
    using TNotifyEvent = std::function<void(TQUELDAQuery* Sender)>;
    using TAbortProgressEvent = std::function<void(TQUELDAQuery* Sender, std::uint16_t PercentDone, bool& Abort)>;
    using TSaveProgressEvent = std::function<void(TQUELDAQuery* Sender, std::uint16_t PercentDone)>;
    using TAbortErrorEvent =
        std::function<void(TQUELDAQuery* Sender, const rtl::Exception& E, TAbortAction& Action)>;

    explicit TQUELDAQuery(data::TComponent* owner = nullptr);
    ~TQUELDAQuery() override;

    std::string EngineVersion() const { return QUELDAEngineVersionText; }

    // The statement text. Setting a different text closes and unprepares,
    // rescans it (parameters rebuilt when ParamCheck; values of parameters
    // whose name stays are kept) and calls OnSQLChanged.
    const rtl::TStringList& SQL() const { return FSQL; }
    void SetSQL(const rtl::TStringList& Lines);
    void SetSQLText(std::string_view Utf8Text);

    TQUELDAParams& Params() { return FParams; }
    const TQUELDAParams& Params() const { return FParams; }
    int ParamCount() const { return FParams.Count(); }
    // "Parameter '%s' nicht gefunden" when there is none.
    data::TParam* ParamByName(std::string_view Name) const { return FParams.ParamByName(Name); }
    bool ParamCheck = true;
    bool RequestLive = false;
    std::int32_t MaxRowCount() const { return FMaxRowCount; }
    void SetMaxRowCount(std::int32_t Value);
    bool ReadOnly() const { return FReadOnly; }
    // Needs a closed query.
    void SetReadOnly(bool Value);
    bool GeneratePlan = false;
    const rtl::TStringList& Plan() const { return FPlan; }

    // Preparation of the current statement ("No SQL statement available"
    // when it is empty); needs a closed query.
    void Prepare();
    void UnPrepare();
    bool Prepared() const { return FPrepared; }
    void SetPrepared(bool Value) { Value ? Prepare() : UnPrepare(); }

    // Runs every statement of the text; the query opens on the result when
    // the last one is a SELECT.
    void ExecSQL();
    // The transfers of the open result (the table component's forms).
    void ImportTable(const std::string& FileToImport, char Delimiter = ',', bool ReadHeaders = false,
                     const rtl::TStringList* FieldsToImport = nullptr, const std::string& DateFormat = "yyyy-mm-dd",
                     const std::string& TimeFormat = "hh:nn:ss", char DecSeparator = '.');
    void ExportTable(const std::string& ExportToFile, char Delimiter = ',', bool WriteHeaders = false,
                     const rtl::TStringList* FieldsToExport = nullptr, const std::string& DateFormat = "yyyy-mm-dd",
                     const std::string& TimeFormat = "hh:nn:ss", char DecSeparator = '.');
    void LoadFromStream(data::TStream& SourceStream);
    void SaveToStream(data::TStream& DestStream);

    // Copies the open result into a new table.
    void SaveToTable(const std::string& NewDatabaseName, const std::string& NewTableName);

    // The current statement with its parameters replaced by "?".
    std::string Text() const;
    TQUELDAStatementManager* StmtHandle() const { return FStmtHandle.get(); }
    bool ResultIsLive() const;
    TSQLStatementType SQLStatementType() const;
    std::string TableName() const;
    std::int32_t LocaleID() const;
    // Summed over the statements of the last run.
    std::int32_t RowsAffected() const { return FRowsAffected; }
    double ExecutionTime() const { return FExecutionTime; }

    // Master and detail: parameters that hold no value of their own take the
    // master's field of the same name at every run. "Circular data links
    // are not allowed".
    data::TDataSource* DataSource() const { return FDataLink.DataSource(); }
    void SetDataSource(data::TDataSource* source);
    data::TDataSource* GetDataSource() const override { return FDataLink.DataSource(); }
    void GetDetailLinkFields(std::vector<data::TField*>& masterFields,
                             std::vector<data::TField*>& detailFields) override;

    // Provider support.
    std::string PSGetTableName() override;
    void PSSetCommandText(const std::string& text) override;
    void PSExecute() override { ExecSQL(); }
    data::TParams* PSGetParams() override;
    void PSSetParams(data::TParams* params) override;

    TNotifyEvent OnSQLChanged, OnGetParams, BeforeExecute, AfterExecute;
    TAbortProgressEvent OnQueryProgress;
    TSaveProgressEvent OnSaveProgress;
    TAbortErrorEvent OnQueryError;

    void CloseForDisconnect() override;

protected:
    std::unique_ptr<TQUELDACursor> CreateHandle() override;
    void DisposeHandle() override;
    bool GetCanModify() const override;

private:
    friend class TQUELDAQueryDataLink;
    void SQLChanged();
    // Parameters without a value of their own := the master's fields.
    void SetParamsFromMaster();
    void RefreshFromMaster();
    void ParseSQLText(bool CreateParams);
    void ReleaseFlag(int Flag);
    // Runs the statements; the result cursor of the last one (a SELECT), or
    // null. The cursor belongs to the statement manager.
    TQUELDACursor* ExecuteStatements();
    std::vector<const TQUELDAFieldDefinition*> TransferFields(const rtl::TStringList* Names, bool MustExist);
    void AfterTransfer();
    std::uint16_t ProgressStep() const;
    void InstallHandlers(bool& SendProgress, bool& SendDataLost, bool& SendLog, bool& TransactionStarted);

    rtl::TStringList FSQL;
    std::string FText; // 8-bit
    TQUELDAParams FParams;
    TQUELDAPackedParams FPackedParams; // the parameters' engine form, its storage kept between executions
    rtl::TStringList FPlan;
    std::unique_ptr<TQUELDAStatementManager> FStmtHandle;
    bool FPrepared = false;
    bool FReadOnly = false;
    bool FUseExistingHandle = false;
    bool FDestroying = false;
    TQUELDACursor* FExistingHandle = nullptr;
    std::int32_t FMaxRowCount = -1;
    std::int32_t FRowsAffected = 0;
    double FExecutionTime = 0;
    TQUELDAScanPosition FScan, FSaveScan;
    TQUELDAQueryDataLink FDataLink{this};
    data::TParams FPSParams;
};
