// Field values in record buffers, defaults, validity checks, auto-increment
// values, record IDs and the record hash.
#include "engine/foundation/text/Convert.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/records/FieldAccess.h"
#include "engine/storage/records/RecordCounters.h"
#include "engine/storage/records/RecordDefaults.h"
#include "engine/storage/records/RecordChecks.h"
#include "engine/storage/records/RecordHash.h"
#include "engine/storage/tablefiles/TableStructure.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/Win1252.h"
#include "tests/engine/storage/SessionFixture.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using kvx::test::Field;
using kvx::test::RaisedCode;

// Fields numbered in order with their record offsets assigned.
std::vector<TQUELDAFieldDefinition> Layout(std::vector<TQUELDAFieldDefinition> fields)
{
    // Numbers start at 1 and are set before CheckFieldDefinitions works on the list in place. The
    // list is a by-value parameter, so the caller's own fields keep their state.
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    CheckFieldDefinitions({"DB", "T1"}, true, fields, false);
    return fields;
}

// A field takes one flag byte at Offset and DataSize bytes behind it, so the end of the last field
// is the record size. This holds only while the list is in offset order, and the list must not be
// empty.
std::uint16_t RecordSizeOf(const std::vector<TQUELDAFieldDefinition>& fields)
{
    const TQUELDAFieldDefinition& last = fields.back();
    return static_cast<std::uint16_t>(last.Offset + last.DataSize + 1);
}

// Skips the flag byte and reads up to the first zero, so the field must hold a terminated text.
std::string TextOf(const TQUELDAFieldDefinition& f, const std::vector<std::uint8_t>& record)
{
    return reinterpret_cast<const char*>(record.data() + f.Offset + 1);
}

TEST(FieldAccess, StringWritesTrimCaseAndStoreEmptyAsNull)
{
    // The input and the expected text are UTF-8 here, while the record holds code page bytes. The
    // flag blank is what a read must report: a text that trims down to nothing counts as NULL.
    struct Case {
        const char* input;
        std::uint8_t subType;
        std::uint8_t charCase;
        bool suppressTrimming;
        const char* stored;
        bool blank;
    } cases[] = {
        {"ABC  ", 0, 0, false, "ABC", false},
        {"ABC  ", QUELDA_SUBTYPE_FIXEDSTRING, 0, false, "ABC  ", false},
        {"ABC  ", 0, 0, true, "ABC  ", false},
        {"", 0, 0, false, "", true},
        {"   ", 0, 0, false, "", true},
        {"Müller", 0, QUELDA_CHARCASE_UPPER, false, "MÜLLER", false},
        {"Straße", 0, QUELDA_CHARCASE_UPPER, false, "STRAßE", false},
        {"ÄBC", 0, QUELDA_CHARCASE_LOWER, false, "äbc", false},
        {"abcdefghijKLMNOPQRSTuvwxyz", 0, 0, false, "abcdefghijKLMNOPQRST", false},
    };
    // The last row cuts 26 letters to the field's 20, the ß has no capital in the code page and
    // stays as it is, and a fixed string keeps its trailing blanks even with trimming on.
    for (const Case& c : cases) {
        auto fields = Layout({Field("ID", QUELDA_TYPE_INTEGER), Field("Name", QUELDA_TYPE_STRING, 20, c.subType)});
        fields[1].CharCase = c.charCase;
        // The old contents are 0xEE throughout, so a byte the write leaves alone cannot pass for a
        // cleared one.
        std::vector<std::uint8_t> record(RecordSizeOf(fields), 0xEE);
        // The umlauts are two bytes each in UTF-8 but one in the code page, and the field length
        // counts code page bytes.
        const std::string input = rtl::Utf8ToWin1252(c.input);
        std::vector<std::uint8_t> value(input.begin(), input.end());
        // The vector was built from the string's characters alone, so the terminator has to be
        // added.
        value.push_back(0);
        TQUELDAFieldWriteRules rules;
        rules.SuppressFieldTrimming = c.suppressTrimming;
        EXPECT_TRUE(WriteFieldValue(fields[1], record.data(), value.data(), false, false, rules));
        bool blank = false;
        std::vector<std::uint8_t> out(fields[1].DataSize, 0xEE);
        ReadFieldValue(fields[1], record.data(), out.data(), blank);
        EXPECT_EQ(blank, c.blank) << c.input;
        EXPECT_EQ(rtl::Win1252ToUtf8(TextOf(fields[1], record)), c.stored) << c.input;
        // Nothing of the old bytes stays behind the text.
        EXPECT_EQ(out[fields[1].DataSize - 1], 0) << c.input;
    }
}

// A read's check of a text field: its terminator inside the field, no byte
// outside the code page before it, nothing but zeros behind it. A stray
// byte is found wherever it lies in the tail (the tail is checked in
// steps of several bytes), in fields of every length around those steps.
TEST(RecordChecks, ATextsTailIsZeroUpToTheFieldsEnd)
{
    // The lengths lie just below, on and just above 8 and 32, where a check in wider steps would
    // pass from whole steps to single bytes.
    for (const std::uint16_t length : {1, 7, 8, 9, 31, 32, 33, 40, 150}) {
        auto fields = Layout({Field("ID", QUELDA_TYPE_INTEGER), Field("Name", QUELDA_TYPE_STRING, length),
                              Field("Ort", QUELDA_TYPE_STRING, 20)});
        // The checks below compare the address of the reported field, so the list must not be
        // resized or copied in between.
        const TQUELDAFieldDefinition& name = fields[1];
        const std::uint16_t size = RecordSizeOf(fields);
        for (const std::size_t text : {std::size_t{0}, std::size_t{1}, std::size_t{length} / 2}) {
            // The byte at position text is the terminator and has to lie inside the field.
            if (text >= name.DataSize)
                continue;
            SCOPED_TRACE("length " + std::to_string(length) + ", text " + std::to_string(text));
            std::vector<std::uint8_t> record(size, 0);
            // An active status and record ID 1 give the record a plausible header, so that only
            // the field bytes can be at fault.
            record[0] = QUELDA_RECACTIVE;
            rtl::PutLE<std::int32_t>(record.data() + 5, 4, 0, 1);
            std::uint8_t* value = record.data() + name.Offset + 1;
            // An empty text is marked as NULL, in the same way as a write stores it.
            record[name.Offset] = text > 0 ? 1 : 0;
            std::memset(value, 'a', text);
            // The result converts to false when no fault was found.
            EXPECT_FALSE(CheckRecordBytes(record.data(), size, fields));
            // Starts one behind the terminator. A letter on the terminator itself would only make
            // the text longer.
            for (std::size_t at = text + 1; at < name.DataSize; ++at) {
                value[at] = 'x';
                const TQUELDARecordCheck check = CheckRecordBytes(record.data(), size, fields);
                EXPECT_EQ(check.Fault, TQUELDARecordFault::TextTail) << "byte " << at;
                EXPECT_EQ(check.Field, &name) << "byte " << at;
                // Put back to zero, so that each pass has exactly one stray byte.
                value[at] = 0;
            }
            // The next field's bytes are not the text's tail.
            record[fields[2].Offset + 1 + 5] = 'y';
            EXPECT_EQ(CheckRecordBytes(record.data(), size, fields).Fault, TQUELDARecordFault::TextTail);
            // The fault must be charged to the field that holds the stray byte, even though the
            // field before it was checked first.
            EXPECT_EQ(CheckRecordBytes(record.data(), size, fields).Field, &fields[2]);
            record[fields[2].Offset + 1 + 5] = 0;
            value[text] = 0x81;   // no character of the code page, and no terminator left before it
            // The kind of fault depends on the place. If a zero follows, the text now ends there
            // and contains a bad byte; if this was the field's last byte, the text has no
            // terminator at all. Either way it must not pass.
            EXPECT_NE(CheckRecordBytes(record.data(), size, fields).Fault, TQUELDARecordFault::None);
            value[text] = 0;
        }
        std::vector<std::uint8_t> full(size, 0);
        full[0] = QUELDA_RECACTIVE;
        rtl::PutLE<std::int32_t>(full.data() + 5, 4, 0, 1);
        full[name.Offset] = 1;
        // Fills the field to its very last byte, which leaves no terminator inside it.
        std::memset(full.data() + name.Offset + 1, 'a', name.DataSize);
        EXPECT_EQ(CheckRecordBytes(full.data(), size, fields).Fault, TQUELDARecordFault::TextLength);
    }
}

TEST(FieldAccess, NullsBooleansBlobsAndPseudoFields)
{
    auto fields = Layout({Field("Flag", QUELDA_TYPE_BOOLEAN), Field("Memo", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO),
                          Field("N", QUELDA_TYPE_INTEGER)});
    std::vector<std::uint8_t> record(RecordSizeOf(fields), 0);
    const TQUELDAFieldWriteRules rules;

    const std::uint8_t seven[2] = {7, 0};
    WriteFieldValue(fields[0], record.data(), seven, false, false, rules);
    EXPECT_EQ(record[fields[0].Offset], 1);
    // Any nonzero input is stored as 1: the 7 does not reach the record.
    EXPECT_EQ(record[fields[0].Offset + 1], 1);

    const std::uint8_t n[4] = {1, 2, 3, 4};
    WriteFieldValue(fields[2], record.data(), n, false, false, rules);
    // Writing NULL over 1, 2, 3, 4 must clear the flag and also zero the value bytes, which the
    // last check of this group confirms.
    WriteFieldValue(fields[2], record.data(), nullptr, false, false, rules);
    bool blank = false;
    // A null output buffer is accepted here, and the call then only reports whether the field is
    // blank.
    ReadFieldValue(fields[2], record.data(), nullptr, blank);
    EXPECT_TRUE(blank);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(record.data(), record.size(), fields[2].Offset + 1u), 0);

    // A negated buffer handle sets the flag from BlobEmpty; a block number
    // leaves the flag alone; NULL keeps the 4 reference bytes.
    std::uint8_t handle[4];
    rtl::PutLE<std::int32_t>(handle, 4, 0, -3);
    // The fifth argument is BlobEmpty. With handle -3, true gives flag 0 and the false in the next
    // write gives flag 1.
    WriteFieldValue(fields[1], record.data(), handle, false, true, rules);
    EXPECT_EQ(record[fields[1].Offset], 0);
    WriteFieldValue(fields[1], record.data(), handle, false, false, rules);
    EXPECT_EQ(record[fields[1].Offset], 1);
    std::uint8_t block[4];
    rtl::PutLE<std::int32_t>(block, 4, 0, 12);
    // The flag is 1 from the write before. BlobEmpty is true again, so the flag would drop to 0 if
    // block number 12 were treated like a handle.
    WriteFieldValue(fields[1], record.data(), block, false, true, rules);
    EXPECT_EQ(record[fields[1].Offset], 1);
    WriteFieldValue(fields[1], record.data(), nullptr, false, false, rules);
    EXPECT_EQ(record[fields[1].Offset], 0);
    // The 12 is still there after NULL, unlike the integer field above, whose bytes went to zero.
    // Code that clears a BLOB field must not expect the reference to vanish.
    EXPECT_EQ(rtl::GetLE<std::int32_t>(record.data(), record.size(), fields[1].Offset + 1u), 12);

    // The record ID pseudo field reads the header and is never written.
    rtl::PutLE<std::int32_t>(record.data(), record.size(), 5, 77);
    const TQUELDAFieldDefinition id = MakeRecordIDField();
    std::uint8_t out[4] = {};
    ReadFieldValue(id, record.data(), out, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(out, 4, 0), 77);
    // The write is refused with false and the header keeps its 77.
    EXPECT_FALSE(WriteFieldValue(id, record.data(), n, false, false, rules));
    EXPECT_EQ(rtl::GetLE<std::int32_t>(record.data(), record.size(), 5), 77);
}

TEST(RecordDefaults, DefaultsAreStoredAsWrittenValues)
{
    auto fields = Layout({Field("S", QUELDA_TYPE_STRING, 10), Field("D", QUELDA_TYPE_DATE),
                          Field("B", QUELDA_TYPE_BOOLEAN), Field("I", QUELDA_TYPE_INTEGER),
                          Field("F", QUELDA_TYPE_FLOAT), Field("T", QUELDA_TYPE_TIME),
                          Field("L", QUELDA_TYPE_LARGEINT), Field("Z", QUELDA_TYPE_INTEGER),
                          Field("X", QUELDA_TYPE_BCD, 10), Field("W", QUELDA_TYPE_WORD)});
    // Goes through the rules of a normal write: the blanks are trimmed and the text is raised,
    // which gives BONN.
    fields[0].Default = "Bonn  ";
    fields[0].CharCase = QUELDA_CHARCASE_UPPER;
    fields[1].Default = "2024-02-29";
    fields[2].Default = "False";
    fields[3].Default = "-42";
    fields[4].Default = "2.5";
    fields[5].Default = "08:30";
    fields[6].Default = "5000000000";
    fields[8].Default = "12.34";
    fields[9].Default = "0";
    // Filled with 0xEE, so each zero found below was put there by InitRecord.
    std::vector<std::uint8_t> record(RecordSizeOf(fields), 0xEE);
    InitRecord(record.data(), static_cast<std::uint16_t>(record.size()), fields, {});
    // Position of a field's value, one past its flag byte.
    const auto at = [&](int i) { return static_cast<std::size_t>(fields[i].Offset + 1); };
    const std::size_t size = record.size();
    EXPECT_EQ(TextOf(fields[0], record), "BONN");
    EXPECT_EQ(rtl::GetLE<std::int32_t>(record.data(), size, at(1)), rtl::DateToDayNumber(rtl::EncodeDate(2024, 2, 29)));
    // A default of False is a present value, so the flag is 1 while the value itself is 0.
    EXPECT_EQ(record[fields[2].Offset], 1);
    EXPECT_EQ(rtl::GetLE<std::uint16_t>(record.data(), size, at(2)), 0);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(record.data(), size, at(3)), -42);
    EXPECT_EQ(rtl::GetLE<double>(record.data(), size, at(4)), 2.5);
    // Times are milliseconds since midnight: 8.5 hours times 3600000 is 30600000.
    EXPECT_EQ(rtl::GetLE<std::int32_t>(record.data(), size, at(5)), 30600000);
    // Too large for 32 bits, so a conversion through a 32-bit integer would show here.
    EXPECT_EQ(rtl::GetLE<std::int64_t>(record.data(), size, at(6)), 5000000000LL);
    EXPECT_EQ(record[fields[7].Offset], 0);  // no default: blank and zero
    EXPECT_EQ(rtl::GetLE<std::int32_t>(record.data(), size, at(7)), 0);
    EXPECT_EQ(record[fields[8].Offset], 1);
    EXPECT_EQ(record[fields[9].Offset], 1);  // "0" is a value, not a blank
    EXPECT_EQ(record[0], 0);

    fields[3].Default = "zwölf";
    // Defaults are converted when the record is initialised, so text that is no number raises its
    // error here and not when it is assigned to the field.
    EXPECT_THROW(InitRecord(record.data(), static_cast<std::uint16_t>(record.size()), fields, {}),
                 rtl::EConvertError);
}

TEST(RecordDefaults, ABlankRecordIsTheSameEveryTimeUnlessADefaultIsAPresentValue)
{
    // A statement copies one blank record for each row of its result where
    // InitRecord would write the same bytes every time.
    struct Case {
        // Fixed is the expected answer: true when each call of InitRecord writes the same bytes
        // for this default.
        std::uint8_t Type;
        const char* Default;
        bool Fixed;
    };
    // The present-value words count in any mix of upper and lower case, and CURRENT_DATE also
    // counts in a timestamp field. A written date such as 2024-02-29 is an ordinary constant.
    const Case cases[] = {
        {QUELDA_TYPE_STRING, "", true},
        {QUELDA_TYPE_STRING, "Bonn", true},
        {QUELDA_TYPE_INTEGER, "7", true},
        {QUELDA_TYPE_DATE, "2024-02-29", true},
        {QUELDA_TYPE_STRING, "current_guid", false},
        {QUELDA_TYPE_DATE, "CURRENT_DATE", false},
        {QUELDA_TYPE_TIME, "Current_Time", false},
        {QUELDA_TYPE_TIMESTAMP, "CURRENT_TIMESTAMP", false},
        {QUELDA_TYPE_TIMESTAMP, "CURRENT_DATE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Default);
        // Only a string field takes a length; the other types pass 0.
        auto fields = Layout({Field("N", QUELDA_TYPE_INTEGER), Field("V", c.Type, c.Type == QUELDA_TYPE_STRING ? 40 : 0)});
        fields[0].Default = "1";
        fields[1].Default = c.Default;
        // The first field has a constant default, so a single changing default is enough to make
        // the whole record not fixed.
        EXPECT_EQ(InitRecordIsFixed(fields), c.Fixed);
    }
    // Where it is fixed, two blank records are the same bytes; a new unique
    // ID is not.
    auto fields = Layout({Field("S", QUELDA_TYPE_STRING, 40), Field("I", QUELDA_TYPE_INTEGER)});
    fields[0].Default = "Bonn";
    fields[1].Default = "-42";
    std::vector<std::uint8_t> first(RecordSizeOf(fields), 0xEE);
    // The two buffers start with different filler. They can only end up equal if InitRecord writes
    // each byte, with no gap between or behind the fields.
    std::vector<std::uint8_t> second(first.size(), 0x11);
    InitRecord(first.data(), static_cast<std::uint16_t>(first.size()), fields, {});
    InitRecord(second.data(), static_cast<std::uint16_t>(second.size()), fields, {});
    ASSERT_TRUE(InitRecordIsFixed(fields));
    EXPECT_EQ(first, second);
    fields[0].Default = "CURRENT_GUID";
    InitRecord(first.data(), static_cast<std::uint16_t>(first.size()), fields, {});
    InitRecord(second.data(), static_cast<std::uint16_t>(second.size()), fields, {});
    ASSERT_FALSE(InitRecordIsFixed(fields));
    // Each call draws a new ID, so copying one blank record would give the same ID to many rows.
    EXPECT_NE(first, second);
}

// The text check of a read, byte by byte as the writers store texts: the
// text up to its first zero without a byte the code page lacks, zeros
// after it up to the field's end.
TQUELDARecordFault PlainTextCheck(const std::uint8_t* value, std::size_t size)
{
    std::size_t end = 0;
    // Looks for the first zero, which ends the text; end is then the text's length.
    while (end < size && value[end] != 0)
        ++end;
    // Tested first, so a text without a terminator is a length fault even if it also contains a
    // bad byte.
    if (end == size)
        return TQUELDARecordFault::TextLength;
    // These five values have no character in Windows-1252. Only the text itself is searched: the
    // same byte behind the terminator is a tail fault. With the bytes 'a', 0x81, 0, 'x' the text
    // has length 2 and the answer is TextByte, before the stray letter is looked at.
    for (std::size_t i = 0; i < end; ++i)
        if (value[i] == 0x81 || value[i] == 0x8D || value[i] == 0x8F || value[i] == 0x90 || value[i] == 0x9D)
            return TQUELDARecordFault::TextByte;
    // Begins on the terminator, which is zero and so changes nothing.
    for (std::size_t i = end; i < size; ++i)
        if (value[i] != 0)
            return TQUELDARecordFault::TextTail;
    return TQUELDARecordFault::None;
}

TEST(RecordChecks, TextChecksAgreeWithAByteByByteCheckAtEveryPlaceAndSize)
{
    // Texts of every length in fields of several sizes and at several
    // offsets, with one byte put at every place: bytes the code page lacks,
    // bytes with the high bit that it has, a letter and a zero (in the text
    // it ends it early, behind it it is the tail's own).
    const std::uint8_t probes[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x80, 0xE4, 0xFF, 'x', 0};
    int compared = 0;
    for (const std::uint16_t length : {1, 7, 8, 9, 16, 23, 40}) {
        // The pad field moves the start of the text by one byte at a time, so eight pad lengths
        // cover each alignment to a step of eight bytes.
        for (const std::uint16_t pad : {1, 2, 3, 4, 5, 6, 7, 8}) {
            const auto fields = Layout({Field("Pad", QUELDA_TYPE_STRING, pad), Field("Text", QUELDA_TYPE_STRING, length)});
            const TQUELDAFieldDefinition& text = fields[1];
            const auto size = static_cast<std::uint16_t>(RecordSizeOf(fields));
            // Runs up to and including DataSize, where the letters fill the field and leave no
            // terminator.
            for (std::size_t used = 0; used <= text.DataSize; ++used) {
                for (std::size_t place = 0; place < text.DataSize; ++place) {
                    for (const std::uint8_t probe : probes) {
                        std::vector<std::uint8_t> record(size, 0);
                        record[0] = QUELDA_RECACTIVE;
                        // The lowest byte of the record ID, which makes the ID 1.
                        record[5] = 1;
                        // The flag says that a value is present even when no letters are used, so
                        // the bytes are checked in a field that is not NULL. The pad field stays
                        // blank and zero and gives no fault of its own.
                        record[text.Offset] = 1;
                        std::uint8_t* value = record.data() + text.Offset + 1;
                        for (std::size_t i = 0; i < used; ++i)
                            value[i] = static_cast<std::uint8_t>('a' + i % 26);
                        // The place may fall into the text, on its end or behind it. With three
                        // letters in a field of length 7, an 'x' at place 3 only makes the text
                        // one longer, while an 'x' at place 5 lies behind a zero and is a tail
                        // fault.
                        value[place] = probe;
                        // Worked out from the finished bytes, so no case needs its own table
                        // entry.
                        const TQUELDARecordFault expected = PlainTextCheck(value, text.DataSize);
                        const TQUELDARecordCheck whole = CheckRecordBytes(record.data(), size, fields);
                        // The single-field check and the whole-record check must both agree, and
                        // the record check must name this field, or no field when there is no
                        // fault. The condition stands in a plain if, so the long message is put
                        // together only for a mismatch.
                        if (CheckFieldBytes(text, record.data(), size) != expected || whole.Fault != expected ||
                            whole.Field != (expected == TQUELDARecordFault::None ? nullptr : &text))
                            ADD_FAILURE() << "length " << length << " pad " << pad << " used " << used << " place "
                                          << place << " byte " << int(probe) << ": expected "
                                          << RecordFaultName(expected) << ", got " << RecordFaultName(whole.Fault);
                        ++compared;
                    }
                }
            }
        }
    }
    // Makes sure the loops really ran; with no passes the test would otherwise succeed without a
    // comparison.
    EXPECT_GT(compared, 10000);
}

TEST(RecordDefaults, ValidityChecksRequiredMinimumAndMaximum)
{
    kvx::test::InitializeEngine();
    auto fields = Layout({Field("Beginn", QUELDA_TYPE_TIME), Field("Aktiv", QUELDA_TYPE_BOOLEAN),
                          Field("Name", QUELDA_TYPE_STRING, 20), Field("Anzahl", QUELDA_TYPE_SMALLINT)});
    // Limits are given as text, like defaults, and are compared in the field's own type.
    fields[0].Minimum = "08:00";
    fields[1].Minimum = "FALSE";
    fields[2].Required = true;
    fields[2].Minimum = "B";
    fields[3].Maximum = "10";
    const TQUELDAFieldWriteRules rules;
    // Builds a record through WriteFieldValue, so an empty name arrives as NULL just as it would
    // from a caller. The buffer v is reused: each write replaces the leading bytes that the next
    // field reads.
    const auto make = [&](std::int32_t ms, std::uint16_t active, const char* name, std::int16_t count) {
        std::vector<std::uint8_t> r(RecordSizeOf(fields), 0);
        std::uint8_t v[8] = {};
        rtl::PutLE<std::int32_t>(v, 8, 0, ms);
        WriteFieldValue(fields[0], r.data(), v, false, false, rules);
        rtl::PutLE<std::uint16_t>(v, 8, 0, active);
        WriteFieldValue(fields[1], r.data(), v, false, false, rules);
        WriteFieldValue(fields[2], r.data(), reinterpret_cast<const std::uint8_t*>(name), false, false, rules);
        rtl::PutLE<std::int16_t>(v, 8, 0, count);
        WriteFieldValue(fields[3], r.data(), v, false, false, rules);
        return r;
    };
    // A code of 0 means that the check raises nothing.
    struct Case {
        std::int32_t ms;
        std::uint16_t active;
        const char* name;
        std::int16_t count;
        int code;
    } cases[] = {
        {8 * 3600000, 1, "Bauer", 10, 0},
        {8 * 3600000 - 60000, 1, "Bauer", 10, QUELDA_MINVALERR},
        {8 * 3600000, 1, "", 10, QUELDA_REQDERR},
        {8 * 3600000, 1, "Adler", 10, QUELDA_MINVALERR},
        {8 * 3600000, 1, "Bauer", 11, QUELDA_MAXVALERR},
    };
    // The names in the context are where the table name T1 in the error texts below comes from.
    const TQUELDARecordContext context{"DB", "T1"};
    for (const Case& c : cases) {
        const auto record = make(c.ms, c.active, c.name, c.count);
        EXPECT_EQ(RaisedCode([&] { CheckRecordValidity(record.data(), fields, 0, context); }), c.code) << c.name;
    }
    const auto low = make(8 * 3600000 - 60000, 1, "Bauer", 1);
    EXPECT_EQ(kvx::test::RaisedText([&] { CheckRecordValidity(low.data(), fields, 0, context); }),
              "QUELDA Engine Error # 9730 The value for the field 'Beginn' in the table 'T1' is below the minimum allowable value");
    const auto missing = make(8 * 3600000, 1, "", 1);
    EXPECT_EQ(kvx::test::RaisedText([&] { CheckRecordValidity(missing.data(), fields, 0, context); }),
              "QUELDA Engine Error # 9732 A value must be provided for the field 'Name' in the table 'T1'");

    // A blank non-text field is not held against its limits.
    fields[2].Required = false;
    fields[2].Minimum.clear();
    std::vector<std::uint8_t> blank(RecordSizeOf(fields), 0);
    // The blank time holds zero, which read as 00:00 would lie below 08:00; its NULL flag keeps it
    // out of the comparison.
    EXPECT_EQ(RaisedCode([&] { CheckRecordValidity(blank.data(), fields, 0, context); }), 0);
}

TEST(RecordCounters, AutoIncrementWrapsAndFollowsStoredValues)
{
    auto fields = Layout({Field("AID", QUELDA_TYPE_INTEGER, 0, QUELDA_SUBTYPE_AUTOINC), Field("N", QUELDA_TYPE_INTEGER)});
    std::vector<std::uint8_t> record(RecordSizeOf(fields), 0);
    // Reads the record again at each call, so it shows the latest assignment.
    const auto value = [&] { return rtl::GetLE<std::int32_t>(record.data(), record.size(), fields[0].Offset + 1u); };

    // The field is blank and the last value is the largest 32-bit integer, so the next value wraps
    // to 1 and not to a negative number.
    AssignAutoIncFields(record.data(), fields, 2147483647);
    EXPECT_EQ(value(), 1);
    // The counter takes the larger of the last value and the stored one, so the 1 just assigned
    // does not pull it back.
    EXPECT_EQ(AdvanceAutoIncID(record.data(), fields, 2147483647), 2147483647);

    const std::uint8_t five[4] = {0xF4, 0x01, 0, 0};  // 500
    WriteFieldValue(fields[0], record.data(), five, false, false, {});
    AssignAutoIncFields(record.data(), fields, 20);
    // A value already in the field is kept. A blank field would have received 21.
    EXPECT_EQ(value(), 500);
    EXPECT_EQ(AdvanceAutoIncID(record.data(), fields, 20), 500);
    // The stored 500 is below the last value of 900, so the counter stays at 900.
    EXPECT_EQ(AdvanceAutoIncID(record.data(), fields, 900), 900);

    // The bytes of 2147483647 in little-endian order.
    const std::uint8_t max[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    WriteFieldValue(fields[0], record.data(), max, false, false, {});
    EXPECT_EQ(AdvanceAutoIncID(record.data(), fields, 900), 2147483647);

    EXPECT_EQ(NextRecordIDAfter(2147483647), 1);
    // The same rule as for the field values: the larger of the two wins, whichever comes first.
    EXPECT_EQ(AdvanceRecordID(7, 3), 7);
    EXPECT_EQ(AdvanceRecordID(7, 9), 9);
}

TEST(RecordHash, BlobReferencesAndHiddenFieldsNeverChangeTheHash)
{
    auto fields = Layout({Field("Name", QUELDA_TYPE_STRING, 10), Field("Memo", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO),
                          Field("Geheim", QUELDA_TYPE_INTEGER)});
    fields[2].Hidden = true;
    const std::uint16_t size = RecordSizeOf(fields);
    std::vector<std::uint8_t> record(size, 0);
    // A work buffer owned by the caller and handed to one call after another.
    std::vector<std::uint8_t> scratch;
    WriteFieldValue(fields[0], record.data(), reinterpret_cast<const std::uint8_t*>("Abc"), false, false, {});

    // Without masking: exactly the digest of the bytes behind the header.
    EXPECT_EQ(CalcRecordHash(record.data(), size, fields, false, scratch),
              MD5Buffer(record.data() + QUELDARecordHeaderSize, size - QUELDARecordHeaderSize));

    const TMD5Digest before = CalcRecordHash(record.data(), size, fields, true, scratch);
    std::vector<std::uint8_t> changed = record;
    const std::uint8_t block[4] = {9, 0, 0, 0};
    WriteFieldValue(fields[1], changed.data(), block, false, false, {});
    // Writing block number 9 leaves the flag alone, so it is set by hand. The hash must ignore the
    // flag of a BLOB field as well as its reference.
    changed[fields[1].Offset] = 1;
    const std::uint8_t secret[4] = {1, 2, 3, 4};
    WriteFieldValue(fields[2], changed.data(), secret, false, false, {});
    changed[0] = 1;                                                          // status
    rtl::PutLE<std::int32_t>(changed.data(), changed.size(), 5, 1234);       // record ID
    EXPECT_EQ(CalcRecordHash(changed.data(), size, fields, true, scratch), before);

    WriteFieldValue(fields[0], changed.data(), reinterpret_cast<const std::uint8_t*>("Abd"), false, false, {});
    // One changed letter in a visible field must change the hash, which shows that the masking
    // does not cover too much.
    EXPECT_FALSE(CalcRecordHash(changed.data(), size, fields, true, scratch) == before);
}

TEST(RecordHash, MaskedHashIsTheDigestOfTheFieldAreaWithMaskedFieldsZero)
{
    // The stored hash's bytes: the field area with BLOB references and
    // hidden fields zero, wherever those fields stand, also where the
    // definitions are not in offset order.
    struct Case {
        // Hidden lists positions in Fields, counted from 0. Reversed turns the definitions round
        // once the offsets are fixed.
        const char* Name;
        std::vector<TQUELDAFieldDefinition> Fields;
        std::vector<int> Hidden;
        bool Reversed;
    };
    const std::vector<Case> cases = {
        {"BLOB first", {Field("Memo", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO), Field("Name", QUELDA_TYPE_STRING, 300),
                        Field("Ort", QUELDA_TYPE_STRING, 40)}, {}, false},
        {"BLOBs between and last", {Field("Name", QUELDA_TYPE_STRING, 70), Field("Bild", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO),
                                    Field("Tag", QUELDA_TYPE_DATE), Field("Memo", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO)}, {}, false},
        {"hidden in the middle", {Field("Name", QUELDA_TYPE_STRING, 20), Field("Geheim", QUELDA_TYPE_INTEGER),
                                  Field("Memo", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO), Field("N", QUELDA_TYPE_INTEGER)}, {1}, false},
        {"out of offset order", {Field("Name", QUELDA_TYPE_STRING, 20), Field("Memo", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO),
                                 Field("N", QUELDA_TYPE_INTEGER)}, {}, true},
    };
    for (const Case& c : cases) {
        std::vector<TQUELDAFieldDefinition> fields = Layout(c.Fields);
        for (const int h : c.Hidden)
            fields[static_cast<std::size_t>(h)].Hidden = true;
        // Takes the furthest end of any field, so the result does not depend on the order of the
        // list.
        std::uint16_t size = 0;
        for (const TQUELDAFieldDefinition& f : fields)
            size = std::max<std::uint16_t>(size, static_cast<std::uint16_t>(f.Offset + f.DataSize + 1));
        std::vector<std::uint8_t> record(size);
        // A running pattern gives neighbouring bytes different values, so a byte left out, moved
        // or wrongly masked changes the digest.
        for (std::size_t i = 0; i < record.size(); ++i)
            record[i] = static_cast<std::uint8_t>(i * 7 + 1);
        std::vector<std::uint8_t> masked(record);
        for (const TQUELDAFieldDefinition& f : fields)
            if (f.DataType == QUELDA_TYPE_BLOB || f.Hidden)
                std::fill_n(masked.begin() + f.Offset, f.DataSize + 1u, 0);
        const TMD5Digest expected =
            MD5Buffer(masked.data() + QUELDARecordHeaderSize, size - QUELDARecordHeaderSize);
        // Done after the expected digest is made. The offsets travel with the fields, so the
        // record is unchanged and the hash must still follow the order of the bytes and not that
        // of the list.
        if (c.Reversed)
            std::reverse(fields.begin(), fields.end());
        std::vector<std::uint8_t> scratch;
        EXPECT_EQ(CalcRecordHash(record.data(), size, fields, true, scratch), expected) << c.Name;
        // A view and not a copy, so record and scratch must stay alive and untouched while it is
        // read.
        const std::span<const std::uint8_t> bytes = RecordHashBytes(record.data(), size, fields, true, scratch);
        // With both ends given, std::equal also fails when the lengths differ.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), masked.begin() + QUELDARecordHeaderSize, masked.end()))
            << c.Name;
    }
}

} // namespace
