// The test programs' report of a run to ctest: a run in which every case
// skipped ends with the skipped exit code it was given, so that ctest
// counts it as skipped and not as passed; a run in which a case passed or
// failed ends as GoogleTest says. Each case starts this program again with
// cases of TestRunOutcomeChild, a suite that runs only as such a child.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Runs this program with the given filter and skipped exit code; returns its
// exit code, or -1 when it did not exit by itself.
int RunOutcomeChild(const std::string& filter, int skippedExitCode)
{
    const std::string filterArgument = "--gtest_filter=" + filter;
    const std::string codeArgument = "--kvx_skipped_exit_code=" + std::to_string(skippedExitCode);
    char self[] = "/proc/self/exe";
    char* arguments[] = {self, const_cast<char*>(filterArgument.c_str()), const_cast<char*>(codeArgument.c_str()),
                         nullptr};
    // The child's output would only clutter this run's: send it to /dev/null.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, self, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -2;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool RunsAsOutcomeChild()
{
    const char* child = std::getenv("KVX_TEST_OUTCOME_CHILD");
    return child != nullptr && std::string(child) == "1";
}

} // namespace

TEST(TestRunOutcome, ARunOfOnlySkippedCasesEndsWithTheSkippedCodeAndAnyOtherAsGoogleTestSays)
{
    ::setenv("KVX_TEST_OUTCOME_CHILD", "1", 1);
    struct {
        const char* filter;
        int skippedExitCode;
        int expected;
    } const cases[] = {
        {"TestRunOutcomeChild.Skips", 77, 77},
        {"TestRunOutcomeChild.Skips:TestRunOutcomeChild.SkipsToo", 77, 77},
        // One case that ran makes the run a pass, one that failed a failure.
        {"TestRunOutcomeChild.Skips:TestRunOutcomeChild.Passes", 77, 0},
        {"TestRunOutcomeChild.Skips:TestRunOutcomeChild.Fails", 77, 1},
        // Started by hand, without the option, a skipped run is a plain 0.
        {"TestRunOutcomeChild.Skips", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunOutcomeChild(c.filter, c.skippedExitCode), c.expected) << c.filter;
    ::unsetenv("KVX_TEST_OUTCOME_CHILD");
}

TEST(TestRunOutcomeChild, Skips)
{
    GTEST_SKIP() << "taken on demand only";
}

TEST(TestRunOutcomeChild, SkipsToo)
{
    GTEST_SKIP() << "needs what this machine lacks";
}

TEST(TestRunOutcomeChild, Passes)
{
    EXPECT_TRUE(true);
}

TEST(TestRunOutcomeChild, Fails)
{
    if (RunsAsOutcomeChild())
        ADD_FAILURE() << "fails as it is meant to";
}
