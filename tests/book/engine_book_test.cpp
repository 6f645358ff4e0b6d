#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A two-entry book written for the test: e2e4 from the start position, e4e5 after 1.e4 d5 (entries
// sorted by key, as the format requires). Returns its path in a fresh directory.
std::string write_small_book() {
    char tmpl[] = "/tmp/vexmir-engine-book-XXXXXX";
    if (!mkdtemp(tmpl))
        return "";
    const std::string path = std::string(tmpl) + "/small.bin";
    const struct {
        std::uint64_t key;
        std::uint16_t move;
    } entries[] = {{0x0756b94461c50fb0ULL, (28 << 6) | 36},  // e4e5: from e4 (28) to e5 (36)
                   {0x463b96181691fc9cULL, (12 << 6) | 28}}; // e2e4
    std::ofstream out(path, std::ios::binary);
    for (const auto& e : entries) {
        unsigned char b[16] = {};
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<unsigned char>(e.key >> (56 - 8 * i));
        b[8] = static_cast<unsigned char>(e.move >> 8);
        b[9] = static_cast<unsigned char>(e.move);
        b[11] = 1; // weight
        out.write(reinterpret_cast<const char*>(b), 16);
    }
    return path;
}

// Runs the engine on a script, waits for "bestmove" (quit would stop the search) and returns everything
// it wrote to standard output.
std::string run_engine(const std::string& script) {
    int toEngine[2], fromEngine[2];
    if (pipe(toEngine) != 0 || pipe(fromEngine) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toEngine[0], 0);
        dup2(fromEngine[1], 1);
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 2);
        close(toEngine[1]);
        close(fromEngine[0]);
        execl(VEXMIR_BINARY, VEXMIR_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toEngine[0]);
    close(fromEngine[1]);
    std::string out;
    if (write(toEngine[1], script.data(), script.size()) == ssize_t(script.size())) {
        char buf[4096];
        ssize_t n;
        pollfd pfd{.fd = fromEngine[0], .events = POLLIN, .revents = 0};
        while (out.find("bestmove") == std::string::npos && poll(&pfd, 1, 30000) > 0 &&
               (n = read(fromEngine[0], buf, sizeof buf)) > 0)
            out.append(buf, std::size_t(n));
    }
    close(toEngine[1]); // end of input: the engine quits
    char buf[4096];
    ssize_t n;
    while ((n = read(fromEngine[0], buf, sizeof buf)) > 0)
        out.append(buf, std::size_t(n));
    close(fromEngine[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

// The engine answers from the books without searching, in book order, and searches when the book
// move is excluded by "searchmoves".
TEST(EngineBook, PlaysBookMovesThroughTheOptions) {
    const std::string smallBook = write_small_book();
    ASSERT_FALSE(smallBook.empty());
    const struct {
        const char* what;
        std::string setup;
        const char* go;
        const char* bestmove;
        bool searches;
    } cases[] = {
        {"first book", "setoption name BookFile value " + smallBook + "\nposition startpos\n", "go depth 6",
         "bestmove e2e4", false},
        {"second book after an empty first",
         "setoption name BookFile value <empty>\nsetoption name BookFile2 value " + smallBook +
             "\nposition startpos moves e2e4 d7d5\n",
         "go depth 6", "bestmove e4e5", false},
        {"book move not searchable", "setoption name BookFile value " + smallBook + "\nposition startpos\n",
         "go depth 3 searchmoves d2d4", "bestmove d2d4", true},
    };
    for (const auto& c : cases) {
        std::string out = run_engine(c.setup + c.go + "\n");
        EXPECT_NE(out.find(c.bestmove), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(out.find("info depth") != std::string::npos, c.searches) << c.what << "\n" << out;
    }
    const std::string cmd = "rm -rf '" + smallBook.substr(0, smallBook.rfind('/')) + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

} // namespace
