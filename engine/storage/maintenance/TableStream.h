// Table streams: the records of a cursor's view written into a memory
// buffer in the engine's stream format, and such a buffer loaded into a
// table of the same or a compatible structure (fields matched by name and
// converted by type). The plain mode carries values only; the copy mode
// carries each record's number, ID, hash and status as well; the changes
// mode carries the marked records of a cached-updates holder back into the
// real table, reporting each failure to a cache-error handler.
// Used by the session's thread only.
#pragma once

#include "engine/foundation/crypto/MD5.h"
#include "engine/storage/maintenance/TableOperations.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

class TQUELDACursor;

// Stream modes.
inline constexpr std::uint8_t QUELDA_STREAMPLAIN = 0;
inline constexpr std::uint8_t QUELDA_STREAMCOPY = 1;
inline constexpr std::uint8_t QUELDA_STREAMCHANGES = 2;

// The engine version a stream writer puts into the header (× 10000); the
// one from which DataSize takes two bytes; the one from which records carry
// their hash.
inline constexpr std::int64_t QUELDAStreamVersion = 44800;
inline constexpr std::int64_t QUELDAStreamWideSizeVersion = 40200;
inline constexpr std::int64_t QUELDAStreamHashVersion = 41800;
inline constexpr std::uint16_t QUELDAStreamMaxFields = 1024;

// Record status bytes of a stream record (and of holder records).
inline constexpr std::uint8_t QUELDA_STREAMUNCHANGED = 0;
inline constexpr std::uint8_t QUELDA_STREAMDELETED = 1;
inline constexpr std::uint8_t QUELDA_STREAMCHANGED = 3;

// Operation types of a cache error.
inline constexpr std::uint8_t QUELDA_UPDATEINSERT = 0;
inline constexpr std::uint8_t QUELDA_UPDATECHANGE = 1;
inline constexpr std::uint8_t QUELDA_UPDATEDELETE = 2;

// Answers to a cache error: pass the error on, stop quietly, apply the
// record again as it stands in the record buffer; any other value skips it.
inline constexpr std::uint8_t QUELDA_CACHERAISE = 0;
inline constexpr std::uint8_t QUELDA_CACHEABORT = 1;
inline constexpr std::uint8_t QUELDA_CACHERETRY = 2;
inline constexpr std::uint8_t QUELDA_CACHESKIP = 3;

// The cache-error event: the record's number, the record size, the record
// as it was to be written, the record as stored before (for a change), the
// error, the operation type and whether this is a retry; sets response.
using TQUELDACacheErrorHandler =
    std::function<void(std::int32_t recordNumber, std::uint16_t recordSize, std::uint8_t* recordBuffer,
                       std::uint8_t* oldRecordBuffer, const std::exception& error, std::uint8_t operationType,
                       bool retrying, std::uint8_t& response)>;

// Writes the cursor's records in `mode` (hidden fields left out) (0 and 1: the view in index order;
// 2: every table slot whose status is not 0, in physical order) and returns
// the stream. Progress by the progress rule with `step`. Raises what reading
// records and BLOB values raises.
std::vector<std::uint8_t> SaveToStream(TQUELDACursor& cursor, std::uint8_t mode, std::uint16_t step = 0,
                                       const TQUELDAProgressRule::TReport& onProgress = {});

// One record of a changes stream put together by its caller: the values of
// record `Slot` of the cursor (0: all values blank), under the header of the
// record it stands for.
struct TQUELDAStreamRecord {
    std::int32_t Slot = 0;
    std::int32_t Number = 0;
    std::int32_t RecordID = 0;
    TMD5Digest Hash{};
    std::uint8_t Status = 0;
};

// A stream (with headers) of the given records of the cursor's table.
std::vector<std::uint8_t> SaveRecordsToStream(TQUELDACursor& cursor, const std::vector<TQUELDAStreamRecord>& records);

// Loads a stream into the cursor's open table. Format errors raise 11312
// with the exact message (nothing is read past the buffer), an unknown field
// name 9985, record-writing errors pass on as raised; in mode 2 each failure
// of one record goes to `cacheError` (CacheError below) whose answer decides.
// Records applied before a failure stay applied.
void LoadFromStream(TQUELDACursor& cursor, const std::uint8_t* source, std::int32_t sourceSize, std::uint8_t mode,
                    std::uint16_t step = 0, const TQUELDAProgressRule::TReport& onProgress = {},
                    const TQUELDACacheErrorHandler& cacheError = {});

// What loading a stream in `mode` into the cursor's table would do to it:
// whether it would add, change or delete records (the plain and copy
// modes add every record; the changes mode inserts, changes or deletes
// each by its header). The stream is read as LoadFromStream reads it,
// without touching the table, up to the first record the load refuses
// (nothing from there on is ever written); raises nothing.
struct TQUELDAStreamEffects {
    bool Inserts = false;
    bool Changes = false;
    bool Deletes = false;
};
TQUELDAStreamEffects ReadStreamEffects(TQUELDACursor& cursor, const std::uint8_t* source, std::int32_t sourceSize,
                                       std::uint8_t mode);

// The cache-error reporting of a cursor: response 0 unless `handler` sets
// another; afterwards (also when the handler raises) every BLOB field of
// the old record that holds an open BLOB handle gets its block reference
// back.
void CacheError(TQUELDACursor& cursor, const TQUELDACacheErrorHandler& handler, std::int32_t recordNumber,
                std::uint8_t* recordBuffer, std::uint8_t* oldRecordBuffer, const std::exception& error,
                std::uint8_t operationType, bool retrying, std::uint8_t& response);
