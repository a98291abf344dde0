// The upgrade of older tables: their files read in the older layouts,
// written in the current one into a scratch folder, repaired there and
// swapped in together.
#include "engine/storage/cursor/CursorRemoteRequests.h"
#include "engine/storage/maintenance/Upgrade.h"

#include "engine/foundation/crypto/MD5.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/objects/ScopeGuard.h"
#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSFile.h"
#include "engine/foundation/session/Session.h"
#include "engine/foundation/text/Convert.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/foundation/text/Numbers.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/Repair.h"
#include "engine/storage/maintenance/SafeSwap.h"
#include "engine/storage/maintenance/ScratchDatabase.h"
#include "engine/storage/maintenance/TableCreate.h"
#include "engine/storage/maintenance/TableOperations.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/records/RecordHash.h"
#include "engine/storage/tablefiles/BlobFile.h"
#include "engine/storage/tablefiles/DataFileHeader.h"
#include "engine/storage/tablefiles/IndexDefinitions.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/NumberText.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const char* const UpgradeVersionText = "4.00";
// The field definitions of the older layouts start right behind these bytes, so a shorter file
// cannot be an older table.
constexpr std::size_t OldDataHeaderSize = 127;
// A BLOB block starts with the previous block (offset 0), the next block (4), the length used (8),
// the signature (10) and the value's whole length (14). The old and the new files share this
// layout.
constexpr std::size_t OldBlockHeaderSize = 18;

using TUpgradeBytes = std::vector<std::uint8_t>;

std::string UpgradeNowText()
{
    const rtl::TFormatSettings& f = rtl::FormatSettings();
    return rtl::FormatDateTime(f.ShortDateFormat + " " + f.LongTimeFormat, rtl::Now());
}

[[noreturn]] void RaiseUpgradeCorrupt(const std::string& tableName)
{
    GetEngineManager().RaiseError(QUELDA_HEADERCORRUPT, {.TableName = tableName});
}

// A whole file through the seam, opened exclusively (nobody else may use
// the table while it is upgraded); missing: empty with `exists` false.
TUpgradeBytes ReadUpgradeFile(const std::string& name, const std::string& tableName, bool& exists)
{
    // A file whose presence cannot be told is never taken for a missing
    // one: the upgraded table would lose its indexes or BLOBs.
    const int there = OSFileStatus(name);
    // A negative status means that the question itself failed, which is not the same as "not
    // there".
    if (there < 0)
        GetEngineManager().RaiseFileError(OSErrorToEngineError(), {.TableName = tableName});
    exists = there > 0;
    if (!exists)
        return {};
    kvx::FileSystem& fs = kvx::ActiveFileSystem();
    const kvx::OSFileHandle h = fs.Open(name, true, true);
    if (h == kvx::InvalidOSFileHandle)
        GetEngineManager().RaiseError(OSErrorToEngineError(), {.TableName = tableName});
    // Closes the handle on the error paths as well, so the table's files are not held open after
    // the read.
    kvx::TScopeGuard close([&] { fs.Close(h); });
    const std::int64_t size = fs.Size(h);
    if (size < 0)
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = tableName});
    TUpgradeBytes bytes(static_cast<std::size_t>(size));
    // A short read is an error and not a shorter table. An empty file gives no bytes while
    // `exists` stays true.
    if (size > 0 && fs.ReadAt(h, bytes.data(), size, 0) != size)
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = tableName});
    return bytes;
}

// Writes bytes at offset of an open new file.
void WriteUpgradeBytes(kvx::OSFileHandle h, const void* bytes, std::size_t count, std::int64_t offset,
                       const std::string& tableName)
{
    // A partial write counts as failed, since the scratch file would have a gap.
    if (kvx::ActiveFileSystem().WriteAt(h, bytes, static_cast<std::int64_t>(count), offset) !=
        static_cast<std::int64_t>(count))
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.TableName = tableName});
}

// A short string of the older layouts: length byte, at most `capacity` characters.
std::string UpgradeOldString(const TUpgradeBytes& b, std::size_t at, std::size_t capacity)
{
    // The full capacity has to lie within the buffer, not just the characters in use. Otherwise
    // the result is an empty string and no error.
    if (at + 1 + capacity > b.size())
        return {};
    // A length byte above the capacity is cut to it: 200 in a 30-character name reads 30
    // characters and does not run into the next item.
    const std::size_t n = std::min<std::size_t>(b[at], capacity);
    return std::string(reinterpret_cast<const char*>(b.data() + at + 1), n);
}

template <typename T>
T UpgradeOldValue(const TUpgradeBytes& b, std::size_t at)
{
    return rtl::GetLE<T>(b.data(), b.size(), at);
}

// Pairs a field's new definition with what is needed to find and decode its bytes in an old
// record.
struct TOldField {
    TQUELDAFieldDefinition Def;     // the new definition
    // Points at the field's flag byte in the old record. The value starts one byte later.
    std::uint16_t OldOffset = 0;
    std::uint8_t OldDecimals = 0;   // of a stored older decimal
};

// A date "d.m.y" (in the order and separator of the format) or a time
// "h:n[:s]"; false when the text is none.
bool ParseUpgradeDate(const std::string& text, const rtl::TFormatSettings& f, rtl::TDateTime& value)
{
    // Collects the digit groups between separators. An empty group, as in "1..2" or after a
    // trailing separator, makes the text no date. A group stops at five digits, so std::stoi
    // cannot overflow.
    std::vector<int> parts;
    std::string cur;
    for (const char c : text) {
        if (c == f.DateSeparator) {
            if (cur.empty())
                return false;
            parts.push_back(std::stoi(cur));
            cur.clear();
        } else if (c >= '0' && c <= '9' && cur.size() < 5) {
            cur += c;
        } else {
            return false;
        }
    }
    if (cur.empty())
        return false;
    parts.push_back(std::stoi(cur));
    if (parts.size() != 3)
        return false;
    // The order of d, m and y in the format.
    const std::string fmt = rtl::LowerCase(f.ShortDateFormat);
    // The first d, m and y of the format give the order of the parts. In "m/d/yyyy" they stand at
    // 2, 0 and 4, which sorts to m, d, y, so "12/24/2003" gives month 12, day 24 and year 2003.
    const std::size_t dPos = fmt.find('d'), mPos = fmt.find('m'), yPos = fmt.find('y');
    if (dPos == std::string::npos || mPos == std::string::npos || yPos == std::string::npos)
        return false;
    std::vector<std::pair<std::size_t, char>> order = {{dPos, 'd'}, {mPos, 'm'}, {yPos, 'y'}};
    std::sort(order.begin(), order.end());
    int d = 0, m = 0, y = 0;
    for (std::size_t i = 0; i < 3; ++i)
        (order[i].second == 'd' ? d : order[i].second == 'm' ? m : y) = parts[i];
    // A year below 100 is counted from 2000: 5 becomes 2005, while 1999 stays as it is.
    if (y < 100)
        y += 2000;
    return rtl::TryEncodeDate(y, m, d, value);
}

bool ParseUpgradeTime(const std::string& text, const rtl::TFormatSettings& f, rtl::TDateTime& value)
{
    // Scans like ParseUpgradeDate but needs two or three groups: "9:30" gives 9, 30 and 0 seconds,
    // while "9" alone is no time.
    std::vector<int> parts;
    std::string cur;
    for (const char c : text) {
        if (c == f.TimeSeparator) {
            if (cur.empty())
                return false;
            parts.push_back(std::stoi(cur));
            cur.clear();
        } else if (c >= '0' && c <= '9' && cur.size() < 3) {
            cur += c;
        } else {
            return false;
        }
    }
    if (cur.empty())
        return false;
    parts.push_back(std::stoi(cur));
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    return rtl::TryEncodeTime(parts[0], parts[1], parts.size() == 3 ? parts[2] : 0, 0, value);
}

// The number text in `format` with the engine's decimal point.
std::string UpgradeNumberText(const std::string& text, const rtl::TFormatSettings& f)
{
    // Drops the thousand separators and turns the decimal separator into a point: "1.234,5"
    // becomes "1234.5" when the format uses "." for thousands and "," for decimals. When both
    // separators are the same character it counts as the decimal one.
    std::string plain;
    for (const char c : text)
        if (c != f.ThousandSeparator || f.ThousandSeparator == f.DecimalSeparator)
            plain += c == f.DecimalSeparator ? '.' : c;
    return plain;
}

// Upgrades one table and is used for a single Run. The old files are first read whole into memory.
// The definitions are decoded next, because the field list and the index slots are needed to
// create the new table, and WriteRecords then needs both the old offsets and the new table's own.
// The table's real files are replaced in the last step, so an earlier error leaves them as they
// were.
class TQUELDATableUpgrade {
public:
    TQUELDATableUpgrade(TQUELDADatabaseManager& db, const std::string& tableName, const TQUELDAUpgradeOptions& options)
        : FDb(db), FName(tableName), O(options)
    {
    }

    void Run();

private:
    void Log(const std::string& line)
    {
        if (O.OnLog)
            O.OnLog(line);
    }
    // The returned rule calls back through this object, so it must not outlive it. The step's name
    // is captured by value because the argument is gone by the time progress is reported.
    TQUELDAProgressRule Phase(const std::string& step)
    {
        return TQUELDAProgressRule(O.ProgressStep, [this, step](std::uint16_t percent) {
            if (O.OnSteppedProgress)
                O.OnSteppedProgress(step, percent);
        });
    }
    void ReadFieldDefinitions();
    void ReadIndexDefinitions();
    void ReadTextIndexParams(TQUELDATableOptions& options) const;
    void WriteRecords(TQUELDATableManager& created);
    std::int32_t OldBlockNumber(std::int32_t reference) const;
    std::string ReadOldValue(std::int32_t firstBlock);
    std::int32_t AppendNewValue(kvx::OSFileHandle blob, const std::string& bytes, std::int32_t signature);

    TQUELDADatabaseManager& FDb;
    std::string FName;
    // Held by reference: the caller's options have to live until Run has returned.
    const TQUELDAUpgradeOptions& O;
    TUpgradeBytes FData, FIndex, FBlob;
    bool FHasIndex = false, FHasBlob = false;
    std::uint8_t FVersion = 0;
    // In the order of the old file. WriteRecords pairs them by position with the fields of the new
    // table.
    std::vector<TOldField> FFields;
    std::uint16_t FOldRecordLength = 0;
    // The number one past the last record slot, so the old file has FNextEnding - 1 slots.
    std::int32_t FNextEnding = 0;
    std::int32_t FOldBlockSize = 0;
    std::int32_t FNewBlockSize = 0;
    // The number of blocks written so far. Blocks count from 1, so the next one is FNewBlocks + 1.
    std::int32_t FNewBlocks = 0;
    std::uint8_t FSecondary = 0;
    TQUELDAIndexSlotArray FIndexes{};
};

void TQUELDATableUpgrade::ReadFieldDefinitions()
{
    // Definitions take 265 bytes up to version 2 and 768 from version 3 on. The whole area is
    // checked against the file here, which is why the loop can index into it directly.
    const std::uint16_t count = UpgradeOldValue<std::uint16_t>(FData, 23);
    const std::size_t size = FVersion <= 2 ? 265 : 768;
    if (count == 0 || OldDataHeaderSize + count * size > FData.size())
        RaiseUpgradeCorrupt(FName);
    const rtl::TFormatSettings format;
    auto progress = Phase("Upgrading field definitions for " + FName);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t at = OldDataHeaderSize + i * size;
        TOldField f;
        TQUELDAFieldDefinition& d = f.Def;
        d.FieldNum = UpgradeOldValue<std::uint16_t>(FData, at);
        d.FieldName = UpgradeOldString(FData, at + 2, 30);
        d.Description = UpgradeOldString(FData, at + 33, 50);
        d.DataType = FData[at + 84];
        d.SubType = FData[at + 85];
        d.Length = FData[at + 86];
        d.Decimals = FData[at + 87];
        // The three limit texts start two bytes later in the larger layout. Each takes 51 bytes, a
        // length byte and 50 characters, which gives the steps of 51 and 102 below.
        const std::size_t texts = size == 265 ? 92 : 94;
        if (size == 265) {
            f.OldOffset = UpgradeOldValue<std::uint16_t>(FData, at + 88);
            d.Required = FData[at + 90] != 0;
            // The small layout has no separate count of decimals for the stored value, so the
            // field's own count serves for both.
            f.OldDecimals = d.Decimals;
        } else {
            f.OldDecimals = FData[at + 89];
            f.OldOffset = UpgradeOldValue<std::uint16_t>(FData, at + 90);
            d.Required = FData[at + 92] != 0;
            // The character case is read from version 4 on; a version 3 table gets 0.
            d.CharCase = FVersion >= 4 ? FData[at + 93] : 0;
        }
        d.Minimum = UpgradeOldString(FData, at + texts, 50);
        d.Maximum = UpgradeOldString(FData, at + texts + 51, 50);
        d.Default = UpgradeOldString(FData, at + texts + 102, 50);
        if (d.DataType == QUELDA_TYPE_BLOB && d.SubType != 0 && d.SubType != 22 && d.SubType != 26)
            d.SubType = 0;
        // Up to version 4 these texts follow the locale's formats and are rewritten in the
        // engine's form. Version 5 texts are taken as they are. A number that cannot be read
        // throws and ends the upgrade while nothing has been written yet.
        if (FVersion <= 4) {
            d.Minimum = UpgradeDefaultValue(d.Minimum, d.DataType, format);
            d.Maximum = UpgradeDefaultValue(d.Maximum, d.DataType, format);
            d.Default = UpgradeDefaultValue(d.Default, d.DataType, format);
        }
        const std::string upper = rtl::UpperCase(d.FieldName);
        // Compared without regard to case, so "RecordID" becomes "_RecordID". The change is logged
        // because queries that use the old name have to be adapted.
        if (upper == "RECORDID" || upper == "RECORDHASH") {
            const std::string renamed = ("_" + d.FieldName).substr(0, 60);
            Log("Field name '" + d.FieldName + "'" + " is a reserved field name and has been changed to " + "'" +
                renamed + "'");
            d.FieldName = renamed;
        }
        CalcFieldDataSize(d);
        CalcFieldDataDecimals(d);
        // The first 9 bytes of an old record belong to the record itself, so a field cannot start
        // there, nor at or behind the record's end.
        if (f.OldOffset < 9 || f.OldOffset >= FOldRecordLength)
            RaiseUpgradeCorrupt(FName);
        FFields.push_back(std::move(f));
        progress.Step(i + 1, count);
    }
    progress.Finish();
}

void TQUELDATableUpgrade::ReadIndexDefinitions()
{
    // The slots start out empty, and a table without an index file keeps them so.
    FIndexes = TQUELDAIndexSlotArray{};
    if (!FHasIndex)
        return;
    const bool small = FVersion <= 2;
    // The two layouts differ in the size of the header and of each definition. The count is
    // checked against both: 31 definitions end at 14 + 31 x 76 = 2,370 in the small layout and at
    // 14 + 31 x 120 = 3,734 in the large one.
    const std::size_t area = small ? 2560 : 4096;
    const std::size_t defSize = small ? 76 : 120;
    if (FIndex.size() < area)
        RaiseUpgradeCorrupt(FName);
    FSecondary = FIndex[13];
    if (FSecondary > 30 || 14 + (FSecondary + 1) * defSize > (small ? area : 3891))
        RaiseUpgradeCorrupt(FName);
    auto progress = Phase("Upgrading index definitions for " + FName);
    // Runs one slot further than the number of secondary indexes, because slot 0 is not counted
    // among them. The progress leaves it out for the same reason.
    for (std::uint8_t i = 0; i <= FSecondary; ++i) {
        const std::size_t at = 14 + i * defSize;
        TQUELDAIndexDefinition& d = FIndexes[i];
        d.IndexName = UpgradeOldString(FIndex, at, 30);
        if (small) {
            d.KeySize = FIndex[at + 31];
            d.KeyDescending = FIndex[at + 32] != 0;
            d.KeyCaseInsensitive = FIndex[at + 33] != 0;
            d.KeyUnique = FIndex[at + 34] != 0;
            d.KeyFieldCount = FIndex[at + 35];
            for (std::size_t k = 0; k < 16; ++k)
                d.KeyFields[k] = UpgradeOldValue<std::uint16_t>(FIndex, at + 36 + 2 * k);
        } else {
            d.KeySize = UpgradeOldValue<std::uint16_t>(FIndex, at + 31);
            d.KeyDescending = FIndex[at + 33] != 0;
            d.KeyCaseInsensitive = FIndex[at + 34] != 0;
            d.KeyUnique = FIndex[at + 35] != 0;
            d.KeyCompressionType = FIndex[at + 36];
            d.KeyFieldCount = FIndex[at + 37];
            for (std::size_t k = 0; k < 16; ++k)
                d.KeyFields[k] = UpgradeOldValue<std::uint16_t>(FIndex, at + 54 + 2 * k);
        }
        // The key arrays are filled with 16 entries, so a larger count would send later loops past
        // their end.
        if (d.KeyFieldCount > 16)
            RaiseUpgradeCorrupt(FName);
        // The old layouts have one direction for the whole key, and the new definition has one for
        // each field, so the flag is copied to every field of the key.
        for (std::size_t k = 0; k < d.KeyFieldCount; ++k)
            d.KeyDescendingFields[k] = d.KeyDescending ? 1 : 0;
        if (i > 0)
            progress.Step(i, FSecondary);
    }
    if (!small) {
        if (FIndex[3978] != 0)
            FIndexes[QUELDAPrimaryIndexPos] = TQUELDAIndexDefinition{};  // the automatic primary index
        TQUELDAIndexDefinition text = MakeFullTextIndex();
        // A list of full-text fields is read from version 5 alone and cut to 16 entries. The slot
        // is filled only when the definition has at least one field.
        if (FVersion == 5) {
            const std::uint8_t n = std::min<std::uint8_t>(FIndex[3891], 16);
            text.KeyFieldCount = n;
            for (std::size_t k = 0; k < n; ++k)
                text.KeyFields[k] = UpgradeOldValue<std::uint16_t>(FIndex, 3908 + 2 * k);
        }
        if (text.KeyFieldCount > 0)
            FIndexes[QUELDAFullTextIndexPos] = text;
    }
    progress.Finish();
}

// The full-text parameters of a version-5 table: its chain of parameter
// pages (first page at 3950 of the index header; page p at p x 4,096, its
// next page at page offset 7, the parameters from offset 13 on) in the
// current page format: the stop-word count, each word's length and bytes,
// then the space and include characters as 32-byte sets, a value never
// split across pages. Without a chain the defaults stay.
void TQUELDATableUpgrade::ReadTextIndexParams(TQUELDATableOptions& options) const
{
    constexpr std::size_t OldPageSize = 4096;
    constexpr std::size_t OldPageHeader = 13;
    constexpr std::int32_t SetBytes = 32;
    if (FVersion != 5 || !FHasIndex || FIndex.size() < 3954)
        return;
    std::int32_t page = UpgradeOldValue<std::int32_t>(FIndex, 3950);
    if (page == 0)
        return;
    // Only whole pages count, so a page that passes pageAt lies entirely within the file.
    const std::size_t pages = FIndex.size() / OldPageSize;
    std::size_t visited = 0;
    // Turns a page number into its offset. Page 0 holds the index header and cannot belong to the
    // chain. Counting the visits ends a chain that loops: more visits than pages means that one
    // came up twice.
    const auto pageAt = [&](std::int32_t number) {
        if (number <= 0 || static_cast<std::size_t>(number) >= pages || ++visited > pages)
            RaiseUpgradeCorrupt(FName);
        return static_cast<std::size_t>(number) * OldPageSize;
    };
    std::size_t start = pageAt(page);
    std::size_t offset = OldPageHeader;
    // Returns the place of the next n bytes. At offset 4,090 four bytes end at 4,094 and stay on
    // the page. At 4,094 they would end at 4,098, so the read goes on at offset 13 of the next
    // page. A value larger than a page's room is refused first, since no page could hold it.
    const auto take = [&](std::int32_t n) {
        if (n < 0 || static_cast<std::size_t>(n) > OldPageSize - OldPageHeader)
            RaiseUpgradeCorrupt(FName);
        if (offset + static_cast<std::size_t>(n) > OldPageSize) {
            start = pageAt(UpgradeOldValue<std::int32_t>(FIndex, start + 7));
            offset = OldPageHeader;
        }
        const std::size_t at = start + offset;
        offset += static_cast<std::size_t>(n);
        return at;
    };
    const auto takeInt = [&] { return UpgradeOldValue<std::int32_t>(FIndex, take(4)); };
    // The count needs no upper limit: each word takes at least the four bytes of its length, so a
    // count that is too high runs out of pages and is refused in pageAt.
    const std::int32_t count = takeInt();
    if (count < 0)
        RaiseUpgradeCorrupt(FName);
    std::vector<std::string> words;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t length = takeInt();
        // `take` may change the page, so the word's place is fetched after its length has been
        // read, in a step of its own.
        const std::size_t at = take(length);
        words.emplace_back(reinterpret_cast<const char*>(FIndex.data()) + at, static_cast<std::size_t>(length));
    }
    for (std::string* members : {&options.TextIndexSpaceChars, &options.TextIndexIncludeChars}) {
        if (takeInt() != SetBytes)
            RaiseUpgradeCorrupt(FName);
        const std::size_t at = take(SetBytes);
        members->clear();
        // Character c is bit c % 8 of byte c / 8: a blank (32) is bit 0 of byte 4, and "A" (65) is
        // bit 1 of byte 8.
        for (std::size_t c = 0; c < 256; ++c)
            if (FIndex[at + c / 8] & (1u << (c % 8)))
                members->push_back(static_cast<char>(c));
    }
    // Assigned last, after both character sets have passed their checks.
    options.TextIndexStopWords = std::move(words);
}

std::int32_t TQUELDATableUpgrade::OldBlockNumber(std::int32_t reference) const
{
    // Version 5 already stores block numbers. Before that, a reference is a byte offset into the
    // BLOB file, where block 1 starts at 512. 0 means no block in either form.
    if (reference == 0 || FVersion == 5)
        return reference;
    // The offset must fall exactly on a block. With blocks of 512 bytes, 1,536 gives (1,536 - 512)
    // / 512 + 1 = 3, while 1,600 is refused.
    if (reference < 512 || (reference - 512) % FOldBlockSize != 0)
        RaiseUpgradeCorrupt(FName);
    return (reference - 512) / FOldBlockSize + 1;
}

// The bytes of an older chain; its links are checked.
std::string TQUELDATableUpgrade::ReadOldValue(std::int32_t firstBlock)
{
    // The number of whole blocks behind the 512-byte file header. A block that is cut off at the
    // end of the file does not count, so a link to it is refused.
    const std::int64_t blocks =
        FOldBlockSize > 0 ? (static_cast<std::int64_t>(FBlob.size()) - 512) / FOldBlockSize : 0;
    const std::int32_t payload = FOldBlockSize - static_cast<std::int32_t>(OldBlockHeaderSize);
    std::string bytes;
    std::int32_t b = firstBlock;
    // -1 means not read yet. The whole length is taken from the first block; the later ones are
    // not asked for it.
    std::int64_t total = -1;
    for (std::int64_t steps = 0; b != 0; ++steps) {
        // The step count ends a chain that leads back to itself, which could otherwise go on for
        // as long as its blocks add no bytes.
        if (b < 1 || b > blocks || steps > blocks)
            RaiseUpgradeCorrupt(FName);
        const std::size_t at = 512 + static_cast<std::size_t>(b - 1) * FOldBlockSize;
        const auto length = UpgradeOldValue<std::uint16_t>(FBlob, at + 8);
        if (total < 0)
            total = UpgradeOldValue<std::int32_t>(FBlob, at + 14);
        if (length > payload || total < 0)
            RaiseUpgradeCorrupt(FName);
        bytes.append(reinterpret_cast<const char*>(FBlob.data() + at + OldBlockHeaderSize), length);
        b = OldBlockNumber(UpgradeOldValue<std::int32_t>(FBlob, at + 4));
        // The stated length ends the value, even if the last block still names a next one.
        if (static_cast<std::int64_t>(bytes.size()) >= total)
            break;
    }
    // The chain must give exactly the stated length. A total still at -1 means that there was no
    // first block, so callers have to test for 0 before.
    if (total < 0 || static_cast<std::int64_t>(bytes.size()) != total)
        RaiseUpgradeCorrupt(FName);
    return bytes;
}

// Writes a value as a new chain at the end of the new BLOB file.
std::int32_t TQUELDATableUpgrade::AppendNewValue(kvx::OSFileHandle blob, const std::string& bytes,
                                                 std::int32_t signature)
{
    // With blocks of 512 bytes each holds 494, so a value of 1,000 bytes takes (1,000 + 493) / 494
    // = 3 blocks with 494, 494 and 12 bytes. An empty value still gets one block, so that its
    // chain exists.
    const std::int32_t payload = FNewBlockSize - static_cast<std::int32_t>(OldBlockHeaderSize);
    const auto count = static_cast<std::int32_t>(std::max<std::size_t>(1, (bytes.size() + payload - 1) / payload));
    const std::int32_t first = FNewBlocks + 1;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(FNewBlockSize));
    for (std::int32_t k = 0; k < count; ++k) {
        // Clears what the previous block left, so the unused end of a short last block is zero.
        std::fill(block.begin(), block.end(), 0);
        const std::size_t from = static_cast<std::size_t>(k) * payload;
        const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(payload, bytes.size() - from));
        const std::int32_t number = first + k;
        // The new blocks of a value are consecutive, so the links are simply the numbers next to
        // its own, with 0 at both ends of the chain. The whole length goes into the first block
        // alone, where ReadOldValue looks for it in an old file too.
        rtl::PutLE<std::int32_t>(block.data(), block.size(), 0, k == 0 ? 0 : number - 1);
        rtl::PutLE<std::int32_t>(block.data(), block.size(), 4, k + 1 < count ? number + 1 : 0);
        rtl::PutLE<std::uint16_t>(block.data(), block.size(), 8, length);
        rtl::PutLE<std::int32_t>(block.data(), block.size(), 10, signature);
        rtl::PutLE<std::int32_t>(block.data(), block.size(), 14, k == 0 ? static_cast<std::int32_t>(bytes.size()) : 0);
        if (length > 0)
            std::memcpy(block.data() + OldBlockHeaderSize, bytes.data() + from, length);
        WriteUpgradeBytes(blob, block.data(), block.size(), 512 + static_cast<std::int64_t>(number - 1) * FNewBlockSize,
                          FName);
    }
    // Raised after the whole value has been written, so the next value starts right behind this
    // one.
    FNewBlocks += count;
    return first;
}

void TQUELDATableUpgrade::WriteRecords(TQUELDATableManager& created)
{
    // The new table's own geometry.
    std::vector<TQUELDAFieldDefinition> stored;
    // The offsets and sizes in the new record are those of the created table and not of the
    // definitions passed in. They are copied because the table is closed before they are used.
    for (std::uint16_t i = 1; i <= created.FieldCount(); ++i)
        stored.push_back(*created.DataFile().GetFieldDefinitionByPos(i));
    if (stored.size() != FFields.size())
        RaiseUpgradeCorrupt(FName);
    const std::uint16_t newLength = created.RecordSize();
    const std::int64_t recordsAt = static_cast<std::int64_t>(created.DataFile().HeaderSize());
    const std::string dataName = created.DataFile().FileName();
    const std::string blobName = created.BlobFieldCount() > 0 ? created.BlobFile().FileName() : std::string();
    const std::uint16_t blobCount = created.BlobFieldCount();
    // The table is closed so that its files can be opened exclusively and written directly. What
    // is needed from `created` has been copied above, and it is not used again.
    created.DatabaseManager().CloseTable(&created, false, false, false, false);

    kvx::FileSystem& fs = kvx::ActiveFileSystem();
    const kvx::OSFileHandle data = fs.Open(dataName, false, true);
    if (data == kvx::InvalidOSFileHandle)
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.TableName = FName});
    kvx::TScopeGuard closeData([&] { fs.Close(data); });
    kvx::OSFileHandle blob = kvx::InvalidOSFileHandle;
    if (!blobName.empty()) {
        blob = fs.Open(blobName, false, true);
        if (blob == kvx::InvalidOSFileHandle)
            GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.TableName = FName});
    }
    kvx::TScopeGuard closeBlob([&] {
        if (blob != kvx::InvalidOSFileHandle)
            fs.Close(blob);
    });

    const std::size_t oldRecordsAt = OldDataHeaderSize + FFields.size() * (FVersion <= 2 ? 265 : 768);
    // Every slot is carried over under its old number. The record numbers taken from the old
    // header at the end therefore still point at the same slots.
    const std::int32_t slots = FNextEnding - 1;
    // Checks the whole record area once, so the loop can copy from any slot without a further test
    // against the file's size.
    if (slots < 0 || oldRecordsAt + static_cast<std::size_t>(slots) * FOldRecordLength > FData.size())
        RaiseUpgradeCorrupt(FName);
    std::vector<std::uint8_t> hashRecord;
    auto progress = Phase("Upgrading records for " + FName);
    for (std::int32_t i = 1; i <= slots; ++i) {
        const std::size_t oldAt = oldRecordsAt + static_cast<std::size_t>(i - 1) * FOldRecordLength;
        const std::uint8_t* old = FData.data() + oldAt;
        std::vector<std::uint8_t> rec(newLength, 0);
        // The first 9 bytes of a record stay as they are. The hash goes behind them, and the
        // fields follow at the offsets of the new table.
        std::memcpy(rec.data(), old, 9);
        // Counts the BLOB fields within the record; the signatures made below depend on it.
        std::int32_t k = 0;
        for (std::size_t f = 0; f < FFields.size(); ++f) {
            const TOldField& of = FFields[f];
            const TQUELDAFieldDefinition& nd = stored[f];
            const std::uint8_t* src = old + of.OldOffset;
            std::uint8_t* dst = rec.data() + nd.Offset;
            // The bytes from the field's start to the end of the old record. Each branch that
            // needs a full value checks its length against this.
            const std::size_t oldSpace = FOldRecordLength - of.OldOffset;
            if (nd.DataType == QUELDA_TYPE_BLOB) {
                ++k;
                if (oldSpace < 5)
                    RaiseUpgradeCorrupt(FName);
                dst[0] = src[0];
                const std::int32_t first = OldBlockNumber(rtl::GetLE<std::int32_t>(src, oldSpace, 1));
                // Before version 4 no signature is stored, so one is made from the position: with
                // two BLOB fields, the second one of record 3 gets 2 x 2 + 2 = 6. No two fields
                // share a number, and the highest one equals the LastBlobSignature set for these
                // versions below.
                std::int32_t signature = FVersion >= 4 && oldSpace >= 9 ? rtl::GetLE<std::int32_t>(src, oldSpace, 5)
                                                                        : (i - 1) * blobCount + k;
                std::int32_t newFirst = 0;
                // The old chain is read whole and written again, since the block size can change
                // and the new blocks are numbered from 1 without gaps.
                if (first != 0 && blob != kvx::InvalidOSFileHandle)
                    newFirst = AppendNewValue(blob, ReadOldValue(first), signature);
                rtl::PutLE<std::int32_t>(dst, 9, 1, newFirst);
                rtl::PutLE<std::int32_t>(dst, 9, 5, signature);
            } else if (nd.DataType == QUELDA_TYPE_BCD && FVersion <= 4) {
                dst[0] = src[0];
                if (src[0] != 0) {
                    rtl::TBcd bcd;
                    CurrencyToBCD(of.OldDecimals, bcd, OldDecimalToCurrency(rtl::GetLE<std::int64_t>(src, oldSpace, 1)));
                    bcd.ToBytes(dst + 1, nd.DataSize);
                }
            } else {
                if (oldSpace < 1u + nd.DataSize)
                    RaiseUpgradeCorrupt(FName);
                // The flag and the value are copied together, because the stored form of these
                // types is the same in both layouts.
                std::memcpy(dst, src, 1u + nd.DataSize);
                // An auto-increment field is marked as having a value, whatever the old flag said.
                if (nd.DataType == QUELDA_TYPE_INTEGER && nd.SubType == QUELDA_SUBTYPE_AUTOINC)
                    dst[0] = 1;
            }
        }
        // Has to follow the field loop, since it covers the finished record. Its 16 bytes then go
        // to offsets 9 to 24, which were still zero while the hash was taken.
        const TMD5Digest hash = CalcRecordHash(rec.data(), newLength, stored, true, hashRecord);
        std::memcpy(rec.data() + 9, &hash, sizeof hash);
        WriteUpgradeBytes(data, rec.data(), rec.size(), recordsAt + static_cast<std::int64_t>(i - 1) * newLength, FName);
        progress.Step(i, slots);
    }
    progress.Finish();
    Log(std::to_string(slots) + " records of " + FName + " upgraded to " + "latest table version " + UpgradeVersionText);

    // The new data header's counters from the old one.
    std::uint8_t image[QUELDADataHeaderSize];
    // The created header is read back and changed in place, so settings that came from the table
    // options are kept.
    if (fs.ReadAt(data, image, sizeof image, 0) != static_cast<std::int64_t>(sizeof image))
        GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = FName});
    TQUELDADataHeader h = UnpackDataHeader(image);
    h.UpdateStamp = UpgradeOldValue<std::int32_t>(FData, 0);
    h.NextFreeRecord = UpgradeOldValue<std::int32_t>(FData, 9);
    h.NextEndingRecord = FNextEnding;
    h.LastRecordID = UpgradeOldValue<std::int32_t>(FData, 17);
    // The old header has one counter for both, so the last record ID also becomes the last
    // auto-increment value.
    h.LastAutoIncID = h.LastRecordID;
    h.RecordCount = 0;
    // Before version 4 this is the highest number the record loop can have given out: two BLOB
    // fields and 10 slots give 20. From version 4 on the old header stores it.
    h.LastBlobSignature = FVersion <= 3 ? blobCount * (FNextEnding - 1) : UpgradeOldValue<std::int32_t>(FData, 112);
    std::memcpy(&h.LastUpdated, FData.data() + 27, sizeof h.LastUpdated);
    PackDataHeader(h, image);
    WriteUpgradeBytes(data, image, sizeof image, 0, FName);
    // The header is written after the records, and the flush then covers both.
    if (!fs.Flush(data))
        GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.TableName = FName});
    if (blob != kvx::InvalidOSFileHandle) {
        std::uint8_t blobImage[QUELDABlobHeaderSize];
        if (fs.ReadAt(blob, blobImage, sizeof blobImage, 0) != static_cast<std::int64_t>(sizeof blobImage))
            GetEngineManager().RaiseError(QUELDA_READERR, {.TableName = FName});
        TQUELDABlobHeader bh = UnpackBlobHeader(blobImage);
        // An empty free chain can be written in two ways, as 0 or as the ending block. The fresh
        // header shows which one this table uses, and the same form is kept once the ending block
        // has moved.
        const bool emptyChainIsEnd = bh.NextFreeBlock == bh.NextEndingBlock;
        bh.UpdateStamp = UpgradeOldValue<std::int32_t>(FBlob, 0);
        bh.NextEndingBlock = FNewBlocks + 1;
        bh.NextFreeBlock = emptyChainIsEnd ? bh.NextEndingBlock : 0;
        PackBlobHeader(bh, blobImage);
        WriteUpgradeBytes(blob, blobImage, sizeof blobImage, 0, FName);
        if (!fs.Flush(blob))
            GetEngineManager().RaiseFileError(QUELDA_WRITEERR, {.TableName = FName});
        Log(std::to_string(FNewBlocks) + " BLOB blocks of " + FName + " upgraded to " + "latest table version " +
            UpgradeVersionText);
    }
}

void TQUELDATableUpgrade::Run()
{
    const TQUELDAEngineSettings& s = FDb.EngineManager().Settings();
    const std::string base = FDb.BaseTableName(FName, false);
    const std::string finalBase = FDb.Directory() + base;
    bool exists = false;
    // The data file decides alone whether there is anything to upgrade. The other two files are
    // read after the version checks have passed.
    FData = ReadUpgradeFile(finalBase + s.DataExtension, FName, exists);
    if (!exists)
        GetEngineManager().RaiseError(QUELDA_OSENOENT, {.DatabaseName = FDb.ProperDatabaseName(), .TableName = FName});
    if (FData.size() < OldDataHeaderSize)
        RaiseUpgradeCorrupt(FName);
    // Versions up to 5 go on. A table that is already current or newer is logged and left alone
    // without an error, so upgrading a table twice does no harm.
    FVersion = FData[8];
    if (FVersion == 6) {
        Log(FName + " is already at the highest " + "table version of " + UpgradeVersionText + ", upgrade aborted");
        return;
    }
    if (FVersion >= 7) {
        Log(FName + " is already at a higher " + "table version then the current engine version" +
            ", upgrade aborted");
        return;
    }
    // The older scrambling keys are unknown: refused before anything is written.
    if (FData[86] != 0)
        GetEngineManager().RaiseError(QUELDA_OLDVERSION, {.DatabaseName = FDb.ProperDatabaseName(), .TableName = FName});
    Log("Upgrade of table " + FName + " to version " + UpgradeVersionText + " started at " + UpgradeNowText());
    FIndex = ReadUpgradeFile(finalBase + s.IndexExtension, FName, FHasIndex);
    FBlob = ReadUpgradeFile(finalBase + s.BlobExtension, FName, FHasBlob);
    FOldBlockSize = UpgradeOldValue<std::int32_t>(FData, 4);
    FNextEnding = UpgradeOldValue<std::int32_t>(FData, 13);
    FOldRecordLength = UpgradeOldValue<std::uint16_t>(FData, 21);
    const std::uint16_t blobFields = UpgradeOldValue<std::uint16_t>(FData, 25);
    // The smallest values the later steps can work with: at least one past no records, room for a
    // record's first 9 bytes and, with BLOB fields, a BLOB file whose blocks hold more than their
    // own 18-byte header.
    if (FNextEnding < 1 || FOldRecordLength < 9 || (blobFields > 0 && (FOldBlockSize <= 18 || !FHasBlob)))
        RaiseUpgradeCorrupt(FName);
    // Rounded up to a multiple of 8, so 514 becomes 520. For that reason the old and the new block
    // size are kept apart. A table without BLOB fields gets 512.
    FNewBlockSize = static_cast<std::int32_t>(RoundUpToMultipleOf8(blobFields > 0 ? FOldBlockSize : 512));

    ReadFieldDefinitions();
    Log("Field definitions of " + FName + " upgraded to " + "latest table version " + UpgradeVersionText);
    ReadIndexDefinitions();

    // The new files are built in a folder of their own, so an error from here on up to the swap
    // leaves the old table in place.
    TQUELDAScratchDatabase scratch(FDb.SessionManager(), FDb.Directory(), FName);
    TQUELDACursorDatabaseLink scratchLink(scratch.Database());
    std::vector<TQUELDAFieldDefinition> fields;
    for (const TOldField& f : FFields)
        fields.push_back(f.Def);
    TQUELDATableOptions options;
    options.LocaleID = static_cast<std::int32_t>(
        MakeLocaleID(UpgradeOldValue<std::uint16_t>(FData, 103), UpgradeOldValue<std::uint16_t>(FData, 105)));
    // A locale that this system does not know becomes 0 instead of stopping the upgrade.
    if (options.LocaleID != 0 && !IsValidLocaleID(static_cast<std::uint32_t>(options.LocaleID)))
        options.LocaleID = 0;
    options.UserMajorVersion = UpgradeOldValue<std::uint16_t>(FData, 107);
    options.UserMinorVersion = UpgradeOldValue<std::uint16_t>(FData, 109);
    options.Description = UpgradeOldString(FData, 35, 50);
    options.IndexPageSize = 4096;
    options.BlobBlockSize = FNewBlockSize;
    options.LastAutoIncID = UpgradeOldValue<std::int32_t>(FData, 17);
    ReadTextIndexParams(options);
    // The scratch table keeps the base name of the real one, so its files can later be found under
    // the same name in the scratch folder.
    TQUELDATableManager& created = CreateTableFiles(scratch.Database(), base, FName, options, true, fields, FSecondary,
                                                    FIndexes);
    if (FHasIndex)
        Log("Index definitions of " + FName + " upgraded to " + "latest table version " + UpgradeVersionText);
    if (blobFields > 0)
        Log("BLOB header of " + FName + " upgraded to " + "latest table version " + UpgradeVersionText);
    WriteRecords(created);

    // The indexes rebuilt, the BLOB signatures brought into line.
    TQUELDARepairOptions repair;
    repair.FixBlobSignatures = true;
    repair.ProgressStep = O.ProgressStep;
    repair.OnLog = O.OnLog;
    repair.OnSteppedProgress = O.OnSteppedProgress;
    // The scratch table's own swap syncs nothing (its folder is thrown
    // away); a note it could not void there (9219) leaves complete, synced
    // files, which the swap below moves and syncs.
    try {
        // Runs after WriteRecords has closed its handles. The index files were created without
        // entries for the copied records, and the repair builds them.
        RepairTable(scratchLink, base, repair);
    } catch (const EQUELDAEngineError& e) {
        if (e.ErrorCode() != QUELDA_NOTDURABLE)
            throw;
    }

    const std::string newBase = scratch.Database().Directory() + base;
    // Pairs the files of the real table with the new ones and gives the extensions for the
    // upgrade's backup files. This has to happen while `scratch` still exists, since its folder
    // holds the new files.
    TQUELDASwapTable table = QUELDASafeSwap::TableFiles(
        FDb, FName, finalBase, newBase, {s.DataUpgradeExtension, s.IndexUpgradeExtension, s.BlobUpgradeExtension});
    QUELDASafeSwap::Swap(FDb.Directory(), {table}, FDb.ProperDatabaseName());
    Log("Upgrade of table " + FName + " to version " + UpgradeVersionText + " completed at " + UpgradeNowText());
}

} // namespace

void UpgradeTable(TQUELDACursorDatabaseLink& database, const std::string& tableName, const TQUELDAUpgradeOptions& options)
{
    TQUELDADatabaseManager& db = database.Database();
    // Checked before the remote branch, so both ways are subject to it.
    db.CheckTransaction(tableName);
    if (auto* remote = dynamic_cast<TQUELDACursorRemoteRequests*>(database.RemoteChannel())) {
        remote->UpgradeTable(tableName, options);
        return;
    }
    // A table can still be held open by the engine with nobody using it. It is closed then,
    // because ReadUpgradeFile needs exclusive use of the files. A table in use is refused.
    if (TQUELDATableManager* open = db.FindTableManager(tableName)) {
        if (open->UseCount() > 0)
            GetEngineManager().RaiseError(QUELDA_TABLEOPEN, {.DatabaseName = db.ProperDatabaseName(), .TableName = tableName});
        db.CloseUnusedTables();
    }
    // The object lives until Run has returned, which covers the callbacks and the reference to
    // `options`.
    TQUELDATableUpgrade(db, tableName, options).Run();
}

// Turns a default or limit text of an older table into the engine's form. The old keywords become
// their SQL names. A date or time that cannot be read stays as it was, while a number that cannot
// be read throws.
std::string UpgradeDefaultValue(const std::string& text, std::uint8_t dataType, const rtl::TFormatSettings& format)
{
    if (text.empty())
        return text;
    const std::string upper = rtl::UpperCase(text);
    rtl::TDateTime value = 0;
    switch (dataType) {
    case QUELDA_TYPE_DATE:
        if (upper == "DATE")
            return "CURRENT_DATE";
        return ParseUpgradeDate(text, format, value) ? DateToEngineStr(value) : text;
    case QUELDA_TYPE_FLOAT: {
        double number = 0;
        if (!rtl::TryStrToFloat(UpgradeNumberText(text, format), number, '.'))
            throw rtl::EConvertError("'" + text + "' is not a valid floating point value");
        return FloatToEngineStr(number);
    }
    case QUELDA_TYPE_BCD: {
        rtl::Currency number{};
        if (!rtl::TryStrToCurr(UpgradeNumberText(text, format), number, '.'))
            throw rtl::EConvertError("'" + text + "' is not a valid floating point value");
        return CurrencyToEngineStr(number);
    }
    case QUELDA_TYPE_TIME:
        if (upper == "TIME")
            return "CURRENT_TIME";
        return ParseUpgradeTime(text, format, value) ? TimeToEngineStr(true, value) : text;
    case QUELDA_TYPE_TIMESTAMP: {
        if (upper == "NOW")
            return "CURRENT_TIMESTAMP";
        if (upper == "DATE")
            return "CURRENT_DATE";
        if (upper == "TIME")
            return "CURRENT_TIME";
        // Split at the first blank into date and time, whose values add up to one time stamp. When
        // that fails, the whole text is tried as a date alone and then as a time alone.
        const std::size_t space = text.find(' ');
        rtl::TDateTime date = 0, time = 0;
        if (space != std::string::npos && ParseUpgradeDate(text.substr(0, space), format, date) &&
            ParseUpgradeTime(text.substr(space + 1), format, time))
            return DateTimeToEngineStr(true, date + time);
        if (ParseUpgradeDate(text, format, date))
            return DateTimeToEngineStr(true, date);
        if (ParseUpgradeTime(text, format, time))
            return DateTimeToEngineStr(true, time);
        return text;
    }
    // Other types, such as strings and integers, have no locale-dependent form and keep their
    // text.
    default:
        return text;
    }
}

// Fills `header` for a current table from its own header and for an older one from the fields that
// its layout has. No record, index or BLOB is read, and nothing is written.
void GetDataHeader(TQUELDADatabaseManager& db, const std::string& tableName, TQUELDADataHeader& header,
                   std::string& password)
{
    const TQUELDAEngineSettings& s = db.EngineManager().Settings();
    const std::string name = db.Directory() + db.BaseTableName(tableName, false) + s.DataExtension;
    const kvx::EngineErrorDetails context{.DatabaseName = db.ProperDatabaseName(), .TableName = tableName};
    const int there = OSFileStatus(name);
    if (there < 0)
        GetEngineManager().RaiseFileError(OSErrorToEngineError(), context);
    if (there == 0)
        GetEngineManager().RaiseError(QUELDA_OSENOENT, context);
    kvx::FileSystem& fs = kvx::ActiveFileSystem();
    const kvx::OSFileHandle h = fs.Open(name, true, false);
    if (h == kvx::InvalidOSFileHandle)
        GetEngineManager().RaiseError(OSErrorToEngineError(), context);
    TUpgradeBytes image(QUELDADataHeaderSize, 0);
    const std::int64_t got = fs.ReadAt(h, image.data(), static_cast<std::int64_t>(image.size()), 0);
    // Closed before the result is checked, so the error paths below have no handle to release.
    fs.Close(h);
    // The older header is the smaller one, so this is the least that either kind must have.
    // Version 6 is checked again for its full size below.
    if (got < static_cast<std::int64_t>(OldDataHeaderSize))
        GetEngineManager().RaiseError(QUELDA_READERR, context);
    const std::uint8_t version = image[8];
    // Cleared before any branch, so a table that is not encrypted returns an empty password and
    // not the caller's old text.
    password.clear();
    if (version >= 7)
        GetEngineManager().RaiseError(QUELDA_BADSIGNATURE, context);
    if (version == 6) {
        if (got < static_cast<std::int64_t>(QUELDADataHeaderSize))
            GetEngineManager().RaiseError(QUELDA_READERR, context);
        header = UnpackDataHeader(image.data());
        // Either of two signatures is accepted: the one of this engine or a fixed one.
        if (!MD5DigestsEqual(header.FileSignature, db.EngineManager().SignatureDigest()) &&
            !MD5DigestsEqual(header.FileSignature, MD5String("GQQZFN_GPP")))
            GetEngineManager().RaiseError(QUELDA_BADSIGNATURE, context);
        if (header.Encrypted) {
            TQUELDASessionManager& session = db.SessionManager();
            // Tries the passwords that the session knows and asks for another one as long as none
            // fits. The loop ends with a matching password or with the rights error once asking
            // gives nothing.
            for (;;) {
                if (TQUELDAPassword* known = session.FindPasswordByDigest(header.Digest)) {
                    password = known->Password();
                    break;
                }
                if (!session.AskForPassword())
                    GetEngineManager().RaiseError(QUELDA_NOTSUFFTABLERIGHTS, context);
            }
        }
        return;
    }
    if (image[86] != 0)
        GetEngineManager().RaiseError(QUELDA_OLDVERSION, context);
    // Starts from an empty header, so fields that the older layouts lack keep their defaults. The
    // offsets are the same ones that Run and WriteRecords read, and a change to one has to be made
    // in the others.
    header = TQUELDADataHeader{};
    header.UpdateStamp = UpgradeOldValue<std::int32_t>(image, 0);
    header.VersionNum = version;
    // Set to this engine's signature. It is not read from the file, and no signature is checked
    // for an older table.
    header.FileSignature = db.EngineManager().SignatureDigest();
    header.NextFreeRecord = UpgradeOldValue<std::int32_t>(image, 9);
    header.NextEndingRecord = UpgradeOldValue<std::int32_t>(image, 13);
    header.LastRecordID = UpgradeOldValue<std::int32_t>(image, 17);
    header.LastAutoIncID = header.LastRecordID;
    // Set to 0, not read from the older header, so a caller must not take it for the real number
    // of records.
    header.RecordCount = 0;
    header.RecordLength = UpgradeOldValue<std::uint16_t>(image, 21);
    header.FieldCount = UpgradeOldValue<std::uint16_t>(image, 23);
    header.BlobFieldCount = UpgradeOldValue<std::uint16_t>(image, 25);
    header.BlobBlockSize = UpgradeOldValue<std::int32_t>(image, 4);
    header.LastBlobSignature = UpgradeOldValue<std::int32_t>(image, 112);
    header.IndexPageSize = 4096;
    std::memcpy(&header.LastUpdated, image.data() + 27, sizeof header.LastUpdated);
    header.Description = UpgradeOldString(image, 35, 50);
    header.Encrypted = false;
    header.LocaleID = static_cast<std::int32_t>(
        MakeLocaleID(UpgradeOldValue<std::uint16_t>(image, 103), UpgradeOldValue<std::uint16_t>(image, 105)));
    header.UserMajorVersion = UpgradeOldValue<std::uint16_t>(image, 107);
    header.UserMinorVersion = UpgradeOldValue<std::uint16_t>(image, 109);
}
