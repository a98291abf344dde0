// Scope guards: the log of cleanup failures that could not be raised.
#include "engine/foundation/objects/ScopeGuard.h"

#include <iostream>

namespace kvx {

void LogCleanupFailure(std::string_view message, bool otherErrorInFlight) noexcept
{
    try {
        std::cerr << (otherErrorInFlight ? "KVX engine: cleanup failed while another error was raised: "
                                         : "KVX engine: cleanup failed when its scope was left: ")
                  << message << std::endl;
    } catch (...) {
        // Nowhere left to report to.
    }
}

} // namespace kvx
