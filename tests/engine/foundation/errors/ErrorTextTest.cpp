// The engine's error vocabulary: every placeholder takes the right context
// field, unknown codes fall back to one text, long texts are cut, and codes
// and request codes have their exact names.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/Errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every context field distinct, so a text that takes the wrong field shows it.
kvx::EngineErrorContext DistinctContext()
{
    kvx::EngineErrorContext c;
    // On Linux 36 is ENAMETOOLONG, whose system text "File name too long" appears in the
    // QUELDA_OSUNKNOWN message.
    c.OSErrorNumber = 36;
    // None of the texts checked below shows this number, so 111 turning up in one would mean a
    // mixed-up field.
    c.SocketErrorNumber = 111;
    c.RemoteName = "192.168.1.5:12005";
    c.UserName = "Anna";
    c.DatabaseName = "Adressbuch";
    c.TableName = "Adressen";
    c.FieldName = "PLZ";
    c.IndexName = "PRIMARY";
    c.Message = "Expected end of statement";
    c.ProcedureName = "Abgleich";
    c.EventName = "Nachtsicherung";
    c.Line = 3;
    c.Column = 17;
    c.SessionID = 42;
    return c;
}

TEST(ErrorTextTest, PlaceholdersTakeTheirContextFields)
{
    // Each row is a code and its complete text, without the "QUELDA Engine Error #" prefix that a
    // raised exception puts in front. Plain numbers stand where the code is not written as a
    // constant.
    const struct {
        std::uint16_t code;
        const char* text;
    } cases[] = {
        {QUELDA_KEYORRECDELETED, "Record has been changed or deleted by another user, session, or "
                                 "table cursor in the table 'Adressen'"},
        {QUELDA_DATABASEFULL, "The database 'Adressbuch' is full and cannot contain any more tables"},
        {QUELDA_KEYVIOL, "Duplicate key found in the index 'PRIMARY' of the table 'Adressen'"},
        {QUELDA_REQDERR, "A value must be provided for the field 'PLZ' in the table 'Adressen'"},
        {QUELDA_INVALIDIDXDESC,
         "Invalid field number 'PLZ' specified in the index 'PRIMARY' for the table 'Adressen'"},
        {QUELDA_INVALIDFILTER, "Filter error for the table 'Adressen' - Expected end of statement "
                               "at line 3, column 17"},
        {QUELDA_TRANSLOCK, "Transaction cannot lock the database 'Adressbuch'"},
        {10243, "Cannot lock the session (ID: 42)"},
        {QUELDA_OSENOMEM, "There is insufficient operating system memory available for the current "
                          "operation"},
        {QUELDA_OSUNKNOWN, "An unknown operating system error 36 (File name too long) occurred with the "
                           "table or backup file 'Adressen'"},
        {QUELDA_REMOTEUNKNOWN, "An unknown error ('Expected end of statement') occurred with the "
                               "connection to the database server at '192.168.1.5:12005', please "
                               "check the server log"},
        {QUELDA_REMOTENOTAUTH, "The user 'Anna' is not authorized to perform this operation with the "
                               "database 'Adressbuch' on the database server at '192.168.1.5:12005'"},
        {11300, "The procedure 'Abgleich' does not exist on the database server at "
                "'192.168.1.5:12005'"},
        {11303, "The procedure user 'Anna' does not exist for the database 'Abgleich' on the "
                "database server at '192.168.1.5:12005'"},
        {11306, "The event 'Nachtsicherung' does not exist on the database server at "
                "'192.168.1.5:12005'"},
        {11315, "An error occurred during a transaction trigger on the database 'Adressbuch' - "
                "Expected end of statement"},
        {QUELDA_SQLPARSE, "SQL parsing error - Expected end of statement at line 3, column 17"},
        {QUELDA_SQLEXEC, "SQL execution error - Expected end of statement"},
        {QUELDA_COMPRESS, "Error compressing data"},
        {QUELDA_CANNOTLOADLDDRV,
         "The locale support for the table 'Adressen' is not available or installed"},
        // No text of their own.
        {QUELDA_NONE, "An unknown error occurred"},
        {QUELDA_REMOTECALLBACK, "An unknown error occurred"},
        {11311, "An unknown error occurred"},
        {12345, "An unknown error occurred"},
        {65535, "An unknown error occurred"},
    };
    // One context serves all rows, because ErrorText takes the code separately and uses only those
    // fields that the text names.
    const kvx::EngineErrorContext context = DistinctContext();
    for (const auto& c : cases)
        EXPECT_EQ(kvx::ErrorText(c.code, context), c.text) << c.code;
}

TEST(ErrorTextTest, NumbersShowUnsigned)
{
    kvx::EngineErrorContext context;
    context.Message = "x";
    // Line is a signed field but is printed as an unsigned 32-bit number, so -1 shows as 2^32 - 1
    // = 4294967295. Zero is printed as well and does not make the position disappear.
    context.Line = -1;
    context.Column = 0;
    EXPECT_EQ(kvx::ErrorText(QUELDA_SQLPARSE, context),
              "SQL parsing error - x at line 4294967295, column 0");
}

TEST(ErrorTextTest, LongTextIsCutTo254Characters)
{
    kvx::EngineErrorContext context;
    // The words before the name, with the opening quote, take 31 characters, so 223 of the 300
    // letters fit into 254 and the closing quote is cut off.
    context.TableName = std::string(300, 'T');
    const std::string text = kvx::ErrorText(QUELDA_RECNOTFOUND, context);
    // The size is asserted first, so a wrong length stops the test before the long strings are
    // compared.
    ASSERT_EQ(text.size(), 254u);
    EXPECT_EQ(text, ("Record not found in the table '" + context.TableName).substr(0, 254));

    // The fixed words and both quotes take 32 characters, which leaves 222 for the name. The text
    // then ends exactly at the limit and must keep its closing quote, so a cut one character too
    // early would show.
    context.TableName = std::string(254 - std::string("Record not found in the table ''").size(), 'T');
    EXPECT_EQ(kvx::ErrorText(QUELDA_RECNOTFOUND, context).size(), 254u) << "exactly 254 stays whole";
    EXPECT_EQ(kvx::ErrorText(QUELDA_RECNOTFOUND, context).back(), '\'');
}

// The manager's GetErrorString fills the text from the last raised error.
TEST(ErrorTextTest, GetErrorStringUsesTheLastError)
{
    TQUELDAEngineManager& manager = GetEngineManager();
    // The raise is needed for what it leaves behind: the manager stores this context, and
    // GetErrorString reads the names from there.
    EXPECT_THROW(manager.RaiseError(QUELDA_KEYVIOL, {.TableName = "Adressen", .IndexName = "IX_Name"}),
                 EQUELDAEngineError);
    // Only the code is passed; the index and table names come from the stored error. Asking for a
    // different code would fill that code's text from the same context.
    EXPECT_EQ(manager.GetErrorString(QUELDA_KEYVIOL),
              "Duplicate key found in the index 'IX_Name' of the table 'Adressen'");
    // An unknown code gets the fallback text here too, whatever error is stored.
    EXPECT_EQ(manager.GetErrorString(12345), "An unknown error occurred");
}

TEST(ErrorTextTest, ConstantNames)
{
    // Names and texts are separate sets. QUELDA_NONE and QUELDA_REMOTECALLBACK have a name but
    // only the fallback text, while 10243 and 11315 have a text but no name. A code without a name
    // gives an empty string, not an error.
    const struct {
        std::uint16_t code;
        const char* name;
    } cases[] = {
        {QUELDA_NONE, "QUELDA_NONE"},
        {QUELDA_BOF, "QUELDA_BOF"},
        {QUELDA_KEYVIOL, "QUELDA_KEYVIOL"},
        {QUELDA_REMOTECALLBACK, "QUELDA_REMOTECALLBACK"},
        {QUELDA_CANNOTLOADLDDRV, "QUELDA_CANNOTLOADLDDRV"},
        {10243, ""},
        {11299, ""},
        {11315, ""},
        {12345, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetEngineManager().TranslateErrorConstant(c.code), c.name) << c.code;
}

TEST(ErrorTextTest, RequestNames)
{
    // The request numbers have gaps, so the rows without a name include direct neighbours of named
    // ones, 2 after 1 and 1361 after 1360, as well as 65535, the largest value a 16-bit code can
    // hold.
    const struct {
        std::uint16_t code;
        const char* name;
    } cases[] = {
        {0, "REQUEST_CONNECTPARAMS"},
        {1, "REQUEST_PING"},
        {41, "REQUEST_DELALLMEMTABLES"},
        {133, "REQUEST_RESTORE"},
        {451, "REQUEST_TABLESIZE"},
        {830, "REQUEST_SAVERESULT"},
        {901, "REQUEST_GETPROCNAMES"},
        {1181, "REQUEST_GETADMINTHREADCACHESIZE"},
        {1251, "REQUEST_PROCEDURE"},
        {1360, "REQUEST_DELETERECORDBLOCK"},
        // Codes without a name.
        {2, ""},
        {460, ""},
        {840, ""},
        {1361, ""},
        {65535, ""},
    };
    // Printing the code on failure matters for the rows that expect an empty name, which would
    // otherwise look alike.
    for (const auto& c : cases)
        EXPECT_EQ(GetEngineManager().TranslateRequestConstant(c.code), c.name) << c.code;
}

} // namespace
