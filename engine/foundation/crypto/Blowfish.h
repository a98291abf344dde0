// Blowfish block cipher in CBC mode, the engine's default cipher for
// encrypted tables and remote messages. Bit-exact with the published
// algorithm: tables written by one installation are read by another, and a
// client and a server must agree on every byte.
#pragma once

#include <cstdint>

// One cipher state: a single flat record of 4184 bytes, so that a cipher is
// one allocation. Block operations change only the chaining value.
struct BlowfishContext {
    std::uint8_t IV[8];          // initial chaining value
    std::uint8_t Chain[8];       // current chaining value
    std::uint32_t S[4][256];     // S-boxes
    std::uint32_t P[18];         // P-array
};
static_assert(sizeof(BlowfishContext) == 4184);

// Loads the standard tables, sets IV and chaining value from IV (eight zero
// bytes when IV is null) and runs the key schedule over KeyLen bytes of Key
// (bytes beyond the 72nd do not take part).
// REQUIRES: KeyLen >= 1 (the engine passes the 16 bytes of a digest); with
// KeyLen 0 the tables are scheduled without key bytes.
void BlowfishInit(BlowfishContext& Context, const void* Key, std::uint32_t KeyLen,
                  const void* IV = nullptr);

// Enciphers one 8-byte block in place: block := E(block xor chain), and the
// result becomes the chaining value.
void BlowfishEncryptCBC(BlowfishContext& Context, void* Block);
// Deciphers one 8-byte block in place: block := D(block) xor chain, and the
// cipher block becomes the chaining value.
void BlowfishDecryptCBC(BlowfishContext& Context, void* Block);
// Restarts the chain: chaining value := IV.
void BlowfishReset(BlowfishContext& Context);

// Enciphers / deciphers a buffer in place as one chain from the IV: whole
// 8-byte blocks in order, a tail of 1 to 7 bytes stays plain; afterwards the
// chain is reset, so every buffer is enciphered on its own and buffers may be
// deciphered in any order.
void BlowfishEncryptBuffer(BlowfishContext& Context, void* Buffer, std::uint32_t BufferSize);
void BlowfishDecryptBuffer(BlowfishContext& Context, void* Buffer, std::uint32_t BufferSize);
