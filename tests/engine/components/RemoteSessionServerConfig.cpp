// The configuration file of the remote session tests' server, written with
// the server's own store. A unit of its own (outside the unity build): the
// server's declarations share names with the components'.
#include <string>

#include "engine/server/config/ServerConfiguration.h"

namespace kvx::test {

void WriteRemoteSessionServerConfig(const std::string& FileName, const std::string& Password,
                                    const std::string& DatabaseName, const std::string& Folder)
{
    TQUELDAServerConfigurationStore store(nullptr);
    store.SetFileName(FileName);
    store.SetConfigPassword(Password);
    store.ReadFromFile();
    bool dirError = false;
    store.AddDatabase(DatabaseName, "", Folder, dirError);
    store.WriteToFile();
}

} // namespace kvx::test
