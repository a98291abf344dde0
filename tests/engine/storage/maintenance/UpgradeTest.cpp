// Upgrade of older tables: the test writes version-5 files from the older
// layouts with its own writer, upgrades them and checks the new files, the
// kept old ones, the memos, the verify, refusals and a killed upgrade.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "tests/engine/storage/maintenance/SyncFaults.h"
#include "engine/foundation/text/Convert.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/foundation/text/Numbers.h"
#include "platform/rtl/Bcd.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/Upgrade.h"
#include "engine/storage/records/RecordBuffer.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace kvx::test {
namespace {

// One field of an older table as the test writes it.
struct TOldTestField {
    // Name and default text are stored with a length byte in front, type, subtype and length as
    // single bytes. OldT1Fields gives a length just for the string.
    std::string name;
    std::uint8_t type;
    std::uint8_t subType;
    std::uint8_t length;
    std::string defaultText;
};

// Length byte first, then the characters: "ID" becomes 2, I, D. The bytes must already have room
// for the text, since replacing past the end would lengthen the string and move what follows. A
// field name has 81 characters at most before it reaches the type at offset 84.
void PutOldString(std::string& bytes, std::size_t at, const std::string& text)
{
    bytes[at] = static_cast<char>(text.size());
    bytes.replace(at + 1, text.size(), text);
}

// Writes little-endian over existing bytes. Callers name T outright, because it fixes the width: a
// plain 1 without it would be written as an int and cover the bytes behind.
template <typename T>
void PutOldTestValue(std::string& bytes, std::size_t at, T value)
{
    rtl::PutLE<T>(bytes.data(), bytes.size(), at, value);
}

// Writes a version-4 or -5 table (768-byte field definitions, 4,096-byte
// index header area; version 5 keeps BLOB references and links as block
// numbers, version 4 as byte offsets) with one record per memo text:
// field 1 the record number, field 2 "Name i", the memo.
class TOldTableWriter {
public:
    // Versions 2 and 3 are written as well: version 2 with the shorter 265-byte definitions and a
    // smaller index header area, both without BLOB signatures. The record layout is worked out
    // here once and used by Write for the definitions and for the records.
    TOldTableWriter(std::vector<TOldTestField> fields, std::int32_t blockSize, std::uint8_t version = 5)
        : Fields(std::move(fields)), BlockSize(blockSize), Version(version)
    {
        DefSize = version <= 2 ? 265 : 768;
        // The fields begin after 9 bytes of record header. Each takes one flag byte, which is 1
        // when there is a value, and then its data, so the ID has its flag at 9 and its value from
        // 10 on.
        std::uint16_t offset = 9;
        for (const TOldTestField& f : Fields) {
            Offsets.push_back(offset);
            offset = static_cast<std::uint16_t>(offset + 1 + SizeOf(f));
        }
        RecordLength = offset;
    }

    // The size a field has in the old record. The special cases come first because
    // QUELDAFieldDataSize does not know the version. A BLOB takes 4 bytes for the reference to its
    // first block, and from version 4 on 4 more for the signature.
    std::uint16_t SizeOf(const TOldTestField& f) const
    {
        if (f.type == QUELDA_TYPE_BLOB)
            return Version >= 4 ? 8 : 4;  // no signature before version 4
        if (f.type == QUELDA_TYPE_BCD && Version <= 4)
            return 8;  // the older decimal
        return QUELDAFieldDataSize(f.type, f.subType, f.length);
    }

    // Puts the three files together in memory and writes them at the end. The first three fields
    // must be an integer, a string and a BLOB, since they are filled by position; of the fields
    // after them just BCD ones get a value, the others stay blank.
    void Write(const std::string& folder, const std::string& name, const std::vector<std::string>& memos,
               bool encrypted = false)
    {
        const auto slots = static_cast<std::int32_t>(memos.size());
        // The 512 bytes of the BLOB file header; block 1 starts right behind them.
        std::string blob(512, '\0');
        PutOldTestValue<std::uint8_t>(blob, 8, Version);
        // A block number as the version keeps it.
        const auto ref = [&](std::int32_t b) { return Version >= 5 || b == 0 ? b : 512 + (b - 1) * BlockSize; };
        std::string data(127, '\0');
        PutOldTestValue<std::int32_t>(data, 0, 7);
        PutOldTestValue<std::int32_t>(data, 4, BlockSize);
        PutOldTestValue<std::uint8_t>(data, 8, Version);
        PutOldTestValue<std::int32_t>(data, 9, 0);
        // Record numbers run from 1 without gaps, so the next one is slots + 1: for two memos this
        // is 3, with 2 stored as the last number.
        PutOldTestValue<std::int32_t>(data, 13, slots + 1);
        PutOldTestValue<std::int32_t>(data, 17, slots);
        PutOldTestValue<std::uint16_t>(data, 21, RecordLength);
        PutOldTestValue<std::uint16_t>(data, 23, static_cast<std::uint16_t>(Fields.size()));
        PutOldTestValue<std::uint16_t>(data, 25, 1);
        PutOldString(data, 35, "Alte Tabelle");
        // The flag by which the upgrade is expected to refuse the table. The contents are written
        // in plain form either way.
        PutOldTestValue<std::uint8_t>(data, 86, encrypted ? 1 : 0);
        PutOldTestValue<std::int32_t>(data, 112, slots);
        // The definitions follow the header directly, one after another and numbered from 1, so
        // the records begin at 127 + fields * DefSize.
        for (std::size_t i = 0; i < Fields.size(); ++i) {
            std::string def(DefSize, '\0');
            PutOldTestValue<std::uint16_t>(def, 0, static_cast<std::uint16_t>(i + 1));
            PutOldString(def, 2, Fields[i].name);
            def[84] = static_cast<char>(Fields[i].type);
            def[85] = static_cast<char>(Fields[i].subType);
            def[86] = static_cast<char>(Fields[i].length);
            // In the short form the record offset and the default text lie two bytes earlier than
            // in the long one: 88 and 194 against 90 and 196.
            if (DefSize == 265) {
                def[87] = 2;  // decimals, also of the stored older decimal
                PutOldTestValue<std::uint16_t>(def, 88, Offsets[i]);
                PutOldString(def, 194, Fields[i].defaultText);
            } else {
                def[87] = 2;
                def[89] = 2;
                PutOldTestValue<std::uint16_t>(def, 90, Offsets[i]);
                PutOldString(def, 196, Fields[i].defaultText);
            }
            data += def;
        }
        // Each block starts with 18 bytes of its own: previous block, next block, length used,
        // signature, and the size of the whole value. A block size of 250 leaves 232 bytes for the
        // memo.
        const std::int32_t payload = BlockSize - 18;
        // Counts the blocks of all records so far. Blocks are numbered from 1 through the whole
        // file, and the blocks of one memo lie side by side.
        std::int32_t blocks = 0;
        for (std::int32_t r = 1; r <= slots; ++r) {
            std::string rec(RecordLength, '\0');
            // The number r serves as record number, as value of the ID field and as BLOB
            // signature, so the checks after an upgrade can tell from the position which values to
            // expect.
            PutOldTestValue<std::int32_t>(rec, 5, r);
            PutOldTestValue<std::uint8_t>(rec, Offsets[0], 1);
            PutOldTestValue<std::int32_t>(rec, Offsets[0] + 1u, r);
            PutOldTestValue<std::uint8_t>(rec, Offsets[1], 1);
            const std::string text = "Name " + std::to_string(r);
            rec.replace(Offsets[1] + 1u, text.size(), text);
            // The memo: a chain of blocks of the old size.
            const std::string& memo = memos[static_cast<std::size_t>(r - 1)];
            // Rounded up: 504 bytes at 232 per block give (504 + 231) / 232 = 3 blocks, exactly
            // 232 bytes give 1. A memo must not be empty: it would get no block, while its record
            // would still refer to the next number.
            const std::int32_t count = static_cast<std::int32_t>((memo.size() + payload - 1) / payload);
            const std::int32_t first = blocks + 1;
            for (std::int32_t k = 0; k < count; ++k) {
                std::string block(static_cast<std::size_t>(BlockSize), '\0');
                const std::int32_t number = first + k;
                // The first block has 0 as its previous and the last one 0 as its next, which ref
                // leaves as 0 in all versions. With 128-byte blocks, number 2 is stored as 2 in
                // version 5 and as 512 + 128 = 640 before it.
                PutOldTestValue<std::int32_t>(block, 0, ref(k == 0 ? 0 : number - 1));
                PutOldTestValue<std::int32_t>(block, 4, ref(k + 1 < count ? number + 1 : 0));
                const std::size_t from = static_cast<std::size_t>(k * payload);
                // The last block takes what is left, for 504 bytes 504 - 464 = 40. The rest of the
                // block stays zero.
                const std::size_t length = std::min<std::size_t>(payload, memo.size() - from);
                PutOldTestValue<std::uint16_t>(block, 8, static_cast<std::uint16_t>(length));
                PutOldTestValue<std::int32_t>(block, 10, r);
                // The size of the whole memo stands in the first block of the chain; the following
                // blocks have 0 there.
                PutOldTestValue<std::int32_t>(block, 14, k == 0 ? static_cast<std::int32_t>(memo.size()) : 0);
                block.replace(18, length, memo.substr(from, length));
                blob += block;
            }
            blocks += count;
            // Flag, then the reference to the first block, then from version 4 on the signature.
            // It is the same r that the blocks carry at offset 10.
            PutOldTestValue<std::uint8_t>(rec, Offsets[2], 1);
            PutOldTestValue<std::int32_t>(rec, Offsets[2] + 1u, ref(first));
            if (Version >= 4)
                PutOldTestValue<std::int32_t>(rec, Offsets[2] + 5u, r);
            for (std::size_t f = 3; f < Fields.size(); ++f)
                if (Fields[f].type == QUELDA_TYPE_BCD) {
                    PutOldTestValue<std::uint8_t>(rec, Offsets[f], 1);
                    PutOldTestValue<std::int64_t>(rec, Offsets[f] + 1u, OldDecimal);
                }
            data += rec;
        }
        PutOldTestValue<std::int32_t>(blob, 9, 0);
        // Refers to the block after the last one written, in the form of the version: after five
        // blocks this is 6 in version 5.
        PutOldTestValue<std::int32_t>(blob, 13, ref(blocks + 1));
        // Index header area: a declared primary index on field 1.
        std::string index(Version <= 2 ? 2560 : 4096, '\0');
        PutOldTestValue<std::uint8_t>(index, 8, Version);
        // The definition starts at 14 in both forms, but version 2 keeps some of its values in
        // other places and in single bytes. The field number, 1, is a 16-bit value in both.
        if (Version <= 2) {
            PutOldTestValue<std::uint8_t>(index, 14 + 31, 5);
            PutOldTestValue<std::uint8_t>(index, 14 + 34, 1);
            PutOldTestValue<std::uint8_t>(index, 14 + 35, 1);
            PutOldTestValue<std::uint16_t>(index, 14 + 36, 1);
        } else {
            PutOldTestValue<std::uint16_t>(index, 14 + 31, 5);
            PutOldTestValue<std::uint8_t>(index, 14 + 35, 1);
            PutOldTestValue<std::uint8_t>(index, 14 + 37, 1);
            PutOldTestValue<std::uint16_t>(index, 14 + 54, 1);
        }
        writeFile(folder + "/" + name + ".dat", data);
        writeFile(folder + "/" + name + ".idx", index);
        writeFile(folder + "/" + name + ".blb", blob);
    }

    std::vector<TOldTestField> Fields;
    std::int32_t BlockSize;
    std::uint8_t Version;
    std::size_t DefSize = 768;
    // Where the flag byte of each field lies within a record; the value starts one byte later.
    std::vector<std::uint16_t> Offsets;
    // To be set before Write, which puts the same value into every record.
    std::int64_t OldDecimal = 0;  // the value of a BCD field
    std::uint16_t RecordLength = 0;
};

// The order matters: the writer fills the first three fields by position, and Memos reads the BLOB
// from position 3. Tests add their own fields behind these.
std::vector<TOldTestField> OldT1Fields()
{
    return {{"ID", QUELDA_TYPE_INTEGER, 0, 0, ""},
            {"Name", QUELDA_TYPE_STRING, 0, 20, ""},
            {"Notiz", QUELDA_TYPE_BLOB, QUELDA_SUBTYPE_MEMO, 0, ""}};
}

// Fixture with an empty folder, a session and a database on it. The tests write old tables into
// the folder themselves and upgrade them through the link; no cursor is kept open, so the files
// can be replaced between two upgrades.
class TableUpgrade : public ::testing::Test {
protected:
    TableUpgrade() : session(NewStorageSession()), db(OpenFolder(*session, dir.path())), link(db) {}

    // The log is cleared first, so it holds the lines of the last upgrade alone. An error of
    // UpgradeTable passes through to the caller, and the lines logged until then remain.
    void Upgrade(const std::string& name = "T1")
    {
        log.clear();
        TQUELDAUpgradeOptions options;
        options.OnLog = [this](const std::string& line) { log.push_back(line); };
        UpgradeTable(link, name, options);
    }

    // Compares whole lines; a line that merely contains the text is not found. Lines that end in a
    // time are checked with starts_with instead.
    bool LogHas(const std::string& text) const
    {
        return std::find(log.begin(), log.end(), text) != log.end();
    }

    // Every memo of the table in physical order.
    std::vector<std::string> Memos(const std::string& name = "T1")
    {
        // Goes below the cursor and reads the records by number, so it shows what the files hold.
        // It expects each used block to hold a record, which is the case right after an upgrade of
        // these tables.
        TQUELDATableManager* tm = db.OpenTable(name, name, false, false, false, false, false, true);
        std::vector<std::string> memos;
        const TQUELDAFieldDefinition* memo = tm->DataFile().GetFieldDefinitionByPos(3);
        for (std::int32_t n = 1; n <= static_cast<std::int32_t>(tm->DataFile().IOBlocksUsed()); ++n) {
            TQUELDARecord* rec = nullptr;
            EXPECT_TRUE(tm->GetRecord(nullptr, n, false, 0, rec));
            // The flag byte comes first, so the reference starts at Offset + 1. It is taken out
            // before PutRecord gives the record back.
            const std::int32_t first = rtl::GetLE<std::int32_t>(rec->Buffer(), tm->RecordSize(), memo->Offset + 1u);
            tm->PutRecord(rec);
            std::string bytes;
            std::int32_t signature = 0;
            EXPECT_TRUE(tm->BlobFile().ReadValue(nullptr, first, bytes, signature));
            memos.push_back(bytes);
        }
        // Closed again, so that a later upgrade or rewriting of the files does not meet a table
        // still in use by this helper.
        db.CloseTable(tm, false, false, false, false);
        return memos;
    }

    // Upgrades the old table T1 with `memos` in a folder of its own, with
    // `fs` active (to count its calls).
    static void UpgradeElsewhere(const std::vector<std::string>& memos, FileSystem& fs)
    {
        // Folder and session of its own: the table of the fixture is not touched by the counting
        // run.
        TempDir counted;
        TOldTableWriter(OldT1Fields(), 250).Write(counted.path(), "T1", memos);
        auto countingSession = NewStorageSession();
        TQUELDADatabaseManager& countingDb = OpenFolder(*countingSession, counted.path());
        TQUELDACursorDatabaseLink countingLink(countingDb);
        // Set after the old table was written and the folder opened, and as the last local it ends
        // first. So the calls counted are those of UpgradeTable, the same span in which the tests
        // let a call fail.
        ScopedFileSystem scope(fs);
        UpgradeTable(countingLink, "T1", {});
    }

    // T1 written anew as the old table with `memos`, nothing of an upgrade
    // beside it.
    void WriteOldT1(const std::vector<std::string>& memos)
    {
        // The database lets go of T1 before its files are replaced; a pass before may have opened
        // the upgraded table through Memos.
        db.CloseUnusedTables();
        // Includes .dup, .iup and .bup, the old files that a finished upgrade keeps. Left in
        // place, they would make this pass start differently from the first. Removing a file that
        // is not there is no error.
        for (const char* ext : {".dat", ".idx", ".blb", ".dup", ".iup", ".bup"})
            std::filesystem::remove(dir.file(std::string("T1") + ext));
        TOldTableWriter(OldT1Fields(), 250).Write(dir.path(), "T1", memos);
    }

    TempDir dir;
    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager& db;
    TQUELDACursorDatabaseLink link;
    std::vector<std::string> log;
};

TEST_F(TableUpgrade, AVersionFiveTableBecomesCurrentWithItsMemosAndTheOldFilesKept)
{
    // With 232 bytes of memo per block these are a block in part filled, a chain of three (232,
    // 232 and 40 bytes) and one block filled to its last byte.
    const std::vector<std::string> memos = {"kurz", std::string(500, 'x') + "Ende", std::string(232, 'y')};
    TOldTableWriter(OldT1Fields(), 250).Write(dir.path(), "T1", memos);
    const std::string oldData = readFile(dir.file("T1.dat"));
    const std::string oldIndex = readFile(dir.file("T1.idx"));
    const std::string oldBlob = readFile(dir.file("T1.blb"));
    Upgrade();
    // The log speaks of version 4.00, while the files carry the number 6 at byte 8, as checked
    // below for all three.
    EXPECT_TRUE(log.front().starts_with("Upgrade of table T1 to version 4.00 started at "));
    EXPECT_TRUE(LogHas("3 records of T1 upgraded to latest table version 4.00"));
    EXPECT_TRUE(log.back().starts_with("Upgrade of table T1 to version 4.00 completed at "));
    for (const char* ext : {".dat", ".idx", ".blb"})
        EXPECT_EQ(readFile(dir.file(std::string("T1") + ext))[8], 6) << ext;
    // The kept files must be the old ones byte for byte, so a user can go back to them.
    EXPECT_TRUE(readFile(dir.file("T1.dup")) == oldData);
    EXPECT_TRUE(readFile(dir.file("T1.iup")) == oldIndex);
    EXPECT_TRUE(readFile(dir.file("T1.bup")) == oldBlob);
    {
        TQUELDATableManager* tm = db.OpenTable("T1", "T1", false, false, false, false, false, true);
        // The old block size of 250 is not kept: the memos were cut into new blocks, which the
        // comparison of the memos below has to survive.
        EXPECT_EQ(tm->DataFile().BlobBlockSize(), 256);
        EXPECT_EQ(tm->RecordCount(), 3);
        EXPECT_EQ(tm->GetLastRecordID(), 3);
        db.CloseTable(tm, false, false, false, false);
    }
    EXPECT_EQ(Memos(), memos);
    TQUELDARepairOptions verify;
    // Checks the new table without changing it. Two log lines are expected of a sound table; more
    // of them would be findings.
    verify.VerifyOnly = true;
    std::vector<std::string> findings;
    verify.OnLog = [&](const std::string& line) { findings.push_back(line); };
    EXPECT_TRUE(RepairTable(link, "T1", verify));
    EXPECT_EQ(findings.size(), 2u) << findings[1];
}

// A version-5 table with a full-text index keeps its own full-text
// parameters (read from its chain of parameter pages, here two of them),
// not the defaults.
TEST_F(TableUpgrade, AVersionFiveTableKeepsItsFullTextParameters)
{
    TOldTableWriter(OldT1Fields(), 250).Write(dir.path(), "T1", {"eins zwei", "drei"});
    std::string index = readFile(dir.file("T1.idx"));
    PutOldTestValue<std::uint8_t>(index, 3891, 1);
    PutOldTestValue<std::uint16_t>(index, 3908, 3);
    // Points to page 1 as the start of the chain. Pages are numbered from 1 and page 1 lies right
    // behind the 4,096-byte header area.
    PutOldTestValue<std::int32_t>(index, 3950, 1);
    // The stream: word count, each word, then the two 32-byte sets; a
    // value that does not fit the rest of a page starts the next one.
    std::vector<std::string> words;
    // Together with their lengths the words take 5,490 bytes. With the count and the two sets the
    // stream has 5,566, more than the 4,083 one page can hold and less than two pages.
    for (int i = 0; i < 700; ++i)
        words.push_back("w" + std::to_string(i));
    std::vector<std::string> pages(1, std::string());
    // Looks at one value at a time, and a length is a value apart from its text. Here the length
    // of w523 brings page 1 to 4,082 bytes, so the four characters of the word itself open page 2.
    const auto put = [&](const std::string& bytes) {
        if (pages.back().size() + bytes.size() > 4096 - 13)
            pages.emplace_back();
        pages.back() += bytes;
    };
    const auto putInt = [&](std::int32_t value) {
        std::string bytes(4, '\0');
        PutOldTestValue<std::int32_t>(bytes, 0, value);
        put(bytes);
    };
    putInt(static_cast<std::int32_t>(words.size()));
    for (const std::string& w : words) {
        putInt(static_cast<std::int32_t>(w.size()));
        put(w);
    }
    // Each set has one bit per character code: byte c / 8, bit c % 8. The semicolon, code 59, is
    // bit 3 of byte 7. First the space characters, then the include characters, each with its
    // length of 32 in front.
    for (const std::string& members : {std::string(" ,;"), std::string("-_")}) {
        std::string set(32, '\0');
        for (const char c : members)
            set[static_cast<unsigned char>(c) / 8] |= static_cast<char>(1u << (static_cast<unsigned char>(c) % 8));
        putInt(32);
        put(set);
    }
    // With a single page the step from one page to the next would not be tested at all.
    ASSERT_EQ(pages.size(), 2u);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        std::string page(4096, '\0');
        page[0] = 4;
        // The number of the next page: page 1 has 2 here, the last page 0. The stream bytes follow
        // after the 13 bytes of page header.
        PutOldTestValue<std::int32_t>(page, 7, p + 1 < pages.size() ? static_cast<std::int32_t>(p + 2) : 0);
        page.replace(13, pages[p].size(), pages[p]);
        index += page;
    }
    writeFile(dir.file("T1.idx"), index);
    Upgrade();
    TQUELDACursor cursor(link);
    cursor.SetTableName("T1");
    cursor.OpenCursor();
    EXPECT_EQ(cursor.TextStopWords().Count(), 700);
    // The last word lies on page 2, so it is found just when the chain was followed to its end.
    // That "the" is no stop word shows that no default list was mixed in.
    EXPECT_TRUE(cursor.IsTextStopWord("w699"));
    EXPECT_FALSE(cursor.IsTextStopWord("the"));
    EXPECT_TRUE(cursor.TextSpaceChars().test(';'));
    EXPECT_FALSE(cursor.TextSpaceChars().test('.'));
    EXPECT_TRUE(cursor.TextIncludeChars().test('_'));
    // Exactly the minus sign and the underscore; a default character added to the set would raise
    // the count.
    EXPECT_EQ(cursor.TextIncludeChars().count(), 2u);
    cursor.CloseCursor();
}

TEST_F(TableUpgrade, VersionsTwoAndThreeGetSignaturesAndTheirDecimalsTurnIntoBCD)
{
    // Both tables lie in the same folder under names of their own, V2 and V3. They have different
    // definition sizes and index headers but the same BLOB and decimal forms.
    for (const std::uint8_t version : {std::uint8_t{2}, std::uint8_t{3}}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::string name = "V" + std::to_string(version);
        auto fields = OldT1Fields();
        fields.push_back({"Betrag", QUELDA_TYPE_BCD, 0, 10, ""});
        TOldTableWriter writer(fields, 128, version);
        writer.OldDecimal = 12342;  // 12.34
        // Blocks of 128 bytes hold 110 of a memo, so the second memo runs over three blocks whose
        // links are byte offsets in these versions.
        const std::vector<std::string> memos = {"eins", std::string(300, 'z'), "drei"};
        writer.Write(dir.path(), name, memos);
        Upgrade(name);
        EXPECT_EQ(Memos(name), memos);
        TQUELDATableManager* tm = db.OpenTable(name, name, false, false, false, false, false, true);
        const TQUELDAFieldDefinition* memo = tm->DataFile().GetFieldDefinitionByPos(3);
        const TQUELDAFieldDefinition* amount = tm->DataFile().GetFieldDefinitionByPos(4);
        // The expected value is made from the same old decimal with the engine's own conversions
        // and compared with the BCD bytes in the record behind the flag byte.
        rtl::TBcd expected;
        CurrencyToBCD(2, expected, OldDecimalToCurrency(12342));
        for (std::int32_t n = 1; n <= 3; ++n) {
            TQUELDARecord* rec = nullptr;
            ASSERT_TRUE(tm->GetRecord(nullptr, n, false, 0, rec));
            // (slot - 1) x 1 BLOB field + 1
            EXPECT_EQ(rtl::GetLE<std::int32_t>(rec->Buffer(), tm->RecordSize(), memo->Offset + 5u), n);
            EXPECT_TRUE(rtl::TBcd::FromBytes(rec->Buffer() + amount->Offset + 1, amount->DataSize) == expected);
            tm->PutRecord(rec);
        }
        // Three records with one BLOB field each used up the signatures 1 to 3.
        EXPECT_EQ(tm->GetLastBlobSignature(), 3);
        db.CloseTable(tm, false, false, false, false);
        TQUELDARepairOptions verify;
        verify.VerifyOnly = true;
        EXPECT_TRUE(RepairTable(link, name, verify));
    }
}

TEST_F(TableUpgrade, DataHeadersOfOlderTablesAreShownInTheCurrentLayout)
{
    TOldTableWriter(OldT1Fields(), 250).Write(dir.path(), "T1", {"a", "b"});
    TQUELDADataHeader header;
    // Filled beforehand, so that the empty text expected below shows that GetDataHeader clears it
    // for a table without a password.
    std::string password = "x";
    GetDataHeader(db, "T1", header, password);
    EXPECT_EQ(header.VersionNum, 5);
    // Two records were written, so the next number is 3 and the last one 2. The block size is
    // shown as the old table has it, 250, since reading the header upgrades nothing.
    EXPECT_EQ(header.NextEndingRecord, 3);
    EXPECT_EQ(header.LastRecordID, 2);
    EXPECT_EQ(header.LastAutoIncID, 2);
    EXPECT_EQ(header.RecordCount, 0);
    EXPECT_EQ(header.FieldCount, 3);
    EXPECT_EQ(header.BlobFieldCount, 1);
    EXPECT_EQ(header.BlobBlockSize, 250);
    EXPECT_EQ(header.IndexPageSize, 4096);
    EXPECT_EQ(header.Description, "Alte Tabelle");
    EXPECT_TRUE(password.empty());

    CreateKundenTable(db, "Aktuell", true);
    GetDataHeader(db, "Aktuell", header, password);
    EXPECT_EQ(header.VersionNum, 6);
    std::string bytes = readFile(dir.file("T1.dat"));
    // One above the current version 6: an unknown version is refused as a bad signature, which is
    // a different code from that of a missing table.
    bytes[8] = 7;
    writeFile(dir.file("T1.dat"), bytes);
    EXPECT_EQ(RaisedCode([&] { GetDataHeader(db, "T1", header, password); }), QUELDA_BADSIGNATURE);
    EXPECT_EQ(RaisedCode([&] { GetDataHeader(db, "Fehlt", header, password); }), QUELDA_OSENOENT);
}

TEST_F(TableUpgrade, CurrentEncryptedAndRenamedFields)
{
    // A current table is only logged.
    CreateKundenTable(db, "Aktuell", true);
    // Taken before the call; equal bytes afterwards prove that the upgrade left the files alone.
    const auto current = TableFileBytes(dir, "Aktuell");
    Upgrade("Aktuell");
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Aktuell is already at the highest table version of 4.00, upgrade aborted"}));
    EXPECT_EQ(TableFileBytes(dir, "Aktuell"), current);

    // An encrypted older table is refused before anything is written.
    TOldTableWriter(OldT1Fields(), 256).Write(dir.path(), "Geheim", {"a"}, true);
    // Beside the unchanged files there must be no .dup either, as the refusal has to come before
    // the old files are set aside.
    const auto secret = TableFileBytes(dir, "Geheim");
    EXPECT_EQ(RaisedCode([&] { Upgrade("Geheim"); }), QUELDA_OLDVERSION);
    EXPECT_EQ(TableFileBytes(dir, "Geheim"), secret);
    EXPECT_FALSE(std::filesystem::exists(dir.file("Geheim.dup")));

    // A field named like a pseudo-field gets an underscore; "NOW" becomes
    // CURRENT_TIMESTAMP.
    auto fields = OldT1Fields();
    fields[1].name = "recordID";
    fields.push_back({"Angelegt", QUELDA_TYPE_TIMESTAMP, 0, 0, "NOW"});
    // Version 4 has signatures already but still links by byte offset. The second memo needs two
    // blocks of 238 bytes at most: block 2 at 512 + 256 = 768 and block 3 at 1024.
    TOldTableWriter(fields, 256, 4).Write(dir.path(), "Umbenannt", {"a", std::string(300, 'b')});
    Upgrade("Umbenannt");
    EXPECT_TRUE(LogHas("Field name 'recordID' is a reserved field name and has been changed to '_recordID'"));
    TQUELDATableManager* tm = db.OpenTable("Umbenannt", "Umbenannt", false, false, false, false, false, true);
    // The underscore is put in front and the spelling of the name is kept.
    EXPECT_EQ(tm->DataFile().GetFieldDefinitionByPos(2)->FieldName, "_recordID");
    EXPECT_EQ(tm->DataFile().GetFieldDefinitionByPos(4)->Default, "CURRENT_TIMESTAMP");
    db.CloseTable(tm, false, false, false, false);
    EXPECT_EQ(Memos("Umbenannt"), (std::vector<std::string>{"a", std::string(300, 'b')}));
}

TEST_F(TableUpgrade, DefaultTextsOfOlderVersionsAreRewritten)
{
    const rtl::TFormatSettings german;
    struct TUpgradeDefaultCase {
        std::string text;
        std::uint8_t type;
        std::string expected;
    };
    // The keyword is matched in any case of letters and decides by itself: DATE on a timestamp
    // field still becomes CURRENT_DATE. A date text that cannot be read stays as it is, a string
    // default is not touched, and the float 1,5 is read with the decimal comma and written in the
    // engine's form.
    const TUpgradeDefaultCase cases[] = {
        {"NOW", QUELDA_TYPE_TIMESTAMP, "CURRENT_TIMESTAMP"},
        {"date", QUELDA_TYPE_DATE, "CURRENT_DATE"},
        {"TIME", QUELDA_TYPE_TIME, "CURRENT_TIME"},
        {"DATE", QUELDA_TYPE_TIMESTAMP, "CURRENT_DATE"},
        {"", QUELDA_TYPE_DATE, ""},
        {"kein Datum", QUELDA_TYPE_DATE, "kein Datum"},
        {"abc", QUELDA_TYPE_STRING, "abc"},
        {"1,5", QUELDA_TYPE_FLOAT, FloatToEngineStr(1.5)},
    };
    for (const TUpgradeDefaultCase& c : cases)
        EXPECT_EQ(UpgradeDefaultValue(c.text, c.type, german), c.expected) << c.text;
    // A date that can be read is rewritten; just the change is checked, not the new form. A float
    // that cannot be read raises an error, unlike the date text above.
    EXPECT_NE(UpgradeDefaultValue("24.12.2020", QUELDA_TYPE_DATE, german), "24.12.2020");
    EXPECT_THROW(UpgradeDefaultValue("zwei", QUELDA_TYPE_FLOAT, german), rtl::EConvertError);
    EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, ',');  // the process's settings untouched
}

TEST_F(TableUpgrade, AKilledUpgradeLeavesTheOldTable)
{
    TOldTableWriter(OldT1Fields(), 250).Write(dir.path(), "T1", {"a", "b", "c", "d"});
    const auto old = TableFileBytes(dir, "T1");
    // The child opens a session of its own on the same folder. With four records, the progress of
    // the record step reaches 50 percent while old and new table exist side by side, before the
    // files are exchanged.
    const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
        auto child = NewStorageSession();
        TQUELDADatabaseManager& childDb = OpenFolder(*child, dir.path());
        TQUELDACursorDatabaseLink childLink(childDb);
        TQUELDAUpgradeOptions options;
        options.OnSteppedProgress = [&](const std::string& step, std::uint16_t percent) {
            if (step == "Upgrading records for T1" && percent >= 50)
                reached();
        };
        UpgradeTable(childLink, "T1", options);
    });
    ASSERT_TRUE(killed);
    EXPECT_EQ(TableFileBytes(dir, "T1"), old);
    EXPECT_FALSE(std::filesystem::exists(dir.file("T1.dup")));
    // The same table can be upgraded afterwards: what the killed run left in the folder does not
    // stand in the way.
    Upgrade();
    EXPECT_EQ(Memos(), (std::vector<std::string>{"a", "b", "c", "d"}));
}


// Every sync of an upgrade failed in turn: never a success. Before the
// swap's note the old table stays; after it (the folder sync after the
// renames) the table is upgraded and the error is 9219.
TEST_F(TableUpgrade, EveryFailedSyncIsReportedWithTheOldOrTheUpgradedTable)
{
    using Op = TSyncFaults::Kind;
    const std::vector<std::string> memos = {"a", std::string(300, 'b'), "c"};
    // For each kind of sync a run without faults tells how many there are, then each one is made
    // to fail once.
    for (const Op op : {Op::FileFlush, Op::FolderSync}) {
        int total = 0;
        {
            TSyncFaults counting(DefaultFileSystem());
            UpgradeElsewhere(memos, counting);
            total = counting.Calls(op);
        }
        // With a count of 0 the loop below would check nothing and the test would pass.
        ASSERT_GT(total, 0);
        for (int nth = 1; nth <= total; ++nth) {
            SCOPED_TRACE(std::string(op == Op::FileFlush ? "flush " : "folder sync ") + std::to_string(nth) + " of " +
                         std::to_string(total));
            // Needed in each pass: a failure late in the upgrade leaves the new table and the kept
            // old files in the folder.
            WriteOldT1(memos);
            const auto old = TableFileBytes(dir, "T1");
            int code = 0;
            {
                // In force for the upgrade alone; the comparisons below read the files through the
                // normal file system again.
                TSyncFaults failing(DefaultFileSystem());
                ScopedFileSystem scope(failing);
                failing.FailAt(op, nth);
                code = RaisedCode([&] { Upgrade(); });
            }
            EXPECT_NE(code, 0) << "a failed sync reported as done";
            // The one error that comes with a finished upgrade: the files are exchanged, but it is
            // not certain that this reached the disk. With any other code the old table must be
            // unchanged.
            if (code == QUELDA_NOTDURABLE) {
                EXPECT_EQ(readFile(dir.file("T1.dat"))[8], 6) << "9219 with the old table";
                EXPECT_EQ(Memos(), memos);
            } else {
                EXPECT_EQ(TableFileBytes(dir, "T1"), old) << "code " << code << " with the table changed";
            }
        }
    }
}

// Each file-status call of an upgrade failed in turn (EIO): the upgrade
// fails with the old table, or succeeds with every memo; a BLOB or index
// file whose status could not be told is never upgraded as a missing one.
TEST_F(TableUpgrade, AFailedFileStatusCallNeverUpgradesATableWithoutItsFiles)
{
    using StatusOp = FaultInjectingFileSystem::Operation;
    const std::vector<std::string> memos = {"a", std::string(300, 'b'), "c"};
    int total = 0;
    {
        FaultInjectingFileSystem counting(DefaultFileSystem());
        UpgradeElsewhere(memos, counting);
        total = counting.Calls(StatusOp::Stat);
    }
    ASSERT_GT(total, 0);
    // The declared primary index of the old index file.
    const auto primaryDeclared = [&] {
        TQUELDATableManager* tm = db.OpenTable("T1", "T1", false, false, false, false, false, true);
        // The old index file declares a primary index. Had the upgrade taken that file for
        // missing, the table would have an automatic one instead.
        const bool declared = !tm->AutoPrimaryIndex();
        db.CloseTable(tm, false, false, false, false);
        return declared;
    };
    for (int nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE("file-status call " + std::to_string(nth) + " of " + std::to_string(total) + " failed");
        WriteOldT1(memos);
        const auto old = TableFileBytes(dir, "T1");
        int code = 0;
        {
            FaultInjectingFileSystem failing(DefaultFileSystem());
            ScopedFileSystem scope(failing);
            failing.FailCall(StatusOp::Stat, nth);
            code = RaisedCode([&] { Upgrade(); });
        }
        // Success is allowed here, unlike with the syncs, because not every status call decides
        // the outcome. It then has to be a full one: current version, all memos and the declared
        // primary index.
        if (code == 0 || code == QUELDA_NOTDURABLE) {
            EXPECT_EQ(readFile(dir.file("T1.dat"))[8], 6);
            EXPECT_EQ(Memos(), memos);
            EXPECT_TRUE(primaryDeclared());
        } else {
            EXPECT_EQ(TableFileBytes(dir, "T1"), old) << "code " << code << " with the table changed";
        }
    }
}

} // namespace
} // namespace kvx::test
