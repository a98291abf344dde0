// The record numbers of an index's entries in the index's order, read from
// its pages alone: no record is read, no key compared. A reader that needs
// rows in an index's order but reads them in the table's physical order
// (a scan reads each block once) learns each row's place from it.
#pragma once

#include <cstdint>
#include <vector>

class TQUELDACursor;

namespace kvx {

// Fills `numbers` with the record number of every entry of the cursor's
// index at `indexPos`, under one read lock of the table (so that no
// other process changes it meanwhile), from the leftmost leaf along the
// leaves' right links. False, with `numbers` empty, when a page could not
// be read as the walk found it or the leaves do not hold together (more
// entries than records); the caller then orders the rows itself. The
// cursor's index is selected again afterwards.
bool ReadIndexRecordOrder(TQUELDACursor& cursor, std::uint8_t indexPos, std::vector<std::int32_t>& numbers);

} // namespace kvx
