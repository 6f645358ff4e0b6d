#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const std::string SmallLines = std::string(VEXMIR_SHARED) + "/books/small-lines.bin";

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
    const struct {
        const char* what;
        std::string setup;
        const char* go;
        const char* bestmove;
        bool searches;
    } cases[] = {
        {"first book", "setoption name BookFile value " + SmallLines + "\nposition startpos\n", "go depth 6",
         "bestmove e2e4", false},
        {"second book after an empty first",
         "setoption name BookFile value <empty>\nsetoption name BookFile2 value " + SmallLines +
             "\nposition startpos moves e2e4 d7d5\n",
         "go depth 6", "bestmove e4e5", false},
        {"book move not searchable", "setoption name BookFile value " + SmallLines + "\nposition startpos\n",
         "go depth 3 searchmoves d2d4", "bestmove d2d4", true},
    };
    for (const auto& c : cases) {
        std::string out = run_engine(c.setup + c.go + "\n");
        EXPECT_NE(out.find(c.bestmove), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(out.find("info depth") != std::string::npos, c.searches) << c.what << "\n" << out;
    }
}

} // namespace
