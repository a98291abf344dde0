// Dataset framework: the positions of a list's names under the case map of
// rtl::SameUtf8Text, so a search by name costs one key and one map lookup
// instead of a comparison with every name of the list. Where names repeat,
// the first position counts (what a search from the front finds).
#pragma once

#include "platform/rtl/Win1252.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace data {

class TNameIndex {
public:
    // The first position recorded for the name, or -1.
    int Find(std::string_view name) const
    {
        if (positions_.empty())
            return -1;
        const auto it = positions_.find(rtl::Utf8TextKey(name));
        return it == positions_.end() ? -1 : it->second;
    }
    // Records the position unless an earlier one holds the name.
    void Add(std::string_view name, int position)
    {
        const auto [it, added] = positions_.try_emplace(rtl::Utf8TextKey(name), position);
        if (!added && position < it->second)
            it->second = position;
    }
    void Remove(std::string_view name) { positions_.erase(rtl::Utf8TextKey(name)); }
    void Clear() { positions_.clear(); }

private:
    std::unordered_map<std::string, int> positions_;
};

} // namespace data
