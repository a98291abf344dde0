// The data file's header check and repair: field definitions against their
// rules and layout, the record length, and the counters against the size of
// the file. The check raises at the first finding; verify and repair log
// every finding, and the repair fixes what can be fixed.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/tablefiles/DataFile.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/os/OSNumbers.h"
#include "engine/storage/tablefiles/TableFileIO.h"
#include "platform/rtl/Win1252.h"

#include <string>

namespace {

// Collects findings: the check raises on the first one, verify and repair
// log them (the repair with its suffix).

bool IsSizedType(std::uint8_t dataType)
{
    // The types whose definition carries a length of its own; for every other type the checks
    // below accept only a length of 0.
    return dataType == QUELDA_TYPE_STRING || dataType == QUELDA_TYPE_BYTES || dataType == QUELDA_TYPE_VARBYTES;
}

// The limit depends on the sub-type: a length of 300 passes for a plain string but is cut to 256
// for a wide one.
std::uint16_t MaxLengthOf(const TQUELDAFieldDefinition& def)
{
    return def.SubType == QUELDA_SUBTYPE_WIDESTRING ? 256 : 512;
}

// A name for a field that duplicates another's: built from the old name and
// the field number, unique among the table's fields.
std::string UniqueFieldName(TQUELDADataFile& file, std::uint16_t pos, const std::string& oldName)
{
    // The number used here is the one the definition holds at this moment, since the checks
    // correct a wrong field number only after the names. A duplicate "Name" with number 7 becomes
    // "Name_7", then "Name_7_1", "Name_7_2" and so on until no other field has it.
    const TQUELDAFieldDefinition& def = *file.GetFieldDefinitionByPos(pos);
    for (int attempt = 0;; ++attempt) {
        std::string suffix = "_" + std::to_string(def.FieldNum);
        if (attempt > 0)
            suffix += "_" + std::to_string(attempt);
        // The old name is shortened, not the suffix, so the result keeps within the maximum length
        // and still differs from one attempt to the next.
        std::string candidate = oldName.substr(0, QUELDAMaxNameLength - suffix.size()) + suffix;
        bool taken = false;
        for (std::uint16_t j = 1; j <= file.FieldCount(); ++j)
            if (j != pos && rtl::SameText(kvx::TrimBlanks(file.GetFieldDefinitionByPos(j)->FieldName), candidate))
                taken = true;
        if (!taken)
            return candidate;
    }
}

} // namespace

void TQUELDADataFile::CheckHeader()
{
    // Tested here and not in RunHeaderChecks because it raises its own error code; verify and
    // repair therefore report nothing about the locale. A locale of 0 is accepted without asking
    // the system.
    if (FHeader.LocaleID != 0 && !IsValidLocaleID(static_cast<std::uint32_t>(FHeader.LocaleID)))
        GetEngineManager().RaiseError(QUELDA_CANNOTLOADLDDRV, kvx::TableErrorContext(*this));
    RunHeaderChecks(nullptr, 0);
}

bool TQUELDADataFile::RepairHeader(TQUELDABufferCursor* cursor, bool verifyOnly)
{
    return RunHeaderChecks(cursor, verifyOnly ? 1 : 2);
}

bool TQUELDADataFile::RunHeaderChecks(TQUELDABufferCursor* cursor, int modeNumber)
{
    // Needed in every mode: even a plain check recalculates sizes and decimals inside the
    // definitions, so lookups kept for the previous version must not be used again.
    DefinitionsChanged();
    kvx::TRepairFindings f(*this, cursor, static_cast<kvx::TRepairFindings::TMode>(modeNumber));
    const bool repair = f.repairing();
    const bool check = f.checking();

    // Running position of the next field. Fields follow the record header without gaps, each
    // taking its data size plus one byte: after a field of 4 data bytes the next one starts 5
    // further on.
    std::uint32_t offset = QUELDARecordHeaderSize;
    std::uint16_t blobFields = 0;
    for (std::uint16_t i = 1; i <= FHeader.FieldCount; ++i) {
        TQUELDAFieldDefinition& def = *FFieldDefinitions[i - 1];
        CalcFieldDataSize(def);
        CalcFieldDataDecimals(def);
        const std::string num = std::to_string(def.FieldNum);
        // The check tests the name as stored, verify and repair an upper-case copy; the messages
        // keep the stored spelling.
        const std::string testName = check ? def.FieldName : rtl::UpperCase(def.FieldName);

        // Name rules.
        if (testName.empty()) {
            f.found("Invalid field name (blank) for field # " + num + " in table header");
            if (repair)
                def.FieldName = "Repaired_Fld" + num;
        } else if (!kvx::HasValidNameStart(testName)) {
            f.found("Invalid field name (first character) for field " + def.FieldName + " in table header");
            if (repair)
                def.FieldName = ("_" + def.FieldName).substr(0, QUELDAMaxNameLength);
        }
        if (def.FieldName.size() > QUELDAMaxNameLength) {
            f.found("Invalid field name (too long) for field " + def.FieldName + " in table header");
            if (repair)
                def.FieldName.resize(QUELDAMaxNameLength);
        }
        // Runs after the name repairs above, so a name they produced is compared too. A repair
        // renames the earlier field of a duplicate pair, and the later one then keeps its name.
        for (std::uint16_t j = 1; j <= FHeader.FieldCount; ++j) {
            if (j == i)
                continue;
            const TQUELDAFieldDefinition& other = *FFieldDefinitions[j - 1];
            // Without a text because the check raises instead of logging. Verify and repair need
            // no such test: of two fields sharing a number, at least one fails the comparison with
            // its position below.
            if (check && other.FieldNum == def.FieldNum)
                f.found({});
            if (rtl::SameText(kvx::TrimBlanks(other.FieldName), def.FieldName)) {
                f.found("Invalid field name (duplicate) for field " + def.FieldName + " in table header");
                if (repair)
                    def.FieldName = UniqueFieldName(*this, i, def.FieldName);
                break;
            }
        }

        // Type, length, texts and decimals.
        if (def.DataType == 0)
            f.found("Invalid field data type (Unknown) for field " + def.FieldName + " in table header",
                    ", error cannot be fixed");
        if (IsSizedType(def.DataType)) {
            if (def.Length > MaxLengthOf(def)) {
                f.found("Invalid field length for field " + def.FieldName + " in table header (" +
                            std::to_string(def.Length) + ")",
                        ", error fixed");
                if (repair) {
                    def.Length = MaxLengthOf(def);
                    // The data size follows from the length and feeds the offsets of all later
                    // fields, so it must be renewed before the layout step.
                    CalcFieldDataSize(def);
                }
            } else if (def.Length == 0 && !check) {
                // A zero length does not stop the check; only verify and repair report it, and the
                // definition is left as it is.
                f.found("Invalid field length for field " + def.FieldName + " in table header (0)",
                        ", error cannot be fixed");
            }
        } else if (def.Length != 0) {
            f.found("Invalid field length for field " + def.FieldName + " in table header");
            if (repair)
                def.Length = 0;
        }
        struct TText {
            std::string* text;
            const char* what;
        };
        for (const TText& t : {TText{&def.Default, "default"}, TText{&def.Minimum, "minimum"},
                               TText{&def.Maximum, "maximum"}}) {
            if (!IsValidDefaultValue(*t.text, def.DataType)) {
                f.found(std::string("Invalid ") + t.what + " value for field " + def.FieldName + " in table header");
                if (repair)
                    t.text->clear();
            }
        }
        if (def.Decimals != 0 && def.DataType != QUELDA_TYPE_BCD) {
            f.found("Invalid field decimals for field " + def.FieldName + " in table header");
            if (repair) {
                def.Decimals = 0;
                CalcFieldDataDecimals(def);
            }
        }

        // Layout.
        if (def.Offset != offset) {
            f.found("Invalid field offset for field " + def.FieldName + " in table header");
            if (repair)
                def.Offset = static_cast<std::uint16_t>(offset);
        }
        // Advances by the calculated size, not by the stored offset, so one wrong offset does not
        // make the following fields look wrong.
        offset += def.DataSize + 1u;
        if (def.FieldNum != i) {
            f.found("Invalid field number for field " + def.FieldName + " in table header");
            if (repair)
                def.FieldNum = i;
        }
        if (def.DataType == QUELDA_TYPE_BLOB)
            ++blobFields;
    }

    // The record is padded to a multiple of 8: fields ending at 37 give a length of 40.
    const auto recordLength = static_cast<std::uint32_t>(RoundUpToMultiple(offset, 8));
    if (FHeader.RecordLength != recordLength) {
        f.found("Invalid physical record length in table header");
        if (repair)
            FHeader.RecordLength = static_cast<std::uint16_t>(recordLength);
    }

    // The counters against the file: measured with the computed record
    // length, so that a damaged length of 0 never divides.
    const std::int64_t headerSize = HeaderSize();
    std::int64_t fileSize = GetSize();
    // A partial record at the end is cut off. With a header size of 2,816, records of 40 bytes and
    // a file of 2,916, the 100 bytes hold two records and 20 left over, so the file shrinks to
    // 2,896.
    if (fileSize > headerSize && (fileSize - headerSize) % recordLength != 0) {
        f.found("Physical records not aligned on even record size boundaries");
        if (repair) {
            fileSize = headerSize + (fileSize - headerSize) / recordLength * recordLength;
            kvx::TruncateAt(*this, fileSize);
            if (Owner().ForceBufferFlush())
                Sync();
        }
    }
    // Uses the size after any cut; in verify mode the division just ignores the partial record. A
    // file no longer than its header has no records, so the next ending record must then be 1.
    const std::int64_t records = fileSize > headerSize ? (fileSize - headerSize) / recordLength : 0;
    if (FHeader.NextEndingRecord != records + 1) {
        f.found("Physical record count not correct");
        if (repair)
            FHeader.NextEndingRecord = static_cast<std::int32_t>(records + 1);
    }
    // Only the head of the free chain is tested against the file, not the links behind it; 0 is
    // accepted.
    if (FHeader.NextFreeRecord < 0 || FHeader.NextFreeRecord > records) {
        f.found("Invalid next free record pointer");
        if (repair)
            FHeader.NextFreeRecord = 0;
    }
    // The check passes over a differing BLOB count; only verify and repair compare it.
    if (!check && FHeader.BlobFieldCount != blobFields) {
        f.found("Invalid BLOB field count in table header");
        if (repair)
            FHeader.BlobFieldCount = blobFields;
    }

    // Done by every repair, even one without findings: the free chain is dropped although its head
    // may be in range, so new rows go to the end of the file. Header and definitions are only
    // marked here and still have to be written.
    if (repair) {
        FHeader.VersionNum = QUELDATableVersion;
        FHeader.NextFreeRecord = 0;
        MarkHeaderDirty();
        FFieldsAreDirty = true;
    }
    // Findings count even when they were fixed, so a successful repair of a damaged header still
    // returns false.
    return f.clean();
}
