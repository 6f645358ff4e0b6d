#pragma once

// Running the training programs from a test: scratch paths, a program run to its end, its files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vexmir {

inline std::string temp_path(const std::string& name) {
    return testing::TempDir() + "vexmir_train_" + std::to_string(getpid()) + "_" + name;
}

// Runs a program (args[0] is its path) with standard error discarded; its exit status, -1 when it
// did not exit.
inline int run(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::vector<std::uint8_t> out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            out.push_back(std::uint8_t(c));
        std::fclose(f);
    }
    return out;
}

} // namespace vexmir
