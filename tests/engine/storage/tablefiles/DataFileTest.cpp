// Data file of a table on disk: the byte layout of header, field
// definitions and records, the checks at open, field lookups, counters, the
// free-record chain and encryption.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/crypto/MD5.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/DateTime.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

using namespace kvx::test;

namespace {

// Pins down the bytes of a data file and the rules by which records, counters, field definitions
// and locks change. Tests that need a table make their own in the fixture's directory, or in one
// directory per case when they loop over damage. To look at the disk they close the table and read
// the file with U16 and U32 at fixed offsets; to test opening they patch the closed file and open
// it again. A record taken with GetRecord is handed back with PutRecord once it has been inspected
// or released.
struct DataFileTest : ::testing::Test {
    TempDir dir;
    std::string bytes(const std::string& name) { return readFile(name); }
    static std::uint32_t U32(const std::string& b, std::size_t at)
    {
        return rtl::GetLE<std::uint32_t>(b.data(), b.size(), at);
    }
    static std::uint16_t U16(const std::string& b, std::size_t at)
    {
        return rtl::GetLE<std::uint16_t>(b.data(), b.size(), at);
    }
};

TEST_F(DataFileTest, ThreeAppendsGiveTheExactFileLayout)
{
    {
        TTestTable t(dir);
        t.Create(T1Fields());
        // The field values 10, 20 and 30 differ from the record IDs 1 to 3, so the two cannot be
        // mistaken for each other below.
        for (int id = 1; id <= 3; ++id)
            t.Append(10 * id);
        t.Close();
    }
    const std::string b = bytes(dir.file("T1.dat"));
    // 512 header bytes, two field definitions of 768 and three records of 56: 512 + 1536 + 168 =
    // 2216.
    ASSERT_EQ(b.size(), 2216u);
    EXPECT_EQ(b[8], 6);
    // The header holds the MD5 digest of the signature text as 16 raw bytes, right after the
    // version byte.
    const auto sig = MD5String("GQQZFN_GPP").Bytes();
    EXPECT_EQ(b.substr(9, 16), std::string(sig.begin(), sig.end()));
    EXPECT_EQ(U32(b, 25), 0u);       // no free record
    EXPECT_EQ(U32(b, 29), 4u);       // next ending record
    EXPECT_EQ(U32(b, 33), 3u);       // last record ID
    EXPECT_EQ(U32(b, 41), 3u);       // record count
    // 25 fixed bytes, 4 + 1 for ID and 21 + 1 for Name give 52, rounded up to a multiple of 8.
    EXPECT_EQ(U16(b, 45), 56);       // record length
    EXPECT_EQ(U16(b, 47), 2);        // field count
    EXPECT_EQ(U32(b, 51), 512u);     // BLOB block size
    EXPECT_EQ(U32(b, 59), 4096u);    // index page size
    EXPECT_EQ(b[172], 0);            // not encrypted

    // Field definitions at 512 and 1280: number, name, type, size, offset.
    const std::size_t f1 = 512, f2 = 512 + 768;
    EXPECT_EQ(U16(b, f1), 1);
    // Names are stored with a length byte in front of the characters.
    EXPECT_EQ(b.substr(f1 + 2, 3), std::string("\x02" "ID", 3));
    EXPECT_EQ(b[f1 + 164], 6);
    EXPECT_EQ(U16(b, f1 + 169), 4);
    EXPECT_EQ(U16(b, f1 + 172), 25);
    EXPECT_EQ(b.substr(f2 + 2, 5), std::string("\x04" "Name", 5));
    EXPECT_EQ(U16(b, f2 + 166), 20);
    // A string of length 20 takes 21 data bytes.
    EXPECT_EQ(U16(b, f2 + 169), 21);
    // ID starts at 25 and takes one byte in front plus 4 data bytes, so Name begins at 30.
    EXPECT_EQ(U16(b, f2 + 172), 30);
    EXPECT_EQ(b.substr(f2 + 480, 288), std::string(288, '\0'));  // not stored: zero

    // Records from 2048, 56 bytes each: status, link, record ID, field.
    for (int n = 1; n <= 3; ++n) {
        const std::size_t r = 2048 + (n - 1) * 56;
        EXPECT_EQ(b[r], 0) << n;
        EXPECT_EQ(U32(b, r + 5), static_cast<std::uint32_t>(n)) << n;
        // A field's offset points at the byte in front of its value; it is 1 here, and the value
        // itself starts at 26.
        EXPECT_EQ(b[r + 25], 1) << n;
        EXPECT_EQ(static_cast<unsigned char>(b[r + 26]), 10 * n) << n;
    }
}

TEST_F(DataFileTest, ReopenedTableShowsItsHeaderAndFields)
{
    {
        TTestTable t(dir);
        t.Create(T1Fields());
        t.Append(1);
        t.Close();
    }
    TTestTable t(dir);
    t.Open();
    EXPECT_EQ(t.data.RecordLength(), 56);
    EXPECT_EQ(t.data.FieldCount(), 2);
    EXPECT_EQ(t.data.RecordCount(), 1);
    EXPECT_EQ(t.data.HeaderSize(), 2048);
    // Field names are found without regard to case; the stored name is Name.
    ASSERT_NE(t.data.GetFieldDefinitionByName("name"), nullptr);
    EXPECT_EQ(t.data.GetFieldDefinitionByName("name")->Offset, 30);
    EXPECT_EQ(t.data.GetFieldDefinitionByName("name")->FieldPos, 2);
    // Record ID and record hash are not in the field list, yet they answer to fixed numbers at the
    // top of the 16-bit range.
    EXPECT_EQ(t.data.GetFieldNumber("recordid"), 65535);
    EXPECT_EQ(t.data.GetFieldNumber("RECORDHASH"), 65534);
    EXPECT_EQ(t.data.GetFieldNumber("Name"), 2);
    // 0 stands for no such field, so it cannot serve as a field number.
    EXPECT_EQ(t.data.GetFieldNumber("Missing"), 0);
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(65535)->Offset, 5);
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(65534)->DataSize, 16);
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(7), nullptr);
}

// Bytes to overwrite in a sound data file, and the error code that opening must then raise.
struct HeaderPatch {
    const char* what;
    std::size_t offset;
    std::string bytes;
    int code;
};

TEST_F(DataFileTest, OpenRefusesWrongVersionsSignaturesAndDamagedGeometry)
{
    // Multi-byte values are little-endian: 01 04 is 0x0401 = 1025, and 08 40 00 00 is 0x4008 =
    // 16392. Versions below 6 count as old, while 7 is reported as a bad signature. Page size 4100
    // and block size 516 lie just above 4096 and 512, which do open, so being near a valid size is
    // not enough.
    const HeaderPatch cases[] = {
        {"older version", 8, std::string(1, '\x05'), QUELDA_OLDVERSION},
        {"version 0", 8, std::string(1, '\x00'), QUELDA_OLDVERSION},
        {"future version", 8, std::string(1, '\x07'), QUELDA_BADSIGNATURE},
        {"foreign signature", 9, std::string(16, 'x'), QUELDA_BADSIGNATURE},
        {"1025 fields", 47, std::string("\x01\x04", 2), QUELDA_HEADERCORRUPT},
        {"index page size 1020", 59, std::string("\xFC\x03\x00\x00", 4), QUELDA_HEADERCORRUPT},
        {"index page size 4100", 59, std::string("\x04\x10\x00\x00", 4), QUELDA_HEADERCORRUPT},
        {"index page size 16392", 59, std::string("\x08\x40\x00\x00", 4), QUELDA_HEADERCORRUPT},
        {"BLOB block size 56", 51, std::string("\x38\x00\x00\x00", 4), QUELDA_HEADERCORRUPT},
        {"BLOB block size 516", 51, std::string("\x04\x02\x00\x00", 4), QUELDA_HEADERCORRUPT},
        {"BLOB block size 65544", 51, std::string("\x08\x00\x01\x00", 4), QUELDA_HEADERCORRUPT},
    };
    for (const HeaderPatch& c : cases) {
        TempDir d;
        {
            TTestTable t(d);
            t.Create(T1Fields());
            t.Close();
        }
        PatchFile(d.file("T1.dat"), c.offset, c.bytes);
        TTestTable t(d);
        // The refusal must come from opening the data file itself, before any separate header
        // check.
        EXPECT_EQ(RaisedCode([&] { t.data.OpenFile(); }), c.code) << c.what;
    }
}

TEST_F(DataFileTest, VersionErrorsNameTheTable)
{
    {
        TTestTable t(dir);
        t.Create(T1Fields());
        t.Close();
    }
    PatchFile(dir.file("T1.dat"), 8, "\x05");
    TTestTable t(dir);
    EXPECT_NE(RaisedText([&] { t.data.OpenFile(); }).find("The table 'T1' is not the correct version"),
              std::string::npos);
    // After a refused open the file is closed before it is patched again; the same object can then
    // try once more.
    t.data.CloseFile();
    PatchFile(dir.file("T1.dat"), 8, "\x07");
    EXPECT_NE(RaisedText([&] { t.data.OpenFile(); }).find("The table or backup file 'T1' is not valid"),
              std::string::npos);
}

TEST_F(DataFileTest, DefaultSignatureOpensUnderAnotherEngineSignature)
{
    {
        TTestTable t(dir);
        t.Create(T1Fields());
        t.Close();
    }
    TTestTable t(dir);
    // Set before opening, so the file's signature no longer equals the one this engine was given.
    // The file carries the default signature, which is accepted as well.
    t.signature = MD5String("ANOTHER");
    EXPECT_EQ(RaisedCode([&] { t.data.OpenFile(); }), 0);
}

TEST_F(DataFileTest, RecordLengthRoundsUpAndIsLimited)
{
    struct Case {
        std::uint16_t bytesLength;  // one BYTES field: 25 + length + 1
        int code;
        std::uint16_t recordLength;
    };
    // 25 + 99 + 1 = 125 rounds up to 128; 102 gives exactly 128 and stays; 103 gives 129 and goes
    // up to the next multiple of 8, 136.
    const Case cases[] = {{99, 0, 128}, {102, 0, 128}, {103, 0, 136}};
    for (const Case& c : cases) {
        TempDir d;
        TTestTable t(d);
        t.Create({Field("B", QUELDA_TYPE_BYTES, c.bytesLength)});
        EXPECT_EQ(t.data.RecordLength(), c.recordLength) << c.bytesLength;
    }

    // Many wide fields: 25 + 127 x 513 + 1 x 23 + 1 = 65,200 ... around the limit.
    auto layout = [](std::size_t total) {
        std::vector<TQUELDAFieldDefinition> fields;
        std::size_t used = 25;
        for (int i = 1; used < total; ++i) {
            const std::size_t take = std::min<std::size_t>(513, total - used);
            TQUELDAFieldDefinition f = Field("F" + std::to_string(i), QUELDA_TYPE_BYTES,
                                             static_cast<std::uint16_t>(take - 1));
            // SetFieldDefinitions gets the list directly, so number, data size and offset are
            // filled in here first.
            f.FieldNum = static_cast<std::uint16_t>(i);
            CalcFieldDataSize(f);
            f.Offset = static_cast<std::uint16_t>(used);
            fields.push_back(f);
            used += take;
        }
        return fields;
    };
    TempDir d;
    TTestTable t(d);
    t.data.CreateFile();
    t.data.SetFieldDefinitions(layout(65528));
    // 65528 is a multiple of 8 and stays as it is. One byte more would round up to 65536, which
    // the 16-bit record length in the header cannot hold.
    EXPECT_EQ(t.data.RecordLength(), 65528);
    EXPECT_EQ(RaisedCode([&] { t.data.SetFieldDefinitions(layout(65529)); }), QUELDA_RECTOOBIG);
}

TEST_F(DataFileTest, AtMost256BlobFields)
{
    auto blobs = [](int n) {
        std::vector<TQUELDAFieldDefinition> fields;
        for (int i = 1; i <= n; ++i) {
            TQUELDAFieldDefinition f = Field("B" + std::to_string(i), QUELDA_TYPE_BLOB);
            f.FieldNum = static_cast<std::uint16_t>(i);
            CalcFieldDataSize(f);
            fields.push_back(f);
        }
        return fields;
    };
    TTestTable t(dir);
    t.data.CreateFile();
    // 256 is still accepted; the next call, with one field more, raises.
    t.data.SetFieldDefinitions(blobs(256));
    EXPECT_EQ(t.data.BlobFieldCount(), 256);
    EXPECT_EQ(RaisedCode([&] { t.data.SetFieldDefinitions(blobs(257)); }), QUELDA_BLOBLIMIT);
}

TEST_F(DataFileTest, CountersWrapAndHeaderWritesOnlyWhenNeeded)
{
    TTestTable t(dir);
    t.Create(T1Fields());
    // The largest signed 32-bit value. The next ID wraps to 1, not to 0 or a negative number, and
    // the BLOB signature does the same.
    t.data.SetLastRecordID(2147483647);
    EXPECT_EQ(t.data.NextRecordID(), 1);
    t.data.SetLastBlobSignature(2147483647);
    EXPECT_EQ(t.data.NextBlobSignature(), 1);
    // The first call has the changed counters to write and returns true; the second finds nothing
    // changed and returns false.
    EXPECT_TRUE(t.data.WriteHeader(false));
    EXPECT_FALSE(t.data.WriteHeader(false));

    const double before = rtl::Now();
    // With true the header is written although nothing changed, and the time of the update is set.
    // The clock readings before and after bracket that time.
    EXPECT_TRUE(t.data.WriteHeader(true));
    const double after = rtl::Now();
    // The stored offset costs a few bits of the time of day.
    EXPECT_GE(t.data.LastUpdated(), before - 1e-8);
    // The tolerance of 1e-8 days is a little under a millisecond.
    EXPECT_LE(t.data.LastUpdated(), after + 1e-8);
    const std::string b = readFile(t.DataName());
    // The file keeps the time as a double with 693594 days taken off; reading the header adds them
    // back, so the reopened table must show the same time.
    const double stored = rtl::GetLE<double>(b.data(), b.size(), 63);
    EXPECT_DOUBLE_EQ(stored + 693594.0, t.data.LastUpdated());
    t.Close();
    TTestTable again(dir);
    again.Open();
    EXPECT_DOUBLE_EQ(again.data.LastUpdated(), stored + 693594.0);
}

TEST_F(DataFileTest, FreeRecordsAreReusedLastInFirstOut)
{
    TTestTable t(dir);
    t.Create(T1Fields());
    for (int i = 1; i <= 4; ++i)
        t.Append(i);
    // Releasing 2 and then 4 leaves a free chain that starts at 4 and leads on to 2.
    for (int n : {2, 4}) {
        TQUELDARecord* r = nullptr;
        ASSERT_TRUE(t.data.GetRecord(nullptr, n, false, 0, r));
        // Release puts the record on the free chain; the object itself must still be handed back
        // with PutRecord.
        t.data.ReleaseRecord(*r);
        t.data.PutRecord(r);
    }
    EXPECT_EQ(t.data.GetNextFreeRecordNumber(), 4);
    EXPECT_EQ(t.Append(40), 4);
    EXPECT_EQ(t.Append(20), 2);
    // With the free chain used up, the number just past the last record is given, and the next
    // append extends the file there.
    EXPECT_EQ(t.data.GetNextFreeRecordNumber(), 5);
    EXPECT_EQ(t.Append(50), 5);
    t.Close();
    // Seven appends but five records: two went into released places.
    EXPECT_EQ(readFile(dir.file("T1.dat")).size(), 2048u + 5 * 56);
}

TEST_F(DataFileTest, DamagedFreeChainNeverHandsOutALiveRecord)
{
    struct Case {
        const char* what;
        std::int32_t head;
    };
    // Each head is wrong in another way: record 2 exists but is in use, 9 lies past the three
    // records, and -3 is no record number at all.
    const Case cases[] = {{"head is an active record", 2}, {"head beyond the file", 9}, {"negative head", -3}};
    for (const Case& c : cases) {
        TempDir d;
        TTestTable t(d);
        t.Create(T1Fields());
        for (int i = 1; i <= 3; ++i)
            t.Append(i);
        t.data.SetNextFreeRecordNumber(c.head);
        TQUELDARecord* r = nullptr;
        EXPECT_EQ(RaisedCode([&] { t.data.AllocateRecord(nullptr, r); }), QUELDA_FILECORRUPT) << c.what;
        // The caller's pointer stays null when allocation raises, so there is nothing to hand
        // back.
        EXPECT_EQ(r, nullptr);
        TQUELDARecord* live = nullptr;
        // Reads the live record again to show that the refused allocation changed neither its
        // status nor its ID nor its first value byte.
        ASSERT_TRUE(t.data.GetRecord(nullptr, 2, false, 0, live));
        EXPECT_EQ(live->Status(), QUELDA_RECACTIVE) << c.what;
        EXPECT_EQ(live->ID(), 2) << c.what;
        EXPECT_EQ(live->Buffer()[26], 2) << c.what;
        t.data.PutRecord(live);
    }
}

TEST_F(DataFileTest, EncryptedTableKeepsOnlyTheHeaderReadable)
{
    {
        TTestTable t(dir);
        t.Create(T1Fields(), {}, 0, "geheim");
        t.Append(77);
        t.Close();
    }
    const std::string b = readFile(dir.file("T1.dat"));
    ASSERT_EQ(b.size(), 2048u + 56);
    // Version, encryption flag and record length stay readable without the password, so the file
    // can still be recognised; the field definitions and records behind the header do not.
    EXPECT_EQ(b[8], 6);
    EXPECT_EQ(b[172], 1);
    EXPECT_EQ(rtl::GetLE<std::uint16_t>(b.data(), b.size(), 45), 56);
    EXPECT_EQ(b.find("Name"), std::string::npos);  // definitions unreadable
    EXPECT_NE(b[2048 + 26], 77);                     // the record too

    TTestTable wrong(dir);
    wrong.UsePassword("falsch");
    // A wrong password shows up at open as missing rights, not as a damaged file.
    EXPECT_EQ(RaisedCode([&] { wrong.data.OpenFile(); }), QUELDA_NOTSUFFTABLERIGHTS);
    wrong.data.CloseFile();

    TTestTable t(dir);
    t.UsePassword("geheim");
    t.Open();
    EXPECT_EQ(t.data.GetFieldDefinitionByPos(2)->FieldName, "Name");
    TQUELDARecord* r = nullptr;
    ASSERT_TRUE(t.data.GetRecord(nullptr, 1, false, 0, r));
    EXPECT_EQ(r->Buffer()[26], 77);
    EXPECT_EQ(r->ID(), 1);
    t.data.PutRecord(r);
}

// Fields found by number after every kind of change of the definitions on
// the same open data file, each answer checked against a walk of the
// positions: reordered, renumbered, dropped and added (a new list), one
// renumbered in place, the list read back from disk, equal numbers (the
// first wins) and a number far above the count.
TEST_F(DataFileTest, FieldsFoundByNumberFollowEveryChangeOfTheDefinitions)
{
    // Places the integer fields one after another, 5 bytes each, so four of them start at 25, 30,
    // 35 and 40 whatever their numbers are.
    auto layout = [](const std::vector<std::pair<std::uint16_t, std::string>>& numbered) {
        std::vector<TQUELDAFieldDefinition> fields;
        std::uint16_t offset = 25;
        for (const auto& [number, name] : numbered) {
            TQUELDAFieldDefinition f = Field(name, QUELDA_TYPE_INTEGER);
            f.FieldNum = number;
            CalcFieldDataSize(f);
            f.Offset = offset;
            offset = static_cast<std::uint16_t>(offset + f.DataSize + 1u);
            fields.push_back(f);
        }
        return fields;
    };
    TTestTable t(dir);
    t.data.CreateFile();
    // Every number up to a few past the highest: the field the walk finds
    // first (name and position), or none.
    auto expectLookups = [&](const std::string& state) {
        SCOPED_TRACE(state);
        std::uint16_t highest = 0;
        for (std::uint16_t pos = 1; pos <= t.data.FieldCount(); ++pos)
            highest = std::max(highest, t.data.GetFieldDefinitionByPos(pos)->FieldNum);
        // Runs from 0 to three past the highest number, so gaps and numbers that no field has are
        // asked for too.
        for (std::uint16_t number = 0; number <= highest + 3; ++number) {
            std::uint16_t first = 0;
            // Walks the positions backwards, so the last match kept is the lowest position, which
            // is the one that must win when numbers are equal.
            for (std::uint16_t pos = t.data.FieldCount(); pos >= 1; --pos)
                if (t.data.GetFieldDefinitionByPos(pos)->FieldNum == number)
                    first = pos;
            const TQUELDAFieldDefinition* found = t.data.GetFieldDefinitionByNumber(number);
            if (first == 0) {
                EXPECT_EQ(found, nullptr) << number;
                continue;
            }
            ASSERT_NE(found, nullptr) << number;
            // Compares the addresses: the lookup must give the entry in the table's list, not an
            // equal copy.
            EXPECT_EQ(found, t.data.GetFieldDefinitionByPos(first)) << number;
            EXPECT_EQ(found->FieldPos, first) << number;
        }
    };
    t.data.SetFieldDefinitions(layout({{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}}));
    expectLookups("created");
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(3)->FieldName, "C");
    // Writes this first list to disk; the later lists are set in memory only, which is what makes
    // the reading back below a real change.
    EXPECT_TRUE(t.data.WriteFieldDefinitions());

    // B and D swapped and renumbered, C dropped, E added with number 3.
    t.data.SetFieldDefinitions(layout({{1, "A"}, {2, "D"}, {4, "B"}, {3, "E"}}));
    expectLookups("altered");
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(3)->FieldName, "E");
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(4)->FieldPos, 3);

    // The field at position 2 takes number 9 in place.
    TQUELDAFieldDefinition renumbered = *t.data.GetFieldDefinitionByPos(2);
    renumbered.FieldNum = 9;
    t.data.UpdateFieldDefinitionByPos(2, renumbered);
    expectLookups("renumbered in place");
    // The old number must stop answering as soon as the field has a new one.
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(2), nullptr);
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(9)->FieldName, "D");

    // The list as written when it was created, four fields as now.
    EXPECT_TRUE(t.data.ReadFieldDefinitions());
    expectLookups("read back");
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(3)->FieldName, "C");
    // Number 9 existed in memory only, so it must be gone once the list has been replaced from
    // disk.
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(9), nullptr);

    // Number 5 occurs at positions 1 and 3, and 1000 is far above the four fields, so a number
    // cannot be taken for a position.
    t.data.SetFieldDefinitions(layout({{5, "A"}, {7, "B"}, {5, "C"}, {1000, "D"}}));
    expectLookups("equal and high numbers");
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(5)->FieldName, "A");
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(1000)->FieldPos, 4);

    t.data.FreeFieldDefinitions();
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(5), nullptr);
    // The record ID is still found with an empty list, because it does not depend on the table's
    // own fields.
    EXPECT_EQ(t.data.GetFieldDefinitionByNumber(65535)->Offset, 5);
}

TEST_F(DataFileTest, FieldDefinitionImagesKeepPointerSlotsZero)
{
    TQUELDAFieldDefinition d = Field("Wert", QUELDA_TYPE_BLOB);
    d.ExpressionField = true;
    // An invented address: the test never follows it and only looks at the bytes it leaves in the
    // image.
    d.ExpressionTokens = reinterpret_cast<TQUELDAExprToken*>(0x1234);
    d.FieldOrigin = "Quelle";
    d.Default = std::string(120, 'x');
    std::uint8_t full[768];
    PackFieldDefinition(d, full, false);
    EXPECT_EQ(full[480], 1);
    // The flag at 480 is kept, but the four bytes for the pointer after it are written as zero,
    // since an address means nothing once unpacked elsewhere.
    EXPECT_EQ(rtl::GetLE<std::uint32_t>(full, 768, 481), 0u);
    EXPECT_EQ(full[378], 100);  // texts cut to their capacity
    TQUELDAFieldDefinition back;
    // Starts with a pointer set, so the null below proves that unpacking clears it and does not
    // merely leave it alone.
    back.ExpressionTokens = reinterpret_cast<TQUELDAExprToken*>(0x99);
    UnpackFieldDefinition(full, back, false);
    EXPECT_EQ(back.ExpressionTokens, nullptr);
    EXPECT_EQ(back.FieldOrigin, "Quelle");
    EXPECT_EQ(back.Default, std::string(100, 'x'));

    std::uint8_t stored[768];
    PackFieldDefinition(d, stored, true);
    // In the form for the file even the expression flag is zero, although the definition has it
    // set; the layout test above finds zeros from 480 to the end of a definition.
    EXPECT_EQ(stored[480], 0);
    EXPECT_EQ(stored[486], 0);
}

} // namespace

namespace {

TEST_F(DataFileTest, FullTableRefusesTheNextRecord)
{
    TTestTable t(dir);
    // Set before Create, so the limit already applies to the first append.
    t.settings.MaximumNumRecords = 2;
    t.Create(T1Fields());
    t.Append(1);
    t.Append(2);
    EXPECT_EQ(RaisedCode([&] { t.Append(3); }), QUELDA_TABLEFULL);
    // The refused append must not move the counter: two records still give 3.
    EXPECT_EQ(t.data.GetHeader().NextEndingRecord, 3);
}

TEST_F(DataFileTest, RecordTableAndSemaphoreLocksExcludeOtherOpenings)
{
    {
        TTestTable t(dir);
        t.Create(T1Fields());
        t.Append(1);
        t.Append(2);
        t.Close();
    }
    // Two openings of the same files, so that the locks of one are seen by the other.
    TTestTable a(dir);
    TTestTable b(dir);
    a.Open();
    b.Open();
    ASSERT_TRUE(a.data.LockRecord(1));
    EXPECT_FALSE(b.data.LockRecord(1));
    EXPECT_TRUE(b.data.LockRecord(2));
    EXPECT_FALSE(b.data.LockTable());  // the table range covers every record
    EXPECT_TRUE(a.data.UnlockRecord(1));
    EXPECT_TRUE(b.data.UnlockRecord(2));
    // Succeeds once both record locks are gone, and from then on keeps the other opening from
    // locking a single record.
    EXPECT_TRUE(b.data.LockTable());
    EXPECT_FALSE(a.data.LockRecord(2));
    EXPECT_TRUE(b.data.UnlockTable());
    ASSERT_TRUE(a.data.LockSemaphore(5));
    EXPECT_FALSE(b.data.LockSemaphore(5));
    EXPECT_TRUE(b.data.LockSemaphore(6));
    // Works although semaphores 5 and 6 are still held by the two openings.
    EXPECT_TRUE(a.data.LockRecord(2));  // semaphores lie apart from records
}

} // namespace
