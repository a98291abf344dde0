// Test helper: the engine error code that a call raises (0 when none).
#pragma once

#include "engine/foundation/errors/Errors.h"

#include <functional>
#include <string>

namespace kvx::test {

inline int RaisedEngineError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EQUELDAEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

// The same, and the error's whole text in `text` (empty when none).
inline int RaisedEngineError(const std::function<void()>& call, std::string* text)
{
    text->clear();
    try {
        call();
    } catch (const EQUELDAEngineError& e) {
        *text = e.what();
        return e.ErrorCode();
    }
    return 0;
}

} // namespace kvx::test
