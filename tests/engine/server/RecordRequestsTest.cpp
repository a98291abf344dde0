// Record, lock and record-block requests against the real server: every
// write needs its right (record blocks too), the engine's remote writer
// appends, edits and deletes as a local one does, record blocks read what
// is there, and counts and sizes that a request cannot hold are refused
// with the session going on.
#include "tests/engine/server/DatabaseServer.h"
#include "tests/support/EngineErrorExpect.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

// A raw connection with an open cursor on "Adressen".
class RecordConnection {
public:
    // Goes from login to an open cursor in the order the requests depend on: the database handle
    // goes into REQUEST_CREATECURSOR, and the cursor handle that comes back is needed to open the
    // table. Only the result of the last step is kept.
    RecordConnection(DatabaseServer& Fixture, const std::string& User, const std::string& Password)
        : FConnection(Fixture.server.Port())
    {
        FConnection.Connect();
        FConnection.Login(User, Password);
        Exchange(REQUEST_OPENDATADIR, [&] {
            Codec().PackString("Daten");
            Codec().PackBool(false);
        });
        // The handle is taken from the reply before the next request is packed, because requests
        // and replies go through the same codec.
        const auto database = Codec().UnpackValue<std::int32_t>();
        Exchange(REQUEST_CREATECURSOR, [&] { Codec().PackValue<std::int32_t>(database); });
        // From here on Exchange puts this handle in front of every request, so REQUEST_OPENCURSOR
        // below packs only the table name and its two flags.
        Cursor = Codec().UnpackValue<std::int32_t>();
        // Kept in a member for the test to assert, since gtest's ASSERT macros cannot be used in a
        // constructor.
        OpenResult = Exchange(REQUEST_OPENCURSOR, [&] {
            Codec().PackString("Adressen");
            Codec().PackBool(false);
            Codec().PackBool(false);
        });
    }
    TQUELDAWireCodec& Codec() { return FConnection.Codec(); }
    // A request on the cursor: its handle first, then Items.
    int Exchange(std::uint16_t Code, const std::function<void()>& Items)
    {
        // While Cursor is still 0, as for the constructor's first two requests, nothing is put in
        // front of the items.
        const bool onCursor = Cursor != 0;
        const int result = FConnection.Exchange(Code, [&] {
            if (onCursor)
                Codec().PackValue<std::int32_t>(Cursor);
            Items();
        });
        // Set again after each exchange, so it is in place before the caller unpacks the reply or
        // packs the next request.
        Codec().SetPeerVersion(44800);
        return result;
    }
    // Packs the items that come first in the append, modify, delete and get-current-record
    // requests. Call it inside an Items callback, so that they land after the cursor handle.
    void PackPosition()
    {
        Codec().PackValue<std::int32_t>(0);
        Codec().PackBool(false);
        Codec().PackBool(false);
    }
    // 0 means that no cursor has been created yet.
    std::int32_t Cursor = 0;
    // Stays -1 until the open request has been answered; 0 means the table was opened.
    int OpenResult = -1;

private:
    RawConnection FConnection;
};

} // namespace

// Sends six kinds of write over one raw connection as a user who may only read, then repeats an
// append through the engine's client to see the same refusal as an error text.
TEST(RecordRequestsTest, EveryWriteNeedsItsRightRecordBlocksToo)
{
    DatabaseServer fixture(NumberedAdressen(3));
    RecordConnection connection(fixture, "leser", "lesen");
    ASSERT_EQ(connection.OpenResult, 0);
    TQUELDAWireCodec& codec = connection.Codec();
    // Only a source of zero bytes: the lengths given to Pack decide how much of it is sent, often
    // nothing.
    const std::string record(200, '\0');
    // The three record writes share one layout: modify has an extra flag before the last one, and
    // delete leaves out the closing count of BLOB changes.
    const auto packRecordWrite = [&](bool Modify, bool Delete) {
        connection.PackPosition();
        codec.Pack(record.data(), 0);
        if (Modify)
            codec.PackBool(true);
        codec.PackBool(true);
        if (!Delete)
            codec.PackValue<std::int32_t>(0);
    };
    // A parameter record of one-byte slots: ID, Name, Ort, and the memo's
    // nine bytes with no data.
    const auto packBlockWrite = [&] {
        codec.Pack(record.data(), 0);
        codec.Pack(record.data(), 0);
        for (int i = 0; i < 3; ++i)
            codec.Pack(record.data(), 1);
        codec.Pack(record.data(), 9);
        codec.Pack(record.data(), 0);
    };
    struct {
        const char* name;
        std::uint16_t code;
        std::function<void()> items;
    } cases[] = {
        {"append", REQUEST_APPENDRECORD, [&] { packRecordWrite(false, false); }},
        {"modify", REQUEST_MODIFYRECORD, [&] { packRecordWrite(true, false); }},
        {"delete", REQUEST_DELETERECORD, [&] { packRecordWrite(false, true); }},
        {"add record block", REQUEST_ADDRECORDBLOCK, packBlockWrite},
        {"update record block", REQUEST_UPDATERECORDBLOCK, packBlockWrite},
        {"delete record block", REQUEST_DELETERECORDBLOCK,
         [&] {
             // A count of 0 with two empty items: even a block that would delete nothing needs the
             // right.
             codec.PackValue<std::int32_t>(0);
             codec.Pack(record.data(), 0);
             codec.Pack(record.data(), 0);
         }},
    };
    for (const auto& c : cases) {
        // The refusal carries the user and then the database as separate strings, so they have to
        // be unpacked in this order.
        EXPECT_EQ(connection.Exchange(c.code, c.items), 11288) << c.name;
        EXPECT_EQ(codec.UnpackString(), "leser") << c.name;
        EXPECT_EQ(codec.UnpackString(), "Daten") << c.name;
    }
    EXPECT_EQ(connection.Exchange(REQUEST_SETTOBEGIN, [] {}), 0) << "reading goes on";

    // The engine's client shows the server's refusal with its text.
    auto client = fixture.Client("leser", "lesen");
    TQUELDADatabaseManager& daten = DatabaseServer::Daten(*client);
    TQUELDACursorDatabaseLink link(daten);
    TQUELDACursor cursor(link);
    cursor.SetTableName("Adressen");
    cursor.OpenCursor();
    EXPECT_TRUE(cursor.ReadOnly()) << "the table description says read-only";
    // Sized after OpenCursor, since the record size comes from the opened table.
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    // The append is sent through Remote() although the cursor is read-only. The expected text
    // contains the user and database that the raw replies above carried as strings.
    EXPECT_EQ(RaisedEngineErrorText([&] { cursor.Remote()->AppendRecord(cursor, buffer.data(), true); }),
              "QUELDA Engine Error # 11288 The user 'leser' is not authorized to perform this operation with the "
              "database 'Daten' on the database server at '127.0.0.1'");
}

TEST(RecordRequestsTest, RemoteWriterAppendsEditsAndDeletes)
{
    DatabaseServer fixture;
    auto client = fixture.Client();
    TQUELDADatabaseManager& daten = DatabaseServer::Daten(*client);
    TQUELDACursorDatabaseLink link(daten);
    TQUELDACursor cursor(link);
    cursor.SetTableName("Adressen");
    cursor.OpenCursor();
    TQUELDARecordWriter writer(cursor);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    // One buffer serves all rows, so InitRecord runs before each row is put into it.
    for (const AdressenRow& row : NumberedAdressen(5)) {
        writer.InitRecord(record.data());
        PutAdressenRow(cursor, writer, record.data(), row);
        writer.AppendRecord(record.data());
    }
    EXPECT_EQ(cursor.RecordCount(), 5);
    // ID 3 is already there from the five rows above, so this append must fail and leave no row
    // "Doppelt" in the list checked at the end.
    EXPECT_EQ(RaisedEngineError([&] {
                  writer.InitRecord(record.data());
                  PutAdressenRow(cursor, writer, record.data(), {3, "Doppelt", "", ""});
                  writer.AppendRecord(record.data());
              }),
              9729)
        << "a key violation comes back as the engine's error";

    // The buffer still holds the rejected row. Record 2 has to be read into it before one field is
    // changed, or ModifyRecord would be given the other fields of "Doppelt".
    ASSERT_TRUE(cursor.SetToRecordNumber(2));
    ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), 0);
    writer.PutField(2, record.data(), reinterpret_cast<const std::uint8_t*>("Geändert"));
    writer.ModifyRecord(record.data());
    ASSERT_TRUE(cursor.SetToRecordNumber(4));
    ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), 0);
    writer.DeleteRecord(record.data());
    EXPECT_EQ(cursor.RecordCount(), 4);

    std::vector<std::string> names;
    // The text starts one byte after the field's Offset.
    const std::uint16_t nameOffset = cursor.GetFieldDefinitionByPos(2)->Offset + 1;
    cursor.SetToBegin();
    // Any result other than 0 ends the loop, so a read that failed early would show up as a
    // shorter list.
    while (cursor.GetNextRecord(record.data()) == 0)
        names.push_back(reinterpret_cast<const char*>(record.data() + nameOffset));
    // The edited row keeps its place, and "Name 4" is missing because record 4 was deleted.
    EXPECT_EQ(names, (std::vector<std::string>{"Name 1", "Geändert", "Name 3", "Name 5"}));
}

TEST(RecordRequestsTest, RecordBlocksReadWhatIsThereAndBadCountsAreRefused)
{
    DatabaseServer fixture(NumberedAdressen(20));
    // Not "leser", whose writes are answered with 11288: the write requests in the table below are
    // to be refused for their contents.
    RecordConnection connection(fixture, "Admin", "ZRWatch");
    ASSERT_EQ(connection.OpenResult, 0);
    TQUELDAWireCodec& codec = connection.Codec();
    // Reading on from record 15 of 20 leaves 5 records for a block of 50.
    ASSERT_EQ(connection.Exchange(REQUEST_SETTORECNO, [&] { codec.PackValue<std::int32_t>(15); }), 0);
    ASSERT_EQ(connection.Exchange(REQUEST_READNEXTRECORDBLOCK, [&] { codec.PackValue<std::int32_t>(50); }), 0);
    // Exchange returns 0 although the block is short; the reply's first value tells the
    // difference. It is 8706 here and 0 at the end of this test, where 3 records are asked for and
    // 20 exist.
    EXPECT_EQ(codec.UnpackValue<std::uint16_t>(), 8706);
    // Replies are unpacked in sequence, so these ten items have to be passed over to reach the
    // record count.
    for (int i = 0; i < 10; ++i)
        codec.SkipUnpack();
    const auto read = codec.UnpackValue<std::int32_t>();
    EXPECT_EQ(read, 5) << "records 16 to 20";
    // What is left of the reply is an upper bound for the next item; Unpack returns the length it
    // really had.
    std::string records(static_cast<std::size_t>(codec.RemainingReplySize()), '\0');
    const std::int32_t recordBytes = codec.Unpack(records.data(), static_cast<std::int32_t>(records.size()));
    EXPECT_EQ(recordBytes % read, 0);
    std::string bookmarks(static_cast<std::size_t>(codec.RemainingReplySize()), '\0');
    // For 5 records this is 5 * 5 = 25 bytes.
    EXPECT_EQ(codec.Unpack(bookmarks.data(), static_cast<std::int32_t>(bookmarks.size())), read * 5)
        << "bookmarks (keys of the primary index on ID) for exactly the records read";

    const std::string few(16, '\0');
    struct {
        const char* name;
        std::uint16_t code;
        std::function<void()> items;
    } bad[] = {
        {"negative block", REQUEST_READFIRSTRECORDBLOCK, [&] { codec.PackValue<std::int32_t>(-1); }},
        {"block larger than a message", REQUEST_READNEXTRECORDBLOCK,
         [&] { codec.PackValue<std::int32_t>(0x7FFFFFFF); }},
        {"absolute block too large", REQUEST_READABSOLUTERECORDBLOCK,
         [&] {
             codec.PackValue<std::int32_t>(1);
             codec.PackValue<std::int32_t>(0x40000000);
         }},
        {"refresh of more records than sent", REQUEST_REFRESHRECORDBLOCK,
         [&] {
             // 100000 records are claimed, but each of the two items holds 16 bytes, less than one
             // byte per record.
             codec.PackValue<std::int32_t>(100000);
             codec.Pack(few.data(), 16);
             codec.Pack(few.data(), 16);
         }},
        {"delete of more records than sent", REQUEST_DELETERECORDBLOCK,
         [&] {
             codec.PackValue<std::int32_t>(3);
             codec.Pack(few.data(), 16);
             codec.Pack(few.data(), 12);
         }},
        {"BLOB changes beyond the request", REQUEST_APPENDRECORD,
         [&] {
             // Same layout as the append in the first test, but the closing count claims 268435456
             // BLOB changes and none follows.
             connection.PackPosition();
             codec.Pack(few.data(), 0);
             codec.PackBool(true);
             codec.PackValue<std::int32_t>(0x10000000);
         }},
        {"a BLOB change longer than what is left", REQUEST_MODIFYRECORD,
         [&] {
             connection.PackPosition();
             codec.Pack(few.data(), 0);
             codec.PackBool(true);
             codec.PackBool(true);
             // One change is announced, and the items after it begin that change. The last one
             // gives a length of 1 << 30 bytes, with no data behind it.
             codec.PackValue<std::int32_t>(1);
             codec.PackValue<std::int32_t>(1);
             codec.PackBool(false);
             codec.PackValue<std::int32_t>(1 << 30);
         }},
        {"a record longer than the record size", REQUEST_GETCURRECORD,
         [&] {
             connection.PackPosition();
             const std::string longer(4096, 'x');
             codec.Pack(longer.data(), static_cast<std::int32_t>(longer.size()));
             codec.PackBool(false);
         }},
    };
    // All cases share one connection, so each one also shows that the session survived the
    // refusals before it.
    for (const auto& c : bad)
        EXPECT_EQ(connection.Exchange(c.code, c.items), 15002) << c.name;
    // The same request as the "negative block" case, now with a count that can be served.
    EXPECT_EQ(connection.Exchange(REQUEST_READFIRSTRECORDBLOCK, [&] { codec.PackValue<std::int32_t>(3); }), 0)
        << "the session goes on";
    EXPECT_EQ(codec.UnpackValue<std::uint16_t>(), 0);
}
