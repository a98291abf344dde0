// The remote half of a statement manager: in a remote session every
// statement operation is one request to the server's statement manager.
// The remote client supplies the implementation through the factory; until
// one is installed a remote session cannot run statements (11280).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TQUELDAStatementManager;

class TQUELDAStatementRemote {
public:
    virtual ~TQUELDAStatementRemote() = default;
    // Allocates the server's statement; returns its handle.
    virtual std::int32_t Allocate() = 0;
    // Frees the server's statement and closes the remote result; never raises.
    virtual void Free() noexcept = 0;
    virtual void Prepare(const std::string& SQLText, std::int32_t SQLLineOffset, std::int32_t SQLColumnOffset) = 0;
};

using TQUELDAStatementRemoteFactory =
    std::function<std::unique_ptr<TQUELDAStatementRemote>(TQUELDAStatementManager& Statement)>;

// Installs (or, with an empty factory, removes) the remote half's maker.
void SetStatementRemoteFactory(TQUELDAStatementRemoteFactory Factory);
// The remote half for a statement of a remote session: raises 11280 when
// no factory is installed.
std::unique_ptr<TQUELDAStatementRemote> CreateStatementRemote(TQUELDAStatementManager& Statement);
