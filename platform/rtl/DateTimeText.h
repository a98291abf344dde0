// Runtime stand-ins: the platform's date-time formatting with format
// letters, as table export and the engine's format-driven conversions use
// it. Letters (any case): d dd, m mm, yy yyyy, h hh, n nn (minutes; m and mm
// directly after an h field are minutes too), s ss, z zzz, am/pm and a/p
// (12-hour clock with the marker in that case), "/" the date separator and
// ":" the time separator of the settings; text in double or single quotes
// is copied; any other character is copied as it is.
#pragma once

#include "platform/rtl/DateTime.h"

#include <string>
#include <string_view>

namespace rtl {

std::string FormatDateTime(std::string_view Format, TDateTime Value);

} // namespace rtl
