#pragma once

// Third-party files the tests read in place (tablebases, books written by other programs, perft
// positions with published counts). They are not part of the project; a clone without them still
// tests green, with the tests that need them skipped and named.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vexmir {

// $VEXMIR_TEST_FILES when set, else the ../shared directory beside the source tree.
inline std::string test_files_dir() {
    const char* env = std::getenv("VEXMIR_TEST_FILES");
    return env && *env ? std::string(env) : std::string(VEXMIR_SHARED);
}

// Full path of a file below test_files_dir(), e.g. test_file("books/small-lines.bin").
inline std::string test_file(const std::string& relative) {
    return test_files_dir() + "/" + relative;
}

// The full path of the first of the named files that is not a readable regular file, or "".
inline std::string first_missing_test_file(const std::vector<std::string>& relatives) {
    for (const std::string& rel : relatives) {
        const std::string path = test_file(rel);
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0)
            return path;
    }
    return "";
}

// With VEXMIR_TEST_FILES_REQUIRED=1 (CI, which has every file) a missing file fails the test instead.
inline bool test_files_required() {
    const char* env = std::getenv("VEXMIR_TEST_FILES_REQUIRED");
    return env && *env && *env != '0';
}

// Appends "<Suite.Test> <path>" to the file named by $VEXMIR_MISSING_LOG, where the test runner
// collects the skips for its summary. O_APPEND keeps lines of tests running at once whole.
inline void log_missing_test_file(const std::string& path) {
    const char* log = std::getenv("VEXMIR_MISSING_LOG");
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!log || !*log || !info)
        return;
    const std::string line = std::string(info->test_suite_name()) + "." + info->name() + " " + path + "\n";
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, line.data(), line.size()) < 0)
        std::perror(log);
    close(fd);
}

} // namespace vexmir

// Skips the calling test (returns from the calling function: a TEST body or SetUp) when one of the
// files below test_files_dir() is missing; the skip message names the file. The argument is a list
// of relative paths, braced or named: VEXMIR_NEED_TEST_FILES({"books/a.bin", "books/b.bin"}).
#define VEXMIR_NEED_TEST_FILES(...)                                                                          \
    do {                                                                                                     \
        const std::string vexmirMissing = ::vexmir::first_missing_test_file(__VA_ARGS__);                    \
        if (!vexmirMissing.empty()) {                                                                        \
            if (::vexmir::test_files_required())                                                             \
                GTEST_FAIL() << "missing test file " << vexmirMissing;                                       \
            ::vexmir::log_missing_test_file(vexmirMissing);                                                  \
            GTEST_SKIP() << "missing test file " << vexmirMissing;                                           \
        }                                                                                                    \
    } while (0)
