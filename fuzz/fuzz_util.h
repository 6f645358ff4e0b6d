#pragma once
// Helpers shared by the fuzz targets: a private scratch directory and a way to keep the engine's
// messages out of the fuzzer's own output.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace vexmir {

// Standard output goes to /dev/null for the whole run (the engine answers there). The engine's
// messages on standard error are dropped while an input runs by pointing the stderr stream
// elsewhere; descriptor 2 itself stays, so that sanitizer and fuzzer reports still show.
struct QuietOutput {
    std::FILE* savedStderr = nullptr;
    std::FILE* devNull = nullptr;
    void init() {
        if (!std::freopen("/dev/null", "w", stdout))
            std::exit(1);
        savedStderr = stderr;
        devNull = std::fopen("/dev/null", "w");
        if (!devNull)
            std::exit(1);
    }
    void begin() {
        std::fflush(stderr);
        stderr = devNull;
    }
    void end() {
        std::fflush(stdout);
        std::fflush(stderr);
        stderr = savedStderr;
    }
};

// A directory of this process's own under TMPDIR (or /tmp), made once.
inline const std::string& fuzz_scratch_dir() {
    static std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/vexmir-fuzz-XXXXXX";
        if (!mkdtemp(templ.data()))
            std::exit(1);
        return templ;
    }();
    return dir;
}

// Replaces path with the given bytes (a new file, so that an old mapping of it is not touched).
inline bool fuzz_write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    close(fd);
    return done == size;
}

// Aborts so that the fuzzer reports the input: for results that no input may produce.
inline void fuzz_check(bool ok, const char* what) {
    if (!ok) {
        dprintf(2, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

} // namespace vexmir
