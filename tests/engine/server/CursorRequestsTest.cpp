// Cursor and navigation requests against the real server: the table
// description goes out with the first open of a table only and tells a
// reader the table is read-only, read-ahead returns its groups up to the
// first non-zero result, and the engine's remote cursor reads a table in
// both directions as a local one does.
#include "tests/engine/server/DatabaseServer.h"
#include "tests/support/EngineErrorExpect.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

// A raw connection logged in with a database and helpers for cursor requests.
class CursorConnection {
public:
    // Once constructed, the object is ready to create cursors: it connects, logs in and opens
    // "Daten", and the integer in that last reply becomes the database handle that CreateCursor
    // sends. The result codes of these steps aren't checked here, so a failed setup shows only in
    // a later assertion.
    CursorConnection(DatabaseServer& Fixture, const std::string& User, const std::string& Password)
        : FConnection(Fixture.server.Port())
    {
        FConnection.Connect();
        FConnection.Login(User, Password);
        FConnection.Exchange(REQUEST_OPENDATADIR, [&] {
            Codec().PackString("Daten");
            Codec().PackBool(false);
        });
        Database = Codec().UnpackValue<std::int32_t>();
    }
    TQUELDAWireCodec& Codec() { return FConnection.Codec(); }
    // Sends one request and leaves its reply in the codec for the caller to unpack. The peer
    // version is set after the exchange returns and before the caller takes an item from the
    // reply.
    int Exchange(std::uint16_t Code, const std::function<void()>& Items)
    {
        const int result = FConnection.Exchange(Code, Items);
        Codec().SetPeerVersion(44800);
        return result;
    }
    // Returns the cursor handle from the reply and drops the request's result code; a failure
    // shows when the handle is used.
    std::int32_t CreateCursor()
    {
        Exchange(REQUEST_CREATECURSOR, [&] { Codec().PackValue<std::int32_t>(Database); });
        return Codec().UnpackValue<std::int32_t>();
    }
    // The items of the rest of the reply.
    std::vector<std::string> Items()
    {
        std::vector<std::string> items;
        // Unpacking consumes the reply, so a second call without a new exchange finds nothing
        // left. Fewer than four remaining bytes end the loop.
        while (Codec().RemainingReplySize() >= 4) {
            std::string item(static_cast<std::size_t>(std::max(Codec().RemainingReplySize(), 1)), '\0');
            // The buffer is as large as the whole rest of the reply, so it has room for the next
            // item whatever its length; the count that Unpack returns then cuts it to the item's
            // real size.
            item.resize(static_cast<std::size_t>(Codec().Unpack(item.data(), static_cast<std::int32_t>(item.size()))));
            items.push_back(item);
        }
        return items;
    }
    // Opens Adressen on the cursor; the reply's items.
    std::vector<std::string> Open(std::int32_t Cursor, int& Result)
    {
        Result = Exchange(REQUEST_OPENCURSOR, [&] {
            Codec().PackValue<std::int32_t>(Cursor);
            Codec().PackString("Adressen");
            Codec().PackBool(false);
            Codec().PackBool(false);
        });
        // A refused open gives an empty list, so callers check Result before they index into the
        // items.
        return Result == 0 ? Items() : std::vector<std::string>{};
    }
    std::int32_t Database = 0;

private:
    RawConnection FConnection;
};

// An item that isn't exactly four bytes long gives -1, which makes a comparison with an expected
// record number fail instead of reading past a short item.
std::int32_t CursorItemValue(const std::string& Item)
{
    return Item.size() == 4 ? rtl::GetLE<std::int32_t>(Item.data(), 4, 0) : -1;
}

} // namespace

TEST(CursorRequestsTest, TheTableDescriptionComesWithTheFirstOpenAndShowsTheReadersRights)
{
    DatabaseServer fixture(NumberedAdressen(3));
    struct {
        const char* user;
        const char* password;
        char readOnly;
    } cases[] = {{"Admin", "ZRWatch", 0}, {"leser", "lesen", 1}};
    // Both users share one server but each gets a new connection, so the second pass also shows
    // that the description goes out again to another connection.
    for (const auto& c : cases) {
        CursorConnection connection(fixture, c.user, c.password);
        int result = -1;
        const std::vector<std::string> first = connection.Open(connection.CreateCursor(), result);
        ASSERT_EQ(result, 0) << c.user;
        // read-only, marked read-only, data header, password, 4 fields,
        // index header, 2 indexes, full-text index, BLOB header; the state
        // block (10) and the index position.
        ASSERT_EQ(first.size(), 13u + 10u + 1u) << c.user;
        // Compares a single byte, which is NUL for Admin and 1 for the reader.
        EXPECT_EQ(first[0], std::string(1, c.readOnly)) << c.user;
        EXPECT_EQ(first[2].size(), 512u);
        EXPECT_EQ(first[4].size(), 768u);
        // The 13 description items have indexes 0 to 12, so the state block starts at 13 and its
        // third item is the count. The explicit length keeps the NUL bytes of the little-endian 3.
        EXPECT_EQ(first[13 + 2], std::string("\x03\x00\x00\x00", 4)) << "record count";
        // The first cursor is still open on this connection. Only the state block and the index
        // position remain: 10 + 1 = 11 items.
        const std::vector<std::string> second = connection.Open(connection.CreateCursor(), result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(second.size(), 11u) << c.user << ": a second cursor on the table gets no table description";
    }
}

TEST(CursorRequestsTest, ReadAheadStopsAfterTheFirstGroupThatIsNotZero)
{
    DatabaseServer fixture(NumberedAdressen(13));
    CursorConnection connection(fixture, "Admin", "ZRWatch");
    const std::int32_t cursor = connection.CreateCursor();
    int result = -1;
    connection.Open(cursor, result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(connection.Exchange(REQUEST_SETTORECNO,
                                  [&] {
                                      connection.Codec().PackValue<std::int32_t>(cursor);
                                      connection.Codec().PackValue<std::int32_t>(10);
                                  }),
              0);
    // Taken out before the next exchange, because items 7 to 9 are sent back as the position to
    // read from.
    const std::vector<std::string> state = connection.Items();
    ASSERT_EQ(state.size(), 10u);
    EXPECT_EQ(CursorItemValue(state[0]), 10);
    ASSERT_EQ(connection.Exchange(REQUEST_GETNEXTRECORD,
                                  [&] {
                                      connection.Codec().PackValue<std::int32_t>(cursor);
                                      connection.Codec().Pack(state[7].data(), static_cast<std::int32_t>(state[7].size()));
                                      connection.Codec().Pack(state[8].data(), 1);
                                      connection.Codec().Pack(state[9].data(), 1);
                                      // Asks for ten records from record 10 of 13, so the table
                                      // ends before the count is reached.
                                      connection.Codec().PackValue<std::int32_t>(10);
                                  }),
              0);
    const std::vector<std::string> groups = connection.Items();
    // A group is 12 items long, with its result code first and the record number second. The size
    // must be asserted before the loop below indexes up to item 37.
    ASSERT_EQ(groups.size(), 4u * 12u) << "three records and the end";
    std::vector<int> results;
    std::vector<std::int32_t> recordNumbers;
    for (std::size_t g = 0; g < 4; ++g) {
        results.push_back(rtl::GetLE<std::uint16_t>(groups[g * 12].data(), 2, 0));
        recordNumbers.push_back(CursorItemValue(groups[g * 12 + 1]));
    }
    // The fourth group carries the end-of-table result and still names record 13, and no group
    // follows it although ten were requested.
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 8706}));
    EXPECT_EQ(recordNumbers, (std::vector<std::int32_t>{11, 12, 13, 13}));

    // A count the request cannot be served for is an error; the session goes on.
    for (std::int32_t bad : {0, -5, 0x7FFFFFFF}) {
        EXPECT_EQ(connection.Exchange(REQUEST_GETNEXTRECORD,
                                      [&] {
                                          connection.Codec().PackValue<std::int32_t>(cursor);
                                          connection.Codec().Pack(state[7].data(), 4);
                                          connection.Codec().Pack(state[8].data(), 1);
                                          connection.Codec().Pack(state[9].data(), 1);
                                          connection.Codec().PackValue<std::int32_t>(bad);
                                      }),
                  15002)
            << bad;
    }
    // A valid request on the same cursor succeeds after the three refusals, which shows that
    // connection and cursor are still usable.
    EXPECT_EQ(connection.Exchange(REQUEST_SETTOBEGIN, [&] { connection.Codec().PackValue<std::int32_t>(cursor); }), 0);
    EXPECT_EQ(connection.Exchange(REQUEST_SETTOBEGIN, [&] { connection.Codec().PackValue<std::int32_t>(4711); }), 11308)
        << "an unknown cursor";
    EXPECT_EQ(connection.Exchange(REQUEST_CREATECURSOR, [&] { connection.Codec().PackValue<std::int32_t>(4711); }),
              11308)
        << "an unknown database";
}

TEST(CursorRequestsTest, RemoteCursorReadsBothWaysWithReadAhead)
{
    DatabaseServer fixture(NumberedAdressen(25));
    auto client = fixture.Client();
    TQUELDADatabaseManager& daten = DatabaseServer::Daten(*client);
    TQUELDACursorDatabaseLink link(daten);
    // With 25 records, 1 fetches singly, 7 leaves a last batch of four (3 * 7 = 21) and 30 is more
    // than the table holds.
    for (std::int32_t readAhead : {1, 7, 30}) {
        TQUELDACursor cursor(link);
        cursor.SetTableName("Adressen");
        cursor.OpenCursor();
        cursor.SetRecordsToRead(readAhead);
        std::vector<std::uint8_t> record(cursor.RecordSize());
        // Field positions count from 1, and the value starts one byte after the field's offset in
        // the record buffer.
        const std::uint16_t idOffset = cursor.GetFieldDefinitionByPos(1)->Offset + 1;
        // Reads the shared buffer at the time of the call, so it gives the ID of the record
        // fetched last.
        const auto id = [&] { return rtl::GetLE<std::int32_t>(record.data(), record.size(), idOffset); };
        std::vector<std::int32_t> forward, backward;
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0)
            forward.push_back(id());
        EXPECT_TRUE(cursor.IsEOF());
        // Starts from the end that the forward loop ran into, so the first record read back must
        // be 25, neither skipped nor missing.
        while (cursor.GetPriorRecord(record.data()) == 0)
            backward.push_back(id());
        EXPECT_TRUE(cursor.IsBOF());
        std::vector<std::int32_t> expected;
        for (std::int32_t i = 1; i <= 25; ++i)
            expected.push_back(i);
        EXPECT_EQ(forward, expected) << readAhead;
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(backward, expected) << readAhead;

        // Moves between reads discard what was read ahead.
        ASSERT_TRUE(cursor.SetToRecordNumber(5));
        ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), 0);
        EXPECT_EQ(id(), 5) << readAhead;
        // The read must continue from record 5 and not from records buffered during the backward
        // pass.
        ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
        EXPECT_EQ(id(), 6) << readAhead;
        std::vector<std::uint8_t> bookmark(cursor.BookmarkSize());
        // The bookmark must stand for record 6, the one last handed to the caller, even when a
        // read-ahead of 7 or 30 has fetched records beyond it.
        cursor.GetBookmark(bookmark.data());
        // Leaves the bookmarked place, so that the return to record 6 below can only come from the
        // bookmark.
        cursor.SetToEnd();
        ASSERT_EQ(cursor.GetPriorRecord(record.data()), 0);
        EXPECT_EQ(id(), 25) << readAhead;
        EXPECT_TRUE(cursor.SetToBookmark(bookmark.data(), false));
        ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), 0);
        EXPECT_EQ(id(), 6) << readAhead;
        EXPECT_GT(cursor.TableSize(), 0);
        cursor.CloseCursor();
        EXPECT_EQ(cursor.Description(), "Adressen") << "the data header of the closed table";
    }
}
