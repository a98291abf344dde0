// Small helpers of the B-tree's key maintenance: moving entries between
// pages, rebuilding a leaf's compression counts, and going one level up the
// descent path for the length of a scope.
#pragma once

#include "engine/storage/cursor/Cursor.h"

namespace kvx {

// Inserts entry `from` of `source` (key, number, lower count) after entry
// `after` of `dest` (0: in front).
inline void InsertEntry(TQUELDAPage& dest, int after, TQUELDAPage& source, int from)
{
    int at = after;
    dest.InsertKey(source.GetKey(from), at);
    dest.SetRecordNumber(at, source.GetRecordNumber(from));
    dest.SetLowerKeyCount(at, source.GetLowerKeyCount(from));
}

inline void AppendEntry(TQUELDAPage& dest, TQUELDAPage& source, int from)
{
    InsertEntry(dest, dest.NumberOfKeys(), source, from);
}

// Duplicate and trailing counts and the packed size of a leaf, from scratch.
inline void RebuildCompression(TQUELDAPage& page)
{
    if (!page.IsLeaf() || page.KeyFormat().CompressionType == 0) {
        page.RecalcCompressedSize();
        return;
    }
    page.RebuildCompressionCounts();
    page.RecalcCompressedSize();
}

// One level up the cursor's descent path, back down when the scope ends.
class TLevelUp {
public:
    explicit TLevelUp(TQUELDACursor& cursor) : cursor_(cursor), level_(cursor.CurIndexLevel())
    {
        cursor_.AscendLevel();
    }
    ~TLevelUp() { cursor_.SetCurIndexLevel(level_); }
    TLevelUp(const TLevelUp&) = delete;
    TLevelUp& operator=(const TLevelUp&) = delete;

private:
    TQUELDACursor& cursor_;
    std::uint8_t level_;
};

} // namespace kvx
