// Creating a table's files from checked definitions.
#include "engine/storage/maintenance/TableCreate.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/os/OSNumbers.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/CursorRemoteRequests.h"
#include "engine/foundation/text/TextIndex.h"

#include <algorithm>
#include <limits>

// Creates a table from options and definitions that it first rounds and checks, then returns the
// open table manager. CreateTableFiles rounds the page and block sizes, checks the structure,
// refuses an existing table unless told to overwrite, and only then calls the database manager. A
// local table gets its full-text parameters afterwards through a cursor of its own, while a remote
// one is sent to the server in one request. The caller's options, fields and indexes are taken by
// reference, and the rounded sizes stay in the options.
std::int32_t RoundUpToMultipleOf8(std::int32_t size)
{
    // The sum is held in 64 bits because the last few sizes round past the 32-bit range: 4097
    // gives 4104, but 2147483641 would give 2147483648 and is cut to 2147483640, the largest
    // multiple of 8 that fits.
    const std::int64_t rounded = RoundUpToMultiple(size, 8);
    return static_cast<std::int32_t>(std::min<std::int64_t>(rounded, std::numeric_limits<std::int32_t>::max() - 7));
}

TQUELDATableManager& CreateTableFiles(TQUELDADatabaseManager& db, const std::string& tableName,
                                      const std::string& errorTableName, TQUELDATableOptions& options,
                                      bool overwriteExisting, std::vector<TQUELDAFieldDefinition>& fields,
                                      std::uint8_t numberOfIndexes, TQUELDAIndexSlotArray& indexes)
{
    // Rounded before the check, so that the check, the local files and the remote request all work
    // with the same sizes; 513 becomes 520.
    options.IndexPageSize = RoundUpToMultipleOf8(options.IndexPageSize);
    options.BlobBlockSize = RoundUpToMultipleOf8(options.BlobBlockSize);
    // Used in errors only; the files and the lookup below go by tableName.
    const std::string properName = errorTableName.empty() ? tableName : errorTableName;
    const TQUELDAStructureContext context{db.ProperDatabaseName(), properName};
    CheckTableStructure(context, options.LocaleID, options.Encrypted, options.Password, options.IndexPageSize,
                        options.BlobBlockSize, fields, numberOfIndexes, indexes, false);
    if (!overwriteExisting && db.TableExists(tableName, false, false))
        db.EngineManager().RaiseError(QUELDA_TABLEEXISTS,
                                      {.DatabaseName = context.DatabaseName, .TableName = properName});
    // Only this copy turns -1 into 0; the options sent to a remote server keep the -1.
    const std::int32_t lastAutoIncID = options.LastAutoIncID == -1 ? 0 : options.LastAutoIncID;
    TQUELDATableManager* tm = nullptr;
    try {
        tm = db.CreateTable(tableName, options.LocaleID, options.UserMajorVersion, options.UserMinorVersion,
                            options.Encrypted, options.Password, options.Description, options.IndexPageSize,
                            options.BlobBlockSize, lastAutoIncID, fields, numberOfIndexes, indexes, false, false,
                            false);
    } catch (const EQUELDAEngineError& e) {
        // Made, but its names may not be on the disk: it gets the rest of
        // what it was made with before that is told.
        if (e.ErrorCode() != QUELDA_NOTDURABLE)
            throw;
        // No table manager was returned here, so the parameters go in by table name. If this write
        // raises, its error replaces the one being handled.
        WriteCreatedTextIndexParams(db, tableName, options);
        throw;
    }
    tm->SetErrorTableName(errorTableName);
    if (db.IsRemote()) {
        // The server writes the files, full-text parameters included; a
        // refusal leaves the table entry closed again.
        try {
            // Made inside the try, so that a failure to link also closes the table entry.
            TQUELDACursorDatabaseLink link(db);
            static_cast<TQUELDACursorRemoteRequests*>(link.RemoteChannel())
                ->CreateTable(tableName, false, options, overwriteExisting, fields, numberOfIndexes, indexes.data());
        } catch (...) {
            db.CloseTable(tm, false, false, false, false);
            throw;
        }
        return *tm;
    }
    WriteCreatedTextIndexParams(db, tableName, options);
    return *tm;
}

void WriteCreatedTextIndexParams(TQUELDADatabaseManager& db, const std::string& tableName,
                                 const TQUELDATableOptions& options)
{
    // A stop word list that is present but empty counts as given and leaves the table without stop
    // words; an empty character string means the default.
    if (!options.TextIndexStopWords && options.TextIndexSpaceChars.empty() && options.TextIndexIncludeChars.empty())
        return;
    // The engine's defaults, with what the options give in their place.
    std::vector<std::string> stopWords;
    TQUELDACharSet spaceChars;
    TQUELDACharSet includeChars;
    QUELDAGetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
    if (options.TextIndexStopWords)
        stopWords = *options.TextIndexStopWords;
    const auto toSet = [](const std::string& members) {
        TQUELDACharSet set;
        // Where char is signed, a byte such as 0xE9 would be -23; the cast makes it member 233.
        for (const char c : members)
            set.set(static_cast<unsigned char>(c));
        return set;
    };
    if (!options.TextIndexSpaceChars.empty())
        spaceChars = toSet(options.TextIndexSpaceChars);
    if (!options.TextIndexIncludeChars.empty())
        includeChars = toSet(options.TextIndexIncludeChars);
    // A cursor writes the parameters into the index file when it closes.
    TQUELDACursorDatabaseLink link(db);
    TQUELDACursor cursor(link);
    cursor.SetTableName(tableName);
    cursor.SetExclusive(true);
    cursor.SetSystemOpen(true);
    cursor.OpenCursor();
    cursor.SetTextIndexParams(&stopWords, spaceChars, includeChars);
    cursor.CloseCursor(false);
}
