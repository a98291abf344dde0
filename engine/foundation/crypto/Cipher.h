// Cipher service of the engine manager for encrypted tables, passwords and
// remote messages: replaceable block hooks with Blowfish-CBC as default.
// A context is used by one thread at a time (its owner serialises).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// A cipher context: the hook's own data, or the default 4,184-byte
// Blowfish state (zero initial chaining value).
struct TQUELDACipherContext {
    std::shared_ptr<void> Data;
    std::uint32_t DataBytes = 0;
};

using TQUELDACryptoInitEvent =
    std::function<void(const void* key, std::uint32_t keyLen, std::shared_ptr<void>& outData, std::uint32_t& outDataBytes)>;
using TQUELDACryptoBlockEvent = std::function<void(void* data, void* blockBuffer)>;
using TQUELDACryptoResetEvent = std::function<void(void* data)>;

struct TQUELDACipherHooks {
    TQUELDACryptoInitEvent OnCryptoInit;
    TQUELDACryptoBlockEvent OnEncryptBlock;
    TQUELDACryptoBlockEvent OnDecryptBlock;
    TQUELDACryptoResetEvent OnCryptoReset;
};

// A context keyed with the key bytes (the hook's, or Blowfish's).
TQUELDACipherContext QUELDACryptoInit(const TQUELDACipherHooks& hooks, const void* key, std::uint32_t keyLen);
// One 8-byte block in place, continuing the context's chain.
void QUELDAEncryptBlock(const TQUELDACipherHooks& hooks, TQUELDACipherContext& context, void* blockBuffer);
void QUELDADecryptBlock(const TQUELDACipherHooks& hooks, TQUELDACipherContext& context, void* blockBuffer);
// Restarts the chain from the initial value.
void QUELDACryptoReset(const TQUELDACipherHooks& hooks, TQUELDACipherContext& context);
// A buffer in place as one chain from the initial value: whole 8-byte blocks,
// a tail of 1 to 7 bytes stays plain; the chain is reset afterwards (also on
// failure), so equal buffers always encrypt alike.
void QUELDAEncrypt(const TQUELDACipherHooks& hooks, TQUELDACipherContext& context, void* buffer,
                   std::uint32_t bufferSize);
void QUELDADecrypt(const TQUELDACipherHooks& hooks, TQUELDACipherContext& context, void* buffer,
                   std::uint32_t bufferSize);
