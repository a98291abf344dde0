// SELECT ... INTO a table of a database folder: the table of that name stays
// as it was until the statement has every row of its result, and is then
// replaced whole; the result the statement hands out is that table, as
// often as the statement runs. A statement that stops, or one that may not
// replace the table, leaves it as it was.
#include "tests/engine/sql/ExecuteSupport.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kvx::test {
namespace {

class SelectInto : public SqlTest {
protected:
    SelectInto()
    {
        ExecuteSql(*db_, "CREATE TABLE Quelle (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
        ExecuteSql(*db_, "CREATE TABLE Ziel (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
        ExecuteSql(*db_, "INSERT INTO Ziel VALUES (1, 'alt')");
        for (int id = 10; id < 40; ++id)
            ExecuteSql(*db_, "INSERT INTO Quelle VALUES (" + std::to_string(id) + ", 'neu')");
    }

    std::vector<std::string> Rows(const std::string& table) { return StoredRows(*db_, table); }

    static std::vector<std::string> Expected(int from, int to)
    {
        std::vector<std::string> rows;
        for (int id = from; id < to; ++id)
            rows.push_back(std::to_string(id) + "|neu");
        return rows;
    }

    // The engine's scratch folders left in the database folder.
    std::vector<std::string> ScratchFolders()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            if (entry.path().filename().string().starts_with(".kvx-"))
                names.push_back(entry.path().filename().string());
        return names;
    }
};

// Prepared, the statement leaves the table alone; run, the table is the
// result, and the result cursor reads the table itself in its database.
// Run again after the source changed, the table is the new result. The
// same with an encrypted result, which the cursor opens again with its
// password after the swap.
TEST_F(SelectInto, TheTableIsReplacedWhenTheStatementHasItsRowsAndTheResultIsTheTable)
{
    for (const std::string options : {"", " ENCRYPTED WITH 'geheim'"}) {
        SCOPED_TRACE(options);
        ExecuteSql(*db_, "DELETE FROM Quelle WHERE ID >= 40");
        auto statement = Prepare("SELECT ID, Name INTO Ziel FROM Quelle" + options);
        if (options.empty())
            EXPECT_EQ(Rows("Ziel"), std::vector<std::string>{"1|alt"});
        for (const int last : {40, 45}) {
            for (int id = 40; id < last; ++id)
                ExecuteSql(*db_, "INSERT INTO Quelle VALUES (" + std::to_string(id) + ", 'neu')");
            TQUELDACursor* result = nullptr;
            std::string plan;
            statement->ExecuteStatement(result, 0, {}, {}, false, plan);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(statement->RowsAffected(), last - 10);
            EXPECT_EQ(result->TableName(), "Ziel");
            EXPECT_EQ(result->DatabaseManager().Directory(), db_->Directory());
            EXPECT_EQ(CursorRowTexts(*result), Expected(10, last));
            EXPECT_TRUE(ScratchFolders().empty());
        }
        statement.reset();
        if (!options.empty())
            session_->AddPassword("geheim");
        EXPECT_EQ(Rows("Ziel"), Expected(10, 45));
    }
}

// Stopped through its progress event, the statement leaves the table as
// it was; one that may not replace the table (it reads the table, or
// another cursor has it open) is refused while it is prepared, naming the
// table, and changes nothing. Into a new table, a stop leaves no table.
TEST_F(SelectInto, AStoppedOrRefusedStatementLeavesTheTableAsItWas)
{
    {
        auto statement = NewStatement();
        int reports = 0;
        statement->OnAbortProgress = [&](std::uint16_t percent, bool& abort) {
            ++reports;
            abort = percent < 100;
        };
        for (const std::string table : {"Ziel", "Neu"}) {
            statement->PrepareStatement("SELECT ID, Name INTO " + table + " FROM Quelle");
            TQUELDACursor* result = nullptr;
            std::string plan;
            statement->ExecuteStatement(result, 0, {}, {}, false, plan, true);
        }
        EXPECT_GT(reports, 0);
    }
    EXPECT_EQ(Rows("Ziel"), std::vector<std::string>{"1|alt"});
    EXPECT_FALSE(db_->TableExists("Neu", false, false));
    EXPECT_TRUE(ScratchFolders().empty());

    const RaisedError itself = PrepareError("SELECT ID, Name INTO Ziel FROM Ziel");
    // The table is in use by the statement itself: told as such, naming it.
    EXPECT_EQ(itself.Code, QUELDA_TABLEOPEN);
    EXPECT_NE(itself.Text.find("'Ziel'"), std::string::npos) << itself.Text;
    {
        TQUELDACursorDatabaseLink link(*db_);
        TQUELDACursor open(link);
        open.SetTableName("Ziel");
        open.OpenCursor();
        EXPECT_EQ(PrepareError("SELECT ID, Name INTO Ziel FROM Quelle").Code, QUELDA_TABLEOPEN);
        open.CloseCursor();
    }
    EXPECT_EQ(Rows("Ziel"), std::vector<std::string>{"1|alt"});
    EXPECT_TRUE(ScratchFolders().empty());
}

} // namespace
} // namespace kvx::test
