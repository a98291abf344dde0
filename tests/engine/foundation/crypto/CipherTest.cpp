// Cipher service: buffers encrypt whole 8-byte blocks as one chain from the
// initial value, tails stay plain, and hooks replace the default.
#include "engine/foundation/crypto/Cipher.h"
#include "engine/foundation/crypto/MD5.h"

#include <gtest/gtest.h>

namespace {

// Exercises the cipher service through its init, encrypt and decrypt calls, first with empty
// hooks, which select the default cipher, then with hooks that bring their own state and block
// step. The hooks are passed beside the context on each call, so a context has to be used with the
// hooks that set it up. Data is changed in place.
TEST(Cipher, BuffersEncryptWholeBlocksFromTheInitialValue)
{
    const auto key = MD5String("geheim").Bytes();
    TQUELDACipherContext ctx = QUELDACryptoInit({}, key.data(), 16);
    EXPECT_EQ(4184u, ctx.DataBytes);

    const std::string plain = "Adressbuch KVX 2026!";  // 20 bytes
    std::string a = plain, b = plain;
    QUELDAEncrypt({}, ctx, a.data(), 20);
    QUELDAEncrypt({}, ctx, b.data(), 20);
    EXPECT_EQ(a, b);
    EXPECT_NE(plain.substr(0, 8), a.substr(0, 8));
    EXPECT_NE(plain.substr(8, 8), a.substr(8, 8));
    EXPECT_EQ(plain.substr(16), a.substr(16));
    // The second block depends on the first (one chain).
    std::string c = plain;
    // The flipped bit lies in the first block, so a difference in bytes 8 to 15 can only come
    // through the chain.
    c[0] ^= 1;
    QUELDAEncrypt({}, ctx, c.data(), 20);
    EXPECT_NE(a.substr(8, 8), c.substr(8, 8));

    QUELDADecrypt({}, ctx, a.data(), 20);
    EXPECT_EQ(plain, a);

    std::string seven = "1234567";
    QUELDAEncrypt({}, ctx, seven.data(), 7);
    EXPECT_EQ("1234567", seven);

    TQUELDACipherContext other = QUELDACryptoInit({}, MD5String("anders").Bytes().data(), 16);
    std::string d = plain;
    QUELDAEncrypt({}, other, d.data(), 20);
    EXPECT_NE(b, d);
}

TEST(Cipher, HooksReplaceTheDefaultAndTheChainIsResetAfterAFailure)
{
    int resets = 0;
    TQUELDACipherHooks hooks;
    hooks.OnCryptoInit = [](const void*, std::uint32_t, std::shared_ptr<void>& data, std::uint32_t& bytes) {
        data = std::make_shared<int>(0);
        bytes = 4;
    };
    hooks.OnEncryptBlock = [](void* data, void* block) {
        // The int made in OnCryptoInit counts blocks. The first call makes it 1 and turns 'a'
        // (0x61) into 0x9E; the second makes it 2 and throws, so the buffer keeps its finished
        // first block.
        if (++*static_cast<int*>(data) == 2)
            throw std::runtime_error("block failed");
        static_cast<unsigned char*>(block)[0] ^= 0xFF;
    };
    hooks.OnCryptoReset = [&](void*) { ++resets; };
    TQUELDACipherContext ctx = QUELDACryptoInit(hooks, "k", 1);
    EXPECT_EQ(4u, ctx.DataBytes);
    std::string buf(24, 'a');
    EXPECT_THROW(QUELDAEncrypt(hooks, ctx, buf.data(), 24), std::runtime_error);
    EXPECT_EQ(1, resets);
    EXPECT_EQ('\x9E', buf[0]);
}

} // namespace
