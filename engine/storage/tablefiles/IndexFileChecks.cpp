// The index file's header check and repair: the free-page chain head, every
// definition slot in use (names, key fields against the table's fields, key
// sizes) and its root pages, and the full-text slot. The check raises at
// the first finding; verify and repair log every finding, and the repair
// fixes what can be fixed and drops indexes whose keys cannot be built.
#include "engine/storage/tablefiles/IndexFile.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/text/TypeTexts.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "platform/rtl/Win1252.h"

#include <string>

namespace {


// Gives the SQL spelling of a field's type, so that the finding about a full-text key field of the
// wrong type shows the type the user declared.
std::string SQLTypeText(const TQUELDAFieldDefinition& field)
{
    return DataTypeToSQLStr(field.DataType, field.SubType, field.DataSize, field.Decimals);
}

} // namespace

// Works through exceptions alone: in mode 0 the first finding raises, so returning at all means
// that the header passed, and the result and the missing cursor are of no interest.
void TQUELDAIndexFile::CheckHeader()
{
    RunHeaderChecks(nullptr, 0);
}

bool TQUELDAIndexFile::RepairHeader(TQUELDABufferCursor* cursor, bool verifyOnly)
{
    return RunHeaderChecks(cursor, verifyOnly ? 1 : 2);
}

// Runs one set of tests for three modes: 0 checks, 1 verifies, 2 repairs. The numbers are cast
// straight to TRepairFindings::TMode, so its order must match them. In mode 0 found() raises and
// does not come back, so code after a finding runs in modes 1 and 2, and each change of a
// definition's content stands behind repair.
bool TQUELDAIndexFile::RunHeaderChecks(TQUELDABufferCursor* cursor, int mode)
{
    // The slots are written to below, if only to reset RemoveIndex, so the definitions get a new
    // version number first.
    DefinitionsChanged();
    kvx::TRepairFindings f(*this, cursor, static_cast<kvx::TRepairFindings::TMode>(mode));
    const bool check = f.checking();
    const bool repair = f.repairing();
    const std::int32_t nextEnding = FHeader.NextEndingPage;
    // Besides the fixed limit, a key may take at most a third of the page less 13 bytes: a page of
    // 4096 bytes allows (4096 - 13) / 3 = 1361.
    const int maxKeySum = std::min<int>(QUELDAMaxKeySum, (Owner().IndexPageSize() - 13) / 3);

    // The empty suffix keeps the log from claiming a fix: wrong page pointers are reported here
    // and further down, but not changed.
    if (!kvx::IsValidBlockNumber(FHeader.NextFreePage, nextEnding))
        f.found("Invalid free index page pointer", {});

    // Walks the key fields of slot j: counts them and sums their key widths;
    // a key field that is no field of the table (or, for the full-text
    // slot, not a string or memo) is a finding and is removed when repairing.
    auto walkKeyFields = [&](std::uint8_t j, int& count, int& sum) {
        TQUELDAIndexDefinition& def = FIndexDefinitions[j];
        const std::string& name = def.IndexName;
        count = 0;
        sum = 0;
        std::size_t p = 0;
        while (p < QUELDAMaxKeyFields) {
            const std::uint16_t n = def.KeyFields[p];
            // Two zeros in a row, or a zero in the last place, end the list. A single zero before
            // another number is a gap and counts as a bad field: 3, 0, 5, 0, 0 gives a finding for
            // field number 0 at the second place, and the walk goes on to 5.
            if (n == 0 && (p + 1 == QUELDAMaxKeyFields || def.KeyFields[p + 1] == 0))
                break;
            const TQUELDAFieldDefinition* field = n == 0 ? nullptr : Owner().FieldDefinitionByNumber(n);
            bool bad = field == nullptr;
            if (bad) {
                f.found("Invalid field number " + std::to_string(n) + " in index " + name,
                        ", error fixed and field removed from index");
            } else if (j == QUELDAFullTextIndexPos) {
                const bool text = field->DataType == QUELDA_TYPE_STRING ||
                                  (field->DataType == QUELDA_TYPE_BLOB && field->SubType == QUELDA_SUBTYPE_MEMO);
                if (!text) {
                    bad = true;
                    f.found("Invalid field type " + SQLTypeText(*field) + " in index " + name,
                            ", error fixed and field removed from index");
                }
            } else if (field->DataType == QUELDA_TYPE_BLOB) {
                // A BLOB has no key form: the check refuses it like an unknown field.
                bad = true;
                f.found("Invalid field number " + std::to_string(n) + " in index " + name,
                        ", error fixed and field removed from index");
            }
            if (bad) {
                // The position stays where it is after a removal, because the next key field is
                // expected to have moved up into it; stepping on would leave that field untested.
                if (repair) {
                    kvx::RemoveKeyField(def, p);
                    continue;
                }
                // When only verifying, the bad field stays in the slot but is left out of count
                // and sum. The stored key size and field count are then compared with what a
                // repair would leave, and may give findings of their own.
                ++p;
                continue;
            }
            ++count;
            // Each key field takes one byte more than its own key size: fields of 4 and 20 bytes
            // sum to 5 + 21 = 26.
            sum += GetFieldKeySize(*field) + 1;
            ++p;
        }
    };

    // Slot 0 is the primary index and the secondary ones follow without gaps, so the bound is
    // inclusive. IndexCount must not exceed 30 here, or the loop would run into the full-text
    // slot, which has rules of its own.
    for (std::uint8_t j = 0; j <= FHeader.IndexCount; ++j) {
        TQUELDAIndexDefinition& def = FIndexDefinitions[j];
        // A mark left from an earlier run would make the repair delete a sound index at the end.
        def.RemoveIndex = false;
        if (j > 0) {
            const std::string testName = check ? def.IndexName : rtl::UpperCase(kvx::TrimBlanks(def.IndexName));
            if (!kvx::HasValidNameStart(testName)) {
                f.found("Invalid index name for index " + def.IndexName);
                if (repair)
                    def.IndexName = ("_" + def.IndexName).substr(0, QUELDAMaxNameLength);
            }
            if (def.IndexName.size() > QUELDAMaxNameLength) {
                f.found("Invalid index name (too long) for index " + def.IndexName);
                if (repair)
                    def.IndexName.resize(QUELDAMaxNameLength);
            }
            // Names are compared without regard to case or surrounding blanks. If slots 1 and 3
            // are both BYNAME, verifying reports both; repairing renames slot 1 to _BYNAME, after
            // which slot 3 finds no match and keeps its name. The break limits it to one finding
            // per slot.
            for (std::uint8_t k = 1; k <= FHeader.IndexCount; ++k) {
                if (k != j && rtl::SameText(kvx::TrimBlanks(FIndexDefinitions[k].IndexName),
                                            kvx::TrimBlanks(def.IndexName))) {
                    f.found("Duplicate index name for index " + def.IndexName);
                    if (repair)
                        def.IndexName = ("_" + def.IndexName).substr(0, QUELDAMaxNameLength);
                    break;
                }
            }
        } else if (!def.IndexName.empty() || !def.KeyUnique || def.KeyFields[0] == 0) {
            f.found("Invalid primary index definition");
            if (repair) {
                def.IndexName.clear();
                def.KeyUnique = true;
                if (def.KeyFields[0] == 0)
                    def = MakeAutoPrimaryIndex();
            }
        }
        // The text is empty because only the check gets here, and it raises without using the
        // text.
        if (check && (def.KeyFieldCount < 1 || def.KeyFieldCount > QUELDAMaxKeyFields))
            f.found({});
        int count = 0;
        int sum = 0;
        walkKeyFields(j, count, sum);
        // The sum covers the key fields that passed the walk. An index that lost all of them has
        // the sum 0 and is marked for removal here, just like one whose key is too long.
        if (sum < 1 || sum > maxKeySum) {
            f.found("Invalid key size of " + std::to_string(sum) + " for index " + def.IndexName,
                    ", error fixed and index removed");
            if (repair)
                def.RemoveIndex = true;
        }
        // Keys of an index that is not unique are 4 bytes longer: the sum 26 makes a key size of
        // 26 for a unique index and 30 otherwise.
        const int expected = sum + (def.KeyUnique ? 0 : 4);
        // RemoveIndex can be set here only by a repair, which need not correct the size of an
        // index it is about to drop.
        if (!def.RemoveIndex && def.KeySize != expected) {
            f.found("Invalid key size of " + std::to_string(def.KeySize) + " for index " + def.IndexName);
            if (repair)
                def.KeySize = static_cast<std::uint16_t>(expected);
        }
        if (def.KeyFieldCount != count) {
            f.found("Invalid key field count of " + std::to_string(def.KeyFieldCount) + " for index " +
                    def.IndexName);
            if (repair)
                def.KeyFieldCount = static_cast<std::uint8_t>(count);
        }
        if (!kvx::IsValidBlockNumber(FHeader.RootPages[j], nextEnding))
            f.found("Invalid root page pointer for index " + def.IndexName, {});
        if (!kvx::IsValidBlockNumber(FHeader.DataRootPages[j], nextEnding))
            f.found("Invalid data root page pointer for index " + def.IndexName, {});
    }

    // The full-text slot.
    TQUELDAIndexDefinition& text = FIndexDefinitions[QUELDAFullTextIndexPos];
    // The name, key size, compression type and statistics flag of this slot are fixed values, so
    // the repair can restore them without knowing anything about the table.
    if (text.IndexName != QUELDAFullTextIndexName || text.KeySize != QUELDAFullTextKeySize ||
        text.KeyCompressionType != 3 || !text.NoKeyStatistics) {
        f.found("Invalid index definition for index " + text.IndexName);
        if (repair) {
            text.IndexName = QUELDAFullTextIndexName;
            text.KeySize = QUELDAFullTextKeySize;
            text.KeyCompressionType = 3;
            text.NoKeyStatistics = true;
        }
    }
    if (check && text.KeyFieldCount > QUELDAMaxKeyFields)
        f.found({});
    // The key size of this slot is a constant, so the sum goes unused, and a full-text index
    // without any fields is valid.
    int count = 0;
    int sum = 0;
    walkKeyFields(QUELDAFullTextIndexPos, count, sum);
    // A differing field count is no reason for the check to refuse the table; it is logged and
    // corrected only by verify and repair.
    if (!check && text.KeyFieldCount != count) {
        f.found("Invalid key field count of " + std::to_string(text.KeyFieldCount) + " for index " + text.IndexName);
        if (repair)
            text.KeyFieldCount = static_cast<std::uint8_t>(count);
    }
    if (!kvx::IsValidBlockNumber(FHeader.RootPages[QUELDAFullTextIndexPos], nextEnding))
        f.found("Invalid root page pointer for index " + text.IndexName, {});
    if (!kvx::IsValidBlockNumber(FHeader.DataRootPages[QUELDAFullTextIndexPos], nextEnding))
        f.found("Invalid data root page pointer for index " + text.IndexName, {});

    if (repair) {
        // Deletion waits until every slot has been tested, and runs from the highest slot down, so
        // that taking one out does not disturb the slots still to be visited.
        for (int j = FHeader.IndexCount; j >= 0; --j)
            if (FIndexDefinitions[j].RemoveIndex)
                DeleteIndex(static_cast<std::uint8_t>(j), true);
        // A repair marks header and definitions dirty even without findings, so both are due to be
        // written again with the current version number.
        FHeader.VersionNum = QUELDATableVersion;
        MarkHeaderDirty();
        FIndexesAreDirty = true;
    }
    // This tells whether anything was found, not whether it was fixed: a repair that corrected
    // every finding still returns false.
    return f.clean();
}
