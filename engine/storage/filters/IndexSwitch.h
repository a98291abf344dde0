// A temporary switch of a cursor's key information to another index, used
// by the filter optimiser and the filter bitmaps: the cursor's position is
// left alone and its key information comes back when the scope ends,
// errors included.
#pragma once

#include "engine/storage/cursor/Cursor.h"

// Switches the cursor's key information to another index for a while; the
// cursor's position is left alone and the key information comes back when
// the scope ends.
class TQUELDAIndexSwitch {
public:
    explicit TQUELDAIndexSwitch(TQUELDACursor& cursor) : FCursor(cursor), FSaved(cursor.FKey) {}
    ~TQUELDAIndexSwitch() { FCursor.FKey = FSaved; }
    TQUELDAIndexSwitch(const TQUELDAIndexSwitch&) = delete;
    TQUELDAIndexSwitch& operator=(const TQUELDAIndexSwitch&) = delete;
    void To(std::uint8_t indexPos)
    {
        if (FCursor.FKey.IndexPos == indexPos)
            return;
        FCursor.FKey.IndexPos = indexPos;
        FCursor.LoadIndexInfo();
    }

private:
    TQUELDACursor& FCursor;
    TQUELDAKeyInfo FSaved;
};

