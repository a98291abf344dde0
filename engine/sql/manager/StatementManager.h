// The statement manager: the engine's handle for one SQL statement against
// one open database. The query component and the server's statement
// requests create one per statement text, prepare it once, execute it any
// number of times with new parameter values, optionally save its result
// into a table, and free it. Locally it owns the expression parser, the
// expression verifier and the query manager; a remote session's statement
// runs on the server through the remote half (StatementRemote.h).
//
// Used by one thread at a time; it takes no lock of its own. Parse and type
// errors raise 11949, execution errors 11950 (ExecuteError); storage errors
// pass through with their own codes.
#pragma once

#include "engine/expr/parser/ExprParser.h"
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/foundation/session/SessionLinks.h"
#include "engine/sql/manager/QueryManager.h"
#include "engine/sql/manager/StatementRemote.h"
#include "engine/storage/managers/DatabaseStatement.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "platform/rtl/StringList.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TQUELDADatabaseManager;
class TQUELDASessionManager;
class TQUELDACursor;

// Parameter values of an execution: the record that holds each parameter
// at its definition's Offset (a null byte, 1 present / 0 NULL, then DataSize
// bytes of value), and the byte blocks of BLOB parameters. A BLOB
// parameter's value (DataSize 8) is its 32-bit length and a 32-bit handle:
// the 1-based number of its block here (0 only with length 0). Nothing in
// a record is ever a native pointer.
struct TQUELDAParameterRecord {
    std::span<const std::uint8_t> Record;
    std::span<const std::string> BlobBlocks;
};

class TQUELDAStatementManager : public TQUELDADatabaseStatement,
                                public TQUELDAExprParserOwner,
                                public TQUELDAExprVerifierOwner {
public:
    // A statement of the database, registered with it (AddStatementManager).
    // A remote session gets the remote half; without a remote client that
    // raises 11280 and nothing is registered.
    explicit TQUELDAStatementManager(TQUELDADatabaseManager& Owner);
    // Unregisters from the database, then Reset.
    ~TQUELDAStatementManager() override;
    TQUELDAStatementManager(const TQUELDAStatementManager&) = delete;
    TQUELDAStatementManager& operator=(const TQUELDAStatementManager&) = delete;

    // Frees the parsed state (query manager with its result, parser,
    // verifier, plan) and the parameter list; ParametersCount keeps its
    // value. The statement must be prepared again before it can run. Never
    // raises.
    void Reset() override;

    // Parses and prepares one statement. The first line of the text is line
    // SQLLineOffset, columns on it count from SQLColumnOffset (0-based
    // position plus the offset); later lines count upward with columns from
    // 1. Every preparation starts from a fresh query manager. Raises 11949
    // (parse and type errors, with line and column), and the errors of
    // opening tables; a failed preparation leaves the statement unprepared.
    void PrepareStatement(const std::string& SQLText, std::int32_t SQLLineOffset = 1,
                          std::int32_t SQLColumnOffset = 1);
    // The first half of PrepareStatement: parses into a fresh query manager
    // (statement type set) without binding names or opening tables. The
    // statement stays unprepared. Local sessions only (11280 otherwise).
    void ParseStatement(const std::string& SQLText, std::int32_t SQLLineOffset = 1,
                        std::int32_t SQLColumnOffset = 1);
    // Runs the prepared statement: binds the parameters (11950 for a bad
    // definition, nothing bound then), executes, calls the engine's SQL
    // trigger. ResultSet receives the result cursor of a SELECT, else
    // nullptr; PlanText the plan when GenPlan, else "". 11950 when the
    // statement is not prepared.
    void ExecuteStatement(TQUELDACursor*& ResultSet, std::uint16_t ParamCount,
                          std::span<const TQUELDAFieldDefinition* const> ParamDefinitions,
                          const TQUELDAParameterRecord& Parameters, bool GenPlan, std::string& PlanText,
                          bool SendProgress = false, bool SendDataLost = false, bool SendLog = false);
    // Binds definitions 0 .. min(ParamCount, parameters) - 1 to the "?"
    // tokens in text order; surplus definitions are ignored and surplus
    // tokens keep their value. Every definition used is checked first: its
    // type is known, DataSize fits the type, the value lies inside the
    // record, a text ends within DataSize, a BLOB's handle and length match
    // a block passed. A bad one raises 11950 naming the parameter ("?" and
    // its 1-based number) and no token changes. Returns 0.
    std::uint16_t SetStatementParameters(std::uint16_t ParamCount,
                                         std::span<const TQUELDAFieldDefinition* const> ParamDefinitions,
                                         const TQUELDAParameterRecord& Parameters);
    // Copies the executed statement's result into a new table. 11950 when
    // the statement is not prepared.
    void SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                           bool SendProgress = false);
    // Raises 11950 "SQL execution error - <ErrorMessage>" with the database
    // name; never returns.
    [[noreturn]] void ExecuteError(const std::string& ErrorMessage) const;

    // --- Event forwarders (the handler runs only when assigned) ----------------------------------
    void DoAbortProgress(std::uint16_t PercentDone, bool& Abort);
    void DoProgress(std::uint16_t PercentDone);
    void DoSteppedProgress(const std::string& Step, std::uint16_t PercentDone);
    void DoDataLost(std::uint8_t Cause, const std::string& ContextInfo, bool& Continue, bool& StopAsking);
    void DoLog(const std::string& LogMessage);

    // --- Properties ------------------------------------------------------------------------------
    TQUELDAExprParser* ExpressionParser() const { return FExpressionParser.get(); }
    TQUELDAExprVerifier* ExpressionVerifier() const { return FExpressionVerifier.get(); }
    TQUELDAQueryManager* QueryManager() const { return FQueryManager.get(); }
    std::int32_t ParametersCount() const { return FParametersCount; }
    const std::vector<TQUELDAExprToken*>& ConstantParameters() const { return FConstantParameters; }
    TQUELDASessionManager& SessionManager() const;
    TQUELDADatabaseManager& DatabaseManager() const { return FDatabaseManager; }
    std::string ProperDatabaseName() const;
    TQUELDACursor* ResultCursor() const;
    std::uint8_t StatementType() const { return FStatementType; }
    double ExecutionTime() const { return FExecutionTime; }
    bool WantLiveResult() const { return FWantLiveResult; }
    void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
    std::int32_t MaxNumOfRows() const { return FMaxNumOfRows; }
    // Also copied into the query manager when there is one.
    void SetMaxNumOfRows(std::int32_t Value);
    bool IsLiveResult() const { return FIsLiveResult; }
    bool InPlaceResult() const { return FInplaceResult; }
    bool SelectAllColumns() const { return FSelectAllColumns; }
    const std::string& TableName() const { return FTableName; }
    std::int32_t RowsAffected() const { return FRowsAffected; }
    bool IsRemote() const;
    bool IsEncrypted() const;
    bool Connected() const;
    // 0 unless a SELECT: then the result cursor's locale.
    std::int32_t LocaleID() const;
    std::int32_t RemoteID() const { return FRemoteID; }
    std::uint16_t ProgressPercent() const;
    bool GeneratePlan() const { return FGeneratePlan; }
    const rtl::TStringList& Plan() const { return FPlan; }
    rtl::TStringList& Plan() { return FPlan; }
    // True between a successful PrepareStatement and the next Reset.
    bool Prepared() const { return FPrepared; }

    TQUELDAAbortProgressEvent OnAbortProgress;
    TQUELDAProgressEvent OnProgress;
    TQUELDASteppedProgressEvent OnSteppedProgress;
    TQUELDADataLostEvent OnDataLost;
    TQUELDALogEvent OnLog;

    // --- Parser and verifier owner -----------------------------------------------------------------
    void AddConstantParameter(TQUELDAExprToken* Parameter) override;
    TQUELDABaseObject* CreateSubQuery(TQUELDABaseObject* Context) override;
    std::string ParseSubQuery(TQUELDABaseObject* SubQuery, TQUELDAExprParser& Parser) override;
    std::string DataExtension() override;
    // The custom functions the program registered (the evaluator's host).
    bool FindCustomFunction(const std::string& Name, TQUELDAExprFunctionSignature& Signature) override;
    // Columns are bound by the query manager that verifies (FBindingQuery);
    // outside such a verification no column is known.
    bool VerifyField(TQUELDAExprToken& Field) override;
    TQUELDABaseObject* AddExtraSourceTable(const std::string& TableName) override;
    // The query manager whose tree the verifier is working on (set by
    // TQUELDAQueryManager::VerifyTree); it binds the columns.
    TQUELDAQueryManager* FBindingQuery = nullptr;
    // Counts the verifications begun: within one, the source tables of
    // every query stay as they are (a query's index of column names is
    // checked once a verification).
    std::uint64_t FBindingRound = 0;

private:
    friend class TQUELDARemoteStatement;
    // Parameter i's definition checked against the record and blocks; false
    // with the reason in Problem.
    bool CheckParameter(const TQUELDAFieldDefinition& Definition, const TQUELDAParameterRecord& Parameters,
                        std::string& Problem) const;
    void BindParameter(TQUELDAExprToken& Token, const TQUELDAFieldDefinition& Definition,
                       const TQUELDAParameterRecord& Parameters) const;
    void CreateLocalParts();
    void FreeLocalParts();
    void CheckPrepared() const;

    TQUELDADatabaseManager& FDatabaseManager;
    std::int32_t FRemoteID = 0;
    std::unique_ptr<TQUELDAStatementRemote> FRemote;
    std::unique_ptr<TQUELDAExprParser> FExpressionParser;
    std::unique_ptr<TQUELDAExprVerifier> FExpressionVerifier;
    std::unique_ptr<TQUELDAQueryManager> FQueryManager;
    // The parts are as CreateLocalParts made them: nothing has parsed into
    // them or set anything on them since, so a preparation uses them as
    // they are.
    bool FLocalPartsFresh = false;
    std::int32_t FParametersCount = 0;
    // Not owned: nodes of the query's trees, or in a remote session the
    // trees the remote half unpacked.
    std::vector<TQUELDAExprToken*> FConstantParameters;
    std::uint8_t FStatementType = 0;
    double FExecutionTime = 0;
    bool FWantLiveResult = false;
    std::int32_t FMaxNumOfRows = -1;
    bool FIsLiveResult = false;
    bool FInplaceResult = false;
    bool FSelectAllColumns = false;
    std::string FTableName;
    std::int32_t FRowsAffected = 0;
    bool FGeneratePlan = false;
    rtl::TStringList FPlan;
    bool FPrepared = false;
};
