// Runtime stand-ins: the exception roots that engine and program code raise.
// Every error the system raises derives from rtl::Exception; EAbort is the
// silent abort (a declined prompt), EConvertError a failed text conversion.
#pragma once

#include <stdexcept>
#include <string>

namespace rtl {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    // The message as the system shows it (8-bit text of the raising layer).
    std::string Message() const { return what(); }
};

// Silent abort: callers end the operation without showing a message.
class EAbort : public Exception {
public:
    explicit EAbort(const std::string& message = "Operation aborted") : Exception(message) {}
};

// A text could not be converted to a number, date, time or Boolean.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

} // namespace rtl
