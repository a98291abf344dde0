// The engine error and the translations of field definitions, rights and
// statement types.
#include "engine/components/ComponentHelpers.h"
#include "engine/foundation/manager/EngineManager.h"
#include "tests/engine/components/ComponentsFixture.h"

#include <gtest/gtest.h>

namespace kvx::test {
namespace {

TEST(ComponentHelpers, EngineErrorsCarryTheirCodeContextAndMessage)
{
    try {
        // RaiseError has to leave by exception. If it returned, FAIL would end the test.
        GetEngineManager().RaiseError(8708, {.TableName = "Adressen"});
        FAIL();
    } catch (const EQUELDAEngineError& e) {
        // The table name from the context shows up twice, filled into the message text and
        // readable by itself from the exception.
        EXPECT_STREQ(e.what(), "QUELDA Engine Error # 8708 Record has been changed or deleted by another user, "
                               "session, or table cursor in the table 'Adressen'");
        EXPECT_EQ(e.ErrorTableName(), "Adressen");
    }
    // A code without a text of its own still gives a message, with the number kept in it.
    EXPECT_EQ(RaisedMessage([] { GetEngineManager().RaiseError(12345); }),
              "QUELDA Engine Error # 12345 An unknown error occurred");
    EXPECT_EQ(RaisedMessage([] { GetEngineManager().RaiseError(11316, {.DatabaseName = "Adressbuch", .Message = "x"}); }),
              "QUELDA Engine Error # 11316 An error occurred during an SQL trigger on the database 'Adressbuch' - x");
}

TEST(ComponentHelpers, FieldDefinitionsTranslateToDatasetTypesAndSizes)
{
    // type and sub together select the expected dataset type, while length or decimals supply the
    // size, depending on that type.
    struct Row {
        std::uint8_t type, sub;
        std::uint16_t length;
        std::uint8_t decimals;
        data::TFieldType expected;
        int size;
    };
    // The size is not always the length: the wide string of length 10 gives 20, and the BCD field
    // takes its 4 from the decimals. Type 30 has no counterpart and becomes ftUnknown instead of
    // raising.
    const Row rows[] = {
        {1, 0, 20, 0, data::ftString, 20},      {1, 31, 150, 0, data::ftFixedChar, 150},
        {1, 32, 10, 0, data::ftWideString, 20}, {1, 50, 38, 0, data::ftGuid, 38},
        {8, 0, 0, 4, data::ftBCD, 4},           {7, 21, 0, 0, data::ftCurrency, 0},
        {3, 22, 0, 0, data::ftMemo, 0},         {3, 26, 0, 0, data::ftGraphic, 0},
        {3, 40, 0, 0, data::ftBlob, 0},         {6, 29, 0, 0, data::ftAutoInc, 0},
        {18, 0, 0, 0, data::ftLargeint, 0},     {30, 0, 0, 0, data::ftUnknown, 0},
    };
    for (const Row& r : rows) {
        TQUELDAFieldDefinition d;
        d.FieldNum = 3;
        d.FieldName = "Feld";
        d.DataType = r.type;
        d.SubType = r.sub;
        d.Length = r.length;
        d.Decimals = r.decimals;
        const TQUELDAFieldDefValues v = FieldDefinitionToFieldDef(d);
        // The casts make a failure print numbers, as a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(v.DataType, r.expected) << int(r.type) << "/" << int(r.sub);
        EXPECT_EQ(v.Size, r.size) << int(r.type) << "/" << int(r.sub);
        EXPECT_EQ(v.FieldNo, 3);
    }
}

TEST(ComponentHelpers, FieldSizeCheckRightsAndStatementTypes)
{
    EXPECT_EQ(RaisedMessage([] { CheckFieldSize(data::ftString, 0); }), "Ungültige Feldgröße");
    // 512 is the largest string size accepted, as the check two lines down shows, so 513 is the
    // first one too many.
    EXPECT_EQ(RaisedMessage([] { CheckFieldSize(data::ftString, 513); }), "Ungültige Feldgröße");
    // An integer field takes no size, so even 4 is refused.
    EXPECT_EQ(RaisedMessage([] { CheckFieldSize(data::ftInteger, 4); }), "Ungültige Feldgröße");
    EXPECT_EQ(RaisedMessage([] { CheckFieldSize(data::ftString, 512); }), "");
    // For BCD the size is the number of decimals, so 0 is valid here although it is not for a
    // string.
    EXPECT_EQ(RaisedMessage([] { CheckFieldSize(data::ftBCD, 0); }), "");
    // Each right is one bit: 1025 is 1024 + 1.
    EXPECT_EQ(DatabaseRightsToRights({TDatabaseRight::drRead, TDatabaseRight::drRestore}), 1025);
    // The bit 4096 belongs to no database right and is dropped on the way back, so the same two
    // rights result.
    EXPECT_EQ(RightsToDatabaseRights(1025 | 4096), (TDatabaseRights{TDatabaseRight::drRead, TDatabaseRight::drRestore}));
    EXPECT_EQ(StatementTypeToSQLStatementType(16), stCreateIndex);
    EXPECT_EQ(StatementTypeToSQLStatementType(6), stAlterTable);
    // A number without a matching statement type gives stUnknown rather than an error.
    EXPECT_EQ(StatementTypeToSQLStatementType(23), stUnknown);
}

} // namespace
} // namespace kvx::test
