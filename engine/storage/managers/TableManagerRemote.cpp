// Table manager of a remote table: the static table information that the
// server sends when a cursor opens the table.
#include "engine/storage/managers/TableManager.h"

#include "engine/foundation/remote/WireCodec.h"

void TQUELDATableManager::UnpackStaticTableInfo(TQUELDAWireCodec& Codec, std::int64_t ServerVersion)
{
    FReadOnly = Codec.UnpackBool();
    FMarkedReadOnly = Codec.UnpackBool();
    if (FMarkedReadOnly)
        FReadOnly = true;
    std::string password;
    FDataFile.UnpackStaticTableInfo(Codec, ServerVersion, password);
    if (ServerVersion >= kvx::wire::VersionTablePassword)
        FDataPassword.Initialize(password);
    FIndexFile.UnpackStaticTableInfo(Codec);
    FBlobFile.UnpackStaticTableInfo(Codec);
}
