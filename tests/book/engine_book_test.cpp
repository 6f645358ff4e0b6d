#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine_process.h"

namespace vexmir {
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

// Runs the engine on a script and returns its standard output up to "bestmove" (quit would stop
// the search) and on to its end.
std::string run_book_script(const std::string& script) {
    EngineProcess engine;
    engine.send_raw(script);
    engine.wait_for("^bestmove");
    engine.finish();
    return engine.out();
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
        std::string out = run_book_script(c.setup + c.go + "\n");
        EXPECT_NE(out.find(c.bestmove), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(out.find("info depth") != std::string::npos, c.searches) << c.what << "\n" << out;
    }
    const std::string cmd = "rm -rf '" + smallBook.substr(0, smallBook.rfind('/')) + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

} // namespace
} // namespace vexmir
