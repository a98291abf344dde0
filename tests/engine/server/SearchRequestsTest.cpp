// Find, range, filter and BLOB requests against the real server: a callback
// filter asks the client about each record while the session serves only
// the requests allowed during a callback; LOCATE's field list and the BLOB
// counts are checked before use, the session going on after a refusal.
#include "tests/engine/server/DatabaseServer.h"

#include "engine/expr/tokens/ExprPacked.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

// A raw connection with a cursor open on "Adressen", standing on its first
// record, whose image (with the memo's reference) it keeps.
class SearchConnection {
public:
    // Each step needs a value from the reply before it: the database handle to create the cursor,
    // the cursor handle to open it. Each handle is unpacked before the next request, because one
    // codec serves the whole connection.
    explicit SearchConnection(DatabaseServer& Fixture) : Connection(Fixture.server.Port())
    {
        Connection.Connect();
        Connection.Login("Admin", "ZRWatch");
        Call(REQUEST_OPENDATADIR, false, [&] {
            Codec().PackString("Daten");
            Codec().PackBool(false);
        });
        Database = Codec().UnpackValue<std::int32_t>();
        Call(REQUEST_CREATECURSOR, false, [&] { Codec().PackValue<std::int32_t>(Database); });
        Cursor = Codec().UnpackValue<std::int32_t>();
        // The result is kept for the tests to assert on, since a fatal assertion cannot be used in
        // a constructor.
        OpenResult = Call(REQUEST_OPENCURSOR, true, [&] {
            Codec().PackString("Adressen");
            Codec().PackBool(false);
            Codec().PackBool(false);
        });
        Call(REQUEST_SETTORECNO, true, [&] { Codec().PackValue<std::int32_t>(1); });
        Call(REQUEST_GETCURRECORD, true, [&] {
            PackPosition();
            Codec().Pack(Record.data(), 0);
            Codec().PackBool(false);
        });
        // One number and ten further items come before the record's image in this reply. They have
        // to be taken in order to reach it.
        Codec().UnpackValue<std::uint16_t>();
        for (int i = 0; i < 10; ++i)
            Codec().SkipUnpack();
        // The rest of the reply is an upper bound for the image. Unpack then returns the true
        // length and the second resize cuts the buffer to it.
        Record.resize(static_cast<std::size_t>(Codec().RemainingReplySize()));
        Record.resize(static_cast<std::size_t>(Codec().Unpack(Record.data(), static_cast<std::int32_t>(Record.size()))));
    }
    TQUELDAWireCodec& Codec() { return Connection.Codec(); }
    // Sends one request and returns its result code, leaving the reply in the codec for the caller
    // to unpack. Requests on a cursor carry its handle as the first item, before whatever Items
    // packs.
    int Call(std::uint16_t Code, bool OnCursor, const std::function<void()>& Items)
    {
        const int result = Connection.Exchange(Code, [&] {
            if (OnCursor)
                Codec().PackValue<std::int32_t>(Cursor);
            Items();
        });
        // Set before the caller unpacks the reply. Code that goes around Call, such as the
        // callback loop below, has to set the version itself.
        Codec().SetPeerVersion(44800);
        return result;
    }
    // The three items that requests depending on the cursor's position carry right after the
    // handle. The expression filter test packs the same three by hand.
    void PackPosition()
    {
        Codec().PackValue<std::int32_t>(0);
        Codec().PackBool(false);
        Codec().PackBool(false);
    }
    void PackRecord() { Codec().Pack(Record.data(), static_cast<std::int32_t>(Record.size())); }

    RawConnection Connection;
    std::int32_t Database = 0;
    std::int32_t Cursor = 0;
    int OpenResult = -1;
    // One byte rather than none, so that data() points at storage when the constructor packs an
    // item of length zero.
    std::vector<std::uint8_t> Record = std::vector<std::uint8_t>(1);
};

// The counts expected below depend on these six rows: three even record numbers, and four rows
// with an ID above 2. The memo of the first row has 5 bytes, from which the BLOB test works out
// its sizes.
std::vector<AdressenRow> SearchRows()
{
    std::vector<AdressenRow> rows = NumberedAdressen(6);
    rows[0].Notiz = "Hallo";
    return rows;
}

} // namespace

TEST(SearchRequestsTest, CallbackFilterAsksTheClientWhileTheSessionServesOnlyCallbackRequests)
{
    DatabaseServer fixture(SearchRows());
    SearchConnection c(fixture);
    ASSERT_EQ(c.OpenResult, 0);
    ASSERT_EQ(c.Call(REQUEST_ADDCALLBACKFILTER, true,
                     [&] {
                         c.Codec().PackBool(false);
                         c.Codec().PackBool(false);
                     }),
              0);
    const auto filter = c.Codec().UnpackValue<std::int32_t>();
    // Sent without waiting for a final result: the server answers the activation with questions
    // first, and the result of the activation itself arrives only after the last of them.
    ASSERT_TRUE(c.Connection.Send(REQUEST_ACTIVATEFILTER, [&] {
        c.Codec().PackValue<std::int32_t>(c.Cursor);
        c.PackPosition();
        c.Codec().PackValue<std::int32_t>(filter);
    }));
    ASSERT_EQ(c.Connection.Read(), TQUELDAReadResult::Received);
    // 11284 marks a question from the server instead of a finished request. Its items are the kind
    // of callback, one item skipped here, the record number and the cursor.
    ASSERT_EQ(c.Codec().GetResultCode(), 11284) << "the server asks about the first record";
    EXPECT_EQ(c.Codec().UnpackValue<std::uint16_t>(), QUELDA_CALLBACK_FILTER);
    c.Codec().SkipUnpack();
    // Kept in a variable because the two requests below replace the reply in the codec, and the
    // first answer in the loop still needs this number.
    std::int32_t recordNumber = c.Codec().UnpackValue<std::int32_t>();
    EXPECT_EQ(c.Codec().UnpackValue<std::int32_t>(), c.Cursor) << "the cursor the record belongs to";

    // Meanwhile the session answers the requests allowed in a callback and
    // refuses the others without giving up the filter.
    EXPECT_EQ(c.Connection.Exchange(REQUEST_GETDATETIME), 0);
    c.Codec().SetPeerVersion(44800);
    EXPECT_GT(c.Codec().UnpackValue<double>(), 40000.0);
    // The same code, 11308, answers GETFILTEROPTIMIZELEVEL in the next test. The refusal must
    // leave the pending question open, since the loop below goes on to answer it.
    EXPECT_EQ(c.Connection.Exchange(REQUEST_OPENCURSOR,
                                    [&] {
                                        c.Codec().PackValue<std::int32_t>(c.Cursor);
                                        c.Codec().PackString("Adressen");
                                        c.Codec().PackBool(false);
                                        c.Codec().PackBool(false);
                                    }),
              11308);

    // The client lets the records with even numbers pass.
    int asked = 1;
    int result = 11284;
    // Each answer brings either the next question or the final reply to the activation. Any result
    // other than 11284 ends the loop, with the items of that reply still to be unpacked.
    for (;;) {
        ASSERT_TRUE(c.Connection.Send(REQUEST_CALLBACKRESPONSE, [&] { c.Codec().PackBool(recordNumber % 2 == 0); }));
        ASSERT_EQ(c.Connection.Read(), TQUELDAReadResult::Received);
        c.Codec().SetPeerVersion(44800);
        result = c.Codec().GetResultCode();
        if (result != 11284)
            break;
        ++asked;
        EXPECT_EQ(c.Codec().UnpackValue<std::uint16_t>(), QUELDA_CALLBACK_FILTER);
        c.Codec().SkipUnpack();
        recordNumber = c.Codec().UnpackValue<std::int32_t>();
        EXPECT_EQ(c.Codec().UnpackValue<std::int32_t>(), c.Cursor);
    }
    ASSERT_EQ(result, 0);
    // A lower bound: each of the six records has to be asked about, but the server may ask about
    // one more than once.
    EXPECT_GE(asked, 6);
    // One number and two items stand before the record count in the reply to an activation.
    c.Codec().UnpackValue<double>();
    c.Codec().SkipUnpack();
    c.Codec().SkipUnpack();
    // Records 2, 4 and 6 passed.
    EXPECT_EQ(c.Codec().UnpackValue<std::int32_t>(), 3) << "the record count of the view";
}

TEST(SearchRequestsTest, LocateFieldsAndBlobCountsAreCheckedBeforeUse)
{
    DatabaseServer fixture(SearchRows());
    SearchConnection c(fixture);
    ASSERT_EQ(c.OpenResult, 0);
    // Sends the count separately from the list, so a test can make the two disagree. The values to
    // search for come from the record image, which is the first record's own.
    const auto locate = [&](std::uint16_t Count, std::vector<std::uint16_t> Fields) {
        // 256 bytes hold 128 field numbers of two bytes each, so a count of 129 is the first that
        // goes beyond the list. Entries not given stay 0.
        std::uint8_t list[256] = {};
        for (std::size_t i = 0; i < Fields.size(); ++i)
            rtl::PutLE<std::uint16_t>(list, sizeof(list), i * 2, Fields[i]);
        return c.Call(REQUEST_LOCATE, true, [&] {
            c.PackPosition();
            c.Codec().PackValue<std::uint16_t>(Count);
            c.Codec().Pack(list, sizeof(list));
            c.PackRecord();
            c.Codec().PackBool(false);
            c.Codec().PackValue<std::uint16_t>(0);
            c.Codec().PackBool(false);
        });
    };
    EXPECT_EQ(locate(129, {2}), 15002) << "more than the list holds";
    EXPECT_EQ(locate(1, {0}), 15002) << "no field 0";
    // Field 2 is valid and 99 is not: one bad entry refuses the whole request.
    EXPECT_EQ(locate(2, {2, 99}), 15002) << "a field the table does not have";
    // The same bad numbers 99 and 0 stand after the two counted entries here and do no harm. That
    // this call succeeds also shows that the session outlived the three refusals.
    EXPECT_EQ(locate(2, {2, 3, 99, 0}), 0) << "entries after the count are not read";
    EXPECT_EQ(c.Codec().UnpackValue<std::uint8_t>(), 1) << "the record's own values are found";
    EXPECT_EQ(c.Call(REQUEST_GETFILTEROPTIMIZELEVEL, true, [] {}), 11308);
    EXPECT_EQ(c.Call(REQUEST_ADDEXPRFILTER, true,
                     [&] {
                         // Claims a tree of 1 GB and sends a single byte, so the size has to be
                         // compared with what arrived before anything relies on it.
                         c.Codec().PackValue<std::int32_t>(1 << 30);
                         c.Codec().Pack("x", 1);
                     }),
              15002)
        << "a tree size beyond the request";

    ASSERT_EQ(c.Call(REQUEST_OPENBLOB, true,
                     [&] {
                         c.Codec().PackValue<std::uint16_t>(4);
                         c.PackRecord();
                         // Opened for writing because the PUTBLOB requests below change the value.
                         c.Codec().PackValue<std::uint8_t>(TQUELDACursor::BlobModeReadWrite);
                         c.Codec().PackBool(false);
                         c.Codec().PackBool(false);
                     }),
              0);
    // The reply carries the record's image as it is after the open. It replaces the old one,
    // because the BLOB requests that follow send the image back to the server.
    c.Record.resize(static_cast<std::size_t>(c.Codec().Unpack(c.Record.data(), static_cast<std::int32_t>(c.Record.size()))));
    EXPECT_EQ(c.Codec().UnpackValue<std::int32_t>(), 5);
    EXPECT_EQ(c.Codec().UnpackString(), "Hallo") << "the value comes with the open";
    // Reads Count bytes from Offset of field 4, the memo. On success the reply holds the number of
    // bytes read and then the bytes.
    const auto getBlob = [&](std::int32_t Offset, std::int32_t Count) {
        return c.Call(REQUEST_GETBLOB, true, [&] {
            c.Codec().PackValue<std::uint16_t>(4);
            c.PackRecord();
            c.Codec().PackValue<std::int32_t>(Offset);
            c.Codec().PackValue<std::int32_t>(Count);
            c.Codec().PackBool(false);
        });
    };
    // Offset 1 plus this count no longer fits a signed 32-bit number, so the sum cannot serve as
    // the limit. What remains of the 5 bytes is 4.
    ASSERT_EQ(getBlob(1, 0x7FFFFFFF), 0) << "a count beyond the value reads what is there";
    EXPECT_EQ(c.Codec().UnpackValue<std::int32_t>(), 4);
    EXPECT_EQ(c.Codec().UnpackString(), "allo");
    EXPECT_EQ(getBlob(0, -1), 15002);
    EXPECT_EQ(getBlob(-3, 2), 15002);
    EXPECT_EQ(c.Call(REQUEST_PUTBLOB, true,
                     [&] {
                         c.Codec().PackValue<std::uint16_t>(4);
                         c.PackRecord();
                         c.Codec().PackValue<std::int32_t>(0);
                         // Claims 256 MB with 3 bytes behind it. The refusal must leave the value
                         // as it was, or the size at the end would not come out at 11.
                         c.Codec().PackValue<std::int32_t>(1 << 28);
                         c.Codec().Pack("abc", 3);
                         c.Codec().PackBool(false);
                     }),
              15002)
        << "data shorter than its count";
    ASSERT_EQ(c.Call(REQUEST_PUTBLOB, true,
                     [&] {
                         c.Codec().PackValue<std::uint16_t>(4);
                         c.PackRecord();
                         // Offset 5 is the end of the present value, so the 6 bytes are appended:
                         // 5 + 6 = 11.
                         c.Codec().PackValue<std::int32_t>(5);
                         c.Codec().PackValue<std::int32_t>(6);
                         c.Codec().Pack(" Welt!", 6);
                         c.Codec().PackBool(false);
                     }),
              0);
    ASSERT_EQ(c.Call(REQUEST_GETBLOBSIZE, true,
                     [&] {
                         c.Codec().PackValue<std::uint16_t>(4);
                         c.PackRecord();
                         c.Codec().PackBool(false);
                     }),
              0);
    EXPECT_EQ(c.Codec().UnpackValue<std::int32_t>(), 11);
}

TEST(SearchRequestsTest, ExpressionFiltersOfOlderClientsCarryTheSpareByte)
{
    DatabaseServer fixture(SearchRows());
    // The packed tree of "ID > 2" as the client's cursor prepares it.
    std::vector<std::uint8_t> packed;
    {
        // A local session stands in for the client: it opens the same folder directly and parses
        // the expression, since the request carries a packed tree and not the text.
        auto session = std::make_unique<TQUELDASessionManager>(GetEngineManager(), TQUELDADatabaseManager::Factory());
        auto& database =
            static_cast<TQUELDADatabaseManager&>(*session->OpenDatabase("Pack", fixture.Folder(), false, false, false));
        {
            // The inner block ends the cursor and its link before the database they use is closed.
            TQUELDACursorDatabaseLink link(database);
            TQUELDACursor cursor(link);
            cursor.SetTableName("Adressen");
            cursor.OpenCursor();
            std::int32_t filter = 0;
            cursor.AddFilter("ID > 2", nullptr, false, {}, false, false, false, false, filter);
            // The tokens are there once the filter has been added; it need not be activated.
            PackExprTree(cursor.FindFilter(filter)->FFilterTokens, packed);
            cursor.CloseCursor();
        }
        session->CloseDatabase(&database, false);
    }
    // 41000 lies below the change of layout, 41100 is the first version after it and 44800 is the
    // one used by the other tests here. Each gets a connection of its own, as the version is given
    // on connecting.
    for (std::int64_t version : {41000, 41100, 44800}) {
        RawConnection connection(fixture.server.Port());
        ASSERT_GT(connection.Connect(version), 0);
        ASSERT_EQ(connection.Login("Admin", "ZRWatch"), 0);
        TQUELDAWireCodec& codec = connection.Codec();
        ASSERT_EQ(connection.Exchange(REQUEST_OPENDATADIR,
                                      [&] {
                                          codec.PackString("Daten");
                                          codec.PackBool(false);
                                      }),
                  0);
        const auto database = codec.UnpackValue<std::int32_t>();
        ASSERT_EQ(connection.Exchange(REQUEST_CREATECURSOR, [&] { codec.PackValue<std::int32_t>(database); }), 0);
        const auto cursor = codec.UnpackValue<std::int32_t>();
        ASSERT_EQ(connection.Exchange(REQUEST_OPENCURSOR,
                                      [&] {
                                          codec.PackValue<std::int32_t>(cursor);
                                          codec.PackString("Adressen");
                                          codec.PackBool(false);
                                          codec.PackBool(false);
                                      }),
                  0);
        ASSERT_EQ(connection.Exchange(REQUEST_ADDEXPRFILTER,
                                      [&] {
                                          codec.PackValue<std::int32_t>(cursor);
                                          // The size goes first and matches the bytes that follow,
                                          // unlike in the test above, where it is refused.
                                          codec.PackValue<std::int32_t>(static_cast<std::int32_t>(packed.size()));
                                          codec.Pack(packed.data(), static_cast<std::int32_t>(packed.size()));
                                          codec.PackBool(true);
                                          codec.PackBool(false);
                                          // Version 41000 sends four flags and the others three. A
                                          // server that drew the line at another version would
                                          // look for a flag that is not there or take the wrong
                                          // one for the last.
                                          if (version < 41100)
                                              codec.PackBool(false);
                                          // calculate costs; a newer client's spare byte would be read here
                                          codec.PackBool(false);
                                      }),
                  0)
            << version;
        const auto filter = codec.UnpackValue<std::int32_t>();
        EXPECT_EQ(codec.UnpackValue<std::uint8_t>(), 2) << "an index serves ID > 2 fully";
        ASSERT_EQ(connection.Exchange(REQUEST_ACTIVATEFILTER,
                                      [&] {
                                          codec.PackValue<std::int32_t>(cursor);
                                          // These three items are what PackPosition sends for the
                                          // other tests.
                                          codec.PackValue<std::int32_t>(0);
                                          codec.PackBool(false);
                                          codec.PackBool(false);
                                          codec.PackValue<std::int32_t>(filter);
                                      }),
                  0)
            << version;
        codec.UnpackValue<double>();
        codec.SkipUnpack();
        codec.SkipUnpack();
        EXPECT_EQ(codec.UnpackValue<std::int32_t>(), 4) << version << ": records 3 to 6";
    }
}
