// Errors naming files found under the engine's names.
#include "engine/foundation/files/PlantedFiles.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/FileReaders.h"

void QUELDARaisePlantedFile(const std::string& databaseName, const std::string& name, const kvx::FileStatus& found)
{
    if (kvx::OtherUsersPlainFile(found))
        GetEngineManager().RaiseError(QUELDA_OTHERUSERSFILE, {.UserName = kvx::UserNameOf(found.Owner),
                                                              .DatabaseName = databaseName,
                                                              .TableName = name});
    GetEngineManager().RaiseError(QUELDA_FOREIGNFILE, {.DatabaseName = databaseName, .TableName = name});
}

void QUELDARefuseForeignToTable(kvx::FileSystem& files, const std::string& databaseName, const std::string& name,
                                const kvx::FileStatus& data)
{
    kvx::FileStatus found;
    if (kvx::ForeignToTable(files, name, data, found))
        QUELDARaisePlantedFile(databaseName, name, found);
}
