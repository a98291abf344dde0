// The engine manager's error machinery: the pending OS and socket error
// numbers of each thread, the last error's context under the error section,
// and RaiseError, through which every engine failure is thrown.
#include "engine/foundation/manager/EngineManager.h"

#include "engine/foundation/os/OS.h"

#include <utility>

namespace {
using Context = kvx::EngineErrorContext;
} // namespace

// Each thread has its own copy, starting at 0, so a number stored by one thread cannot end up in
// an error that another thread raises.
thread_local std::int32_t TQUELDAEngineManager::FOSErrorNumber = 0;
thread_local std::int32_t TQUELDAEngineManager::FSocketErrorNumber = 0;
// Unlike the two pending numbers it outlives the throw, until the next RaiseError on this thread
// overwrites it, with 0 if nothing was pending then.
thread_local std::int32_t TQUELDAEngineManager::FRaisedOSErrorNumber = 0;

std::uint16_t TQUELDAEngineManager::OSError()
{
    // Read before anything else, since a further system call could replace the thread's last
    // error.
    const int error = OSLastError();
    FOSErrorNumber = error;
    return kvx::EngineErrorOfOSError(error);
}

void TQUELDAEngineManager::SetSocketErrorNumber(std::int32_t ErrorCode)
{
    FSocketErrorNumber = ErrorCode;
}

void TQUELDAEngineManager::RaiseError(std::uint16_t ErrorCode, kvx::EngineErrorDetails Details)
{
    kvx::EngineErrorContext context;
    // Fills only the details part of the context; the three numbers follow from the code and this
    // thread's pending values.
    static_cast<kvx::EngineErrorDetails&>(context) = std::move(Details);
    context.ErrorNumber = ErrorCode;
    context.OSErrorNumber = FOSErrorNumber;
    context.SocketErrorNumber = FSocketErrorNumber;
    // Must come before the reset below. With 5 pending, the context and this field get 5; a second
    // RaiseError with no new OS error gives both 0.
    FRaisedOSErrorNumber = FOSErrorNumber;
    FOSErrorNumber = 0;
    FSocketErrorNumber = 0;
    {
        // The inner block frees the mutex before the throw. The context is copied here because the
        // exception takes the original by move.
        std::lock_guard lock(FErrorSection);
        FLastError = context;
    }
    throw EQUELDAEngineError(std::move(context));
}

void TQUELDAEngineManager::RaiseFileError(std::uint16_t ErrorCode, kvx::EngineErrorDetails Details)
{
    // Called only to store the pending number; the engine code it returns is dropped in favour of
    // the caller's ErrorCode.
    OSError();
    RaiseError(ErrorCode, std::move(Details));
}

std::string TQUELDAEngineManager::GetErrorString(std::uint16_t ErrorCode) const
{
    // The context is whichever error was recorded last in the process, so its names may belong to
    // another error than ErrorCode.
    return kvx::ErrorText(ErrorCode, LastError());
}

std::string TQUELDAEngineManager::TranslateErrorConstant(std::uint16_t Value) const
{
    return kvx::ErrorConstantName(Value);
}

std::uint16_t TQUELDAEngineManager::ConvertExceptionToCode(const std::exception& E) const
{
    // The pointer form of the cast yields null for a foreign exception instead of throwing.
    if (const auto* engineError = dynamic_cast<const EQUELDAEngineError*>(&E))
        return engineError->ErrorCode();
    return QUELDA_OSUNKNOWN;
}

std::string TQUELDAEngineManager::TranslateRequestConstant(std::uint16_t Value) const
{
    return kvx::RequestName(Value);
}

kvx::EngineErrorContext TQUELDAEngineManager::LastError() const
{
    // The copy returned is made before the guard is released.
    std::lock_guard lock(FErrorSection);
    return FLastError;
}

// Each of these getters locks on its own, so two calls in a row can describe different errors if
// another thread raises in between; LastError gives one consistent set.
std::uint16_t TQUELDAEngineManager::LastErrorNumber() const { return Read(&Context::ErrorNumber); }
std::int32_t TQUELDAEngineManager::LastOSErrorNumber() const
{
    return Read(&Context::OSErrorNumber);
}
std::int32_t TQUELDAEngineManager::LastSocketErrorNumber() const
{
    return Read(&Context::SocketErrorNumber);
}
std::string TQUELDAEngineManager::LastErrorRemoteName() const { return Read(&Context::RemoteName); }
std::string TQUELDAEngineManager::LastErrorUserName() const { return Read(&Context::UserName); }
std::string TQUELDAEngineManager::LastErrorDatabaseName() const
{
    return Read(&Context::DatabaseName);
}
std::string TQUELDAEngineManager::LastErrorTableName() const { return Read(&Context::TableName); }
std::string TQUELDAEngineManager::LastErrorFieldName() const { return Read(&Context::FieldName); }
std::string TQUELDAEngineManager::LastErrorIndexName() const { return Read(&Context::IndexName); }
std::string TQUELDAEngineManager::LastErrorMessage() const { return Read(&Context::Message); }
std::string TQUELDAEngineManager::LastErrorProcedureName() const
{
    return Read(&Context::ProcedureName);
}
std::string TQUELDAEngineManager::LastErrorEventName() const { return Read(&Context::EventName); }
std::int32_t TQUELDAEngineManager::LastErrorLine() const { return Read(&Context::Line); }
std::int32_t TQUELDAEngineManager::LastErrorColumn() const { return Read(&Context::Column); }
std::int32_t TQUELDAEngineManager::LastErrorSessionID() const { return Read(&Context::SessionID); }

TQUELDAEngineManager& GetEngineManager()
{
    // Built on the first call, which C++ makes safe when several threads arrive at once.
    static TQUELDAEngineManager manager;
    return manager;
}
