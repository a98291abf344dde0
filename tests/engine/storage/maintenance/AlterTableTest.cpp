// Altering a table: names and descriptions change in place without a copy
// or backup files; a memo becomes a string keeping its first characters;
// an index made unique over duplicates asks per duplicate and removes them
// on Continue or leaves all three files as they were; a dropped field asks
// until StopAsking; a cursor and a writer that wrote before an alter write
// the new structure's BLOB values and check its limits after it; and a
// child killed in the middle of a restructure or an index rebuild leaves
// the old table whole for the next alter.
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "engine/storage/cursor/CursorIndexes.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/maintenance/AlterTable.h"
#include "engine/storage/managers/TableManager.h"
#include "platform/rtl/ByteIO.h"
#include "tests/engine/storage/TableFixture.h"
#include "tests/engine/storage/cursor/NotesTableFixture.h"
#include "tests/engine/storage/maintenance/KilledChild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

namespace kvx::test {
namespace {

// Alters the Notes table in many ways and checks which way AlterTable reports, what the data-lost
// event was asked and what the files hold afterwards. Alter closes the fixture's cursor and leaves
// it closed, so a test reopens it before it reads fields, IDs or Verify. Raw file bytes prove that
// nothing changed; Verify and the walk over the index pages prove that the result is sound. The
// failure tests first count the file calls of a good alter, then let chosen ones fail, or kill a
// child process midway. The last test needs no fixture and runs in memory.
class AlterTables : public NotesTable {
protected:
    // The Notes fields as the fixture creates them, numbered 1..4.
    std::vector<TQUELDAFieldDefinition> NotesFields(std::uint16_t nameLength = 20)
    {
        std::vector<TQUELDAFieldDefinition> fields{Field("ID", QUELDA_TYPE_INTEGER),
                                                   Field("Name", QUELDA_TYPE_STRING, nameLength),
                                                   Field("Notiz", QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO),
                                                   Field("Amount", QUELDA_TYPE_INTEGER)};
        // The number ties a definition to the field it had before the alter. A test that renames,
        // retypes or moves a field keeps its number; the place in the list gives the new order.
        for (std::size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
        return fields;
    }
    TQUELDAAlterWay Alter(std::vector<TQUELDAFieldDefinition> fields, std::vector<TQUELDAIndexDefinition> secondary,
                          const TQUELDADataLostEvent& onDataLost = {}, const std::string& description = {},
                          bool suppressBackups = false, const TQUELDAProgressRule::TReport& onProgress = {})
    {
        // Closed here and not reopened, neither on return nor when AlterTable raises.
        cursor.CloseCursor();
        // Slot 0 and the full-text slot stay empty, so this helper asks for the automatic primary
        // index and no text index. Tests that need either call AlterTable themselves.
        TQUELDAIndexSlotArray indexes{};
        for (std::size_t i = 0; i < secondary.size(); ++i)
            indexes[i + 1] = secondary[i];
        TQUELDATableOptions options;
        // The block size the fixture creates the table with by default, so it is no change in
        // itself.
        options.BlobBlockSize = 512;
        options.Description = description;
        options.LastAutoIncID = -1;
        return AlterTable(binding, "Notes", options, suppressBackups, fields, static_cast<std::uint8_t>(secondary.size()),
                          indexes, 1, onProgress, onDataLost);
    }
    std::string FileBytes(const std::string& name)
    {
        // A file that cannot be opened reads as an empty string, not as an error.
        std::ifstream in(dir.path() + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> TableFiles()
    {
        // The tests call this with the cursor closed, so that the comparison is between the files
        // as the engine left them on disk.
        return {FileBytes("Notes.dat"), FileBytes("Notes.idx"), FileBytes("Notes.blb")};
    }
    bool HasBackupFiles()
    {
        // Looks at the whole folder by extension, whatever the file's base name.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().extension() == ".dbk" || entry.path().extension() == ".ibk" ||
                entry.path().extension() == ".bbk")
                return true;
        return false;
    }
    // Verify of the table's three files, opened afresh.
    std::string Verify()
    {
        std::string faults;
        // Needs the cursor open, as the table manager is reached through it.
        TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
        TLogCursor log;
        bool dataValid = false, indexValid = false, blobValid = false;
        tm.RepairHeaders(&log, true, dataValid, indexValid, blobValid);
        // The three flags decide, not the log: lines logged while all three files are valid are
        // dropped, and the result is then empty.
        if (!dataValid || !indexValid || !blobValid)
            for (const std::string& line : log.lines)
                faults += line + "; ";
        return faults;
    }
    // The pages of the open table's index file that are neither in a tree
    // of slots 0-30 or 31 nor in the free chain.
    std::int32_t LostIndexPages()
    {
        TQUELDAIndexFile& file = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table().IndexFile();
        std::set<std::int32_t> seen;
        // Inserting into seen both marks the page and ends the recursion when a page turns up
        // again, so a damaged tree with a loop cannot run on forever. A number of zero or less
        // means no page, as for an index without a tree.
        std::function<void(std::int32_t)> walk = [&](std::int32_t number) {
            if (number <= 0 || !seen.insert(number).second)
                return;
            TQUELDAPage* page = nullptr;
            // A page that cannot be read stays in seen, but its children are not reached and so
            // add to the lost count.
            if (!file.GetPage(nullptr, 0, number, page) || page == nullptr)
                return;
            // On an inner page the record numbers are the child pages, counted from 1. They are
            // copied out so that the page can be given back before the recursion, instead of
            // holding a page for each level of the tree.
            std::vector<std::int32_t> children;
            if (!page->IsLeaf())
                for (int i = 1; i <= page->NumberOfKeys(); ++i)
                    children.push_back(page->GetRecordNumber(i));
            file.PutPage(page);
            for (const std::int32_t child : children)
                walk(child);
        };
        // The bound is included: slot 0 is the primary index and 1 to IndexCount the secondary
        // ones, so a table with one secondary index walks 0 and 1.
        for (std::uint8_t pos = 0; pos <= file.IndexCount(); ++pos)
            walk(file.GetRootPageNumber(pos));
        walk(file.GetRootPageNumber(QUELDAFullTextIndexPos));
        // The insert in the condition ends the walk at a page already seen, be it a loop in the
        // chain or a page that a tree also uses. The free pages are linked through RightNumber,
        // which is read before the page is given back.
        for (std::int32_t free = file.GetHeader().NextFreePage; free > 0 && seen.insert(free).second;) {
            TQUELDAPage* page = nullptr;
            if (!file.GetPage(nullptr, 0, free, page) || page == nullptr)
                break;
            free = page->RightNumber();
            file.PutPage(page);
        }
        // Pages are numbered from 1 and NextEndingPage is the first number not yet used. With
        // NextEndingPage at 10 there are 9 pages; if 7 were seen, 2 are lost.
        return file.GetHeader().NextEndingPage - 1 - static_cast<std::int32_t>(seen.size());
    }
    // The root page number and the tree dump of an index of the open table.
    std::pair<std::int32_t, std::string> IndexPages(std::uint8_t pos)
    {
        // Two equal results from before and after an alter show that the index kept its root page
        // and its tree, which a rebuild would not promise.
        TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
        TQUELDAIndexMaintenance maintenance(cursor, tm);
        return {tm.IndexFile().GetRootPageNumber(pos), maintenance.DumpIndex(pos)};
    }
    std::string FieldText(std::vector<std::uint8_t>& record, std::uint16_t field)
    {
        // Zeroed beforehand so that the text ends even if nothing is written. A blank field gets a
        // marker of its own to tell it from an empty string.
        char text[600] = {};
        bool blank = false;
        writer.GetField(field, record.data(), reinterpret_cast<std::uint8_t*>(text), blank);
        return blank ? std::string("<blank>") : std::string(text);
    }
};

TEST_F(AlterTables, NamesAndDescriptionsChangeInPlace)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
    Create(options);
    for (int id = 1; id <= 5; ++id)
        Add(id, "N" + std::to_string(id), "memo", id * 10);
    cursor.CloseCursor();
    const std::string before = FileBytes("Notes.dat");
    auto fields = NotesFields();
    // Only name and description change; FieldNum stays 2, so this is a rename and not a dropped
    // field plus a new one. The index below likewise keeps its slot and key field under a new
    // name.
    fields[1].FieldName = "Nachname";
    fields[1].Description = "der Name";
    auto index = IndexOn("NachBetrag", {NotesAmount});
    EXPECT_EQ(Alter(fields, {index}, {}, "Notizen"), TQUELDAAlterWay::InPlace);
    const std::string after = FileBytes("Notes.dat");
    ASSERT_EQ(after.size(), before.size());
    // From byte 2048 on the data file has to be identical, which shows that the records were not
    // rewritten. Bytes before that may differ, as the new names and descriptions do.
    EXPECT_TRUE(after.compare(2048, std::string::npos, before, 2048, std::string::npos) == 0);
    EXPECT_FALSE(HasBackupFiles());
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetFieldDefinition(NotesName)->FieldName, "Nachname");
    EXPECT_EQ(cursor.Description(), "Notizen");
    EXPECT_EQ(cursor.GetIndexDefinition(1).IndexName, "NachBetrag");
    EXPECT_EQ(Ids().size(), 5u);
    EXPECT_EQ(Verify(), "");
}

TEST_F(AlterTables, AMemoBecomesAStringOfItsFirstCharacters)
{
    Create();
    Add(1, "Lang", std::string(150, 'l'));
    Add(2, "Kurz", "kurz");
    Add(3, "Leer");
    auto fields = NotesFields();
    fields[2] = Field("Notiz", QUELDA_TYPE_STRING, 100);
    // Field makes a fresh definition, so the number of the old memo is set again; through it the
    // memo's text reaches the string.
    fields[2].FieldNum = NotesNotiz;
    std::vector<std::uint16_t> progress;
    // No data-lost event is passed, and the alter still goes through although the first memo is
    // cut from 150 to 100 characters.
    EXPECT_EQ(Alter(fields, {}, {}, {}, false, [&](std::uint16_t p) { progress.push_back(p); }),
              TQUELDAAlterWay::Restructure);
    EXPECT_TRUE(HasBackupFiles());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetFieldDefinition(NotesNotiz)->DataType, QUELDA_TYPE_STRING);
    auto one = StandOnID(1);
    EXPECT_EQ(FieldText(one, NotesNotiz), std::string(100, 'l'));
    auto two = StandOnID(2);
    EXPECT_EQ(FieldText(two, NotesNotiz), "kurz");
    auto three = StandOnID(3);
    // A memo that was never written becomes a blank string, not an empty one.
    EXPECT_EQ(FieldText(three, NotesNotiz), "<blank>");
    EXPECT_EQ(FieldText(one, NotesName), "Lang");
    EXPECT_EQ(Verify(), "");
}

// A secondary index made unique over duplicates: asked per duplicate; on
// Continue the duplicates go, a stop at the second leaves the files alone.
TEST_F(AlterTables, AnIndexMadeUniqueAsksPerDuplicate)
{
    struct TUniqueCase {
        const char* Name;
        int StopAt;  // 0: Continue each time
    };
    for (const TUniqueCase c : {TUniqueCase{"continue", 0}, TUniqueCase{"stop at the second", 2}}) {
        SCOPED_TRACE(c.Name);
        // Each round starts in an emptied folder. The cursor is closed before its files go, and
        // the database then drops the table managers it still keeps, so that Create does not meet
        // the last round's table.
        cursor.CloseCursor();
        dir.clear();
        db.CloseUnusedTables();
        NotesOptions options;
        options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
        Create(options);
        // The value 20 occurs three times. One record keeps it and the other two are duplicates,
        // hence two questions and 5 - 2 = 3 records left.
        const int amounts[] = {10, 20, 20, 20, 30};
        for (int id = 1; id <= 5; ++id)
            Add(id, "N", "memo " + std::to_string(id), amounts[id - 1]);
        cursor.CloseCursor();
        const auto before = TableFiles();
        std::vector<std::string> asked;
        const TQUELDADataLostEvent event = [&](std::uint8_t cause, const std::string& context, bool& go, bool&) {
            EXPECT_EQ(cause, dlKeyViolation);
            asked.push_back(context);
            // The list already holds the current question, so its size is the question's number.
            // With StopAt 2 the first gives 1 < 2, go on, and the second 2 < 2, stop.
            go = c.StopAt == 0 || static_cast<int>(asked.size()) < c.StopAt;
        };
        auto unique = IndexOn("ByAmount", {NotesAmount}, true);
        EXPECT_EQ(Alter(NotesFields(), {unique}, event, {}, true),
                  c.StopAt == 0 ? TQUELDAAlterWay::IndexRebuild : TQUELDAAlterWay::Stopped);
        cursor.OpenCursor();
        if (c.StopAt == 0) {
            EXPECT_EQ(asked, (std::vector<std::string>{"ByAmount", "ByAmount"}));
            EXPECT_EQ(Ids().size(), 3u);
            EXPECT_TRUE(cursor.GetIndexDefinition(1).KeyUnique);
            EXPECT_EQ(Verify(), "");
        } else {
            EXPECT_EQ(asked.size(), 2u);
            // Closed again for the comparison, so the files are compared in the same state in
            // which they were read before the alter.
            cursor.CloseCursor();
            EXPECT_TRUE(TableFiles() == before);
            cursor.OpenCursor();
            EXPECT_EQ(Ids().size(), 5u);
        }
    }
}

// Adding a secondary index builds only that index: the primary and the
// existing secondary index keep their pages, and no page is lost.
TEST_F(AlterTables, AddingASecondaryIndexRebuildsOnlyIt)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
    Create(options);
    // The names fall as the IDs rise: ID 1 gets "N999" and ID 400 "N600". All have four
    // characters, so text order is exactly the reverse of ID order, and a walk by name has to
    // start at 400 and end at 1.
    for (int id = 1; id <= 400; ++id)
        Add(id, "N" + std::to_string(1000 - id), std::nullopt, id % 7);
    const auto primary = IndexPages(0);
    const auto byAmount = IndexPages(1);
    // Guards the comparison below: two indexes without any page would also be equal.
    ASSERT_GT(primary.first, 0);
    EXPECT_EQ(LostIndexPages(), 0);
    // The existing index is passed unchanged in slot 1. Leaving it out would ask for its removal,
    // not for one more index.
    EXPECT_EQ(Alter(NotesFields(), {IndexOn("ByAmount", {NotesAmount}), IndexOn("ByName", {NotesName})}, {}, {}, true),
              TQUELDAAlterWay::IndexRebuild);
    EXPECT_FALSE(HasBackupFiles());
    cursor.OpenCursor();
    EXPECT_EQ(IndexPages(0), primary);
    EXPECT_EQ(IndexPages(1), byAmount);
    // The second secondary index passed to the alter lies in slot 2.
    cursor.SelectIndex(2);
    cursor.RefreshRangeAndFilters();
    const auto byName = Ids();
    ASSERT_EQ(byName.size(), 400u);
    EXPECT_EQ(byName.front(), 400);
    EXPECT_EQ(byName.back(), 1);
    EXPECT_EQ(LostIndexPages(), 0);
    EXPECT_EQ(Verify(), "");
}

// A declared primary index in the place of the automatic one, by an alter
// and by the cursor's index maintenance: the automatic index's pages go
// back to the free chain.
TEST_F(AlterTables, ADeclaredPrimaryIndexFreesTheAutomaticOnesPages)
{
    for (const bool byAlter : {true, false}) {
        SCOPED_TRACE(byAlter ? "alter" : "index maintenance");
        cursor.CloseCursor();
        dir.clear();
        db.CloseUnusedTables();
        Create();
        // Added from ID 400 down to 1, so the order of insertion is the reverse of key order. A
        // walk that did not follow the new index would fail the sorted check below.
        for (int id = 1; id <= 400; ++id)
            Add(401 - id, "N");
        ASSERT_GT(IndexPages(0).first, 0);
        TQUELDAIndexDefinition primary = IndexOn("", {NotesID}, true);
        if (byAlter) {
            // Calls AlterTable directly because the helper Alter always leaves slot 0 empty.
            TQUELDAIndexSlotArray indexes{};
            indexes[0] = primary;
            cursor.CloseCursor();
            TQUELDATableOptions alterOptions;
            alterOptions.BlobBlockSize = 512;
            alterOptions.LastAutoIncID = -1;
            EXPECT_EQ(AlterTable(binding, "Notes", alterOptions, true, NotesFields(), 0, indexes),
                      TQUELDAAlterWay::IndexRebuild);
            cursor.OpenCursor();
        } else {
            TQUELDATableManager& tm = static_cast<TQUELDATableManagerLink*>(cursor.TableManager())->Table();
            // This way works on the table while the cursor has it open; the alter above needs the
            // cursor closed first.
            TQUELDAIndexMaintenance(cursor, tm).AddPrimaryIndex(primary, false);
        }
        // A key field count of zero is how the automatic primary index shows itself.
        EXPECT_FALSE(cursor.GetIndexDefinition(0).KeyFieldCount == 0);
        cursor.SelectIndex(0);
        cursor.RefreshRangeAndFilters();
        const auto ids = Ids();
        ASSERT_EQ(ids.size(), 400u);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_EQ(LostIndexPages(), 0);
        EXPECT_EQ(Verify(), "");
    }
}

// New stop words rebuild the full-text index in place; a later restructure
// keeps the table's own parameters.
TEST_F(AlterTables, NewStopWordsRebuildTheTextIndexAndARewriteKeepsThem)
{
    NotesOptions options;
    options.TextIndex = true;
    Create(options);
    Add(1, "A", std::string("alpha beta"));
    Add(2, "B", std::string("gamma"));
    // AlterTable takes the wanted state of all index slots, so the text index's own definition is
    // kept here and handed back in each alter.
    const TQUELDAIndexDefinition text = cursor.GetIndexDefinition(QUELDAFullTextIndexPos);
    ASSERT_GT(text.KeyFieldCount, 0);
    const auto shown = [&](const std::string& filter) {
        std::int32_t handle = 0;
        cursor.AddFilter(filter, nullptr, false, {}, false, true, false, false, handle);
        cursor.ActivateFilter(handle);
        auto ids = Ids();
        // Dropped before returning, so that the next filter is not combined with this one.
        cursor.DropFilter(handle);
        return ids;
    };
    // A list given here replaces the table's stop words; nullopt leaves those the table has.
    const auto alter = [&](std::uint16_t nameLength, std::optional<std::vector<std::string>> stopWords) {
        cursor.CloseCursor();
        TQUELDAIndexSlotArray indexes{};
        indexes[QUELDAFullTextIndexPos] = text;
        TQUELDATableOptions alterOptions;
        alterOptions.BlobBlockSize = 512;
        alterOptions.LastAutoIncID = -1;
        alterOptions.TextIndexStopWords = std::move(stopWords);
        const TQUELDAAlterWay way =
            AlterTable(binding, "Notes", alterOptions, true, NotesFields(nameLength), 0, indexes);
        cursor.OpenCursor();
        return way;
    };
    // The parameters as a cursor opening the table now reads them.
    const auto stopWord = [&](const std::string& word) {
        // The fixture's cursor has to let go first, since the fresh one opens the table
        // exclusively. It is reopened before returning because the filters of this test run on it.
        cursor.CloseCursor();
        TQUELDACursor fresh(binding);
        fresh.SetTableName("Notes");
        fresh.SetExclusive(true);
        fresh.OpenCursor();
        const bool stop = fresh.IsTextStopWord(word);
        fresh.CloseCursor();
        cursor.OpenCursor();
        return stop;
    };
    EXPECT_EQ(alter(20, std::vector<std::string>{"alpha"}), TQUELDAAlterWay::IndexRebuild);
    EXPECT_TRUE(stopWord("ALPHA"));
    EXPECT_FALSE(stopWord("the"));
    // The cursor that had the table open before takes the new ones too.
    EXPECT_TRUE(cursor.IsTextStopWord("alpha"));
    EXPECT_EQ(shown("TEXTSEARCH('beta' IN Notiz)"), std::vector<std::int32_t>{1});
    EXPECT_EQ(shown("TEXTSEARCH('alpha' IN Notiz)"), std::vector<std::int32_t>{});
    EXPECT_EQ(Verify(), "");
    // The same words again change nothing.
    EXPECT_EQ(alter(20, std::vector<std::string>{"Alpha"}), TQUELDAAlterWay::InPlace);
    // The longer Name forces a rewrite of the table while the stop words are left unsaid, so what
    // the new table has can only come from the old one.
    EXPECT_EQ(alter(30, std::nullopt), TQUELDAAlterWay::Restructure);
    EXPECT_TRUE(stopWord("alpha"));
    EXPECT_FALSE(stopWord("the"));
    EXPECT_EQ(shown("TEXTSEARCH('gamma' IN Notiz)"), std::vector<std::int32_t>{2});
    EXPECT_EQ(shown("TEXTSEARCH('alpha' IN Notiz)"), std::vector<std::int32_t>{});
    EXPECT_EQ(Verify(), "");
}

// Dropping a field asks for every record until StopAsking; Continue false
// on the first leaves the table as it was.
TEST_F(AlterTables, ADroppedFieldAsksUntilStopAsking)
{
    Create();
    for (int id = 1; id <= 4; ++id)
        Add(id, "N", std::nullopt, id);
    cursor.CloseCursor();
    const auto before = TableFiles();
    auto fields = NotesFields();
    // Amount is the last field, so taking off the last definition drops it.
    fields.pop_back();
    int asked = 0;
    EXPECT_EQ(Alter(fields, {},
                    [&](std::uint8_t cause, const std::string& context, bool& go, bool&) {
                        EXPECT_EQ(cause, dlFieldDeletion);
                        EXPECT_EQ(context, "Amount");
                        ++asked;
                        // Refused at the first of four records: one question, and no file is
                        // changed.
                        go = false;
                    }),
              TQUELDAAlterWay::Stopped);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(TableFiles() == before);
    asked = 0;
    // The Continue flag is left as it comes in, and the drop goes through. StopAsking is set at
    // the second of four records, so a count of 2 shows that records 3 and 4 were no longer asked
    // about.
    Alter(fields, {}, [&](std::uint8_t, const std::string&, bool&, bool& stop) {
        ++asked;
        stop = asked == 2;
    });
    EXPECT_EQ(asked, 2);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.FieldCount(), 3);
    EXPECT_EQ(Ids().size(), 4u);
}

// The cursor and the writer of the fixture keep what they found in the
// old structure (the BLOB fields of each field list, the stored fields)
// across the alter and the cursor's reopening: an append, a modify, a
// delete and a slot reused after it write every BLOB value of the new
// structure into its own chain, and no other field is taken for one.
struct TStructureCase {
    // Also becomes the last part of the test's name, so it has to be unique and made of letters,
    // digits or underscores.
    const char* Name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. It edits the
    // list of the four old fields in place.
    void (*Change)(std::vector<TQUELDAFieldDefinition>& fields);
};

TQUELDAFieldDefinition MemoField(const char* name, std::uint16_t number)
{
    // The number decides what the memo is: that of an old field turns this field into a memo, as
    // with Amount, while an unused one, such as 5, adds a field.
    TQUELDAFieldDefinition field = Field(name, QUELDA_TYPE_BLOB, 0, QUELDA_SUBTYPE_MEMO);
    field.FieldNum = number;
    return field;
}

// The field count after the change is 4, 4, 4, 5 and 3. In the first three cases it is the same as
// before, so the cursor and the writer cannot tell from the count alone that their old field lists
// no longer fit.
const TStructureCase StructureCases[] = {
    {"AmountBecomesAMemo", [](std::vector<TQUELDAFieldDefinition>& f) { f[3] = MemoField("Amount", NotesAmount); }},
    {"NotizBecomesAString",
     [](std::vector<TQUELDAFieldDefinition>& f) {
         f[2] = Field("Notiz", QUELDA_TYPE_STRING, 100);
         f[2].FieldNum = NotesNotiz;
     }},
    {"AmountMovesBeforeNotiz", [](std::vector<TQUELDAFieldDefinition>& f) { std::swap(f[2], f[3]); }},
    {"AMemoAdded", [](std::vector<TQUELDAFieldDefinition>& f) { f.push_back(MemoField("Mehr", 5)); }},
    {"NotizDropped", [](std::vector<TQUELDAFieldDefinition>& f) { f.erase(f.begin() + 2); }},
};

// The parameter is a position in StructureCases.
class AlterTableBlobs : public AlterTables, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AlterTableBlobs, BlobFieldsFollowTheNewStructureOnTheSameCursorAndWriter)
{
    const TStructureCase& c = StructureCases[GetParam()];
    Create();
    for (int id = 1; id <= 3; ++id)
        Add(id, "N" + std::to_string(id), "vorher " + std::to_string(id), id);
    auto fields = NotesFields();
    c.Change(fields);
    // Some of the changes lose data and ask; the first answer ends the questions and leaves
    // Continue as it came in.
    Alter(fields, {}, [](std::uint8_t, const std::string&, bool&, bool& stop) { stop = true; });
    cursor.OpenCursor();
    // Fatal, because the loops below go over the fields of the new structure by number.
    ASSERT_EQ(cursor.FieldCount(), fields.size());

    // Every field of the new structure gets a value naming it and the row.
    const auto put = [&](std::vector<std::uint8_t>& record, std::int32_t id) {
        // Starts at 2, since the callers set the ID themselves. Texts carry the field's name and
        // the ID, as in "Notiz 4", and integers are ID * 100 + n, so field 3 of record 4 holds
        // 403. A value that lands in the wrong field or the wrong record is therefore noticed.
        for (std::uint16_t n = 2; n <= cursor.FieldCount(); ++n) {
            const TQUELDAFieldDefinition& def = *cursor.GetFieldDefinition(n);
            const std::string text = def.FieldName + " " + std::to_string(id);
            if (def.DataType == QUELDA_TYPE_BLOB) {
                std::uint32_t size = 0;
                cursor.OpenBlob(n, record.data(), TQUELDACursor::BlobModeReadWrite, false, false, size);
                // The modified record already holds a value; without the cut a longer old one
                // would leave its tail behind the new text.
                cursor.TruncateBlob(n, record.data(), 0, false);
                cursor.PutBlob(n, record.data(), 0, text.data(), static_cast<std::uint32_t>(text.size()), false);
            } else if (def.DataType == QUELDA_TYPE_STRING) {
                writer.PutField(n, record.data(), reinterpret_cast<const std::uint8_t*>(text.c_str()));
            } else {
                std::uint8_t value[4];
                rtl::PutLE<std::int32_t>(value, 4, 0, id * 100 + n);
                writer.PutField(n, record.data(), value);
            }
        }
    };
    const auto expectValues = [&](std::int32_t id) {
        SCOPED_TRACE("ID " + std::to_string(id));
        auto record = StandOnID(id);
        for (std::uint16_t n = 2; n <= cursor.FieldCount(); ++n) {
            const TQUELDAFieldDefinition& def = *cursor.GetFieldDefinition(n);
            const std::string text = def.FieldName + " " + std::to_string(id);
            if (def.DataType == QUELDA_TYPE_BLOB) {
                std::uint32_t size = 0;
                cursor.OpenBlob(n, record.data(), TQUELDACursor::BlobModeRead, false, false, size);
                std::string bytes(size, '\0');
                std::uint32_t got = 0;
                cursor.GetBlob(n, record.data(), 0, bytes.data(), size, got, false);
                cursor.FreeBlob(n, record.data(), false, false);
                EXPECT_EQ(bytes.substr(0, got), text) << def.FieldName;
            } else if (def.DataType == QUELDA_TYPE_STRING) {
                EXPECT_EQ(FieldText(record, n), text) << def.FieldName;
            } else {
                std::uint8_t value[4] = {};
                // Value and flag start as zero and blank, so a field that is not delivered fails
                // the comparison instead of passing with leftovers.
                bool blank = true;
                writer.GetField(n, record.data(), value, blank);
                EXPECT_EQ(rtl::GetLE<std::int32_t>(value, 4, 0), id * 100 + n) << def.FieldName;
            }
        }
    };

    auto one = StandOnID(1);
    cursor.GetCurrentRecord(one.data(), true);
    put(one, 1);
    writer.ModifyRecord(one.data());
    // The BLOB buffers of this record are let go before the next records open theirs on the same
    // cursor.
    cursor.CancelAllBlobs(one.data());
    // Leaves a free record slot, and with it the old BLOB value of record 2, for the appends that
    // follow.
    DeleteID(2);
    for (const std::int32_t id : {4, 5}) {
        std::vector<std::uint8_t> record(cursor.RecordSize());
        writer.InitRecord(record.data());
        std::uint8_t value[4];
        rtl::PutLE<std::int32_t>(value, 4, 0, id);
        writer.PutField(NotesID, record.data(), value);
        put(record, id);
        writer.AppendRecord(record.data());
        cursor.CancelAllBlobs(record.data());
    }
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{1, 3, 4, 5}));
    // Record 3 is missing here on purpose. Nothing wrote it after the alter, so it still holds the
    // converted "vorher 3" values and not those that put makes; only its presence is checked.
    for (const std::int32_t id : {1, 4, 5})
        expectValues(id);
    // The files as written: the BLOB file's chains and counts verify.
    cursor.CloseCursor();
    cursor.OpenCursor();
    EXPECT_EQ(Verify(), "");
    for (const std::int32_t id : {1, 4, 5})
        expectValues(id);
}

// The end of Range is not included, so the positions run from 0 to the number of cases less one,
// and a new entry in the table is picked up by itself.
INSTANTIATE_TEST_SUITE_P(Structures, AlterTableBlobs, ::testing::Range<std::size_t>(0, std::size(StructureCases)),
                         [](const ::testing::TestParamInfo<std::size_t>& structure) {
                             return std::string(StructureCases[structure.param].Name);
                         });

// The writer of the fixture wrote before the alter: with as many fields
// after it, its appends and modifies check the new structure's required
// field and minimum.
TEST_F(AlterTables, TheSameWriterChecksTheNewStructuresRequiredFieldAndMinimum)
{
    Create();
    Add(1, "N1", std::nullopt, 50);
    Add(2, "N2", std::nullopt, 60);
    auto fields = NotesFields();
    fields[1].Required = true;
    // The minimum is given as text, although Amount is an integer field.
    fields[3].Minimum = "10";
    Alter(fields, {});
    cursor.OpenCursor();
    // An empty name is never put into the record by NewRecord, so the required field stays blank
    // and the append is refused.
    EXPECT_EQ(RaisedCode([&] { Add(3); }), QUELDA_REQDERR);
    EXPECT_EQ(RaisedCode([&] { Add(3, "N3", std::nullopt, 5); }), QUELDA_MINVALERR);
    // Exactly the minimum is accepted, while 5 above and 9 below are refused.
    Add(3, "N3", std::nullopt, 10);
    auto two = StandOnID(2);
    cursor.GetCurrentRecord(two.data(), true);
    std::uint8_t value[4];
    rtl::PutLE<std::int32_t>(value, 4, 0, 9);
    writer.PutField(NotesAmount, two.data(), value);
    EXPECT_EQ(RaisedCode([&] { writer.ModifyRecord(two.data()); }), QUELDA_MINVALERR);
    cursor.CancelAllBlobs(two.data());
    // The two refused appends left no record behind; only the third record with ID 3 is there.
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{1, 2, 3}));
}

// Each write (and each rename) of a restructure and of an index rebuild
// failing in turn: the alter raises and the table keeps its structure,
// every record and its verify; the alter then succeeds.
TEST_F(AlterTables, AFailedFileCallLeavesTheOldTable)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
    Create(options);
    const std::int32_t records = 120;
    // Every tenth record has a memo, 12 of the 120, so that the BLOB file takes part in the alter
    // as well.
    for (int id = 1; id <= records; ++id)
        Add(id, "N" + std::to_string(id), id % 10 == 0 ? std::optional<std::string>("memo") : std::nullopt, id % 50);
    cursor.CloseCursor();
    struct TFailCase {
        const char* Name;
        std::uint16_t NameLength;
        // The rebuild case moves the index from Amount to ID and makes it unique. IDs do not
        // repeat, so no record goes as a duplicate and the count has to stay 120 even after an
        // alter that succeeds.
        std::uint16_t KeyField;
        bool Unique;
        TQUELDAAlterWay Way;
    };
    for (const TFailCase c : {TFailCase{"restructure", 30, NotesAmount, false, TQUELDAAlterWay::Restructure},
                              TFailCase{"index rebuild", 20, NotesID, true, TQUELDAAlterWay::IndexRebuild}}) {
        SCOPED_TRACE(c.Name);
        const auto alter = [&] {
            return Alter(NotesFields(c.NameLength), {IndexOn("ByAmount", {c.KeyField}, c.Unique)},
                         [](std::uint8_t, const std::string&, bool& go, bool&) { go = true; }, {}, true);
        };
        for (const auto op : {FaultInjectingFileSystem::Operation::Write, FaultInjectingFileSystem::Operation::Rename}) {
            // The calls of a successful alter, counted on a copy of the table.
            const auto before = TableFiles();
            int calls = 0;
            {
                // The good alter runs on the table itself, which is why the bytes read above are
                // put back afterwards. If a way makes no call of this kind, calls is 0 and the
                // failure loop does not run at all.
                FaultInjectingFileSystem counting(DefaultFileSystem());
                ScopedFileSystem scope(counting);
                EXPECT_EQ(alter(), c.Way);
                calls = counting.Calls(op);
            }
            db.CloseUnusedTables();
            const std::vector<std::string> names{"Notes.dat", "Notes.idx", "Notes.blb"};
            // The database first drops its managers, so none of them goes on using the altered
            // files. Then everything that begins with "Notes." and every .swn file goes, including
            // what an interrupted alter left, and the three files are written from the saved
            // bytes.
            const auto putBack = [&] {
                db.CloseUnusedTables();
                for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                    if (entry.path().filename().string().rfind("Notes.", 0) == 0 ||
                        entry.path().extension() == ".swn")
                        std::filesystem::remove(entry.path());
                for (std::size_t i = 0; i < names.size(); ++i)
                    std::ofstream(dir.path() + "/" + names[i], std::ios::binary) << before[i];
            };
            putBack();
            // Tries at most about 25 calls spread over the alter. With 100 calls the step is 1 + 4
            // = 5, giving calls 1, 6, 11 up to 96; with fewer than 25 each one is tried.
            for (int nth = 1; nth <= calls; nth += 1 + calls / 25) {
                SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(calls) + " fails");
                {
                    FaultInjectingFileSystem failing(DefaultFileSystem());
                    ScopedFileSystem scope(failing);
                    failing.FailCall(op, nth, EIO);
                    // An engine error is the expected end, but an alter that returns is accepted
                    // too, since a failed call need not stop it. Whether it took effect is read
                    // from the table below. Any other kind of exception fails the test.
                    try {
                        alter();
                    } catch (const EQUELDAEngineError&) {
                    }
                }
                // The failing file system's block has ended, so the table is opened and verified
                // without injected errors.
                db.CloseUnusedTables();
                cursor.OpenCursor();
                // The old structure has a Name of 20 and an index that is not unique. Each case
                // changes one of the two, so either difference means that the alter took effect.
                const bool altered = cursor.GetIndexDefinition(1).KeyUnique != false ||
                                     cursor.GetFieldDefinition(NotesName)->Length != 20;
                EXPECT_EQ(cursor.RecordCount(), records);
                EXPECT_EQ(Verify(), "");
                cursor.CloseCursor();
                // Only an altered table is put back. Otherwise the next round starts from just
                // what the failed alter left, so the rounds also check that leftovers do not
                // disturb a later alter.
                if (altered)
                    putBack();
            }
        }
    }
    EXPECT_EQ(Alter(NotesFields(30), {IndexOn("ByAmount", {NotesAmount})}), TQUELDAAlterWay::Restructure);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.RecordCount(), records);
    EXPECT_EQ(Verify(), "");
}

// A dropped field answered "go on, stop asking": a read or write failing
// in turn ends the alter with its error and the table as it was, never a
// data loss passed over by that answer and reported as success.
TEST_F(AlterTables, AFailedCallDuringACopyIsAnErrorNotADataLoss)
{
    Create();
    const std::int32_t records = 134;
    // Every seventh record has a memo of 900 bytes. That is more than one BLOB block of 512, so
    // copying it takes a chain of several blocks.
    for (int id = 1; id <= records; ++id)
        Add(id, "N" + std::to_string(id), id % 7 == 0 ? std::optional<std::string>(std::string(900, 'm')) : std::nullopt,
            id);
    cursor.CloseCursor();
    const auto before = TableFiles();
    auto fields = NotesFields();
    fields.pop_back();
    // Collects the causes over one alter and is emptied before each round.
    std::vector<std::uint8_t> causes;
    const auto alter = [&] {
        return Alter(fields, {}, [&](std::uint8_t cause, const std::string&, bool& go, bool& stop) {
            causes.push_back(cause);
            // The widest answer there is: go on, and do not ask again. If a failed read or write
            // were treated as a data loss, this answer would let it pass, and the alter would
            // report success with values missing.
            go = true;
            stop = true;
        });
    };
    const auto putBack = [&] {
        db.CloseUnusedTables();
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("Notes.", 0) == 0)
                std::filesystem::remove(entry.path());
        const std::vector<std::string> names{"Notes.dat", "Notes.idx", "Notes.blb"};
        for (std::size_t i = 0; i < names.size(); ++i)
            std::ofstream(dir.path() + "/" + names[i], std::ios::binary) << before[i];
    };
    for (const auto op : {FaultInjectingFileSystem::Operation::Write, FaultInjectingFileSystem::Operation::Read}) {
        int calls = 0;
        {
            FaultInjectingFileSystem counting(DefaultFileSystem());
            ScopedFileSystem scope(counting);
            ASSERT_EQ(alter(), TQUELDAAlterWay::Restructure);
            calls = counting.Calls(op);
        }
        // At most 60 calls are tried: with 600 calls the step is 11, which makes 55 rounds.
        for (int nth = 1; nth <= calls; nth += 1 + calls / 60) {
            SCOPED_TRACE(std::string(op == FaultInjectingFileSystem::Operation::Write ? "write " : "read ") +
                         std::to_string(nth) + " of " + std::to_string(calls) + " fails");
            // Every round starts from the saved files, since an earlier one may have finished the
            // alter.
            putBack();
            causes.clear();
            bool failed = false;
            {
                FaultInjectingFileSystem failing(DefaultFileSystem());
                ScopedFileSystem scope(failing);
                failing.FailCall(op, nth, EIO);
                try {
                    // When the alter does not raise, it must have done the whole restructure; the
                    // field count below then has to be 3.
                    EXPECT_EQ(alter(), TQUELDAAlterWay::Restructure);
                } catch (const EQUELDAEngineError&) {
                    failed = true;
                }
            }
            // Only the dropped field was asked about.
            EXPECT_EQ(std::count(causes.begin(), causes.end(), dlFieldDeletion), static_cast<long>(causes.size()));
            db.CloseUnusedTables();
            cursor.OpenCursor();
            // The outcome has to match the structure: an error goes with the old four fields,
            // success with three. The record count is the same in both cases.
            EXPECT_EQ(cursor.FieldCount(), failed ? 4 : 3);
            EXPECT_EQ(cursor.RecordCount(), records);
            EXPECT_EQ(Verify(), "");
            cursor.CloseCursor();
            // The checks above do not end the test themselves; this stops at the first bad round,
            // so the same fault is not reported again for each later call.
            if (HasFailure())
                return;
        }
        // The next kind of call is counted on a good alter, which needs the old table again.
        putBack();
    }
}

// A child restructuring (or rebuilding an index of) 20,000 records is
// killed when its progress reaches 50 %: the table keeps its structure and
// every record, verifies, and takes the next alter.
TEST_F(AlterTables, AKilledAlterLeavesTheOldTableWhole)
{
    NotesOptions options;
    options.Secondary = {IndexOn("ByAmount", {NotesAmount})};
    options.Exclusive = true;
    Create(options);
    const std::int32_t records = 20000;
    // Each amount occurs 200 times. A unique index over it would remove 199 of each, 19,900
    // records in all, so a count still at 20,000 shows that the killed rebuild had removed none
    // for good.
    for (int id = 1; id <= records; ++id)
        Add(id, "N" + std::to_string(id), std::nullopt, id % 100);
    cursor.CloseCursor();
    struct TKillCase {
        const char* Name;
        std::uint16_t NameLength;
        bool Unique;
    };
    for (const TKillCase c : {TKillCase{"restructure", 30, false}, TKillCase{"index rebuild", 20, true}}) {
        SCOPED_TRACE(c.Name);
        // Before the child starts, the parent holds the table neither through its cursor nor
        // through a manager kept by the database.
        db.CloseUnusedTables();
        const bool killed = KillChildWhenReached([&](const std::function<void()>& reached) {
            // The child works with a session of its own. Session and link are raw pointers that
            // nothing here deletes, so no destructor closes or tidies up the table for the child.
            auto* session2 = NewStorageSession().release();
            auto* link = new TQUELDACursorDatabaseLink(OpenFolder(*session2, dir.path()));
            TQUELDAIndexSlotArray indexes{};
            indexes[1] = IndexOn("ByAmount", {NotesAmount}, c.Unique);
            TQUELDATableOptions alterOptions;
            alterOptions.BlobBlockSize = 512;
            alterOptions.LastAutoIncID = -1;
            // Backups are not suppressed here, unlike in the tests with failing file calls.
            AlterTable(*link, "Notes", alterOptions, false, NotesFields(c.NameLength), 1, indexes, 1,
                       [&](std::uint16_t percent) {
                           // At least 50 and not exactly 50, because the reported progress may
                           // step over a value.
                           if (percent >= 50)
                               reached();
                       },
                       [](std::uint8_t, const std::string&, bool& go, bool&) { go = true; });
        });
        // Fatal, because a child that ran through would leave an altered table, and the checks for
        // the old structure would mean nothing.
        ASSERT_TRUE(killed) << "the child did not reach half of the alter";
        cursor.OpenCursor();
        EXPECT_EQ(cursor.GetFieldDefinition(NotesName)->Length, 20);
        EXPECT_FALSE(cursor.GetIndexDefinition(1).KeyUnique);
        EXPECT_EQ(cursor.RecordCount(), records);
        EXPECT_EQ(Verify(), "");
        cursor.CloseCursor();
    }
    // The next alter succeeds and keeps every record.
    EXPECT_EQ(Alter(NotesFields(30), {IndexOn("ByAmount", {NotesAmount})}), TQUELDAAlterWay::Restructure);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetFieldDefinition(NotesName)->Length, 30);
    EXPECT_EQ(cursor.RecordCount(), records);
    EXPECT_EQ(Verify(), "");
}

// A restructure of a table of the in-memory database: the table changes in
// memory, with its rows, and no file appears in the working folder.
TEST(InMemoryAlter, ARestructureChangesTheTableInMemoryAndWritesNoFile)
{
    InitializeEngine();
    TempDir work;
    const std::string before = std::filesystem::current_path().string();
    std::filesystem::current_path(work.path());
    // Restores the working folder on every way out, also when an ASSERT returns early. It is
    // declared after work and so destroyed before it, which means the process has left the
    // temporary folder by the time that is removed.
    struct TBack {
        std::string folder;
        ~TBack() { std::filesystem::current_path(folder); }
    } back{before};
    auto session = NewStorageSession();
    auto& db = static_cast<TQUELDADatabaseManager&>(*session->OpenDatabase("Memory", "", false, false, false));
    // Fatal, since with a database on disk the check for an empty folder would say nothing about
    // memory tables.
    ASSERT_TRUE(db.InMemory());
    CreateKundenTable(db, "Kunden", false);
    TQUELDATableManager* tm = db.OpenTable("Kunden", "Kunden", false, false, false, false, false, true);
    for (std::int32_t id = 1; id <= 3; ++id)
        AppendRecord(*tm, id);
    // The rows are written through the table manager, which is given back before the alter takes
    // the table.
    db.CloseTable(tm, false, false, false, false);

    TQUELDACursorDatabaseLink link(db);
    std::vector<TQUELDAFieldDefinition> fields = T1Fields();
    fields[1].Length = 30;
    TQUELDATableOptions options;
    options.LastAutoIncID = -1;
    EXPECT_EQ(AlterTable(link, "Kunden", options, false, fields, 0, TQUELDAIndexSlotArray{}),
              TQUELDAAlterWay::Restructure);
    // The working folder is where a file with a relative path would appear, so an empty one shows
    // that the restructure went without temporary or backup files there.
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
    TQUELDACursor cursor(link);
    cursor.SetTableName("Kunden");
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetFieldDefinition(2)->Length, 30);
    EXPECT_EQ(cursor.RecordCount(), 3);
    cursor.CloseCursor();
    std::vector<std::string> names;
    db.ListTableNames(names);
    // Exactly one name: the restructure left no helper table behind in the in-memory database.
    EXPECT_EQ(names, std::vector<std::string>{"Kunden"});
}

} // namespace
} // namespace kvx::test
