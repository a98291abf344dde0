// The remote half of a statement manager: in a remote session every
// statement operation is one request to the server's statement manager
// (RemoteStatement.cpp). A factory may be installed in its place (tests).
#pragma once

#include "engine/storage/tablefiles/FieldDefinitions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

class TQUELDAStatementManager;
class TQUELDACursor;
struct TQUELDAParameterRecord;

class TQUELDAStatementRemote {
public:
    virtual ~TQUELDAStatementRemote() = default;
    // Allocates the server's statement; returns its handle.
    virtual std::int32_t Allocate() = 0;
    // Frees the server's statement, the unpacked parameter trees and the
    // remote result; never raises.
    virtual void Free() noexcept = 0;
    virtual void Prepare(const std::string& SQLText, std::int32_t SQLLineOffset, std::int32_t SQLColumnOffset) = 0;
    virtual void Execute(TQUELDACursor*& ResultSet, std::uint16_t ParamCount,
                         std::span<const TQUELDAFieldDefinition* const> ParamDefinitions,
                         const TQUELDAParameterRecord& Parameters, bool GenPlan, std::string& PlanText,
                         bool SendProgress, bool SendDataLost, bool SendLog) = 0;
    virtual void SaveResult(const std::string& NewDatabaseName, const std::string& NewTableName,
                            bool SendProgress) = 0;
    // The client-side cursor over the server's result, nullptr when none.
    virtual TQUELDACursor* ResultCursor() const = 0;
};

using TQUELDAStatementRemoteFactory =
    std::function<std::unique_ptr<TQUELDAStatementRemote>(TQUELDAStatementManager& Statement)>;

// Installs (or, with an empty factory, removes) a maker of remote halves
// that replaces the request-based one.
void SetStatementRemoteFactory(TQUELDAStatementRemoteFactory Factory);
// The remote half for a statement of a remote session: the installed
// factory's, else the one that sends requests through the session's
// connection.
std::unique_ptr<TQUELDAStatementRemote> CreateStatementRemote(TQUELDAStatementManager& Statement);
// The request-based remote half (RemoteStatement.cpp).
std::unique_ptr<TQUELDAStatementRemote> CreateRequestStatementRemote(TQUELDAStatementManager& Statement);
