// How often a cursor may start a B-tree walk over because the pages it read
// disagreed (another user changed them meanwhile). Pages that keep
// disagreeing are a damaged index, not a change: the count raises 8965.
// From the first restart on, the walk holds the table's read lock (without
// strict change detection): the restart sees one state, however often other
// processes commit meanwhile.
#pragma once

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/cursor/Cursor.h"

namespace kvx {

inline constexpr int MaxIndexRetries = 1000;

class TRetryCount {
public:
    explicit TRetryCount(TQUELDACursor& cursor) : cursor_(cursor) {}
    ~TRetryCount()
    {
        if (locked_) {
            try {
                cursor_.GiveBackRetryReadLock();
            } catch (...) {
                // A refused unlock: the lock goes with the session's locks.
            }
        }
    }
    TRetryCount(const TRetryCount&) = delete;
    TRetryCount& operator=(const TRetryCount&) = delete;

    // Counts one more start; raises QUELDA_INDEXCORRUPT past the bound.
    void Next()
    {
        if (++count_ > MaxIndexRetries)
            GetEngineManager().RaiseError(QUELDA_INDEXCORRUPT, cursor_.ErrorContext());
        if (!locked_)
            locked_ = cursor_.TakeRetryReadLock();
    }

private:
    TQUELDACursor& cursor_;
    int count_ = 0;
    bool locked_ = false;
};

} // namespace kvx
