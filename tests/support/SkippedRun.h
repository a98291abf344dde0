// Test support: how a test program tells ctest that a run of its cases ran
// nothing. ctest counts a process that exits with 0 as passed, and a case
// that calls GTEST_SKIP (one taken on demand, such as the screenshots, or
// one that needs what this machine lacks, such as a second address) ends
// with 0 as well. The chunks that cmake/GTestChunks.cmake registers pass
// "--kvx_skipped_exit_code=N" and tell ctest SKIP_RETURN_CODE N: a run in
// which no case passed, none failed and at least one skipped exits with N,
// and ctest reports it as skipped. A run with one case that passed is a
// pass, one that failed a failure, whatever else skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kvx::test {

// Takes "--kvx_skipped_exit_code=N" out of argv (before GoogleTest and Qt
// see the arguments) and returns N, or 0 when it is not there.
inline int TakeSkippedExitCode(int& argc, char** argv)
{
    constexpr std::string_view option = "--kvx_skipped_exit_code=";
    int code = 0;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.substr(0, option.size()) == option)
            code = std::atoi(argv[i] + option.size());
        else
            argv[kept++] = argv[i];
    }
    if (kept < argc)
        argv[kept] = nullptr;
    argc = kept;
    return code;
}

// RUN_ALL_TESTS, with a run that only skipped ending in `skippedExitCode`
// (when it is not 0).
inline int RunAllTestsTellingSkips(int skippedExitCode)
{
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (result == 0 && skippedExitCode != 0 && run.successful_test_count() == 0 && run.failed_test_count() == 0
        && run.skipped_test_count() > 0)
        return skippedExitCode;
    return result;
}

} // namespace kvx::test
