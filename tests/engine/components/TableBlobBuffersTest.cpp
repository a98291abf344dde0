// The BLOB values a table component opens while a record is edited: a post
// or a cancel leaves none of them open on the cursor, also when many rows
// are written in one transaction, and the stored values are right after
// commit and after rollback.
#include "engine/storage/cursor/Cursor.h"
#include "platform/data/DataSet.h"
#include "tests/engine/components/ComponentsFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kvx::test {
namespace {

// Drives a table with an integer key, a memo and a picture column, and counts the BLOB values its
// cursor still holds open after posts and cancels. CreateNotes builds the table, AppendNote writes
// one row, and NoteOf and PictureOf derive both values from the row number and a round. Expected
// builds the same text that Contents reads back, so one comparison covers every row. Both tests
// make that comparison through a second table component, opened after the first one is closed.
void CreateNotes(ComponentSession& s)
{
    auto t = s.NewTable("Notizen");
    t->TableFieldDefs().Add("ID", data::ftInteger);
    t->TableFieldDefs().Add("Bemerkung", data::ftMemo);
    t->TableFieldDefs().Add("Bild", data::ftBlob);
    t->IndexDefs().Add("", "ID", {data::ixPrimary, data::ixUnique});
    t->CreateTable();
}

std::string NoteOf(int id, int round) { return "Bemerkung " + std::to_string(id) + "/" + std::to_string(round); }
// The length is 300 to 306 and the letter moves with id and round, so neighbouring rows and the
// two rounds of one row differ: id 8 gives 301 times 'i' in round 0 and 301 times 'j' in round 1.
std::string PictureOf(int id, int round) { return std::string(300 + id % 7, static_cast<char>('a' + (id + round) % 26)); }

// The values of every row: ID, memo and picture as one text per row.
std::string Contents(TQUELDATable& t)
{
    std::string all;
    t.First();
    while (!t.Eof()) {
        all += std::to_string(t.FieldByName("ID")->AsInteger()) + "|" + t.FieldByName("Bemerkung")->AsString() + "|" +
               t.FieldByName("Bild")->AsString() + "\n";
        t.Next();
    }
    return all;
}

std::string Expected(int rows, int round)
{
    std::string all;
    for (int id = 1; id <= rows; ++id)
        all += std::to_string(id) + "|" + NoteOf(id, round) + "|" + PictureOf(id, round) + "\n";
    return all;
}

std::size_t OpenValues(TQUELDATable& t) { return t.Handle()->OpenBlobBuffers().size(); }

void AppendNote(TQUELDATable& t, int id, int round)
{
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("Bemerkung")->SetAsString(NoteOf(id, round));
    t.FieldByName("Bild")->SetAsString(PictureOf(id, round));
    t.Post();
}

TEST(TableBlobBuffers, PostsAndCancelsInOneTransactionLeaveNoValueOpen)
{
    const int rows = LongRunCount(60, 2000);
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        TempDir dir;
        ComponentSession s(dir, "Werte");
        CreateNotes(s);
        auto t = s.NewTable("Notizen");
        t->Open();
        for (int id = 1; id <= rows; ++id)
            AppendNote(*t, id, 0);
        ASSERT_EQ(OpenValues(*t), 0u);

        s.database->StartTransaction();
        std::size_t most = 0;
        t->First();
        for (int id = 1; id <= rows; ++id, t->Next()) {
            ASSERT_EQ(t->FieldByName("ID")->AsInteger(), id);
            t->Edit();
            // Two streams on the same value within one edit: the second
            // sees what the first wrote.
            t->FieldByName("Bemerkung")->SetAsString("vorläufig");
            EXPECT_EQ(t->FieldByName("Bemerkung")->AsString(), "vorläufig");
            t->FieldByName("Bemerkung")->SetAsString(NoteOf(id, 1));
            t->FieldByName("Bild")->SetAsString(PictureOf(id, 1));
            // Counted before the post, while the edit still holds its values; after the post the
            // count has to be 0.
            most = std::max(most, OpenValues(*t));
            t->Post();
            EXPECT_EQ(OpenValues(*t), 0u) << "after the post of row " << id;
            if (id % 5 == 0) {
                // A cancelled edit leaves the row and no value open.
                t->Edit();
                t->FieldByName("Bemerkung")->SetAsString("verworfen");
                t->Cancel();
                EXPECT_EQ(OpenValues(*t), 0u) << "after the cancel of row " << id;
            }
        }
        // The rows added inside the transaction take the keys rows + 1 to rows + 3. Each is
        // followed by an append that is cancelled with only its memo set, which must leave neither
        // a row nor an open value.
        for (int id = rows + 1; id <= rows + 3; ++id) {
            AppendNote(*t, id, 1);
            EXPECT_EQ(OpenValues(*t), 0u);
            t->Append();
            t->FieldByName("Bemerkung")->SetAsString("nie gespeichert");
            t->Cancel();
            EXPECT_EQ(OpenValues(*t), 0u);
        }
        // An edit assigns the memo twice and the picture once, yet at most two values may be open:
        // one for each BLOB field, not one for each assignment.
        EXPECT_LE(most, 2u);
        if (commit)
            s.database->Commit();
        else
            s.database->Rollback();
        t->Close();

        auto back = s.NewTable("Notizen");
        back->Open();
        // With 60 rows, a commit must give 63 rows with round 1 values and a rollback the 60 rows
        // of round 0. The cancelled texts may appear in neither.
        EXPECT_EQ(Contents(*back), commit ? Expected(rows + 3, 1) : Expected(rows, 0));
    }
}

TEST(TableBlobBuffers, AFailedPostKeepsTheChangedValuesForTheNextPost)
{
    TempDir dir;
    ComponentSession s(dir, "Doppelt");
    CreateNotes(s);
    auto t = s.NewTable("Notizen");
    t->Open();
    AppendNote(*t, 1, 0);
    t->Append();
    t->FieldByName("ID")->SetAsInteger(1);
    t->FieldByName("Bemerkung")->SetAsString("erst abgewiesen");
    t->FieldByName("Bild")->SetAsString(PictureOf(2, 0));
    // ID 1 is taken and the primary index is unique, so this post is refused and the new record
    // stays in insert mode.
    EXPECT_NE(RaiseCodeOf([&] { t->Post(); }), 0);
    EXPECT_EQ(t->FieldByName("Bemerkung")->AsString(), "erst abgewiesen");
    t->FieldByName("ID")->SetAsInteger(2);
    // Only the key and the memo are set again. The picture dates from before the refused post, so
    // the final comparison also shows that it was kept.
    t->FieldByName("Bemerkung")->SetAsString(NoteOf(2, 0));
    t->Post();
    EXPECT_EQ(OpenValues(*t), 0u);
    t->Close();
    auto back = s.NewTable("Notizen");
    back->Open();
    EXPECT_EQ(Contents(*back), Expected(2, 0));
}

} // namespace
} // namespace kvx::test
