// Wire codec: header bytes at their offsets, padding, the compression byte
// by body size and peer version, encryption of bytes 20 onwards, item
// reading and its bounds, the checks an incoming message must pass, error
// bodies and parameter blocks.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/WireCodec.h"
#include "platform/rtl/ByteIO.h"
#include "tests/support/EngineErrorExpect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

using kvx::test::RaisedEngineError;

namespace {

// The bound passed to GetLE is offset + 4, the end of this very read, so it says nothing about the
// real length of p. The caller must know that those four bytes exist.
std::int32_t Int32At(const std::uint8_t* p, std::size_t offset)
{
    return rtl::GetLE<std::int32_t>(p, offset + 4, offset);
}

// The finished message of `from` as a byte string.
std::vector<std::uint8_t> Message(TQUELDAWireCodec& from)
{
    // Call this after EndPack, since the length comes from TotalSize in the request header. The
    // result is a copy, so the codec can pack its next message while a test still looks at this
    // one.
    const std::uint8_t* p = from.GetSendBuffer();
    return {p, p + from.RequestHeader().TotalSize};
}

// Puts Bytes into the receive buffer of `to` as a reader would and opens it.
void Deliver(const std::vector<std::uint8_t>& Bytes, TQUELDAWireCodec& to)
{
    // Bytes must be as long as the total it declares, because the copy below takes its length from
    // the vector and not from total. The first 20 bytes, digest and total size, go in through
    // PrepareReceive; the rest is copied behind them before BeginUnpack opens the message.
    const std::int32_t total = to.CheckFrame(Bytes.data());
    std::uint8_t* buffer = to.PrepareReceive(Bytes.data(), total);
    std::memcpy(buffer + 20, Bytes.data() + 20, Bytes.size() - 20);
    to.BeginUnpack();
}

// A message built by hand: header fields and body bytes, padded to 8.
std::vector<std::uint8_t> Handmade(std::uint8_t Compression, std::uint16_t Code, const std::string& Body,
                                   std::int32_t DeclaredBodySize = INT32_MIN)
{
    // Header (27 bytes) and body are rounded up to a multiple of 8: a 5-byte body gives 39 / 8 * 8
    // = 32, a 6-byte body 40 / 8 * 8 = 40. The vector starts zeroed, so the padding is zero.
    const std::size_t total = (27 + Body.size() + 7) / 8 * 8;
    std::vector<std::uint8_t> bytes(total, 0);
    TQUELDAMessageHeader header;
    header.Signature = GetEngineManager().SignatureDigest();
    header.TotalSize = static_cast<std::int32_t>(total);
    header.Compression = Compression;
    header.Code = Code;
    // INT32_MIN stands for "use the real body size", which leaves other negative numbers, such as
    // -5, free to be declared as wrong sizes.
    header.ParamSize = DeclaredBodySize != INT32_MIN ? DeclaredBodySize : static_cast<std::int32_t>(Body.size());
    kvx::wire::WriteHeader(bytes.data(), static_cast<std::int32_t>(bytes.size()), header);
    std::memcpy(bytes.data() + 27, Body.data(), Body.size());
    return bytes;
}

// One item as it lies in a body: a 4-byte little-endian length, then the bytes. "x" becomes 01 00
// 00 00 78.
std::string Item(const std::string& Bytes)
{
    std::string out(4, '\0');
    rtl::PutLE<std::int32_t>(out.data(), 4, 0, static_cast<std::int32_t>(Bytes.size()));
    return out + Bytes;
}

std::string Deflate(const std::string& Plain, int Level)
{
    // compressBound gives the worst case for the buffer; compress2 then replaces size with the
    // length really written, and the string is cut to that.
    uLongf size = compressBound(static_cast<uLong>(Plain.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(Plain.data()),
              static_cast<uLong>(Plain.size()), Level);
    out.resize(size);
    return out;
}

class WireCodecTest : public ::testing::Test {
protected:
    // The fixture only refers to the engine manager, while both codecs are new for each test. A
    // test that changes the engine must therefore put it back itself.
    TQUELDAEngineManager& Engine = GetEngineManager();
    TQUELDAWireCodec Out{Engine};
    TQUELDAWireCodec In{Engine};
};

TEST_F(WireCodecTest, AnEmptyBodyMakesA32ByteMessageWithItsFieldsAtTheirOffsets)
{
    // Fill the buffer with old bytes first: the padding must not carry them.
    Out.SetRequestCode(850);
    Out.BeginPack();
    Out.PackString(std::string(200, '\xAB'));
    Out.EndPack();

    Out.SetRequestCode(20);
    Out.BeginPack();
    Out.EndPack();
    const std::vector<std::uint8_t> m = Message(Out);
    // 27 header bytes and no body round up to 32, which leaves bytes 27..31 as padding. The checks
    // below follow the layout: digest from 0, total size at 16, compression byte at 20, code at 21
    // and 22 with the low byte first, body size at 23.
    ASSERT_EQ(m.size(), 32u);
    const auto signature = Engine.SignatureDigest().Bytes();
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), m.begin()));
    EXPECT_EQ(Int32At(m.data(), 16), 32);
    EXPECT_EQ(m[20], 0);
    EXPECT_EQ(m[21], 20);
    EXPECT_EQ(m[22], 0);
    EXPECT_EQ(Int32At(m.data(), 23), 0);
    for (std::size_t i = 27; i < 32; ++i)
        EXPECT_EQ(m[i], 0) << "padding byte " << i;
    EXPECT_EQ(Out.RequestHeader().ParamSize, 0);
    EXPECT_EQ(Out.LastRequestHeader().Code, 20);
}

TEST_F(WireCodecTest, TotalSizeIsHeaderAndBodyRoundedUpToEight)
{
    struct Case {
        std::string body;
        std::int32_t total;
    };
    // A string costs 4 length bytes more than its text: "x" fills 27 + 5 = 32 exactly, "xy" needs
    // 33 and so gets 40. Nine characters end at 40, ten at 41 and so get 48.
    for (const Case& c : {Case{"", 32}, Case{"x", 32}, Case{"xy", 40}, Case{std::string(9, 'z'), 40},
                          Case{std::string(10, 'z'), 48}}) {
        Out.SetRequestCode(1);
        Out.BeginPack();
        // Packing an empty string would still add its 4 length bytes, so the empty case packs
        // nothing and expects a ParamSize of 0.
        if (!c.body.empty())
            Out.PackString(c.body);
        Out.EndPack();
        EXPECT_EQ(Out.RequestHeader().TotalSize, c.total) << c.body.size();
        EXPECT_EQ(Out.RequestHeader().ParamSize, c.body.empty() ? 0 : 4 + static_cast<std::int32_t>(c.body.size()));
    }
}

TEST_F(WireCodecTest, TheCompressionByteFollowsBodySizeAndPeerVersion)
{
    struct Case {
        std::int64_t peer;
        std::uint8_t level;
        std::int32_t body;  // bytes of the body (one item)
        std::uint8_t byte;
        bool compressed;
    };
    // At peer 41100 and level 6, bodies up to 16 bytes go out plain as 60, up to 1024 deflated at
    // level 1 as 61, and larger ones at level 6 as 6. Peers at 41000 or below get the bare level
    // and a deflated body even at 16 bytes. Level 0 stays plain, and level 1 needs no second digit
    // for a deflated body, so 100 bytes give 1 and not 11.
    const Case cases[] = {
        {41100, 6, 16, 60, false}, {41100, 6, 17, 61, true},   {41100, 6, 1024, 61, true},
        {41100, 6, 1025, 6, true}, {44800, 9, 4, 90, false},   {41000, 6, 16, 6, true},
        {41000, 6, 2000, 6, true}, {0, 6, 16, 6, true},        {44800, 0, 2000, 0, false},
        {44800, 1, 100, 1, true},  {44800, 1, 4, 10, false},
    };
    for (const Case& c : cases) {
        Out.SetPeerVersion(c.peer);
        Out.SetCompression(c.level);
        Out.SetRequestCode(40);
        Out.BeginPack();
        // The item's length prefix counts as body, hence the 4 characters fewer.
        Out.PackString(std::string(static_cast<std::size_t>(c.body - 4), 'a'));
        Out.EndPack();
        const std::vector<std::uint8_t> m = Message(Out);
        SCOPED_TRACE(::testing::Message() << "peer " << c.peer << " level " << int(c.level) << " body " << c.body);
        EXPECT_EQ(m[20], c.byte);
        if (c.compressed)
            EXPECT_NE(Out.RequestHeader().ParamSize, c.body);
        else
            EXPECT_EQ(Out.RequestHeader().ParamSize, c.body);
        // Whatever the level, the other end reads the same items back.
        Deliver(m, In);
        EXPECT_EQ(In.ReplyHeader().ParamSize, c.body);
        // Once opened, the reply header describes the plain message without padding: a 16-byte
        // body reads 43 here, although it travelled in 48 bytes.
        EXPECT_EQ(In.ReplyHeader().TotalSize, c.body + 27);
        EXPECT_EQ(In.UnpackString(), std::string(static_cast<std::size_t>(c.body - 4), 'a'));
        EXPECT_EQ(In.RemainingReplySize(), 0);
    }
}

TEST_F(WireCodecTest, AReplyByteOf61IsInflatedAnd60IsNot)
{
    const std::string body = Item("hello") + Item(std::string(30, 'q'));
    // The ones digit of 61 says that the body is deflated; the 6 in front is the level asked for
    // and plays no part in inflating.
    Deliver(Handmade(61, 0, Deflate(body, 1)), In);
    EXPECT_EQ(In.UnpackString(), "hello");
    EXPECT_EQ(In.UnpackString(), std::string(30, 'q'));

    Deliver(Handmade(60, 0, body), In);
    EXPECT_EQ(In.UnpackString(), "hello");
    // The two items take 9 + 34 = 43 bytes, so the reply size is 70, while the message itself was
    // padded to 72.
    EXPECT_EQ(In.ReplyHeader().TotalSize, 27 + static_cast<std::int32_t>(body.size()));
}

TEST_F(WireCodecTest, EncryptionCoversByte20OnwardsAndNeverLeavesBodyBytesPlain)
{
    const auto digest = MD5String("ravurirerev").Bytes();
    // Both contexts start from the same 16 bytes, otherwise In could not decipher what Out wrote.
    // The codecs are handed their addresses, so both must live as long as messages are packed and
    // opened here.
    TQUELDACipherContext outCipher = QUELDACryptoInit(Engine.CipherHooks(), digest.data(), 16);
    TQUELDACipherContext inCipher = QUELDACryptoInit(Engine.CipherHooks(), digest.data(), 16);
    Out.SetCipher(&outCipher);
    Out.SetIsEncrypted(true);
    In.SetCipher(&inCipher);
    In.SetIsEncrypted(true);

    // Empty body: 32 bytes, bytes 20..27 one enciphered block, 28..31 plain zeros.
    Out.SetRequestCode(100);
    Out.BeginPack();
    Out.EndPack();
    std::vector<std::uint8_t> m = Message(Out);
    // The total is a multiple of 8 and enciphering starts at 20, so whole 8-byte blocks leave 4
    // bytes over at the end: 28..31 here, 36..39 in a 40-byte message.
    ASSERT_EQ(m.size(), 32u);
    // The total size lies before byte 20 and stays readable, so a receiver knows how much to read
    // before it deciphers.
    EXPECT_EQ(Int32At(m.data(), 16), 32);
    std::vector<std::uint8_t> plainHeader(32, 0);
    kvx::wire::WriteHeader(plainHeader.data(), 32, Out.RequestHeader());
    EXPECT_FALSE(std::equal(m.begin() + 20, m.begin() + 28, plainHeader.begin() + 20));
    for (std::size_t i = 28; i < 32; ++i)
        EXPECT_EQ(m[i], 0);
    Deliver(m, In);
    // The result code is the code field of the header, the same field that carries the request
    // code on the way out.
    EXPECT_EQ(In.GetResultCode(), 100);

    // A 5-byte body would end exactly at 32: it gets 8 more padding bytes
    // so that the plain tail is padding, not body.
    Out.BeginPack();
    Out.PackValue<std::uint8_t>(0x5A);
    Out.EndPack();
    m = Message(Out);
    ASSERT_EQ(m.size(), 40u);
    for (std::size_t i = 36; i < 40; ++i)
        EXPECT_EQ(m[i], 0);
    Deliver(m, In);
    EXPECT_EQ(In.UnpackValue<std::uint8_t>(), 0x5A);

    // While the connection initialises nothing is enciphered.
    Out.SetInitializingConnection(true);
    Out.BeginPack();
    Out.EndPack();
    m = Message(Out);
    // IsEncrypted is still true, so it is the initialising flag alone that leaves the code
    // readable. The 100 also shows that BeginPack keeps the request code set earlier.
    EXPECT_EQ(m[21], 100);
}

TEST_F(WireCodecTest, ItemsThatRunPastTheBodyOrTheirDestinationRaise15002)
{
    struct Case {
        const char* what;
        std::string body;
        std::function<void(TQUELDAWireCodec&)> read;
    };
    // The explicit length of 4 is needed because the literal holds zero bytes, at which the string
    // would otherwise end.
    const std::string threeBytes = std::string("\x03\x00\x00\x00", 4) + "abc";
    const Case cases[] = {
        {"int32 from a 3-byte item", threeBytes, [](TQUELDAWireCodec& c) { c.UnpackValue<std::int32_t>(); }},
        {"length past the end", std::string("\x09\x00\x00\x00", 4) + "abc",
         [](TQUELDAWireCodec& c) { c.UnpackString(); }},
        {"negative length", std::string("\xFF\xFF\xFF\xFF", 4) + "abcd",
         [](TQUELDAWireCodec& c) { c.SkipUnpack(); }},
        {"fewer than 4 bytes left", std::string("\x01\x00", 2), [](TQUELDAWireCodec& c) { c.SkipUnpack(); }},
        {"item longer than its destination", Item("12345678"),
         [](TQUELDAWireCodec& c) {
             char small[4];
             c.Unpack(small, sizeof(small));
         }},
        {"list count beyond the body", std::string("\x10\x00\x00\x00", 4) + std::string("\x7F\x00\x00\x00", 4),
         [](TQUELDAWireCodec& c) {
             std::vector<std::string> list;
             c.UnpackStringList(list);
         }},
    };
    for (const Case& c : cases) {
        // These messages have a correct header, so Deliver succeeds and the error comes from the
        // read alone. The next Deliver starts In afresh after a raise.
        Deliver(Handmade(0, 0, c.body), In);
        EXPECT_EQ(RaisedEngineError([&] { c.read(In); }), QUELDA_UNCOMPRESS) << c.what;
    }
    // Padding is never read as an item.
    Deliver(Handmade(0, 0, Item("ab")), In);
    In.SkipUnpack();
    // The body is 6 bytes in a 40-byte message, which leaves 7 zero bytes of padding. Measured
    // against the message instead of the body, the next read would find an empty item there and
    // not raise.
    EXPECT_EQ(In.RemainingReplySize(), 0);
    EXPECT_EQ(RaisedEngineError([&] { In.SkipUnpack(); }), QUELDA_UNCOMPRESS);
}

TEST_F(WireCodecTest, AMessageIsCheckedBeforeItsBytesAreUsed)
{
    // Only the declared total changes; the frame stays 32 bytes long. CheckFrame must therefore
    // judge the number without reaching for the bytes it promises, as with the 3 MiB total below.
    auto frameWith = [&](std::int32_t total) {
        std::vector<std::uint8_t> frame = Handmade(0, 0, "");
        rtl::PutLE<std::int32_t>(frame.data(), frame.size(), 16, total);
        return frame;
    };
    // 24 is a multiple of 8 but shorter than the header, 31, 33 and 1001 are no multiples, and the
    // last value is one step of 8 above the limit.
    for (std::int32_t total : {0, -8, 24, 31, 33, 1001, kvx::wire::MaxMessageSize + 8})
        EXPECT_EQ(RaisedEngineError([&] { In.CheckFrame(frameWith(total).data()); }), QUELDA_REMOTECOMMLOST)
            << total;
    EXPECT_EQ(In.CheckFrame(frameWith(32).data()), 32);
    EXPECT_EQ(In.CheckFrame(frameWith(3 * 1024 * 1024).data()), 3 * 1024 * 1024);

    std::vector<std::uint8_t> foreign = frameWith(32);
    foreign[0] ^= 0xFF;
    EXPECT_EQ(RaisedEngineError([&] { In.CheckFrame(foreign.data()); }), QUELDA_REMOTECOMMLOST);

    // A body size that does not fit its message.
    for (std::int32_t declared : {6, -5, 1 << 30}) {
        // Five body bytes fill the 32-byte message exactly, so a declared size of 6 is the
        // smallest that no longer fits.
        const std::vector<std::uint8_t> m = Handmade(0, 0, "abcde", declared);
        EXPECT_EQ(RaisedEngineError([&] { Deliver(m, In); }), QUELDA_REMOTECOMMLOST) << declared;
    }
    // A body that does not inflate.
    EXPECT_EQ(RaisedEngineError([&] { Deliver(Handmade(6, 0, "not zlib at all"), In); }), QUELDA_UNCOMPRESS);
    // A body that inflates beyond what the reader accepts.
    In.SetMaxMessageSize(64 * 1024);
    // 200000 zero bytes deflate to far less than 64 KiB, so the message passes as received and
    // only its inflated size breaks the limit. The check below shows that the buffer did not grow
    // past the limit before the refusal.
    EXPECT_EQ(RaisedEngineError([&] { Deliver(Handmade(1, 0, Deflate(std::string(200000, '\0'), 9)), In); }),
              QUELDA_REMOTECOMMLOST);
    EXPECT_LE(In.ReceiveBufferSize(), 64 * 1024);
}

TEST_F(WireCodecTest, TheDefaultSignatureIsAcceptedAfterTheEngineSignatureChanged)
{
    // Handmade takes the digest at the moment of the call, so the message has to be built before
    // the signature changes.
    const std::vector<std::uint8_t> m = Handmade(0, 0, Item("x"));  // default digest
    const std::string old = Engine.Signature();
    Engine.SetSignature("ANOTHER_SIG");
    EXPECT_EQ(In.CheckFrame(m.data()), 32);
    Engine.SetSignature(old);
}

TEST_F(WireCodecTest, ErrorBodiesCarryTheNamesAndFromVersion409LineAndColumn)
{
    kvx::EngineErrorDetails context;
    context.UserName = "u";
    context.DatabaseName = "Adressbuch";
    context.TableName = "Adressen";
    context.FieldName = "ID";
    context.IndexName = "Idx";
    context.Message = "boom";
    context.ProcedureName = "p";
    context.EventName = "e";
    context.Line = 3;
    context.Column = 7;
    for (std::int64_t version : {40900, 40800}) {
        Out.SetPeerVersion(version);
        // Both ends need the same version, because it decides whether line and column are part of
        // the error body. At 40800 they are left out and the reader reports 0 for both.
        In.SetPeerVersion(version);
        // No BeginPack is needed: PackErrorBody starts the message itself and sets the error code
        // as its result. EndPack is still up to the caller.
        Out.PackErrorBody(QUELDA_REMOTENODB, context);
        Out.EndPack();
        Deliver(Message(Out), In);
        try {
            In.CheckForException("srv");
            FAIL() << "no error";
        } catch (const EQUELDAEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), QUELDA_REMOTENODB);
            EXPECT_EQ(e.ErrorRemoteName(), "srv");
            EXPECT_EQ(e.ErrorDatabaseName(), "Adressbuch");
            EXPECT_EQ(e.ErrorTableName(), "Adressen");
            EXPECT_EQ(e.ErrorMessage(), "boom");
            EXPECT_EQ(e.ErrorEventName(), "e");
            EXPECT_EQ(e.ErrorLine(), version >= 40900 ? 3 : 0);
            EXPECT_EQ(e.ErrorColumn(), version >= 40900 ? 7 : 0);
            EXPECT_NE(std::string(e.what()).find("Adressbuch"), std::string::npos);
        }
    }
    // Result 0: nothing raised.
    Deliver(Handmade(0, 0, ""), In);
    In.CheckForException("srv");
}

TEST_F(WireCodecTest, ParameterBlocksTravelWithTheirBlobsAndAreLaidOutAfresh)
{
    auto definition = [](std::uint8_t type, std::uint16_t size, std::uint16_t offset) {
        TQUELDAParamDefinition d{};
        d[kvx::wire::ParamDataTypeOffset] = type;
        rtl::PutLE<std::uint16_t>(d.data(), d.size(), kvx::wire::ParamDataSizeOffset, size);
        rtl::PutLE<std::uint16_t>(d.data(), d.size(), kvx::wire::ParamOffsetOffset, offset);
        return d;
    };
    TQUELDAParameterBlock block;
    block.Definitions = {definition(4, 4, 10), definition(kvx::wire::ParamTypeBlob, 8, 20)};
    // The sender's buffer has gaps on purpose: the parameters lie at 10 and 20 of 40 bytes. Each
    // has one leading byte and then its data; the blob's 8 data bytes hold its length, 6, and the
    // number 1.
    block.RecordBuffer.assign(40, 0);
    block.RecordBuffer[10] = 1;
    rtl::PutLE<std::int32_t>(block.RecordBuffer.data(), 40, 11, 4711);
    block.RecordBuffer[20] = 1;
    rtl::PutLE<std::int32_t>(block.RecordBuffer.data(), 40, 21, 6);
    rtl::PutLE<std::uint32_t>(block.RecordBuffer.data(), 40, 25, 1);
    block.BlobBuffers = {"blobby"};

    Out.SetRequestCode(REQUEST_PROCEDURE);
    Out.BeginPack();
    Out.PackString("proc");
    Out.PackParameters(block);
    Out.EndPack();
    Deliver(Message(Out), In);
    EXPECT_EQ(In.UnpackString(), "proc");
    const TQUELDAParameterBlock got = In.UnpackParameters();
    ASSERT_EQ(got.Definitions.size(), 2u);
    EXPECT_EQ(rtl::GetLE<std::uint16_t>(got.Definitions[0].data(), 768, kvx::wire::ParamOffsetOffset), 0);
    EXPECT_EQ(rtl::GetLE<std::uint16_t>(got.Definitions[1].data(), 768, kvx::wire::ParamOffsetOffset), 5);
    EXPECT_EQ(rtl::GetLE<std::uint16_t>(got.Definitions[1].data(), 768, kvx::wire::ParamDataSizeOffset), 8);
    // The receiver packs the parameters without gaps: 1 + 4 bytes put the second at offset 5, and
    // 1 + 8 more end the buffer at 14. The sender's offsets must not be used on the received
    // buffer.
    ASSERT_EQ(got.RecordBuffer.size(), 14u);
    EXPECT_EQ(got.RecordBuffer[0], 1);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(got.RecordBuffer.data(), 14, 1), 4711);
    EXPECT_EQ(got.RecordBuffer[5], 1);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(got.RecordBuffer.data(), 14, 6), 6);
    EXPECT_EQ(rtl::GetLE<std::uint32_t>(got.RecordBuffer.data(), 14, 10), 1u);
    EXPECT_EQ(got.BlobBuffers, std::vector<std::string>{"blobby"});

    // No parameters: no record buffer.
    Out.BeginPack();
    Out.PackParameters({});
    Out.EndPack();
    Deliver(Message(Out), In);
    const TQUELDAParameterBlock none = In.UnpackParameters();
    EXPECT_TRUE(none.Definitions.empty());
    EXPECT_TRUE(none.RecordBuffer.empty());

    // A count that the body cannot hold.
    Deliver(Handmade(0, 0, Item(std::string("\xFF\x00", 2))), In);
    EXPECT_EQ(RaisedEngineError([&] { In.UnpackParameters(); }), QUELDA_UNCOMPRESS);
}

TEST_F(WireCodecTest, CallbacksStartWithTheirKindAndBuffersGoBackTo64K)
{
    // BeginCallback replaces BeginPack: it sets the callback result code and packs the kind as the
    // first item, so a reader must take the 16-bit kind before the rest.
    Out.BeginCallback(QUELDA_CALLBACK_LOG);
    Out.PackString("line");
    Out.EndPack();
    Deliver(Message(Out), In);
    EXPECT_EQ(In.GetResultCode(), QUELDA_REMOTECALLBACK);
    EXPECT_EQ(In.UnpackValue<std::uint16_t>(), QUELDA_CALLBACK_LOG);
    EXPECT_EQ(In.UnpackString(), "line");

    Out.BeginPack();
    Out.PackString(std::string(3 * 1024 * 1024, 'x'));
    Out.EndPack();
    Deliver(Message(Out), In);
    // The text alone fills 48 blocks of 64 KiB; the header and the length prefix, 31 bytes, spill
    // into a 49th.
    EXPECT_EQ(Out.SendBufferSize(), 49 * 65536);
    EXPECT_EQ(In.ReceiveBufferSize() % 65536, 0);
    Out.ResetBuffers();
    In.ResetBuffers();
    EXPECT_EQ(Out.SendBufferSize(), 65536);
    EXPECT_EQ(In.ReceiveBufferSize(), 65536);
}

TEST(WireFormatTest, CompressionBytesCarryBodyAndRequestedLevels)
{
    // A byte below 10 is both levels at once. From 10 up, the tens digit is the requested level
    // and the ones digit the one used for the body, so 60 means level 6 was asked for but the body
    // is plain.
    EXPECT_EQ(kvx::wire::BodyLevel(6), 6);
    EXPECT_EQ(kvx::wire::RequestedLevel(6), 6);
    EXPECT_EQ(kvx::wire::BodyLevel(61), 1);
    EXPECT_EQ(kvx::wire::RequestedLevel(61), 6);
    EXPECT_EQ(kvx::wire::BodyLevel(60), 0);
    EXPECT_EQ(kvx::wire::RequestedLevel(90), 9);
}

} // namespace
