// The server thread reads requests through the connection's receive buffer:
// a request that arrives split at any byte boundary, and several requests
// that arrive in one segment, are each answered in order; a frame whose
// announced size is beyond the bound closes the connection unread even when
// a large part of its body arrived with it, before and after the login.
#include "tests/engine/server/ServerTestSupport.h"

#include <gtest/gtest.h>

using namespace kvx::test;

TEST(BufferedRequestsTest, RequestsSplitAtEveryByteOrSentTogetherAreEachAnswered)
{
    ServerUnderTest server;
    RawConnection raw(server.Port());
    ASSERT_GT(raw.Connect(), 0);
    ASSERT_EQ(raw.Login("Admin", "ZRWatch"), 0);
    const int expected = raw.Exchange(REQUEST_GETSERVERNAME);
    ASSERT_EQ(expected, 0);
    const std::string name = raw.Codec().UnpackString();
    EXPECT_EQ(name, "TestServer");
    const std::string request = RawRequestBytes(REQUEST_GETSERVERNAME, {});
    ASSERT_EQ(request.size(), 32u);
    for (std::size_t split = 1; split < request.size(); ++split) {
        ASSERT_TRUE(raw.SendBytes(request.substr(0, split)));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(raw.SendBytes(request.substr(split)));
        ASSERT_EQ(raw.Read(), TQUELDAReadResult::Received) << "split at " << split;
        EXPECT_EQ(raw.Codec().GetResultCode(), expected) << "split at " << split;
        EXPECT_EQ(raw.Codec().UnpackString(), name) << "split at " << split;
    }
    // Three requests in one segment, the last split across a second one.
    ASSERT_TRUE(raw.SendBytes(request + request + request.substr(0, 5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(raw.SendBytes(request.substr(5)));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(raw.Read(), TQUELDAReadResult::Received) << "request " << i;
        EXPECT_EQ(raw.Codec().GetResultCode(), expected) << "request " << i;
        EXPECT_EQ(raw.Codec().UnpackString(), name) << "request " << i;
    }
    // Nothing more was answered.
    EXPECT_EQ(raw.Read(50), TQUELDAReadResult::TimedOut);
}

TEST(BufferedRequestsTest, AnOversizedFrameClosesTheConnectionUnreadWithItsBodyBehindIt)
{
    ServerUnderTest server;
    server.Manager().SetMaxRequestSize(1024 * 1024);
    for (const bool login : {false, true}) {
        RawConnection raw(server.Port());
        ASSERT_GT(raw.Connect(), 0);
        if (login) {
            ASSERT_EQ(raw.Login("Admin", "ZRWatch"), 0);
        }
        const std::int32_t announced = login ? 1024 * 1024 + 8 : 65544;
        // The frame and 40,000 bytes of the body in one segment.
        std::string bytes = RawRequestBytes(REQUEST_GETSERVERNAME, {}).substr(0, 20);
        rtl::PutLE<std::int32_t>(bytes.data(), 20, 16, announced);
        bytes.append(40000, 'x');
        ASSERT_TRUE(raw.SendBytes(bytes));
        EXPECT_TRUE(raw.ClosedByServer()) << (login ? "after login" : "before login");
        const std::string limit = login ? "1048576" : "65536";
        EXPECT_TRUE(WaitUntil([&] {
            return server.Logged("Request too large (" + std::to_string(announced) + " bytes, at most " + limit +
                                 "), connection closed");
        }, 10)) << (login ? "after login" : "before login");
    }
    // A fresh connection is served.
    RawConnection fresh(server.Port());
    ASSERT_GT(fresh.Connect(), 0);
    ASSERT_EQ(fresh.Login("Admin", "ZRWatch"), 0);
    EXPECT_EQ(fresh.Exchange(REQUEST_GETSERVERNAME), 0);
}
