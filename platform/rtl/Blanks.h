// Runtime stand-ins: trimming the blanks around a text, as number, date and
// field texts are read. Only the space character counts as a blank; tabs
// and line breaks stay.
#pragma once

#include <string_view>

namespace rtl {

// `Text` without its leading and trailing spaces; a view into `Text`.
constexpr std::string_view TrimBlanks(std::string_view Text)
{
    while (!Text.empty() && Text.front() == ' ')
        Text.remove_prefix(1);
    while (!Text.empty() && Text.back() == ' ')
        Text.remove_suffix(1);
    return Text;
}

} // namespace rtl
