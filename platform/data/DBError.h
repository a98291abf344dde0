// Dataset framework: the platform's database error and the update error of
// providers. Every check of the framework raises EDatabaseError; the message
// names the component it was raised for ("Name: text") when that has a name.
#pragma once

#include "platform/rtl/Exceptions.h"

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace data {

class TComponent;

class EDatabaseError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// An error of a provider's update of one record, with the engine's codes.
class EUpdateError : public EDatabaseError {
public:
    EUpdateError(const std::string& message, std::string context, int errorCode, int previousError)
        : EDatabaseError(message), Context(std::move(context)), ErrorCode(errorCode),
          PreviousError(previousError) {}
    std::string Context;
    int ErrorCode;
    int PreviousError;
};

// Raise EDatabaseError with `message`, prefixed by the component's name.
[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);
// The same with the "%s" markers of `format` replaced by `args` in order.
[[noreturn]] void DatabaseErrorFmt(std::string_view format, std::initializer_list<std::string_view> args,
                                   const TComponent* component = nullptr);

// The application's handler of exceptions raised inside data-aware
// processing that must not stop it (a filter event, a control's update):
// the program installs one that shows the message. Without a handler the
// exception is dropped.
using TExceptionHandler = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionHandler(TExceptionHandler handler);
// Hands the exception being handled (inside a catch block) to the handler.
void ApplicationHandleException();

} // namespace data
