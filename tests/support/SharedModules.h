#pragma once

// The S3M songs that others wrote, kept in the shared folder beside the repository
// (../shared/modules). A clone on its own does not have them: the tests that need them skip,
// saying what is missing, and every other test runs. In CI the folder is there and they run.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tinysong::testing {

inline const std::string sharedModules = TINYSONG_SHARED_MODULES;

inline bool haveSharedModules()
{
    std::error_code error;
    return std::filesystem::is_directory(sharedModules, error);
}

inline std::string missingSharedModules()
{
    return "the S3M songs in " + sharedModules + " are missing (the shared folder beside the repository)";
}

} // namespace tinysong::testing

// Ends the test as skipped when the shared songs are not there.
#define SKIP_WITHOUT_SHARED_MODULES()              \
    if (!::tinysong::testing::haveSharedModules()) \
    GTEST_SKIP() << ::tinysong::testing::missingSharedModules()
