// Runtime stand-ins: the process-wide format settings.
#include "platform/rtl/FormatSettings.h"

namespace rtl {

TFormatSettings& FormatSettings()
{
    static TFormatSettings settings;
    return settings;
}

} // namespace rtl
