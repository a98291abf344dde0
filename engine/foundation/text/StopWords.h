// Engine constants: the default stop words of full-text indexes, upper case,
// in their fixed order. Words in this list are not indexed unless an index
// names its own list.
#pragma once

#include <array>
#include <string_view>

inline constexpr std::array<std::string_view, 22> DefaultStopWords = {
    "A", "AN", "AND", "BE", "FOR", "HOW", "IN", "IS", "IT", "OF", "ON",
    "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL",
};
