// Whole-table operations and BLOB values through the table component.
#include "platform/data/Streams.h"
#include "tests/engine/components/ComponentsFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kvx::test {
namespace {

// Runs operations that work on a table as a whole, such as adding indexes, copying, altering,
// backing up and transferring, and reads and writes memo values through streams. OperationsAppend
// fills the tables beforehand. Many of the operations need the table closed, so the tests
// alternate between closing it for the operation and opening it to check the result, and some
// confirm that an open table is refused. Progress, log and data loss events are collected in local
// lists by callbacks.
void OperationsAppend(TQUELDATable& t, int id, const std::string& name)
{
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("Name")->SetAsString(name);
    t.Post();
}

TEST(TableOperations, IndexesAreAddedAndDeletedAndTablesCopiedOptimisedEmptiedAndDeleted)
{
    TempDir dir;
    ComponentSession s(dir, "Ganzes");
    CreateT1(s);
    auto t = s.NewTable();
    t->Open();
    for (int id : {3, 1, 2})
        OperationsAppend(*t, id, "N" + std::to_string(id));
    t->Close();

    std::vector<std::uint16_t> progress;
    t->OnIndexProgress = [&](TQUELDADataSet*, std::uint16_t p) { progress.push_back(p); };
    t->AddIndex("ByName", "Name", {data::ixCaseInsensitive});
    EXPECT_FALSE(progress.empty());
    rtl::TStringList names;
    t->GetIndexNames(names);
    // The new index comes third, after the two the table already had; deleting it brings the count
    // back to two.
    ASSERT_EQ(names.Count(), 3);
    EXPECT_EQ(names.Strings(2), "ByName");
    t->SetIndexName("ByName");
    t->Open();
    t->First();
    EXPECT_EQ(t->FieldByName("Name")->AsString(), "N1");
    t->Close();
    t->DeleteIndex("ByName");
    EXPECT_EQ(t->IndexName(), "ByName");  // kept: the dataset was closed
    // The name of the deleted index has to be cleared by hand, because DeleteIndex left it
    // selected.
    t->SetIndexName("");
    t->GetIndexNames(names);
    EXPECT_EQ(names.Count(), 2);

    t->CopyTable(dir.path(), "T1Kopie");
    auto copy = s.NewTable("T1Kopie");
    copy->Open();
    EXPECT_EQ(copy->RecordCount(), 3);
    copy->Close();
    copy->OptimizeTable("ByID", false);
    // With false as its second argument, OptimizeTable leaves a .dbk file next to the table.
    EXPECT_TRUE(std::filesystem::exists(dir.file("T1Kopie.dbk")));
    copy->EmptyTable();
    copy->Open();
    EXPECT_EQ(copy->RecordCount(), 0);
    copy->Close();
    // Works on the copy only, so the checks that the file and the table are gone don't touch T1.
    copy->DeleteTable();
    EXPECT_FALSE(std::filesystem::exists(dir.file("T1Kopie.dat")));
    EXPECT_FALSE(copy->Exists());
}

// A new name with a folder part is refused (11294), never cut down: the
// table keeps its name and its files stay where they are.
TEST(TableOperations, ARenameToANameWithAFolderIsRefusedAndTheTableKeepsItsName)
{
    TempDir dir;
    ComponentSession s(dir, "Ganzes");
    CreateT1(s);
    auto t = s.NewTable();
    // Covers a step upwards, a subfolder and a backslash, so both kinds of separator have to be
    // recognised.
    for (const std::string name : {"../Moved", "unter/Moved", "..\\Moved"}) {
        // Starts at 0, so a rename that raises nothing fails the comparison with 11294 as well.
        int code = 0;
        try {
            t->RenameTable(name);
        } catch (const EQUELDAEngineError& e) {
            code = e.ErrorCode();
        }
        EXPECT_EQ(code, 11294) << name;
        EXPECT_EQ(t->TableName(), "T1") << name;
        EXPECT_TRUE(std::filesystem::exists(dir.file("T1.dat"))) << name;
        EXPECT_FALSE(std::filesystem::exists(dir.file("Moved.dat"))) << name;
    }
    // A plain name still works after the refusals, which shows that they left the table usable.
    t->RenameTable("Moved");
    EXPECT_TRUE(std::filesystem::exists(dir.file("Moved.dat")));
}

TEST(TableOperations, AlterTableKeepsRecordsAndNumbersANewFieldAboveTheHighest)
{
    TempDir dir;
    ComponentSession s(dir, "Umbau");
    CreateT1(s);
    auto t = s.NewTable();
    t->Open();
    for (int id : {1, 2})
        OperationsAppend(*t, id, "Name" + std::to_string(id));
    t->Close();

    // AlterTable takes the component's definitions as the target layout, so the stored ones are
    // loaded first and then changed.
    t->FieldDefs().Update();
    t->IndexDefs().Update();
    ASSERT_EQ(t->TableFieldDefs().Count(), 2);
    // A new field between the two existing ones.
    TQUELDAFieldDef* added = t->TableFieldDefs().Add("Ort", data::ftString, 30);
    // Add puts the field at the end, and this moves it between ID and Name. Name is therefore at
    // position 2 on the next line; without the move that line would resize Ort.
    added->SetIndex(1);
    t->TableFieldDefs().Items(2)->SetSize(10);  // Name shrinks
    std::vector<std::uint8_t> causes;
    t->OnDataLost = [&](TQUELDADataSet*, std::uint8_t cause, const std::string&, bool& go, bool&) {
        causes.push_back(cause);
        // Shrinking Name could cut values, so the alteration asks first; go decides whether it
        // continues.
        go = true;
    };
    std::vector<std::uint16_t> progress;
    t->OnAlterProgress = [&](TQUELDADataSet*, std::uint16_t p) { progress.push_back(p); };
    t->AlterTable();
    // The position and the number differ: Ort stands second, but gets 3 because ID and Name keep 1
    // and 2.
    EXPECT_EQ(added->FieldNo(), 3);
    EXPECT_FALSE(progress.empty());

    auto back = s.NewTable();
    back->Open();
    ASSERT_EQ(back->FieldCount(), 3);
    EXPECT_EQ(back->Fields()[1]->FieldName(), "Ort");
    EXPECT_EQ(back->FieldByName("Name")->Size(), 10);
    EXPECT_EQ(back->RecordCount(), 2);
    back->First();
    EXPECT_EQ(back->FieldByName("ID")->AsInteger(), 1);
    // "Name1" has five characters and fits the new size of 10, so it comes through the alteration
    // whole.
    EXPECT_EQ(back->FieldByName("Name")->AsString(), "Name1");
    EXPECT_TRUE(back->FieldByName("Ort")->IsNull());

    // An open table is refused; a stopped alter leaves the table as it was.
    EXPECT_NE(RaisedMessage([&] { back->AlterTable(); }), "");
    back->Close();
    // Loads the altered layout again, so that position 2 is known to be Name before it is deleted.
    t->FieldDefs().Update();
    t->IndexDefs().Update();
    ASSERT_EQ(t->TableFieldDefs()[2]->Name(), "Name");
    t->TableFieldDefs().Delete(2);  // Name goes
    causes.clear();
    t->OnDataLost = [&](TQUELDADataSet*, std::uint8_t cause, const std::string&, bool& go, bool&) {
        causes.push_back(cause);
        // Refusing here stops the alteration without an exception, which is why AlterTable is
        // called without a catch.
        go = false;
    };
    t->AlterTable();
    ASSERT_FALSE(causes.empty());
    // A removed field is reported with cause 3.
    EXPECT_EQ(causes[0], 3);
    back->Open();
    // Name still exists with size 10 and both rows are there, so the stopped alteration changed
    // nothing in the stored table.
    EXPECT_EQ(back->FieldByName("Name")->Size(), 10);
    EXPECT_EQ(back->RecordCount(), 2);
}

TEST(TableOperations, MemoValuesAreWrittenAndReadThroughStreams)
{
    TempDir dir;
    ComponentSession s(dir, "Memo");
    auto t = s.NewTable("Notizen");
    t->TableFieldDefs().Add("ID", data::ftInteger);
    t->TableFieldDefs().Add("Notiz", data::ftMemo);
    t->CreateTable();
    t->Open();
    t->Append();
    t->FieldByName("ID")->SetAsInteger(1);
    {
        // The stream lives only in this block, so it has ended before the post writes the record.
        auto w = t->CreateBlobStream(t->FieldByName("Notiz"), data::bmWrite);
        const std::string text = "Grüße aus dem Memo";
        w->Write(text.data(), static_cast<std::int64_t>(text.size()));
    }
    t->Post();
    // Closing and reopening makes sure that the value read next comes from the stored table and
    // not from the record just edited.
    t->Close();
    t->Open();
    t->First();
    std::vector<std::uint8_t> bytes;
    const int size = t->GetBlobFieldData(t->FieldByName("Notiz")->FieldNo(), bytes);
    // The returned size says how much of the buffer is the value, so only that many bytes are
    // compared.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + size), "Grüße aus dem Memo");
}

TEST(TableOperations, BlobStreamsReadWriteSeekAndSizeTheValueInPlace)
{
    TempDir dir;
    ComponentSession s(dir, "Strom");
    auto t = s.NewTable("Notizen");
    t->TableFieldDefs().Add("ID", data::ftInteger);
    t->TableFieldDefs().Add("Notiz", data::ftMemo);
    t->CreateTable();
    t->Open();
    t->Append();
    t->FieldByName("ID")->SetAsInteger(1);
    t->FieldByName("Notiz")->SetAsString("alter Inhalt");
    t->Post();
    data::TField* memo = t->FieldByName("Notiz");

    // Writing needs an edit.
    EXPECT_EQ(RaisedMessage([&] { t->CreateBlobStream(memo, data::bmWrite); }),
              "Dataset is not in edit or insert mode");
    {
        auto r = t->CreateBlobStream(memo, data::bmRead);
        // "alter Inhalt" has 12 bytes, so seeking to the end gives 12 and a read there returns 0.
        // Position 6 lies just after the space, which leaves "Inhalt".
        EXPECT_EQ(r->Seek(0, data::soEnd), 12);
        char c = 0;
        EXPECT_EQ(r->Read(&c, 1), 0);
        // A position before the start is refused and the old one kept.
        EXPECT_THROW(r->Seek(-1, data::soBeginning), data::EStreamError);
        EXPECT_EQ(r->Position(), 12);
        r->SetPosition(6);
        EXPECT_EQ(r->ReadAll(), "Inhalt");
    }
    t->Edit();
    {
        auto w = t->CreateBlobStream(memo, data::bmWrite);  // starts empty
        EXPECT_EQ(w->Size(), 0);
        w->WriteString("neu");
        // Extends the three bytes of "neu" by two; a negative size is refused with an exception.
        w->SetSize(5);
        EXPECT_EQ(w->Size(), 5);
        EXPECT_THROW(w->SetSize(-1), data::EStreamError);
    }
    {
        auto rw = t->CreateBlobStream(memo, data::bmReadWrite);
        // The second stream sees the five bytes of the first although nothing has been posted.
        // Cutting to 3 removes the two extra bytes, and writing at the end gives "neu!".
        EXPECT_EQ(rw->Size(), 5);
        rw->SetSize(3);
        rw->Seek(0, data::soEnd);
        rw->WriteString("!");
    }
    t->Post();
    t->Close();
    t->Open();
    EXPECT_EQ(t->FieldByName("Notiz")->AsString(), "neu!");
    t->Edit();
    {
        // The same size marks nothing: a cancel keeps the stored value.
        auto rw = t->CreateBlobStream(t->FieldByName("Notiz"), data::bmReadWrite);
        // "neu!" is already four bytes long, so nothing changes and the record must not count as
        // modified.
        rw->SetSize(4);
    }
    EXPECT_FALSE(t->Modified());
    t->Cancel();
    EXPECT_EQ(t->FieldByName("Notiz")->AsString(), "neu!");
}

} // namespace
} // namespace kvx::test

namespace kvx::test {
namespace {

// Takes a backup of a table, changes the table and restores it, so that the old value proves the
// restore. The database has to be connected for this, and the table is closed before both the
// backup and the restore. The list of tables for the restore comes from BackupInfo, which reads it
// from the backup file itself.
TEST(TableOperations, ADatabaseIsBackedUpAndRestoredWithItsLog)
{
    TempDir dir;
    ComponentSession s(dir, "Sicherung");
    CreateT1(s);
    auto t = s.NewTable();
    t->Open();
    OperationsAppend(*t, 1, "Vorher");
    t->Close();
    s.database->SetConnected(true);
    std::vector<std::string> log;
    s.database->OnBackupLog = [&](TQUELDADatabase*, const std::string& line) { log.push_back(line); };
    rtl::TStringList tables;
    tables.Add("T1");
    // A database that was never opened refuses the backup before the name "x" matters.
    EXPECT_EQ(RaisedMessage([&] { TQUELDADatabase closed(s.session.get()); closed.Backup("x", "", 0, tables); }),
              "Cannot perform this operation on a closed database");
    ASSERT_TRUE(s.database->Backup(dir.file("sicherung.bkp"), "Grüße", 5, tables));
    std::string description;
    rtl::TDateTime when = 0;
    rtl::TStringList stored;
    ASSERT_TRUE(s.database->BackupInfo(dir.file("sicherung.bkp"), description, when, stored));
    EXPECT_EQ(description, "Grüße");
    ASSERT_EQ(stored.Count(), 1);

    t->Open();
    t->First();
    t->Edit();
    // Changed after the backup, so "Vorher" at the end can only come from the restored file.
    t->FieldByName("Name")->SetAsString("Nachher");
    t->Post();
    t->Close();
    ASSERT_TRUE(s.database->Restore(dir.file("sicherung.bkp"), stored));
    t->Open();
    t->First();
    EXPECT_EQ(t->FieldByName("Name")->AsString(), "Vorher");
}

} // namespace
} // namespace kvx::test

namespace kvx::test {
namespace {

// Sends the same three rows through a text file and through a memory stream, emptying the table
// before each is read back, and then verifies, repairs and upgrades it. The import runs on the
// closed table, whereas the stream is loaded into the open one. Verifying needs it closed again.
TEST(TableOperations, TextFilesAndStreamsCarryRecordsAndVerifyAndRepairFindNothing)
{
    TempDir dir;
    ComponentSession s(dir, "Transfer");
    CreateT1(s);
    auto t = s.NewTable();
    t->Open();
    for (int id : {1, 2, 3})
        OperationsAppend(*t, id, "Name" + std::to_string(id));
    t->Close();

    rtl::TStringList fields;
    // The fields are listed in the reverse of their order in the table, so the header "Name;ID"
    // shows that the list decides the columns.
    fields.Add("Name");
    fields.Add("ID");
    t->ExportTable(dir.file("t1.txt"), ';', true, &fields);
    const std::string text = readFile(dir.file("t1.txt"));
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "Name;ID");
    rtl::TStringList wrong;
    wrong.Add("Fehlt");
    // A field that the table doesn't have is refused with 9985.
    EXPECT_EQ(RaiseCodeOf([&] { t->ExportTable(dir.file("x.txt"), ';', true, &wrong); }), 9985);

    data::TMemoryStream stream;
    // Saved before the table is emptied, because the stream is the only source for the second load
    // further down.
    t->SaveToStream(stream);
    EXPECT_GT(stream.Size(), 0);

    t->EmptyTable();
    t->ImportTable(dir.file("t1.txt"), ';', true);
    t->Open();
    EXPECT_EQ(t->RecordCount(), 3);
    t->Close();
    // Removes the imported rows, so that a count of 3 after the load comes from the stream alone
    // and isn't added to the earlier ones.
    t->EmptyTable();
    t->Open();
    t->LoadFromStream(stream);
    EXPECT_EQ(t->RecordCount(), 3);
    t->Last();
    EXPECT_EQ(t->FieldByName("Name")->AsString(), "Name3");
    // The table is still open here, so VerifyTable raises an error; after the close it runs and
    // returns true.
    EXPECT_NE(RaisedMessage([&] { t->VerifyTable(); }), "");
    t->Close();

    std::vector<std::string> log;
    t->OnVerifyLog = [&](TQUELDADataSet*, const std::string& line) { log.push_back(line); };
    EXPECT_TRUE(t->VerifyTable());
    EXPECT_FALSE(log.empty());
    EXPECT_TRUE(t->RepairTable(true));
    t->UpgradeTable();
    t->Open();
    // Neither the repair nor the upgrade may lose a row of an intact table.
    EXPECT_EQ(t->RecordCount(), 3);
}

} // namespace
} // namespace kvx::test
