// Remote cursors over a statement's result: the result description of a
// prepared SELECT (handle, table, modes, table and cursor information, the
// logical field list of a live result) and the refresh after an execution.
#include "engine/expr/tokens/ExprPacked.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/RemoteClient.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorRemoteRequests.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/tablefiles/DataFileHeader.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"

#include <array>

namespace {

// Shared exit for the field list checks in OpenResultSet. It raises and does not return, so the
// code after each check can rely on the tested value.
[[noreturn]] void RaiseBadResultReply()
{
    GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
}

} // namespace

// Reads the reply strictly in the order the server packed it, so no read can be moved or skipped.
// Each definition holds only a raw pointer to its tree, so Trees must outlive every use of those
// pointers.
void TQUELDACursorRemoteRequests::OpenResultSet(TQUELDACursor& cursor, bool ReadFields,
                                                std::vector<ExprTreePtr>& Trees)
{
    TQUELDAWireCodec& codec = Codec();
    cursor.FRemoteState.RemoteID = codec.UnpackValue<std::int32_t>();
    cursor.SetTableName(codec.UnpackString());
    cursor.SetExclusive(codec.UnpackBool());
    cursor.SetTemporary(codec.UnpackBool());
    cursor.SetResultSet(codec.UnpackBool());
    cursor.SetSourceTable(codec.UnpackBool());
    // Passing true makes the open read its information from this same reply, so it has to come
    // after the modes and before the field count.
    cursor.OpenCursor(true);
    if (!ReadFields)
        return;
    const auto count = codec.UnpackValue<std::int16_t>();
    constexpr std::int64_t definitionItem = 4 + static_cast<std::int64_t>(QUELDAFieldDefinitionSize);
    // Checked before the vector is sized: a count of 3 needs at least 3 * definitionItem bytes
    // still unread, otherwise the reply is refused.
    if (count < 0 || count > static_cast<std::int16_t>(QUELDAMaxFields) ||
        count * definitionItem > codec.RemainingReplySize())
        RaiseBadResultReply();
    const bool oldKinds = Client().RemoteEngineVersion() <= kvx::wire::VersionOldExpressionTokens;
    std::vector<TQUELDAFieldDefinition> definitions(static_cast<std::size_t>(count));
    std::array<std::uint8_t, QUELDAFieldDefinitionSize> image{};
    for (TQUELDAFieldDefinition& definition : definitions) {
        if (codec.Unpack(image.data(), static_cast<std::int32_t>(image.size())) !=
            static_cast<std::int32_t>(image.size()))
            RaiseBadResultReply();
        UnpackFieldDefinition(image.data(), definition, false);
        // Stays null for a plain field; only a computed field is followed by a tree.
        definition.ExpressionTokens = nullptr;
        if (!definition.ExpressionField)
            continue;
        const auto size = codec.UnpackValue<std::int32_t>();
        // With 100 bytes left, a size of 96 passes and 97 is refused, before anything is
        // allocated.
        if (size < 0 || size > codec.RemainingReplySize() - 4)
            RaiseBadResultReply();
        std::vector<std::uint8_t> packed(static_cast<std::size_t>(size));
        if (codec.Unpack(packed.data(), size) != size)
            RaiseBadResultReply();
        ExprTreePtr tree;
        UnpackExprTree(packed.data(), packed.size(), tree, oldKinds);
        // Taken before the move below, which empties tree but leaves the pointed-to object in
        // place.
        definition.ExpressionTokens = tree.get();
        Trees.push_back(std::move(tree));
    }
    cursor.SetFieldMapping(definitions);
}

void TQUELDACursorRemoteRequests::RefreshResultSet(TQUELDACursor& cursor)
{
    cursor.FreeAllBlobs(true, true);
    cursor.DropFilter(0, true);
    cursor.FRangeInEffect = false;
    cursor.FFiltersInEffect = false;
    // Reads from the current reply, so no other request may run between the execution and this
    // call.
    UnpackCursorInfo(cursor);
}
