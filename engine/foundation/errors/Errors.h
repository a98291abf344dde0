// Engine errors: the one exception class through which every numbered engine
// failure reaches its caller, and the engine's error vocabulary (the text and
// constant name of every code, the names of the remote request codes).
// Errors are raised through the engine manager's RaiseError, which records
// the context as the last error and throws an exception built from it.
#pragma once

#include "engine/foundation/errors/ErrorCodes.h"
#include "platform/rtl/Exceptions.h"

#include <cstdint>
#include <string>

namespace kvx {

// What the raiser of an engine error knows about it: the names and SQL
// position it concerns (empty and 0 where they do not apply). Every field
// has a default, so a raiser names only its own:
//   GetEngineManager().RaiseError(QUELDA_KEYVIOL, {.TableName = t, .IndexName = i});
struct EngineErrorDetails {
    std::string RemoteName{};    // server address
    std::string UserName{};
    std::string DatabaseName{};
    std::string TableName{};
    std::string FieldName{};
    std::string IndexName{};
    std::string Message{};       // free text, e.g. an SQL parser message
    std::string ProcedureName{};
    std::string EventName{};     // scheduled event
    std::int32_t Line = 0;
    std::int32_t Column = 0;
    std::int32_t SessionID = 0;
};

// The context of one engine error as it was raised: the raiser's details,
// its code, and the operating-system and socket error numbers behind it
// (0 where there are none).
struct EngineErrorContext : EngineErrorDetails {
    std::uint16_t ErrorNumber = 0;
    std::int32_t OSErrorNumber = 0;
    std::int32_t SocketErrorNumber = 0;
};

// Longest error text; longer texts are cut to this many characters.
inline constexpr std::size_t MaxErrorTextLength = 254;

// The English text of ErrorCode with its placeholders filled from Context,
// at most MaxErrorTextLength characters; "An unknown error occurred" for a
// code without a text of its own.
std::string ErrorText(std::uint16_t ErrorCode, const EngineErrorContext& Context);
// The constant name of ErrorCode ("QUELDA_KEYVIOL"), empty when it has none.
std::string ErrorConstantName(std::uint16_t ErrorCode);
// The name of a remote request code ("REQUEST_LOGIN"), empty when it has none.
std::string RequestName(std::uint16_t RequestCode);

} // namespace kvx

// The engine's exception: its code, the message "QUELDA Engine Error # <code>
// <text>", and the context of the error it was raised for.
class EQUELDAEngineError : public rtl::Exception {
public:
    // The error of Context.ErrorNumber with Context's names and numbers.
    explicit EQUELDAEngineError(kvx::EngineErrorContext Context);

    std::uint16_t ErrorCode() const { return FContext.ErrorNumber; }
    std::int32_t OSErrorCode() const { return FContext.OSErrorNumber; }
    std::int32_t SocketErrorCode() const { return FContext.SocketErrorNumber; }
    const std::string& ErrorRemoteName() const { return FContext.RemoteName; }
    const std::string& ErrorUserName() const { return FContext.UserName; }
    const std::string& ErrorDatabaseName() const { return FContext.DatabaseName; }
    const std::string& ErrorTableName() const { return FContext.TableName; }
    const std::string& ErrorFieldName() const { return FContext.FieldName; }
    const std::string& ErrorIndexName() const { return FContext.IndexName; }
    const std::string& ErrorMessage() const { return FContext.Message; }
    const std::string& ErrorProcedureName() const { return FContext.ProcedureName; }
    const std::string& ErrorEventName() const { return FContext.EventName; }
    std::int32_t ErrorLine() const { return FContext.Line; }
    std::int32_t ErrorColumn() const { return FContext.Column; }
    // The whole context, to raise the error again with a name changed.
    const kvx::EngineErrorContext& Context() const { return FContext; }

private:
    kvx::EngineErrorContext FContext;
};
