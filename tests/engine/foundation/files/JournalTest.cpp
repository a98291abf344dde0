// The rollback journal on its own: its byte layout, a rollback in the
// process, and the recovery of journals that a crash left complete, torn,
// damaged or belonging to a committed transaction over several tables.
#include "engine/foundation/files/Journal.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/files/EngineFile.h"
#include "engine/foundation/os/OSFaultFile.h"
#include "platform/rtl/ByteIO.h"
#include "tests/support/EngineErrorExpect.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <zlib.h>

namespace {

using kvx::test::readFile;
using kvx::test::TempDir;
using kvx::test::writeFile;

std::string JournalPattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + static_cast<char>(i % 61));
    return bytes;
}

std::uint32_t JournalCrc(const std::string& bytes, std::size_t from, std::size_t count)
{
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data() + from), static_cast<uInt>(count)));
}

template <typename T>
T JournalAt(const std::string& bytes, std::size_t offset)
{
    return rtl::GetLE<T>(bytes.data(), bytes.size(), offset);
}

// Two files of a table and their journal in a private folder: "a" of 3000
// bytes, "b" of 1000 bytes.
class JournalFixture : public ::testing::Test {
protected:
    JournalFixture()
    {
        writeFile(dir.file("a.dat"), oldA);
        writeFile(dir.file("b.idx"), oldB);
        for (int i = 0; i < 2; ++i) {
            files[i] = std::make_unique<TQUELDAEngineFile>(services);
            files[i]->SetFileName(dir.file(i == 0 ? "a.dat" : "b.idx"));
            files[i]->OpenFile();
        }
        Attach(journal);
    }

    void Attach(TQUELDAJournal& j)
    {
        j.SetFileName(dir.file("a.jnl"));
        j.SetFile(0, files[0].get());
        j.SetFile(1, files[1].get());
        j.SetEnabled(true);
    }

    // Writes through a journal as a table file does.
    void WriteAt(TQUELDAJournal& j, int file, std::int64_t offset, const std::string& bytes)
    {
        j.BeforeWrite(static_cast<std::uint8_t>(file), offset, static_cast<std::int64_t>(bytes.size()));
        files[file]->Seek(offset, 0);
        files[file]->TQUELDAEngineFile::Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    void WriteAt(int file, std::int64_t offset, const std::string& bytes) { WriteAt(journal, file, offset, bytes); }

    // A group that overwrote part of both files and grew "a": what a crash
    // after its last write leaves.
    void WriteGroup()
    {
        WriteAt(0, 100, std::string(50, 'X'));
        WriteAt(1, 0, std::string(10, 'Y'));
        WriteAt(0, 2990, std::string(500, 'Z'));
    }

    void CloseFiles()
    {
        for (auto& f : files)
            f->CloseFile();
    }

    // The files closed and opened afresh, as a statement's table opens them.
    void ReopenFiles()
    {
        CloseFiles();
        for (auto& f : files)
            f->OpenFile();
    }

    TempDir dir;
    TQUELDAFileServices services;
    const std::string oldA = JournalPattern(3000, 'a');
    const std::string oldB = JournalPattern(1000, 'A');
    std::unique_ptr<TQUELDAEngineFile> files[2];
    TQUELDAJournal journal;
};

TEST_F(JournalFixture, TheJournalHoldsAHeaderWithTheOldLengthsAndOneRecordPerOverwrittenRange)
{
    WriteGroup();
    const std::string bytes = readFile(dir.file("a.jnl"));
    ASSERT_EQ(bytes.size(), 512u + (20 + 50 + 4) + (20 + 10 + 4) + (20 + 10 + 4));
    EXPECT_EQ(bytes.substr(0, 8), "KVX-JRN1");
    EXPECT_EQ(JournalAt<std::uint32_t>(bytes, 8), 1u);
    const auto salt = JournalAt<std::uint32_t>(bytes, 12);
    EXPECT_NE(salt, 0u);
    EXPECT_EQ(JournalAt<std::int64_t>(bytes, 16), 3000);
    EXPECT_EQ(JournalAt<std::int64_t>(bytes, 24), 1000);
    EXPECT_EQ(JournalAt<std::int64_t>(bytes, 32), -1) << "no BLOB file";
    EXPECT_EQ(JournalAt<std::uint16_t>(bytes, 40), 0u);
    EXPECT_EQ(JournalAt<std::uint32_t>(bytes, 508), JournalCrc(bytes, 0, 508));

    struct TRecord {
        std::uint8_t File;
        std::int64_t Offset;
        std::string Old;
    };
    // The grown range's record covers only what lay before the old end.
    const TRecord expected[] = {{0, 100, oldA.substr(100, 50)}, {1, 0, oldB.substr(0, 10)},
                                {0, 2990, oldA.substr(2990, 10)}};
    std::size_t at = 512;
    for (const TRecord& r : expected) {
        EXPECT_EQ(JournalAt<std::uint32_t>(bytes, at), salt);
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[at + 4]), r.File);
        EXPECT_EQ(bytes.substr(at + 5, 3), std::string(3, '\0'));
        EXPECT_EQ(JournalAt<std::int64_t>(bytes, at + 8), r.Offset);
        ASSERT_EQ(JournalAt<std::uint32_t>(bytes, at + 16), r.Old.size());
        EXPECT_EQ(bytes.substr(at + 20, r.Old.size()), r.Old);
        EXPECT_EQ(JournalAt<std::uint32_t>(bytes, at + 20 + r.Old.size()), JournalCrc(bytes, at, 20 + r.Old.size()));
        at += 20 + r.Old.size() + 4;
    }
}

TEST_F(JournalFixture, ARangeIsJournalledOnceWithTheBytesBeforeTheGroup)
{
    WriteAt(0, 100, std::string(50, 'X'));
    WriteAt(0, 120, std::string(50, 'Q'));
    const std::string bytes = readFile(dir.file("a.jnl"));
    ASSERT_EQ(bytes.size(), 512u + (20 + 50 + 4) + (20 + 20 + 4));
    EXPECT_EQ(JournalAt<std::int64_t>(bytes, 512 + 74 + 8), 150);
    EXPECT_EQ(bytes.substr(512 + 74 + 20, 20), oldA.substr(150, 20));
}

// Writes that meet the ranges journalled before in every way (apart, inside,
// overlapping or touching either end, bridging two, past the old end): each
// journals exactly the bytes no earlier write of the group journalled, and
// the rollback brings back the file as it was.
TEST_F(JournalFixture, EachWriteJournalsOnlyTheBytesNoEarlierWriteJournalled)
{
    struct TStep {
        std::int64_t Offset;
        std::int64_t Length;
        std::vector<std::pair<std::int64_t, std::int64_t>> Journalled;
    };
    const TStep steps[] = {
        {100, 50, {{100, 50}}},             // apart
        {300, 40, {{300, 40}}},             // apart, after
        {110, 30, {}},                      // inside
        {90, 20, {{90, 10}}},               // over the start
        {140, 20, {{150, 10}}},             // over the end
        {160, 140, {{160, 140}}},           // bridging, touching both
        {200, 50, {}},                      // inside the bridged range
        {2990, 110, {{2990, 10}}},          // past the old end
        {0, 400, {{0, 90}, {340, 60}}},     // around everything
        {50, 10, {}},
        {1000, 10, {{1000, 10}}},           // apart
        {1010, 10, {{1010, 10}}},           // touching the end of one
        {990, 10, {{990, 10}}},             // touching the start of one
        {995, 20, {}},                      // inside the ranges joined
        {980, 50, {{980, 10}, {1020, 10}}}, // around them
    };
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    for (const TStep& step : steps) {
        WriteAt(0, step.Offset, std::string(static_cast<std::size_t>(step.Length), '#'));
        expected.insert(expected.end(), step.Journalled.begin(), step.Journalled.end());
    }
    const std::string bytes = readFile(dir.file("a.jnl"));
    std::vector<std::pair<std::int64_t, std::int64_t>> journalled;
    for (std::size_t at = 512; at + 20 <= bytes.size();) {
        const auto offset = JournalAt<std::int64_t>(bytes, at + 8);
        const auto length = JournalAt<std::uint32_t>(bytes, at + 16);
        ASSERT_LE(at + 24 + length, bytes.size());
        EXPECT_EQ(bytes.substr(at + 20, length), oldA.substr(static_cast<std::size_t>(offset), length));
        journalled.emplace_back(offset, length);
        at += 24 + length;
    }
    EXPECT_EQ(journalled, expected);
    journal.Rollback();
    CloseFiles();
    EXPECT_EQ(readFile(dir.file("a.dat")), oldA);
}

TEST_F(JournalFixture, ACommitClearsTheJournalAndKeepsTheNewBytes)
{
    WriteGroup();
    const std::string written = readFile(dir.file("a.jnl"));
    journal.Commit();
    EXPECT_FALSE(journal.GroupActive());
    // Kept for the next group to write over, its magic cleared: not hot.
    EXPECT_EQ(readFile(dir.file("a.jnl")), std::string(8, '\0') + written.substr(8));
    EXPECT_FALSE(journal.MayBeHot());
    TQUELDAJournal recovery;
    Attach(recovery);
    EXPECT_FALSE(recovery.RecoverHot());
    CloseFiles();
    EXPECT_EQ(readFile(dir.file("a.dat")).size(), 3490u);
    EXPECT_EQ(readFile(dir.file("a.dat")).substr(100, 50), std::string(50, 'X'));
    // Closing the table removes a cleared journal as an empty one.
    writeFile(dir.file("a.jnl"), std::string(8, '\0') + written.substr(8));
    journal.RemoveIfEmpty();
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.jnl")));
}

// A kept journal is written over by the next group: a shorter group ends
// its records with a zero record header, and a crash after any write of
// it leaves the files as before or after it, never with the older group's
// old bytes put back. A group whose journal grew past 1 MiB cuts it to 0
// bytes at its commit.
TEST_F(JournalFixture, AKeptJournalIsWrittenOverAndALongOneIsCut)
{
    // The older group: 2000 bytes of a.dat, its journal kept.
    WriteAt(journal, 0, 0, std::string(2000, 'P'));
    journal.Commit();
    const std::string afterOlder = std::string(2000, 'P') + oldA.substr(2000);
    const std::string kept = readFile(dir.file("a.jnl"));
    ASSERT_GT(kept.size(), 2512u);
    std::string afterNewer = afterOlder;
    afterNewer.replace(100, 10, std::string(10, 'Q'));
    int writes = 0;
    {
        kvx::FaultInjectingFileSystem fs(kvx::DefaultFileSystem());
        kvx::ScopedFileSystem scope(fs);
        ReopenFiles();
        TQUELDAJournal j;
        Attach(j);
        WriteAt(j, 0, 100, std::string(10, 'Q'));
        j.Commit();
        writes = fs.Calls(kvx::FaultInjectingFileSystem::Operation::Write);
    }
    const std::string newer = readFile(dir.file("a.jnl"));
    ASSERT_EQ(newer.size(), kept.size()) << "written over in place";
    const std::size_t end = 512 + 20 + 10 + 4;
    EXPECT_EQ(newer.substr(end, 24), std::string(24, '\0')) << "a zero record header after the records";
    EXPECT_EQ(newer.substr(end + 24), kept.substr(end + 24));
    EXPECT_EQ(writes, 3) << "the journal with its end, a.dat and the cleared magic";
    for (const auto mode : {kvx::FaultInjectingFileSystem::CrashMode::Lost, kvx::FaultInjectingFileSystem::CrashMode::Torn})
        for (int nth = 0; nth < writes; ++nth) {
            CloseFiles();
            writeFile(dir.file("a.dat"), afterOlder);
            writeFile(dir.file("a.jnl"), kept);
            {
                kvx::FaultInjectingFileSystem fs(kvx::DefaultFileSystem());
                kvx::ScopedFileSystem scope(fs);
                ReopenFiles();
                fs.CrashAfterWrites(nth, mode);
                TQUELDAJournal j;
                Attach(j);
                WriteAt(j, 0, 100, std::string(10, 'Q'));
                j.Commit();
            }
            ReopenFiles();
            TQUELDAJournal recovery;
            Attach(recovery);
            if (recovery.MayBeHot())
                recovery.RecoverHot();
            CloseFiles();
            const std::string a = readFile(dir.file("a.dat"));
            EXPECT_TRUE(a == afterOlder || a == afterNewer)
                << "crash after " << nth << " writes, torn " << (mode == kvx::FaultInjectingFileSystem::CrashMode::Torn);
        }
    // A group of more than 1 MiB of old bytes leaves an empty journal.
    CloseFiles();
    writeFile(dir.file("a.dat"), JournalPattern(1200000, 'k'));
    ReopenFiles();
    WriteAt(journal, 0, 0, std::string(1200000, 'L'));
    journal.Commit();
    EXPECT_EQ(readFile(dir.file("a.jnl")), "");
}

// A group that wrote one of the table's files syncs that file and not the
// other one, opened and never written: this process has nothing of it to
// put on the disk. Every sync of the commit failed in turn raises 9218 and
// the rollback gives both files as before; a crash after any write leaves
// them as before or after the group.
TEST_F(JournalFixture, ACommitSyncsOnlyTheFilesItsGroupWrote)
{
    const std::string newA = oldA.substr(0, 100) + std::string(50, 'X') + oldA.substr(150);
    const auto group = [&] {
        ReopenFiles();
        TQUELDAJournal j;
        Attach(j);
        WriteAt(j, 0, 100, std::string(50, 'X'));
        try {
            j.Commit();
        } catch (...) {
            j.Rollback();
            throw;
        }
    };
    const auto restore = [&] {
        CloseFiles();
        writeFile(dir.file("a.dat"), oldA);
        writeFile(dir.file("b.idx"), oldB);
    };
    int syncs = 0;
    int writes = 0;
    {
        kvx::FaultInjectingFileSystem fs(kvx::DefaultFileSystem());
        kvx::ScopedFileSystem scope(fs);
        group();
        syncs = fs.Calls(kvx::FaultInjectingFileSystem::Operation::Flush);
        writes = fs.Calls(kvx::FaultInjectingFileSystem::Operation::Write);
    }
    EXPECT_EQ(syncs, 3) << "the journal, a.dat and the emptied journal";
    CloseFiles();
    EXPECT_EQ(readFile(dir.file("a.dat")), newA);
    for (int nth = 1; nth <= syncs; ++nth) {
        restore();
        {
            kvx::FaultInjectingFileSystem fs(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem scope(fs);
            fs.FailCall(kvx::FaultInjectingFileSystem::Operation::Flush, nth);
            EXPECT_EQ(kvx::test::RaisedEngineError(group), QUELDA_WRITEERR) << "sync " << nth;
        }
        CloseFiles();
        EXPECT_EQ(readFile(dir.file("a.dat")), oldA) << "sync " << nth;
        EXPECT_EQ(readFile(dir.file("b.idx")), oldB) << "sync " << nth;
    }
    for (int nth = 0; nth < writes; ++nth) {
        restore();
        {
            kvx::FaultInjectingFileSystem fs(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem scope(fs);
            fs.CrashAfterWrites(nth);
            group();
        }
        ReopenFiles();
        TQUELDAJournal recovery;
        Attach(recovery);
        recovery.RecoverHot();
        CloseFiles();
        const std::string a = readFile(dir.file("a.dat"));
        EXPECT_TRUE(a == oldA || a == newA) << "crash after " << nth << " writes";
        EXPECT_EQ(readFile(dir.file("b.idx")), oldB) << "crash after " << nth << " writes";
    }
}

TEST_F(JournalFixture, ARollbackRestoresTheOldBytesAndLengths)
{
    WriteGroup();
    journal.Rollback();
    EXPECT_EQ(readFile(dir.file("a.jnl")), "");
    CloseFiles();
    EXPECT_EQ(readFile(dir.file("a.dat")), oldA);
    EXPECT_EQ(readFile(dir.file("b.idx")), oldB);
}

// A rollback does not sync a journal that was synced after its last write
// (its records are on the disk): it syncs the files it put back and the
// emptied journal. A crash after any write of the rollback leaves a journal
// whose recovery gives the files as before the group.
TEST_F(JournalFixture, ARollbackSyncsTheFilesAndTheEmptiedJournalOnly)
{
    const std::string kept = readFile(dir.file("a.dat")) + "|" + readFile(dir.file("b.idx"));
    int syncs = 0;
    int writes = 0;
    {
        WriteGroup();
        kvx::FaultInjectingFileSystem fs(kvx::DefaultFileSystem());
        kvx::ScopedFileSystem scope(fs);
        journal.Rollback();
        syncs = fs.Calls(kvx::FaultInjectingFileSystem::Operation::Flush);
        writes = fs.Calls(kvx::FaultInjectingFileSystem::Operation::Write) +
                 fs.Calls(kvx::FaultInjectingFileSystem::Operation::Truncate);
    }
    EXPECT_EQ(syncs, 3) << "a.dat, b.idx and the emptied journal";
    CloseFiles();
    EXPECT_EQ(readFile(dir.file("a.dat")) + "|" + readFile(dir.file("b.idx")), kept);
    for (int nth = 0; nth < writes; ++nth) {
        ReopenFiles();
        TQUELDAJournal j;
        Attach(j);
        WriteAt(j, 0, 100, std::string(50, 'X'));
        WriteAt(j, 0, 2990, std::string(500, 'Z'));
        {
            kvx::FaultInjectingFileSystem fs(kvx::DefaultFileSystem());
            kvx::ScopedFileSystem scope(fs);
            fs.CrashAfterWrites(nth);
            j.Rollback();
        }
        ReopenFiles();
        TQUELDAJournal recovery;
        Attach(recovery);
        if (recovery.MayBeHot())
            recovery.RecoverHot();
        CloseFiles();
        EXPECT_EQ(readFile(dir.file("a.dat")) + "|" + readFile(dir.file("b.idx")), kept) << "crash after " << nth;
    }
}

TEST_F(JournalFixture, ACutIsJournalledAndRolledBack)
{
    journal.BeforeWrite(0, 1000, 0);
    files[0]->Seek(1000, 0);
    files[0]->TQUELDAEngineFile::Write(nullptr, 0);
    EXPECT_EQ(files[0]->GetSize(), 1000);
    journal.Rollback();
    CloseFiles();
    EXPECT_EQ(readFile(dir.file("a.dat")), oldA);
}

// Damage done to a journal that a crash left behind, and whether the
// recovery must then roll the group back.
struct TJournalDamageCase {
    const char* Name;
    std::function<void(std::string& journal)> Damage;
    bool RolledBack;
    // The last record is not applied: in a real group the range it
    // describes was never overwritten (its record was never synced).
    bool LastRecordLost = false;
};

void PrintTo(const TJournalDamageCase& damage, std::ostream* os)
{
    *os << damage.Name;
}

class RecoveredJournals : public JournalFixture, public ::testing::WithParamInterface<TJournalDamageCase> {};

TEST_P(RecoveredJournals, AHotJournalIsRolledBackAndAnyOtherOneIsRemovedUntouched)
{
    WriteGroup();
    const std::string newA = readFile(dir.file("a.dat"));
    const std::string newB = readFile(dir.file("b.idx"));
    std::string bytes = readFile(dir.file("a.jnl"));
    journal.Abandon(); // the process "dies"
    GetParam().Damage(bytes);
    writeFile(dir.file("a.jnl"), bytes);

    TQUELDAJournal next;
    Attach(next);
    EXPECT_EQ(next.RecoverHot(), GetParam().RolledBack);
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.jnl"))) << "the journal is removed";
    CloseFiles();
    const std::string a = readFile(dir.file("a.dat"));
    if (!GetParam().RolledBack) {
        EXPECT_EQ(a, newA);
        EXPECT_EQ(readFile(dir.file("b.idx")), newB);
    } else if (GetParam().LastRecordLost) {
        EXPECT_EQ(a.substr(0, 3000), std::string(oldA.substr(0, 2990)) + newA.substr(2990, 10));
        EXPECT_EQ(a.size(), 3000u) << "cut to the old length";
    } else {
        EXPECT_EQ(a, oldA);
        EXPECT_EQ(readFile(dir.file("b.idx")), oldB);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, RecoveredJournals,
    ::testing::Values(
        TJournalDamageCase{"Complete", [](std::string&) {}, true},
        TJournalDamageCase{"LastRecordTorn", [](std::string& j) { j.resize(j.size() - 7); }, true, true},
        TJournalDamageCase{"LastRecordBadChecksum", [](std::string& j) { j[j.size() - 10] ^= 1; }, true, true},
        TJournalDamageCase{"LastRecordOtherSalt", [](std::string& j) { j[512 + 74 + 34] ^= 1; }, true, true},
        TJournalDamageCase{"HeaderBadChecksum", [](std::string& j) { j[20] ^= 1; }, false},
        TJournalDamageCase{"HeaderTorn", [](std::string& j) { j.resize(300); }, false},
        TJournalDamageCase{"Empty", [](std::string& j) { j.clear(); }, false},
        TJournalDamageCase{"OtherVersion",
                       [](std::string& j) {
                           j[8] = 2;
                           const auto crc = static_cast<std::uint32_t>(
                               ::crc32(0L, reinterpret_cast<const Bytef*>(j.data()), 508));
                           rtl::PutLE<std::uint32_t>(j.data(), j.size(), 508, crc);
                       },
                       false},
        TJournalDamageCase{"DatabaseJournalGone",
                       [](std::string& j) {
                           // Of the journal's own folder, as every database journal.
                           const std::string name = "kvx-0000000000000000.mjn";
                           rtl::PutLE<std::uint16_t>(j.data(), j.size(), 40, static_cast<std::uint16_t>(name.size()));
                           j.replace(42, name.size(), name);
                           const auto crc = static_cast<std::uint32_t>(
                               ::crc32(0L, reinterpret_cast<const Bytef*>(j.data()), 508));
                           rtl::PutLE<std::uint32_t>(j.data(), j.size(), 508, crc);
                       },
                       false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

TEST_F(JournalFixture, AJournalNamingALiveDatabaseJournalIsRolledBackAndTheDatabaseJournalGoesWithIt)
{
    const std::string database =
        QUELDADatabaseJournal::Write(dir.path() + "/", {dir.file("a.jnl"), dir.file("other.jnl")}, "db");
    EXPECT_EQ(QUELDADatabaseJournal::Read(database),
              (std::vector<std::string>{dir.file("a.jnl"), dir.file("other.jnl")}));
    const std::string bytes = readFile(database);
    EXPECT_EQ(bytes.substr(0, 8), "KVX-MJN1");
    EXPECT_EQ(JournalAt<std::uint32_t>(bytes, 8), 2u);
    EXPECT_EQ(JournalAt<std::uint32_t>(bytes, bytes.size() - 4), JournalCrc(bytes, 0, bytes.size() - 4));

    journal.SetDatabaseJournal(database);
    journal.SetDeferFinish(true);
    WriteGroup();
    journal.Commit();
    EXPECT_TRUE(journal.GroupActive()) << "the journal stays hot until the database journal is removed";
    journal.Abandon();

    TQUELDAJournal next;
    Attach(next);
    EXPECT_TRUE(next.RecoverHot());
    EXPECT_FALSE(std::filesystem::exists(database)) << "no table journal names it any more";
    CloseFiles();
    EXPECT_EQ(readFile(dir.file("a.dat")), oldA);
}

// Another process creates the journal between this one's look (none there)
// and its creation, and writes into it the group it then dies in; with
// keepOpen it still holds the journal open (shared) at this creation. This
// process dies once its creation returns: nothing it changes afterwards
// reaches the disk, though every change reports success.
struct TJournalWrittenMeanwhile : kvx::FileSystemWrapper {
    std::string name;
    std::string bytes;
    bool keepOpen = false;
    int creations = 0;
    bool dead = false;
    kvx::OSFileHandle held = kvx::InvalidOSFileHandle;
    TJournalWrittenMeanwhile() : kvx::FileSystemWrapper(kvx::DefaultFileSystem()) {}
    ~TJournalWrittenMeanwhile() override
    {
        if (held != kvx::InvalidOSFileHandle)
            inner().Close(held);
    }
    void Meanwhile(const std::string& created)
    {
        if (created != name || ++creations != 1)
            return;
        writeFile(name, bytes);
        if (keepOpen)
            held = inner().Open(name, false, false);
    }
    kvx::OSFileHandle Create(const std::string& created) override
    {
        Meanwhile(created);
        const kvx::OSFileHandle h = inner().Create(created);
        dead = true;
        return h;
    }
    kvx::OSFileHandle CreateNew(const std::string& created) override
    {
        Meanwhile(created);
        const kvx::OSFileHandle h = inner().CreateNew(created);
        dead = true;
        return h;
    }
    std::int64_t WriteAt(kvx::OSFileHandle h, const void* buffer, std::int64_t count, std::int64_t offset) override
    {
        return dead ? count : inner().WriteAt(h, buffer, count, offset);
    }
    bool Truncate(kvx::OSFileHandle h, std::int64_t size) override { return dead || inner().Truncate(h, size); }
    bool Flush(kvx::OSFileHandle h) override { return dead || inner().Flush(h); }
    bool Delete(const std::string& deleted) override { return dead || inner().Delete(deleted); }
    bool SyncFolder(const std::string& folder) override { return dead || inner().SyncFolder(folder); }
};

TEST_F(JournalFixture, AJournalCreatedMeanwhileKeepsItsOldBytesForTheRecovery)
{
    // The other process's group, its journal taken away for the moment.
    WriteGroup();
    const std::string other = readFile(dir.file("a.jnl"));
    const std::string newA = readFile(dir.file("a.dat"));
    const std::string newB = readFile(dir.file("b.idx"));
    journal.Abandon();
    std::filesystem::remove(dir.file("a.jnl"));
    for (bool keepOpen : {false, true}) {
        SCOPED_TRACE(keepOpen ? "held open" : "closed");
        writeFile(dir.file("a.dat"), newA);
        writeFile(dir.file("b.idx"), newB);
        TJournalWrittenMeanwhile meanwhile;
        meanwhile.name = dir.file("a.jnl");
        meanwhile.bytes = other;
        meanwhile.keepOpen = keepOpen;
        {
            kvx::ScopedFileSystem scope(meanwhile);
            TQUELDAJournal j;
            Attach(j);
            EXPECT_EQ(kvx::test::RaisedEngineError([&] { j.BeforeWrite(0, 0, 10); }), 0);
            EXPECT_EQ(meanwhile.creations, 1);
            j.Abandon();
        }
        EXPECT_TRUE(readFile(dir.file("a.jnl")) == other) << "the journal is not emptied";
        TQUELDAJournal next;
        Attach(next);
        EXPECT_TRUE(next.RecoverHot());
        EXPECT_TRUE(readFile(dir.file("a.dat")) == oldA);
        EXPECT_TRUE(readFile(dir.file("b.idx")) == oldB);
    }
}

TEST_F(JournalFixture, AFailedCreationOfTheJournalRaises9218)
{
    // Whatever the creation reports, a journal that is not there is never
    // taken for one that is: an error of the system raises 9218; a
    // creation that found the name taken (EEXIST) or held (EBUSY) by a
    // file that is gone again when it is opened (someone moved his file
    // in and out) is tried once more, and makes the journal.
    const struct {
        int Code;
        int Raised;
        int Creations;
    } cases[] = {{EIO, QUELDA_WRITEERR, 1}, {EEXIST, 0, 2}, {EBUSY, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        TQUELDAJournal j;
        Attach(j);
        kvx::FaultInjectingFileSystem fs(kvx::DefaultFileSystem());
        kvx::ScopedFileSystem scope(fs);
        fs.FailCall(kvx::FaultInjectingFileSystem::Operation::Create, 1, c.Code);
        EXPECT_EQ(kvx::test::RaisedEngineError([&] { j.BeforeWrite(0, 0, 10); }), c.Raised);
        EXPECT_EQ(fs.Calls(kvx::FaultInjectingFileSystem::Operation::Create), c.Creations);
        j.Abandon();
        EXPECT_EQ(std::filesystem::exists(dir.file("a.jnl")), c.Raised == 0);
        std::filesystem::remove(dir.file("a.jnl"));
    }
    CloseFiles();
    EXPECT_EQ(readFile(dir.file("a.dat")), oldA);
}

TEST_F(JournalFixture, FailedJournalWritesAndSyncsRaise9218)
{
    for (auto op : {kvx::FaultInjectingFileSystem::Operation::Write, kvx::FaultInjectingFileSystem::Operation::Flush,
                    kvx::FaultInjectingFileSystem::Operation::SyncFolder}) {
        TQUELDAJournal j;
        Attach(j);
        std::filesystem::remove(dir.file("a.jnl"));
        kvx::FaultInjectingFileSystem fs(kvx::DefaultFileSystem());
        kvx::ScopedFileSystem scope(fs);
        fs.FailCall(op, 1);
        EXPECT_EQ(kvx::test::RaisedEngineError([&] { j.BeforeWrite(0, 0, 10); }), QUELDA_WRITEERR)
            << static_cast<int>(op);
        j.Abandon();
    }
}

} // namespace
