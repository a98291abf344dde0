// Coverage-guided fuzzer of the wire codec as the server's reader uses it:
// the 20 framing bytes are checked, the rest of the message arrives, the
// message is opened (deciphered, size-checked, inflated) and its items are
// unpacked as a request handler would. Errors are the expected answer to
// a bad message; what must never happen is a memory fault or a hang.
//
// Input: one byte of settings (bit 0 encrypted, bit 1 an old peer, bit 2 a
// small budget), eight bytes choosing the unpack steps, then the message.
#include "engine/foundation/crypto/Cipher.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/MemoryBudget.h"
#include "engine/foundation/remote/WireCodec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

TQUELDAEngineManager& FuzzEngine()
{
    static TQUELDAEngineManager engine;
    return engine;
}

void UnpackItems(TQUELDAWireCodec& codec, const std::uint8_t* steps)
{
    for (int i = 0; i < 32; ++i) {
        switch ((steps[i % 8] >> ((i / 8) * 2)) & 7) {
        case 0: {
            std::string text;
            codec.UnpackString(text);
            break;
        }
        case 1: codec.UnpackValue<std::int32_t>(); break;
        case 2: {
            std::vector<std::string> values;
            codec.UnpackStringList(values);
            break;
        }
        case 3: codec.UnpackParameters(); break;
        case 4: codec.SkipUnpack(); break;
        case 5: {
            char buffer[16];
            codec.Unpack(buffer, sizeof buffer);
            break;
        }
        case 6: codec.UnpackValue<std::int64_t>(); break;
        default: codec.UnpackException("fuzz");
        }
    }
}

constexpr std::size_t InputPrefix = 9;
const char CipherKey[] = "fuzz-key-0123456789";

void SetUp(TQUELDAWireCodec& codec, TQUELDACipherContext& cipher, std::uint8_t settings)
{
    codec.SetCipher(&cipher);
    codec.SetIsEncrypted((settings & 1) != 0);
    codec.SetPeerVersion((settings & 2) ? 40000 : 44800);
    codec.SetMaxMessageSize(4 * 1024 * 1024);
}

// Seeds: well-formed requests as clients send them, plain, compressed and
// enciphered, so that the fuzzer starts past the frame checks.
void WriteSeeds(const std::string& folder)
{
    TQUELDAEngineManager& engine = FuzzEngine();
    int number = 0;
    for (std::uint8_t settings : {0, 1, 2, 3}) {
        for (int compression : {0, 9}) {
            TQUELDACipherContext cipher = QUELDACryptoInit(engine.CipherHooks(), CipherKey, sizeof CipherKey - 1);
            TQUELDAWireCodec codec(engine);
            SetUp(codec, cipher, settings);
            codec.SetCompression(static_cast<std::uint8_t>(compression));
            codec.SetRequestCode(static_cast<std::uint16_t>(100 + number));
            codec.BeginPack();
            codec.PackString("Daten");
            codec.PackValue<std::int32_t>(42);
            codec.PackStringList({"Adressen", std::string(compression ? 3000 : 10, 'x')});
            TQUELDAParameterBlock parameters;
            codec.PackParameters(parameters);
            codec.PackValue<std::int64_t>(44800);
            codec.EndPack();
            std::string bytes(1, static_cast<char>(settings));
            bytes += std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8);
            bytes.append(reinterpret_cast<const char*>(codec.GetSendBuffer()),
                         static_cast<std::size_t>(codec.RequestHeader().TotalSize));
            const std::string path = folder + "/seed-" + std::to_string(number++);
            if (FILE* file = std::fopen(path.c_str(), "wb")) {
                std::fwrite(bytes.data(), 1, bytes.size(), file);
                std::fclose(file);
            }
        }
    }
}

} // namespace

// KVX_FUZZ_WRITE_SEEDS=<folder>: write the seed messages there and stop.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* folder = std::getenv("KVX_FUZZ_WRITE_SEEDS")) {
        WriteSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t prefix = InputPrefix;
    if (size < prefix + 20)
        return 0;
    const std::uint8_t settings = data[0];
    const std::uint8_t* steps = data + 1;
    const std::uint8_t* message = data + prefix;
    const std::size_t messageSize = size - prefix;

    TQUELDAEngineManager& engine = FuzzEngine();
    TQUELDAMemoryBudget budget((settings & 4) ? 256 * 1024 : 16 * 1024 * 1024);
    TQUELDACipherContext cipher = QUELDACryptoInit(engine.CipherHooks(), CipherKey, sizeof CipherKey - 1);
    TQUELDAWireCodec codec(engine);
    SetUp(codec, cipher, settings);
    codec.SetMemoryBudget(&budget);
    try {
        const std::int32_t total = codec.CheckFrame(message);
        if (static_cast<std::size_t>(total) > messageSize)
            return 0;  // the real reader waits for bytes that never come
        codec.BeginReceive(message);
        std::uint8_t* buffer = codec.ReceiveSpace(total);
        std::memcpy(buffer + 20, message + 20, static_cast<std::size_t>(total) - 20);
        codec.BeginUnpack();
        codec.GetResultCode();
        UnpackItems(codec, steps);
    } catch (...) {
        // A refused message: the server answers it with an error.
    }
    return 0;
}
