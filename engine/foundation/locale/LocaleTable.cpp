// The locales the engine can sort by on this system, with their collation
// locales and language names.

#include "engine/foundation/locale/LocaleTable.h"

#include <iterator>

namespace kvx {

namespace {

// Maps locale identifiers to collation names and display names through one constant table, which
// both functions below scan from the top. The low word of an identifier is the language, with the
// sub-language shifted left 10: 0x0C07 is sub-language 3 of language 0x07. The high word is the
// sort: 0x10407 is sort 1 of language 0x0407. Identifiers must stay unique, since a lookup stops
// at the first match. The collation name can carry a keyword, which is how 0x040A and 0x0C0A give
// Spanish two different orders. Names are Windows-1252 bytes, hence the \xE5 escape.
const LocaleInfo kLocales[] = {
    {0x0401, "ar_SA", "Arabic (Saudi Arabia)", "ARA"},
    {0x0402, "bg_BG", "Bulgarian (Bulgaria)", "BGR"},
    {0x0403, "ca_ES", "Catalan (Catalan)", "CAT"},
    {0x0404, "zh_TW", "Chinese (Traditional, Taiwan)", "CHT"},
    {0x0405, "cs_CZ", "Czech (Czech Republic)", "CSY"},
    {0x0406, "da_DK", "Danish (Denmark)", "DAN"},
    {0x0407, "de_DE", "German (Germany)", "DEU"},
    {0x0408, "el_GR", "Greek (Greece)", "ELL"},
    {0x0409, "en_US", "English (United States)", "ENU"},
    {0x040A, "es_ES@collation=traditional", "Spanish (Spain, Traditional Sort)", "ESP"},
    {0x040B, "fi_FI", "Finnish (Finland)", "FIN"},
    {0x040C, "fr_FR", "French (France)", "FRA"},
    {0x040D, "he_IL", "Hebrew (Israel)", "HEB"},
    {0x040E, "hu_HU", "Hungarian (Hungary)", "HUN"},
    {0x040F, "is_IS", "Icelandic (Iceland)", "ISL"},
    {0x0410, "it_IT", "Italian (Italy)", "ITA"},
    {0x0411, "ja_JP", "Japanese (Japan)", "JPN"},
    {0x0412, "ko_KR", "Korean (Korea)", "KOR"},
    {0x0413, "nl_NL", "Dutch (Netherlands)", "NLD"},
    {0x0414, "nb_NO", "Norwegian, Bokm\xE5l (Norway)", "NOR"},
    {0x0415, "pl_PL", "Polish (Poland)", "PLK"},
    {0x0416, "pt_BR", "Portuguese (Brazil)", "PTB"},
    {0x0418, "ro_RO", "Romanian (Romania)", "ROM"},
    {0x0419, "ru_RU", "Russian (Russia)", "RUS"},
    {0x041A, "hr_HR", "Croatian (Croatia)", "HRV"},
    {0x041B, "sk_SK", "Slovak (Slovakia)", "SKY"},
    {0x041C, "sq_AL", "Albanian (Albania)", "SQI"},
    {0x041D, "sv_SE", "Swedish (Sweden)", "SVE"},
    {0x041E, "th_TH", "Thai (Thailand)", "THA"},
    {0x041F, "tr_TR", "Turkish (Turkey)", "TRK"},
    {0x0421, "id_ID", "Indonesian (Indonesia)", "IND"},
    {0x0422, "uk_UA", "Ukrainian (Ukraine)", "UKR"},
    {0x0423, "be_BY", "Belarusian (Belarus)", "BEL"},
    {0x0424, "sl_SI", "Slovenian (Slovenia)", "SLV"},
    {0x0425, "et_EE", "Estonian (Estonia)", "ETI"},
    {0x0426, "lv_LV", "Latvian (Latvia)", "LVI"},
    {0x0427, "lt_LT", "Lithuanian (Lithuania)", "LTH"},
    {0x042A, "vi_VN", "Vietnamese (Vietnam)", "VIT"},
    {0x042D, "eu_ES", "Basque (Basque)", "EUQ"},
    {0x042F, "mk_MK", "Macedonian (Macedonia)", "MKI"},
    {0x0436, "af_ZA", "Afrikaans (South Africa)", "AFK"},
    {0x0438, "fo_FO", "Faroese (Faroe Islands)", "FOS"},
    {0x0439, "hi_IN", "Hindi (India)", "HIN"},
    {0x043E, "ms_MY", "Malay (Malaysia)", "MSL"},
    {0x0804, "zh_CN", "Chinese (Simplified, PRC)", "CHS"},
    {0x0807, "de_CH", "German (Switzerland)", "DES"},
    {0x0809, "en_GB", "English (United Kingdom)", "ENG"},
    {0x080A, "es_MX", "Spanish (Mexico)", "ESM"},
    {0x080C, "fr_BE", "French (Belgium)", "FRB"},
    {0x0810, "it_CH", "Italian (Switzerland)", "ITS"},
    {0x0813, "nl_BE", "Dutch (Belgium)", "NLB"},
    {0x0814, "nn_NO", "Norwegian, Nynorsk (Norway)", "NON"},
    {0x0816, "pt_PT", "Portuguese (Portugal)", "PTG"},
    {0x081A, "sr_Latn_RS", "Serbian (Latin, Serbia)", "SRL"},
    {0x0C07, "de_AT", "German (Austria)", "DEA"},
    {0x0C09, "en_AU", "English (Australia)", "ENA"},
    {0x0C0A, "es_ES", "Spanish (Spain, International Sort)", "ESN"},
    {0x0C0C, "fr_CA", "French (Canada)", "FRC"},
    {0x1007, "de_LU", "German (Luxembourg)", "DEL"},
    {0x1009, "en_CA", "English (Canada)", "ENC"},
    {0x100C, "fr_CH", "French (Switzerland)", "FRS"},
    {0x1407, "de_LI", "German (Liechtenstein)", "DEC"},
    {0x1409, "en_NZ", "English (New Zealand)", "ENZ"},
    {0x140C, "fr_LU", "French (Luxembourg)", "FRL"},
    {0x1809, "en_IE", "English (Ireland)", "ENI"},
    // Alternative sorts: reachable by identifier, not listed as system locales.
    {0x10407, "de_DE@collation=phonebook", "German (German Phone Book)", "DEP"},
};

} // namespace

// Returns a pointer into the constant table, so the caller must not free it and it stays valid
// while the program runs. Null means the locale is not installed, which GetDefaultLocaleSettings
// answers with the fixed settings of locale 0.
const LocaleInfo* FindLocaleInfo(std::uint32_t ID)
{
    // 0 is in no entry: a text compare in the engine's byte order asks this
    // for every compare, and should not walk the whole table for its answer.
    if (ID == 0)
        return nullptr;
    // The whole identifier is compared, sort included: 0x10407 finds the phone book entry and
    // 0x0407 plain German. A known language with a sort that has no row of its own, such as
    // 0x20407, gives null and does not fall back to the plain language.
    for (const LocaleInfo& info : kLocales)
        if (info.ID == ID)
            return &info;
    return nullptr;
}

// Builds a new vector on each call, in table order, which is ascending by identifier as long as
// rows are added in their place.
std::vector<std::uint32_t> SystemLocaleIDs()
{
    std::vector<std::uint32_t> ids;
    // A high word of 0 marks a language's default sort. 0x0407 shifted right 16 is 0 and is
    // listed; 0x10407 gives 1 and is left out, though FindLocaleInfo still finds it.
    for (const LocaleInfo& info : kLocales)
        if ((info.ID >> 16) == 0)
            ids.push_back(info.ID);
    return ids;
}

} // namespace kvx
