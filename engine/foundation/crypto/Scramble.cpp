// Engine base library: byte scrambler.
#include "engine/foundation/crypto/Scramble.h"

void ScrambleBuffer(void* Buffer, std::size_t Length, std::uint8_t RisingStart,
                    std::uint8_t FallingStart)
{
    auto* p = static_cast<std::uint8_t*>(Buffer);
    std::uint8_t rising = RisingStart;
    std::uint8_t falling = FallingStart;
    for (std::size_t i = 0; i < Length; ++i) {
        // With start bytes 1 and 255 the first byte is XORed with 1 ^ 255 = 254 and the second
        // with 2 ^ 254 = 252.
        p[i] = static_cast<std::uint8_t>(p[i] ^ falling ^ rising);
        ++rising;
        --falling;
    }
}
