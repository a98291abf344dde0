// Cipher service of the engine manager with its Blowfish-CBC default.
#include "engine/foundation/crypto/Cipher.h"

#include "engine/foundation/crypto/Blowfish.h"

namespace {

// Routes cipher calls to a hook where one is set and to Blowfish otherwise. QUELDACryptoInit
// creates the context; the buffer functions run the block functions over it through ChainBuffer
// and then reset the chain. Each hook is tested separately, and the cast here requires Data to
// hold a BlowfishContext, so an init hook that stores another type needs the block and reset hooks
// set as well.
BlowfishContext& Default(TQUELDACipherContext& context)
{
    return *static_cast<BlowfishContext*>(context.Data.get());
}

template <typename BlockOp>
void ChainBuffer(const TQUELDACipherHooks& hooks, TQUELDACipherContext& context, void* buffer,
                 std::uint32_t bufferSize, BlockOp op)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    try {
        // Rounds down to whole blocks: 20 bytes give two calls, at offsets 0 and 8.
        for (std::uint32_t i = 0; i < bufferSize / 8; ++i)
            op(hooks, context, bytes + 8 * i);
    } catch (...) {
        // A block hook may throw midway; without this reset the next buffer would continue the
        // broken chain.
        QUELDACryptoReset(hooks, context);
        throw;
    }
    QUELDACryptoReset(hooks, context);
}

} // namespace

TQUELDACipherContext QUELDACryptoInit(const TQUELDACipherHooks& hooks, const void* key, std::uint32_t keyLen)
{
    TQUELDACipherContext context;
    if (hooks.OnCryptoInit) {
        // The hook fills Data and DataBytes itself, and no Blowfish state is allocated.
        hooks.OnCryptoInit(key, keyLen, context.Data, context.DataBytes);
        return context;
    }
    auto state = std::make_shared<BlowfishContext>();
    BlowfishInit(*state, key, keyLen, nullptr);
    // The shared pointer keeps the deleter of the BlowfishContext although its type becomes void.
    context.Data = state;
    context.DataBytes = sizeof(BlowfishContext);
    return context;
}

void QUELDAEncryptBlock(const TQUELDACipherHooks& hooks, TQUELDACipherContext& context, void* blockBuffer)
{
    if (hooks.OnEncryptBlock)
        hooks.OnEncryptBlock(context.Data.get(), blockBuffer);
    else
        BlowfishEncryptCBC(Default(context), blockBuffer);
}

void QUELDADecryptBlock(const TQUELDACipherHooks& hooks, TQUELDACipherContext& context, void* blockBuffer)
{
    if (hooks.OnDecryptBlock)
        hooks.OnDecryptBlock(context.Data.get(), blockBuffer);
    else
        BlowfishDecryptCBC(Default(context), blockBuffer);
}

void QUELDACryptoReset(const TQUELDACipherHooks& hooks, TQUELDACipherContext& context)
{
    if (hooks.OnCryptoReset)
        hooks.OnCryptoReset(context.Data.get());
    else
        BlowfishReset(Default(context));
}

void QUELDAEncrypt(const TQUELDACipherHooks& hooks, TQUELDACipherContext& context, void* buffer,
                   std::uint32_t bufferSize)
{
    ChainBuffer(hooks, context, buffer, bufferSize, QUELDAEncryptBlock);
}

void QUELDADecrypt(const TQUELDACipherHooks& hooks, TQUELDACipherContext& context, void* buffer,
                   std::uint32_t bufferSize)
{
    ChainBuffer(hooks, context, buffer, bufferSize, QUELDADecryptBlock);
}
