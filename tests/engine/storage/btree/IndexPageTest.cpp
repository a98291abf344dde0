// Index pages: key compression sizes and counts, pack and unpack of every
// page form, bounds of damaged pages read from disk, and the page's entry
// operations.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/os/OSNumbers.h"
#include "engine/storage/btree/KeyCompression.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

#include <random>

using namespace kvx::test;

namespace {

std::vector<std::uint8_t> Key(std::initializer_list<int> bytes, std::size_t size)
{
    std::vector<std::uint8_t> k(size, 0);
    std::size_t i = 0;
    for (int b : bytes)
        k[i++] = static_cast<std::uint8_t>(b);
    return k;
}

// Entries of a page in memory, built by the page's own bookkeeping rules.
struct TEntries {
    explicit TEntries(TQUELDAKeyFormat format) : f(format) {}
    TQUELDAKeyFormat f;
    std::vector<std::uint8_t> bytes;
    std::uint32_t count = 0;
    void add(const std::vector<std::uint8_t>& key, std::int32_t pointer)
    {
        const std::size_t at = bytes.size();
        bytes.resize(at + f.EntrySize(), 0);
        std::copy(key.begin(), key.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        rtl::PutLE<std::int32_t>(bytes.data() + at, f.EntrySize(), f.PointerOffset(), pointer);
        const std::uint8_t d =
            count == 0 || f.CompressionType == 2 ? 0 : kvx::KeyDuplicateCount(f, bytes.data() + at - f.EntrySize(), key.data());
        const std::uint8_t t = f.CompressionType == 1 || f.CompressionType == 0 ? 0 : kvx::KeyTrailingCount(f, key.data(), d);
        bytes[at + f.DuplicateOffset()] = f.CompressionType == 1 || f.CompressionType == 3 ? d : 0;
        bytes[at + f.TrailingOffset()] = t;
        ++count;
    }
};

TEST(KeyCompressionTest, PackedSizesFollowTheSharedAndTrailingBytes)
{
    // Unique, key size 10, duplicate compression: 15 and 6 bytes.
    TEntries e({10, true, 1, false});
    e.add(Key({1, 2, 3, 4, 5, 6, 7, 8, 9, 1}, 10), 11);
    e.add(Key({1, 2, 3, 4, 5, 6, 7, 8, 9, 2}, 10), 12);
    std::vector<std::uint8_t> packed(100);
    std::size_t used = 0;
    ASSERT_TRUE(kvx::PackPageEntries(e.f, QUELDA_PAGELEAF, 2, e.bytes.data(), packed.data(), packed.size(), used));
    EXPECT_EQ(used, 21u);
    EXPECT_EQ(packed[0], 0);   // D of the first entry
    EXPECT_EQ(packed[15], 9);  // D of the second
    EXPECT_EQ(packed[16], 2);  // its one key byte
    EXPECT_EQ(rtl::GetLE<std::int32_t>(packed.data(), packed.size(), 17), 12);

    // Not unique, key size 12, trailing compression: T = 6, 2 bytes, the
    // last 4 key bytes and the record number: 11 bytes.
    TEntries t({12, false, 2, false});
    t.add(Key({7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 12), 3);
    ASSERT_TRUE(kvx::PackPageEntries(t.f, QUELDA_PAGEROOTLEAF, 1, t.bytes.data(), packed.data(), packed.size(), used));
    EXPECT_EQ(used, 11u);
    EXPECT_EQ(std::vector<std::uint8_t>(packed.begin(), packed.begin() + 11),
              (std::vector<std::uint8_t>{6, 7, 8, 0, 0, 0, 5, 3, 0, 0, 0}));

    // A long shared prefix is counted up to 254.
    TQUELDAKeyFormat wide{300, true, 1, false};
    const std::vector<std::uint8_t> a(300, 9);
    EXPECT_EQ(kvx::KeyDuplicateCount(wide, a.data(), a.data()), 254);
    EXPECT_EQ(kvx::KeyTrailingCount(TQUELDAKeyFormat{300, true, 2, false}, std::vector<std::uint8_t>(300, 0).data(), 0),
              254);
}

// The shared prefix is counted a word at a time: for every key size up to
// past 254 and every byte where the keys first differ (none, a word's first
// or last byte, the tail after the last whole word, beyond 254), the count
// is the byte-by-byte one.
TEST(KeyCompressionTest, DuplicateCountIsTheCommonPrefixAtEveryLengthAndPosition)
{
    for (const int size : {1, 4, 7, 8, 9, 15, 16, 17, 44, 63, 64, 65, 253, 254, 255, 262, 300}) {
        const TQUELDAKeyFormat f{static_cast<std::uint16_t>(size), false, 3, false};
        std::vector<std::uint8_t> a(static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i)
            a[i] = static_cast<std::uint8_t>(i * 37 + 5);
        for (int at = -1; at < size; ++at) {
            // The keys differ at `at` (-1: not at all), in the lowest bit or
            // in the highest, so that no word compare can round the wrong way.
            for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
                std::vector<std::uint8_t> b = a;
                if (at >= 0)
                    b[at] ^= flip;
                // Bytes after the first difference differ too, or not.
                for (int i = at + 1; i < size && flip == 0x80; ++i)
                    b[i] = static_cast<std::uint8_t>(~b[i]);
                ASSERT_EQ(kvx::KeyDuplicateCount(f, a.data(), b.data()), CommonPrefixLength(a.data(), b.data(), size))
                    << "size " << size << " differing at " << at;
                ASSERT_EQ(kvx::KeyDuplicateCount(f, b.data(), a.data()), CommonPrefixLength(b.data(), a.data(), size));
            }
        }
    }
}

// Every form, for key sizes whose entries and stored parts copy in
// pieces below 4, 8 and 32 bytes and beyond.
TEST(KeyCompressionTest, EveryFormRoundTrips)
{
    std::mt19937 random(4711);
    for (const std::uint16_t size : {1, 3, 5, 9, 16, 23, 29, 40, 151}) {
        for (std::uint8_t type = 0; type <= 3; ++type) {
            for (bool unique : {true, false}) {
                if (!unique && size < 5)
                    continue;
                for (std::uint8_t pageType : {QUELDA_PAGEROOT, QUELDA_PAGEINTERIOR, QUELDA_PAGELEAF, QUELDA_PAGEROOTLEAF}) {
                    TEntries e({size, unique, type, false});
                    for (int i = 0; i < 40; ++i) {
                        // Sorted-looking keys with shared prefixes and zero tails.
                        std::vector<std::uint8_t> k(size, 0);
                        const int used = 1 + static_cast<int>(random() % std::max(1, size - 4));
                        for (int b = 0; b < used; ++b)
                            k[b] = static_cast<std::uint8_t>(b < 3 ? 1 : random() % 3);
                        if (!unique)
                            rtl::PutLE<std::int32_t>(k.data(), size, size - 4u, i + 1);
                        e.add(k, 100 + i);
                    }
                    if (!IsLeafPageType(pageType))
                        for (std::uint32_t i = 0; i < e.count; ++i) {
                            std::uint8_t* entry = e.bytes.data() + i * e.f.EntrySize();
                            entry[e.f.DuplicateOffset()] = 0;
                            entry[e.f.TrailingOffset()] = 0;
                            rtl::PutLE<std::int32_t>(entry, e.f.EntrySize(), e.f.LowerCountOffset(), 7 + i);
                        }
                    if (!IsLeafPageType(pageType) || type == 0)
                        for (std::uint32_t i = 0; i < e.count; ++i) {
                            e.bytes[i * e.f.EntrySize() + e.f.DuplicateOffset()] = 0;
                            e.bytes[i * e.f.EntrySize() + e.f.TrailingOffset()] = 0;
                        }
                    std::vector<std::uint8_t> packed(40 * (size + 8u));
                    std::size_t used = 0;
                    ASSERT_TRUE(kvx::PackPageEntries(e.f, pageType, e.count, e.bytes.data(), packed.data(), packed.size(), used));
                    std::vector<std::uint8_t> back(e.bytes.size());
                    ASSERT_TRUE(kvx::UnpackPageEntries(e.f, pageType, e.count, packed.data(), packed.size(), back.data()));
                    EXPECT_EQ(back, e.bytes) << size << " " << int(type) << unique << int(pageType);
                    // The packed bytes cut short by one are refused.
                    if (used > 0)
                        EXPECT_FALSE(kvx::UnpackPageEntries(e.f, pageType, e.count, packed.data(), used - 1, back.data()))
                            << size << " " << int(type) << unique << int(pageType);
                }
            }
        }
    }
}

TEST(KeyCompressionTest, DamagedCountsAndLengthsAreRefused)
{
    struct Case {
        const char* what;
        TQUELDAKeyFormat f;
        std::uint32_t keys;
        std::vector<std::uint8_t> packed;
    };
    const Case cases[] = {
        {"D above the key size", {10, true, 1, false}, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 0, 0, 0, 11, 0, 0, 0, 0}},
        {"T above the key size", {10, true, 2, false}, 1, {11, 0, 0, 0, 0, 0}},
        {"D + T above the key size", {10, true, 3, false}, 2,
         {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 0, 0, 0, 6, 6, 1, 0, 0, 0}},
        {"T eating the last four bytes", {8, false, 2, false}, 1, {5, 1, 2, 3, 1, 0, 0, 0}},
        {"entry passing the end", {10, true, 0, false}, 2, std::vector<std::uint8_t>(20, 1)},
        {"non-leaf entry passing the end", {10, true, 0, false}, 1, std::vector<std::uint8_t>(17, 1)},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out(c.keys * c.f.EntrySize());
        const std::uint8_t pageType = std::string(c.what).find("non-leaf") == 0 ? QUELDA_PAGEROOT : QUELDA_PAGELEAF;
        EXPECT_FALSE(kvx::UnpackPageEntries(c.f, pageType, c.keys, c.packed.data(), c.packed.size(), out.data()))
            << c.what;
    }
}

// Pages inside a real index file.
struct IndexPageTest : ::testing::Test {
    TempDir dir;
    TTestTable t{dir};
    TQUELDAIndexSlotArray indexes{};

    void SetUp() override
    {
        auto fields = T1Fields();
        // Secondary 1: Name, unique, full compression; secondary 2: ID, not unique.
        indexes[1].IndexName = "ByName";
        indexes[1].KeyFields[0] = 2;
        indexes[1].KeyUnique = true;
        indexes[1].KeyCompressionType = 3;
        indexes[2].IndexName = "ByID";
        indexes[2].KeyFields[0] = 1;
        t.Create(fields, indexes, 2);
    }
    TQUELDAPage* NewPage(std::uint8_t pos)
    {
        TQUELDAPage* p = nullptr;
        EXPECT_TRUE(t.index.AllocatePage(nullptr, pos, p));
        return p;
    }
    TQUELDAPage* Page(std::uint8_t pos, std::int32_t n)
    {
        TQUELDAPage* p = nullptr;
        EXPECT_TRUE(t.index.GetPage(nullptr, pos, n, p));
        return p;
    }
    // Reopens the table so that pages come from disk.
    void Reopen()
    {
        t.Close();
        t.Open();
    }
};

TEST_F(IndexPageTest, CompressedLeafSurvivesWriteAndRead)
{
    TQUELDAPage* p = NewPage(1);
    p->SetPageType(QUELDA_PAGEROOTLEAF);
    const int keySize = p->KeyFormat().KeySize;
    ASSERT_EQ(keySize, 22);
    const char* names[] = {"Bauer", "Baumann", "Becker", "Berg"};
    int k = 0;
    for (int i = 0; i < 4; ++i) {
        std::vector<std::uint8_t> key(keySize, 0);
        key[0] = 1;
        std::copy(names[i], names[i] + std::strlen(names[i]), key.begin() + 1);
        p->InsertKey(key.data(), k);
        p->SetRecordNumber(k, i + 1);
        p->AdjustCompression(k, true, false);
    }
    const std::uint16_t size = p->CompressedSize();
    p->RecalcCompressedSize();
    EXPECT_EQ(p->CompressedSize(), size);
    EXPECT_EQ(p->DuplicateCount(2), 4);  // 1 "Bau"
    EXPECT_EQ(p->GetLowerKeyCount(3), 1);
    EXPECT_EQ(p->GetPageKeyCount(3), 2);
    EXPECT_EQ(p->TotalLowerKeyCount(), 4);
    const std::int32_t number = static_cast<std::int32_t>(p->Number());
    t.index.PutPage(p);
    Reopen();

    TQUELDAPage* q = Page(1, number);
    ASSERT_EQ(q->NumberOfKeys(), 4);
    EXPECT_EQ(q->CompressedSize(), size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(q->GetKey(2)) + 1), "Baumann");
    EXPECT_EQ(q->GetRecordNumber(4), 4);

    // Deleting the first entry recomputes the next one's counts.
    int first = 1;
    q->AdjustCompression(first, false, false);
    q->DeleteKey(first);
    EXPECT_EQ(q->DuplicateCount(1), 0);
    const std::uint16_t after = q->CompressedSize();
    q->RecalcCompressedSize();
    EXPECT_EQ(q->CompressedSize(), after);
    int last = 3;
    q->DeleteKey(last);
    EXPECT_EQ(last, 2);
    t.index.PutPage(q);
}

// A leaf's counts rebuilt from scratch (after a split or a merge moved its
// entries) are those the insert bookkeeping kept entry by entry.
TEST_F(IndexPageTest, RebuiltCountsAreThoseOfTheInserts)
{
    TQUELDAPage* p = NewPage(1);
    p->SetPageType(QUELDA_PAGEROOTLEAF);
    const int keySize = p->KeyFormat().KeySize;
    std::mt19937 random(17);
    for (int i = 0; i < 30; ++i) {
        // Names with shared beginnings and tails of zeros, at random places.
        std::vector<std::uint8_t> key(keySize, 0);
        key[0] = 1;
        const int length = 1 + static_cast<int>(random() % (keySize - 2));
        for (int b = 1; b <= length; ++b)
            key[b] = static_cast<std::uint8_t>(b < 4 ? 'B' : 'a' + random() % 3);
        int at = static_cast<int>(random() % (p->NumberOfKeys() + 1));
        p->InsertKey(key.data(), at);
        p->SetRecordNumber(at, i + 1);
        p->AdjustCompression(at, true, false);
    }
    std::vector<std::pair<int, int>> kept;
    for (int k = 1; k <= p->NumberOfKeys(); ++k) {
        kept.emplace_back(p->DuplicateCount(k), p->TrailingCount(k));
        p->SetDuplicateCount(k, 77);
        p->SetTrailingCount(k, 5);
    }
    const std::uint16_t size = p->CompressedSize();
    p->RebuildCompressionCounts();
    for (int k = 1; k <= p->NumberOfKeys(); ++k) {
        EXPECT_EQ(p->DuplicateCount(k), kept[k - 1].first) << k;
        EXPECT_EQ(p->TrailingCount(k), kept[k - 1].second) << k;
    }
    p->RecalcCompressedSize();
    EXPECT_EQ(p->CompressedSize(), size);
    t.index.PutPage(p);
}

// A cursor's copy of its leaf holds the header, the number and the entries
// next to its position, at their places, whatever it held before.
TEST_F(IndexPageTest, PositionCopyHoldsTheEntriesAroundThePosition)
{
    TQUELDAPage* p = NewPage(2);
    p->SetPageType(QUELDA_PAGEROOTLEAF);
    const int keySize = p->KeyFormat().KeySize;
    int k = 0;
    for (int i = 1; i <= 9; ++i) {
        std::vector<std::uint8_t> key(keySize, static_cast<std::uint8_t>(i));
        p->InsertKey(key.data(), k);
        p->SetRecordNumber(k, 100 + i);
    }
    TQUELDAPage* small = NewPage(2);
    small->SetPageType(QUELDA_PAGELEAF);
    std::vector<std::uint8_t> other(keySize, 0xEE);
    k = 0;
    small->InsertKey(other.data(), k);
    small->SetRecordNumber(k, 7);

    auto copy = std::make_unique<TQUELDAPage>(t.index);
    copy->Initialize(2);
    for (const int entry : {1, 2, 5, 8, 9}) {
        // A longer or shorter leaf held before.
        copy->CopyPosition(*small, 1);
        copy->CopyPosition(*p, entry);
        EXPECT_EQ(copy->Number(), p->Number()) << entry;
        EXPECT_EQ(copy->NumberOfKeys(), 9) << entry;
        EXPECT_EQ(copy->PageType(), QUELDA_PAGEROOTLEAF) << entry;
        for (int e = std::max(entry - 1, 1); e <= std::min(entry + 1, 9); ++e) {
            EXPECT_EQ(std::memcmp(copy->GetKey(e), p->GetKey(e), keySize), 0) << entry << " " << e;
            EXPECT_EQ(copy->GetRecordNumber(e), 100 + e) << entry << " " << e;
        }
    }
    copy->CopyPosition(*p, 9);
    copy->CopyPosition(*small, 1);
    EXPECT_EQ(copy->NumberOfKeys(), 1);
    EXPECT_EQ(copy->GetRecordNumber(1), 7);
    EXPECT_EQ(copy->GetKey(1)[0], 0xEE);
    t.index.PutPage(small);
    t.index.PutPage(p);
}

TEST_F(IndexPageTest, NonLeafPagesKeepLowerCounts)
{
    TQUELDAPage* p = NewPage(2);
    p->SetPageType(QUELDA_PAGEROOT);
    int k = 0;
    for (int i = 1; i <= 3; ++i) {
        std::vector<std::uint8_t> key(p->KeyFormat().KeySize, static_cast<std::uint8_t>(i));
        p->InsertKey(key.data(), k);
        p->SetRecordNumber(k, 10 + i);
        p->SetLowerKeyCount(k, 5 * i);
    }
    p->IncLowerKeyCount(1);
    EXPECT_EQ(p->GetLowerKeyCount(1), 6);
    EXPECT_EQ(p->GetPageKeyCount(3), 6 + 10);
    EXPECT_EQ(p->TotalLowerKeyCount(), 31);
    EXPECT_EQ(p->MaximumKeys(), 4083 / (9 + 8));
    const auto number = static_cast<std::int32_t>(p->Number());
    t.index.PutPage(p);
    Reopen();
    TQUELDAPage* q = Page(2, number);
    EXPECT_EQ(q->GetLowerKeyCount(2), 10);
    EXPECT_EQ(q->GetRecordNumber(3), 13);
    t.index.PutPage(q);
}

TEST_F(IndexPageTest, RawDataPageKeepsItsBytes)
{
    TQUELDAPage* p = NewPage(QUELDAFullTextIndexPos);
    p->SetPageType(QUELDA_PAGEDATA);
    p->AllocateBuffer();
    ASSERT_EQ(p->Size(), 4083u);
    for (std::uint32_t i = 0; i < p->Size(); ++i)
        p->BufferForChange()[i] = static_cast<std::uint8_t>(i * 7);
    p->SetIsDirty(true);
    const auto number = static_cast<std::int32_t>(p->Number());
    t.index.PutPage(p);
    Reopen();
    TQUELDAPage* q = Page(QUELDAFullTextIndexPos, number);
    ASSERT_EQ(q->Size(), 4083u);
    for (std::uint32_t i = 0; i < q->Size(); ++i)
        ASSERT_EQ(q->Buffer()[i], static_cast<std::uint8_t>(i * 7)) << i;
    t.index.PutPage(q);
}

TEST_F(IndexPageTest, DamagedPagesOnDiskRaiseInsteadOfReadingPastThePage)
{
    // One leaf page of index 1 on disk, then its header damaged.
    TQUELDAPage* p = NewPage(1);
    p->SetPageType(QUELDA_PAGELEAF);
    int k = 0;
    std::vector<std::uint8_t> key(22, 0);
    key[0] = 1;
    key[1] = 'A';
    p->InsertKey(key.data(), k);
    p->AdjustCompression(k, true, false);
    t.index.PutPage(p);
    t.Close();
    const std::size_t page = 25088;
    struct Case {
        const char* what;
        std::size_t offset;
        std::string bytes;
    };
    const Case cases[] = {
        {"page type 5", page, "\x05"},
        {"key count beyond the page", page + 1, std::string("\xFF\x0F", 2)},
        {"D byte above the key size", page + 1, std::string("\x02\x00", 2)},
        {"T byte above the key size", page + 14, std::string("\x17", 1)},
    };
    for (const Case& c : cases) {
        const std::string original = readFile(dir.file("T1.idx"));
        PatchFile(dir.file("T1.idx"), c.offset, c.bytes);
        if (std::string(c.what).find("D byte") == 0)
            PatchFile(dir.file("T1.idx"), page + 13 + 8, std::string("\x17", 1));  // D of entry 2
        TTestTable u(dir);
        u.Open();
        TQUELDAPage* bad = nullptr;
        EXPECT_EQ(RaisedCode([&] { u.index.GetPage(nullptr, 1, 1, bad); }), QUELDA_INDEXCORRUPT) << c.what;
        EXPECT_EQ(bad, nullptr);
        // Asking again does not hand out the damaged page either.
        EXPECT_EQ(RaisedCode([&] { u.index.GetPage(nullptr, 1, 1, bad); }), QUELDA_INDEXCORRUPT) << c.what;
        u.Close();
        writeFile(dir.file("T1.idx"), original);
    }
}

} // namespace
