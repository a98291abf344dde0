// Emptying the three files of a table and detecting another writer by the
// header stamps.
#include "engine/foundation/errors/ErrorCodes.h"
#include "tests/engine/storage/TableFixture.h"

#include <gtest/gtest.h>

using namespace kvx::test;

namespace {

// Checks what the data, index and blob files of a table keep in their headers, by working on the
// file objects directly. The first test fills all three files, clears them and reads the result
// back through a second table object; the other opens one table twice and lets one side notice the
// other's writes. Both depend on flushing or closing before the other object looks, since the two
// share only the files on disk.
std::vector<TQUELDAFieldDefinition> WithBlob()
{
    auto fields = T1Fields();
    fields.push_back(Field("Foto", QUELDA_TYPE_BLOB));
    fields.back().FieldNum = 3;
    return fields;
}

TEST(EmptyTableTest, ClearingKeepsDefinitionsAndCutsTheRest)
{
    TempDir dir;
    TTestTable t(dir);
    t.Create(WithBlob());
    for (int i = 1; i <= 3; ++i)
        t.Append(i);
    // A value other than 0, so that the reset to 0 after clearing is visible.
    t.data.SetLastAutoIncID(9);
    const std::int32_t signature = t.data.NextBlobSignature();
    std::int32_t first = 0;
    t.blob.WriteValue(nullptr, 0, signature, std::string(700, 'b'), first);
    TQUELDAPage* page = nullptr;
    // Gives the index a page and a root, so that both the page and the root entry have something
    // to lose. PutPage hands the page back before the flush.
    t.index.AllocatePage(nullptr, 0, page);
    t.index.SetRootPageNumber(0, static_cast<std::int32_t>(page->Number()));
    t.index.PutPage(page);
    t.Flush();

    for (TQUELDABufferedFile* f : {static_cast<TQUELDABufferedFile*>(&t.data), static_cast<TQUELDABufferedFile*>(&t.index),
                                   static_cast<TQUELDABufferedFile*>(&t.blob)}) {
        // The buffers go before the header is cleared, so that no page of the old contents is left
        // in memory when the file is cut.
        f->FreeBuffers();
        f->ClearHeader();
    }
    t.Close();
    // 512 + 3 * 768 = 2816 bytes: the header and the three field definitions remain, the three
    // records are gone.
    EXPECT_EQ(readFile(t.DataName()).size(), 512u + 3 * 768);
    EXPECT_EQ(readFile(t.IndexName()).size(), 25088u);
    EXPECT_EQ(readFile(t.BlobName()).size(), 512u);

    TTestTable u(dir);
    u.Open();
    EXPECT_EQ(u.data.RecordCount(), 0);
    EXPECT_EQ(u.data.LastRecordID(), 0);
    EXPECT_EQ(u.data.LastAutoIncID(), 0);
    EXPECT_EQ(u.data.GetNextFreeRecordNumber(), 1);
    // Unlike the record and autoincrement counters, the blob signature survives the clearing.
    EXPECT_EQ(u.data.LastBlobSignature(), signature);
    EXPECT_EQ(u.data.FieldCount(), 3);
    EXPECT_EQ(u.index.GetRootPageNumber(0), 0);
    EXPECT_EQ(u.index.GetNextFreePageNumber(), 1);
    EXPECT_EQ(u.index.GetIndexDefinition(31).IndexName, "Sys Text");
    EXPECT_EQ(u.blob.GetNextFreeBlockNumber(), 1);
    EXPECT_EQ(RaisedCode([&] {
                  u.data.CheckHeader();
                  u.index.CheckHeader();
                  u.blob.CheckHeader();
              }),
              0);
}

TEST(ChangeDetectionTest, AnotherWriterMovesTheStamp)
{
    TempDir dir;
    {
        TTestTable t(dir);
        t.Create(T1Fields());
        t.Close();
    }
    TTestTable reader(dir);
    TTestTable writer(dir);
    reader.Open();
    writer.Open();
    // Without a write in between, neither file may report a change.
    EXPECT_FALSE(reader.data.CheckForChanges());
    EXPECT_FALSE(reader.index.CheckForChanges());
    writer.Append(5);
    writer.Flush();
    EXPECT_TRUE(reader.data.CheckForChanges());
    // The check has also taken over the new header, so the count is current without reopening, and
    // the next check finds nothing new.
    EXPECT_EQ(reader.data.RecordCount(), 1);
    EXPECT_FALSE(reader.data.CheckForChanges());
    // The stamp is moved by hand and the header written out, as the reader can only see it on
    // disk.
    writer.index.UpdateHeaderStamp();
    writer.index.WriteHeader(false);
    EXPECT_TRUE(reader.index.CheckForChanges());
}

} // namespace
