// What a cursor of a remote session keeps of its server twin: the twin's
// handle, the record count and bookmark the server reported, the header of
// the last request that can invalidate read-ahead records, a private copy of
// a reply, and the handlers the server's callbacks reach.
#pragma once

#include "engine/foundation/remote/WireCodec.h"
#include "engine/foundation/session/SessionLinks.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

class TQUELDACursor;

// A callback filter of a cursor: true when the record passes.
using TQUELDACursorFilterEvent = std::function<bool(TQUELDACursor& Cursor, std::int32_t RecordSize,
                                                    const void* RecordBuffer, std::int32_t RecordNum)>;

// Decides what the server does with a record operation that failed on a
// cached-updates table: Response starts at 0.
using TQUELDACacheErrorEvent =
    std::function<void(std::int32_t RecordNumber, const std::vector<std::uint8_t>& RecordBuffer,
                       const std::vector<std::uint8_t>& OldRecordBuffer, const std::exception& E,
                       std::uint8_t OperationType, bool Retrying, std::uint8_t& Response)>;

struct TQUELDACursorRemoteState {
    std::int32_t RemoteID = 0;
    std::int32_t RecordCount = 0;
    std::vector<std::uint8_t> BookmarkBuffer;
    TQUELDARequestHeader LastRequestHeader;
    TQUELDAWireCodec::SavedReply LocalReply;
    TQUELDAProgressEvent OnProgress;
    TQUELDASteppedProgressEvent OnSteppedProgress;
    TQUELDALogEvent OnLog;
    TQUELDADataLostEvent OnDataLost;
    // The cursor's callback filter, asked for each record the server offers.
    TQUELDACursorFilterEvent CallbackFilter;
    TQUELDACacheErrorEvent OnCacheError;
};
