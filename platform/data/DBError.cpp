// Dataset framework: raising the platform's database error.
#include "platform/data/DBError.h"

#include "platform/data/Component.h"
#include "platform/data/DBConsts.h"

namespace data {

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args)
{
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Only the format is scanned, so a "%s" inside an argument stays as text. Markers beyond
        // the last argument are copied unchanged, and surplus arguments are ignored.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

namespace {
TExceptionHandler& Handler()
{
    // Created on first use, so a handler can be set even during static initialization.
    static TExceptionHandler handler;
    return handler;
}
} // namespace

void SetApplicationExceptionHandler(TExceptionHandler handler)
{
    Handler() = std::move(handler);
}

void ApplicationHandleException()
{
    // Must run inside a catch block, since current_exception is null elsewhere. Without a handler
    // nothing happens.
    if (Handler())
        Handler()(std::current_exception());
}

void DatabaseError(std::string_view message, const TComponent* component)
{
    // A named component is put in front: "Kunden" with SFieldNameMissing gives "Kunden: Feldname
    // fehlt".
    if (component && !component->Name().empty())
        throw EDatabaseError(component->Name() + ": " + std::string(message));
    throw EDatabaseError(std::string(message));
}

void DatabaseErrorFmt(std::string_view format, std::initializer_list<std::string_view> args,
                      const TComponent* component)
{
    DatabaseError(FormatText(format, args), component);
}

} // namespace data
