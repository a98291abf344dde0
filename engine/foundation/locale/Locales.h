// The engine manager's list of locales the engine can sort by: "ANSI
// Standard" (ID 0, plain byte order) first, then the system's locales sorted
// by name, with the German phone-book sort beside German (Germany). Each
// locale has a character map: the 256 codes in the locale's sort order.
// Filled when the engine initialises and cleared when it resets; read
// without a lock in between.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using TQUELDALocaleCharMap = std::array<std::uint8_t, 256>;

class TQUELDALocale {
public:
    TQUELDALocale(std::uint32_t id, std::string name, std::string shortName);
    TQUELDALocale(const TQUELDALocale&) = delete;
    TQUELDALocale& operator=(const TQUELDALocale&) = delete;

    std::uint32_t ID() const { return FID; }
    // The long name: the locale constant by which tables and SQL refer to it.
    const std::string& Name() const { return FName; }
    const std::string& ShortName() const { return FShortName; }
    // Codes 0 to 31 as they are, then 32 to 255 in the locale's sort order;
    // built on first request. Thread-safe.
    const TQUELDALocaleCharMap& GetCharMap();

private:
    std::uint32_t FID;
    std::string FName;
    std::string FShortName;
    TQUELDALocaleCharMap FCharMap{};
    std::once_flag FCharMapBuilt;
};

class TQUELDALocaleList {
public:
    TQUELDALocaleList() = default;
    TQUELDALocaleList(const TQUELDALocaleList&) = delete;
    TQUELDALocaleList& operator=(const TQUELDALocaleList&) = delete;

    // Fills the list from the system's locales (see the file comment).
    void PopulateLocales();
    // Fills the list from the given locale identifiers instead of the
    // system's; the phone-book entry, sorting and "ANSI Standard" as above.
    void PopulateLocales(const std::vector<std::uint32_t>& systemLocaleIDs);
    void Clear() { FLocales.clear(); }

    // True for 0 and for locales installed on this system.
    bool IsValidLocale(std::uint32_t localeID) const;
    // Whether some locale's name equals the text, ignoring case.
    bool IsValidLocaleConstant(const std::string& localeConstant) const;
    // The ID of the first locale of that name (ignoring case); 0 when none.
    std::uint32_t ConvertLocaleConstantToID(const std::string& localeConstant) const;
    // The name of the first locale with that ID; empty when none.
    std::string ConvertIDToLocaleConstant(std::uint32_t localeID) const;
    // The map of the first locale with that ID, else the ANSI Standard map.
    const TQUELDALocaleCharMap& GetLocaleCharMap(std::uint32_t localeID);
    // Every locale's name with its ID, in list order.
    void GetLocaleNames(std::vector<std::pair<std::string, std::uint32_t>>& list) const;

    std::size_t Count() const { return FLocales.size(); }
    const TQUELDALocale& operator[](std::size_t i) const { return *FLocales.at(i); }

private:
    std::vector<std::unique_ptr<TQUELDALocale>> FLocales;
};

// Compares two locale names: case-sensitive, locale-aware; -1, 0 or 1.
int CompareLocaleNames(const std::string& a, const std::string& b);
