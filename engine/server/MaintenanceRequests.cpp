// Maintenance, stream and import/export requests of the main server: create,
// alter, repair, verify, upgrade, empty, delete, rename, optimise and copy
// tables, add and drop indexes, import and export delimited text files in
// the database's folder, and move a table's records to and from the client
// as an engine stream. Requests that name a table run on a cursor the
// client made but did not open; the others on the open cursor, after its
// position sync. The callbacks a request asks for are bound for the one
// operation and unbound in every case. Every count and size is checked, in
// 64 bits, against its bound and the bytes left before anything is
// allocated.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/Paths.h"
#include "engine/foundation/text/Strings.h"
#include "engine/server/ServerManager.h"
#include "engine/server/ServerSession.h"
#include "engine/server/ServerThread.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/AlterTable.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "engine/storage/maintenance/TableStream.h"
#include "engine/storage/maintenance/TextImportExport.h"
#include "engine/storage/maintenance/Upgrade.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/managers/EngineFileNames.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/tablefiles/DataFileHeader.h"
#include "engine/storage/tablefiles/IndexDefinitions.h"

#include <algorithm>
#include <array>
#include <set>

using namespace kvx::wire;

namespace {

// Clients from this version send the copy-data flag of a table copy.
constexpr std::int64_t CopyDataVersion = 43500;
// Clients from this version send the data-lost flag of an index build.
constexpr std::int64_t IndexDataLostVersion = 42500;
// The secondary indexes a table holds besides its primary and text index.
constexpr std::uint8_t MaxSecondaryIndexes = QUELDAIndexSlots - 2;

// Callers carry on as if a value were good once its check is past, so this must never come back to
// them: the error has to leave by an exception, which [[noreturn]] also promises to the compiler.
[[noreturn]] void RaiseBadMaintenanceRequest()
{
    // One error code covers each malformed count, size, mode or image found here, so the client is
    // not told which check failed.
    GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
}

// The cursor knows its database manager only by a base type, and the cast finds out whether it is
// the kind these requests can work on. A cursor of another kind ends in an invalid-request error.
// The reference returned belongs to the cursor and must not outlive it.
TQUELDACursorDatabaseLink& MaintenanceLink(TQUELDACursor& Cursor)
{
    auto* link = dynamic_cast<TQUELDACursorDatabaseLink*>(&Cursor.DatabaseManager());
    if (link == nullptr)
        GetEngineManager().RaiseError(QUELDA_REMOTEINVREQUEST);
    return *link;
}

// Does for the cursor's table what MaintenanceLink does for its database. The index requests call
// it on an open cursor. A null table manager fails the cast like one of the wrong kind, so both
// raise the same error.
TQUELDATableManager& MaintenanceTable(TQUELDACursor& Cursor)
{
    auto* link = dynamic_cast<TQUELDATableManagerLink*>(Cursor.TableManager());
    if (link == nullptr)
        GetEngineManager().RaiseError(QUELDA_REMOTEINVREQUEST);
    return link->Table();
}

// The characters of a set, each once, in ascending code order.
std::string MaintenanceCharSet(const std::string& Members)
{
    // Unsigned characters make the order follow the byte value: with plain char, where it is
    // signed, codes from 128 up would sort before the letters. "b-a-" becomes "-ab".
    std::set<unsigned char> set(Members.begin(), Members.end());
    // A zero byte is dropped, so it can never be a member of the set.
    set.erase(0);
    return std::string(set.begin(), set.end());
}

} // namespace

// --- Request groups -------------------------------------------------------------------------

void TQUELDAServerThread::CheckPlainName(const std::string& Name) const
{
    // The separators are evened out on a copy, so that one search finds both kinds of slash and
    // the colon. The caller's name stays as it was sent.
    std::string name = Name;
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::size_t delimiter = name.find_last_of("/:");
    // "orders" passes. "." and ".." hold no separator but still name folders, so they are caught
    // by themselves. An empty name passes too; DatabaseFolderFile makes its own check for that.
    if (delimiter == std::string::npos && name != "." && name != "..")
        return;
    // The error reports the folder part as the database name: "sub/orders" gives "sub", and ".."
    // gives itself.
    std::string folder = delimiter == std::string::npos ? name : name.substr(0, delimiter);
    // For "/orders" the separator stands at 0 and the part before it is empty, so the separator
    // itself is reported, here "/".
    if (folder.empty())
        folder = name.substr(0, delimiter + 1);
    GetEngineManager().RaiseError(QUELDA_REMOTENODB, {.RemoteName = ServerAddress(), .DatabaseName = folder});
}

// Turns a client's file name into a path in the database's folder, for text import and export.
// CheckPlainName comes first, so what is appended to the directory holds no separator and cannot
// lead out of the folder.
std::string TQUELDAServerThread::DatabaseFolderFile(TQUELDADatabaseManager& Database, const std::string& Name,
                                                    bool Writes)
{
    CheckPlainName(Name);
    // A name of spaces alone is refused for reading and writing. A name the engine uses for its
    // own files is refused when Writes is set, since an export would otherwise replace such a file
    // with text.
    if (kvx::TrimSpaces(Name).empty() || (Writes && IsEngineFileName(FServerManager.Engine().Settings(), Name)))
        GetEngineManager().RaiseError(QUELDA_OSEACCES, {.DatabaseName = Database.Name(), .TableName = Name});
    return AddTrailingBackslash(Database.Directory()) + Name;
}

// Reads a count and then that many fixed-size images, replacing whatever Fields held. It is used
// for the columns of a text import or export as well as for table definitions.
std::uint16_t TQUELDAServerThread::UnpackFieldDefinitions(std::vector<TQUELDAFieldDefinition>& Fields)
{
    const auto count = FCodec.UnpackValue<std::uint16_t>();
    // Each image is reckoned with 4 bytes besides its own size. The 64-bit type keeps the product
    // in the check below from overflowing.
    constexpr std::int64_t item = 4 + static_cast<std::int64_t>(QUELDAFieldDefinitionSize);
    if (count > QUELDAMaxFields || count * item > FCodec.RemainingReplySize())
        RaiseBadMaintenanceRequest();
    // The vector is sized only after the check, so a large count in a short message raises an
    // error instead of taking memory.
    Fields.assign(count, {});
    std::array<std::uint8_t, QUELDAFieldDefinitionSize> image{};
    for (TQUELDAFieldDefinition& field : Fields) {
        // An image of any other length than the expected one is refused. Otherwise the rest of the
        // array would still hold bytes of the field before it, as one buffer serves them all.
        if (FCodec.Unpack(image.data(), static_cast<std::int32_t>(image.size())) !=
            static_cast<std::int32_t>(image.size()))
            RaiseBadMaintenanceRequest();
        UnpackFieldDefinition(image.data(), field, false);
        // Tokens are not taken over from a client: the definition leaves here without any,
        // whatever the image held.
        field.ExpressionTokens = nullptr;
    }
    return count;
}

// The count sent covers the secondary indexes alone. The images of the primary index and the text
// index always follow as well, so count + 2 images are read: a count of 3 means five images.
std::uint8_t TQUELDAServerThread::UnpackIndexDefinitions(TQUELDAIndexSlotArray& Indexes)
{
    const auto count = FCodec.UnpackValue<std::uint8_t>();
    if (count > MaxSecondaryIndexes ||
        (count + 2) * (4 + static_cast<std::int64_t>(QUELDAIndexDefinitionSize)) > FCodec.RemainingReplySize())
        RaiseBadMaintenanceRequest();
    // The slots between the last secondary index and the text index are not sent, so they are
    // cleared here and hold no definition from earlier use.
    Indexes = {};
    std::array<std::uint8_t, QUELDAIndexDefinitionSize> image{};
    auto read = [&](TQUELDAIndexDefinition& Definition) {
        if (FCodec.Unpack(image.data(), static_cast<std::int32_t>(image.size())) !=
            static_cast<std::int32_t>(image.size()))
            RaiseBadMaintenanceRequest();
        UnpackIndexDefinition(image.data(), Definition);
    };
    // Slot 0 is the primary index, which is why the loop runs up to and including count. At the
    // largest count allowed it ends at QUELDAIndexSlots - 2, just below the text index's slot.
    for (std::uint8_t slot = 0; slot <= count; ++slot)
        read(Indexes[slot]);
    // The text index is sent right after the last secondary one but has its place in the last
    // slot, whatever the count.
    read(Indexes[QUELDAIndexSlots - 1]);
    return count;
}

void TQUELDAServerThread::UnpackTextIndexParams(TQUELDATableOptions& Options)
{
    const auto count = FCodec.UnpackValue<std::int32_t>();
    // Each word is reckoned at 4 bytes at least: with 100 bytes left, a count of 25 passes and 26
    // is refused. A count of -1 gives a negative product and passes the size check.
    if (count < -1 || static_cast<std::int64_t>(count) * 4 > FCodec.RemainingReplySize())
        RaiseBadMaintenanceRequest();
    if (count >= 0) {
        std::vector<std::string> words;
        for (std::int32_t i = 0; i < count; ++i)
            words.push_back(FCodec.UnpackString());
        // A count of 0 stores an empty list, which is not the same as the -1 below: that leaves
        // the option without a value.
        Options.TextIndexStopWords = std::move(words);
    } else {
        Options.TextIndexStopWords.reset();
    }
    Options.TextIndexSpaceChars = MaintenanceCharSet(FCodec.UnpackString());
    Options.TextIndexIncludeChars = MaintenanceCharSet(FCodec.UnpackString());
}

// Each read takes the next bytes of the same message, so the order of these lines is the message
// format. Moving one of them would shift every value after it. Creating and altering a table share
// this layout, and each reads its own flags after it.
void TQUELDAServerThread::UnpackTableOptions(TQUELDATableOptions& Options)
{
    Options.LocaleID = FCodec.UnpackValue<std::int32_t>();
    Options.UserMajorVersion = FCodec.UnpackValue<std::uint16_t>();
    Options.UserMinorVersion = FCodec.UnpackValue<std::uint16_t>();
    Options.Encrypted = FCodec.UnpackBool();
    Options.Password = FCodec.UnpackString();
    Options.Description = FCodec.UnpackString();
    Options.IndexPageSize = FCodec.UnpackValue<std::int32_t>();
    Options.BlobBlockSize = FCodec.UnpackValue<std::int32_t>();
    Options.LastAutoIncID = FCodec.UnpackValue<std::int32_t>();
    UnpackTextIndexParams(Options);
}

// Asks the client what to do about a record that could not be applied while a stream of changes is
// loaded, and waits for the answer. HandleOpenTableRequest binds it as the error handler of
// LoadFromStream.
void TQUELDAServerThread::CacheErrorCallback(std::int32_t RecordNumber, std::uint16_t RecordSize,
                                             const std::uint8_t* RecordBuffer, const std::uint8_t* OldRecordBuffer,
                                             const std::exception& Error, std::uint8_t OperationType, bool Retrying,
                                             std::uint8_t& Response)
{
    // A thread that is ending asks its client nothing more; the answer is 0 at once.
    if (Terminated()) {
        Response = 0;
        return;
    }
    // An engine error brings its names, message and position one by one. Any other exception has
    // only its text, so the names stay empty and the client still gets a message.
    kvx::EngineErrorDetails details;
    if (const auto* engine = dynamic_cast<const EQUELDAEngineError*>(&Error)) {
        details.DatabaseName = engine->ErrorDatabaseName();
        details.TableName = engine->ErrorTableName();
        details.FieldName = engine->ErrorFieldName();
        details.IndexName = engine->ErrorIndexName();
        details.Message = engine->ErrorMessage();
        details.Line = engine->ErrorLine();
        details.Column = engine->ErrorColumn();
    } else {
        details.Message = Error.what();
    }
    // The details pass through ClientErrorDetails before packing, so it is the converted ones that
    // go out, not those of the exception.
    details = ClientErrorDetails(details);
    std::uint8_t answer = 0;
    Callback(
        QUELDA_CALLBACK_CACHEERROR,
        [&] {
            FCodec.Pack(RecordBuffer, RecordSize);
            // Without an old record the size is packed as 0, so the client still finds the item in
            // its place and the items after it stay aligned.
            FCodec.Pack(OldRecordBuffer, OldRecordBuffer != nullptr ? RecordSize : 0);
            FCodec.PackValue<std::int32_t>(RecordNumber);
            FCodec.PackValue<std::uint8_t>(OperationType);
            // An older client does not expect this flag and would read it as the start of the
            // names that follow. The same holds for the line and column below.
            if (FClientVersion >= VersionCacheErrorRetrying)
                FCodec.PackBool(Retrying);
            for (const std::string* name : {&details.UserName, &details.DatabaseName, &details.TableName,
                                            &details.FieldName, &details.IndexName, &details.Message,
                                            &details.ProcedureName, &details.EventName})
                FCodec.PackString(*name);
            if (FClientVersion >= VersionLineAndColumn) {
                FCodec.PackValue<std::int32_t>(details.Line);
                FCodec.PackValue<std::int32_t>(details.Column);
            }
        },
        true, [&] { answer = FCodec.UnpackValue<std::uint8_t>(); });
    // The answer is handed over only once the callback has come back. If it ends in an exception,
    // Response keeps the value the caller gave it.
    Response = answer;
}

// --- Dispatch --------------------------------------------------------------------------------

bool TQUELDAServerThread::HandleMaintenanceRequest(std::uint16_t Code, TQUELDAServerSession& Session)
{
    // The codes are split by the cursor they need: the first group names its table in the request,
    // the second works on a cursor that is already open. A code of neither group returns false
    // with nothing read from the message, so the caller can still offer it elsewhere.
    switch (Code) {
    case REQUEST_CREATETABLE:
    case REQUEST_ALTERTABLE:
    case REQUEST_REPAIRTABLE:
    case REQUEST_UPGRADETABLE:
    case REQUEST_DELETETABLE:
    case REQUEST_RENAMETABLE:
    case REQUEST_OPTIMIZETABLE:
        HandleNamedTableRequest(Code, Session);
        return true;
    case REQUEST_EMPTYTABLE:
    case REQUEST_COPYTABLE:
    case REQUEST_IMPORTTABLE:
    case REQUEST_EXPORTTABLE:
    case REQUEST_LOADFROMSTREAM:
    case REQUEST_SAVETOSTREAM:
    case REQUEST_ADDPRIMARYINDEX:
    case REQUEST_ADDSECONDARYINDEX:
    case REQUEST_DELETEINDEX:
    case REQUEST_DELETEALLINDEXES:
        HandleOpenTableRequest(Code, Session);
        return true;
    default:
        return false;
    }
}

// Every request here starts with a cursor and a table name, then its own fields. Each case keeps
// one order: read the fields, check the rights, prepare the cursor, do the work, answer. A
// malformed or refused request therefore ends before the cursor or the table is touched.
void TQUELDAServerThread::HandleNamedTableRequest(std::uint16_t Code, TQUELDAServerSession& Session)
{
    TQUELDACursor& cursor = GetCursor(Session, FCodec.UnpackValue<std::int32_t>(), false);
    TQUELDACursorDatabaseLink& link = MaintenanceLink(cursor);
    TQUELDADatabaseManager& database = link.Database();
    const std::string tableName = FCodec.UnpackString();
    CheckPlainName(tableName);
    const std::uint16_t step = Session.SessionManager().ProgressPercent();
    // The cursor is closed before it gets the new name and modes, as it may still be open on
    // another table. Exclusive and writable suit work that rewrites or removes whole tables. It
    // must run after CheckEffect, or a refused request would leave the client's cursor closed and
    // renamed.
    auto prepareCursor = [&](bool Temporary) {
        if (cursor.IsOpen())
            cursor.CloseCursor(false);
        cursor.SetTableName(tableName);
        cursor.SetExclusive(true);
        cursor.SetReadOnly(false);
        if (Temporary)
            cursor.SetTemporary(true);
    };
    auto progress = [this](std::uint16_t Percent) { ProgressCallback(Percent); };

    switch (Code) {
    case REQUEST_CREATETABLE: {
        const bool temporary = FCodec.UnpackBool();
        TQUELDATableOptions options;
        UnpackTableOptions(options);
        const bool overwrite = FCodec.UnpackBool();
        std::vector<TQUELDAFieldDefinition> fields;
        UnpackFieldDefinitions(fields);
        TQUELDAIndexSlotArray indexes{};
        const std::uint8_t indexCount = UnpackIndexDefinitions(indexes);
        // A table that is there already is replaced only when asked.
        Session.CheckEffect(&database, TableMakingEffect(overwrite && database.TableExists(tableName, false, false)));
        prepareCursor(temporary);
        TQUELDATableManager& created = CreateTableFiles(database, cursor.TableName(), cursor.ErrorTableName(), options,
                                                        overwrite, fields, indexCount, indexes);
        // The creation hands back a table that is open in the database. No cursor takes it over,
        // so it is closed here before the answer.
        database.CloseTable(&created, false, false, false, false);
        SendResult(0);
        return;
    }
    case REQUEST_ALTERTABLE: {
        TQUELDATableOptions options;
        UnpackTableOptions(options);
        const bool suppressBackups = FCodec.UnpackBool();
        const bool sendProgress = FCodec.UnpackBool();
        const bool sendDataLost = FCodec.UnpackBool();
        std::vector<TQUELDAFieldDefinition> fields;
        UnpackFieldDefinitions(fields);
        TQUELDAIndexSlotArray indexes{};
        const std::uint8_t indexCount = UnpackIndexDefinitions(indexes);
        Session.CheckEffect(&database, TDatabaseEffect::AlterTable);
        prepareCursor(false);
        // Left empty when the client did not ask for it, so that AlterTable gets a handler only
        // from a client that expects the question.
        TQUELDADataLostEvent lost;
        if (sendDataLost)
            lost = [this](std::uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
                DataLostCallback(Cause, Context, Continue, StopAsking);
            };
        AlterTable(link, cursor.TableName(), options, suppressBackups, std::move(fields), indexCount, indexes, step,
                   sendProgress ? TQUELDAProgressRule::TReport(progress) : TQUELDAProgressRule::TReport(), lost);
        SendResult(0);
        return;
    }
    case REQUEST_REPAIRTABLE: {
        TQUELDARepairOptions options;
        options.VerifyOnly = FCodec.UnpackBool();
        options.FixBlobSignatures = FCodec.UnpackBool();
        const bool sendProgress = FCodec.UnpackBool();
        const bool sendLog = FCodec.UnpackBool();
        options.ForceIndexRebuild = FCodec.UnpackBool();
        // Verifying alone needs the same right as repairing: VerifyOnly is not looked at here.
        Session.CheckEffect(&database, TDatabaseEffect::MaintainTable);
        prepareCursor(false);
        options.ProgressStep = step;
        if (sendProgress)
            options.OnSteppedProgress = [this](const std::string& Step, std::uint16_t Percent) {
                SteppedProgressCallback(Step, Percent);
            };
        if (sendLog)
            options.OnLog = [this](const std::string& Line) { LogCallback(Line); };
        // Whether the table came out right is told in the body of the reply. A false result still
        // goes out under code 0, while an exception from the repair skips this reply.
        const bool result = RepairTable(link, cursor.TableName(), options);
        BeginReply(0);
        FCodec.PackBool(result);
        EndReply();
        return;
    }
    case REQUEST_UPGRADETABLE: {
        const bool sendProgress = FCodec.UnpackBool();
        const bool sendLog = FCodec.UnpackBool();
        Session.CheckEffect(&database, TDatabaseEffect::MaintainTable);
        prepareCursor(false);
        TQUELDAUpgradeOptions options;
        options.ProgressStep = step;
        if (sendProgress)
            options.OnSteppedProgress = [this](const std::string& Step, std::uint16_t Percent) {
                SteppedProgressCallback(Step, Percent);
            };
        if (sendLog)
            options.OnLog = [this](const std::string& Line) { LogCallback(Line); };
        UpgradeTable(link, cursor.TableName(), options);
        SendResult(0);
        return;
    }
    case REQUEST_DELETETABLE:
        Session.CheckEffect(&database, TDatabaseEffect::DropTable);
        prepareCursor(false);
        // The name is taken from the cursor, which prepareCursor has just closed and set, so this
        // cursor does not hold the table open while it is deleted.
        database.DeleteTable(cursor.TableName());
        SendResult(0);
        return;
    case REQUEST_RENAMETABLE: {
        const std::string newName = FCodec.UnpackString();
        // A new name with a folder would move the table elsewhere: refused,
        // not cut down to its last part.
        CheckPlainName(newName);
        Session.CheckEffect(&database, TDatabaseEffect::RenameTable);
        prepareCursor(false);
        // The same database is passed as the target: together with the check of the new name, the
        // table stays in its folder.
        database.RenameTable(cursor.TableName(), database, newName, false);
        SendResult(0);
        return;
    }
    case REQUEST_OPTIMIZETABLE: {
        const std::string indexName = FCodec.UnpackString();
        const bool suppressBackups = FCodec.UnpackBool();
        const bool sendProgress = FCodec.UnpackBool();
        Session.CheckEffect(&database, TDatabaseEffect::MaintainTable);
        prepareCursor(false);
        OptimizeTable(link, cursor.TableName(), indexName, suppressBackups, step,
                      sendProgress ? std::function<void(std::uint16_t)>(progress) : std::function<void(std::uint16_t)>());
        SendResult(0);
        return;
    }
    default:
        SendInvalidRequest();
        return;
    }
}

// Every request here starts with an open cursor. Cases that end in break share the reply at the
// bottom, which carries the cursor's state; saving to a stream builds its own reply and returns.
void TQUELDAServerThread::HandleOpenTableRequest(std::uint16_t Code, TQUELDAServerSession& Session)
{
    TQUELDACursor& cursor = GetCursor(Session, FCodec.UnpackValue<std::int32_t>());
    TQUELDACursorDatabaseLink& link = MaintenanceLink(cursor);
    TQUELDADatabaseManager& database = link.Database();
    const std::uint16_t step = Session.SessionManager().ProgressPercent();
    auto progress = [this](std::uint16_t Percent) { ProgressCallback(Percent); };
    // Gives an empty report when the client asked for no progress, so the operations can be called
    // the same way in both cases.
    auto reportIf = [&](bool Send) {
        return Send ? TQUELDAProgressRule::TReport(progress) : TQUELDAProgressRule::TReport();
    };
    if (Code == REQUEST_EMPTYTABLE || Code == REQUEST_COPYTABLE) {
        // These carry no position.
    } else {
        // The position comes ahead of the request's own fields, so it has to be applied before any
        // case reads from the message.
        ApplyPositionSync(cursor);
    }

    switch (Code) {
    case REQUEST_EMPTYTABLE:
        Session.CheckEffect(&database, TDatabaseEffect::EmptyTable);
        EmptyTable(cursor);
        break;
    case REQUEST_COPYTABLE: {
        const std::string targetName = FCodec.UnpackString();
        const std::string targetTable = FCodec.UnpackString();
        const bool copyIndexes = FCodec.UnpackBool();
        const bool sendProgress = FCodec.UnpackBool();
        // An older client sends no flag and gets the copy with its records.
        const bool copyData = FClientVersion >= CopyDataVersion ? FCodec.UnpackBool() : true;
        CheckPlainName(targetTable);
        TQUELDASessionManager& sessionManager = Session.SessionManager();
        std::string path;
        sessionManager.DoGetPath(targetName, path);
        auto* target = static_cast<TQUELDADatabaseManager*>(
            sessionManager.OpenDatabase(targetName, path, false, false, true));
        // Set up directly after the opening, so that the target is closed again on every way out,
        // including a refused right or a copy that fails halfway.
        kvx::TScopeGuard closeTarget([&] { sessionManager.CloseDatabase(target, false); });
        std::int32_t rights = 0;
        sessionManager.DoGetRights(targetName, rights);
        // The target may be another database than the cursor's, so its rights are fetched and set
        // on the session before CheckEffect is asked about it.
        Session.SetDatabaseRights(target, rights);
        // The copy is a table of the target database, made there or put in
        // the place of the one of its name: the rights of that there. The
        // source is open, so it may be read.
        Session.CheckEffect(target, TableMakingEffect(target->TableExists(targetTable, false, false)));
        // Declared after closeTarget and so destroyed before it runs: the link never outlasts the
        // open database it refers to.
        TQUELDACursorDatabaseLink targetLink(*target);
        CopyTable(cursor, targetLink, targetTable, copyIndexes, copyData, step, reportIf(sendProgress));
        break;
    }
    case REQUEST_IMPORTTABLE:
    case REQUEST_EXPORTTABLE: {
        const std::string fileName = FCodec.UnpackString();
        const char delimiter = static_cast<char>(FCodec.UnpackValue<std::uint8_t>());
        std::vector<TQUELDAFieldDefinition> columns;
        UnpackFieldDefinitions(columns);
        const std::string dateFormat = FCodec.UnpackString();
        const std::string timeFormat = FCodec.UnpackString();
        const char decimalSeparator = static_cast<char>(FCodec.UnpackValue<std::uint8_t>());
        const bool headers = FCodec.UnpackBool();
        const bool sendProgress = FCodec.UnpackBool();
        // An export writes a file into the database's folder: it needs the
        // right to create there, besides reading the table.
        Session.CheckEffect(&database,
                            Code == REQUEST_IMPORTTABLE ? TDatabaseEffect::InsertRows : TDatabaseEffect::WriteFile);
        const std::string file = DatabaseFolderFile(database, fileName, Code == REQUEST_EXPORTTABLE);
        std::vector<const TQUELDAFieldDefinition*> fields;
        // Only the names of the client's columns are used. Each is looked up in the cursor, so the
        // import or export works with the table's own definitions, in the order the client listed
        // them.
        for (const TQUELDAFieldDefinition& column : columns)
            fields.push_back(cursor.GetFieldDefinitionByName(column.FieldName));
        if (Code == REQUEST_IMPORTTABLE)
            ImportTable(cursor, file, delimiter, fields, dateFormat, timeFormat, decimalSeparator, headers, step,
                        reportIf(sendProgress));
        else
            ExportTable(cursor, file, delimiter, fields, dateFormat, timeFormat, decimalSeparator, headers, step,
                        reportIf(sendProgress));
        break;
    }
    case REQUEST_LOADFROMSTREAM: {
        const auto size = FCodec.UnpackValue<std::int32_t>();
        // The 4 bytes taken off stand for the length ahead of the data: with 104 bytes left, a
        // size of 100 is the largest that passes. The comparison is in 64 bits, so a short message
        // gives a negative bound and is refused.
        if (size < 0 || static_cast<std::int64_t>(size) > static_cast<std::int64_t>(FCodec.RemainingReplySize()) - 4)
            RaiseBadMaintenanceRequest();
        std::vector<std::uint8_t> stream(static_cast<std::size_t>(size));
        if (FCodec.Unpack(stream.data(), size) != size)
            RaiseBadMaintenanceRequest();
        const std::uint8_t mode = FClientVersion >= VersionKeepTablesOpen ? FCodec.UnpackValue<std::uint8_t>() : 0;
        const bool sendProgress = FCodec.UnpackBool();
        // The version test comes first and stops the evaluation, so no byte is read for a flag
        // that an older client did not send.
        const bool sendErrors = FClientVersion >= VersionKeepTablesOpen && FCodec.UnpackBool();
        // Each record the stream carries needs the right of what it does:
        // a new row insert, a changed one update, a deleted one delete.
        if (mode > QUELDA_STREAMCHANGES)
            RaiseBadMaintenanceRequest();
        // The stream is looked through once before anything is loaded. All the rights it needs are
        // thus checked ahead of the first record, and a stream of inserts and deletes is not left
        // half applied because the delete is refused.
        const TQUELDAStreamEffects effects = ReadStreamEffects(cursor, stream.data(), size, mode);
        if (effects.Inserts)
            Session.CheckEffect(&database, TDatabaseEffect::InsertRows);
        if (effects.Changes)
            Session.CheckEffect(&database, TDatabaseEffect::ChangeRows);
        if (effects.Deletes)
            Session.CheckEffect(&database, TDatabaseEffect::DeleteRows);
        TQUELDACacheErrorHandler errors;
        // Only a stream of changes gets the handler. In the other modes the flag is read, to keep
        // the message in step, but has no effect.
        if (mode == QUELDA_STREAMCHANGES && sendErrors)
            errors = [this](std::int32_t RecordNumber, std::uint16_t RecordSize, std::uint8_t* RecordBuffer,
                            std::uint8_t* OldRecordBuffer, const std::exception& Error, std::uint8_t OperationType,
                            bool Retrying, std::uint8_t& Response) {
                CacheErrorCallback(RecordNumber, RecordSize, RecordBuffer, OldRecordBuffer, Error, OperationType,
                                   Retrying, Response);
            };
        LoadFromStream(cursor, stream.data(), size, mode, step, reportIf(sendProgress), errors);
        break;
    }
    case REQUEST_SAVETOSTREAM: {
        const std::uint8_t mode = FClientVersion >= VersionKeepTablesOpen ? FCodec.UnpackValue<std::uint8_t>() : 0;
        const bool sendProgress = FCodec.UnpackBool();
        const std::vector<std::uint8_t> stream = SaveToStream(cursor, mode, step, reportIf(sendProgress));
        // The stream is complete and measured before the reply is begun, so one that is too large
        // ends in an error and not in a broken reply. The bound also comes before the narrowing to
        // 32 bits below.
        if (stream.size() > static_cast<std::size_t>(kvx::wire::MaxMessageSize))
            RaiseBadMaintenanceRequest();
        BeginReply(0);
        FCodec.PackValue<std::int32_t>(static_cast<std::int32_t>(stream.size()));
        FCodec.Pack(stream.data(), static_cast<std::int32_t>(stream.size()));
        PackCursorState(cursor);
        EndReply();
        return;
    }
    case REQUEST_ADDPRIMARYINDEX:
    case REQUEST_ADDSECONDARYINDEX: {
        std::array<std::uint8_t, QUELDAIndexDefinitionSize> image{};
        if (FCodec.Unpack(image.data(), static_cast<std::int32_t>(image.size())) !=
            static_cast<std::int32_t>(image.size()))
            RaiseBadMaintenanceRequest();
        TQUELDAIndexDefinition definition;
        UnpackIndexDefinition(image.data(), definition);
        const bool sendProgress = FCodec.UnpackBool();
        const bool sendDataLost = FClientVersion >= IndexDataLostVersion && FCodec.UnpackBool();
        Session.CheckEffect(&database, TDatabaseEffect::AddIndex);
        // The object lives for this one request, and so do the handlers set on it, which refer to
        // this thread and its client.
        TQUELDAIndexMaintenance maintenance(cursor, MaintenanceTable(cursor));
        maintenance.ProgressStep = step;
        if (sendProgress)
            maintenance.OnProgress = progress;
        if (sendDataLost)
            maintenance.OnDataLost = [this](std::uint8_t Cause, const std::string& Context, bool& Continue,
                                            bool& StopAsking) {
                DataLostCallback(Cause, Context, Continue, StopAsking);
            };
        if (Code == REQUEST_ADDPRIMARYINDEX)
            maintenance.AddPrimaryIndex(definition, false);
        else
            maintenance.AddSecondaryIndex(definition, false);
        break;
    }
    case REQUEST_DELETEINDEX: {
        const std::string indexName = FCodec.UnpackString();
        Session.CheckEffect(&database, TDatabaseEffect::DropIndex);
        TQUELDAIndexMaintenance maintenance(cursor, MaintenanceTable(cursor));
        maintenance.DeleteIndex(indexName);
        break;
    }
    case REQUEST_DELETEALLINDEXES: {
        Session.CheckEffect(&database, TDatabaseEffect::DropIndex);
        TQUELDAIndexMaintenance maintenance(cursor, MaintenanceTable(cursor));
        maintenance.DeleteAllIndexes();
        break;
    }
    default:
        // Reached only if HandleMaintenanceRequest sends a code here that has no case. It returns,
        // since the reply below would be a second answer.
        SendInvalidRequest();
        return;
    }
    // The work above may have moved the cursor or changed its table, so the client gets the
    // cursor's state with the result. Nothing is packed until the operation has succeeded.
    BeginReply(0);
    PackCursorState(cursor);
    EndReply();
}
