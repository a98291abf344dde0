// Structure checks of create and alter: table options, field definitions
// and index definitions are refused with their codes or completed in place.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/storage/tablefiles/TableStructure.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

// Directory and table name for the error texts; one test below looks for 'Adressen' in the
// message.
const TQUELDAStructureContext Names{"/daten", "Adressen"};

// Numbers the fields 1, 2, 3 by position as a table would have them. A number other than 0 is
// kept, so a caller can set its own.
std::vector<TQUELDAFieldDefinition> Fields(std::initializer_list<TQUELDAFieldDefinition> list)
{
    std::vector<TQUELDAFieldDefinition> fields(list);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].FieldNum == 0)
            fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
    return fields;
}

// Leaves the key size and the field count unset, so that the checks have to work them out. The
// entries are stored as given, including 0, which lets a case build a gap.
TQUELDAIndexDefinition Index(const std::string& name, std::initializer_list<std::uint16_t> keyFields,
                             bool unique = false)
{
    TQUELDAIndexDefinition d;
    d.IndexName = name;
    std::size_t i = 0;
    for (std::uint16_t f : keyFields)
        d.KeyFields[i++] = f;
    d.KeyUnique = unique;
    return d;
}

// Returns the code raised, or 0 if the structure is accepted. Fields and indexes are taken by
// value because the check completes them in place, and the callers' lists must stay as they were.
int CheckTable(std::vector<TQUELDAFieldDefinition> fields, TQUELDAIndexSlotArray indexes = {},
               std::uint8_t secondary = 0, std::int32_t pageSize = 4096, std::int32_t blockSize = 512,
               bool encrypted = false, const std::string& password = {})
{
    return RaisedCode([&] {
        CheckTableStructure(Names, 0, encrypted, password, pageSize, blockSize, fields, secondary, indexes, false);
    });
}

TEST(TableStructureTest, TableOptionsAreRefusedWithTheirCodes)
{
    const auto one = Fields({Field("ID", QUELDA_TYPE_INTEGER)});
    struct Case {
        const char* what;
        std::int32_t pageSize;
        std::int32_t blockSize;
        bool encrypted;
        std::string password;
        int code;
    };
    // The limits are tested on both sides in steps of 8, since sizes must be multiples of 8: 1016
    // and 16392 are the nearest such page sizes outside 1024 to 16384, 56 and 65544 the nearest
    // block sizes outside 64 to 65536. 4100 and 100 lie within the ranges and fail on the multiple
    // alone. A password of blanks counts as empty.
    const Case cases[] = {
        {"defaults", 4096, 512, false, "", 0},
        {"empty password", 4096, 512, true, "   ", QUELDA_INVALIDPASSWORD},
        {"password of 129", 4096, 512, true, std::string(129, 'p'), QUELDA_INVALIDPASSWORD},
        {"password of 128", 4096, 512, true, std::string(128, 'p'), 0},
        {"page size 1016", 1016, 512, false, "", QUELDA_INDEXLIMIT},
        {"page size 1024", 1024, 512, false, "", 0},
        {"page size 16384", 16384, 512, false, "", 0},
        {"page size 16392", 16392, 512, false, "", QUELDA_INDEXLIMIT},
        {"page size 4100 (no multiple of 8)", 4100, 512, false, "", QUELDA_INDEXLIMIT},
        {"block size 56", 4096, 56, false, "", QUELDA_BLOBLIMIT},
        {"block size 64", 4096, 64, false, "", 0},
        {"block size 65536", 4096, 65536, false, "", 0},
        {"block size 65544", 4096, 65544, false, "", QUELDA_BLOBLIMIT},
        {"block size 100 (no multiple of 8)", 4096, 100, false, "", QUELDA_BLOBLIMIT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckTable(one, {}, 0, c.pageSize, c.blockSize, c.encrypted, c.password), c.code) << c.what;

    EXPECT_EQ(CheckTable({}), QUELDA_FLDLIMIT);
    std::vector<TQUELDAFieldDefinition> many;
    for (int i = 1; i <= 1025; ++i) {
        many.push_back(Field("F" + std::to_string(i), QUELDA_TYPE_BOOLEAN));
        // These fields don't pass through Fields, so they are numbered here; duplicate numbers
        // would be refused with another code.
        many.back().FieldNum = static_cast<std::uint16_t>(i);
    }
    EXPECT_EQ(CheckTable(many), QUELDA_FLDLIMIT);
    // Dropping the last field leaves 1024, the highest number allowed.
    many.pop_back();
    EXPECT_EQ(CheckTable(many), 0);
    // Slots 1 to 30 are for secondary indexes, so a count of 31 is refused before any definition
    // matters.
    EXPECT_EQ(CheckTable(one, {}, 31), QUELDA_INDEXLIMIT);
    EXPECT_EQ(RaisedCode([&] {
                  // The check writes to the fields it is given, and one is const, so it gets a
                  // copy.
                  auto f = one;
                  TQUELDAIndexSlotArray idx{};
                  CheckTableStructure(Names, 0x7FFF1234, false, {}, 4096, 512, f, 0, idx, false);
              }),
              QUELDA_CANNOTLOADLDDRV);
}

TEST(TableStructureTest, FieldDefinitionsAreRefusedWithTheirCodes)
{
    struct Case {
        const char* what;
        std::vector<TQUELDAFieldDefinition> fields;
        int code;
    };
    // The three helpers change a copy of a field and return it, so that a case can be written in
    // one expression.
    auto withDefault = [](TQUELDAFieldDefinition f, std::string d) {
        f.Default = std::move(d);
        return f;
    };
    auto compressed = [](TQUELDAFieldDefinition f, std::uint8_t level) {
        f.Compression = level;
        return f;
    };
    auto computed = [](TQUELDAFieldDefinition f) {
        f.ExpressionField = true;
        return f;
    };
    // A wide string may have 256 characters where a plain one may have 512. The computed field is
    // refused because CheckTable passes false as the last argument; with true, as in the layout
    // test below, one is accepted.
    const Case cases[] = {
        {"names differing in case", Fields({Field("Name", 1, 20), Field("NAME", 1, 20)}), QUELDA_INVALIDFIELDNAME},
        {"a field named RecordID", Fields({Field("recordid", 6)}), QUELDA_INVALIDFIELDNAME},
        {"a field named RecordHash", Fields({Field("RecordHash", 6)}), QUELDA_INVALIDFIELDNAME},
        {"blank name", Fields({Field("   ", 6)}), QUELDA_INVALIDFIELDNAME},
        {"digit first", Fields({Field("1a", 6)}), QUELDA_INVALIDFIELDNAME},
        {"umlaut first", Fields({Field("\xC4rger", 6)}), 0},
        {"type 0", Fields({Field("A", 0)}), QUELDA_INVALIDFLDTYPE},
        {"duplicate number", [] {
             // Fields has numbered the two 1 and 2; setting the second back to 1 makes the
             // duplicate.
             auto f = Fields({Field("A", 6), Field("B", 6)});
             f[1].FieldNum = 1;
             return f;
         }(), QUELDA_INVALIDFLDTYPE},
        {"VARCHAR(513)", Fields({Field("A", 1, 513)}), QUELDA_INVALIDFLDTYPE},
        {"VARCHAR(512)", Fields({Field("A", 1, 512)}), 0},
        {"VARCHAR(0)", Fields({Field("A", 1, 0)}), QUELDA_INVALIDFLDTYPE},
        {"wide string of 257", Fields({Field("A", 1, 257, 32)}), QUELDA_INVALIDFLDTYPE},
        {"wide string of 256", Fields({Field("A", 1, 256, 32)}), 0},
        {"BYTES(513)", Fields({Field("A", 9, 513)}), QUELDA_INVALIDFLDTYPE},
        {"bad integer default", Fields({withDefault(Field("A", 6), "zwölf")}), QUELDA_INVALIDVCHKSTRUCT},
        {"date default CURRENT_DATE", Fields({withDefault(Field("A", 2), "CURRENT_DATE")}), 0},
        {"BLOB default", Fields({withDefault(Field("A", 3), "x")}), QUELDA_INVALIDVCHKSTRUCT},
        {"compressed integer", Fields({compressed(Field("A", 6), 1)}), QUELDA_INVALIDFLDTYPE},
        {"BLOB compression 10", Fields({compressed(Field("A", 3), 10)}), QUELDA_INVALIDFLDTYPE},
        {"BLOB compression 9", Fields({compressed(Field("A", 3), 9)}), 0},
        {"computed field", Fields({Field("A", 6), computed(Field("B", 6))}), QUELDA_INVALIDFLDTYPE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckTable(c.fields), c.code) << c.what;
}

TEST(TableStructureTest, FieldsAreCompletedAndLaidOut)
{
    // Blanks around the name, and a length and decimals that mean nothing for an integer, are
    // there to be cleaned up by the check.
    auto fields = Fields({Field("  ID ", 6, 9), Field("Name", 1, 20), Field("Betrag", 8), Field("Foto", 3)});
    fields[2].Decimals = 2;
    fields[0].Decimals = 3;
    CheckFieldDefinitions(Names, true, fields, false);
    EXPECT_EQ(fields[0].FieldName, "ID");
    EXPECT_EQ(fields[0].Length, 0);
    EXPECT_EQ(fields[0].Decimals, 0);
    const std::uint16_t sizes[] = {4, 21, 34, 8};
    // A field takes its data size plus one byte, and the first starts at 25: 25 + 4 + 1 = 30, 30 +
    // 21 + 1 = 52, 52 + 34 + 1 = 87. The string of 20 has a data size of 21.
    const std::uint16_t offsets[] = {25, 30, 52, 87};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fields[i].DataSize, sizes[i]) << i;
        EXPECT_EQ(fields[i].Offset, offsets[i]) << i;
    }
    EXPECT_EQ(fields[2].DataDecimals, 2);

    // Computed fields take no room; without assignOffsets offsets stay.
    auto result = Fields({Field("A", 6), Field("B", 6), Field("C", 6)});
    result[1].ExpressionField = true;
    // A value the layout would not produce, so it is plain whether the offset was assigned or
    // kept.
    result[2].Offset = 99;
    CheckFieldDefinitions(Names, false, result, true);
    EXPECT_EQ(result[2].Offset, 99);
    CheckFieldDefinitions(Names, true, result, true);
    // A takes 25 to 29 with its extra byte, B is computed and skipped, so C follows at 30.
    EXPECT_EQ(result[2].Offset, 30);
}

TEST(TableStructureTest, IndexDefinitionsAreRefusedWithTheirCodes)
{
    auto fields = Fields({Field("ID", 6), Field("Name", 1, 20), Field("Foto", 3), Field("Memo", 3, 0, 22),
                          Field("Text", 1, 400)});
    // The index checks work on completed fields, so this has to run before them.
    CheckFieldDefinitions(Names, true, fields, false);
    struct Case {
        const char* what;
        std::uint8_t slot;
        TQUELDAIndexDefinition def;
        std::int32_t pageSize;
        int code;
    };
    // The same BLOB type is refused for a full-text index as Foto but accepted as Memo, so the
    // subtype decides. An empty name in slot 1 raises QUELDA_INVALIDINDEXNAME here, while
    // AddSecondaryIndex raises QUELDA_INDEXNAMEREQUIRED for it.
    const Case cases[] = {
        {"gap in key fields", 1, Index("I", {3 - 2, 0, 2}), 4096, QUELDA_INVALIDIDXDESC},
        {"unknown field", 1, Index("I", {9}), 4096, QUELDA_INVALIDIDXDESC},
        {"BLOB key field", 1, Index("I", {3}), 4096, QUELDA_SEARCHCOLREQD},
        {"bad name", 1, Index("9I", {1}), 4096, QUELDA_INVALIDINDEXNAME},
        {"empty name", 1, Index("", {1}), 4096, QUELDA_INVALIDINDEXNAME},
        {"key of 401 unique on 1024 pages", 1, Index("I", {5}, true), 1024, QUELDA_INVALIDKEY},
        {"key of 401 on 4096 pages", 1, Index("I", {5}), 4096, 0},
        {"primary on a BLOB", 0, Index("", {3}), 4096, QUELDA_SEARCHCOLREQD},
        {"full text on an integer", 31, Index("", {1}), 4096, QUELDA_SEARCHCOLREQD},
        {"full text on a memo and a string", 31, Index("", {4, 2}), 4096, 0},
        {"full text on a plain BLOB", 31, Index("", {3}), 4096, QUELDA_SEARCHCOLREQD},
        {"full text on an unknown field", 31, Index("", {8}), 4096, QUELDA_INVALIDIDXDESC},
    };
    for (const Case& c : cases) {
        // The check completes its arguments in place, so a case works on its own copy and can't
        // influence the next.
        auto f = fields;
        TQUELDAIndexSlotArray idx{};
        idx[c.slot] = c.def;
        // The secondary count covers slots 1 to 30; a case for the primary slot 0 or the full-text
        // slot 31 passes 0.
        const std::uint8_t secondary = c.slot >= 1 && c.slot <= 30 ? c.slot : 0;
        EXPECT_EQ(RaisedCode([&] { CheckIndexDefinitions(Names, c.pageSize, idx, secondary, f); }), c.code) << c.what;
    }

    auto f = fields;
    TQUELDAIndexSlotArray twice{};
    twice[1] = Index("ByName", {2});
    // A leading blank and other case don't make a different name.
    twice[2] = Index(" byname", {1});
    EXPECT_EQ(RaisedCode([&] { CheckIndexDefinitions(Names, 4096, twice, 2, f); }), QUELDA_INDEXEXISTS);
    const std::string text = RaisedText([&] { CheckIndexDefinitions(Names, 4096, twice, 2, f); });
    // The search is case-sensitive, so the message must carry the spelling of slot 1, not that of
    // slot 2.
    EXPECT_NE(text.find("The secondary index 'ByName' already exists for the table 'Adressen'"), std::string::npos)
        << text;
}

TEST(TableStructureTest, KeySizesAndTheDefaultPrimaryAreCompleted)
{
    auto fields = Fields({Field("ID", 6), Field("Name", 1, 20), Field("Betrag", 8)});
    CheckFieldDefinitions(Names, true, fields, false);
    TQUELDAIndexSlotArray idx{};
    // Slot 0 gets a name and a direction but no key field. Without a key field it becomes the
    // default primary index: nameless, unique, ascending and on the record ID, 65535.
    idx[0].IndexName = "Haupt";
    idx[0].KeyDescending = true;
    idx[1] = Index("ByID", {1});
    idx[2] = Index("ByNameBetrag", {2, 3}, true);
    idx[3] = Index("ByHash", {65534, 65535});
    // Just the key field is given; the name, the size of 68, the compression type and the rest
    // must be filled in.
    idx[31].KeyFields[0] = 2;
    CheckIndexDefinitions(Names, 4096, idx, 3, fields);
    EXPECT_EQ(idx[0].IndexName, "");
    EXPECT_TRUE(idx[0].KeyUnique);
    EXPECT_FALSE(idx[0].KeyDescending);
    EXPECT_EQ(idx[0].KeyFields[0], 65535);
    EXPECT_EQ(idx[0].KeySize, 5);
    // A leading byte, 4 bytes of integer and 4 more because the index is not unique.
    EXPECT_EQ(idx[1].KeySize, 1 + 4 + 4);
    EXPECT_EQ(idx[1].KeyFieldCount, 1);
    // The string of 20 gives 22 and Betrag 9. The index is unique, so the 4 extra bytes are
    // missing.
    EXPECT_EQ(idx[2].KeySize, 22 + 9);
    EXPECT_EQ(idx[2].KeyFieldCount, 2);
    // 65534 contributes 17 bytes and the record ID 5, though neither is a field of the table; 4
    // more follow for a non-unique index.
    EXPECT_EQ(idx[3].KeySize, 17 + 5 + 4);
    EXPECT_EQ(idx[31].IndexName, "Sys Text");
    EXPECT_EQ(idx[31].KeySize, 68);
    EXPECT_EQ(idx[31].KeyCompressionType, 3);
    EXPECT_TRUE(idx[31].NoKeyStatistics);
    EXPECT_EQ(idx[31].KeyFieldCount, 1);
}

TEST(TableStructureTest, PageSizeForTheLargestKey)
{
    struct Case {
        std::uint16_t length;  // one VARCHAR key field: length + 2 key bytes, + 4 when not unique
        bool unique;
        std::int32_t pageSize;
    };
    // The steps lie at key sizes of 256 and 512: 254 + 2 = 256 still fits 4096, 255 + 2 = 257
    // needs 8192. Not unique, 250 + 2 + 4 = 256 fits and 251 doesn't. 510 + 2 = 512 is the last
    // for 8192, and 511 leads to 16384.
    const Case cases[] = {{254, true, 4096}, {255, true, 8192}, {250, false, 4096}, {251, false, 8192},
                          {298, true, 8192}, {510, true, 8192}, {511, true, 16384}};
    for (const Case& c : cases) {
        // Neither fields nor index have been through the checks, so the page size must be worked
        // out from the bare definitions, whose key size is still unset.
        auto fields = Fields({Field("T", 1, c.length)});
        TQUELDAIndexSlotArray idx{};
        idx[1] = Index("I", {1}, c.unique);
        EXPECT_EQ(GetMaxPageSize(fields, 1, idx), c.pageSize) << c.length << c.unique;
    }
}

TEST(TableStructureTest, AlterComparesFieldsAndIndexes)
{
    const auto oldFields = Fields({Field("ID", 6), Field("Name", 1, 20)});
    struct Case {
        const char* what;
        std::function<void(TQUELDAFieldDefinition&)> change;
        bool changed;
    };
    const Case cases[] = {
        {"nothing", [](auto&) {}, false},
        {"description", [](auto& f) { f.Description = "neu"; }, false},
        {"default in other case", [](auto& f) { f.Default = ""; }, false},
        {"required", [](auto& f) { f.Required = true; }, true},
        {"size", [](auto& f) { f.DataSize = 8; }, true},
        {"becomes auto-increment", [](auto& f) { f.SubType = QUELDA_SUBTYPE_AUTOINC; }, true},
        {"minimum", [](auto& f) { f.Minimum = "1"; }, true},
    };
    for (const Case& c : cases) {
        auto n = oldFields;
        CheckFieldDefinitions(Names, true, n, false);
        // Copied after the completion, so old and new differ in nothing but the change of the
        // case.
        auto o = n;
        c.change(n[0]);
        EXPECT_EQ(FieldDefinitionChanged(o[0], n[0]), c.changed) << c.what;
    }

    auto o = oldFields;
    CheckFieldDefinitions(Names, true, o, false);
    TQUELDAIndexDefinition index = Index("ByName", {2});
    auto n = o;
    EXPECT_FALSE(IndexDefinitionChanged(Names, index, index, o, n));
    // The index definition is the same on both sides, but its key field Name has changed, and that
    // alone makes the index count as changed.
    n[1].Required = true;
    EXPECT_TRUE(IndexDefinitionChanged(Names, index, index, o, n));
    TQUELDAIndexDefinition descending = index;
    descending.KeyDescendingFields[0] = 1;
    // Passes o for both field lists, since n now differs; the descending flag must be enough.
    EXPECT_TRUE(IndexDefinitionChanged(Names, index, descending, o, o));
    // The table has two fields, so position 7 raises an error and is not reported as a change.
    TQUELDAIndexDefinition unknown = Index("ByName", {7});
    EXPECT_EQ(RaisedCode([&] { IndexDefinitionChanged(Names, index, unknown, o, o); }), QUELDA_OUTOFRANGE);

    // Key entries that are field numbers become positions.
    auto renumbered = o;
    renumbered[0].FieldNum = 12;
    renumbered[1].FieldNum = 15;
    // Field number 15 is the second field and 12 the first, so the entries become 2 and 1. The
    // record ID, 65535, is not the number of a field and stays as it is.
    TQUELDAIndexDefinition mapped = Index("I", {15, 65535, 12});
    MapKeyFieldsToPositions(mapped, renumbered);
    EXPECT_EQ(mapped.KeyFields[0], 2);
    EXPECT_EQ(mapped.KeyFields[1], 65535);
    EXPECT_EQ(mapped.KeyFields[2], 1);
}

} // namespace
