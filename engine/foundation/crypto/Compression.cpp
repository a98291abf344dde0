// Compression service of the engine manager with its zlib default.
#include "engine/foundation/crypto/Compression.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/errors/ErrorCodes.h"

#include <stdexcept>

#include <zlib.h>

namespace {

// Packs and unpacks buffers in memory through a hook if one is set, otherwise through zlib. The
// zlib helpers signal failure by throwing, and the public functions turn any exception, a hook's
// included, into one engine error for each direction.
std::string ZlibCompress(const void* in, std::uint32_t inBytes, std::uint8_t level)
{
    if (level > 9)
        throw std::runtime_error("bad compression level");
    // The bound covers the worst case, so incompressible input fits too; compress2 then sets
    // outLen to the real size.
    uLongf outLen = compressBound(inBytes);
    std::string out(outLen, '\0');
    int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &outLen, static_cast<const Bytef*>(in), inBytes, level);
    if (rc != Z_OK)
        throw std::runtime_error("deflate failed");
    out.resize(outLen);
    return out;
}

std::string ZlibDecompress(const void* in, std::uint32_t inBytes)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw std::runtime_error("inflate init failed");
    std::string out;
    zs.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(in));
    zs.avail_in = inBytes;
    int rc = Z_OK;
    // The unpacked size is not known beforehand, so output grows in 64 KB steps and is trimmed to
    // what inflate produced: 70000 bytes take 65536 and then 4464.
    while (rc != Z_STREAM_END) {
        std::size_t have = out.size();
        out.resize(have + 65536);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
        zs.avail_out = 65536;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(have + (65536 - zs.avail_out));
        if (rc == Z_STREAM_END)
            break;
        // Input used up with output room to spare means a stream cut short. If the output is full
        // instead, inflate may still hold data, so the loop continues. Empty input also fails
        // here.
        if (rc != Z_OK || (zs.avail_in == 0 && zs.avail_out != 0)) {
            inflateEnd(&zs);
            throw std::runtime_error("inflate failed");
        }
    }
    inflateEnd(&zs);
    return out;
}

} // namespace

std::string QUELDACompress(const TQUELDACompressionHooks& hooks, const void* inBuffer, std::uint32_t inBytes,
                           std::uint8_t level)
{
    try {
        return hooks.OnCompress ? hooks.OnCompress(inBuffer, inBytes, level) : ZlibCompress(inBuffer, inBytes, level);
    } catch (...) {
        // RaiseError has to leave by an exception, as no string is returned on this path.
        GetEngineManager().RaiseError(QUELDA_COMPRESS);
    }
}

std::string QUELDADecompress(const TQUELDACompressionHooks& hooks, const void* inBuffer, std::uint32_t inBytes)
{
    try {
        return hooks.OnDecompress ? hooks.OnDecompress(inBuffer, inBytes) : ZlibDecompress(inBuffer, inBytes);
    } catch (...) {
        GetEngineManager().RaiseError(QUELDA_UNCOMPRESS);
    }
}

std::uint32_t QUELDAMaxCompressedChunk()
{
    // Largest zlib result for one chunk of QUELDACopyChunkSize bytes; a compression hook's output
    // is not covered by this bound.
    return static_cast<std::uint32_t>(compressBound(QUELDACopyChunkSize));
}
