// Indexes built in bulk from a table's records.
#include "engine/storage/cursor/IndexBulkBuild.h"

#include "engine/foundation/os/OSPath.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/managers/TableManager.h"

#include <algorithm>
#include <cstring>

// Builds several indexes of a table together from sorted keys. The constructor makes one key list
// per index position, AddRecord adds each record's keys to all lists, Collisions reports clashes
// in the unique ones, and Write feeds the sorted keys to the index trees. FKeys and FPositions run
// in step, entry by entry. Write must come last and once, because it releases the lists that the
// other methods use.
TQUELDAIndexBulkBuild::TQUELDAIndexBulkBuild(TQUELDACursor& cursor, TQUELDATableManager& table,
                                             std::vector<std::uint8_t> positions)
    : FCursor(cursor), FPositions(std::move(positions))
{
    TQUELDADatabaseManager& database = table.DatabaseManager();
    const std::string runFolder = database.InMemory() ? std::string() : kvx::NativePath(database.Directory());
    // The indexes built together share the memory.
    const std::int64_t bound =
        table.EngineSettings().IndexBuildMemory / static_cast<std::int64_t>(std::max<std::size_t>(FPositions.size(), 1));
    std::size_t scratch = 0;
    for (const std::uint8_t pos : FPositions) {
        const TQUELDAKeyInfo& info = FCursor.KeyInfoAt(pos);
        FKeys.push_back(std::make_unique<TQUELDASortedKeys>(info, info.KeySize, bound, runFolder));
        scratch += info.KeySize;
    }
    // One buffer holds a record's keys side by side: key sizes 8 and 20 need 28 bytes, the second
    // key starting at 8.
    FScratch.resize(std::max<std::size_t>(scratch, 1));
}

void TQUELDAIndexBulkBuild::AddRecord(const std::uint8_t* record, std::int32_t number)
{
    // Every key is built before any is kept.
    std::size_t at = 0;
    // If building a key throws, no list has taken the record yet, so the lists stay in step.
    for (const auto& keys : FKeys) {
        kvx::BuildRecordKey(keys->Info(), record, FScratch.data() + at);
        at += keys->Info().KeySize;
    }
    at = 0;
    for (const auto& keys : FKeys) {
        keys->Add(FScratch.data() + at, number);
        at += keys->Info().KeySize;
    }
}

std::vector<std::pair<std::int32_t, std::uint8_t>> TQUELDAIndexBulkBuild::Collisions()
{
    std::vector<TQUELDASortedKeys*> unique;
    std::vector<std::uint8_t> uniquePos;
    for (std::size_t i = 0; i < FKeys.size(); ++i)
        if (FKeys[i]->Info().KeyUnique) {
            unique.push_back(FKeys[i].get());
            uniquePos.push_back(FPositions[i]);
        }
    std::vector<std::pair<std::int32_t, std::uint8_t>> found;
    if (unique.empty())
        return found;
    // The second value counts unique lists only. With positions 1, 2 and 4, where 2 is not unique,
    // a 1 means position 4.
    for (const auto& [number, u] : TQUELDASortedKeys::Collisions(unique))
        found.emplace_back(number, uniquePos[u]);
    return found;
}

void TQUELDAIndexBulkBuild::Write(const std::vector<std::int32_t>& left)
{
    for (std::size_t i = 0; i < FKeys.size(); ++i) {
        FCursor.SelectIndex(FPositions[i]);
        TQUELDASortedKeys& keys = *FKeys[i];
        FCursor.BuildIndexFromSorted([&](const TQUELDABTree::TAdd& add) {
            keys.ForEach([&](const std::uint8_t* key, std::int32_t number) {
                // The numbers in left must be sorted in ascending order for this search. A record
                // listed there is kept out of every index, not just the one where it clashed.
                if (!left.empty() && std::binary_search(left.begin(), left.end(), number))
                    return;
                add(key, number);
            });
        });
        // The keys' memory goes back before the next index is written.
        FKeys[i].reset();
    }
    FCursor.SelectIndex(QUELDAPhysicalIndexPos);
}
