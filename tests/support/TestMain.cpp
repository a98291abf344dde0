// The main() of the test programs without Qt (the Qt suites have theirs in
// tests/platform/ui/QtTestMain.h, which does the same). The program runs
// with a temporary folder of its own: TMPDIR names a folder made with
// mkdtemp in the one it was started with, removed when the program ends.
// Whatever the engine, a server or a killed child leaves in the temporary
// folder (the user's scratch folder, a killed server's session folders)
// goes with it, and no case meets what another program left.
// KVX_TEST_TMPDIR=given keeps TMPDIR as it is: a child run as another user
// is given the folder it must use.
#include "tests/support/SkippedRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string_view>

int main(int argc, char** argv)
{
    const int skippedExitCode = kvx::test::TakeSkippedExitCode(argc, argv);
    std::unique_ptr<kvx::test::TempDir> own;
    const char* choice = std::getenv("KVX_TEST_TMPDIR");
    if (choice == nullptr || std::string_view(choice) != "given") {
        own = std::make_unique<kvx::test::TempDir>();
        ::setenv("TMPDIR", own->path().c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return kvx::test::RunAllTestsTellingSkips(skippedExitCode);
}
