// Dataset framework: the positions of a list's names under the case map of
// rtl::SameUtf8Text, so a search by name costs a hash and a comparison or
// two instead of a comparison with every name of the list. The index keeps
// positions only; the names are the list's own, read through `nameAt`
// (position -> name). Where names repeat, the first position counts (what
// a search from the front finds).
#pragma once

#include "platform/rtl/Win1252.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace data {

class TNameIndex {
public:
    // The first position recorded for the name, or -1.
    template <typename NameAt>
    int Find(std::string_view name, NameAt nameAt) const
    {
        if (slots_.empty())
            return -1;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Hash(name) & mask;; i = (i + 1) & mask) {
            const int at = slots_[i];
            if (at == Empty)
                return -1;
            if (at >= 0 && rtl::SameUtf8Text(nameAt(at), name))
                return at;
        }
    }
    // Records the position under its name, unless an earlier position holds
    // the name. The name must be nameAt(position).
    template <typename NameAt>
    void Add(std::string_view name, int position, NameAt nameAt)
    {
        if ((used_ + 1) * 2 > slots_.size())
            Grow(nameAt);
        const std::size_t mask = slots_.size() - 1;
        std::size_t free = slots_.size();
        for (std::size_t i = Hash(name) & mask;; i = (i + 1) & mask) {
            const int at = slots_[i];
            if (at == Empty) {
                if (free == slots_.size()) {
                    free = i;
                    ++used_;
                }
                break;
            }
            if (at == Gone) {
                if (free == slots_.size())
                    free = i;
                continue;
            }
            if (rtl::SameUtf8Text(nameAt(at), name)) {
                if (position < at)
                    slots_[i] = position;
                return;
            }
        }
        slots_[free] = position;
    }
    // Takes the position out that was recorded under `name` (the name it had
    // then; the list may already call it otherwise).
    void Remove(std::string_view name, int position)
    {
        if (slots_.empty())
            return;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Hash(name) & mask; slots_[i] != Empty; i = (i + 1) & mask)
            if (slots_[i] == position) {
                slots_[i] = Gone;
                return;
            }
    }
    void Clear()
    {
        slots_.assign(slots_.size(), Empty);
        used_ = 0;
    }

private:
    static constexpr int Empty = -1;
    static constexpr int Gone = -2;

    // FNV-1a over the name's key (rtl::Utf8TextKey), without making the key
    // for plain ASCII.
    static std::size_t Hash(std::string_view name)
    {
        for (const char c : name)
            if (static_cast<unsigned char>(c) >= 0x80)
                return HashBytes(rtl::Utf8TextKey(name), false);
        return HashBytes(name, true);
    }
    static std::size_t HashBytes(std::string_view bytes, bool fold)
    {
        std::uint64_t h = 14695981039346656037ull;
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            h = (h ^ (fold ? rtl::UpCase(b) : b)) * 1099511628211ull;
        }
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
    template <typename NameAt>
    void Grow(NameAt nameAt)
    {
        std::vector<int> old;
        old.swap(slots_);
        std::size_t live = 1;
        for (const int at : old)
            live += at >= 0 ? 1 : 0;
        std::size_t size = 16;
        while (size < 4 * live)
            size *= 2;
        slots_.assign(size, Empty);
        used_ = 0;
        for (const int at : old)
            if (at >= 0) {
                const std::size_t mask = slots_.size() - 1;
                std::size_t i = Hash(nameAt(at)) & mask;
                while (slots_[i] != Empty)
                    i = (i + 1) & mask;
                slots_[i] = at;
                ++used_;
            }
    }

    std::vector<int> slots_; // a position, Empty or Gone
    std::size_t used_ = 0;   // slots not Empty
};

} // namespace data
