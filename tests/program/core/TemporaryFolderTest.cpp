// The program's temporary folder in a temporary folder that all users
// share: a run that was killed leaves its folder, with the documents it
// held, and the next start of the program by the same user removes it;
// what a live run, another user or a link holds under such a name stays.
#include "program/core/KVProg.h"

#include "tests/app/ProgramFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using kvx::test::ProgramTest;

namespace {

using TemporaryFolderTest = ProgramTest;

// The program's temporary folder of this test: TMPDIR names a folder of
// mode 1777 below a folder the other user can reach, for one scope.
struct SharedTemporaryFolder {
    SharedTemporaryFolder()
    {
        if (Root.path().empty())
            return;
        Path = Root.path() + "/tmp";
        if (::mkdir(Path.c_str(), 0700) != 0 || ::chmod(Path.c_str(), 01777) != 0)
            return;
        const char* before = std::getenv("TMPDIR");
        Before = before != nullptr ? before : "";
        ::setenv("TMPDIR", Path.c_str(), 1);
        Ready = true;
    }
    ~SharedTemporaryFolder()
    {
        if (Ready)
            ::setenv("TMPDIR", Before.c_str(), 1);
    }
    SharedTemporaryFolder(const SharedTemporaryFolder&) = delete;
    SharedTemporaryFolder& operator=(const SharedTemporaryFolder&) = delete;

    kvx::test::OtherUserReachableFolder Root{"/tmp/kvx-programm-XXXXXX"};
    std::string Path;
    std::string Before;
    bool Ready = false;
};

std::set<std::string> TemporaryFolderNames(const std::string& folder)
{
    return kvx::test::NamesStartingWith(folder, "kvxadressbuch-");
}

std::string TemporaryFolderName(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString()).filename().string();
}

} // namespace

TEST_F(TemporaryFolderTest, TheNextStartRemovesOnlyTheFoldersOfThisUsersKilledRuns)
{
    if (!kvx::test::CanRunAsOtherUser())
        GTEST_SKIP() << "the suite does not run as root, so it cannot act as another user";
    const SharedTemporaryFolder shared;
    ASSERT_TRUE(shared.Ready);
    const std::string& tmp = shared.Path;

    // A run killed with a document in its folder.
    TKVProg killedRun;
    killedRun.GetVersionInfo();
    kvx::test::ChildProcess child([&] {
        killedRun.CreateTMPDir();
        kvx::test::writeFile(QFile::encodeName(killedRun.TMPDir).toStdString() + "/DID_42.odt", "Brief");
        return killedRun.TMPDir.isEmpty() ? 'E' : 'k';
    });
    ASSERT_EQ(child.Report(), 'k');
    ASSERT_TRUE(child.Kill());
    const std::set<std::string> killed = TemporaryFolderNames(tmp);
    ASSERT_EQ(killed.size(), 1u);

    // A run that lives on.
    TKVProg liveRun;
    liveRun.GetVersionInfo();
    liveRun.CreateTMPDir();
    ASSERT_FALSE(liveRun.TMPDir.isEmpty());
    kvx::test::writeFile(QFile::encodeName(liveRun.TMPDir).toStdString() + "/DID_7.odt", "Brief");

    // A folder of this user's that is no run's (no mark, though its name fits)
    // and an empty one a run cut in its making or its end left.
    const std::string own = tmp + "/kvxadressbuch-Briefe";
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    kvx::test::writeFile(own + "/Brief.odt", "Lieber Hans");
    ASSERT_EQ(::mkdir((tmp + "/kvxadressbuch-Leer12").c_str(), 0700), 0);
    // This user's letters elsewhere, with a file of the mark's name.
    const std::string letters = shared.Root.path() + "/Briefe";
    ASSERT_EQ(::mkdir(letters.c_str(), 0700), 0);
    kvx::test::writeFile(letters + "/Brief.odt", "Lieber Hans");
    kvx::test::writeFile(letters + "/.kvx-owner", "");
    // What the other user left there: the folder of a killed run of hers
    // (its mark free), an empty one, and a link of such a name to this
    // user's letters.
    const std::string foreign = tmp + "/kvxadressbuch-Fremd1";
    ASSERT_TRUE(kvx::test::RunAsOtherUser([&] {
        return ::mkdir(foreign.c_str(), 0700) == 0 && ::mkdir((tmp + "/kvxadressbuch-Fremd2").c_str(), 0700) == 0 &&
               ::close(::open((foreign + "/.kvx-owner").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0 &&
               ::close(::open((foreign + "/DID_1.odt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0 &&
               ::symlink(letters.c_str(), (tmp + "/kvxadressbuch-Link12").c_str()) == 0;
    }));

    // The next start.
    FinalizeKVProg();
    InitializeKVProg();
    ASSERT_FALSE(KVProg->TMPDir.isEmpty());
    EXPECT_EQ(TemporaryFolderNames(tmp),
              (std::set<std::string>{TemporaryFolderName(KVProg->TMPDir), TemporaryFolderName(liveRun.TMPDir),
                                     "kvxadressbuch-Briefe", "kvxadressbuch-Fremd1", "kvxadressbuch-Fremd2",
                                     "kvxadressbuch-Link12"}));
    EXPECT_EQ(kvx::test::readFile(QFile::encodeName(liveRun.TMPDir).toStdString() + "/DID_7.odt"), "Brief");
    EXPECT_EQ(kvx::test::readFile(own + "/Brief.odt"), "Lieber Hans");
    EXPECT_EQ(kvx::test::readFile(letters + "/Brief.odt"), "Lieber Hans");
    EXPECT_TRUE(std::filesystem::exists(letters + "/.kvx-owner"));
    EXPECT_TRUE(std::filesystem::exists(foreign + "/DID_1.odt"));

    liveRun.DeleteTMPDir();
    // What the other user made goes as that user.
    EXPECT_TRUE(kvx::test::RunAsOtherUser([&] {
        return ::unlink((foreign + "/.kvx-owner").c_str()) == 0 && ::unlink((foreign + "/DID_1.odt").c_str()) == 0 &&
               ::rmdir(foreign.c_str()) == 0 && ::rmdir((tmp + "/kvxadressbuch-Fremd2").c_str()) == 0 &&
               ::unlink((tmp + "/kvxadressbuch-Link12").c_str()) == 0;
    }));
    // The program's own folder goes before TMPDIR names the test's folder again.
    KVProg->DeleteTMPDir();
}
