// Whole-table operations on closed tables (a remote session's through its
// server), BLOB space and progress.
#include "engine/storage/maintenance/TableOperations.h"

#include "engine/foundation/files/EngineFile.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/session/Session.h"
#include "engine/foundation/session/SessionPassword.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/CursorRemoteRequests.h"
#include "engine/storage/tablefiles/BlobBlock.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "engine/storage/managers/TableManager.h"
#include "platform/rtl/ByteIO.h"

#include <array>

namespace {

// The default engine signature older installations stamped.
constexpr const char* DefaultEngineSignature = "GQQZFN_GPP";

// Reads records and blocks for a walk over the table outside any cursor.
struct TWalkCursor final : TQUELDABufferCursor {
    bool ReadLockAndDetectChanges() override { return false; }
    std::int32_t ReadAheadCount(std::uint8_t) override { return 1; }
};

// A block number that lies inside the BLOB file.
bool ValidBlock(const TQUELDABlobFile& blobs, std::int32_t number)
{
    // Block numbers start at 1 and the last used one is still valid: with 5 blocks, 0 and 6 are
    // refused. The lower test comes before the cast, which would turn a negative number into a
    // huge one.
    return number >= 1 && static_cast<std::uint32_t>(number) <= blobs.IOBlocksUsed();
}

// The remote channel of the database's cursors; the caller keeps the link.
TQUELDACursorRemoteRequests& ClosedTableRemote(TQUELDACursorDatabaseLink& link)
{
    // The cast is unchecked and the pointer is followed at once, so this is called only where
    // db.IsRemote() holds.
    return *static_cast<TQUELDACursorRemoteRequests*>(link.RemoteChannel());
}

} // namespace

void ReadClosedDataHeader(TQUELDADatabaseManager& db, const std::string& tableName, TQUELDADataHeader& header,
                          std::string& password)
{
    if (db.IsRemote()) {
        // The server reads the header and checks the password (request 440).
        TQUELDACursorDatabaseLink link(db);
        std::array<std::uint8_t, QUELDADataHeaderSize> image{};
        ClosedTableRemote(link).ReadClosedDataHeader(tableName, image.data(), password);
        header = UnpackDataHeader(image.data());
        return;
    }
    const TQUELDAEngineSettings& s = db.EngineManager().Settings();
    const std::string base = db.BaseTableName(tableName, false);
    std::array<std::uint8_t, QUELDADataHeaderSize> image{};
    {
        // The file lives only inside this block: it is unlocked and closed before an error about
        // its content is raised or the session is asked for a password.
        TQUELDAEngineFile file;
        file.SetFileName(db.Directory() + base + s.DataExtension);
        file.SetInMemory(db.InMemory());
        file.OpenFile();
        file.LockFile();
        // Declared after the file, the guard is destroyed first, so a failing Seek or Read still
        // unlocks and then closes it.
        struct TUnlock {
            TQUELDAEngineFile& f;
            ~TUnlock()
            {
                f.UnlockFile();
                f.CloseFile();
            }
        } unlock{file};
        file.Seek(0, 0);
        file.Read(image.data(), static_cast<std::int32_t>(image.size()), true);
    }
    header = UnpackDataHeader(image.data());
    // An earlier password of the caller must not remain for an older or an unencrypted table,
    // which return before one is looked up.
    password.clear();
    // The version is judged before the signature: a newer one raises, an older one returns as
    // read, and only an equal one goes on to the signature and password tests.
    if (header.VersionNum > QUELDATableVersion)
        db.EngineManager().RaiseError(QUELDA_BADSIGNATURE,
                                      {.DatabaseName = db.ProperDatabaseName(), .TableName = base});
    if (header.VersionNum < QUELDATableVersion)
        return;
    if (!(header.FileSignature == db.EngineManager().SignatureDigest()) &&
        !(header.FileSignature == MD5String(DefaultEngineSignature)))
        db.EngineManager().RaiseError(QUELDA_BADSIGNATURE,
                                      {.DatabaseName = db.ProperDatabaseName(), .TableName = base});
    if (!header.Encrypted)
        return;
    TQUELDASessionManager& session = db.SessionManager();
    // Each password the session obtains leads to a new search by digest, so a wrong one brings the
    // question again. The loop ends with a match, or with an error once asking fails.
    for (;;) {
        if (TQUELDAPassword* known = session.FindPasswordByDigest(header.Digest)) {
            password = known->Password();
            return;
        }
        if (!session.AskForPassword())
            db.EngineManager().RaiseError(QUELDA_NOTSUFFTABLERIGHTS,
                                          {.DatabaseName = db.ProperDatabaseName(), .TableName = base});
    }
}

void DeleteClosedTable(TQUELDADatabaseManager& db, const std::string& tableName)
{
    db.CheckTransaction(tableName);
    TQUELDADataHeader header;
    std::string password;
    // Read for its errors only: header and password are dropped afterwards, but an unreadable file
    // or an unknown password stops the deletion before the table is touched.
    ReadClosedDataHeader(db, tableName, header, password);
    db.DeleteTable(tableName);
    // A remote session's database forgot the table; the server deletes it.
    if (db.IsRemote()) {
        TQUELDACursorDatabaseLink link(db);
        ClosedTableRemote(link).DeleteTable(tableName);
    }
}

void RenameClosedTable(TQUELDADatabaseManager& db, const std::string& tableName, const std::string& newTableName)
{
    db.CheckTransaction(tableName);
    TQUELDADataHeader header;
    std::string password;
    ReadClosedDataHeader(db, tableName, header, password);
    db.RenameTable(tableName, db, newTableName, false);
    if (!db.IsRemote())
        return;
    // The server renames the files; a refusal gives the table its old name
    // here again.
    try {
        TQUELDACursorDatabaseLink link(db);
        ClosedTableRemote(link).RenameTable(tableName, newTableName);
    } catch (...) {
        // An error of the renaming back is swallowed, so that the throw after it passes on the
        // server's error and not this one.
        try {
            db.RenameTable(newTableName, db, tableName, false);
        } catch (...) {
        }
        throw;
    }
}

// Two sums: the blocks of the values the record slots refer to, then the blocks of the free chain.
// Each record and block fetched is put back once its numbers are read.
std::int64_t GetBlobSpaceUsed(TQUELDATableManager& tm)
{
    if (tm.BlobFieldCount() == 0)
        return 0;
    TQUELDADataFile& data = tm.DataFile();
    TQUELDABlobFile& blobs = tm.BlobFile();
    const std::int64_t blockSize = data.BlobBlockSize();
    const std::int64_t payload = blockSize - 18;
    // The payload is a divisor below, so a block size of 18 or less ends here.
    if (payload <= 0)
        return 0;
    TWalkCursor walker;
    std::vector<const TQUELDAFieldDefinition*> blobFields;
    for (std::uint16_t i = 1; i <= data.FieldCount(); ++i) {
        const TQUELDAFieldDefinition* field = data.GetFieldDefinitionByPos(i);
        if (field != nullptr && field->DataType == QUELDA_TYPE_BLOB)
            blobFields.push_back(field);
    }
    std::int64_t total = 0;
    const std::int32_t slots = static_cast<std::int32_t>(data.IOBlocksUsed());
    for (std::int32_t number = 1; number <= slots; ++number) {
        TQUELDARecord* record = nullptr;
        if (!tm.GetRecord(&walker, number, false, 0, record) || record == nullptr)
            continue;
        std::vector<std::int32_t> firstBlocks;
        const std::uint8_t* bytes = record->Buffer();
        for (const TQUELDAFieldDefinition* field : blobFields) {
            // A BLOB field holds a presence byte at Offset and its first block number in the next
            // four bytes; it is passed over unless all five lie within the record.
            if (field->Offset + 5u > data.RecordLength() || bytes[field->Offset] == 0)
                continue;
            const std::int32_t first = rtl::GetLE<std::int32_t>(bytes, data.RecordLength(), field->Offset + 1u);
            if (first > 0)
                firstBlocks.push_back(first);
        }
        tm.PutRecord(record);
        for (std::int32_t first : firstBlocks) {
            TQUELDABlock* block = nullptr;
            if (!ValidBlock(blobs, first) || !tm.GetBlock(&walker, first, false, 0, block) || block == nullptr)
                continue;
            const std::int64_t length = block->TotalLength();
            tm.PutBlock(block);
            // Rounded up to whole blocks from the length in the first block alone: blocks of 512
            // have a payload of 494, so 1000 bytes give (1000 + 493) / 494 = 3 blocks, 1536 bytes.
            // A length of 0 adds nothing.
            total += (length + payload - 1) / payload * blockSize;
        }
    }
    const std::int32_t used = static_cast<std::int32_t>(blobs.IOBlocksUsed());
    std::int32_t next = blobs.GetNextFreeBlockNumber();
    // A chain cannot hold more blocks than the file, so this count ends the walk even if the links
    // form a ring. Zero, or the number just past the last used block, ends it normally.
    std::int32_t guard = used;
    while (next != 0 && next != used + 1 && ValidBlock(blobs, next) && guard-- > 0) {
        TQUELDABlock* block = nullptr;
        if (!tm.GetBlock(&walker, next, false, 0, block) || block == nullptr)
            break;
        total += blockSize;
        next = block->NextNumber();
        tm.PutBlock(block);
    }
    return total;
}

void TQUELDAProgressRule::Step(std::int64_t done, std::int64_t total)
{
    if (total <= 0 || !FReport)
        return;
    // Whole percent, rounded down. With a step of 5 and 200 items, item 9 gives 4 and stays
    // silent, item 10 gives 5 and is reported, and the next report waits for item 20.
    const std::int64_t percent = done * 100 / total;
    if (percent >= static_cast<std::int64_t>(FLastSent) + FStep) {
        FLastSent = static_cast<std::uint16_t>(std::min<std::int64_t>(percent, 100));
        FReport(FLastSent);
    }
}

void TQUELDAProgressRule::Finish()
{
    // Step may have sent 100 already; the test keeps it from being sent twice.
    if (FLastSent != 100 && FReport) {
        FLastSent = 100;
        FReport(100);
    }
}
