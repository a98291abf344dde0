// Errors naming files found under the engine's names.
#include "engine/foundation/files/PlantedFiles.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/os/FileReaders.h"

#include <cerrno>
#include <unistd.h>

// Turns the status of a file found under one of the engine's names into a raised error.
// QUELDARaisePlantedFile picks between two errors and never returns, so its second raise is
// reached only when the first case does not apply. The other two functions look up what lies under
// a name and hand it the status; where they find nothing to blame they return and the caller goes
// on.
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

void QUELDARaiseIfPlantedInWay(kvx::FileSystem& files, const std::string& databaseName, int errorNumber,
                               std::initializer_list<std::string> names)
{
    if (errorNumber != EACCES && errorNumber != EPERM && errorNumber != ELOOP)
        return;
    for (const std::string& name : names) {
        if (name.empty())
            continue;
        kvx::FileStatus found;
        if (!kvx::EntryStatus(files, name, found))
            continue;
        const bool plain = found.Type == kvx::FileStatus::Kind::Regular && found.Links == 1;
        const bool othersFile = found.Owner != static_cast<std::uint32_t>(::geteuid());
        // With ELOOP, anything but a regular file of one link is named, whoever owns it. With
        // EACCES or EPERM the user's own folder, say, is passed over, while a link is named even
        // when it is the user's own.
        if (!plain && (errorNumber == ELOOP || othersFile || found.Type == kvx::FileStatus::Kind::Link))
            QUELDARaisePlantedFile(databaseName, name, found);
        if (plain && othersFile && errorNumber != ELOOP)
            QUELDARaisePlantedFile(databaseName, name, found);
    }
}
