// Blowfish block cipher in CBC mode: sixteen rounds over big-endian block
// halves, the standard key schedule, and the per-buffer chaining that the
// engine uses for table records and remote messages.
#include "engine/foundation/crypto/Blowfish.h"

#include "engine/foundation/crypto/BlowfishTables.h"

#include <cstring>

namespace {

// Enciphers and deciphers 8-byte blocks with a state that BlowfishInit prepares from the key. The
// buffer functions pass whole blocks to the CBC functions, which mix in Context.Chain and call
// Encipher or Decipher; these convert bytes to two 32-bit halves and run the rounds. The key
// schedule uses the same rounds on the tables it is filling. Chain is the one part that changes
// after setup, so blocks of a chain must be processed in order.
std::uint32_t F(const BlowfishContext& c, std::uint32_t x)
{
    return ((c.S[0][x >> 24] + c.S[1][(x >> 16) & 255]) ^ c.S[2][(x >> 8) & 255]) + c.S[3][x & 255];
}

// Each pass does two rounds with the halves in exchanged roles, which saves swapping them; the
// crossed assignment at the end puts them in their final places.
void EncipherHalves(const BlowfishContext& c, std::uint32_t& left, std::uint32_t& right)
{
    std::uint32_t l = left, r = right;
    for (int i = 0; i < 16; i += 2) {
        l ^= c.P[i];
        r ^= F(c, l);
        r ^= c.P[i + 1];
        l ^= F(c, r);
    }
    left = r ^ c.P[17];
    right = l ^ c.P[16];
}

// The same rounds with the P entries taken backwards, from 17 down to 0, which undoes
// EncipherHalves.
void DecipherHalves(const BlowfishContext& c, std::uint32_t& left, std::uint32_t& right)
{
    std::uint32_t l = left, r = right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= c.P[i];
        r ^= F(c, l);
        r ^= c.P[i - 1];
        l ^= F(c, r);
    }
    left = r ^ c.P[0];
    right = l ^ c.P[1];
}

// Assembling by shifts gives the same value on any host byte order and needs no alignment: bytes
// 01 02 03 04 become 0x01020304.
std::uint32_t LoadBE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

void StoreBE32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

void Encipher(const BlowfishContext& c, std::uint8_t* block)
{
    std::uint32_t l = LoadBE32(block), r = LoadBE32(block + 4);
    EncipherHalves(c, l, r);
    StoreBE32(block, l);
    StoreBE32(block + 4, r);
}

void Decipher(const BlowfishContext& c, std::uint8_t* block)
{
    std::uint32_t l = LoadBE32(block), r = LoadBE32(block + 4);
    DecipherHalves(c, l, r);
    StoreBE32(block, l);
    StoreBE32(block + 4, r);
}

} // namespace

void BlowfishInit(BlowfishContext& Context, const void* Key, std::uint32_t KeyLen, const void* IV)
{
    if (IV)
        std::memcpy(Context.IV, IV, 8);
    else
        std::memset(Context.IV, 0, 8);
    std::memcpy(Context.Chain, Context.IV, 8);
    std::memcpy(Context.S, kvx::BlowfishInitialS, sizeof Context.S);
    std::memcpy(Context.P, kvx::BlowfishInitialP, sizeof Context.P);

    // Step 1: the key bytes, taken cyclically, into the P-array.
    const auto* key = static_cast<const std::uint8_t*>(Key);
    // With no key bytes, even key[0] must not be read.
    if (KeyLen > 0) {
        std::uint32_t k = 0;
        for (std::uint32_t& p : Context.P) {
            std::uint32_t word = 0;
            for (int i = 0; i < 4; ++i) {
                word = word << 8 | key[k];
                // Wraps to the first byte after the last: a 3-byte key a, b, c gives the words
                // abca, bcab and so on.
                k = k + 1 == KeyLen ? 0 : k + 1;
            }
            p ^= word;
        }
    }

    // Step 2: replace P and then the S-boxes by successive encipherings of
    // the all-zero block.
    std::uint32_t l = 0, r = 0;
    // Every result is both stored and enciphered next, so later steps already use the replaced
    // entries. Nine encipherings fill P and 512 fill the S-boxes; changing their order would
    // change all later output.
    for (int i = 0; i < 18; i += 2) {
        EncipherHalves(Context, l, r);
        Context.P[i] = l;
        Context.P[i + 1] = r;
    }
    for (auto& box : Context.S) {
        for (int i = 0; i < 256; i += 2) {
            EncipherHalves(Context, l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
}

void BlowfishEncryptCBC(BlowfishContext& Context, void* Block)
{
    auto* block = static_cast<std::uint8_t*>(Block);
    for (int i = 0; i < 8; ++i)
        block[i] ^= Context.Chain[i];
    Encipher(Context, block);
    std::memcpy(Context.Chain, block, 8);
}

void BlowfishDecryptCBC(BlowfishContext& Context, void* Block)
{
    auto* block = static_cast<std::uint8_t*>(Block);
    std::uint8_t cipher[8];
    // Decipher overwrites the block, but its cipher bytes are needed as the next chaining value.
    std::memcpy(cipher, block, 8);
    Decipher(Context, block);
    for (int i = 0; i < 8; ++i)
        block[i] ^= Context.Chain[i];
    std::memcpy(Context.Chain, cipher, 8);
}

void BlowfishReset(BlowfishContext& Context)
{
    std::memcpy(Context.Chain, Context.IV, 8);
}

void BlowfishEncryptBuffer(BlowfishContext& Context, void* Buffer, std::uint32_t BufferSize)
{
    auto* p = static_cast<std::uint8_t*>(Buffer);
    // Starts from whatever Chain holds, so after single-block calls BlowfishReset must come first.
    // Of 20 bytes, two blocks are enciphered and the last 4 stay as they are.
    for (std::uint32_t i = 0; i < BufferSize / 8; ++i)
        BlowfishEncryptCBC(Context, p + 8 * std::size_t(i));
    BlowfishReset(Context);
}

void BlowfishDecryptBuffer(BlowfishContext& Context, void* Buffer, std::uint32_t BufferSize)
{
    auto* p = static_cast<std::uint8_t*>(Buffer);
    for (std::uint32_t i = 0; i < BufferSize / 8; ++i)
        BlowfishDecryptCBC(Context, p + 8 * std::size_t(i));
    BlowfishReset(Context);
}
