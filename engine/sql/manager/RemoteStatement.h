// The request-based remote half of a statement manager (see
// RemoteStatement.cpp): the five statement requests, the server's
// callbacks while one runs, the parameter trees of the prepared statement
// (owned here) and the client-side objects of the remote result.
#pragma once

#include "engine/expr/tokens/ExprTree.h"
#include "engine/foundation/remote/WireCodec.h"
#include "engine/sql/manager/StatementRemote.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TQUELDARemoteClient;
class TQUELDADatabaseManager;
class TQUELDACursorDatabaseLink;

class TQUELDARemoteStatement : public TQUELDAStatementRemote {
public:
    explicit TQUELDARemoteStatement(TQUELDAStatementManager& Statement);
    // Frees whatever is left (never raises).
    ~TQUELDARemoteStatement() override;
    TQUELDARemoteStatement(const TQUELDARemoteStatement&) = delete;
    TQUELDARemoteStatement& operator=(const TQUELDARemoteStatement&) = delete;

    // Request 790 with the database's handle.
    std::int32_t Allocate() override;
    // Request 820 (failures, a lost connection among them, are swallowed),
    // then the parameter trees and the remote result.
    void Free() noexcept override;
    // Request 800. The reply's parameter trees replace those of any earlier
    // preparation; a SELECT's result is opened on the client.
    void Prepare(const std::string& SQLText, std::int32_t SQLLineOffset, std::int32_t SQLColumnOffset) override;
    // Request 810; a SELECT's result cursor is refreshed and returned, the
    // transaction statements are mirrored on the client's database without
    // a request of their own.
    void Execute(TQUELDACursor*& ResultSet, std::uint16_t ParamCount,
                 std::span<const TQUELDAFieldDefinition* const> ParamDefinitions,
                 const TQUELDAParameterRecord& Parameters, bool GenPlan, std::string& PlanText, bool SendProgress,
                 bool SendDataLost, bool SendLog) override;
    // Request 830.
    void SaveResult(const std::string& NewDatabaseName, const std::string& NewTableName,
                    bool SendProgress) override;
    TQUELDACursor* ResultCursor() const override { return FRemoteResultCursor.get(); }
    const std::string& ResultDatabaseName() const { return FRemoteResultDatabaseManagerName; }

private:
    TQUELDARemoteClient& Client() const;
    TQUELDAWireCodec& Codec() const;
    std::int64_t ServerVersion() const;
    // One exchange under the session's remote-request lock: code, handle
    // (the database's for 790, else the statement's), Items; the reply's
    // error raised, then Reply reads the answer.
    void Request(std::uint16_t Code, const std::function<void()>& Items,
                 const std::function<void()>& Reply = nullptr);
    // Receives until a reply that is not a callback of kind 2 to 6 arrives;
    // kinds 3 and 6 are answered with request 780.
    void ReceiveWithCallbacks();
    void UnpackPrepareReply();
    void OpenRemoteResultCursor();
    void RefreshRemoteResultCursor();
    void CloseRemoteResultCursor() noexcept;
    void FreeConstantParameters() noexcept;
    void MirrorTransaction(const std::vector<std::string>& Tables);
    TQUELDAParameterBlock PackedParameters(std::uint16_t ParamCount,
                                           std::span<const TQUELDAFieldDefinition* const> ParamDefinitions,
                                           const TQUELDAParameterRecord& Parameters) const;

    TQUELDAStatementManager& FStatement;
    std::vector<ExprTreePtr> FParameterTrees;
    std::string FRemoteResultDatabaseManagerName;
    TQUELDADatabaseManager* FRemoteResultDatabaseManager = nullptr;
    std::unique_ptr<TQUELDACursorDatabaseLink> FResultLink;
    std::unique_ptr<TQUELDACursor> FRemoteResultCursor;
    std::vector<ExprTreePtr> FResultTrees;
};
