// Runtime stand-ins: the list of text lines that components take and fill
// (SQL text, field and index name lists, stop words). Lines are held as
// given; the change event runs after every change outside an update bracket.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

class TStringList {
public:
    TStringList() = default;
    TStringList(const TStringList& other) : items_(other.items_) {}
    TStringList& operator=(const TStringList& other);

    int Count() const { return static_cast<int>(items_.size()); }
    // Throws rtl::Exception "Listenindex überschreitet das Maximum (%d)" for an
    // index outside 0 .. Count() - 1.
    const std::string& operator[](int index) const;
    const std::string& Strings(int index) const { return (*this)[index]; }
    void Put(int index, std::string s);
    const std::vector<std::string>& Lines() const { return items_; }

    int Add(std::string s);
    void Insert(int index, std::string s);
    void Delete(int index);
    void Clear();
    // Position of the first line equal to `s` under the case map, or -1.
    int IndexOf(std::string_view s) const;

    // All lines, each followed by a line feed. Setting splits at carriage
    // return, line feed or both; a last line without a break still counts.
    std::string Text() const;
    void SetText(std::string_view text);

    // While an update bracket is open the change event waits; the outermost
    // EndUpdate fires it once when anything changed.
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();

    std::function<void(TStringList&)> OnChange;

private:
    void Changed();

    std::vector<std::string> items_;
    int updateCount_ = 0;
    bool pending_ = false;
};

} // namespace rtl
