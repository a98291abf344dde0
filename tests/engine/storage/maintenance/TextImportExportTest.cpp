// Delimited text import and export: an export with a header line read back
// into the emptied table, the line rules of the import (empty lines, a last
// line without CR LF, quotes, too many values, CR without LF, zero bytes,
// values that do not convert, long values), files of many pieces with their
// progress, and exports that fail without touching an existing file.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/foundation/text/FieldConvert.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "engine/storage/maintenance/TextImportExport.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/managers/TableManager.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace kvx::test {
namespace {

// Fields of the table "Posten".
constexpr std::uint16_t PostenID = 1;
constexpr std::uint16_t PostenName = 2;
constexpr std::uint16_t PostenSeit = 3;
constexpr std::uint16_t PostenBetrag = 4;
constexpr std::uint16_t PostenNotiz = 5;

// A text that may be blank.
struct TPostenText {
    // A default-made value is blank, one made from a text is not, not even from an empty text:
    // blank and "" compare as different. The constructors are implicit, so the row lists below can
    // write a plain literal or {} for a text.
    TPostenText() = default;
    TPostenText(const char* text) : Blank(false), Text(text) {}
    TPostenText(std::string text) : Blank(false), Text(std::move(text)) {}
    bool Blank = true;
    std::string Text;
    bool operator==(const TPostenText&) const = default;
};

struct TPosten {
    // Since all parameters have defaults, {1, "A"} leaves the date and the amount blank. The memo
    // field has no member here: Add takes it as an argument of its own and Rows does not read it.
    TPosten(std::optional<std::int32_t> id = {}, TPostenText name = {}, TPostenText seit = {},
            std::optional<double> betrag = {})
        : ID(id), Name(std::move(name)), Seit(std::move(seit)), Betrag(betrag)
    {
    }
    std::optional<std::int32_t> ID;
    TPostenText Name;
    TPostenText Seit;  // the date as "dd.mm.yyyy"
    std::optional<double> Betrag;
    // Amounts are compared exactly. The test values 12.5, -0.25 and n + 0.5 have an exact binary
    // form, so the way through text can bring back the same double.
    bool operator==(const TPosten&) const = default;
};

// GoogleTest prints rows through this when a comparison fails. A blank shows as - and an empty
// name as "", so the two stay apart in the message.
std::ostream& operator<<(std::ostream& os, const TPosten& p)
{
    os << "{" << (p.ID ? std::to_string(*p.ID) : "-") << ", " << (p.Name.Blank ? "-" : "\"" + p.Name.Text + "\"") << ", "
       << (p.Seit.Blank ? "-" : p.Seit.Text) << ", " << (p.Betrag ? std::to_string(*p.Betrag) : "-") << "}";
    return os;
}

class TextImportExport : public ::testing::Test {
protected:
    // The members are set up in the order of their declaration: the folder, the session, the
    // database opened in that folder, and the link to it that the cursor is built on.
    TextImportExport() : session(NewStorageSession()), db(OpenFolder(*session, dir.path())), binding(db)
    {
        std::vector<TQUELDAFieldDefinition> fields{Field("ID", QUELDA_TYPE_INTEGER), Field("Name", QUELDA_TYPE_STRING, 512),
                                                   Field("Seit", QUELDA_TYPE_DATE), Field("Betrag", QUELDA_TYPE_FLOAT),
                                                   Field("Notiz", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO)};
        // Numbers the fields from 1 in list order, which the Posten constants above rely on: ID is
        // 1, Notiz is 5. A field inserted in the middle would shift them.
        for (std::size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
        TQUELDAIndexSlotArray indexes{};
        TQUELDATableOptions options;
        TQUELDATableManager& tm = CreateTableFiles(db, "Posten", {}, options, false, fields, 0, indexes);
        // Creation hands back a table manager; it is closed before the cursor opens the same table
        // for exclusive use.
        db.CloseTable(&tm, false, false, false, false);
        cursor.SetTableName("Posten");
        cursor.SetExclusive(true);
        cursor.OpenCursor();
    }
    // Closes the table while the session and the database behind the cursor still exist; the
    // members are destroyed after this body, the folder last.
    ~TextImportExport() override { cursor.CloseCursor(); }

    std::vector<const TQUELDAFieldDefinition*> Fields(std::initializer_list<std::uint16_t> numbers)
    {
        // The definitions are pointers obtained from the open cursor, not copies, so a list should
        // be fetched again once the cursor was closed and reopened.
        std::vector<const TQUELDAFieldDefinition*> list;
        for (const std::uint16_t n : numbers)
            list.push_back(cursor.GetFieldDefinition(n));
        return list;
    }
    std::vector<const TQUELDAFieldDefinition*> AllFields()
    {
        return Fields({PostenID, PostenName, PostenSeit, PostenBetrag, PostenNotiz});
    }

    void Add(const TPosten& p, const std::string& memo = {})
    {
        // Builds the record in a local buffer and appends it. Fields that are blank in p are not
        // put at all; they keep what InitRecord set, which Rows reads back as blank.
        std::vector<std::uint8_t> record(cursor.RecordSize());
        writer.InitRecord(record.data());
        // One buffer serves all fields. Its 700 bytes leave room for the longest name, 512 bytes,
        // with zero bytes after it.
        std::vector<std::uint8_t> value(700, 0);
        if (p.ID) {
            rtl::PutLE<std::int32_t>(value.data(), 4, 0, *p.ID);
            writer.PutField(PostenID, record.data(), value.data());
        }
        if (!p.Name.Blank) {
            std::fill(value.begin(), value.end(), 0);
            std::memcpy(value.data(), p.Name.Text.data(), p.Name.Text.size());
            writer.PutField(PostenName, record.data(), value.data());
        }
        if (!p.Seit.Blank) {
            // The buffer still holds the name. Without the clearing, a date text of 10 characters
            // put over the 16 of Anna "die Erste" would be followed by the last 6 characters of
            // the name.
            std::fill(value.begin(), value.end(), 0);
            std::memcpy(value.data(), p.Seit.Text.data(), p.Seit.Text.size());
            // Turns the text into the stored date in place, in the same buffer. When this
            // assertion fails, Add returns without appending the record and the calling test runs
            // on.
            ASSERT_TRUE(FormatTextToDateTimeField(value.data(), value.size(), QUELDA_TYPE_DATE, "dd.mm.yyyy", "hh:nn:ss"));
            writer.PutField(PostenSeit, record.data(), value.data());
        }
        if (p.Betrag) {
            std::memcpy(value.data(), &*p.Betrag, 8);
            writer.PutField(PostenBetrag, record.data(), value.data());
        }
        if (!memo.empty()) {
            std::uint32_t size = 0;
            // The memo goes through the BLOB calls instead of PutField, and into the same record
            // buffer before that is appended.
            cursor.OpenBlob(PostenNotiz, record.data(), TQUELDACursor::BlobModeReadWrite, false, false, size);
            cursor.PutBlob(PostenNotiz, record.data(), 0, memo.data(), static_cast<std::uint32_t>(memo.size()), false);
        }
        writer.AppendRecord(record.data());
        // Comes after the append, also for a record without a memo: the buffer the BLOB was opened
        // on ends with this method.
        cursor.CancelAllBlobs(record.data());
    }

    std::vector<TPosten> Rows()
    {
        std::vector<TPosten> rows;
        std::vector<std::uint8_t> record(cursor.RecordSize());
        // Reads from the start until the cursor reports something other than QUELDA_READOK. The
        // tests compare the result by position, so they count on the rows coming in the order in
        // which they were added or imported.
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == QUELDA_READOK) {
            TPosten p;
            std::vector<std::uint8_t> value(700, 0);
            bool blank = false;
            // The flag tells a blank, not the value bytes: an ID of 0 gives an ID, a blank one
            // leaves the member empty.
            writer.GetField(PostenID, record.data(), value.data(), blank);
            if (!blank)
                p.ID = rtl::GetLE<std::int32_t>(value.data(), 4, 0);
            writer.GetField(PostenName, record.data(), value.data(), blank);
            if (!blank)
                p.Name = TPostenText(reinterpret_cast<const char*>(value.data()));
            writer.GetField(PostenSeit, record.data(), value.data(), blank);
            if (!blank) {
                // The reverse of the step in Add: the stored date becomes text within the same
                // buffer, which is then read up to its zero byte.
                DateTimeFieldToFormatText(value.data(), value.size(), QUELDA_TYPE_DATE, "dd.mm.yyyy", "hh:nn:ss");
                p.Seit = TPostenText(reinterpret_cast<const char*>(value.data()));
            }
            writer.GetField(PostenBetrag, record.data(), value.data(), blank);
            if (!blank) {
                double d = 0;
                std::memcpy(&d, value.data(), 8);
                p.Betrag = d;
            }
            rows.push_back(p);
        }
        return rows;
    }

    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.path() + "/" + name;
        // Binary mode keeps CR LF and a lone LF as given. The stream is a temporary, so the file
        // is closed at the end of this statement, before a caller opens it by the returned path.
        // An existing file of that name is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string ReadFile(const std::string& path)
    {
        // Binary again, so that line ends compare byte for byte. A missing file gives an empty
        // string here, not an error.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The code and the text (after "# code ") of the error `f` raises.
    std::pair<std::uint16_t, std::string> ErrorOf(const std::function<void()>& f)
    {
        // Without an error the result is code 0 with an empty text. Exceptions of other types pass
        // through and fail the test.
        try {
            f();
        } catch (const EQUELDAEngineError& e) {
            const std::string text = e.what();
            // For code 11309 the mark is "# 11309 " and the returned text starts right behind it.
            // A message without the mark is returned whole.
            const std::string mark = "# " + std::to_string(e.ErrorCode()) + " ";
            const std::size_t at = text.find(mark);
            return {e.ErrorCode(), at == std::string::npos ? text : text.substr(at + mark.size())};
        }
        return {0, {}};
    }
    // Takes the field list by value: fields that the import adds from a header line do not reach
    // the caller, unlike in a direct call of ImportTable. The file in.txt is written anew on each
    // call.
    std::int32_t Import(const std::string& text, std::vector<const TQUELDAFieldDefinition*> fields, bool headers = false)
    {
        return ImportTable(cursor, WriteFile("in.txt", text), ';', fields, "dd.mm.yyyy", "hh:nn:ss", ',', headers);
    }

    // Declared first and therefore destroyed last, after the session that works in it.
    TempDir dir;
    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager& db;
    TQUELDACursorDatabaseLink binding;
    TQUELDACursor cursor{binding};
    TQUELDARecordWriter writer{cursor};
};

TEST_F(TextImportExport, AnExportWithHeadersReadsBackIntoTheEmptiedTable)
{
    // Between them the rows have quotes inside a text, a blank name, a blank date, a blank amount
    // and a negative one.
    const std::vector<TPosten> rows{{1, "Anna \"die Erste\"", "24.12.2025", 12.5},
                                    {2, {}, "01.02.2003", std::nullopt},
                                    {3, "Carl", {}, -0.25}};
    for (const TPosten& p : rows)
        Add(p, "eine Notiz");
    const std::string path = dir.path() + "/aus.txt";
    std::vector<std::uint16_t> progress;
    EXPECT_EQ(ExportTable(cursor, path, ';', AllFields(), "dd.mm.yyyy", "hh:nn:ss", ',', true, 1,
                          [&](std::uint16_t p) { progress.push_back(p); }),
              3);
    // In the first row the name is quoted and its inner quotes are doubled, while the date and the
    // number stand bare, with the comma passed in as the decimal sign. A blank gives nothing
    // between its separators. The memo was stored, yet its place after the last separator is
    // empty.
    EXPECT_EQ(ReadFile(path), "ID;Name;Seit;Betrag;Notiz\r\n"
                              "1;\"Anna \"\"die Erste\"\"\";24.12.2025;12,5;\r\n"
                              "2;;01.02.2003;;\r\n"
                              "3;\"Carl\";;-0,25;\r\n");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EmptyTable(cursor);
    std::vector<const TQUELDAFieldDefinition*> none;
    // An empty list together with the header flag makes the import take the fields from the header
    // line and enter them into the list: five names, five entries afterwards.
    EXPECT_EQ(ImportTable(cursor, path, ';', none, "dd.mm.yyyy", "hh:nn:ss", ',', true), 3);
    EXPECT_EQ(none.size(), 5u);
    const std::vector<TPosten> back = Rows();
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], rows[0]);
    EXPECT_EQ(back[1], rows[1]);
    EXPECT_EQ(back[2], rows[2]);
    // An empty view with headers: the header line only.
    EmptyTable(cursor);
    // The path still holds the first export, so this also shows an existing file being replaced.
    // The count is 0 because the header line is not a record.
    EXPECT_EQ(ExportTable(cursor, path, ';', Fields({PostenID, PostenName}), "dd.mm.yyyy", "hh:nn:ss", ',', true), 0);
    EXPECT_EQ(ReadFile(path), "ID;Name\r\n");
}

// The line rules of the import, each on a fresh table.
TEST_F(TextImportExport, LinesAreReadByTheImportRules)
{
    struct TLineCase {
        const char* Name;
        std::string Text;
        // Compared for the failing cases too: there these are the rows of the lines before the
        // refused one, which stay in the table.
        std::vector<TPosten> Rows;   // when it imports
        const char* Error;           // when it fails: the start of the 11309 message's second part
    };
    // This is how the message goes on after "# 11309 ". The Error texts below are appended to it
    // and compared whole, with line and column.
    const std::string lead = "An error occurred during the import into the table 'Posten' - ";
    // Columns count from 1. In 1;"A";3 the extra value stands at column 7. With a CR after 1;"A"
    // the CR is column 6 and the 2 behind it column 7. In 1;"BRK-1;"Unclosed Name the separator
    // inside the quotes belongs to the value, the closing quote is column 10 and the text after it
    // starts at 11. The zero byte is joined on as a string of its own, since a string made from a
    // literal would end there.
    const TLineCase cases[] = {
        {"empty line and last line without CR LF", "1;\"A\"\r\n\r\n2;'B'", {{1, "A"}, {2, "B"}}, nullptr},
        // LF alone ends a line as CR LF does (as every other tool of the
        // system writes it), also mixed and with an empty line.
        {"LF line ends", "1;\"A\"\n\n2;'B'\n", {{1, "A"}, {2, "B"}}, nullptr},
        {"LF and CR LF mixed", "1;\"A\"\n2;'B'\r\n3;C\n", {{1, "A"}, {2, "B"}, {3, "C"}}, nullptr},
        {"doubled quotes", "1;'it''s'\r\n2;\"sagt \"\"ja\"\"\"\r\n", {{1, "it's"}, {2, "sagt \"ja\""}}, nullptr},
        {"unquoted with blanks", "  7;  Max Muster\r\n", {{7, "Max Muster"}}, nullptr},
        {"fewer values", "5\r\n;\"nur Name\"\r\n", {{5, {}}, {std::nullopt, "nur Name"}}, nullptr},
        {"too many values", "1;\"A\";3\r\n", {}, "Invalid number of fields in import data at line 1, column 7"},
        {"CR without LF", "1;\"A\"\r2;\"B\"\r\n", {},
         "Expected LF but instead found 2 in import data at line 1, column 7"},
        {"text after a closing quote", "1;\"A\"B\r\n", {},
         "Expected ; but instead found B in import data at line 1, column 6"},
        {"a quote closed early", "1;\"BRK-1;\"Unclosed Name\r\n2;\"B\"\r\n", {},
         "Expected ; but instead found Unclosed Name in import data at line 1, column 11"},
        {"a value that does not convert", "eins;\"A\"\r\n", {},
         "Invalid expression eins found in import data at line 1, column 1"},
        // The line of a refusal is named in LF files as in CR LF ones.
        {"a value that does not convert on line 3", "1;A\n2;B\nzwei;C\n", {{1, "A"}, {2, "B"}},
         "Invalid expression zwei found in import data at line 3, column 1"},
        {"a zero byte", std::string("1;\"A\"\r\n2;") + std::string(1, '\0') + "\r\n", {{1, "A"}},
         "Invalid NUL character in import data at line 2, column 3"},
    };
    for (const TLineCase& c : cases) {
        // The cases share one table; rows left from the case before would show up in the
        // comparison of the rows below.
        EmptyTable(cursor);
        const auto [code, text] = ErrorOf([&] { Import(c.Text, Fields({PostenID, PostenName})); });
        if (c.Error) {
            EXPECT_EQ(code, QUELDA_IMPORTERROR) << c.Name;
            EXPECT_EQ(text, lead + c.Error) << c.Name;
        } else {
            EXPECT_EQ(code, 0) << c.Name << ": " << text;
        }
        EXPECT_EQ(Rows(), c.Rows) << c.Name;
    }
    // No fields and no header line; a header line without names.
    EXPECT_EQ(ErrorOf([&] { Import("1\r\n", {}); }).second,
              lead + "No fields specified in import data at line 1, column 1");
    // The header line is a lone separator without a name, and the position reported is column 2,
    // behind it. Without the header flag, as above, it is column 1.
    EXPECT_EQ(ErrorOf([&] { Import(";\n1\n", {}, true); }).second,
              lead + "No fields specified in import data at line 1, column 2");
    // A header name the table lacks.
    EXPECT_EQ(ErrorOf([&] { Import("ID;Gibtsnicht\r\n", {}, true); }).first, QUELDA_OUTOFRANGE);
    // A value longer than 512 characters: its first 512.
    EmptyTable(cursor);
    // Not wrapped in ErrorOf, so an error would fail the test: the text is cut to the 512 of the
    // field definition without being refused.
    Import("9;" + std::string(550, 'x') + "\r\n", Fields({PostenID, PostenName}));
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].Name, TPostenText(std::string(512, 'x')));
}

// A file of many pieces, its lines ended by CR LF and by LF alone: every
// line arrives, also those across the piece borders, and the progress
// grows to 100. A line longer than a piece is refused by its number.
TEST_F(TextImportExport, AFileOfManyPiecesImportsEveryLine)
{
    // Enough for the size check below: the text comes to 285,699 bytes with CR LF and to 279,699
    // with LF alone.
    const int lines = 6000;
    auto fields = Fields({PostenID, PostenName, PostenSeit, PostenBetrag});
    for (const std::string end : {"\r\n", "\n"}) {
        SCOPED_TRACE(end == "\n" ? "LF" : "CR LF");
        EmptyTable(cursor);
        std::string text;
        // The first line is 1;"bbbb";02.03.2020;1,5. Length and letter of the name, day and amount
        // all follow from the id, so a line joined wrongly at a piece border would not match. The
        // days run from 1 to 28 and are thus valid dates.
        for (int id = 1; id <= lines; ++id)
            text += std::to_string(id) + ";\"" +
                    std::string(static_cast<std::size_t>(id % 37 + 3), char('a' + id % 26)) + "\";" +
                    (id % 28 + 1 < 10 ? "0" : "") + std::to_string(id % 28 + 1) + ".03.2020;" + std::to_string(id) +
                    ",5" + end;
        ASSERT_GT(text.size(), 3 * QUELDATextPieceSize);
        std::vector<std::uint16_t> progress;
        EXPECT_EQ(ImportTable(cursor, WriteFile("gross.txt", text), ';', fields, "dd.mm.yyyy", "hh:nn:ss", ',', false,
                              1, [&](std::uint16_t p) { progress.push_back(p); }),
                  lines);
        const auto rows = Rows();
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(lines));
        // A sample of seven rows: ids 1, 998, 1995 and so on up to 5983. Row id - 1 has to hold
        // line id, so the order is checked as well. The dates are left to the comparison of the
        // exported text.
        for (int id = 1; id <= lines; id += 997) {
            const TPosten& p = rows[static_cast<std::size_t>(id - 1)];
            EXPECT_EQ(p.ID, id);
            EXPECT_EQ(p.Name, TPostenText(std::string(static_cast<std::size_t>(id % 37 + 3), char('a' + id % 26))));
            EXPECT_EQ(p.Betrag, id + 0.5);
        }
        ASSERT_GE(progress.size(), 3u);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 100);
        // The same lines exported (with CR LF) and imported again give the
        // same rows.
        const std::string path = dir.path() + "/wieder.txt";
        EXPECT_EQ(ExportTable(cursor, path, ';', fields, "dd.mm.yyyy", "hh:nn:ss", ',', false), lines);
        const std::string exported = ReadFile(path);
        // The export ends its lines with CR LF, so just the CR LF pass can give back the original
        // text byte for byte. Comparing inside EXPECT_TRUE keeps a failure from printing both
        // texts.
        if (end == "\r\n")
            EXPECT_TRUE(exported == text);
        EmptyTable(cursor);
        EXPECT_EQ(Import(exported, fields), lines);
        EXPECT_EQ(Rows(), rows);
    }
    EmptyTable(cursor);
    // The cursor stayed open through the loop, so the field pointers still hold. The middle line
    // is built from the piece size itself and is too long whatever that constant is.
    const auto [code, text] =
        ErrorOf([&] { Import("1;a\n2;" + std::string(QUELDATextPieceSize + 10, 'b') + "\n3;c\n", fields); });
    EXPECT_EQ(code, QUELDA_IMPORTERROR);
    EXPECT_NE(text.find("Line longer than 65536 characters in import data at line 2"), std::string::npos) << text;
}

// Each write of an import on a shared table failing in turn: the import
// raises, every record of the table is a whole line of the file, the lines
// before the failure are there, and the table verifies.
TEST_F(TextImportExport, AFailedWriteOfAnImportLeavesWholeRecords)
{
    // The fixture opened the table for exclusive use. The setting is changed between closing and
    // opening, and the later reopenings in this test keep it.
    cursor.CloseCursor();
    cursor.SetExclusive(false);
    cursor.OpenCursor();
    std::string text;
    // Entry i - 1 is the row that line i of the file has to give; the partial imports below are
    // measured against this list.
    std::vector<TPosten> lines;
    for (int i = 1; i <= 20; ++i) {
        const std::string name = "Name " + std::to_string(i);
        text += std::to_string(i) + ";\"" + name + "\";01.02.2003;" + std::to_string(i) + ",5\r\n";
        lines.push_back({i, name, "01.02.2003", i + 0.5});
    }
    const std::string path = WriteFile("viele.txt", text);
    const auto importAll = [&] {
        // Fetched inside the lambda because restart closes and reopens the cursor between two
        // imports.
        auto fields = Fields({PostenID, PostenName, PostenSeit, PostenBetrag});
        return ImportTable(cursor, path, ';', fields, "dd.mm.yyyy", "hh:nn:ss", ',', false);
    };
    // The files of the empty table are copied with the cursor closed and the table let go by the
    // database, so that the copies are a complete starting state.
    cursor.CloseCursor();
    db.CloseUnusedTables();
    const std::vector<std::string> names{"Posten.dat", "Posten.idx", "Posten.blb"};
    std::vector<std::string> empty;
    for (const std::string& name : names)
        empty.push_back(ReadFile(dir.path() + "/" + name));
    // Returns to the empty table by writing the saved bytes over the three files. Each import then
    // starts from identical files, which is what lets a write number from the counting run name
    // the same write in a failing run. The table has to be closed while its files are replaced.
    const auto restart = [&] {
        cursor.CloseCursor();
        db.CloseUnusedTables();
        for (std::size_t i = 0; i < names.size(); ++i)
            std::ofstream(dir.path() + "/" + names[i], std::ios::binary | std::ios::trunc) << empty[i];
        cursor.OpenCursor();
    };
    restart();
    int writes = 0;
    {
        // A first run without a fault counts the writes. The scope begins after restart, so the
        // opening of the table is not counted; the failing runs are set up in the same way.
        FaultInjectingFileSystem counting(DefaultFileSystem());
        ScopedFileSystem scope(counting);
        EXPECT_EQ(importAll(), 20);
        writes = counting.Calls(FaultInjectingFileSystem::Operation::Write);
    }
    ASSERT_GT(writes, 20);
    // The step limits this to 60 runs at most: with 50 writes it is 1 and all of them are tried,
    // with 300 it is 6 and 50 runs are made.
    for (int nth = 1; nth <= writes; nth += 1 + writes / 60) {
        SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes) + " fails");
        restart();
        {
            FaultInjectingFileSystem failing(DefaultFileSystem());
            ScopedFileSystem scope(failing);
            failing.FailCall(FaultInjectingFileSystem::Operation::Write, nth, EIO);
            EXPECT_NE(ErrorOf([&] { importAll(); }).first, 0);
        }
        // The failing file system is no longer in force here. Closing and reopening makes the rows
        // come from the files and not from what the failed import still held in memory.
        cursor.CloseCursor();
        db.CloseUnusedTables();
        cursor.OpenCursor();
        const std::vector<TPosten> rows = Rows();
        // A failed import must not have stored all 20 lines. The assertion also protects the next
        // comparison, which walks lines for the length of rows and would otherwise run past its
        // end.
        ASSERT_LT(rows.size(), lines.size());
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), lines.begin()));
        TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
        // The count the table keeps has to agree with the rows found by reading.
        EXPECT_EQ(tm.RecordCount(), static_cast<std::int32_t>(rows.size()));
        TLogCursor log;
        // They start as false, so the expectation below holds just when RepairHeaders has set all
        // three.
        bool dataValid = false, indexValid = false, blobValid = false;
        tm.RepairHeaders(&log, true, dataValid, indexValid, blobValid);
        EXPECT_TRUE(dataValid && indexValid && blobValid);
    }
}

// A failed export leaves an existing file as it was and no temporary file.
TEST_F(TextImportExport, AFailedExportLeavesTheOldFile)
{
    Add({1, "Anna"});
    Add({2, "Bert"});
    const std::string path = WriteFile("alt.txt", "alter Inhalt\r\n");
    // An empty field list is refused even when headers are asked for. That the old file survived
    // this is seen by the first check of its text in the loop below.
    const auto [code, text] = ErrorOf([&] {
        ExportTable(cursor, path, ';', {}, "dd.mm.yyyy", "hh:nn:ss", ',', true);
    });
    EXPECT_EQ(code, QUELDA_EXPORTERROR);
    EXPECT_EQ(text, "An error occurred during the export from the table 'Posten' - No fields specified for export data");
    for (const FaultInjectingFileSystem::Operation failing :
         {FaultInjectingFileSystem::Operation::Write, FaultInjectingFileSystem::Operation::Flush,
          FaultInjectingFileSystem::Operation::Rename}) {
        // Made anew for each operation, so that call 1 is the first write, flush or rename of this
        // very export.
        FaultInjectingFileSystem fs(DefaultFileSystem());
        {
            ScopedFileSystem scope(fs);
            fs.FailCall(failing, 1, EIO);
            EXPECT_NE(ErrorOf([&] {
                          ExportTable(cursor, path, ';', Fields({PostenID, PostenName}), "dd.mm.yyyy", "hh:nn:ss", ',',
                                      true);
                      }).first,
                      0);
        }
        EXPECT_EQ(ReadFile(path), "alter Inhalt\r\n");
        // A temporary file is recognised by ".~" in its name; adding the bool counts the matches
        // in the folder.
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            files += entry.path().filename().string().find(".~") != std::string::npos;
        EXPECT_EQ(files, 0u);
    }
    // After the failures the same cursor exports normally, and now the old file is replaced.
    // Without headers it holds the two records alone.
    EXPECT_EQ(ExportTable(cursor, path, ';', Fields({PostenID, PostenName}), "dd.mm.yyyy", "hh:nn:ss", ',', false), 2);
    EXPECT_EQ(ReadFile(path), "1;\"Anna\"\r\n2;\"Bert\"\r\n");
}

} // namespace
} // namespace kvx::test
