// Parse errors of every statement kind: the exact engine text with the
// offending token's line and column, as one table of statement → text.
#include "tests/engine/sql/ExecuteSupport.h"

namespace kvx::test {
namespace {

struct StatementErrorCase {
    const char* Sql;
    std::int32_t LineOffset;
    // Shifts the text's first line alone, since later lines start at their own column 1. In the
    // two-line row with offsets 12 and 5, ORDER is the 14th character of the second line and is
    // expected at column 14, not 18.
    std::int32_t ColumnOffset;
    const char* Expected; // after "SQL parsing error - "
};

// Expected texts are compared character by character, so the two blanks in "found  in" have to
// stay. The statement kind appears in the text once the parser knows it: "DROP VIEW" gets plain
// "SQL statement", "DROP INDEX t.'x'" gets "DROP INDEX SQL statement". A found token is quoted as
// written, with its own quotes. Where the text runs out, the message starts with "Missing" and the
// column is the one after the last token: "SELECT a FROM" has 13 characters, so column 14.
const StatementErrorCase kStatementErrorCases[] = {
    // Statement words.
    {"create unique table t (a integer)", 1, 1,
     "Expected INDEX but instead found table in CREATE UNIQUE SQL statement at line 1, column 15"},
    {"DROP VIEW v", 12, 5, "Expected TABLE or INDEX but instead found VIEW in SQL statement at line 12, column 10"},
    {"CREATE VIEW v", 1, 1,
     "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement at line 1, column 8"},
    {"START x", 1, 1, "Expected TRANSACTION but instead found x in SQL statement at line 1, column 7"},
    {"OPTIMIZE INDEX t", 1, 1, "Expected TABLE but instead found INDEX in SQL statement at line 1, column 10"},
    {"FOO", 1, 1,
     "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
     "VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found FOO in SQL statement at line 1, "
     "column 1"},
    {"\"SELECT\" a FROM t", 1, 1,
     "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
     "VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found \"SELECT\" in SQL statement at line "
     "1, column 1"},
    {"(INSERT INTO t VALUES (1))", 1, 1,
     "Expected SELECT but instead found INSERT in SQL statement at line 1, column 2"},
    // SELECT.
    {"SELECT a\r\nFROM t TOP 5 ORDER BY a", 12, 5,
     "Expected end of statement but instead found ORDER in SELECT SQL statement at line 13, column 14"},
    {"SELECT a FROM t ORDER BY a UNION SELECT b FROM u", 1, 1,
     "Expected end of statement but instead found UNION in SELECT SQL statement at line 1, column 28"},
    {"SELECT a FROM t x, u x", 1, 1,
     "Duplicate table or table correlation name x in SELECT SQL statement at line 1, column 15"},
    {"SELECT a FROM t JOIN t ON a = b", 1, 1,
     "Duplicate table or table correlation name t in SELECT SQL statement at line 1, column 15"},
    {"SELECT SUM(a) + b FROM t", 1, 1,
     "Invalid use of non-aggregated column in expression in SELECT SQL statement at line 1, column 17"},
    {"SELECT SUM(MAX(a)) FROM t", 1, 1,
     "Invalid nesting of aggregate functions in SELECT SQL statement at line 1, column 12"},
    {"SELECT a FROM t FULL OUTER JOIN u ON a = b", 1, 1,
     "Invalid expression FULL found  in SELECT SQL statement at line 1, column 17"},
    {"SELECT a FROM t x FULL OUTER JOIN u ON a = b", 1, 1,
     "Invalid expression FULL found  in SELECT SQL statement at line 1, column 19"},
    {"SELECT a FROM", 1, 1, "Missing table name in SELECT SQL statement at line 1, column 14"},
    {"SELECT a t", 1, 1, "Missing FROM in SELECT SQL statement at line 1, column 11"},
    {"SELECT a FROM t WHERE a IN (SELECT b INTO x FROM u)", 1, 1,
     "Invalid expression INTO found  in SELECT SQL statement at line 1, column 38"},
    {"SELECT a FROM t TOP x", 1, 1, "Expected Integer but instead found x in SELECT SQL statement at line 1, column 21"},
    {"SELECT a FROM t LOCALE CODE 99999", 1, 1,
     "Expected locale code but instead found 99999 in SELECT SQL statement at line 1, column 29"},
    {"SELECT a FROM t LOCALE Klingon", 1, 1,
     "Expected locale constant but instead found Klingon in SELECT SQL statement at line 1, column 24"},
    {"SELECT a FROM t ENCRYPTED WITH secret", 1, 1,
     "Expected String but instead found secret in SELECT SQL statement at line 1, column 32"},
    {"SELECT a FROM t INNER x", 1, 1, "Expected JOIN but instead found x in SELECT SQL statement at line 1, column 23"},
    {"SELECT a FROM t JOIN u x WHERE a = b", 1, 1,
     "Expected ON but instead found WHERE in SELECT SQL statement at line 1, column 26"},
    {"SELECT a FROM (t JOIN u ON a = b", 1, 1, "Missing ) in SELECT SQL statement at line 1, column 33"},
    {"SELECT a FROM t ORDER BY a + 1", 1, 1,
     "Expected end of statement but instead found + in SELECT SQL statement at line 1, column 28"},
    {"SELECT a FROM t ORDER BY 'x'", 1, 1,
     "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found 'x' in SELECT "
     "SQL "
     "statement at line 1, column 26"},
    // INSERT, UPDATE, DELETE.
    {"INSERT t VALUES (1)", 1, 1, "Expected INTO but instead found t in INSERT SQL statement at line 1, column 8"},
    {"INSERT INTO t (a) (1)", 1, 1,
     "Expected VALUES or SELECT but instead found ( in INSERT SQL statement at line 1, column 19"},
    {"INSERT INTO t VALUES (1) COMMIT", 1, 1, "Missing INTERVAL and/or FLUSH in INSERT SQL statement at line 1, column 32"},
    {"UPDATE t SET a = 1 FROM u", 1, 1,
     "Expected UPDATE table name but instead found u in UPDATE SQL statement at line 1, column 25"},
    {"UPDATE t x SET a = 1 FROM t y", 1, 1,
     "Expected UPDATE table correlation name but instead found y in UPDATE SQL statement at line 1, column 29"},
    {"UPDATE t SET a := 1", 1, 1, "Expected = but instead found : in UPDATE SQL statement at line 1, column 16"},
    {"UPDATE 'x' SET a = 1", 1, 1, "Expected table name but instead found 'x' in UPDATE SQL statement at line 1, column 8"},
    {"INSERT INTO t SELECT a FROM u COMMIT", 1, 1,
     "Missing INTERVAL and/or FLUSH in INSERT SQL statement at line 1, column 37"},
    {"INSERT INTO t SELECT a FROM u x y", 1, 1,
     "Expected end of statement but instead found y in INSERT SQL statement at line 1, column 33"},
    {"DELETE FROM t COMMIT;", 1, 1,
     "Expected INTERVAL and/or FLUSH but instead found ; in DELETE SQL statement at line 1, column 21"},
    {"DELETE FROM t x, u x", 1, 1,
     "Duplicate table or table correlation name x in DELETE SQL statement at line 1, column 13"},
    {"DELETE FROM t COMMIT INTERVAL x", 1, 1,
     "Expected Integer but instead found x in DELETE SQL statement at line 1, column 31"},
    // Definition statements.
    {"CREATE TABLE t (a INTEGER, b VARCHAR(20), PRIMARY KEY (a)) DESCRIPTION 'Test'", 1, 1,
     "Expected end of statement but instead found DESCRIPTION in CREATE TABLE SQL statement at line 1, column 60"},
    {"CREATE TABLE t (a INTEGER CHARCASE MIXED)", 1, 1,
     "Expected UPPER, LOWER, or NOCHANGE but instead found MIXED in CREATE TABLE SQL statement at line 1, "
     "column 36"},
    {"CREATE TABLE t (a INTEGER DEFAULT)", 1, 1,
     "Expected default expression but instead found ) in CREATE TABLE SQL statement at line 1, column 34"},
    {"CREATE TABLE t (a INTEGER MIN ,)", 1, 1,
     "Expected minimum expression but instead found , in CREATE TABLE SQL statement at line 1, column 31"},
    {"CREATE TABLE t (a NUMBER)", 1, 1,
     "Expected SQL data type but instead found NUMBER in CREATE TABLE SQL statement at line 1, column 19"},
    {"CREATE INDEX ix ON t (a) COMPRESS SOME", 1, 1,
     "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found SOME in CREATE INDEX SQL statement at line 1, "
     "column 35"},
    {"CREATE INDEX 'ix' ON t (a)", 1, 1,
     "Expected index name but instead found 'ix' in CREATE INDEX SQL statement at line 1, column 14"},
    {"ALTER TABLE t USER NAME VERSION 1", 1, 1,
     "Expected MAJOR or MINOR but instead found NAME in ALTER TABLE SQL statement at line 1, column 20"},
    {"ALTER TABLE t REDEFINE a 5 INTEGER", 1, 1,
     "Expected column name but instead found 5 in ALTER TABLE SQL statement at line 1, column 26"},
    {"ALTER TABLE t ADD b INTEGER PRIMARY KEY", 1, 1,
     "Invalid expression PRIMARY found  in ALTER TABLE SQL statement at line 1, column 29"},
    {"ALTER TABLE t REDEFINE b INTEGER UNIQUE", 1, 1,
     "Invalid expression UNIQUE found  in ALTER TABLE SQL statement at line 1, column 34"},
    {"ALTER TABLE t ADD COLUMN c INTEGER, NOBACKUP x", 1, 1,
     "Expected end of statement but instead found x in ALTER TABLE SQL statement at line 1, column 46"},
    // Maintenance and transaction statements.
    {"EXPORT TABLE t TO 'file.txt'", 1, 1,
     "Expected file name but instead found 'file.txt' in EXPORT TABLE SQL statement at line 1, column 19"},
    {"EXPORT TABLE t TO f DELIMITER 1", 1, 1,
     "Expected NULL, String expression but instead found 1 in EXPORT TABLE SQL statement at line 1, column 31"},
    {"IMPORT TABLE t FROM f COLUMNS (a, 'b')", 1, 1,
     "Expected column name but instead found 'b' in IMPORT TABLE SQL statement at line 1, column 35"},
    {"IMPORT TABLE t FROM f DATE yyyy", 1, 1,
     "Expected date format string but instead found yyyy in IMPORT TABLE SQL statement at line 1, column 28"},
    {"OPTIMIZE TABLE t ON 1", 1, 1,
     "Expected index name but instead found 1 in OPTIMIZE TABLE SQL statement at line 1, column 21"},
    {"DROP INDEX t.'x'", 1, 1,
     "Expected index name but instead found 'x' in DROP INDEX SQL statement at line 1, column 14"},
    {"RENAME TABLE a b", 1, 1, "Expected TO but instead found b in RENAME TABLE SQL statement at line 1, column 16"},
    {"REPAIR TABLE t FORCE", 1, 1,
     "Expected end of statement but instead found FORCE in REPAIR TABLE SQL statement at line 1, column 16"},
    {"START TRANSACTION WITH a, 'b'", 1, 1,
     "Expected table name but instead found 'b' in START TRANSACTION SQL statement at line 1, column 27"},
    {"COMMIT WORK NOW", 1, 1, "Expected end of statement but instead found NOW in COMMIT SQL statement at line 1, column 13"},
    {"ROLLBACK x", 1, 1, "Expected end of statement but instead found x in ROLLBACK SQL statement at line 1, column 10"},
};

// Adds nothing to SqlTest but a suite name of its own. googletest builds a new fixture object for
// each test, so the tests below that depend on a table create it themselves.
class StatementErrors : public SqlTest {};

// Prepares each row at its own offsets and compares the number and the whole text. No table is
// created here; a row whose error depends on column types belongs in the type error test below,
// which creates t first.
TEST_F(StatementErrors, EachStatementFailsAtItsToken)
{
    for (const StatementErrorCase& c : kStatementErrorCases) {
        // The rows share the same two expectations, so without the trace a failure would not tell
        // which SQL text caused it. As EXPECT_EQ does not stop the loop, one run shows the
        // failures of every row.
        SCOPED_TRACE(c.Sql);
        const RaisedError error = PrepareError(c.Sql, c.LineOffset, c.ColumnOffset);
        // The number is tested as a field of its own as well as inside the text below, so the two
        // cannot drift apart unnoticed.
        EXPECT_EQ(error.Code, 11949);
        // The std::string is needed for the concatenation: a literal and a const char* cannot be
        // added to each other.
        EXPECT_EQ(error.Text, std::string("QUELDA Engine Error # 11949 SQL parsing error - ") + c.Expected);
    }
}

// Tests the separate fields of the error, which a caller can use without taking the text apart,
// and then the database name, which is read from the exception object itself.
TEST_F(StatementErrors, ErrorsCarryDatabaseLineAndColumn)
{
    const RaisedError error = PrepareError("SELECT a\nFROM t TOP 5 ORDER BY a", 12, 5);
    EXPECT_EQ(error.Line, 13);
    EXPECT_EQ(error.Column, 14);
    EXPECT_EQ(error.Message, "Expected end of statement but instead found ORDER in SELECT SQL statement");
    // Caught by hand here, because the test needs the exception itself and not the summary that
    // PrepareError returns.
    auto statement = NewStatement();
    try {
        statement->PrepareStatement("DROP VIEW v");
        // Without this line a statement that prepares without an error would skip the handler, and
        // the test would pass having checked nothing.
        FAIL() << "no error";
    } catch (const EQUELDAEngineError& e) {
        EXPECT_EQ(e.ErrorDatabaseName(), db_->ProperDatabaseName());
    }
}

// A text that ends in the middle of a statement is missing something right
// after its last token: that is the place named, also when blanks, a
// comment or the line break a window adds follow it.
TEST_F(StatementErrors, TheEndOfTheTextIsPlacedAfterTheLastToken)
{
    const StatementErrorCase cases[] = {
        {"SELECT SUM(CASE", 1, 1, "Missing expression in SELECT SQL statement at line 1, column 16"},
        {"SELECT SUM(CASE\r\n", 1, 1, "Missing expression in SELECT SQL statement at line 1, column 16"},
        {"SELECT SUM(CASE   \n\n  ", 1, 1, "Missing expression in SELECT SQL statement at line 1, column 16"},
        {"SELECT a\r\nFROM t WHERE a =   -- the value\r\n", 1, 1,
         "Missing expression in SELECT SQL statement at line 2, column 17"},
        {"SELECT a\nFROM t WHERE a = /* the\nvalue */\n", 1, 1,
         "Missing expression in SELECT SQL statement at line 2, column 17"},
        {"SELECT a FROM\r\n", 1, 1, "Missing table name in SELECT SQL statement at line 1, column 14"},
        {"SELECT a FROM (t JOIN u ON a = b\r\n", 1, 1, "Missing ) in SELECT SQL statement at line 1, column 33"},
        {"SELECT FROM t\r\n", 1, 1, "Missing FROM in SELECT SQL statement at line 1, column 14"},
        {"SELECT SUM(CASE\n", 12, 5, "Missing expression in SELECT SQL statement at line 12, column 20"},
        {"\r\n", 1, 1, "Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
                     "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT in SQL statement at line 1, column 1"},
    };
    for (const StatementErrorCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        const RaisedError error = PrepareError(c.Sql, c.LineOffset, c.ColumnOffset);
        // Comparing the text alone is enough here, as it contains the error number and the
        // position.
        EXPECT_EQ(error.Text, std::string("QUELDA Engine Error # 11949 SQL parsing error - ") + c.Expected);
    }
}

// The checker's errors name a token the user wrote and its place, also in
// HAVING, whose condition is checked twice, and in the conditional
// functions whose arguments it converts.
TEST_F(StatementErrors, TypeErrorsNameTheWrittenTokenAndItsPlace)
{
    // The checker needs real column types to object to: a as a number, s as text and d as a date.
    // The table has to exist before the statements below are prepared.
    ExecuteSql(*db_, "CREATE TABLE t (a INTEGER, s VARCHAR(10), d DATE)");
    // The list for an operand that involves a decimal literal, such as NULLIF(a, 2.0) or IF(a > 1,
    // 1.5, 'x'). Rows whose numeric operands are integers, such as NULLIF(a, 'x'), expect a longer
    // list that also admits Boolean, and therefore spell it out.
    const std::string numbers = "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
                                "expression but instead found ";
    // Expected is a std::string because most rows join it from the shared list at run time.
    // Columns count from 1: in the first row 34 characters precede NULLIF, NULLIF(a, 2.0) fills
    // columns 35 to 48, and 'x' follows at column 52. Where the whole HAVING condition has the
    // wrong type, the function's name is blamed instead, at column 35. In the CASE row the first
    // branch is text, so the number 0.5 in the ELSE branch is the token at fault.
    const struct {
        const char* Sql;
        std::string Expected;
    } cases[] = {
        {"SELECT a FROM t GROUP BY a HAVING NULLIF(a, 2.0) > 'x'",
         numbers + "'x' in SELECT SQL statement at line 1, column 52"},
        {"SELECT a\r\nFROM t\r\nGROUP BY a HAVING NULLIF(a, 2.0) = 'x'",
         numbers + "'x' in SELECT SQL statement at line 3, column 36"},
        {"SELECT a, SUM(a) FROM t GROUP BY a HAVING NULLIF(SUM(a), 'x') > 0",
         "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
         "instead found 'x' in SELECT SQL statement at line 1, column 58"},
        {"SELECT a FROM t GROUP BY a HAVING NULLIF(a, 'x') > 0",
         "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
         "instead found 'x' in SELECT SQL statement at line 1, column 45"},
        {"SELECT a FROM t GROUP BY a HAVING COALESCE(a, 'x') > 0",
         "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
         "instead found 'x' in SELECT SQL statement at line 1, column 47"},
        {"SELECT a FROM t GROUP BY a HAVING NULLIF(a, 2.0)",
         "Expected NULL, Boolean expression but instead found NULLIF in SELECT SQL statement at line 1, column 35"},
        {"SELECT a FROM t GROUP BY a HAVING IF(a > 1, 1.5, 'x') > 1",
         numbers + "'x' in SELECT SQL statement at line 1, column 50"},
        {"SELECT a, MAX(a) FROM t GROUP BY a HAVING COALESCE(MAX(a), 0.5, 'x') > 1",
         numbers + "'x' in SELECT SQL statement at line 1, column 65"},
        {"SELECT a FROM t GROUP BY a HAVING CASE WHEN a > 1 THEN 'x' ELSE 0.5 END > 1",
         "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 0.5 in SELECT SQL "
         "statement at line 1, column 65"},
        {"UPDATE t SET s = 'x' WHERE NULLIF(a, 2.0) = d", numbers + "d in UPDATE SQL statement at line 1, column 45"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        const RaisedError error = PrepareError(c.Sql);
        EXPECT_EQ(error.Text, "QUELDA Engine Error # 11949 SQL parsing error - " + c.Expected);
    }
}

// Keywords have to be recognised in either case, and a statement that parses is expected to yield
// code 0.
TEST_F(StatementErrors, LowerCaseWordsParseLikeUpperCase)
{
    ExecuteSql(*db_, "CREATE TABLE t (a INTEGER, b INTEGER)"); // CREATE INDEX opens its table
    // The first two entries are one statement in both spellings. The others add shorter forms:
    // COMMIT FLUSH without an INTERVAL, and NOCASE written before UNIQUE.
    for (const char* sql : {"select a from t where b = 1 order by a", "SELECT A FROM T WHERE B = 1 ORDER BY A",
                            "delete from t commit flush", "create nocase unique index ix on t (a)"}) {
        SCOPED_TRACE(sql);
        // The streamed part is evaluated only when the comparison fails, so the second parse runs
        // just to show the error text.
        EXPECT_EQ(ParseError(sql).Code, 0) << ParseError(sql).Text;
    }
}

// Parsing ends at the first semicolon. The remainder is no SQL and has an unclosed quote, so a
// scanner that read on would stumble over it.
TEST_F(StatementErrors, TextAfterSemicolonIsLeftToTheCaller)
{
    auto statement = Parse("SELECT a FROM t; this is not looked at '");
    EXPECT_EQ(statement->StatementType(), qtSelect);
    // The stored text ends before the semicolon, so neither the separator nor the remainder
    // belongs to the statement.
    EXPECT_EQ(statement->QueryManager()->StatementText(), "SELECT a FROM t");
}

} // namespace
} // namespace kvx::test
