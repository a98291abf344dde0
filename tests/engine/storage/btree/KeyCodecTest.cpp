// Index keys built from record buffers and their compare: flag bytes and
// sortable forms of each type, case folding, the record ID suffix, and
// prefix compares over part of a key.
#include "engine/storage/btree/KeyCodec.h"
#include "engine/storage/btree/PageSearch.h"

#include "engine/foundation/locale/Locale.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kvx::test {
namespace {

// One key field at record offset 25 (flag) and 26 (value).
struct TOneField {
    TQUELDAFieldDefinition def;
    TQUELDAKeyInfo info;

    TOneField(std::uint8_t type, std::uint16_t length = 0, bool unique = true, bool descending = false,
              bool caseInsensitive = false)
    {
        def.FieldNum = 1;
        def.DataType = type;
        def.Length = length;
        // DataType and Length have to be set before this call, and Key relies on the resulting
        // DataSize to size its record.
        CalcFieldDataSize(def);
        def.Offset = 25;
        info.IndexPos = 1;
        info.KeyFieldCount = 1;
        info.KeyFields[0] = 1;
        // info holds a pointer to the def inside this same object, so a copied TOneField would
        // still point at the def of the one it was copied from. The helpers take it by reference
        // for that reason.
        info.KeyFieldDefinitions[0] = &def;
        info.KeyDescendingFields[0] = descending;
        info.KeyUnique = unique;
        info.KeyCaseInsensitive = caseInsensitive;
        // One flag byte, the sortable form of the value and, if the index is not unique, four
        // bytes of record ID. An integer field gives 4 + 1 = 5 bytes when unique and 9 when not.
        info.KeySize = static_cast<std::uint16_t>(GetFieldKeySize(def) + 1 + (unique ? 0 : 4));
    }

    // The key of a record holding `value` (none: null) with record ID id.
    std::vector<std::uint8_t> Key(const void* value, std::size_t size, std::int32_t id = 0) const
    {
        // The record is zeroed, so a null value needs no further work: flag and value bytes stay
        // 0. The caller's size must not exceed DataSize, or the copy below would run past the end
        // of the record.
        std::vector<std::uint8_t> record(26 + def.DataSize, 0);
        // The codec takes the record ID from offset 5 of the record. It shows up in the key only
        // when the index is not unique.
        std::memcpy(&record[5], &id, 4);
        if (value != nullptr) {
            record[25] = 1;
            std::memcpy(&record[26], value, size);
        }
        std::vector<std::uint8_t> key(info.KeySize);
        kvx::BuildRecordKey(info, record.data(), key.data());
        return key;
    }
    int Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const
    {
        // Compares over the whole key, so on an index that is not unique the record ID takes part.
        // Prefix compares call CompareIndexKeys directly with a shorter length.
        return kvx::CompareIndexKeys(info, a.data(), b.data(), info.KeySize);
    }
};

// A null pointer in values stands for a null field. The sizeof(T) passed along with it does no
// harm, as Key looks at the size only when there is a value.
template <class T>
std::vector<std::vector<std::uint8_t>> KeysOf(const TOneField& f, const std::vector<const T*>& values)
{
    std::vector<std::vector<std::uint8_t>> keys;
    for (const T* v : values)
        keys.push_back(f.Key(v, sizeof(T)));
    return keys;
}

// Checks neighbours only and wants exactly -1, so two equal keys next to each other fail as well
// as two in the wrong order.
void ExpectStrictlyAscending(const TOneField& f, const std::vector<std::vector<std::uint8_t>>& keys)
{
    for (std::size_t i = 1; i < keys.size(); ++i)
        EXPECT_EQ(f.Compare(keys[i - 1], keys[i]), -1) << "between " << i - 1 << " and " << i;
}

TEST(KeyCodec, NumbersSortByValueWithNullFirstAscendingAndLastDescending)
{
    const std::int32_t i[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
    const std::int16_t s[] = {-32768, -1, 0, 1, 32767};
    const std::int64_t l[] = {INT64_MIN, -1, 0, 1, INT64_MAX};
    // Two negative fractions are needed here: the raw bits of a double grow with its magnitude, so
    // -2.5 would sort after -0.5 if the key form did not turn negative values around.
    const double d[] = {-1e300, -2.5, -0.5, 0.0, 0.5, 1e300};
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending);
        TOneField fi(QUELDA_TYPE_INTEGER, 0, true, descending);
        auto ki = KeysOf<std::int32_t>(fi, {nullptr, &i[0], &i[1], &i[2], &i[3], &i[4]});
        TOneField fs(QUELDA_TYPE_SMALLINT, 0, true, descending);
        auto ks = KeysOf<std::int16_t>(fs, {nullptr, &s[0], &s[1], &s[2], &s[3], &s[4]});
        TOneField fl(QUELDA_TYPE_LARGEINT, 0, true, descending);
        auto kl = KeysOf<std::int64_t>(fl, {nullptr, &l[0], &l[1], &l[2], &l[3], &l[4]});
        TOneField fd(QUELDA_TYPE_FLOAT, 0, true, descending);
        auto kd = KeysOf<double>(fd, {nullptr, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5]});
        // The lists are written in ascending order with the null in front. For a descending field
        // the whole list is reversed, so the same check then expects the largest number first and
        // the null last.
        for (auto* keys : {&ki, &ks, &kl, &kd}) {
            if (descending)
                std::reverse(keys->begin(), keys->end());
        }
        ExpectStrictlyAscending(fi, ki);
        ExpectStrictlyAscending(fs, ks);
        ExpectStrictlyAscending(fl, kl);
        ExpectStrictlyAscending(fd, kd);
    }
    // A null is a 0 flag and zero bytes.
    TOneField fi(QUELDA_TYPE_INTEGER);
    EXPECT_EQ(fi.Key(nullptr, 0), std::vector<std::uint8_t>(5, 0));
    const std::int32_t minusOne = -1;
    // The flag is 1, then the value follows high byte first with its sign bit flipped: FF FF FF FF
    // becomes 7F FF FF FF. That way negative numbers start with a smaller byte than zero and the
    // positive ones.
    EXPECT_EQ(fi.Key(&minusOne, 4), (std::vector<std::uint8_t>{1, 0x7F, 0xFF, 0xFF, 0xFF}));
}

TEST(KeyCodec, DecimalKeepsFourPlaces)
{
    TOneField f(QUELDA_TYPE_BCD, 20);
    // The stored form: precision, sign bit and places, digit nibbles.
    auto bcdKey = [&](const std::string& digits, int places, bool negative) {
        std::vector<std::uint8_t> raw(34, 0);
        raw[0] = static_cast<std::uint8_t>(digits.size());
        raw[1] = static_cast<std::uint8_t>(places | (negative ? 0x80 : 0));
        // Two digits go into each byte, the even index in the high nibble. "15" with one place,
        // negative, becomes 2, 0x81, 0x15; an odd count such as "12345" leaves the last low nibble
        // 0 (0x12, 0x34, 0x50).
        for (std::size_t i = 0; i < digits.size(); ++i)
            raw[2 + i / 2] |= static_cast<std::uint8_t>((digits[i] - '0') << (i % 2 == 0 ? 4 : 0));
        return f.Key(raw.data(), raw.size());
    };
    EXPECT_EQ(f.info.KeySize, 9);
    // 1.23451 and 1.23452 differ only in the fifth place, which the key drops, so they are equal.
    // Below, 1.2346 against 1.2345 differ in the fourth place and must still be told apart.
    EXPECT_EQ(f.Compare(bcdKey("123451", 5, false), bcdKey("123452", 5, false)), 0);
    EXPECT_EQ(f.Compare(bcdKey("15", 1, true), bcdKey("12345", 4, false)), -1);
    EXPECT_EQ(f.Compare(bcdKey("12346", 4, false), bcdKey("12345", 4, false)), 1);
}

TEST(KeyCodec, StringsFoldCaseOnlyWhenAskedAndComparePrefixes)
{
    TOneField sensitive(QUELDA_TYPE_STRING, 10);
    TOneField folded(QUELDA_TYPE_STRING, 10, true, false, true);
    const char abc[] = "abc";
    const char ABC[] = "ABC";
    const char abd[] = "abd";
    // Size 4 takes in the terminator after the three letters.
    EXPECT_EQ(folded.Compare(folded.Key(abc, 4), folded.Key(ABC, 4)), 0);
    // Without folding the byte values decide: 'A' is 0x41 and 'a' is 0x61, so the capitals come
    // first.
    EXPECT_EQ(sensitive.Compare(sensitive.Key(ABC, 4), sensitive.Key(abc, 4)), -1);
    // Two bytes of text (flag byte and "ab") compare equal, the whole does not.
    auto a = sensitive.Key(abc, 4);
    auto b = sensitive.Key(abd, 4);
    EXPECT_EQ(kvx::CompareIndexKeys(sensitive.info, a.data(), b.data(), 3), 0);
    EXPECT_EQ(kvx::CompareIndexKeys(sensitive.info, a.data(), b.data(), 4), -1);
}

// Texts under a locale: the key compare answers as the collation does, also
// where it need not ask it (the same text in both keys, whatever the area
// holds after the terminator; a compare length that cuts the texts short),
// and equal texts leave the order to the record ID.
TEST(KeyCodec, TextsUnderALocaleCompareAsTheirCollation)
{
    struct TPair {
        const char* a;
        const char* b;
        const char* tailA; // bytes after a's terminator in its area
        const char* tailB;
    };
    // The literal with \xDF is split before its "e" because a hex escape swallows every hex digit
    // after it, and e is one. The two long texts have 20 characters, the full declared length of
    // the field.
    const TPair pairs[] = {
        {"K\xF6ln", "K\xF6ln", "", ""},          {"K\xF6ln", "K\xF6ln", "xyz", "abc"},
        {"K\xF6ln", "Koeln", "", ""},             {"Stra\xDF" "e", "Strasse", "", ""},
        {"aachen", "Aachen", "", ""},              {"\xC4rzen", "Arzen", "", ""},
        {"", "a", "", ""},                         {"", "", "q", ""},
        {"Zell", "Zella", "", ""},                 {"M\xFCller", "Mueller", "", ""},
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst", "", ""},
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqrsu", "", ""},
    };
    constexpr std::uint32_t kLocale = 1031;
    for (const bool descending : {false, true}) {
        TOneField f(QUELDA_TYPE_STRING, 20, false, descending);
        f.info.LocaleID = kLocale;
        // Bytes the text takes up in the key. The flag sits before them at 0, so the record ID
        // starts at area + 1.
        const std::uint16_t area = GetFieldKeySize(f.def);
        // Puts the key together by hand so that chosen bytes can follow the terminator, which is a
        // zero left from the fill. Text, terminator and tail must fit into the area together, or
        // the tail would run into the record ID.
        auto key = [&](const char* text, const char* tail, std::int32_t id) {
            std::vector<std::uint8_t> k(f.info.KeySize, 0);
            k[0] = 1;
            std::memcpy(&k[1], text, std::strlen(text));
            std::memcpy(&k[1 + std::strlen(text) + 1], tail, std::strlen(tail));
            // The ID bytes are lifted from a null key built by the codec, so the suffix has its
            // stored form without the test spelling it out.
            const std::vector<std::uint8_t> withID = f.Key(nullptr, 0, id);
            std::memcpy(&k[area + 1], &withID[area + 1], 4);
            return k;
        };
        for (const TPair& p : pairs) {
            SCOPED_TRACE(std::string(p.a) + " / " + p.b + (descending ? " descending" : ""));
            const auto a = key(p.a, p.tailA, 1);
            const auto b = key(p.b, p.tailB, 2);
            int texts = CompareLocaleText(kLocale, p.a, p.b, false, area);
            // The key compare answers with -1, 0 or 1, so the collation's result is reduced to its
            // sign before the two are matched.
            texts = texts < 0 ? -1 : (texts > 0 ? 1 : 0);
            if (descending)
                texts = -texts;
            // Key a carries ID 1 and key b ID 2. With equal texts a comes first even on a
            // descending field, since the direction applies to the field and not to the suffix.
            EXPECT_EQ(f.Compare(a, b), texts != 0 ? texts : -1);
            EXPECT_EQ(f.Compare(b, a), texts != 0 ? -texts : 1);
            // Over the flag and the text only.
            EXPECT_EQ(kvx::CompareIndexKeys(f.info, a.data(), b.data(), static_cast<std::uint16_t>(area + 1)), texts);
            // Cut after the first three characters.
            const std::string a3 = std::string(p.a).substr(0, 3);
            const std::string b3 = std::string(p.b).substr(0, 3);
            int cut = CompareLocaleText(kLocale, a3.c_str(), b3.c_str(), false, 3);
            cut = cut < 0 ? -1 : (cut > 0 ? 1 : 0);
            // Length 4 is the flag and three characters. "Zell" and "Zella" are both cut to "Zel"
            // and so compare equal here, though the whole texts do not.
            EXPECT_EQ(kvx::CompareIndexKeys(f.info, a.data(), b.data(), 4), descending ? -cut : cut);
        }
    }
}

TEST(KeyCodec, NonUniqueKeysEndInAscendingRecordIDs)
{
    TOneField f(QUELDA_TYPE_INTEGER, 0, false, true);
    const std::int32_t seven = 7;
    const auto k1 = f.Key(&seven, 4, 1);
    const auto k2 = f.Key(&seven, 4, 2);
    EXPECT_EQ(f.info.KeySize, 9);
    EXPECT_EQ(f.Compare(k1, k2), -1);   // descending field, ascending suffix
    // Five bytes cover the flag and the integer but not the record ID, so all keys of one value
    // match.
    EXPECT_EQ(kvx::CompareIndexKeys(f.info, k1.data(), k2.data(), 5), 0);
}

TEST(KeyCodec, FullTextKeysOrderByFieldThenWordThenRecord)
{
    TQUELDAKeyInfo info;
    info.IndexPos = QUELDAFullTextIndexPos;
    info.KeySize = QUELDAFullTextKeySize;
    // Layout: flag at 0, field number at 1 and 2 with the high byte first, word from 3, record at
    // 67. A word longer than 64 bytes would reach into the record's place.
    auto key = [](std::uint16_t field, const char* word, std::uint8_t id) {
        std::vector<std::uint8_t> k(QUELDAFullTextKeySize, 0);
        k[0] = 1;
        k[1] = static_cast<std::uint8_t>(field >> 8);
        k[2] = static_cast<std::uint8_t>(field);
        std::memcpy(&k[3], word, std::strlen(word));
        k[67] = id;
        return k;
    };
    // Each step lets an earlier part outweigh a later one: field 1 with ZEBRA precedes field 2
    // with APPLE, and APPLE of record 2 precedes BANANA of record 1.
    const std::vector<std::vector<std::uint8_t>> ordered{key(1, "ZEBRA", 9), key(2, "APPLE", 1), key(2, "APPLE", 2),
                                                         key(2, "BANANA", 1)};
    // The compare length passed is 0, yet the order must still come out: for the full-text index
    // the length does not cut the compare short.
    for (std::size_t i = 1; i < ordered.size(); ++i)
        EXPECT_EQ(kvx::CompareIndexKeys(info, ordered[i - 1].data(), ordered[i].data(), 0), -1) << i;
}

// The page search compares keys as bytes where the index allows it: there
// the byte order is the key compare's for every pair of keys and every
// compare length (nulls, negative numbers, the record ID suffix, texts cut
// short); descending fields, texts under a locale and the full-text index
// take the key compare.
TEST(KeyCodec, KeysThatCompareAsBytesOrderAsTheKeyCompare)
{
    struct Case {
        const char* what;
        std::uint8_t type;
        std::uint16_t length;
        bool unique;
        bool descending;
        std::uint32_t locale;
        bool asBytes;
    };
    // The last case shows that a locale rules out the byte compare only for texts; an integer key
    // in the same table keeps it.
    const Case cases[] = {
        {"unique integer", QUELDA_TYPE_INTEGER, 0, true, false, 0, true},
        {"integer with record IDs", QUELDA_TYPE_INTEGER, 0, false, false, 0, true},
        {"text without a locale", QUELDA_TYPE_STRING, 12, false, false, 0, true},
        {"descending integer", QUELDA_TYPE_INTEGER, 0, true, true, 0, false},
        {"text under a locale", QUELDA_TYPE_STRING, 12, true, false, 1031, false},
        {"integer of a table with a locale", QUELDA_TYPE_INTEGER, 0, true, false, 1031, true},
    };
    // 255 and 256 would swap if the low byte came first, and 70000 needs more than two bytes.
    // Among the texts, \xe4 lies above 0x7F and so would sort wrongly if bytes were compared as
    // signed.
    const std::int32_t numbers[] = {-70000, -1, 0, 1, 255, 256, 70000};
    const char* texts[] = {"", "A", "Ab", "Abc", "B", "a", "\xe4rger", "Zebra 01234"};
    for (const Case& c : cases) {
        TOneField f(c.type, c.length, c.unique, c.descending);
        f.info.LocaleID = c.locale;
        ASSERT_EQ(kvx::KeysCompareAsBytes(f.info), c.asBytes) << c.what;
        if (!c.asBytes)
            continue;
        std::vector<std::vector<std::uint8_t>> keys;
        keys.push_back(f.Key(nullptr, 0, 3));
        // Every value is used under two record IDs. Where the index is unique the ID is not in the
        // key, so this yields pairs of identical keys; otherwise it yields pairs that differ in
        // the suffix alone.
        for (int id : {1, 2})
            for (std::size_t i = 0; i < (c.type == QUELDA_TYPE_STRING ? std::size(texts) : std::size(numbers)); ++i)
                keys.push_back(c.type == QUELDA_TYPE_STRING ? f.Key(texts[i], std::strlen(texts[i]), id)
                                                            : f.Key(&numbers[i], 4, id));
        // Both orders of every pair and each key against itself are compared. For the unique
        // integer that is 15 keys, so 225 pairs over 5 lengths.
        for (const auto& a : keys)
            for (const auto& b : keys)
                for (std::uint16_t length = 1; length <= f.info.KeySize; ++length) {
                    // memcmp promises only the sign of its result, hence the reduction to -1, 0 or
                    // 1 below.
                    const int bytes = std::memcmp(a.data(), b.data(), length);
                    ASSERT_EQ(kvx::CompareIndexKeys(f.info, a.data(), b.data(), length),
                              bytes < 0 ? -1 : bytes > 0 ? 1 : 0)
                        << c.what << " over " << length << " bytes";
                }
    }
    // Nothing but the index position is set here, and that is enough for the answer to be no.
    TQUELDAKeyInfo fullText;
    fullText.IndexPos = QUELDAFullTextIndexPos;
    EXPECT_FALSE(kvx::KeysCompareAsBytes(fullText));
}

} // namespace
} // namespace kvx::test
