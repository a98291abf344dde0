// Runtime stand-ins: the list of text lines.
#include "platform/rtl/StringList.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Win1252.h"

namespace rtl {

// Keeps an ordered list of text lines and reports changes to it. The methods that alter the lines
// edit items_ first and then call Changed, which fires OnChange or, inside an update bracket, only
// sets pending_ for the outermost EndUpdate. Index checks come before the edit, so a refused index
// leaves the list as it was. Assignment takes over the lines alone: the target keeps its own
// handler and bracket depth.
TStringList& TStringList::operator=(const TStringList& other)
{
    if (this != &other) {
        items_ = other.items_;
        Changed();
    }
    return *this;
}

const std::string& TStringList::operator[](int index) const
{
    if (index < 0 || index >= Count())
        throw Exception("Listenindex überschreitet das Maximum (" + std::to_string(index) + ")");
    return items_[static_cast<std::size_t>(index)];
}

void TStringList::Put(int index, std::string s)
{
    (void)(*this)[index];
    items_[static_cast<std::size_t>(index)] = std::move(s);
    Changed();
}

int TStringList::Add(std::string s)
{
    items_.push_back(std::move(s));
    Changed();
    return Count() - 1;
}

void TStringList::Insert(int index, std::string s)
{
    // Count() itself is allowed here: the line then goes behind the last one.
    if (index < 0 || index > Count())
        throw Exception("Listenindex überschreitet das Maximum (" + std::to_string(index) + ")");
    items_.insert(items_.begin() + index, std::move(s));
    Changed();
}

void TStringList::Delete(int index)
{
    (void)(*this)[index];
    items_.erase(items_.begin() + index);
    Changed();
}

void TStringList::Clear()
{
    if (items_.empty())
        return;
    items_.clear();
    Changed();
}

int TStringList::IndexOf(std::string_view s) const
{
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (SameText(items_[i], s))
            return static_cast<int>(i);
    return -1;
}

std::string TStringList::Text() const
{
    std::string out;
    for (const auto& line : items_) {
        out += line;
        out += '\n';
    }
    return out;
}

void TStringList::SetText(std::string_view text)
{
    // Built apart from items_, so `text` may be a view of one of the present lines.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            // "a\r\nb" holds one break, not two with an empty line between.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    items_ = std::move(lines);
    Changed();
}

void TStringList::EndUpdate()
{
    if (updateCount_ > 0 && --updateCount_ == 0 && pending_)
        Changed();
}

void TStringList::Changed()
{
    if (updateCount_ > 0) {
        pending_ = true;
        return;
    }
    // Cleared before the handler runs: a handler that opens and closes a bracket without a change
    // would otherwise find it still set and be fired again.
    pending_ = false;
    if (OnChange)
        OnChange(*this);
}

} // namespace rtl
