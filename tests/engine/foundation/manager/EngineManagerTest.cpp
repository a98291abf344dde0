// Engine manager: defaults, signature digest, Initialize and Reset, table
// version texts, the locale list and character maps, locale settings.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/locale/Locale.h"

#include <gtest/gtest.h>

namespace {

// Builds engine managers and locale objects directly and compares their state with literal values.
// Most manager checks use a local TQUELDAEngineManager taken from construction through Initialize
// to Reset, while the exchange of locale settings works on the shared one from GetEngineManager
// and therefore locks, saves and restores. Locale lists are filled from explicit locale IDs, so
// the expected names and their order follow from the IDs given. The closing cases call free
// functions for cache limits and name comparison and need no manager.
TEST(EngineManager, ConstructionSetsTheDefaults)
{
    TQUELDAEngineManager m;
    EXPECT_EQ("GQQZFN_GPP", m.Signature());
    const std::array<std::uint8_t, 16> digest = {0x90, 0xfb, 0x5b, 0xbd, 0x5e, 0x59, 0x5f, 0x91,
                                                 0xca, 0x22, 0x4e, 0xe8, 0xf8, 0x37, 0x81, 0xd6};
    EXPECT_EQ(digest, m.SignatureDigest().Bytes());
    const TQUELDAEngineSettings& s = m.Settings();
    const std::vector<std::string> extensions = {
        s.DataExtension,        s.IndexExtension,        s.BlobExtension,        s.DataBackupExtension,
        s.IndexBackupExtension, s.BlobBackupExtension,   s.DataUpgradeExtension, s.IndexUpgradeExtension,
        s.BlobUpgradeExtension, s.DataTempExtension,     s.IndexTempExtension,   s.BlobTempExtension};
    // The list reads in threes, data, index and blob, for the live, backup, upgrade and temporary
    // files in that order. The temporary set repeats the live extensions, so an extension alone
    // does not tell the two apart.
    EXPECT_EQ((std::vector<std::string>{".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk", ".dup", ".iup", ".bup",
                                        ".dat", ".idx", ".blb"}),
              extensions);
    EXPECT_EQ((std::vector<std::int32_t>{32768, 8192, 65536, 8192, 32768, 8192}),
              (std::vector<std::int32_t>{s.MaxDataBufferSize, s.MaxDataBufferCount, s.MaxIndexBufferSize,
                                         s.MaxIndexBufferCount, s.MaxBlobBufferSize, s.MaxBlobBufferCount}));
    EXPECT_EQ(90, s.ReadLockTimeout);
    EXPECT_EQ(90, s.WriteLockTimeout);
    EXPECT_EQ(90, s.TransLockTimeout);
    EXPECT_EQ(100, s.MaxReadLockCount);
    EXPECT_EQ(1, s.FilterIndexThreshhold);
    EXPECT_EQ("quelda.lck", s.LockFileName);
    EXPECT_FALSE(m.Initialized());

    // Changing the signature must renew the digest as well, since the digest is the MD5 of the
    // signature text.
    m.SetSignature("OTHER");
    EXPECT_EQ(MD5String("OTHER"), m.SignatureDigest());
}

TEST(EngineManager, InitializeSetsLimitsLockBytesAndFunctionsResetFreesThem)
{
    TQUELDAEngineManager m;
    // The callback has to be in place before Initialize, because the functions are expected right
    // after it. The list owns the definitions through unique_ptr, hence the move.
    m.OnGetCustomFunctions = [](std::vector<std::unique_ptr<TQUELDAFunctionDefinition>>& list) {
        for (const char* name : {"Alter", "Quersumme"}) {
            auto d = std::make_unique<TQUELDAFunctionDefinition>();
            d->FunctionName = name;
            list.push_back(std::move(d));
        }
    };
    m.Initialize("sperre.lck");
    EXPECT_TRUE(m.Initialized());
    const TQUELDAEngineSettings& s = m.Settings();
    EXPECT_EQ("sperre.lck", s.LockFileName);
    EXPECT_EQ(128000000000LL, s.MaximumFileSize);
    EXPECT_EQ(1000000000, s.MaximumNumRecords);
    const TQUELDALockBytes& b = s.LockBytes;
    EXPECT_EQ(INT64_MAX, b.FileLockByte);
    EXPECT_EQ(INT64_MAX, b.RecordLockByte);
    // This lies 65535 below INT64_MAX, and the read lock byte another 4096 below that:
    // 9223372036854710272 - 4096 = 9223372036854706176. The read, write and transaction write
    // locks share this start.
    EXPECT_EQ(9223372036854710272LL, b.TransLockByte);
    EXPECT_EQ(9223372036854706176LL, b.ReadLockByte);
    EXPECT_EQ(b.ReadLockByte, b.WriteLockByte);
    EXPECT_EQ(b.ReadLockByte, b.TransWriteLockByte);
    EXPECT_EQ(268431360, b.TransWriteLockRange);
    // INT64_MAX less 1000000000.
    EXPECT_EQ(9223372035854775807LL, b.SemaphoreLockByte);
    EXPECT_EQ(1024, b.SemaphoreLockRange);
    EXPECT_EQ(2, m.Functions().FunctionCount());
    // The name was registered as "Quersumme", so the lookup ignores case and hands back the
    // definition with its own spelling.
    EXPECT_EQ("Quersumme", m.Functions().GetFunctionDefinitionByName("QUERSUMME")->FunctionName);
    // Positions count from 1. With two functions, 0 and 3 are the nearest positions outside the
    // range, and both answer null instead of raising.
    EXPECT_EQ(nullptr, m.Functions().GetFunctionDefinitionByPos(0));
    EXPECT_EQ(nullptr, m.Functions().GetFunctionDefinitionByPos(3));
    EXPECT_EQ(nullptr, m.Functions().GetFunctionDefinitionByName("Summe"));
    EXPECT_EQ("ANSI Standard", m.LocaleList()[0].Name());

    // A file in the engine's memory store gives Reset something to drop besides the functions and
    // locales; its absence is checked below.
    TQUELDAFile* file = nullptr;
    ASSERT_GT(m.FileServices().Files.CreateFile("Memory/t.dat", true, file, false, false), 0);
    m.Reset();
    EXPECT_FALSE(m.Initialized());
    EXPECT_EQ(0, m.Functions().FunctionCount());
    EXPECT_EQ(0u, m.LocaleList().Count());
    EXPECT_FALSE(m.FileServices().Files.FileExists("Memory/t.dat", true));
}

TEST(EngineManager, TableVersionTexts)
{
    const char* texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    for (std::uint8_t v = 0; v < 7; ++v) {
        EXPECT_TRUE(TQUELDAEngineManager::ValidVersion(v));
        EXPECT_EQ(texts[v], TQUELDAEngineManager::VersionToStr(v));
    }
    // 7 is the first value past the table and 255 the largest a uint8_t holds. An invalid version
    // gives an empty text, not an error.
    for (std::uint8_t v : {7, 8, 255}) {
        EXPECT_FALSE(TQUELDAEngineManager::ValidVersion(v));
        EXPECT_EQ("", TQUELDAEngineManager::VersionToStr(v));
    }
}

TEST(LocaleList, AnsiStandardFirstThenSortedWithPhoneBookBesideGerman)
{
    TQUELDALocaleList list;
    // The IDs are deliberately out of name order. Three IDs give five names: ANSI Standard is put
    // in front, and German brings its phone book variant along.
    list.PopulateLocales({0x040C, 0x0407, 0x0409});
    std::vector<std::pair<std::string, std::uint32_t>> names;
    list.GetLocaleNames(names);
    ASSERT_EQ(5u, names.size());
    EXPECT_EQ(std::make_pair(std::string("ANSI Standard"), 0u), names[0]);
    // Starts at 2 so that the first pair compared is entries 1 and 2. Entry 0 is ANSI Standard,
    // which keeps its place outside the sort. The strict comparison also rules out duplicates.
    for (std::size_t i = 2; i < names.size(); ++i)
        EXPECT_LT(CompareLocaleNames(names[i - 1].first, names[i].first), 0) << names[i].first;
    // The phone book variant is the German ID 0x0407 with 1 in the upper 16 bits, so the ID needs
    // more than 16 bits.
    EXPECT_EQ(0x10407u, list.ConvertLocaleConstantToID("German (German Phone Book)"));
    for (std::size_t i = 0; i < list.Count(); ++i) {
        if (list[i].ID() == 0x10407) {
            EXPECT_EQ("DEP", list[i].ShortName());
        }
    }
    EXPECT_EQ(0u, list.ConvertLocaleConstantToID("ansi standard"));
    EXPECT_TRUE(list.IsValidLocaleConstant("ansi standard"));
    EXPECT_FALSE(list.IsValidLocaleConstant("Klingonisch"));
    // An unknown name gives 0, which is also the ID of ANSI Standard. A caller that must tell the
    // two apart has to ask IsValidLocaleConstant.
    EXPECT_EQ(0u, list.ConvertLocaleConstantToID("Klingonisch"));
    EXPECT_EQ("", list.ConvertIDToLocaleConstant(0x0411));

    TQUELDALocaleList empty;
    empty.PopulateLocales(std::vector<std::uint32_t>{});
    ASSERT_EQ(1u, empty.Count());
    EXPECT_EQ("ANSI", empty[0].ShortName());
    // Comparing addresses shows that an ID not in the list gets the ANSI map itself, not an equal
    // copy.
    EXPECT_EQ(&empty.GetLocaleCharMap(0), &empty.GetLocaleCharMap(0x0407));
}

TEST(LocaleList, CharacterMapsSortCodesUnderTheLocale)
{
    TQUELDALocaleList list;
    list.PopulateLocales({0x0407});
    const TQUELDALocaleCharMap& ansi = list.GetLocaleCharMap(0);
    // Without a locale the map is the identity, so characters sort by their code.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(i, ansi[i]);
    const TQUELDALocaleCharMap& german = list.GetLocaleCharMap(0x0407);
    // The map runs from sort position to character code, so the position of a character has to be
    // searched for.
    auto pos = [&](unsigned char c) { return std::find(german.begin(), german.end(), c) - german.begin(); };
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(i, german[i]);
    EXPECT_LT(pos('a'), pos('b'));
    EXPECT_LT(pos(0xE4), pos('b'));  // ä sorts with a
    EXPECT_LT(pos('1'), pos('a'));
    std::vector<bool> seen(256);
    for (auto c : german)
        seen[c] = true;
    // All 256 codes turn up in the 256 entries, so each occurs exactly once and the map loses no
    // character.
    EXPECT_EQ(256, std::count(seen.begin(), seen.end(), true));
}

TEST(LocaleSettings, AnsiStandardHasTheEngineFormsOthersTheLocalesOwn)
{
    TQUELDALocaleSettings s;
    GetDefaultLocaleSettings(0, s);
    EXPECT_EQ("", s.CurrencyString);
    EXPECT_EQ(',', s.ThousandSeparator);
    EXPECT_EQ('.', s.DecimalSeparator);
    EXPECT_EQ(2, s.CurrencyDecimals);
    EXPECT_EQ('-', s.DateSeparator);
    EXPECT_EQ("yyyy-mm-dd", s.ShortDateFormat);
    EXPECT_EQ("dddd, mmmm dd, yyyy", s.LongDateFormat);
    EXPECT_EQ("hh:mm", s.ShortTimeFormat);
    EXPECT_EQ("hh:mm:ss", s.LongTimeFormat);
    EXPECT_EQ("Jan", s.ShortMonthNames[0]);
    EXPECT_EQ("December", s.LongMonthNames[11]);
    EXPECT_EQ("Sun", s.ShortDayNames[0]);
    EXPECT_EQ("Saturday", s.LongDayNames[6]);

    // The same object is filled again, so the German values must replace those left by the call
    // above.
    GetDefaultLocaleSettings(0x0407, s);
    EXPECT_EQ(',', s.DecimalSeparator);
    EXPECT_EQ('.', s.ThousandSeparator);
    EXPECT_EQ('.', s.DateSeparator);
    // The texts are in the single-byte Windows code page 1252, where 0x80 is the euro sign and
    // 0xE4 is ä. They are not UTF-8.
    EXPECT_EQ("\x80", s.CurrencyString);
    EXPECT_EQ("M\xE4rz", s.LongMonthNames[2]);
    EXPECT_EQ("Sonntag", s.LongDayNames[0]);
    EXPECT_EQ("hh:mm", s.ShortTimeFormat);
    EXPECT_EQ("hh:mm:ss", s.LongTimeFormat);
}

TEST(LocaleSettings, SetAndGetExchangeTheProcessWideSettings)
{
    TQUELDAEngineManager& m = GetEngineManager();
    // The settings belong to the whole process, so the lock is held from saving them until they
    // are put back.
    m.LockLocaleSettings();
    TQUELDALocaleSettings saved, german, now;
    m.GetLocaleSettings(saved);
    GetDefaultLocaleSettings(0x0407, german);
    m.SetLocaleSettings(german);
    m.GetLocaleSettings(now);
    EXPECT_EQ(german.LongDayNames, now.LongDayNames);
    EXPECT_EQ(german.DecimalSeparator, now.DecimalSeparator);
    // The checks above are EXPECT and not ASSERT, so a failed one does not skip this restore and
    // leave German settings to later tests.
    m.SetLocaleSettings(saved);
    m.GetLocaleSettings(now);
    EXPECT_EQ(saved.ShortDateFormat, now.ShortDateFormat);
    m.UnlockLocaleSettings();
}

} // namespace

#include "engine/foundation/locks/Compares.h"

namespace {

TEST(EngineSettings, CacheLimitsFollowTheBufferSettings)
{
    struct Case {
        std::int32_t memory, count, bufferSize, limit;
    };
    // The limit is memory divided by buffer size, capped by the count and at least 1. 32768 / 4096
    // gives 8; 32768 / 1024 gives 32, capped to 4; 100 / 4096 gives 0, raised to 1. A buffer size
    // of 0 is not divided by and yields the count.
    for (Case c : {Case{32768, 8192, 4096, 8}, Case{32768, 8192, 0, 8192}, Case{32768, 4, 1024, 4},
                   Case{100, 8192, 4096, 1}, Case{64 << 20, 100000, 4096, 16384}})
        EXPECT_EQ(c.limit, QUELDACacheBufferLimit(c.memory, c.count, c.bufferSize))
            << c.memory << "/" << c.count << "/" << c.bufferSize;
}

TEST(EngineCompares, TableNamesAndLockOrder)
{
    // Blanks around the name and differences in case do not count.
    EXPECT_EQ(0, CompareTableManagerName(" adressen ", "ADRESSEN"));
    EXPECT_EQ(-1, CompareTableManagerName("Adressen", "PGruppen"));
    EXPECT_EQ(1, CompareTableManagerName("PKontakte", "pgruppen"));
    // Two null entries compare equal and are not dereferenced.
    EXPECT_EQ(0, CompareTableLockOrder(nullptr, nullptr));
}

} // namespace
