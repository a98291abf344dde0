// Damaged table files: a table of three files (ID primary key, Name with a
// secondary index, a memo) is damaged in seeded ways (bytes overwritten in
// headers, pages and blocks, files cut short), then opened, walked both ways
// in every order, searched and written to. Each step either works or raises
// an engine error; a crash, a sanitizer report, another exception or a walk
// that does not end is a fault.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/cursor/IndexSearch.h"
#include "engine/storage/btree/KeyCodec.h"
#include "engine/storage/records/RecordWrite.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/managers/TableManager.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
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

} // namespace
} // namespace kvx::test
