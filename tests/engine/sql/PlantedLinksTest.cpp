// Statements on a book whose folder a group shares, where another member
// (the other, unprivileged user) put links under names the statements
// write: each statement says that a link stands there and names it,
// writes nothing through it, and never answers that it did its work when
// it did not.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "tests/support/SharedBookFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace kvx::test {
namespace {

struct TPlantedLinkStatement {
    const char* Name;
    const char* Link;         // the name of the link in the book's folder
    const char* Sql;
    int Code;                 // what the statement raises (0: it runs)
    bool NamedAsFile;         // the error's file is the link (else its message names it)
    std::function<void(TQUELDADatabaseManager&)> Check;  // what holds afterwards (the statement ran)
};

TEST(PlantedLinks, AStatementNamesALinkInItsWayAndNeverAnswersForWorkNotDone)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    TQUELDAEngineManager& engine = GetEngineManager();
    if (!engine.Initialized())
        engine.Initialize("quelda.lck");
    const TPlantedLinkStatement cases[] = {
        // Before: 11013 "Access denied to table ... 'Adressen'".
        {"an export's file", "Export.csv", "EXPORT TABLE Adressen TO \"Export.csv\"", QUELDA_EXPORTERROR, false, {}},
        // Before: 13060 "already exists".
        {"a new table's data file", "Neu.dat", "CREATE TABLE Neu (ID INTEGER)", QUELDA_FOREIGNFILE, true, {}},
        {"the data file, IF NOT EXISTS", "Neu.dat", "CREATE TABLE IF NOT EXISTS Neu (ID INTEGER)", QUELDA_FOREIGNFILE,
         true, {}},
        // Before: the opening renamed the link into Adressen2.dat, and the
        // statement answered OK for a table it did not make.
        {"an old file the opening would put back", "Adressen2.dat-old",
         "CREATE TABLE IF NOT EXISTS Adressen2 (ID INTEGER)", 0, false,
         [](TQUELDADatabaseManager& db) {
             EXPECT_EQ(ExecuteSql(db, "INSERT INTO Adressen2 VALUES (7)"), 1);
             EXPECT_EQ(StoredRows(db, "Adressen2"), (std::vector<std::string>{"7"}));
         }},
    };
    for (const TPlantedLinkStatement& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSharedBookFolder folders(02775);
        ASSERT_TRUE(folders.Ok());
        const std::string target = folders.PrivateFile("geheim.txt");
        writeFile(target, "Kontostand");
        {
            TQUELDASessionManager session(engine, TQUELDADatabaseManager::Factory());
            auto& db = static_cast<TQUELDADatabaseManager&>(
                *session.OpenDatabase("Buch", folders.Shared, false, false, false));
            ExecuteSql(db, "CREATE TABLE Adressen (ID INTEGER, Name VARCHAR(20))");
            ExecuteSql(db, "INSERT INTO Adressen VALUES (1, 'Eins')");
        }
        const std::string link = folders.SharedFile(c.Link);
        ASSERT_EQ(RunAsOtherUserForExitCode([&] { return ::symlink(target.c_str(), link.c_str()); }), 0);

        TQUELDASessionManager session(engine, TQUELDADatabaseManager::Factory());
        auto& db = static_cast<TQUELDADatabaseManager&>(*session.OpenDatabase("Buch", folders.Shared, false, false, false));
        std::string file;
        const RaisedError raised = Raised([&] {
            try {
                ExecuteSql(db, c.Sql);
            } catch (const EQUELDAEngineError& e) {
                file = e.ErrorTableName();
                throw;
            }
        });
        EXPECT_EQ(raised.Code, c.Code) << raised.Text;
        if (c.Code != 0) {
            if (c.NamedAsFile)
                EXPECT_EQ(file, link);
            else
                EXPECT_NE(raised.Message.find(c.Link), std::string::npos) << raised.Message;
        }
        if (c.Check)
            c.Check(db);
        EXPECT_EQ(readFile(target), "Kontostand");
        EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
    }
}

} // namespace
} // namespace kvx::test
