// Who may read a file, as the engine tells it before it puts what a
// table's file holds into another file, and the bits such a file is made
// with: never a reader the table's file does not have.
#include "engine/foundation/os/FileReaders.h"

#include "engine/foundation/os/OSFile.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kvx::test {
namespace {

constexpr std::uint32_t ReadersRoot = 0;
constexpr std::uint32_t ReadersNobody = 65534;   // its primary group is 65534
constexpr std::uint32_t ReadersNoGroup = 65534;
constexpr std::uint32_t ReadersUnknownUser = 4242424;

FileStatus ReadersFile(std::uint32_t owner, std::uint32_t group, std::uint32_t mode)
{
    FileStatus status;
    status.Type = FileStatus::Kind::Regular;
    status.Owner = owner;
    status.Group = group;
    status.Mode = mode;
    return status;
}

// Run as root (the engine's tests are): a file of root's own is readable by
// its owner whatever its bits, so the cases of another owner use nobody.
TEST(FileReaders, AFileMayBeReadOnlyByThoseWhoMayReadTheData)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the cases of root's own files need root";
    const struct {
        const char* Name;
        FileStatus File;
        FileStatus Data;
        bool Within;
    } cases[] = {
        {"others read, the data is the owner's", ReadersFile(0, 0, 0644), ReadersFile(0, 0, 0600), false},
        {"others read, everyone reads the data", ReadersFile(0, 0, 0644), ReadersFile(0, 0, 0604), true},
        {"the group reads, not the data's", ReadersFile(0, 0, 0640), ReadersFile(0, 0, 0600), false},
        {"the group reads as it reads the data", ReadersFile(0, 0, 0640), ReadersFile(0, 0, 0640), true},
        {"another group reads", ReadersFile(0, ReadersNoGroup, 0640), ReadersFile(0, 0, 0640), false},
        {"another group reads what everyone reads", ReadersFile(0, ReadersNoGroup, 0640), ReadersFile(0, 0, 0644),
         true},
        {"another owner who may not read the data", ReadersFile(ReadersNobody, ReadersNoGroup, 0600),
         ReadersFile(ReadersRoot, 0, 0600), false},
        {"another owner who may not, with no bits", ReadersFile(ReadersNobody, ReadersNoGroup, 0),
         ReadersFile(ReadersRoot, 0, 0600), false},
        {"another owner of the data's group", ReadersFile(ReadersNobody, ReadersNoGroup, 0600),
         ReadersFile(ReadersRoot, ReadersNoGroup, 0640), true},
        {"another owner of another group", ReadersFile(ReadersNobody, ReadersNoGroup, 0600),
         ReadersFile(ReadersRoot, 0, 0640), false},
        {"another owner where everyone reads", ReadersFile(ReadersNobody, ReadersNoGroup, 0600),
         ReadersFile(ReadersRoot, 0, 0604), true},
        {"the data's owner", ReadersFile(ReadersNobody, ReadersNoGroup, 0600),
         ReadersFile(ReadersNobody, ReadersNoGroup, 0600), true},
        {"a user the system does not know", ReadersFile(ReadersUnknownUser, ReadersNoGroup, 0600),
         ReadersFile(ReadersRoot, ReadersNoGroup, 0640), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadersWithin(c.File, c.Data), c.Within) << c.Name;
}

// The bits of a new file of this user for the data's contents: the data's
// rights for others, for the group only where it is the data's group, and
// never more than read and write; such a file passes the check above.
TEST(FileReaders, ANewFileGetsTheDatasRightsForItsGroupAndOthers)
{
    const struct {
        std::uint32_t DataMode;
        bool SameGroup;
        std::uint32_t Mode;
    } cases[] = {
        {0600, true, 0600}, {0640, true, 0640}, {0640, false, 0600}, {0660, true, 0660}, {0664, false, 0644},
        {0644, false, 0644}, {0755, true, 0644}, {0400, true, 0600}, {0604, false, 0644},
    };
    for (const auto& c : cases) {
        const FileStatus data = ReadersFile(ReadersRoot, 0, c.DataMode);
        const std::uint32_t group = c.SameGroup ? 0 : ReadersNoGroup;
        const std::uint32_t mode = ModeWithinReaders(data, group);
        EXPECT_EQ(mode, c.Mode) << std::oct << c.DataMode << (c.SameGroup ? " same group" : " another group");
        EXPECT_TRUE(ReadersWithin(ReadersFile(static_cast<std::uint32_t>(::geteuid()), group, mode), data));
    }
}

// A file made for the data's contents in a folder whose set-group-ID bit
// gives new files another group than the data's, and in one that gives
// them the data's group: through the system's file calls and through a
// wrapper of them (which makes the file first and sets its bits after).
TEST(FileReaders, AFileMadeForTheDatasContentsHasNoReaderTheDataHasNot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder another group needs root";
    const ScopedUmask umask(022);
    FileSystemWrapper wrapper(DefaultFileSystem());
    const struct {
        const char* Name;
        std::uint32_t FolderGroup;
        std::uint32_t DataGroup;
        std::uint32_t DataMode;
        std::uint32_t Mode;
    } cases[] = {
        {"the folder's group is the data's", ReadersNoGroup, ReadersNoGroup, 0660, 0640},
        {"the folder's group is another", ReadersNoGroup, 0, 0660, 0600},
        {"another group, everyone reads", ReadersNoGroup, 0, 0644, 0644},
        {"a table of its user alone", ReadersNoGroup, ReadersNoGroup, 0600, 0600},
    };
    for (FileSystem* files : {&DefaultFileSystem(), static_cast<FileSystem*>(&wrapper)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (files == &wrapper ? ", through a wrapper" : ""));
            TempDir dir;
            const std::string folder = dir.file("Buch");
            ASSERT_EQ(::mkdir(folder.c_str(), 0775), 0);
            ASSERT_EQ(::chown(folder.c_str(), 0, c.FolderGroup), 0);
            ASSERT_TRUE(SetModeNoFollow(folder, 02775));
            const FileStatus data = ReadersFile(ReadersRoot, c.DataGroup, c.DataMode);
            const OSFileHandle h = CreateForCopyOf(*files, folder + "/Liste.jnl", true, data);
            ASSERT_NE(h, InvalidOSFileHandle);
            FileStatus made;
            ASSERT_TRUE(files->Status(h, made));
            files->Close(h);
            EXPECT_EQ(made.Group, c.FolderGroup);
            EXPECT_EQ(made.Mode, c.Mode) << std::oct << made.Mode;
            EXPECT_TRUE(ReadersWithin(made, data));
        }
    }
}

} // namespace
} // namespace kvx::test
