// Engine-wide settings: cache limits and table version texts.
#include "engine/foundation/manager/EngineSettings.h"

#include <algorithm>

std::int32_t QUELDACacheBufferLimit(std::int32_t maxMemory, std::int32_t maxCount, std::int32_t bufferSize)
{
    // For example, 65536 bytes with 4096-byte buffers gives 16, while 32768 bytes with 40000-byte
    // buffers gives 0, which the last line raises to 1.
    std::int32_t limit = bufferSize > 0 ? maxMemory / bufferSize : maxCount;
    limit = std::min(limit, maxCount);
    return std::max(limit, 1);
}

bool QUELDAValidVersion(std::uint8_t versionByte)
{
    return versionByte < 7;
}

std::string QUELDAVersionToStr(std::uint8_t versionByte)
{
    static const char* const texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    // The bound equals the number of texts, so the index stays inside the array.
    return versionByte < 7 ? texts[versionByte] : std::string();
}
