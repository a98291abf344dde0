// Table files of a remote table: the headers, field definitions and index
// definitions that the server sends in its replies, the changing counters
// of the data header, and an index the server added. Every count and item
// size is checked before use.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/WireCodec.h"
#include "engine/storage/tablefiles/BlobFile.h"
#include "engine/storage/tablefiles/DataFile.h"
#include "engine/storage/tablefiles/IndexFile.h"

#include <array>

namespace {

// Every malformed reply ends in this one error. Since it does not return, the code after a failed
// test can rely on the tested size or count.
[[noreturn]] void RaiseBadReply()
{
    GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
}

// The next item, which must be exactly Image.size() bytes.
template <std::size_t N>
void UnpackImage(TQUELDAWireCodec& Codec, std::array<std::uint8_t, N>& Image)
{
    if (Codec.Unpack(Image.data(), static_cast<std::int32_t>(N)) != static_cast<std::int32_t>(N))
        RaiseBadReply();
}

} // namespace

// Takes the items in the order in which the server packed them: header, password, field
// definitions. A server older than VersionTablePassword sends no password item; asking for one
// would consume the first field definition, so Password is then left as the caller set it.
void TQUELDADataFile::UnpackStaticTableInfo(TQUELDAWireCodec& Codec, std::int64_t ServerVersion,
                                            std::string& Password)
{
    std::array<std::uint8_t, QUELDADataHeaderSize> header{};
    UnpackImage(Codec, header);
    UnpackHeader(header.data());
    if (ServerVersion >= kvx::wire::VersionTablePassword)
        Password = Codec.UnpackString();
    const std::uint16_t count = FHeader.FieldCount;
    // Each definition still to come takes 4 bytes besides its image, so a count that the rest of
    // the reply cannot hold is refused before anything is allocated. The product is formed in 64
    // bits and cannot overflow.
    if (count > QUELDAMaxFields ||
        static_cast<std::int64_t>(count) * static_cast<std::int64_t>(4 + QUELDAFieldDefinitionSize) >
            Codec.RemainingReplySize())
        RaiseBadReply();
    // The old definitions go only after the count has passed, and the version changes with them.
    FFieldDefinitions.clear();
    DefinitionsChanged();
    std::array<std::uint8_t, QUELDAFieldDefinitionSize> image{};
    for (std::uint16_t i = 0; i < count; ++i) {
        UnpackImage(Codec, image);
        auto definition = std::make_unique<TQUELDAFieldDefinition>();
        UnpackFieldDefinition(image.data(), *definition, false);
        definition->ExpressionTokens = nullptr;
        FFieldDefinitions.push_back(std::move(definition));
    }
    // The definitions are the server's own, so there is nothing to write back.
    FFieldsAreDirty = false;
}

void TQUELDADataFile::UnpackVariableTableInfo(TQUELDAWireCodec& Codec)
{
    // The server sends a number one lower than the header field holds: 100 becomes 101. The four
    // values must be read in just this order.
    FHeader.NextEndingRecord = Codec.UnpackValue<std::int32_t>() + 1;
    FHeader.LastAutoIncID = Codec.UnpackValue<std::int32_t>();
    // The date arrives counted from another base, and QUELDADateDelta shifts it to the one the
    // header uses.
    FHeader.LastUpdated = Codec.UnpackValue<double>() - QUELDADateDelta;
    FHeader.RecordCount = Codec.UnpackValue<std::int32_t>();
}

void TQUELDAIndexFile::UnpackStaticTableInfo(TQUELDAWireCodec& Codec)
{
    constexpr std::uint8_t textIndexSlot = QUELDAIndexSlots - 1;
    std::array<std::uint8_t, QUELDAIndexHeaderSize> header{};
    UnpackImage(Codec, header);
    UnpackHeader(header.data());
    // With 32 slots the full-text slot is 31, so up to 30 secondary indexes pass. A count of 31
    // would let the loop below write into the full-text slot, and a higher one past the array.
    if (FHeader.IndexCount > textIndexSlot - 1)
        RaiseBadReply();
    std::array<std::uint8_t, QUELDAIndexDefinitionSize> image{};
    DefinitionsChanged();
    // Slots above IndexCount are not part of the reply and keep what they held, so IndexCount
    // decides which slots mean anything.
    for (std::uint8_t slot = 0; slot <= FHeader.IndexCount; ++slot) {
        UnpackImage(Codec, image);
        UnpackIndexDefinition(image.data(), FIndexDefinitions[slot]);
    }
    // The full-text definition follows whatever the count is; with no secondary index it is the
    // third item, after the header and slot 0.
    UnpackImage(Codec, image);
    UnpackIndexDefinition(image.data(), FIndexDefinitions[textIndexSlot]);
    FIndexesAreDirty = false;
}

void TQUELDAIndexFile::TakeRemoteIndex(const TQUELDAIndexDefinition& newIndexDefinition, bool primary)
{
    std::uint8_t slot = QUELDAPrimaryIndexPos;
    TQUELDAIndexDefinition def = newIndexDefinition;
    if (primary) {
        // Slot 0 must be nameless and unique, or the header check would refuse it.
        def.IndexName.clear();
        def.KeyUnique = true;
    } else {
        // The limit is 32 - 2 = 30, which keeps slot 31 free for full text. Below it the new index
        // takes the next slot: a count of 4 becomes 5, and slot 5 is filled.
        if (FHeader.IndexCount >= QUELDAIndexSlots - 2)
            RaiseBadReply();
        slot = ++FHeader.IndexCount;
    }
    CopyDefinition(slot, def);
    // Set directly, because the setters would mark the header dirty although it was the server
    // that built the index.
    FHeader.RootPages[slot] = 0;
    FHeader.DataRootPages[slot] = 0;
}

void TQUELDABlobFile::UnpackStaticTableInfo(TQUELDAWireCodec& Codec)
{
    std::array<std::uint8_t, QUELDABlobHeaderSize> header{};
    UnpackImage(Codec, header);
    UnpackHeader(header.data());
}
