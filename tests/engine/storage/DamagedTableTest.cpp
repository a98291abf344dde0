// Damaged table files: a table of three files (ID primary key, Name with a
// secondary index, a memo) is damaged in seeded ways (bytes overwritten in
// headers, pages and blocks, files cut short), then opened, walked both ways
// in every order, searched and written to. Each step either works or raises
// an engine error; a crash, a sanitizer report, another exception or a walk
// that does not end is a fault.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/btree/KeyCodec.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/managers/TableManager.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/support/ScopedUmask.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kvx::test {
namespace {

constexpr int RecordCount = 200;
constexpr int StepBound = 4 * RecordCount;
const char* const Extensions[] = {".dat", ".idx", ".blb"};
// Where the index pages and BLOB blocks of the table lie, and the sizes of
// their headers (counts, links and lengths).
constexpr std::size_t IndexPagesStart = 25088;
constexpr std::size_t IndexPageSize = 4096;
constexpr std::size_t PageHeaderSize = 13;
constexpr std::size_t BlobBlocksStart = 512;
constexpr std::size_t BlobBlockSize = 512;
constexpr std::size_t BlockHeaderSize = 18;

// The record buffer of (id, name) for the cursor's table.
std::vector<std::uint8_t> MakeRecord(TQUELDACursor& cursor, TQUELDARecordWriter& writer, std::int32_t id,
                                     const std::string& name)
{
    std::vector<std::uint8_t> record(cursor.RecordSize());
    writer.InitRecord(record.data());
    std::uint8_t value[4];
    rtl::PutLE<std::int32_t>(value, 4, 0, id);
    writer.PutField(1, record.data(), value);
    writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
    return record;
}

std::string NameOf(int id)
{
    return "Name" + std::to_string((id * 37) % RecordCount);
}

// Creates table T1 in `folder`: ID INTEGER (primary key), Name VARCHAR(20)
// (secondary index ByName), Notiz (memo) with BLOB values, RecordCount records.
void BuildTable(const std::string& folder)
{
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, folder);
    std::vector<TQUELDAFieldDefinition> fields = T1Fields();
    fields.push_back(Field("Notiz", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO));
    fields.back().FieldNum = 3;
    TQUELDAIndexSlotArray indexes{};
    TQUELDATableOptions options;
    TQUELDATableManager& tm = CreateTableFiles(db, "T1", {}, options, false, fields, 0, indexes);
    db.CloseTable(&tm, false, false, false, false);

    TQUELDACursorDatabaseLink binding(db);
    TQUELDACursor cursor(binding);
    TQUELDARecordWriter writer(cursor);
    cursor.SetTableName("T1");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    TQUELDATableManager& table = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
    {
        TQUELDAIndexMaintenance maintenance(cursor, table);
        TQUELDAIndexDefinition primary;
        primary.KeyUnique = true;
        primary.KeyFields[0] = 1;
        maintenance.AddPrimaryIndex(primary, false);
        TQUELDAIndexDefinition byName;
        byName.IndexName = "ByName";
        byName.KeyFields[0] = 2;
        maintenance.AddSecondaryIndex(byName, false);
        for (int id = 1; id <= RecordCount; ++id)
            writer.AppendRecord(MakeRecord(cursor, writer, id, NameOf(id)).data());
        // BLOB values of several blocks each, and a freed chain so that the
        // free list is not empty.
        std::int32_t freed = 0;
        for (int i = 0; i < 20; ++i) {
            std::int32_t first = 0;
            table.BlobFile().WriteValue(nullptr, 0, table.GetNextBlobSignature(),
                                        std::string(300 + 97 * i, static_cast<char>('a' + i % 26)), first);
            if (i == 7)
                freed = first;
        }
        table.BlobFile().FreeValue(nullptr, freed);
        table.FlushBuffers(false, true, false, false, false);
    }
    cursor.CloseCursor();
}

// What one run over a damaged table saw.
struct Outcome {
    int engineErrors = 0;
    bool opened = false;
    std::vector<int> walked;  // records seen by each walk that ended
    std::string fault;  // empty when every step worked or raised an engine error
};

// Opens T1 in `folder` and drives it; every step may raise an engine error.
Outcome Exercise(const std::string& folder)
{
    Outcome outcome;
    auto step = [&](const std::function<void()>& body) {
        if (!outcome.fault.empty())
            return false;
        try {
            body();
            return true;
        } catch (const EQUELDAEngineError&) {
            ++outcome.engineErrors;
        } catch (const std::exception& e) {
            outcome.fault = std::string("foreign exception: ") + e.what();
        } catch (...) {
            outcome.fault = "foreign exception";
        }
        return false;
    };

    std::unique_ptr<TQUELDASessionManager> session;
    TQUELDADatabaseManager* db = nullptr;
    if (!step([&] {
            session = NewStorageSession();
            db = &OpenFolder(*session, folder);
        }))
        return outcome;
    TQUELDACursorDatabaseLink binding(*db);
    TQUELDACursor cursor(binding);
    TQUELDARecordWriter writer(cursor);
    writer.Exclusive = true;
    cursor.SetTableName("T1");
    cursor.SetExclusive(true);
    if (!step([&] { cursor.OpenCursor(); }))
        return outcome;
    outcome.opened = true;

    std::vector<std::uint8_t> record(cursor.RecordSize());
    auto walk = [&](bool forwards) {
        step([&] {
            if (forwards)
                cursor.SetToBegin();
            else
                cursor.SetToEnd();
            for (int n = 0;; ++n) {
                const std::uint16_t code =
                    forwards ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
                if (code != QUELDA_READOK) {
                    outcome.walked.push_back(n);
                    return;
                }
                if (n > StepBound) {
                    outcome.fault = "walk does not end in order " + std::to_string(cursor.IndexPos()) +
                                    (forwards ? " forwards" : " backwards");
                    return;
                }
            }
        });
    };
    for (std::uint8_t index : {std::uint8_t{0}, std::uint8_t{1}, QUELDAPhysicalIndexPos}) {
        if (!step([&] {
                cursor.SelectIndex(index);
                cursor.RefreshRangeAndFilters();
            }))
            continue;
        walk(true);
        walk(false);
    }
    step([&] {
        cursor.SelectIndex(0);
        cursor.RefreshRangeAndFilters();
        TQUELDAIndexSearch search(cursor);
        std::vector<std::uint8_t> key = MakeRecord(cursor, writer, RecordCount / 2, {});
        search.Find(false, key.data(), 1, false, 0, record.data());
    });
    step([&] { writer.AppendRecord(MakeRecord(cursor, writer, RecordCount + 1, "Neu").data()); });
    step([&] {
        cursor.SetToBegin();
        if (cursor.GetNextRecord(record.data()) != QUELDA_READOK)
            return;
        std::vector<std::uint8_t> changed = record;
        writer.PutField(2, changed.data(), reinterpret_cast<const std::uint8_t*>("Geaendert"));
        writer.ModifyRecord(changed.data());
    });
    step([&] {
        cursor.SetToEnd();
        if (cursor.GetPriorRecord(record.data()) == QUELDA_READOK)
            writer.DeleteRecord(record.data());
    });
    try {
        cursor.CloseCursor();
    } catch (const EQUELDAEngineError&) {
        ++outcome.engineErrors;
    } catch (...) {
        if (outcome.fault.empty())
            outcome.fault = "foreign exception on close";
    }
    return outcome;
}

class DamagedTable : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pristineDir = std::make_unique<TempDir>();
        BuildTable(pristineDir->path());
        for (const char* ext : Extensions)
            pristine.push_back(readFile(pristineDir->file(std::string("T1") + ext)));
    }
    static void TearDownTestSuite()
    {
        pristine.clear();
        pristineDir.reset();
    }

    // Writes the three files into a new folder of the test after `damage`
    // changed them (index 0: data, 1: index, 2: BLOB file); returns it.
    std::string Place(const std::function<void(std::vector<std::string>&)>& damage)
    {
        std::vector<std::string> files = pristine;
        damage(files);
        const std::string folder = dir.file("t" + std::to_string(++folders));
        std::filesystem::create_directory(folder);
        for (std::size_t i = 0; i < files.size(); ++i)
            writeFile(folder + "/T1" + Extensions[i], files[i]);
        return folder;
    }

    static inline std::unique_ptr<TempDir> pristineDir;
    static inline std::vector<std::string> pristine;
    TempDir dir;
    int folders = 0;
};

TEST_F(DamagedTable, UndamagedTableIsWalkedSearchedAndWritten)
{
    const Outcome outcome = Exercise(Place([](std::vector<std::string>&) {}));
    EXPECT_EQ(outcome.fault, "");
    EXPECT_EQ(outcome.engineErrors, 0);
    EXPECT_EQ(outcome.walked, std::vector<int>(6, RecordCount));
}

// Values that make lengths, counts and page numbers go wrong.
const std::uint32_t Nasty[] = {0,          1,          2,          3,          0x7F,       0x80,
                               0xFF,       0x100,      0x1000,     0xFFFF,     0x10000,    0x7FFFFFFF,
                               0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x00FFFFFF, 0x7FFF,     0x8000};

TEST_F(DamagedTable, SeededDamageRaisesEngineErrorsOnly)
{
    const int Iterations = LongRunCount(400, 1200);
    int opened = 0;
    for (int seed = 1; seed <= Iterations; ++seed) {
        std::mt19937 rng(static_cast<std::uint32_t>(seed));
        auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
        std::string what;
        const std::string folder = Place([&](std::vector<std::string>& files) {
            const int patches = 1 + static_cast<int>(below(4));
            for (int p = 0; p < patches; ++p) {
                std::string& file = files[below(files.size())];
                if (file.empty())
                    continue;
                const int kind = static_cast<int>(below(10));
                if (kind == 0) {  // cut short
                    const std::size_t size = below(file.size());
                    what += " cut@" + std::to_string(size);
                    file.resize(size);
                    continue;
                }
                // Headers and page/block starts are where lengths, counts and
                // links live: aim there most of the time.
                const std::size_t fileIndex = static_cast<std::size_t>(&file - files.data());
                std::size_t offset;
                if (kind <= 3)
                    offset = below(std::min<std::size_t>(file.size(), 256));
                else if (kind <= 7 && fileIndex == 1)
                    offset = IndexPagesStart + below(file.size() / IndexPageSize) * IndexPageSize +
                             below(PageHeaderSize);
                else if (kind <= 7 && fileIndex == 2)
                    offset = BlobBlocksStart + below(file.size() / BlobBlockSize) * BlobBlockSize +
                             below(BlockHeaderSize);
                else
                    offset = below(file.size());
                if (offset >= file.size())
                    continue;
                const std::size_t width = std::size_t{1} << below(3);
                const std::uint32_t value =
                    below(2) == 0 ? Nasty[below(std::size(Nasty))] : static_cast<std::uint32_t>(rng());
                for (std::size_t b = 0; b < width && offset + b < file.size(); ++b)
                    file[offset + b] = static_cast<char>(value >> (8 * b));
                what += " " + std::string(Extensions[fileIndex]) + "@" + std::to_string(offset) + "=" +
                        std::to_string(value) + "w" + std::to_string(width);
            }
        });
        const Outcome outcome = Exercise(folder);
        EXPECT_EQ(outcome.fault, "") << "seed " << seed << ":" << what;
        if (!outcome.fault.empty())
            break;
        opened += outcome.opened ? 1 : 0;
    }
    // Most damage is found only while reading pages and records, not on open.
    EXPECT_GT(opened, Iterations / 2);
}

// Damage the seeded runs once turned into a crash, a hang or undefined
// behaviour; each must now end in an engine error.
TEST_F(DamagedTable, FoundDamageEndsInAnEngineError)
{
    struct Patch {
        std::size_t file;  // 0: data, 1: index, 2: BLOB file
        std::size_t offset;
        std::uint32_t value;
        std::size_t width;
    };
    struct Case {
        const char* what;
        std::vector<Patch> patches;
    } cases[] = {
        // A leaf's right link points back at itself: the walk went round forever.
        {"leaf linked to itself", {{1, 32833, 2, 4}, {1, 33287, 2, 4}, {0, 5072, 65535, 4}}},
        // A leaf without keys that the position still names: endless retries.
        {"emptied leaf", {{1, 29185, 65536, 4}, {1, 40085, 427483023, 2}}},
        // Key statistics whose sum passes the largest count.
        {"key statistics overflow", {{1, 33280, 4096, 1}, {2, 36, 2147483647, 1}}},
    };
    for (const Case& c : cases) {
        const std::string folder = Place([&](std::vector<std::string>& files) {
            for (const Patch& p : c.patches)
                for (std::size_t b = 0; b < p.width; ++b)
                    files[p.file][p.offset + b] = static_cast<char>(p.value >> (8 * b));
        });
        const Outcome outcome = Exercise(folder);
        EXPECT_EQ(outcome.fault, "") << c.what;
        EXPECT_GT(outcome.engineErrors, 0) << c.what;
    }
}

// The errors of a forward walk of T1 in `folder` in each order (primary,
// ByName, physical): the code raised (0: none) and the table it named.
struct TReadCheckWalk {
    std::vector<int> codes;
    std::vector<std::string> tables;
};

TReadCheckWalk ReadCheckWalks(const std::string& folder)
{
    TReadCheckWalk result;
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, folder);
    TQUELDACursorDatabaseLink binding(db);
    TQUELDACursor cursor(binding);
    cursor.SetTableName("T1");
    cursor.OpenCursor();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    for (std::uint8_t index : {std::uint8_t{0}, std::uint8_t{1}, QUELDAPhysicalIndexPos}) {
        int code = 0;
        std::string table;
        try {
            cursor.SelectIndex(index);
            cursor.RefreshRangeAndFilters();
            cursor.SetToBegin();
            for (int n = 0; n <= StepBound && cursor.GetNextRecord(record.data()) == QUELDA_READOK; ++n) {
            }
        } catch (const EQUELDAEngineError& e) {
            code = e.ErrorCode();
            table = e.ErrorTableName();
        }
        result.codes.push_back(code);
        result.tables.push_back(table);
    }
    cursor.CloseCursor();
    return result;
}


// What one read can see of a damaged record it raises as 8962 naming the
// table, in every order that reads the record; a record that merely no
// longer matches an index is seen where that index leads to it.
TEST_F(DamagedTable, AReadRaisesTheDamageItCanSee)
{
    // Layout of T1's data file: header, three field definitions, records of
    // ID (flag at 25), Name VARCHAR(20) (flag at 30, text from 31) and the
    // memo (flag at 52), record n holding ID n.
    const std::size_t recordLength = rtl::GetLE<std::uint16_t>(pristine[0].data(), 49, 45);
    const std::size_t fieldCount = rtl::GetLE<std::uint16_t>(pristine[0].data(), 49, 47);
    const std::size_t damaged = 57;
    const std::size_t at = 512 + 768 * fieldCount + (damaged - 1) * recordLength;
    const std::vector<int> everywhere{QUELDA_FILECORRUPT, QUELDA_FILECORRUPT, QUELDA_FILECORRUPT};
    const std::vector<int> throughIndexes{QUELDA_FILECORRUPT, QUELDA_FILECORRUPT, 0};
    const std::vector<int> byName{0, QUELDA_FILECORRUPT, 0};
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes;   // offset in the record, value
        std::vector<int> codes;
    } cases[] = {
        {"null flag neither 0 nor 1", {{30, 7}}, everywhere},
        {"bytes behind the text's end", {{31 + 15, 'x'}}, everywhere},
        {"text without its end", {{31 + 6, 'x'}, {31 + 7, 'x'}, {31 + 8, 'x'}, {31 + 9, 'x'}, {31 + 10, 'x'},
                                  {31 + 11, 'x'}, {31 + 12, 'x'}, {31 + 13, 'x'}, {31 + 14, 'x'}, {31 + 15, 'x'},
                                  {31 + 16, 'x'}, {31 + 17, 'x'}, {31 + 18, 'x'}, {31 + 19, 'x'}, {31 + 20, 'x'}},
         everywhere},
        {"byte outside the code page", {{31, 0x81}}, everywhere},
        {"record ID 0", {{5, 0}, {6, 0}, {7, 0}, {8, 0}}, everywhere},
        {"record ID that is not its key's", {{8, 0x40}}, byName},
        {"deleted record behind index entries", {{0, 1}}, throughIndexes},
        {"text that is not its key", {{31, 'M'}}, byName},
        {"BLOB reference negative", {{52, 1}, {56, 0xFF}}, everywhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = Place([&](std::vector<std::string>& files) {
            for (const auto& [offset, value] : c.bytes)
                files[0][at + offset] = static_cast<char>(value);
        });
        const TReadCheckWalk walk = ReadCheckWalks(folder);
        EXPECT_EQ(walk.codes, c.codes);
        for (std::size_t i = 0; i < walk.codes.size(); ++i) {
            if (walk.codes[i] != 0) {
                EXPECT_EQ(walk.tables[i], "T1");
            }
        }
    }
    // Sound: nothing raised.
    EXPECT_EQ(ReadCheckWalks(Place([](std::vector<std::string>&) {})).codes, (std::vector<int>{0, 0, 0}));
}


// A record read again and again is checked once for the same bytes: the
// damaged record after it is raised each time it is read, however often
// the sound one before it was read.
TEST_F(DamagedTable, ADamagedRecordIsRaisedEachTimeAfterRereadsOfASoundOne)
{
    const std::size_t recordLength = rtl::GetLE<std::uint16_t>(pristine[0].data(), 49, 45);
    const std::size_t fieldCount = rtl::GetLE<std::uint16_t>(pristine[0].data(), 49, 47);
    const std::size_t at = 512 + 768 * fieldCount + (57 - 1) * recordLength;
    const std::string folder = Place([&](std::vector<std::string>& files) { files[0][at + 30] = 7; });
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, folder);
    TQUELDACursorDatabaseLink binding(db);
    TQUELDACursor cursor(binding);
    cursor.SetTableName("T1");
    cursor.OpenCursor();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    for (std::uint8_t index : {std::uint8_t{0}, QUELDAPhysicalIndexPos}) {
        SCOPED_TRACE(static_cast<int>(index));
        cursor.SelectIndex(index);
        cursor.RefreshRangeAndFilters();
        for (int round = 0; round < 2; ++round) {
            cursor.SetToBegin();
            for (int n = 1; n < 57; ++n)
                ASSERT_EQ(cursor.GetNextRecord(record.data()), QUELDA_READOK) << n;
            for (int again = 0; again < 3; ++again)
                EXPECT_EQ(cursor.GetCurrentRecord(record.data(), false), QUELDA_READOK);
            EXPECT_EQ(RaisedCode([&] { cursor.GetNextRecord(record.data()); }), QUELDA_FILECORRUPT) << round;
        }
    }
    cursor.CloseCursor();
}

// A physical scan that asks a test about each record: a damaged record
// the test refuses is stepped over without its unread fields looked at,
// and is checked whole once the cursor hands it out while standing on it;
// one the test takes is raised as a plain read raises it.
TEST_F(DamagedTable, ARecordATestRefusesIsCheckedWholeWhenHandedOut)
{
    const std::size_t recordLength = rtl::GetLE<std::uint16_t>(pristine[0].data(), 49, 45);
    const std::size_t fieldCount = rtl::GetLE<std::uint16_t>(pristine[0].data(), 49, 47);
    const std::size_t at = 512 + 768 * fieldCount + (57 - 1) * recordLength;
    // The name's null flag: a field the tests below never read.
    const std::string folder = Place([&](std::vector<std::string>& files) { files[0][at + 30] = 7; });
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, folder);
    TQUELDACursorDatabaseLink binding(db);
    TQUELDACursor cursor(binding);
    cursor.SetTableName("T1");
    cursor.OpenCursor();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    // The ID field's value (its flag at 25).
    const auto idOf = [](const std::uint8_t* bytes) { return rtl::GetLE<std::int32_t>(bytes + 26, 4, 0); };
    struct Walk {
        const char* what;
        std::function<bool(std::int32_t)> takes;
        int stopAt;      // the walk stops standing on this ID (0: walks to the end)
        int walkCode;    // raised by the walk
        int handedCode;  // raised by GetCurrentRecord where it stopped
    } walks[] = {
        {"refused and passed", [](std::int32_t id) { return id % 2 == 0; }, 0, 0, 0},
        {"refused, stood on and handed out", [](std::int32_t id) { return id % 2 == 0; }, 57, 0, QUELDA_FILECORRUPT},
        {"taken", [](std::int32_t id) { return id > 50; }, 0, QUELDA_FILECORRUPT, 0},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.what);
        cursor.SelectIndex(QUELDAPhysicalIndexPos);
        cursor.RefreshRangeAndFilters();
        cursor.SetToBegin();
        std::vector<std::int32_t> taken;
        std::vector<std::int32_t> expected;
        for (int id = 1; id <= RecordCount; ++id)
            if (w.takes(id) && id != 57)
                expected.push_back(id);
        std::int32_t tested = 0;
        const TQUELDACursor::TScanTest test = [&](const std::uint8_t* bytes) {
            tested = idOf(bytes);
            return w.takes(tested);
        };
        const int code = RaisedCode([&] {
            TQUELDACursor::TScanVerdict verdict = TQUELDACursor::TScanVerdict::Untested;
            for (int n = 0; n <= StepBound && cursor.GetNextRecordTested(record.data(), test, verdict) == QUELDA_READOK;
                 ++n) {
                const std::int32_t id = cursor.PhysicalRecordNumber();   // record n holds ID n
                if (verdict == TQUELDACursor::TScanVerdict::Rejected) {
                    EXPECT_FALSE(w.takes(id));
                    if (id == w.stopAt)
                        break;
                    continue;
                }
                EXPECT_EQ(idOf(record.data()), id);
                if (verdict == TQUELDACursor::TScanVerdict::Accepted)
                    EXPECT_TRUE(w.takes(id));
                if (w.takes(id))
                    taken.push_back(id);
            }
        });
        EXPECT_EQ(code, w.walkCode);
        if (w.walkCode != 0)
            continue;
        if (w.stopAt == 0)
            EXPECT_EQ(taken, expected);
        EXPECT_EQ(RaisedCode([&] { cursor.GetCurrentRecord(record.data(), false); }), w.handedCode);
    }
    cursor.CloseCursor();
}

// Fails every write of a file whose name holds `part` with EIO.
class FailingNamedWrites : public FileSystemWrapper {
public:
    FailingNamedWrites(FileSystem& inner, std::string part) : FileSystemWrapper(inner), part_(std::move(part)) {}
    OSFileHandle Create(const std::string& name) override { return Note(name, FileSystemWrapper::Create(name)); }
    OSFileHandle CreateNew(const std::string& name) override
    {
        return Note(name, FileSystemWrapper::CreateNew(name));
    }
    std::int64_t WriteAt(OSFileHandle h, const void* buffer, std::int64_t count, std::int64_t offset) override
    {
        if (h == failing_) {
            SetOSLastError(EIO);
            return -1;
        }
        return FileSystemWrapper::WriteAt(h, buffer, count, offset);
    }

private:
    OSFileHandle Note(const std::string& name, OSFileHandle h)
    {
        if (name.find(part_) != std::string::npos)
            failing_ = h;
        return h;
    }
    std::string part_;
    OSFileHandle failing_ = InvalidOSFileHandle;
};


// A repair accounts for every record: two records whose IDs collide in the
// unique primary index leave one of them behind, counted as lost and kept
// byte for byte in a file beside the table; a record whose text bytes a
// read refuses is rebuilt with the field emptied; the rest are kept; the
// counts add up to the records found. A failed write of the lost records'
// file ends the repair with an error and the table as it was.
TEST_F(DamagedTable, RepairAccountsForEveryRecordAndKeepsTheLostOnes)
{
    const std::size_t recordLength = rtl::GetLE<std::uint16_t>(pristine[0].data(), 49, 45);
    const std::size_t fieldCount = rtl::GetLE<std::uint16_t>(pristine[0].data(), 49, 47);
    const auto recordAt = [&](std::size_t n) { return 512 + 768 * fieldCount + (n - 1) * recordLength; };
    const auto damage = [&](std::vector<std::string>& files) {
        // Record 58 takes the primary key (ID field value) of record 57; the
        // text of record 99 gets a byte Windows-1252 has no character for.
        for (std::size_t b = 0; b < 4; ++b)
            files[0][recordAt(58) + 26 + b] = files[0][recordAt(57) + 26 + b];
        files[0][recordAt(99) + 31] = static_cast<char>(0x81);
    };
    const auto repair = [](const std::string& folder, TQUELDARepairReport& report) {
        auto session = NewStorageSession();
        TQUELDADatabaseManager& db = OpenFolder(*session, folder);
        TQUELDACursorDatabaseLink binding(db);
        TQUELDARepairOptions options;
        options.ForceIndexRebuild = true;
        options.Report = &report;
        RepairTable(binding, "T1", options);
    };

    // A failed write of the lost records' file: an error, the table as it was.
    {
        const std::string folder = Place(damage);
        std::vector<std::string> before;
        for (const char* ext : Extensions)
            before.push_back(readFile(folder + "/T1" + ext));
        FailingNamedWrites failing(ActiveFileSystem(), ".lost-");
        TQUELDARepairReport report;
        {
            ScopedFileSystem active(failing);
            EXPECT_EQ(RaisedCode([&] { repair(folder, report); }), QUELDA_WRITEERR);
        }
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(readFile(folder + "/T1" + Extensions[i]), before[i]) << Extensions[i];
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".lost-"), std::string::npos) << entry.path();
    }

    const std::string folder = Place(damage);
    const std::string damagedData = readFile(folder + "/T1.dat");
    // A table of its user alone: the lost records' file is no more
    // readable than the table (before, it followed the umask: 0644).
    ASSERT_TRUE(SetModeNoFollow(folder + "/T1.dat", 0600));
    TQUELDARepairReport report;
    {
        const ScopedUmask umask(022);
        repair(folder, report);
    }
    EXPECT_EQ(report.Records, RecordCount);
    EXPECT_EQ(report.Lost, 1);
    EXPECT_EQ(report.Rebuilt, 1);
    EXPECT_EQ(report.Kept, RecordCount - 2);
    EXPECT_EQ(report.Kept + report.Rebuilt + report.Lost, report.Records);
    ASSERT_EQ(report.LostRecords.size(), 1u);
    EXPECT_EQ(report.LostRecords[0].ID, 58);
    EXPECT_EQ(report.LostRecords[0].Key, "57");   // the primary key's value as it was found
    // Record 99 kept its other fields; the one with the stray byte is named
    // with the record's key.
    ASSERT_EQ(report.EmptiedRecords.size(), 1u);
    EXPECT_EQ(report.EmptiedRecords[0].Number, 99);
    EXPECT_EQ(report.EmptiedRecords[0].Key, "99");
    EXPECT_EQ(report.EmptiedRecords[0].Fields, (std::vector<std::string>{"Name"}));
    ASSERT_FALSE(report.LostFile.empty());
    EXPECT_EQ(report.LostFile.rfind(folder + "/T1.lost-", 0), 0u) << report.LostFile;
    // The lost file holds the record's bytes: its ID and every field as the
    // damaged table held them.
    const std::string lost = readFile(report.LostFile);
    struct stat lostStatus {};
    ASSERT_EQ(::stat(report.LostFile.c_str(), &lostStatus), 0);
    EXPECT_EQ(lostStatus.st_mode & 0777, 0600u);
    ASSERT_EQ(lost.size(), recordLength);
    EXPECT_EQ(lost.substr(5, 4), damagedData.substr(recordAt(58) + 5, 4));
    EXPECT_EQ(lost.substr(25), damagedData.substr(recordAt(58) + 25, recordLength - 25));

    // The repaired table reads whole in every order: what was found, less
    // the lost record.
    const TReadCheckWalk walk = ReadCheckWalks(folder);
    EXPECT_EQ(walk.codes, (std::vector<int>{0, 0, 0}));
    auto session = NewStorageSession();
    TQUELDADatabaseManager& db = OpenFolder(*session, folder);
    TQUELDACursorDatabaseLink binding(db);
    TQUELDACursor cursor(binding);
    cursor.SetTableName("T1");
    cursor.OpenCursor();
    EXPECT_EQ(cursor.TotalRecordCount(), RecordCount - 1);
    cursor.CloseCursor();
}

} // namespace
} // namespace kvx::test
