// Remote maintenance of a remote session's tables: create, alter, repair
// and verify, upgrade, optimise, delete and rename a table by name (and read
// a closed table's data header) on a twin cursor made for the request;
// empty, copy, import into, export from, load and save the open cursor's
// table, and add and delete its indexes. Progress, log, data-loss and
// record-error callbacks of the server reach the handlers given for the one
// request and are unbound afterwards in every case.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/cursor/CursorRemoteRequests.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/maintenance/Upgrade.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/tablefiles/IndexDefinitions.h"

#include <algorithm>
#include <array>

using namespace kvx::wire;

namespace {

// Clients from this version send a stream's mode and its record-error flag.
constexpr std::int64_t StreamModeVersion = 41700;
// Servers from this version read the copy-data flag of a table copy.
constexpr std::int64_t RemoteCopyDataVersion = 43500;
// Servers from this version read the data-lost flag of an index build.
constexpr std::int64_t RemoteIndexDataLostVersion = 42500;

// The table options of create and alter, from the locale to the
// full-text parameters.
void PackRemoteTableOptions(TQUELDAWireCodec& codec, const TQUELDATableOptions& Options)
{
    // Create and alter both send this block, so a value added, dropped or resized here changes
    // both requests. The values go out in this order with no names beside them, which makes order
    // and width part of the request's layout.
    codec.PackValue<std::int32_t>(Options.LocaleID);
    codec.PackValue<std::uint16_t>(Options.UserMajorVersion);
    codec.PackValue<std::uint16_t>(Options.UserMinorVersion);
    codec.PackBool(Options.Encrypted);
    codec.PackString(Options.Password);
    codec.PackString(Options.Description);
    codec.PackValue<std::int32_t>(Options.IndexPageSize);
    codec.PackValue<std::int32_t>(Options.BlobBlockSize);
    codec.PackValue<std::int32_t>(Options.LastAutoIncID);
    // The stop words travel as a count and then the strings: two words give 2 and two strings. An
    // empty list gives 0, which stays distinct from no list at all.
    if (Options.TextIndexStopWords) {
        codec.PackValue<std::int32_t>(static_cast<std::int32_t>(Options.TextIndexStopWords->size()));
        for (const std::string& word : *Options.TextIndexStopWords)
            codec.PackString(word);
    } else {
        // Minus one stands for no list given, and no strings follow it.
        codec.PackValue<std::int32_t>(-1);
    }
    codec.PackString(Options.TextIndexSpaceChars);
    codec.PackString(Options.TextIndexIncludeChars);
}

// The field definitions, the secondary index count, the index definitions
// of slots 0 to that count and the full-text slot.
void PackRemoteStructure(TQUELDAWireCodec& codec, const std::vector<TQUELDAFieldDefinition>& Fields,
                         std::uint8_t NumberOfIndexes, const TQUELDAIndexDefinition* Indexes)
{
    // The count goes ahead of the field images, so the reader knows how many follow before the
    // index part begins.
    codec.PackValue<std::uint16_t>(static_cast<std::uint16_t>(Fields.size()));
    std::array<std::uint8_t, QUELDAFieldDefinitionSize> field{};
    for (const TQUELDAFieldDefinition& definition : Fields) {
        // One buffer serves all the fields. It is cleared for each, so a byte the packing leaves
        // alone goes out as zero and not as a leftover of the field before.
        field.fill(0);
        PackFieldDefinition(definition, field.data(), false);
        codec.Pack(field.data(), static_cast<std::int32_t>(field.size()));
    }
    // This count covers neither slot 0 nor the full-text slot, yet both are sent as well, so the
    // number of index images that follow is this value plus two.
    codec.PackValue<std::uint8_t>(NumberOfIndexes);
    std::array<std::uint8_t, QUELDAIndexDefinitionSize> index{};
    auto packIndex = [&](const TQUELDAIndexDefinition& definition) {
        index.fill(0);
        PackIndexDefinition(definition, index.data());
        codec.Pack(index.data(), static_cast<std::int32_t>(index.size()));
    };
    // The bound is inclusive because slot 0 comes on top of the counted ones. With NumberOfIndexes
    // 2, slots 0, 1 and 2 go out here and the full-text slot after them, four images in all; with
    // 0, slot 0 still goes.
    for (std::uint8_t slot = 0; slot <= NumberOfIndexes; ++slot)
        packIndex(Indexes[slot]);
    // The last slot is sent even when the slots between are skipped, so Indexes must point to a
    // full array of QUELDAIndexSlots definitions, not just to the ones in use.
    packIndex(Indexes[QUELDAIndexSlots - 1]);
}

} // namespace

// Sends the whole definition of a new table in one request. The table is known by the name in the
// request; the cursor made here just carries it and ends with the call. Nothing is read from the
// reply, so a caller who wants to use the table has to open it separately.
void TQUELDACursorRemoteRequests::CreateTable(const std::string& TableName, bool Temporary,
                                              const TQUELDATableOptions& Options, bool OverwriteExisting,
                                              const std::vector<TQUELDAFieldDefinition>& Fields,
                                              std::uint8_t NumberOfIndexes, const TQUELDAIndexDefinition* Indexes)
{
    TQUELDACursor cursor(FLink);
    Request(cursor, REQUEST_CREATETABLE, [&] {
        TQUELDAWireCodec& codec = Codec();
        codec.PackString(TableName);
        codec.PackBool(Temporary);
        PackRemoteTableOptions(codec, Options);
        // The overwrite flag sits between the options and the structure, while Temporary went
        // ahead of the options. Alter places its own flags differently, so the two requests share
        // the helpers but not a layout.
        codec.PackBool(OverwriteExisting);
        PackRemoteStructure(codec, Fields, NumberOfIndexes, Indexes);
    });
}

// Sends the complete new definition, not a list of differences: fields and indexes are packed just
// as for a create. The handlers are bound to the local cursor before the request starts, so they
// are in place for callbacks during it, and they go away with that cursor, which is why no scope
// guard is needed here.
void TQUELDACursorRemoteRequests::AlterTable(const std::string& TableName, const TQUELDATableOptions& Options,
                                             bool SuppressBackups, const std::vector<TQUELDAFieldDefinition>& Fields,
                                             std::uint8_t NumberOfIndexes, const TQUELDAIndexDefinition* Indexes,
                                             const TQUELDAProgressEvent& OnProgress,
                                             const TQUELDADataLostEvent& OnDataLost)
{
    TQUELDACursor cursor(FLink);
    cursor.FRemoteState.OnProgress = OnProgress;
    cursor.FRemoteState.OnDataLost = OnDataLost;
    Request(cursor, REQUEST_ALTERTABLE, [&] {
        TQUELDAWireCodec& codec = Codec();
        codec.PackString(TableName);
        PackRemoteTableOptions(codec, Options);
        codec.PackBool(SuppressBackups);
        // The handlers themselves stay on this side. The server is told just whether each one is
        // set, so an empty handler goes out as false.
        codec.PackBool(static_cast<bool>(OnProgress));
        codec.PackBool(static_cast<bool>(OnDataLost));
        PackRemoteStructure(codec, Fields, NumberOfIndexes, Indexes);
    });
}

void TQUELDACursorRemoteRequests::DeleteTable(const std::string& TableName)
{
    TQUELDACursor cursor(FLink);
    Request(cursor, REQUEST_DELETETABLE, [&] { Codec().PackString(TableName); });
}

void TQUELDACursorRemoteRequests::RenameTable(const std::string& TableName, const std::string& NewTableName)
{
    TQUELDACursor cursor(FLink);
    Request(cursor, REQUEST_RENAMETABLE, [&] {
        // The present name goes first and the new one second; both are plain strings, so swapping
        // them would still pack without complaint.
        Codec().PackString(TableName);
        Codec().PackString(NewTableName);
    });
}

// Takes the name by way of the cursor: GetDataHeader has no name parameter, so FTableName must be
// set before the call. Image must have room for the whole header.
void TQUELDACursorRemoteRequests::ReadClosedDataHeader(const std::string& TableName, std::uint8_t* Image,
                                                       std::string& Password)
{
    TQUELDACursor cursor(FLink);
    cursor.FTableName = TableName;
    GetDataHeader(cursor, Image, Password);
}

// Repair and verify are the same request, told apart by the VerifyOnly flag. The answer is one
// bool from the reply; it starts as false and changes when the reply is unpacked.
bool TQUELDACursorRemoteRequests::RepairTable(const std::string& TableName, const TQUELDARepairOptions& Options)
{
    TQUELDACursor cursor(FLink);
    cursor.FRemoteState.OnSteppedProgress = Options.OnSteppedProgress;
    cursor.FRemoteState.OnLog = Options.OnLog;
    bool result = false;
    Request(
        cursor, REQUEST_REPAIRTABLE,
        [&] {
            TQUELDAWireCodec& codec = Codec();
            codec.PackString(TableName);
            codec.PackBool(Options.VerifyOnly);
            codec.PackBool(Options.FixBlobSignatures);
            codec.PackBool(static_cast<bool>(Options.OnSteppedProgress));
            codec.PackBool(static_cast<bool>(Options.OnLog));
            // This flag follows the two handler flags, apart from the other repair options, and
            // has to keep that place in the request.
            codec.PackBool(Options.ForceIndexRebuild);
        },
        [&] { result = Codec().UnpackBool(); });
    return result;
}

// Works like RepairTable, with stepped progress and log bound to a cursor of its own, but reads no
// result: a return without an error is the caller's sole sign of success.
void TQUELDACursorRemoteRequests::UpgradeTable(const std::string& TableName, const TQUELDAUpgradeOptions& Options)
{
    TQUELDACursor cursor(FLink);
    cursor.FRemoteState.OnSteppedProgress = Options.OnSteppedProgress;
    cursor.FRemoteState.OnLog = Options.OnLog;
    Request(cursor, REQUEST_UPGRADETABLE, [&] {
        TQUELDAWireCodec& codec = Codec();
        codec.PackString(TableName);
        codec.PackBool(static_cast<bool>(Options.OnSteppedProgress));
        codec.PackBool(static_cast<bool>(Options.OnLog));
    });
}

void TQUELDACursorRemoteRequests::OptimizeTable(const std::string& TableName, const std::string& IndexName,
                                                bool SuppressBackups,
                                                const std::function<void(std::uint16_t)>& OnProgress)
{
    TQUELDACursor cursor(FLink);
    cursor.FRemoteState.OnProgress = OnProgress;
    Request(cursor, REQUEST_OPTIMIZETABLE, [&] {
        TQUELDAWireCodec& codec = Codec();
        codec.PackString(TableName);
        // The index name is sent as given, even when empty; nothing is checked or replaced on this
        // side.
        codec.PackString(IndexName);
        codec.PackBool(SuppressBackups);
        codec.PackBool(static_cast<bool>(OnProgress));
    });
}

// --- The open cursor's table ------------------------------------------------------------------

void TQUELDACursorRemoteRequests::EmptyTable(TQUELDACursor& cursor)
{
    // There is nothing to pack, not even the cursor's position. The reply carries cursor
    // information, which has to be taken over because the records this cursor knew are gone.
    Request(cursor, REQUEST_EMPTYTABLE, nullptr, [&] { UnpackCursorInfo(cursor); });
}

void TQUELDACursorRemoteRequests::CopyTable(TQUELDACursor& cursor, const std::string& DatabaseName,
                                            const std::string& NewTableName, bool CopyIndexes, bool CopyData,
                                            const TQUELDAProgressEvent& OnProgress)
{
    TQUELDACursorRemoteState& state = cursor.FRemoteState;
    state.OnProgress = OnProgress;
    // This cursor outlives the call, unlike those made for a request by name. The guard clears the
    // handler on return and on an exception alike; otherwise a later request could call a handler
    // whose captured variables no longer exist.
    kvx::TScopeGuard unbind([&state] { state.OnProgress = nullptr; });
    // A server before 4.35 always copies the records.
    const bool sendCopyData = Client().RemoteEngineVersion() >= RemoteCopyDataVersion;
    // CopyData is packed last, so leaving it out for an older server moves no other value. At
    // version 43499 the request ends with the progress flag; from 43500 on one more bool follows.
    Request(
        cursor, REQUEST_COPYTABLE,
        [&] {
            TQUELDAWireCodec& codec = Codec();
            codec.PackString(DatabaseName);
            codec.PackString(NewTableName);
            codec.PackBool(CopyIndexes);
            codec.PackBool(static_cast<bool>(OnProgress));
            if (sendCopyData)
                codec.PackBool(CopyData);
        },
        [&] { UnpackCursorInfo(cursor); });
}

// --- Indexes of the open cursor's table ---------------------------------------------------------

bool TQUELDACursorRemoteRequests::AddIndex(TQUELDACursor& cursor, const TQUELDAIndexDefinition& definition,
                                           bool primary, const TQUELDAProgressEvent& onProgress,
                                           const TQUELDADataLostEvent& onDataLost)
{
    // Builds an index on the server and reports whether the build ran to its end. The caller's
    // data-lost handler is wrapped, so its answers can be watched here as they pass through to the
    // server.
    TQUELDACursorRemoteState& state = cursor.FRemoteState;
    // The server stops the build, and keeps the old indexes, as soon as an
    // answer says not to go on.
    bool stopped = false;
    // Both conditions are needed: a handler to ask and a server that can ask it. With an older
    // server the handler is never bound, so stopped stays false and the method returns true.
    const bool sendDataLost = onDataLost && Client().RemoteEngineVersion() >= RemoteIndexDataLostVersion;
    state.OnProgress = onProgress;
    if (sendDataLost)
        state.OnDataLost = [&](std::uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
            // The handler writes its answer into Continue by reference, so it must run before the
            // flag is looked at. Once set, stopped stays set: answers of true, false, true still
            // end with stopped true.
            onDataLost(Cause, Context, Continue, StopAsking);
            stopped = stopped || !Continue;
        };
    // The wrapper refers to stopped and to the parameters of this call, so it must not stay bound
    // after it. The guard is declared after stopped and therefore runs before that variable goes.
    kvx::TScopeGuard unbind([&state] {
        state.OnProgress = nullptr;
        state.OnDataLost = nullptr;
    });
    std::array<std::uint8_t, QUELDAIndexDefinitionSize> image{};
    PackIndexDefinition(definition, image.data());
    Request(
        cursor, primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX,
        [&] {
            TQUELDAWireCodec& codec = Codec();
            PackPosition(cursor);
            codec.Pack(image.data(), static_cast<std::int32_t>(image.size()));
            codec.PackBool(static_cast<bool>(onProgress));
            // The test is the version alone, not sendDataLost: a newer server expects the flag
            // even when no handler is given and then gets false. An older one gets no flag at all.
            if (Client().RemoteEngineVersion() >= RemoteIndexDataLostVersion)
                codec.PackBool(sendDataLost);
        },
        [&] { UnpackCursorInfo(cursor); });
    return !stopped;
}

void TQUELDACursorRemoteRequests::DeleteIndex(TQUELDACursor& cursor, const std::string& indexName)
{
    Request(
        cursor, REQUEST_DELETEINDEX,
        [&] {
            // The position goes ahead of the name, as the other index requests also begin with it.
            PackPosition(cursor);
            Codec().PackString(indexName);
        },
        [&] { UnpackCursorInfo(cursor); });
}

void TQUELDACursorRemoteRequests::DeleteAllIndexes(TQUELDACursor& cursor)
{
    Request(
        cursor, REQUEST_DELETEALLINDEXES, [&] { PackPosition(cursor); }, [&] { UnpackCursorInfo(cursor); });
}

// Import and export send the same layout and differ in the request code alone, so a change to the
// packing below affects both directions.
void TQUELDACursorRemoteRequests::TransferTable(TQUELDACursor& cursor, bool Import, const std::string& FileName,
                                                char Delimiter,
                                                const std::vector<const TQUELDAFieldDefinition*>& Fields,
                                                const std::string& DateFormat, const std::string& TimeFormat,
                                                char DecSeparator, bool Headers,
                                                const std::function<void(std::uint16_t)>& OnProgress)
{
    TQUELDACursorRemoteState& state = cursor.FRemoteState;
    state.OnProgress = OnProgress;
    kvx::TScopeGuard unbind([&state] { state.OnProgress = nullptr; });
    Request(
        cursor, Import ? REQUEST_IMPORTTABLE : REQUEST_EXPORTTABLE,
        [&] {
            TQUELDAWireCodec& codec = Codec();
            PackPosition(cursor);
            codec.PackString(FileName);
            // The cast sends the character's byte unchanged whether or not char is signed: a char
            // of -1 goes out as 255.
            codec.PackValue<std::uint8_t>(static_cast<std::uint8_t>(Delimiter));
            codec.PackValue<std::uint16_t>(static_cast<std::uint16_t>(Fields.size()));
            std::array<std::uint8_t, QUELDAFieldDefinitionSize> image{};
            for (const TQUELDAFieldDefinition* field : Fields) {
                image.fill(0);
                // A null entry is allowed and goes out as an image of zeros. Skipping it would
                // leave fewer images than the count sent above and shift the fields behind it.
                if (field != nullptr)
                    PackFieldDefinition(*field, image.data(), false);
                codec.Pack(image.data(), static_cast<std::int32_t>(image.size()));
            }
            codec.PackString(DateFormat);
            codec.PackString(TimeFormat);
            codec.PackValue<std::uint8_t>(static_cast<std::uint8_t>(DecSeparator));
            codec.PackBool(Headers);
            codec.PackBool(static_cast<bool>(OnProgress));
        },
        [&] { UnpackCursorInfo(cursor); });
}

void TQUELDACursorRemoteRequests::LoadFromStream(TQUELDACursor& cursor, const std::uint8_t* Source,
                                                 std::int32_t SourceSize, std::uint8_t Mode,
                                                 const std::function<void(std::uint16_t)>& OnProgress,
                                                 const TQUELDACacheErrorEvent& OnCacheError)
{
    TQUELDACursorRemoteState& state = cursor.FRemoteState;
    state.OnProgress = OnProgress;
    state.OnCacheError = OnCacheError;
    kvx::TScopeGuard unbind([&state] {
        state.OnProgress = nullptr;
        state.OnCacheError = nullptr;
    });
    // One test decides both optional values, so Mode and the record-error flag are sent together
    // or not at all. They do not stand side by side: the order is Mode, progress flag,
    // record-error flag, and an older server gets the progress flag straight after the stream's
    // bytes.
    const bool modern = Client().RemoteEngineVersion() >= StreamModeVersion;
    Request(
        cursor, REQUEST_LOADFROMSTREAM,
        [&] {
            TQUELDAWireCodec& codec = Codec();
            PackPosition(cursor);
            // The size goes first, so the reader knows where the stream ends and the flags begin.
            // Source must hold at least SourceSize bytes.
            codec.PackValue<std::int32_t>(SourceSize);
            codec.Pack(Source, SourceSize);
            if (modern)
                codec.PackValue<std::uint8_t>(Mode);
            codec.PackBool(static_cast<bool>(OnProgress));
            if (modern)
                codec.PackBool(static_cast<bool>(OnCacheError));
        },
        [&] { UnpackCursorInfo(cursor); });
}

// Returns the stream as a vector of its own, filled while the reply is read. A stream of size zero
// gives an empty vector, not an error.
std::vector<std::uint8_t> TQUELDACursorRemoteRequests::SaveToStream(TQUELDACursor& cursor, std::uint8_t Mode,
                                                                    const std::function<void(std::uint16_t)>& OnProgress)
{
    TQUELDACursorRemoteState& state = cursor.FRemoteState;
    state.OnProgress = OnProgress;
    kvx::TScopeGuard unbind([&state] { state.OnProgress = nullptr; });
    std::vector<std::uint8_t> stream;
    Request(
        cursor, REQUEST_SAVETOSTREAM,
        [&] {
            TQUELDAWireCodec& codec = Codec();
            PackPosition(cursor);
            if (Client().RemoteEngineVersion() >= StreamModeVersion)
                codec.PackValue<std::uint8_t>(Mode);
            codec.PackBool(static_cast<bool>(OnProgress));
        },
        [&] {
            TQUELDAWireCodec& codec = Codec();
            const auto size = codec.UnpackValue<std::int32_t>();
            // The size comes from the reply, so it is checked before memory is taken for it. With
            // 104 bytes remaining, 100 passes and 101 raises the error. The sum is done in signed
            // 64 bits: with fewer than four bytes remaining the limit turns negative and even a
            // size of zero is refused, where an unsigned difference would wrap to a huge limit.
            if (size < 0 || static_cast<std::int64_t>(size) > static_cast<std::int64_t>(codec.RemainingReplySize()) - 4)
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
            stream.resize(static_cast<std::size_t>(size));
            // A short read is raised as well, so a partly filled stream is not returned as a whole
            // one.
            if (codec.Unpack(stream.data(), size) != size)
                GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
            // The cursor information lies behind the stream in the reply, so it can be read only
            // once the stream's bytes have been taken out.
            UnpackCursorInfo(cursor);
        });
    return stream;
}
