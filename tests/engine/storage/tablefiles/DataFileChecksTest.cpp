// Header check and repair of a data file: the check's refusals, the repair
// log's exact texts, the fixes, and damaged lengths that must never divide.
#include "engine/foundation/errors/ErrorCodes.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

// Damages data files and checks that CheckHeader refuses them with an error code, while
// RepairHeader logs each finding and, when allowed, corrects it. MakeTable leaves a closed file
// behind; tests then patch its bytes before opening it, or change a field definition in the open
// table. Where a test runs both kinds of repair, the reporting pass (true) comes before the fixing
// pass (false), because fixing would leave nothing to report. The two passes use separate logs, as
// the same finding is worded differently in each.
struct DataFileChecksTest : ::testing::Test {
    TempDir dir;

    // T1 with two records, closed, the file then grown by `extra` bytes.
    void MakeTable(std::size_t extra = 0)
    {
        {
            TTestTable t(dir);
            t.Create(T1Fields());
            t.Append(1);
            t.Append(2);
            t.Close();
        }
        if (extra) {
            std::string b = readFile(dir.file("T1.dat"));
            b += std::string(extra, '\0');
            writeFile(dir.file("T1.dat"), b);
        }
    }
};

TEST_F(DataFileChecksTest, SoundTableChecksAndRepairsClean)
{
    MakeTable();
    TTestTable t(dir);
    t.Open();
    // RaisedCode gives 0 when nothing was raised.
    EXPECT_EQ(RaisedCode([&] { t.data.CheckHeader(); }), 0);
    TLogCursor log;
    EXPECT_TRUE(t.data.RepairHeader(&log, true));
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(DataFileChecksTest, HalfRecordAtTheEndIsFoundAndCut)
{
    // A record takes 56 bytes, so 28 extra bytes are half of one.
    MakeTable(28);  // 2.5 records
    TTestTable t(dir);
    t.Open();
    EXPECT_EQ(RaisedCode([&] { t.data.CheckHeader(); }), QUELDA_HEADERCORRUPT);

    TLogCursor verify;
    EXPECT_FALSE(t.data.RepairHeader(&verify, true));
    EXPECT_EQ(verify.lines, std::vector<std::string>{"Physical records not aligned on even record size boundaries"});
    // The reporting pass must leave the file as it was, half record included.
    EXPECT_EQ(readFile(dir.file("T1.dat")).size(), 2048u + 2 * 56 + 28);

    TLogCursor repair;
    EXPECT_FALSE(t.data.RepairHeader(&repair, false));
    EXPECT_EQ(repair.lines,
              std::vector<std::string>{"Physical records not aligned on even record size boundaries, error fixed"});
    EXPECT_EQ(readFile(dir.file("T1.dat")).size(), 2048u + 2 * 56);
    // This counter is one past the last record, so two whole records give 3.
    EXPECT_EQ(t.data.GetHeader().NextEndingRecord, 3);
}

TEST_F(DataFileChecksTest, CountersOutsideTheFileAreFoundAndReset)
{
    MakeTable();
    // Two neighbouring little-endian counters: 5 at offset 25 is the next free record, 7 at offset
    // 29 the next ending record. With two records in the file the second must be 3, and the first
    // points at a record that does not exist.
    PatchFile(dir.file("T1.dat"), 25, std::string("\x05\x00\x00\x00\x07\x00\x00\x00", 8));
    // Claims two BLOB fields, while T1 has none.
    PatchFile(dir.file("T1.dat"), 49, std::string("\x02\x00", 2));
    TTestTable t(dir);
    t.data.OpenFile();
    TLogCursor verify;
    EXPECT_FALSE(t.data.RepairHeader(&verify, true));
    EXPECT_EQ(verify.lines, (std::vector<std::string>{"Physical record count not correct",
                                                      "Invalid next free record pointer",
                                                      "Invalid BLOB field count in table header"}));
    TLogCursor repair;
    t.data.RepairHeader(&repair, false);
    EXPECT_EQ(repair.lines[0], "Physical record count not correct, error fixed");
    EXPECT_EQ(t.data.GetHeader().NextEndingRecord, 3);
    EXPECT_EQ(t.data.GetHeader().NextFreeRecord, 0);
    EXPECT_EQ(t.data.GetHeader().BlobFieldCount, 0);
    // A second reporting pass returns true, so the fixes settled every finding. Only the result
    // counts here; the log still holds the lines of the fixing pass.
    EXPECT_TRUE(t.data.RepairHeader(&repair, true));
}

TEST_F(DataFileChecksTest, DamagedRecordLengthNeverDivides)
{
    MakeTable();
    // Zeroes the record length, by which the file size would be divided to count the records.
    PatchFile(dir.file("T1.dat"), 45, std::string("\x00\x00", 2));
    TTestTable t(dir);
    t.Open();
    EXPECT_EQ(RaisedCode([&] { t.data.CheckHeader(); }), QUELDA_HEADERCORRUPT);
    TLogCursor verify;
    EXPECT_FALSE(t.data.RepairHeader(&verify, true));
    // This is the sole line: no alignment or record count finding joins it, as both depend on a
    // usable length.
    EXPECT_EQ(verify.lines, std::vector<std::string>{"Invalid physical record length in table header"});
    TLogCursor repair;
    t.data.RepairHeader(&repair, false);
    // The length follows from the fields again: 25 bytes in front, 4 + 1 for ID and 21 + 1 for
    // Name make 52, rounded up to 56.
    EXPECT_EQ(t.data.RecordLength(), 56);
}

// One way to spoil a field definition. damage changes the definition in memory, the two texts are
// the expected first log lines of the reporting and the fixing pass, and expectFixed inspects the
// table afterwards.
struct FieldFinding {
    const char* what;
    std::function<void(TQUELDAFieldDefinition&)> damage;
    std::string verifyText;
    std::string repairText;
    std::function<void(TQUELDADataFile&)> expectFixed;
};

TEST_F(DataFileChecksTest, FieldFindingsAreLoggedWithTheirTextsAndFixed)
{
    // The damage hits position 2, the field Name. In the duplicate case names compare without
    // regard to case, and it is the field at position 1 that is reported and renamed, to ID_1. The
    // unknown type and the string of length 0 have no fix, so their values must stay as damaged.
    // The right offset is 30: 25 plus 4 data bytes and 1 byte in front of them for ID.
    const FieldFinding cases[] = {
        {"blank name", [](auto& f) { f.FieldName.clear(); },
         "Invalid field name (blank) for field # 2 in table header",
         "Invalid field name (blank) for field # 2 in table header, error fixed",
         [](auto& d) { EXPECT_EQ(d.GetFieldDefinitionByPos(2)->FieldName, "Repaired_Fld2"); }},
        {"first character", [](auto& f) { f.FieldName = "1Name"; },
         "Invalid field name (first character) for field 1Name in table header",
         "Invalid field name (first character) for field 1Name in table header, error fixed",
         [](auto& d) { EXPECT_EQ(d.GetFieldDefinitionByPos(2)->FieldName, "_1Name"); }},
        {"duplicate", [](auto& f) { f.FieldName = "id"; },
         "Invalid field name (duplicate) for field ID in table header",
         "Invalid field name (duplicate) for field ID in table header, error fixed",
         [](auto& d) { EXPECT_EQ(d.GetFieldDefinitionByPos(1)->FieldName, "ID_1"); }},
        {"unknown type", [](auto& f) { f.DataType = 0; },
         "Invalid field data type (Unknown) for field Name in table header",
         "Invalid field data type (Unknown) for field Name in table header, error cannot be fixed",
         [](auto& d) { EXPECT_EQ(d.GetFieldDefinitionByPos(2)->DataType, 0); }},
        {"string too long", [](auto& f) { f.Length = 600; },
         "Invalid field length for field Name in table header (600)",
         "Invalid field length for field Name in table header (600), error fixed",
         [](auto& d) { EXPECT_EQ(d.GetFieldDefinitionByPos(2)->Length, 512); }},
        {"string of length 0", [](auto& f) { f.Length = 0; },
         "Invalid field length for field Name in table header (0)",
         "Invalid field length for field Name in table header (0), error cannot be fixed",
         [](auto& d) { EXPECT_EQ(d.GetFieldDefinitionByPos(2)->Length, 0); }},
        {"bad default", [](auto& f) { f.Default = "x"; f.DataType = QUELDA_TYPE_INTEGER; f.Length = 0; },
         "Invalid default value for field Name in table header",
         "Invalid default value for field Name in table header, error fixed",
         [](auto& d) { EXPECT_EQ(d.GetFieldDefinitionByPos(2)->Default, ""); }},
        {"decimals", [](auto& f) { f.Decimals = 2; },
         "Invalid field decimals for field Name in table header",
         "Invalid field decimals for field Name in table header, error fixed",
         [](auto& d) { EXPECT_EQ(d.GetFieldDefinitionByPos(2)->Decimals, 0); }},
        {"offset", [](auto& f) { f.Offset = 31; },
         "Invalid field offset for field Name in table header",
         "Invalid field offset for field Name in table header, error fixed",
         [](auto& d) { EXPECT_EQ(d.GetFieldDefinitionByPos(2)->Offset, 30); }},
        {"field number", [](auto& f) { f.FieldNum = 9; },
         "Invalid field number for field Name in table header",
         "Invalid field number for field Name in table header, error fixed",
         [](auto& d) { EXPECT_EQ(d.GetFieldDefinitionByPos(2)->FieldNum, 2); }},
    };
    for (const FieldFinding& c : cases) {
        // A new directory for each case keeps one case's damage and fixes out of the next.
        TempDir d;
        {
            TTestTable t(d);
            t.Create(T1Fields());
            t.Close();
        }
        TTestTable t(d);
        t.Open();
        // A reference into the open table's own list, so the damage exists in memory only and the
        // file stays sound. expectFixed looks the field up again by position instead of using this
        // reference.
        TQUELDAFieldDefinition& f = *t.data.GetFieldDefinitionByPos(2);
        c.damage(f);
        EXPECT_EQ(RaisedCode([&] { t.data.CheckHeader(); }), QUELDA_HEADERCORRUPT) << c.what;
        TLogCursor verify;
        EXPECT_FALSE(t.data.RepairHeader(&verify, true)) << c.what;
        // An assertion and not an expectation, because reading element 0 of an empty vector is
        // undefined.
        ASSERT_FALSE(verify.lines.empty()) << c.what;
        // Only the first line is compared, since one change can bring further findings: the bad
        // default case also alters type and length.
        EXPECT_EQ(verify.lines[0], c.verifyText) << c.what;
        TLogCursor repair;
        t.data.RepairHeader(&repair, false);
        ASSERT_FALSE(repair.lines.empty()) << c.what;
        EXPECT_EQ(repair.lines[0], c.repairText) << c.what;
        c.expectFixed(t.data);
        // Expected in every case, also in the two that cannot be fixed.
        EXPECT_TRUE(t.data.FieldsAreDirty()) << c.what;
    }
}

TEST_F(DataFileChecksTest, UninstalledLocaleIsRefused)
{
    MakeTable();
    // Little-endian 0x7FFF1234 as the locale. Opening still succeeds; the header check refuses it,
    // with a code of its own instead of QUELDA_HEADERCORRUPT.
    PatchFile(dir.file("T1.dat"), 189, std::string("\x34\x12\xFF\x7F", 4));
    TTestTable t(dir);
    t.Open();
    EXPECT_EQ(RaisedCode([&] { t.data.CheckHeader(); }), QUELDA_CANNOTLOADLDDRV);
}

} // namespace
