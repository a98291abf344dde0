// Index file of a table on disk: its fixed layout, adding and removing index
// definitions, the free-page chain, the header check and repair, and
// encryption.
#include "engine/foundation/errors/ErrorCodes.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

// Builds a one-field definition with its key size filled in for a 4-byte integer field: 1 + 4 = 5
// bytes when unique, plus 4 more when not, so 9. On another field type that size is wrong, which
// the repair tests below make use of.
TQUELDAIndexDefinition Secondary(const std::string& name, std::uint16_t field, bool unique = false)
{
    TQUELDAIndexDefinition d;
    d.IndexName = name;
    d.KeyFields[0] = field;
    d.KeyFieldCount = 1;
    d.KeyUnique = unique;
    d.KeySize = unique ? 5 : 9;
    return d;
}

// GoogleTest builds a new fixture object for each test, so the tests get separate directories
// although they use the same file name T1.idx.
struct IndexFileTest : ::testing::Test {
    TempDir dir;
};

TEST_F(IndexFileTest, NewFileHasItsFixedLayout)
{
    {
        // The table is closed before the file is read back, so the bytes compared below are what
        // reached the disk.
        TTestTable t(dir);
        t.Create(T1Fields());
        t.Close();
    }
    const std::string b = readFile(dir.file("T1.idx"));
    // 512 header bytes plus 32 definition slots of 768 bytes: 512 + 24576 = 25088. A change to
    // either size shifts the offsets used in this test.
    ASSERT_EQ(b.size(), 25088u);
    EXPECT_EQ(b[8], 6);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(b.data(), b.size(), 29), 1);  // next ending page
    EXPECT_EQ(b[33], 0);                                              // no secondary index
    // Slot 0: automatic primary index on the record ID.
    const std::size_t s0 = 512;
    EXPECT_EQ(b[s0], 0);                                                   // no name
    EXPECT_EQ(rtl::GetLE<std::uint16_t>(b.data(), b.size(), s0 + 61), 5);  // key size
    EXPECT_EQ(b[s0 + 128], 1);                                             // unique
    EXPECT_EQ(b[s0 + 130], 1);                                             // one key field
    // The first key field of the slot: 65535 stands for the record ID and not for a field of the
    // table.
    EXPECT_EQ(rtl::GetLE<std::uint16_t>(b.data(), b.size(), s0 + 259), 65535);
    // Slot 31: "Sys Text".
    const std::size_t s31 = 512 + 31 * 768;
    // The name is stored with its length, 8, in the byte before its characters.
    EXPECT_EQ(b.substr(s31, 9), std::string("\x08" "Sys Text", 9));
    EXPECT_EQ(rtl::GetLE<std::uint16_t>(b.data(), b.size(), s31 + 61), 68);
    EXPECT_EQ(b[s31 + 129], 3);
    EXPECT_EQ(b[s31 + 515], 1);
    // The slots between the primary and the full-text slot hold zeros.
    EXPECT_EQ(b.find_first_not_of('\0', s0 + 768), s31);

    TTestTable t(dir);
    t.Open();
    TQUELDAPage* page = nullptr;
    // The header gave 1 as the next ending page, so the first page allocated after reopening gets
    // that number and lies directly behind the header area, at byte 25088.
    ASSERT_TRUE(t.index.AllocatePage(nullptr, 0, page));
    EXPECT_EQ(page->Number(), 1u);
    page->SetPageType(QUELDA_PAGEROOTLEAF);
    int k = 0;
    // Five bytes, the key size of the automatic primary index: a leading 1, then a four-byte value
    // with its highest byte first.
    const std::uint8_t key[5] = {1, 0x80, 0, 0, 1};
    // k links the two calls: the record number has to go to the key that was just inserted.
    page->InsertKey(key, k);
    page->SetRecordNumber(k, 1);
    t.index.PutPage(page);
    t.Close();
    const std::string c = readFile(dir.file("T1.idx"));
    ASSERT_EQ(c.size(), 25088u + 4096);
    EXPECT_EQ(c[25088], 3);                                             // page type
    EXPECT_EQ(rtl::GetLE<std::uint16_t>(c.data(), c.size(), 25089), 1);  // one key
    // Key entries start 13 bytes into the page. An entry here is the 5 key bytes followed by the
    // record number 1 as 4 bytes, lowest byte first. The explicit length 9 is needed because the
    // literal contains zero bytes.
    EXPECT_EQ(c.substr(25088 + 13, 9), std::string("\x01\x80\x00\x00\x01\x01\x00\x00\x00", 9));
}

TEST_F(IndexFileTest, AddingIndexesIsLimitedAndChecked)
{
    TTestTable t(dir);
    auto fields = T1Fields();
    fields.push_back(Field("Foto", QUELDA_TYPE_BLOB));
    // The field is appended by hand, so it needs its number set here; the case "BLOB key field"
    // below refers to it as 3.
    fields.back().FieldNum = 3;
    t.Create(fields);

    struct Case {
        const char* what;
        TQUELDAIndexDefinition def;
        int code;
    };
    // The count alone is raised to 129 while one key field is filled in, so the refusal must come
    // from the count.
    TQUELDAIndexDefinition tooMany = Secondary("Viele", 1);
    tooMany.KeyFieldCount = 129;
    const Case cases[] = {
        {"no name", Secondary("", 1), QUELDA_INDEXNAMEREQUIRED},
        {"bad first character", Secondary("1x", 1), QUELDA_INVALIDINDEXNAME},
        {"BLOB key field", Secondary("Bild", 3), QUELDA_SEARCHCOLREQD},
        {"129 key fields", tooMany, QUELDA_INDEXLIMIT},
    };
    // A refused definition must not take up a slot. The count of exactly 30 further down would
    // fail if one of these had been kept.
    for (const Case& c : cases)
        EXPECT_EQ(RaisedCode([&] { t.index.AddSecondaryIndex(c.def); }), c.code) << c.what;

    t.index.AddSecondaryIndex(Secondary("ByName", 2));
    // The name differs from ByName in case and by a trailing blank, and still counts as the same
    // one.
    EXPECT_EQ(RaisedCode([&] { t.index.AddSecondaryIndex(Secondary("byName ", 1)); }), QUELDA_INDEXEXISTS);
    // ByName and the 29 names I2 to I30 fill slots 1 to 30. Slot 0 belongs to the primary index
    // and slot 31 to the full-text index, so the next addition is refused.
    for (int i = 2; i <= 30; ++i)
        t.index.AddSecondaryIndex(Secondary("I" + std::to_string(i), 1));
    EXPECT_EQ(t.index.IndexCount(), 30);
    EXPECT_EQ(RaisedCode([&] { t.index.AddSecondaryIndex(Secondary("I31", 1)); }), QUELDA_INDEXLIMIT);
    EXPECT_TRUE(t.index.IndexExists("BYNAME"));
    // The empty name stands for the primary index, which is present even when none was declared.
    EXPECT_TRUE(t.index.IndexExists(""));

    // A declared primary index replaces the automatic one once.
    TQUELDAIndexDefinition primary = Secondary("ignored", 1, true);
    EXPECT_TRUE(t.index.AutoPrimaryIndex());
    // The definition passed in carries a name, but slot 0 stays nameless. Once the automatic index
    // is replaced, a second call raises an error and does not overwrite the first.
    t.index.AddPrimaryIndex(primary);
    EXPECT_FALSE(t.index.AutoPrimaryIndex());
    EXPECT_EQ(t.index.GetIndexDefinition(0).IndexName, "");
    EXPECT_EQ(RaisedCode([&] { t.index.AddPrimaryIndex(primary); }), QUELDA_PRIMARYKEYREDEFINE);
}

TEST_F(IndexFileTest, DeletingIndexesMovesSlotsAndRootPages)
{
    TTestTable t(dir);
    TQUELDAIndexSlotArray idx{};
    idx[0] = Secondary("", 1, true);
    t.Create(T1Fields(), idx);
    // Slot i gets root page 100 + i, so the number shows later which index a root page came from.
    for (int i = 1; i <= 5; ++i) {
        t.index.AddSecondaryIndex(Secondary("I" + std::to_string(i), 1));
        t.index.SetRootPageNumber(static_cast<std::uint8_t>(i), 100 + i);
    }
    // I4 and I5 move down one slot and must take their root pages 104 and 105 along; otherwise an
    // index would be read through another one's tree. Slot 5 is left empty, with root page 0.
    t.index.DeleteIndex(3, true);
    EXPECT_EQ(t.index.IndexCount(), 4);
    EXPECT_EQ(t.index.GetIndexDefinition(3).IndexName, "I4");
    EXPECT_EQ(t.index.GetIndexDefinition(4).IndexName, "I5");
    EXPECT_EQ(t.index.GetRootPageNumber(3), 104);
    EXPECT_EQ(t.index.GetRootPageNumber(4), 105);
    EXPECT_EQ(t.index.GetIndexDefinition(5).IndexName, "");
    EXPECT_EQ(t.index.GetRootPageNumber(5), 0);

    t.index.SetRootPageNumber(0, 7);
    // The primary slot is not closed up like a secondary one: it falls back to the automatic index
    // with its 5-byte key. The root page 7 must go too, since it belonged to the old key.
    t.index.DeleteIndex(0, false);
    EXPECT_TRUE(t.index.AutoPrimaryIndex());
    EXPECT_EQ(t.index.GetIndexDefinition(0).KeySize, 5);
    EXPECT_EQ(t.index.GetRootPageNumber(0), 0);
}

// The definitions go with the file: once it is closed every slot is empty,
// and a file made anew by the same object holds only its own (a result
// table's files are made and closed again by every statement).
TEST_F(IndexFileTest, ClosingOrCreatingLeavesNoDefinitionBehind)
{
    TTestTable t(dir);
    TQUELDAIndexSlotArray idx{};
    idx[0] = Secondary("", 1, true);
    t.Create(T1Fields(), idx);
    // Two key fields and a descending flag put values into the arrays of the definition as well,
    // so that a reset which forgot one of them would show.
    TQUELDAIndexDefinition descending = Secondary("Rueckwaerts", 2);
    descending.KeyDescendingFields[0] = 1;
    descending.KeyFields[1] = 1;
    descending.KeyFieldCount = 2;
    t.index.AddSecondaryIndex(descending);
    // With slots 1 to 30 in use, a slot that is skipped when clearing can't go unnoticed.
    for (int i = 2; i <= 30; ++i)
        t.index.AddSecondaryIndex(Secondary("I" + std::to_string(i), 1));
    ASSERT_EQ(t.index.IndexCount(), 30);
    const TQUELDAIndexDefinition empty{};
    // Compares whole definitions with a default one, so a single leftover member is enough to list
    // the slot. It reads the table when called and can therefore serve both after closing and
    // after creating.
    auto filledSlots = [&] {
        std::vector<int> filled;
        for (std::uint8_t p = 0; p < QUELDAIndexSlots; ++p)
            if (!(t.index.GetIndexDefinition(p) == empty))
                filled.push_back(p);
        return filled;
    };
    t.Close();
    EXPECT_EQ(filledSlots(), std::vector<int>{});

    t.Create(T1Fields());
    EXPECT_EQ(t.index.IndexCount(), 0);
    // A new table has two definitions of its own: the automatic primary index in slot 0 and the
    // full-text index in slot 31.
    EXPECT_EQ(filledSlots(), (std::vector<int>{0, 31}));
    EXPECT_TRUE(t.index.AutoPrimaryIndex());
    EXPECT_EQ(t.index.GetIndexDefinition(31).IndexName, QUELDAFullTextIndexName);
    t.Close();
}

TEST_F(IndexFileTest, FreePagesAreReusedAndADamagedChainIsRefused)
{
    TTestTable t(dir);
    t.Create(T1Fields());
    std::vector<TQUELDAPage*> pages(3);
    for (auto& p : pages)
        ASSERT_TRUE(t.index.AllocatePage(nullptr, 0, p));
    // Page 1 is released first and page 3 after it, so the chain runs from 3 to 1 and hands the
    // pages out in that order. Release does not replace PutPage, which still follows for the three
    // pages.
    t.index.ReleasePage(*pages[0]);
    t.index.ReleasePage(*pages[2]);
    for (auto* p : pages)
        t.index.PutPage(p);
    EXPECT_EQ(t.index.GetNextFreePageNumber(), 3);
    TQUELDAPage* p = nullptr;
    ASSERT_TRUE(t.index.AllocatePage(nullptr, 0, p));
    EXPECT_EQ(p->Number(), 3u);
    t.index.PutPage(p);
    ASSERT_TRUE(t.index.AllocatePage(nullptr, 0, p));
    EXPECT_EQ(p->Number(), 1u);
    t.index.PutPage(p);
    // Both freed pages are in use again, and the number given is now the one after page 3.
    EXPECT_EQ(t.index.GetNextFreePageNumber(), 4);

    // Page 2 holds a key: a chain pointing at it, or past the file, is corrupt.
    TQUELDAPage* live = nullptr;
    ASSERT_TRUE(t.index.GetPage(nullptr, 0, 2, live));
    int k = 0;
    const std::uint8_t key[5] = {1, 0x80, 0, 0, 9};
    live->SetPageType(QUELDA_PAGEROOTLEAF);
    live->InsertKey(key, k);
    t.index.PutPage(live);
    // The three heads are a page in use, the first number past the file and a negative number.
    for (std::int32_t head : {2, 4, -1}) {
        t.index.SetNextFreePageNumber(head);
        EXPECT_EQ(RaisedCode([&] { t.index.AllocatePage(nullptr, 0, p); }), QUELDA_INDEXCORRUPT) << head;
    }
    // The refused allocations must not have touched page 2: its one key is still there.
    ASSERT_TRUE(t.index.GetPage(nullptr, 0, 2, live));
    EXPECT_EQ(live->NumberOfKeys(), 1);
    t.index.PutPage(live);
    // Takes the last bad head, -1, out of the header before the table is destroyed.
    t.index.SetNextFreePageNumber(0);
}

TEST_F(IndexFileTest, HeaderCheckFindsBadChainsAndDefinitions)
{
    struct Case {
        const char* what;
        std::function<void(TTestTable&)> damage;
    };
    const Case cases[] = {
        {"free page 1 in an empty file", [](TTestTable& t) { t.index.SetNextFreePageNumber(1); }},
        {"root page past the file", [](TTestTable& t) { t.index.SetRootPageNumber(0, 2); }},
        {"primary with a name", [](TTestTable& t) { t.index.MutableIndexDefinition(0).IndexName = "P"; }},
        {"key size not the fields' sum", [](TTestTable& t) { t.index.MutableIndexDefinition(0).KeySize = 6; }},
        {"gap in the key fields",
         [](TTestTable& t) {
             // A zero entry ends the list of key fields, so a field number behind one is a gap.
             auto& d = t.index.MutableIndexDefinition(0);
             d.KeyFields[0] = 0;
             d.KeyFields[1] = 1;
         }},
        {"unknown key field", [](TTestTable& t) { t.index.MutableIndexDefinition(0).KeyFields[0] = 9; }},
        {"full-text key size 64", [](TTestTable& t) { t.index.MutableIndexDefinition(31).KeySize = 64; }},
        {"full-text field of another type", [](TTestTable& t) {
             auto& d = t.index.MutableIndexDefinition(31);
             d.KeyFields[0] = 1;
             d.KeyFieldCount = 1;
         }},
    };
    for (const Case& c : cases) {
        // A directory and table per case keep one damage from showing up in the next.
        TempDir d;
        TTestTable t(d);
        t.Create(T1Fields());
        // The untouched header has to pass first; only then does the error below come from the
        // damage.
        EXPECT_EQ(RaisedCode([&] { t.index.CheckHeader(); }), 0) << c.what;
        c.damage(t);
        EXPECT_EQ(RaisedCode([&] { t.index.CheckHeader(); }), QUELDA_HEADERCORRUPT) << c.what;
    }
}

TEST_F(IndexFileTest, RepairLogsItsFindingsAndFixesDefinitions)
{
    TTestTable t(dir);
    t.Create(T1Fields());
    t.index.AddSecondaryIndex(Secondary("ByName", 2));
    t.index.AddSecondaryIndex(Secondary("Other", 1));
    // Equal to ByName but for case, which is enough for a duplicate.
    t.index.MutableIndexDefinition(2).IndexName = "byname";
    // A reference into the table's own definitions: the checks of text near the end read what the
    // repair wrote.
    auto& text = t.index.MutableIndexDefinition(31);
    text.KeySize = 64;
    text.KeyFields[0] = 1;
    text.KeyFieldCount = 1;
    auto& first = t.index.MutableIndexDefinition(1);
    // The entries become 0, 2, 7: a gap, the valid field Name and a field the table doesn't have.
    // The size 9 set by Secondary is wrong as well, since Name is not an integer.
    first.KeyFields[0] = 0;
    first.KeyFields[1] = 2;
    first.KeyFields[2] = 7;

    TLogCursor verify;
    // With true the findings are logged but nothing is changed, so the second run below meets the
    // same damage. Index Other has the right size for its integer field and adds no line beyond
    // those about the name.
    EXPECT_FALSE(t.index.RepairHeader(&verify, true));
    EXPECT_EQ(verify.lines, (std::vector<std::string>{
                                "Duplicate index name for index ByName",
                                "Invalid field number 0 in index ByName",
                                "Invalid field number 7 in index ByName",
                                "Invalid key size of 9 for index ByName",
                                "Duplicate index name for index byname",
                                "Invalid index definition for index Sys Text",
                                "Invalid field type INTEGER in index Sys Text",
                                "Invalid key field count of 1 for index Sys Text",
                            }));
    // Renaming the first duplicate settles the second.
    TLogCursor repair;
    // False means that something was found, even if it was fixed.
    EXPECT_FALSE(t.index.RepairHeader(&repair, false));
    EXPECT_EQ(repair.lines.size(), verify.lines.size() - 1);
    EXPECT_EQ(repair.lines[0], "Duplicate index name for index ByName, error fixed");
    // The messages after the renaming already use the new name.
    EXPECT_EQ(repair.lines[1], "Invalid field number 0 in index _ByName, error fixed and field removed from index");
    EXPECT_EQ(repair.lines[5], "Invalid field type INTEGER in index Sys Text, error fixed and field removed from index");
    EXPECT_EQ(t.index.GetIndexDefinition(1).IndexName, "_ByName");
    // The two bad entries are removed and field 2 moves up to the front, so no gap remains.
    EXPECT_EQ(t.index.GetIndexDefinition(1).KeyFields[0], 2);
    EXPECT_EQ(t.index.GetIndexDefinition(1).KeyFields[1], 0);
    // Name is a string of 20: 20 + 2 = 22 key bytes, plus 4 because the index is not unique.
    EXPECT_EQ(t.index.GetIndexDefinition(1).KeySize, 22 + 4);
    EXPECT_EQ(text.KeySize, 68);
    EXPECT_EQ(text.KeyFields[0], 0);
    TLogCursor again;
    // A third run without findings shows that the repair was complete. The test for empty lines
    // keeps the failure message from reading an element that isn't there.
    EXPECT_TRUE(t.index.RepairHeader(&again, true)) << (again.lines.empty() ? "" : again.lines[0]);
}

TEST_F(IndexFileTest, OversizedKeyDropsTheIndexInRepair)
{
    TTestTable t(dir);
    auto fields = T1Fields();
    fields.push_back(Field("Text", QUELDA_TYPE_STRING, 400));
    fields.back().FieldNum = 3;
    // The small page size of 1024 is what makes the string of 400 too long for a key.
    t.Create(fields, {}, 0, {}, 1024);
    t.index.AddSecondaryIndex(Secondary("ByID", 1));
    // Adding doesn't check the real key length, so the index gets in and is left for the repair to
    // find.
    t.index.AddSecondaryIndex(Secondary("ByText", 3));
    t.index.AddSecondaryIndex(Secondary("ByName", 2));
    TLogCursor repair;
    EXPECT_FALSE(t.index.RepairHeader(&repair, false));
    // 402 is the string length 400 plus 2. ByID has a correct size of 9 and logs nothing, hence
    // this is the first line.
    EXPECT_EQ(repair.lines[0], "Invalid key size of 402 for index ByText, error fixed and index removed");
    EXPECT_EQ(t.index.IndexCount(), 2);
    // ByName has moved from slot 3 into the slot that was freed.
    EXPECT_EQ(t.index.GetIndexDefinition(2).IndexName, "ByName");
}

TEST_F(IndexFileTest, EncryptedIndexIsUnreadableWithoutThePassword)
{
    {
        TTestTable t(dir);
        TQUELDAIndexSlotArray idx{};
        idx[1] = Secondary("ByName", 2);
        t.Create(T1Fields(), idx, 1, "geheim");
        TQUELDAPage* p = nullptr;
        t.index.AllocatePage(nullptr, 1, p);
        p->SetPageType(QUELDA_PAGEROOTLEAF);
        int k = 0;
        // 26 bytes, the key size of a non-unique index on Name: 22 + 4. The 11 bytes copied in are
        // the leading 1 and the ten letters; the rest stays zero.
        std::vector<std::uint8_t> key(26, 0);
        std::copy_n("\x01Zimmermann", 11, key.begin());
        p->InsertKey(key.data(), k);
        t.index.PutPage(p);
        t.Close();
    }
    const std::string b = readFile(dir.file("T1.idx"));
    // Encryption leaves the file size as it is, so page offsets are the same as in a plain file.
    ASSERT_EQ(b.size(), 25088u + 4096);
    // This byte is 6 in a plain file, as the first test shows, so the header itself is encrypted
    // too.
    EXPECT_NE(b[8], 6);
    EXPECT_EQ(b.find("ByName"), std::string::npos);
    EXPECT_EQ(b.find("Sys Text"), std::string::npos);
    EXPECT_EQ(b.find("Zimmermann"), std::string::npos);

    TTestTable t(dir);
    // The password has to be set before Open, which already reads the encrypted header and
    // definitions.
    t.UsePassword("geheim");
    t.Open();
    EXPECT_EQ(t.index.GetIndexDefinition(1).IndexName, "ByName");
    TQUELDAPage* p = nullptr;
    ASSERT_TRUE(t.index.GetPage(nullptr, 1, 1, p));
    // Skips the leading 1; the zero bytes behind the letters end the string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->GetKey(1)) + 1), "Zimmermann");
    t.index.PutPage(p);
}

} // namespace
