// Compress-and-encrypt of short texts over zlib, MD5 and Blowfish.
#include "platform/ui/system/TextPack.h"

#include "engine/foundation/crypto/Blowfish.h"
#include "engine/foundation/crypto/MD5.h"
#include "platform/rtl/ByteIO.h"

#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace ui {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kStartValue = 8;   // clear start value of the chain
// The header is encrypted together with the deflated bytes that follow it.
constexpr std::size_t kHeader = 12;      // plain length, CRC-32, deflate length
// 16 MiB. Unpacking checks the stated length against it before allocating that much.
constexpr std::uint32_t kMaxPlain = 16u << 20;

// Packing and unpacking both set up the cipher here, so the same passphrase and start value give
// the same key and chain.
void InitCipher(BlowfishContext& cipher, std::string_view passphrase, const unsigned char* startValue)
{
    const auto key = MD5String(passphrase).Bytes();
    BlowfishInit(cipher, key.data(), std::uint32_t(key.size()), startValue);
}

std::uint32_t Crc(std::string_view text)
{
    return std::uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())));
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The container bytes: hexadecimal text decoded, anything else taken raw.
Bytes ContainerBytes(std::string_view packed)
{
    Bytes out;
    // An odd length or a single character that is no hexadecimal digit makes the whole input count
    // as raw bytes.
    bool hex = packed.size() % 2 == 0;
    for (char c : packed)
        hex = hex && HexDigit(c) >= 0;
    if (!hex)
        return Bytes(packed.begin(), packed.end());
    out.reserve(packed.size() / 2);
    // Two digits make one byte, the high half first: "4B" gives 4 * 16 + 11 = 75.
    for (std::size_t i = 0; i < packed.size(); i += 2)
        out.push_back(static_cast<unsigned char>(HexDigit(packed[i]) * 16 + HexDigit(packed[i + 1])));
    return out;
}

} // namespace

std::string CompressEncryptText(std::string_view text, std::string_view passphrase)
{
    if (text.size() > kMaxPlain)
        return {};
    uLongf deflated = compressBound(uLong(text.size()));
    // Sized for zlib's worst case; compress2 then sets `deflated` to the length really used.
    Bytes body(kHeader + deflated);
    if (compress2(body.data() + kHeader, &deflated, reinterpret_cast<const Bytef*>(text.data()),
                  uLong(text.size()), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    // Cuts off the unused space and pads with zeros to whole 8-byte cipher blocks: 13 deflated
    // bytes make 12 + 13 = 25, rounded up to 32.
    body.resize((kHeader + deflated + 7) / 8 * 8, 0);
    // The header can be filled only now that the deflated length is known, and must be before the
    // body is encrypted.
    rtl::PutLE<std::uint32_t>(body.data(), body.size(), 0, std::uint32_t(text.size()));
    rtl::PutLE<std::uint32_t>(body.data(), body.size(), 4, Crc(text));
    rtl::PutLE<std::uint32_t>(body.data(), body.size(), 8, std::uint32_t(deflated));

    // A fresh start value makes the same text pack differently each time. It stays unencrypted at
    // the front because unpacking needs it to set up the cipher.
    Bytes container(kStartValue);
    std::random_device random;
    for (auto& b : container)
        b = static_cast<unsigned char>(random());
    BlowfishContext cipher;
    InitCipher(cipher, passphrase, container.data());
    BlowfishEncryptBuffer(cipher, body.data(), std::uint32_t(body.size()));
    container.insert(container.end(), body.begin(), body.end());

    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(container.size() * 2);
    for (unsigned char b : container) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string DecryptDecompressText(std::string_view packed, std::string_view passphrase)
{
    Bytes container = ContainerBytes(packed);
    // The least body is 16 bytes, since the header and at least one deflated byte fill two blocks.
    // This also keeps size - kHeader below from wrapping.
    if (container.size() < kStartValue + 16 || (container.size() - kStartValue) % 8 != 0)
        return {};
    BlowfishContext cipher;
    InitCipher(cipher, passphrase, container.data());
    unsigned char* body = container.data() + kStartValue;
    const std::size_t size = container.size() - kStartValue;
    BlowfishDecryptBuffer(cipher, body, std::uint32_t(size));

    const auto plainSize = rtl::GetLE<std::uint32_t>(body, size, 0);
    const auto crc = rtl::GetLE<std::uint32_t>(body, size, 4);
    const auto deflatedSize = rtl::GetLE<std::uint32_t>(body, size, 8);
    // Padding is at most 7 bytes. With a body of 32, a deflated length of 13 leaves 7 and passes,
    // while 12 leaves 8 and is refused. The middle test must precede the last, whose unsigned
    // subtraction would otherwise wrap.
    if (plainSize > kMaxPlain || deflatedSize > size - kHeader || size - kHeader - deflatedSize >= 8)
        return {};
    std::string text(plainSize, '\0');
    // Goes in as the room available and comes back as the bytes written, so a text shorter than
    // stated is noticed too.
    uLongf produced = plainSize;
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &produced, body + kHeader, deflatedSize) != Z_OK ||
        produced != plainSize || Crc(text) != crc)
        return {};
    // A packed empty text also returns empty, so callers cannot tell it from a failure.
    return text;
}

} // namespace ui
