// Table streams: a copy-mode round trip into an empty copy keeps record
// numbers, IDs, hashes and memos; every format error of a stream gives
// 11312 with its message and reads nothing past the buffer; fields are
// matched by name and converted; the changes mode inserts, changes and
// deletes by record number and lets the cache-error answer decide.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/storage/maintenance/TableMaintenance.h"
#include "engine/storage/maintenance/TableStream.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/cursor/NotesTableFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace kvx::test {
namespace {

// A stream put together byte by byte.
struct TStreamBuilder {
    // The stream so far. The methods append to it and return the builder, so the order of a call
    // chain is the byte order of the stream, and tests can also cut or extend the bytes directly.
    std::vector<std::uint8_t> Bytes;
    TStreamBuilder& U8(std::uint8_t v)
    {
        Bytes.push_back(v);
        return *this;
    }
    // T fixes the width as well as the value, which is why callers name it: LE<std::uint16_t>(3)
    // appends the two bytes 3 and 0.
    template <typename T>
    TStreamBuilder& LE(T v)
    {
        std::uint8_t b[sizeof(T)];
        rtl::PutLE<T>(b, sizeof(T), 0, v);
        Bytes.insert(Bytes.end(), b, b + sizeof(T));
        return *this;
    }
    TStreamBuilder& Raw(const void* p, std::size_t n)
    {
        Bytes.insert(Bytes.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
        return *this;
    }
    // Takes the signature from the running engine, so the load accepts it. The 16 digest bytes are
    // followed by eight for the version, which puts the field count at offset 24.
    TStreamBuilder& Header(std::int64_t version = QUELDAStreamVersion)
    {
        const auto digest = GetEngineManager().SignatureDigest().Bytes();
        Raw(digest.data(), digest.size());
        return LE<std::int64_t>(version);
    }
    // A descriptor is the type, two bytes of size, a zero byte, the length of the name and the
    // name without a terminator. That makes 5 bytes plus the name, so "ID" takes 7.
    TStreamBuilder& Field(std::uint8_t type, std::uint16_t size, const std::string& name)
    {
        U8(type).LE<std::uint16_t>(size).U8(0).U8(static_cast<std::uint8_t>(name.size()));
        return Raw(name.data(), name.size());
    }
    // Comes before the values of a record in the copy and changes modes; plain streams go without
    // it. It takes 25 bytes: number and ID with 4 each, the hash with 16 and the status with 1.
    TStreamBuilder& RecordHeader(std::int32_t number, std::int32_t id, const TMD5Digest& hash, std::uint8_t status)
    {
        LE<std::int32_t>(number).LE<std::int32_t>(id);
        const auto h = hash.Bytes();
        Raw(h.data(), h.size());
        return U8(status);
    }
    // The leading 1 says that a value follows. A blank field is a single 0 byte with nothing after
    // it, which tests write as U8(0).
    TStreamBuilder& IntValue(std::int32_t v) { return U8(1).LE<std::int32_t>(v); }
    // Text fills the full field size and is padded with zeros. At most size - 1 characters are
    // copied, so the last byte stays zero and ends the string; size must therefore be at least 1.
    TStreamBuilder& TextValue(const std::string& text, std::uint16_t size)
    {
        U8(1);
        std::vector<std::uint8_t> v(size, 0);
        std::memcpy(v.data(), text.data(), std::min<std::size_t>(text.size(), size - 1u));
        return Raw(v.data(), v.size());
    }
    // Unlike text, a BLOB has no fixed size: its length stands in front as four bytes and the
    // content follows without padding or terminator.
    TStreamBuilder& BlobValue(const std::string& bytes)
    {
        U8(1).LE<std::int32_t>(static_cast<std::int32_t>(bytes.size()));
        return Raw(bytes.data(), bytes.size());
    }
};

// Adds a second table to the Notes fixture: streams are saved from the inherited cursor and mostly
// loaded through t1, so source and copy can be compared side by side. The changes-mode tests load
// back into the inherited cursor instead.
class TableStreams : public NotesTable {
protected:
    // The empty copy "T1" of Notes, open exclusively.
    void OpenCopy()
    {
        CopyTable(cursor, binding, "T1", true, false, 0, {});
        t1.SetTableName("T1");
        t1.SetExclusive(true);
        t1.OpenCursor();
    }
    struct TStreamRow {
        std::int32_t Number, ID;
        TMD5Digest Hash;
        std::int32_t Key;
        std::string Name, Memo;
        // Compares all members, record number, ID and hash included, so one comparison of two row
        // lists checks the complete round trip.
        bool operator==(const TStreamRow&) const = default;
    };
    // Every record of a table in physical order.
    std::vector<TStreamRow> Rows(TQUELDACursor& c, TQUELDARecordWriter& w)
    {
        std::vector<TStreamRow> rows;
        // Physical order makes the rows of two tables comparable by position. The cursor is left
        // on this order, so a test that needs another index has to select it again after calling
        // Rows.
        c.SelectIndex(QUELDAPhysicalIndexPos);
        c.RefreshRangeAndFilters();
        std::vector<std::uint8_t> record(c.RecordSize());
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == QUELDA_READOK) {
            std::uint8_t value[64] = {};
            bool blank = false;
            w.GetField(NotesID, record.data(), value, blank);
            // A blank key becomes -1, which keeps it apart from a stored 0.
            const std::int32_t key = blank ? -1 : rtl::GetLE<std::int32_t>(value, 4, 0);
            w.GetField(NotesName, record.data(), value, blank);
            rows.push_back({c.PhysicalRecordNumber(), TQUELDACursor::GetRecordID(record.data()),
                            TQUELDACursor::GetRecordHash(record.data()), key,
                            reinterpret_cast<const char*>(value), Note(record.data(), &c)});
        }
        return rows;
    }
    // The text of the error a load raises (after "... # code "); empty when
    // it raised none.
    std::string LoadMessage(const std::vector<std::uint8_t>& stream, std::uint8_t mode, std::uint16_t* code = nullptr)
    {
        // Cuts the text behind the error number, so "... # 11312 An error" becomes "An error"; a
        // text without that mark is returned whole. Only engine errors are caught. When nothing is
        // raised, code is not touched, so callers set it to 0 beforehand.
        try {
            LoadFromStream(t1, stream.data(), static_cast<std::int32_t>(stream.size()), mode);
        } catch (const EQUELDAEngineError& e) {
            if (code)
                *code = e.ErrorCode();
            const std::string text = e.what();
            const std::string mark = "# " + std::to_string(e.ErrorCode()) + " ";
            const std::size_t at = text.find(mark);
            return at == std::string::npos ? text : text.substr(at + mark.size());
        }
        return {};
    }
    // Sizes come from the table itself, so the descriptors in hand-made streams match its fields
    // and a case fails only for the reason it is meant to show.
    std::uint16_t NameSize() { return cursor.GetFieldDefinition(NotesName)->DataSize; }
    std::uint16_t BlobSize() { return cursor.GetFieldDefinition(NotesNotiz)->DataSize; }

    // Must stay ahead of t1Writer, which is constructed on this cursor.
    TQUELDACursor t1{binding};
    TQUELDARecordWriter t1Writer{t1};
};

TEST_F(TableStreams, ACopyModeRoundTripKeepsNumbersIdsHashesAndMemos)
{
    NotesOptions options;
    options.UniqueID = true;
    Create(options);
    // Memo lengths are 107, 207, 407 and 507, each with its own letter, and record 3 has none.
    // Mixed-up, cut or wrongly filled memos would therefore show in the comparison.
    for (int id = 1; id <= 5; ++id)
        Add(id * 10, "Name" + std::to_string(id),
            id == 3 ? std::nullopt : std::optional<std::string>(std::string(100 * id + 7, char('a' + id))));
    const std::vector<std::uint8_t> stream = SaveToStream(cursor, QUELDA_STREAMCOPY);
    OpenCopy();
    std::vector<std::uint16_t> progress;
    LoadFromStream(t1, stream.data(), static_cast<std::int32_t>(stream.size()), QUELDA_STREAMCOPY, 1,
                   [&](std::uint16_t p) { progress.push_back(p); });
    EXPECT_EQ(Rows(t1, t1Writer), Rows(cursor, writer));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // The plain mode appends new records: same values, IDs of the copy's own.
    EmptyTable(t1);
    const std::vector<std::uint8_t> plain = SaveToStream(cursor, QUELDA_STREAMPLAIN);
    // Plain records carry no number, ID, hash or status, which saves 25 bytes for each of the
    // five.
    EXPECT_LT(plain.size(), stream.size());
    LoadFromStream(t1, plain.data(), static_cast<std::int32_t>(plain.size()), QUELDA_STREAMPLAIN);
    const auto copied = Rows(t1, t1Writer);
    const auto original = Rows(cursor, writer);
    ASSERT_EQ(copied.size(), original.size());
    // Only field values are compared here. Record number, ID and hash are not in a plain stream,
    // so the copy gives its new records their own.
    for (std::size_t i = 0; i < copied.size(); ++i) {
        EXPECT_EQ(copied[i].Key, original[i].Key);
        EXPECT_EQ(copied[i].Name, original[i].Name);
        EXPECT_EQ(copied[i].Memo, original[i].Memo);
    }
}

TEST_F(TableStreams, AnEmptyViewGivesHeaderAndDescriptorsOnly)
{
    Create();
    const std::vector<std::uint8_t> stream = SaveToStream(cursor, QUELDA_STREAMPLAIN);
    std::size_t descriptors = 0;
    for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n)
        descriptors += 5 + cursor.GetFieldDefinition(n)->FieldName.size();
    // 26 is the 16-byte signature, the 8-byte version and the 2-byte field count. Any byte more
    // would mean that something was written for a record that does not exist.
    EXPECT_EQ(stream.size(), 26 + descriptors);
    EXPECT_EQ(rtl::GetLE<std::int64_t>(stream.data(), stream.size(), 16), 44800);
    OpenCopy();
    std::vector<std::uint16_t> progress;
    LoadFromStream(t1, stream.data(), static_cast<std::int32_t>(stream.size()), QUELDA_STREAMPLAIN, 1,
                   [&](std::uint16_t p) { progress.push_back(p); });
    EXPECT_EQ(t1.RecordCount(), 0);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    progress.clear();
    // No data at all is not an error: a null pointer with length 0 loads nothing and reports 100
    // once. A stream that has bytes but too few for the signature is refused, as the first broken
    // case below shows.
    LoadFromStream(t1, nullptr, 0, QUELDA_STREAMPLAIN, 1, [&](std::uint16_t p) { progress.push_back(p); });
    EXPECT_EQ(progress, std::vector<std::uint16_t>{100});
}

// Every broken stream stops with 11312 and its message; records before the
// broken one stay.
TEST_F(TableStreams, BrokenStreamsStopWith11312AndTheirMessage)
{
    Create();
    OpenCopy();
    // A valid start with three descriptors and no records. Cases cut it at a chosen place or add
    // records to it.
    const auto good = [&] {
        TStreamBuilder s;
        s.Header().LE<std::uint16_t>(3).Field(QUELDA_TYPE_INTEGER, 4, "ID").Field(QUELDA_TYPE_STRING, NameSize(), "Name")
            .Field(QUELDA_TYPE_BLOB, BlobSize(), "Notiz");
        return s;
    };
    // Takes the builder by value, so the added record goes into a copy. The record itself is
    // complete and valid, which is why one record remains in the cases that break the second.
    const auto oneRecord = [&](TStreamBuilder s) {
        s.RecordHeader(1, 1, {}, 0).IntValue(1).TextValue("Eins", NameSize()).BlobValue("memo");
        return s;
    };
    struct TBrokenStream {
        const char* Name;
        // The stream is built when the loop calls this, so every case gets fresh bytes and cannot
        // disturb the next.
        std::function<std::vector<std::uint8_t>()> Make;
        const char* Message;
        std::int32_t RecordsLeft;
    };
    const std::string prefix = "An error occurred during the loading of a stream into the table 'T1' - ";
    // The cut lengths follow from the layout: 20 ends inside the version at offsets 16 to 23, and
    // 25 leaves one of the two count bytes. Dropping two bytes at the end shortens the name
    // "Notiz" in the last descriptor.
    const TBrokenStream cases[] = {
        {"short signature", [] { return std::vector<std::uint8_t>(10, 0); }, "Invalid signature in stream data", 0},
        {"foreign signature",
         [] {
             TStreamBuilder s;
             s.Bytes.assign(16, 0x55);
             // Version and field count are valid, so the signature is the only thing that can be
             // refused.
             s.LE<std::int64_t>(44800).LE<std::uint16_t>(0);
             return s.Bytes;
         },
         "Invalid signature in stream data", 0},
        {"cut version", [&] { auto b = good().Bytes; b.resize(20); return b; },
         "Invalid engine version number in stream data", 0},
        {"cut field count", [&] { auto b = good().Bytes; b.resize(25); return b; }, "Invalid field count in stream data",
         0},
        {"too many fields", [] { return TStreamBuilder().Header().LE<std::uint16_t>(1025).Bytes; },
         "Invalid field count in stream data", 0},
        {"cut descriptor", [&] { auto b = good().Bytes; b.resize(b.size() - 2); return b; },
         "Invalid field definitions in stream data", 0},
        {"cut record header", [&] { auto b = oneRecord(good()).Bytes; const auto n = b.size(); auto s = oneRecord(good()); s.Bytes.resize(n + 10); return s.Bytes; },
         "Invalid record header in stream data", 1},
        {"no presence byte", [&] { auto s = oneRecord(good()); s.RecordHeader(2, 2, {}, 0); return s.Bytes; },
         "Invalid NULL byte in stream data", 1},
        {"string without its zero",
         [&] {
             auto s = oneRecord(good());
             s.RecordHeader(2, 2, {}, 0).IntValue(2).U8(1);
             // Fills the whole field with x and leaves no room for a zero. The BLOB after it is
             // complete, so the missing terminator is the only error.
             s.Bytes.insert(s.Bytes.end(), NameSize(), 'x');
             return s.BlobValue("m").Bytes;
         },
         "Invalid data value in stream data", 1},
        {"cut value", [&] { auto s = oneRecord(good()); s.RecordHeader(2, 2, {}, 0).U8(1).U8(2); return s.Bytes; },
         "Invalid data value in stream data", 1},
        {"cut BLOB length",
         [&] { auto s = oneRecord(good()); s.RecordHeader(2, 2, {}, 0).IntValue(2).TextValue("Zwei", NameSize()).U8(1).U8(9); return s.Bytes; },
         "Invalid BLOB field size in stream data", 1},
        {"negative BLOB length",
         [&] { auto s = oneRecord(good()); s.RecordHeader(2, 2, {}, 0).IntValue(2).TextValue("Zwei", NameSize()).U8(1).LE<std::int32_t>(-5); return s.Bytes; },
         "Invalid BLOB field size in stream data", 1},
        {"BLOB longer than the rest",
         [&] { auto s = oneRecord(good()); s.RecordHeader(2, 2, {}, 0).IntValue(2).TextValue("Zwei", NameSize()).U8(1).LE<std::int32_t>(1000).U8('a'); return s.Bytes; },
         "Invalid BLOB data value in stream data", 1},
    };
    for (const TBrokenStream& c : cases) {
        // Records loaded before an error stay in the table, so it has to be emptied for
        // RecordsLeft to count this stream alone.
        EmptyTable(t1);
        std::uint16_t code = 0;
        EXPECT_EQ(LoadMessage(c.Make(), QUELDA_STREAMCOPY, &code), prefix + c.Message) << c.Name;
        EXPECT_EQ(code, QUELDA_LOADSTREAMERROR) << c.Name;
        EXPECT_EQ(t1.RecordCount(), c.RecordsLeft) << c.Name;
    }
    // An unknown field name is 9985.
    std::uint16_t code = 0;
    // The stream is well formed and has no records, so the error comes from looking up the field
    // name, not from reading data.
    const auto unknown = TStreamBuilder().Header().LE<std::uint16_t>(1).Field(QUELDA_TYPE_INTEGER, 4, "Gibtsnicht").Bytes;
    LoadMessage(unknown, QUELDA_STREAMPLAIN, &code);
    EXPECT_EQ(code, QUELDA_OUTOFRANGE);
}

// Fields are matched by name in any order; a subset leaves the others at
// their defaults; values are converted to the table's types.
TEST_F(TableStreams, ReorderedSubsetsLoadAndValuesAreConverted)
{
    Create();
    OpenCopy();
    TStreamBuilder s;
    // The name "amount" is in lower case on purpose: letter case does not matter for the match.
    // Name is declared as an integer here although the table holds text, which forces a
    // conversion.
    s.Header().LE<std::uint16_t>(2).Field(QUELDA_TYPE_INTEGER, 4, "amount").Field(QUELDA_TYPE_INTEGER, 4, "Name");
    s.IntValue(77).IntValue(42);
    // The first value of this record is the lone 0 byte of a blank amount; the name follows
    // directly after it.
    s.U8(0).IntValue(-3);
    LoadFromStream(t1, s.Bytes.data(), static_cast<std::int32_t>(s.Bytes.size()), QUELDA_STREAMPLAIN);
    const auto rows = Rows(t1, t1Writer);
    ASSERT_EQ(rows.size(), 2u);
    // ID is not in the stream, so it stays blank, which Rows shows as -1.
    EXPECT_EQ(rows[0].Key, -1);
    EXPECT_EQ(rows[0].Name, "42");
    EXPECT_EQ(rows[1].Name, "-3");
    std::vector<std::uint8_t> record(t1.RecordSize());
    // Rows has read to the end, so the cursor goes back to the first record, the one loaded with
    // 77.
    t1.SetToBegin();
    ASSERT_EQ(t1.GetNextRecord(record.data()), QUELDA_READOK);
    std::uint8_t amount[4] = {};
    bool blank = true;
    t1Writer.GetField(NotesAmount, record.data(), amount, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(amount, 4, 0), 77);
    // A text that is no number does not go into an integer field.
    TStreamBuilder bad;
    // The descriptor and the terminator are valid. Only the conversion of "abc" to the integer
    // field can fail, and it is reported like a damaged value.
    bad.Header().LE<std::uint16_t>(1).Field(QUELDA_TYPE_STRING, 10, "Amount").TextValue("abc", 10);
    EXPECT_EQ(LoadMessage(bad.Bytes, QUELDA_STREAMPLAIN),
              "An error occurred during the loading of a stream into the table 'T1' - Invalid data value in stream data");
}

// The changes mode: inserted (number 0), changed (number, status 3) and
// deleted (number, status 1) records reach the table; one inserted and
// deleted again does not; failures go to the cache-error handler.
TEST_F(TableStreams, TheChangesModeAppliesRecordsAndAsksTheCacheErrorHandler)
{
    NotesOptions options;
    // The unique ID is what makes the later insert of a second ID 1 fail with a key violation.
    options.UniqueID = true;
    Create(options);
    for (int id = 1; id <= 3; ++id)
        Add(id, "N" + std::to_string(id), "memo " + std::to_string(id));
    // Number, ID and hash of these rows go into the record headers below, where they say which
    // record is meant and in which state it was read.
    const auto before = Rows(cursor, writer);
    const auto changes = [&](const std::function<void(TStreamBuilder&)>& records) {
        TStreamBuilder s;
        s.Header().LE<std::uint16_t>(3).Field(QUELDA_TYPE_INTEGER, 4, "ID").Field(QUELDA_TYPE_STRING, NameSize(), "Name")
            .Field(QUELDA_TYPE_BLOB, BlobSize(), "Notiz");
        records(s);
        return s.Bytes;
    };
    auto stream = changes([&](TStreamBuilder& s) {
        s.RecordHeader(0, 0, {}, QUELDA_STREAMCHANGED).IntValue(4).TextValue("Neu", NameSize()).BlobValue("neu");
        // Number 0 together with the deleted status is a record that was added and removed before
        // saving. Key 5 must not turn up in the table.
        s.RecordHeader(0, 0, {}, QUELDA_STREAMDELETED).IntValue(5).TextValue("Weg", NameSize()).BlobValue("weg");
        // The hash still matches the stored record, so this change is accepted. The same header is
        // used again further down, when it no longer fits.
        s.RecordHeader(before[1].Number, before[1].ID, before[1].Hash, QUELDA_STREAMCHANGED)
            .IntValue(2).TextValue("Zwei", NameSize()).BlobValue("geaendert");
        s.RecordHeader(before[2].Number, before[2].ID, before[2].Hash, QUELDA_STREAMDELETED)
            .IntValue(3).TextValue("N3", NameSize()).BlobValue("memo 3");
    });
    LoadFromStream(cursor, stream.data(), static_cast<std::int32_t>(stream.size()), QUELDA_STREAMCHANGES);
    auto after = Rows(cursor, writer);
    // Three records plus one insert minus one delete leaves three; the pair with key 5 adds
    // nothing.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1].Name, "Zwei");
    EXPECT_EQ(after[1].Memo, "geaendert");
    // A change replaces the values in place and keeps the record's ID.
    EXPECT_EQ(after[1].ID, before[1].ID);
    EXPECT_EQ(after[2].Key, 4);
    EXPECT_EQ(after[2].Memo, "neu");

    // Two inserts, the first a duplicate of ID 1, then a change of a record
    // as it was before (stale hash): each answer of the handler.
    const auto failing = changes([&](TStreamBuilder& s) {
        s.RecordHeader(0, 0, {}, QUELDA_STREAMCHANGED).IntValue(1).TextValue("Doppelt", NameSize()).BlobValue("d");
        s.RecordHeader(0, 0, {}, QUELDA_STREAMCHANGED).IntValue(6).TextValue("Sechs", NameSize()).BlobValue("s");
        // The first stream has already changed this record to "Zwei", so the hash from before is
        // out of date and the change must be refused.
        s.RecordHeader(before[1].Number, before[1].ID, before[1].Hash, QUELDA_STREAMCHANGED)
            .IntValue(2).TextValue("Veraltet", NameSize()).BlobValue("alt");
    });
    struct TCacheAnswerCase {
        std::uint8_t Answer;
        std::uint16_t Raised;
        std::vector<std::int32_t> Keys;
        std::vector<std::uint8_t> Operations;
    };
    // The cases share one table and are not undone, so their order matters. Raise and abort both
    // stop at the first insert and leave 1, 2 and 4; they differ only in whether the caller sees
    // the error. Skip goes on, stores 6 and then meets the stale change, so it is asked twice.
    const TCacheAnswerCase answers[] = {
        {QUELDA_CACHERAISE, QUELDA_KEYVIOL, {1, 2, 4}, {QUELDA_UPDATEINSERT}},
        {QUELDA_CACHEABORT, 0, {1, 2, 4}, {QUELDA_UPDATEINSERT}},
        {QUELDA_CACHESKIP, 0, {1, 2, 4, 6}, {QUELDA_UPDATEINSERT, QUELDA_UPDATECHANGE}},
        // 1 goes in as 7; 6 (there since the skip) would go in as 7 too and
        // is skipped on its retry.
        {QUELDA_CACHERETRY, 0, {1, 2, 4, 6, 7},
         {QUELDA_UPDATEINSERT, QUELDA_UPDATEINSERT, QUELDA_UPDATEINSERT, QUELDA_UPDATECHANGE}},
    };
    for (const TCacheAnswerCase& c : answers) {
        std::vector<std::uint8_t> operations;
        std::vector<bool> retries;
        const TQUELDACacheErrorHandler handler = [&](std::int32_t, std::uint16_t size, std::uint8_t* record,
                                                     std::uint8_t*, const std::exception&, std::uint8_t operation,
                                                     bool retrying, std::uint8_t& response) {
            EXPECT_EQ(size, cursor.RecordSize());
            operations.push_back(operation);
            retries.push_back(retrying);
            response = c.Answer;
            // Answering retry to everything would repeat the operation that has just failed, so
            // the handler first alters the record or else changes its answer to skip.
            if (c.Answer == QUELDA_CACHERETRY) {
                // The insert goes in under another key; the stale change is skipped.
                if (operation == QUELDA_UPDATEINSERT && !retrying) {
                    const std::int32_t seven = 7;
                    // Writes into the record buffer passed to the handler; the retry uses these
                    // altered values, which is how 1 goes in as 7.
                    writer.PutField(NotesID, record, reinterpret_cast<const std::uint8_t*>(&seven));
                } else {
                    response = QUELDA_CACHESKIP;
                }
            }
        };
        // Stays 0 unless the load throws. Abort and skip have to return normally although a record
        // failed.
        std::uint16_t raised = 0;
        try {
            LoadFromStream(cursor, failing.data(), static_cast<std::int32_t>(failing.size()), QUELDA_STREAMCHANGES, 0,
                           {}, handler);
        } catch (const EQUELDAEngineError& e) {
            raised = e.ErrorCode();
        }
        EXPECT_EQ(raised, c.Raised) << int(c.Answer);
        std::vector<std::int32_t> keys;
        for (const auto& row : Rows(cursor, writer))
            keys.push_back(row.Key);
        // Rows come in physical order, which depends on where inserts were placed, so the keys are
        // sorted before comparing.
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, c.Keys) << int(c.Answer);
        EXPECT_EQ(operations, c.Operations) << int(c.Answer);
        // However the load ends, the BLOB buffers of the failed records must have been released.
        EXPECT_TRUE(cursor.OpenBlobBuffers().empty()) << int(c.Answer);
    }
    // Without a handler a failure passes on: 9729, the records before it stay.
    EXPECT_EQ(Rows(cursor, writer)[1].Name, "Zwei");
}

// The changes mode walks the table in physical order with the range off;
// the cursor's index and range are back afterwards, the view refreshed.
TEST_F(TableStreams, TheChangesModeKeepsTheCursorsIndexAndRange)
{
    NotesOptions options;
    options.UniqueID = true;
    Create(options);
    for (int id = 1; id <= 4; ++id)
        Add(id, "N" + std::to_string(id), "memo " + std::to_string(id));
    const auto before = Rows(cursor, writer);
    // Rows has switched the cursor to physical order, so index 0 is selected again before the
    // range is set on it.
    cursor.SelectIndex(0);
    cursor.RefreshRangeAndFilters();
    auto low = NewRecord(2);
    auto high = NewRecord(3);
    cursor.SetRange(false, low.data(), 0, high.data(), 0);
    ASSERT_EQ(Ids(), (std::vector<std::int32_t>{2, 3}));
    TStreamBuilder s;
    // The memo field is left out of the descriptors, so the records below carry only two values
    // each.
    s.Header().LE<std::uint16_t>(2).Field(QUELDA_TYPE_INTEGER, 4, "ID").Field(QUELDA_TYPE_STRING, NameSize(), "Name");
    // Record 1 (outside the range) is changed, record 3 (inside) deleted,
    // and ID 5 (outside) inserted.
    s.RecordHeader(before[0].Number, before[0].ID, before[0].Hash, QUELDA_STREAMCHANGED)
        .IntValue(1).TextValue("Eins", NameSize());
    s.RecordHeader(before[2].Number, before[2].ID, before[2].Hash, QUELDA_STREAMDELETED)
        .IntValue(3).TextValue("N3", NameSize());
    s.RecordHeader(0, 0, {}, QUELDA_STREAMCHANGED).IntValue(5).TextValue("Fuenf", NameSize());
    LoadFromStream(cursor, s.Bytes.data(), static_cast<std::int32_t>(s.Bytes.size()), QUELDA_STREAMCHANGES);
    EXPECT_EQ(cursor.IndexPos(), 0);
    EXPECT_TRUE(cursor.RangeInEffect());
    // Record 3 was deleted from the range, and the changes outside it do not show. A view that had
    // not been refreshed would still list 3.
    EXPECT_EQ(Ids(), std::vector<std::int32_t>{2});
    EXPECT_EQ(cursor.RecordCount(), 1);
    cursor.ResetRange();
    // With the range gone, the insert of 5 becomes visible, which proves that records outside the
    // range were reached as well.
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{1, 2, 4, 5}));
    EXPECT_EQ(Rows(cursor, writer)[0].Name, "Eins");
}

} // namespace
} // namespace kvx::test
