// Folders of a process's own in places others may write: emptied through
// their descriptors without following a link or entering what someone else
// could have put there, removed by name only while the name still names
// them, and told dead or alive by their owner's mark.
#include "platform/rtl/OwnedFolders.h"

#include "tests/support/OtherUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <set>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvx::test {
namespace {

// The entries below `folder` (relative paths, links as links), sorted.
std::string OwnedFoldersTree(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        names.insert(std::filesystem::relative(it->path(), folder).string());
    std::string tree;
    for (const std::string& name : names)
        tree += name + " ";
    return tree;
}

void MakeOwnedFolder(const std::string& path, mode_t mode)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// What an emptying leaves: files and links go (a link's target stays), a
// folder goes with what it holds only where nobody but the owner could
// have put it, and the entry to keep stays.
TEST(OwnedFolders, EmptyingTakesOnlyWhatTheOwnerAlonePutThere)
{
    TempDir dir;
    writeFile(dir.file("fremd.txt"), "bleibt");
    MakeOwnedFolder(dir.file("Ziel"), 0700);
    writeFile(dir.file("Ziel/Brief.odt"), "Lieber Hans");
    const struct {
        const char* Name;
        mode_t Mode;
        bool Foreign;      // its sub-folder is another user's
        const char* Keep;
        const char* Left;  // what stays in it
        bool Emptied;
    } cases[] = {
        {"privat", 0700, false, "", "", true},
        {"gruppe", 0770, false, "", "Unter Unter/a.tmp ", false},
        {"fremde", 0700, true, "", "Unter Unter/a.tmp ", false},
        {"marke", 0700, false, ".kvx-owner", ".kvx-owner ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Foreign && !CanRunAsOtherUser())
            continue;
        const std::string folder = dir.file(c.Name);
        MakeOwnedFolder(folder, c.Mode);
        writeFile(folder + "/a.tmp", "x");
        writeFile(folder + "/.kvx-owner", "");
        ASSERT_EQ(::symlink(dir.file("Ziel").c_str(), (folder + "/Verweis").c_str()), 0);
        ASSERT_EQ(::symlink(dir.file("fremd.txt").c_str(), (folder + "/Datei").c_str()), 0);
        MakeOwnedFolder(folder + "/Unter", 0700);
        writeFile(folder + "/Unter/a.tmp", "x");
        if (c.Foreign)
            ASSERT_EQ(::chown((folder + "/Unter").c_str(), OtherUserID, OtherGroupID), 0);
        const int fd = rtl::OpenFolderNoFollow(AT_FDCWD, folder);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(rtl::RemoveFolderContents(fd, c.Keep), c.Emptied);
        ::close(fd);
        EXPECT_EQ(OwnedFoldersTree(folder), c.Left);
    }
    EXPECT_EQ(readFile(dir.file("Ziel/Brief.odt")), "Lieber Hans");
    EXPECT_EQ(readFile(dir.file("fremd.txt")), "bleibt");
}

// A folder is opened without following a link; its name goes only while
// it names the folder that was opened (here: swapped with another folder
// after the opening).
TEST(OwnedFolders, ANameGoesOnlyWhileItNamesTheOpenedFolder)
{
    TempDir dir;
    MakeOwnedFolder(dir.file("Alt"), 0700);
    MakeOwnedFolder(dir.file("Briefe"), 0700);
    ASSERT_EQ(::symlink(dir.file("Briefe").c_str(), dir.file("Verweis").c_str()), 0);
    const int parent = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    EXPECT_EQ(rtl::OpenFolderNoFollow(parent, "Verweis"), -1);
    const int old = rtl::OpenFolderNoFollow(parent, "Alt");
    ASSERT_GE(old, 0);
    ASSERT_EQ(::renameat2(parent, "Alt", parent, "Briefe", RENAME_EXCHANGE), 0);
    EXPECT_FALSE(rtl::RemoveFolderEntry(parent, "Alt", old));
    EXPECT_EQ(errno, ESTALE);
    EXPECT_TRUE(rtl::RemoveFolderEntry(parent, "Briefe", old));
    EXPECT_EQ(OwnedFoldersTree(dir.path()), "Alt Verweis ");
    ::close(old);
    ::close(parent);
}

// A held mark is not taken, also not by another opening of the same
// process; let go, it is. A link or a second name of a file, or a mark of
// another user's, is no mark.
TEST(OwnedFolders, AMarkIsTakenOnlyWhenNobodyHoldsIt)
{
    TempDir dir;
    MakeOwnedFolder(dir.file("Ordner"), 0700);
    const int folder = rtl::OpenFolderNoFollow(AT_FDCWD, dir.file("Ordner"));
    ASSERT_GE(folder, 0);
    const int held = rtl::HoldFolderMark(folder);
    ASSERT_GE(held, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(held, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(rtl::HoldFolderMark(folder), -1) << "a mark is made only where none is";
    EXPECT_EQ(rtl::TakeDeadFolderMark(folder), -1);
    ::close(held);
    const int taken = rtl::TakeDeadFolderMark(folder);
    EXPECT_GE(taken, 0);
    ::close(taken);

    const std::string mark = dir.file("Ordner/.kvx-owner");
    writeFile(dir.file("anderes"), "");
    for (const char* kind : {"link", "second name", "another user's"}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(::unlink(mark.c_str()), 0);
        if (std::string(kind) == "link") {
            ASSERT_EQ(::symlink(dir.file("anderes").c_str(), mark.c_str()), 0);
        } else if (std::string(kind) == "second name") {
            ASSERT_EQ(::link(dir.file("anderes").c_str(), mark.c_str()), 0);
        } else {
            if (!CanRunAsOtherUser())
                continue;
            writeFile(mark, "");
            ASSERT_EQ(::chown(mark.c_str(), OtherUserID, OtherGroupID), 0);
        }
        EXPECT_EQ(rtl::TakeDeadFolderMark(folder), -1);
    }
    ::close(folder);
}

// The clean-up of a place others may write: of the folders with the
// owner's name, those of this user's alone whose mark nobody holds go with
// what they hold, and empty ones of this user's; everything else stays.
TEST(OwnedFolders, OnlyPlainlyOwnDeadFoldersAreRemoved)
{
    TempDir dir;
    MakeOwnedFolder(dir.file("Ziel"), 0700);
    writeFile(dir.file("Ziel/Brief.odt"), "Lieber Hans");
    writeFile(dir.file("Ziel/.kvx-owner"), "");
    std::vector<int> held;
    const struct {
        const char* Name;
        const char* Kind;
        bool Goes;
    } cases[] = {
        {"eigen-tot", "dead", true},
        {"eigen-leer", "empty", true},
        {"eigen-lebt", "live", false},
        {"eigen-ohne", "unmarked", false},
        {"eigen-offen", "readable by the group", false},
        {"eigen-link", "link", false},
        {"eigen-fremd", "another user's", false},
        {"anders-tot", "dead", false},
    };
    for (const auto& c : cases) {
        const std::string kind = c.Kind;
        const std::string folder = dir.file(c.Name);
        if (kind == "link") {
            ASSERT_EQ(::symlink(dir.file("Ziel").c_str(), folder.c_str()), 0);
            continue;
        }
        if (kind == "another user's" && !CanRunAsOtherUser())
            continue;
        MakeOwnedFolder(folder, kind == "readable by the group" ? 0750 : 0700);
        if (kind != "empty")
            writeFile(folder + "/Brief.odt", "Kopie");
        if (kind == "dead" || kind == "another user's" || kind == "readable by the group")
            writeFile(folder + "/.kvx-owner", "");
        if (kind == "live") {
            const int fd = rtl::OpenFolderNoFollow(AT_FDCWD, folder);
            held.push_back(rtl::HoldFolderMark(fd));
            ::close(fd);
        }
        if (kind == "another user's") {
            ASSERT_EQ(::chown((folder + "/.kvx-owner").c_str(), OtherUserID, OtherGroupID), 0);
            ASSERT_EQ(::chown(folder.c_str(), OtherUserID, OtherGroupID), 0);
        }
    }
    std::set<std::string> staying{"Ziel"};
    int going = 0;
    for (const auto& c : cases) {
        if (std::string(c.Kind) == "another user's" && !CanRunAsOtherUser())
            continue;
        if (c.Goes)
            ++going;
        else
            staying.insert(c.Name);
    }
    EXPECT_EQ(rtl::RemoveDeadOwnFolders(dir.path(), [](const std::string& name) { return name.starts_with("eigen-"); }),
              going);
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, staying);
    EXPECT_EQ(readFile(dir.file("Ziel/Brief.odt")), "Lieber Hans");
    EXPECT_TRUE(std::filesystem::exists(dir.file("Ziel/.kvx-owner")));
    for (const int fd : held)
        ::close(fd);
}

// A folder made for the process's own work: mode 0700, its mark held, so
// that no clean-up takes it; removed with what it holds.
TEST(OwnedFolders, AnOwnFolderIsHeldUntilItIsRemoved)
{
    TempDir dir;
    rtl::TOwnFolder made;
    ASSERT_TRUE(rtl::MakeOwnFolder(dir.file("eigen-XXXXXX"), made));
    struct stat st {};
    ASSERT_EQ(::lstat(made.Path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(rtl::OwnFolderInPlace(made));
    MakeOwnedFolder(made.Path + "/Unter", 0700);
    writeFile(made.Path + "/Unter/DID_42.PDF", "%PDF");
    EXPECT_EQ(rtl::RemoveDeadOwnFolders(dir.path(), [](const std::string&) { return true; }), 0);
    EXPECT_TRUE(std::filesystem::exists(made.Path + "/Unter/DID_42.PDF"));
    const std::string path = made.Path;
    EXPECT_TRUE(rtl::RemoveOwnFolder(made));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_EQ(made.Folder, -1);
    EXPECT_EQ(made.Mark, -1);
}

} // namespace
} // namespace kvx::test
