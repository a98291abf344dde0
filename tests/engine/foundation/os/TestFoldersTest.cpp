// The test suite's own folders: a TempDir and what a case removes below it
// go without following a symbolic link, so a link that a child run as
// another user put there never leads the removal (or a change of mode) to
// files outside, and emptying a TempDir keeps the folder itself.
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kvx::test {
namespace {

// Outside the tree: a folder with a file, and a file of mode 0600, both
// reached from inside the tree through links.
struct OutsideTarget {
    TempDir outside;
    std::string folder = outside.file("ordner");
    std::string file = outside.file("geheim");
    OutsideTarget()
    {
        std::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), 0750);
        writeFile(folder + "/bleibt", "1");
        writeFile(file, "2");
        ::chmod(file.c_str(), 0600);
    }
    void PlantLinksIn(const std::string& tree) const
    {
        std::filesystem::create_directory_symlink(folder, tree + "/zum-ordner");
        std::filesystem::create_symlink(file, tree + "/zur-datei");
    }
    void ExpectUnchanged() const
    {
        EXPECT_EQ(readFile(folder + "/bleibt"), "1");
        EXPECT_EQ(readFile(file), "2");
        EXPECT_EQ(FileModeOf(file.c_str()), 0600);
        EXPECT_EQ(FileModeOf(folder.c_str()), 0750);
    }
};

TEST(TestFolders, RemovingATreeRemovesItsLinksAndLeavesTheirTargets)
{
    OutsideTarget target;
    std::string tree;
    {
        TempDir dir;
        tree = dir.path();
        const std::string closed = dir.file("nurlesen");
        std::filesystem::create_directory(closed);
        writeFile(closed + "/datei", "x");
        target.PlantLinksIn(closed);
        target.PlantLinksIn(dir.path());
        ::chmod((closed + "/datei").c_str(), 0444);
        ::chmod(closed.c_str(), 0555);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree)));
    target.ExpectUnchanged();

    // A link in the place of the tree is removed as a link.
    TempDir holder;
    std::filesystem::create_directory_symlink(target.folder, holder.file("baum"));
    EXPECT_TRUE(RemoveTree(holder.file("baum")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(holder.file("baum"))));
    target.ExpectUnchanged();
}

TEST(TestFolders, EmptyingATempDirKeepsTheFolderAndNothingBeyondItsLinks)
{
    OutsideTarget target;
    TempDir dir;
    struct stat before {};
    ASSERT_EQ(::stat(dir.path().c_str(), &before), 0);
    std::filesystem::create_directories(dir.file("a/b"));
    writeFile(dir.file("a/b/c"), "x");
    target.PlantLinksIn(dir.path());
    dir.clear();
    struct stat after {};
    ASSERT_EQ(::stat(dir.path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same folder, never made anew";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    target.ExpectUnchanged();
}

TEST(TestFolders, AModeIsSetOnlyOnWhatIsNoLink)
{
    OutsideTarget target;
    TempDir dir;
    target.PlantLinksIn(dir.path());
    EXPECT_FALSE(SetModeNoFollow(dir.file("zur-datei"), 0755));
    EXPECT_FALSE(SetModeNoFollow(dir.file("zum-ordner"), 0777));
    target.ExpectUnchanged();
    writeFile(dir.file("eigen"), "x");
    EXPECT_TRUE(SetModeNoFollow(dir.file("eigen"), 0640));
    EXPECT_EQ(FileModeOf(dir.file("eigen").c_str()), 0640);
}

} // namespace
} // namespace kvx::test
