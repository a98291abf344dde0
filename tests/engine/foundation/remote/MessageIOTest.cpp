// Reading messages through the connection's receive buffer (MessageIO over
// the socket wrapper, on loopback): a message that arrives split at any byte
// boundary is read whole, several messages that arrive in one segment are
// read one by one (a large body among them), a frame whose announced size
// is beyond the reader's bound fails before its body is read or a buffer is
// made for it, and the time-outs: nothing within the wait, silence within a
// message, the end of the connection.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/MessageIO.h"
#include "engine/foundation/remote/WireCodec.h"
#include "platform/rtl/ByteIO.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/ioctl.h>

namespace {

// A loopback connection: Writer sends raw bytes, Reader is the wrapper of
// the accepted end that the messages are read from.
class MessageIOTest : public ::testing::Test {
protected:
    MessageIOTest()
    {
        Listener.Listen("", "127.0.0.1", "", 0, false);
        Writer.SetAddress("127.0.0.1");
        Writer.SetPort(Listener.LocalPort());
        Writer.Open(true);
        Reader = std::make_unique<TQUELDASocketWrapper>(Listener.AcceptConnection());
    }

    // A new connection in place of the current one.
    void Reconnect()
    {
        Writer.Close();
        Writer.Open(true);
        Reader = std::make_unique<TQUELDASocketWrapper>(Listener.AcceptConnection());
    }

    // The finished bytes of a message with Code and one string item.
    std::vector<std::uint8_t> MessageBytes(std::uint16_t Code, const std::string& Text)
    {
        Out.SetRequestCode(Code);
        Out.BeginPack();
        Out.PackString(Text);
        Out.EndPack();
        const std::uint8_t* p = Out.GetSendBuffer();
        return {p, p + Out.RequestHeader().TotalSize};
    }

    void Write(const std::uint8_t* Bytes, std::size_t Count)
    {
        std::size_t sent = 0;
        while (sent < Count) {
            const std::int32_t n = Writer.Socket().SendBuffer(Bytes + sent, static_cast<std::int32_t>(Count - sent));
            ASSERT_GT(n, 0);
            sent += static_cast<std::size_t>(n);
        }
    }

    // Bytes waiting in the reader's socket, not yet received.
    int Queued()
    {
        int queued = 0;
        ::ioctl(Reader->Handle(), FIONREAD, &queued);
        return queued;
    }

    // Sends Bytes in two parts split at Split: the second part only once the
    // reader has received the first, so that the reader meets the split.
    void WriteSplit(const std::vector<std::uint8_t>& Bytes, std::size_t Split)
    {
        Write(Bytes.data(), Split);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Queued() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        Write(Bytes.data() + Split, Bytes.size() - Split);
    }

    // Reads one message and checks its code and string item.
    void ExpectMessage(std::uint16_t Code, const std::string& Text, const char* What)
    {
        ASSERT_EQ(kvx::wire::ReadMessage(*Reader, In, 10000), TQUELDAReadResult::Received) << What;
        EXPECT_EQ(In.ReplyHeader().Code, Code) << What;
        EXPECT_EQ(In.UnpackString(), Text) << What;
    }

    TQUELDAEngineManager& Engine = GetEngineManager();
    TQUELDAWireCodec Out{Engine};
    TQUELDAWireCodec In{Engine};
    TQUELDASocketWrapper Listener;
    TQUELDAClientSocket Writer;
    std::unique_ptr<TQUELDASocketWrapper> Reader;
};

TEST_F(MessageIOTest, AMessageSplitAtEveryByteBoundaryIsReadWhole)
{
    const std::string text(90, 'k');
    const std::vector<std::uint8_t> bytes = MessageBytes(450, text);
    ASSERT_EQ(bytes.size(), 128u);
    for (std::size_t split = 1; split < bytes.size(); ++split) {
        std::thread writer([&] { WriteSplit(bytes, split); });
        ExpectMessage(450, text, ("split at " + std::to_string(split)).c_str());
        writer.join();
        EXPECT_EQ(Reader->Buffered(), 0) << "split at " << split;
    }
}

TEST_F(MessageIOTest, AMessageLargerThanTheReceiveBufferSplitAroundItsEdgesIsReadWhole)
{
    const std::string text(3 * TQUELDASocketWrapper::ReadAheadSize + 1000, 'g');
    const std::vector<std::uint8_t> bytes = MessageBytes(451, text);
    const std::int32_t ahead = TQUELDASocketWrapper::ReadAheadSize;
    for (const std::int32_t split : {1, 19, 20, 21, 27, ahead - 1, ahead, ahead + 1, ahead + 20, 2 * ahead + 7,
                                     static_cast<std::int32_t>(bytes.size()) - 1}) {
        std::thread writer([&] { WriteSplit(bytes, static_cast<std::size_t>(split)); });
        ExpectMessage(451, text, ("split at " + std::to_string(split)).c_str());
        writer.join();
        EXPECT_EQ(Reader->Buffered(), 0) << "split at " << split;
    }
}

TEST_F(MessageIOTest, SeveralMessagesInOneSegmentAreReadOneByOne)
{
    const std::string large(40000, 'L');
    std::vector<std::uint8_t> segment;
    const std::vector<std::pair<std::uint16_t, std::string>> messages = {
        {101, "first"}, {102, std::string(300, 's')}, {103, large}, {104, ""}, {105, "last"}};
    for (const auto& [code, text] : messages) {
        const std::vector<std::uint8_t> bytes = MessageBytes(code, text);
        segment.insert(segment.end(), bytes.begin(), bytes.end());
    }
    Write(segment.data(), segment.size());
    // The first message takes the start of the segment into the buffer.
    ExpectMessage(101, "first", "first");
    EXPECT_GT(Reader->Buffered(), 0);
    EXPECT_TRUE(Reader->WaitForData(0));
    for (std::size_t i = 1; i < messages.size(); ++i)
        ExpectMessage(messages[i].first, messages[i].second, ("message " + std::to_string(i)).c_str());
    EXPECT_EQ(Reader->Buffered(), 0);
    // Nothing more: the next read times out without reading anything.
    EXPECT_EQ(kvx::wire::ReadMessage(*Reader, In, 20), TQUELDAReadResult::TimedOut);
}

TEST_F(MessageIOTest, AFrameBeyondTheBoundFailsBeforeItsBodyIsRead)
{
    In.SetMaxMessageSize(65536);
    // A frame announcing 1 MiB, followed at once by 60,000 bytes of its body.
    std::vector<std::uint8_t> bytes = MessageBytes(452, "x");
    bytes.resize(20);
    rtl::PutLE<std::int32_t>(bytes.data(), 20, 16, 1024 * 1024);
    bytes.resize(20 + 60000, 0x5A);
    Write(bytes.data(), bytes.size());
    const int sent = static_cast<int>(bytes.size());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Queued() < sent && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Queued(), sent);
    EXPECT_EQ(kvx::wire::ReadMessage(*Reader, In, 10000), TQUELDAReadResult::Failed);
    // Nothing was allocated for it, and no more than the fixed receive buffer
    // was taken from the socket.
    EXPECT_EQ(In.ReceiveBufferSize(), 65536);
    EXPECT_LE(Reader->Buffered(), TQUELDASocketWrapper::ReadAheadSize - 20);
    EXPECT_GE(Queued(), sent - TQUELDASocketWrapper::ReadAheadSize);
    // The reader closes it unread.
    Reader->Close();
    EXPECT_EQ(Reader->Buffered(), 0);
}

TEST_F(MessageIOTest, NothingWithinTheWaitTimesOutAndSilenceOrTheEndWithinAMessageFails)
{
    // No first byte within the wait: timed out, and nothing read.
    EXPECT_EQ(kvx::wire::ReadMessage(*Reader, In, 20), TQUELDAReadResult::TimedOut);
    EXPECT_FALSE(Reader->WaitForData(20));
    EXPECT_EQ(Reader->Buffered(), 0);
    const std::vector<std::uint8_t> bytes = MessageBytes(453, "y");
    ASSERT_EQ(bytes.size(), 32u);
    // Silence within the frame, after it, within the body.
    for (const std::size_t part : {std::size_t{10}, std::size_t{20}, std::size_t{30}}) {
        Reconnect();
        Write(bytes.data(), part);
        EXPECT_EQ(kvx::wire::ReadMessage(*Reader, In, 50), TQUELDAReadResult::Failed) << part;
    }
    // The end of the connection within a message, and before one.
    Reconnect();
    Write(bytes.data(), 30);
    Writer.Close();
    EXPECT_EQ(kvx::wire::ReadMessage(*Reader, In, 10000), TQUELDAReadResult::Failed);
    Reconnect();
    Writer.Close();
    EXPECT_TRUE(Reader->WaitForData(10000));
    EXPECT_EQ(kvx::wire::ReadMessage(*Reader, In, 10000), TQUELDAReadResult::Failed);
}

} // namespace
