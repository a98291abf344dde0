// Calls of the engine's trigger and error hooks: a hook runs with its
// session's inside-engine flag set, so that what the hook does through the
// engine is known to come from inside an engine operation. A hook that
// raises propagates to the operation that fired it.
#pragma once

#include <utility>

// Calls hook() with insideEngine set; afterwards (also when the hook raises)
// the flag is cleared again unless it was set before the call. Nothing
// happens without a hook.
template <class Hook>
void QUELDACallInsideEngine(bool& insideEngine, const Hook& hook)
{
    if (!hook)
        return;
    const bool wasInside = insideEngine;
    insideEngine = true;
    struct TRestore {
        bool& flag;
        bool keep;
        ~TRestore()
        {
            if (!keep)
                flag = false;
        }
    } restore{insideEngine, wasInside};
    hook();
}
