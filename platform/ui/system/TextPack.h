// Compress-and-encrypt of short settings texts (the stored network login):
// deflate with a length and CRC-32 check, Blowfish CBC keyed by the MD5
// digest of the passphrase behind a random 8-byte start value, written as
// upper-case hexadecimal text. Layout in docs/text-pack.md.
#pragma once

#include <string>
#include <string_view>

namespace ui {

// The packed form of `text` (8-bit bytes) as hexadecimal text; empty when
// packing fails.
std::string CompressEncryptText(std::string_view text, std::string_view passphrase);

// The text that CompressEncryptText packed under `passphrase`. Accepts the
// hexadecimal text or the raw container bytes. Empty for a wrong passphrase,
// a damaged or truncated container, or anything that is not one.
std::string DecryptDecompressText(std::string_view packed, std::string_view passphrase);

} // namespace ui
