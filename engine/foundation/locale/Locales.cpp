// The engine manager's locale list and character maps.
#include "engine/foundation/locale/Locales.h"

#include "engine/foundation/locale/Locale.h"
#include "engine/foundation/locale/LocaleTable.h"
#include "platform/rtl/Win1252.h"

#include <algorithm>
#include <numeric>

namespace {

// Builds the list of sort locales from system identifiers, translates between their names and IDs,
// and hands out character maps. PopulateLocales has to run before the lookups can find an entry;
// each map is computed only when first asked for. ID 0 means plain byte order and is also the
// fallback for unknown names and IDs.
constexpr std::uint32_t PhoneBookLocale = 0x10407;
constexpr std::uint32_t NameCollationLocale = 0x0409;

} // namespace

int CompareLocaleNames(const std::string& a, const std::string& b)
{
    return CompareLocaleText(NameCollationLocale, a.c_str(), b.c_str(), false, 0);
}

TQUELDALocale::TQUELDALocale(std::uint32_t id, std::string name, std::string shortName)
    : FID(id), FName(std::move(name)), FShortName(std::move(shortName))
{
}

const TQUELDALocaleCharMap& TQUELDALocale::GetCharMap()
{
    // Concurrent first callers wait here until one has filled the map. If a compare throws, the
    // flag stays unset and the next call builds again.
    std::call_once(FCharMapBuilt, [this] {
        std::vector<std::uint8_t> codes(224);
        // 224 codes starting at 32 end exactly at 255, so the byte never wraps.
        std::iota(codes.begin(), codes.end(), static_cast<std::uint8_t>(32));
        if (FID != 0)
            std::stable_sort(codes.begin(), codes.end(), [this](std::uint8_t a, std::uint8_t b) {
                // Codes that the locale ranks equal keep ascending code order, because the sort is
                // stable.
                return CompareChar(FID, static_cast<char>(a), static_cast<char>(b)) < 0;
            });
        for (int i = 0; i < 32; ++i)
            FCharMap[i] = static_cast<std::uint8_t>(i);
        std::copy(codes.begin(), codes.end(), FCharMap.begin() + 32);
    });
    return FCharMap;
}

void TQUELDALocaleList::PopulateLocales()
{
    PopulateLocales(kvx::SystemLocaleIDs());
}

void TQUELDALocaleList::PopulateLocales(const std::vector<std::uint32_t>& systemLocaleIDs)
{
    // Destroys the old locales, so map references handed out earlier dangle.
    FLocales.clear();
    for (std::uint32_t id : systemLocaleIDs) {
        const kvx::LocaleInfo* info = kvx::FindLocaleInfo(id);
        if (!info || !info->ShortName || !*info->ShortName)
            continue;
        FLocales.push_back(std::make_unique<TQUELDALocale>(id, info->Name, info->ShortName));
        // 0x0407 splits into primary language 7 and sublanguage 1; the phone-book ID 0x10407 adds
        // sort 1 in the high 16 bits.
        if (PrimaryLangID(id) == 7 && SubLangID(id) == 1)
            FLocales.push_back(
                std::make_unique<TQUELDALocale>(PhoneBookLocale, "German (German Phone Book)", "DEP"));
    }
    std::stable_sort(FLocales.begin(), FLocales.end(), [](const auto& a, const auto& b) {
        return CompareLocaleNames(a->Name(), b->Name()) < 0;
    });
    // Inserted after sorting so that it stays first whatever its name; GetLocaleCharMap falls back
    // on the front entry.
    FLocales.insert(FLocales.begin(), std::make_unique<TQUELDALocale>(0, "ANSI Standard", "ANSI"));
}

bool TQUELDALocaleList::IsValidLocale(std::uint32_t localeID) const
{
    return localeID == 0 || IsValidLocaleID(localeID);
}

bool TQUELDALocaleList::IsValidLocaleConstant(const std::string& localeConstant) const
{
    return std::any_of(FLocales.begin(), FLocales.end(),
                       [&](const auto& l) { return rtl::SameText(l->Name(), localeConstant); });
}

std::uint32_t TQUELDALocaleList::ConvertLocaleConstantToID(const std::string& localeConstant) const
{
    for (const auto& l : FLocales)
        if (rtl::SameText(l->Name(), localeConstant))
            return l->ID();
    // Also the ID of ANSI Standard, so only IsValidLocaleConstant tells an unknown name apart.
    return 0;
}

std::string TQUELDALocaleList::ConvertIDToLocaleConstant(std::uint32_t localeID) const
{
    for (const auto& l : FLocales)
        if (l->ID() == localeID)
            return l->Name();
    return {};
}

const TQUELDALocaleCharMap& TQUELDALocaleList::GetLocaleCharMap(std::uint32_t localeID)
{
    for (const auto& l : FLocales)
        if (l->ID() == localeID)
            return l->GetCharMap();
    if (!FLocales.empty())
        return FLocales.front()->GetCharMap();
    // Serves an unfilled or cleared list, and outlives it.
    static TQUELDALocale ansi(0, "ANSI Standard", "ANSI");
    return ansi.GetCharMap();
}

void TQUELDALocaleList::GetLocaleNames(std::vector<std::pair<std::string, std::uint32_t>>& list) const
{
    list.clear();
    for (const auto& l : FLocales)
        list.emplace_back(l->Name(), l->ID());
}
