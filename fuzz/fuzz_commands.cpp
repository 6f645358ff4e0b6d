// libFuzzer target for the whole command loop: every line of an input is one command, as a GUI
// would send it, searches included. Each input starts from the same settings and position, and a
// search still running at its end is stopped and waited for. Commands whose cost grows without
// bound with a number in them are kept small (Hash, Threads, perft and genfens counts); "bench" and
// EvalFile are left out, the one because it is slow, the other because a file that cannot be loaded
// ends the engine by design.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/search_launch.h"
#include "control/startup.h"
#include "control/thread.h"
#include "fuzz_util.h"
#include "uci/options.h"
#include "uci/position_cmd.h"
#include "uci/uci.h"

using namespace vexmir;

namespace {

QuietOutput quiet;
PositionRecord rec;

const char* const Prologue[] = {
    "setoption name Threads value 1",
    "setoption name Hash value 1",
    "setoption name MultiPV value 1",
    "setoption name Ponder value false",
    "setoption name UCI_Chess960 value false",
    "setoption name UCI_AnalyseMode value false",
    "setoption name Contempt value 24",
    "setoption name Analysis Contempt value Off",
    "setoption name Move Overhead value 10",
    "setoption name Slow Mover value 100",
    "setoption name nodestime value 0",
    "setoption name QuarnixPath value <empty>",
    "setoption name QuarnixProbeDepth value 1",
    "setoption name Quarnix50MoveRule value true",
    "setoption name QuarnixProbeLimit value 7",
    "setoption name QuarnixUseDTM value true",
    "setoption name BookFile value <empty>",
    "setoption name BookFile2 value <empty>",
    "setoption name BestBookMove value true",
    "setoption name BookDepth value 255",
    "setoption name Use NNUE value Hybrid",
    "ucinewgame",
    "isready",
    "position startpos",
};

void run(const char* text) {
    std::string line = text;
    uci_command(rec, line.data());
}

void end_search() {
    run("stop");
    if (Threads.searching) {
        thread_wait_idle(threads_main());
        Threads.searching = false;
    }
}

std::string lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The number after word in text (0 when there is none), saturated so that a long digit run reads
// as large.
long long number_after(const std::string& text, const char* word) {
    std::size_t at = text.find(word);
    if (at == std::string::npos)
        return 0;
    const char* p = text.c_str() + at + std::strlen(word);
    while (*p == ' ' || *p == '\t')
        ++p;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        v = v > 100000 ? v : v * 10 + (*p - '0');
    return v;
}

bool too_costly(const std::string& line) {
    const std::string l = lower(line);
    const char* s = l.c_str();
    while (*s == ' ' || *s == '\t')
        ++s;
    const std::string cmd(s);
    if (cmd.rfind("bench", 0) == 0)
        return true;
    if (cmd.rfind("setoption", 0) == 0) {
        if (cmd.find("evalfile") != std::string::npos)
            return true;
        if ((cmd.find("hash") != std::string::npos && cmd.find("clear hash") == std::string::npos) ||
            cmd.find("threads") != std::string::npos)
            return number_after(cmd, "value") > 4;
    }
    if (cmd.rfind("genfens", 0) == 0)
        return number_after(cmd, "genfens") > 2;
    if (cmd.find("perft") != std::string::npos)
        return number_after(cmd, "perft") > 3;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tables_init();
    threads_init();
    options_init();
    search_clear();
    if (!position_record_alloc(rec, INTERFACE_STACK_RECORDS, INTERFACE_MOVE_ENTRIES))
        return 1;
    quiet.init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quiet.begin();
    for (const char* c : Prologue)
        run(c);
    std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    for (int lines = 0; at < text.size() && lines < 64; ++lines) {
        std::size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        line = line.c_str(); // up to an embedded NUL, as the loop would read it
        if (too_costly(line))
            continue;
        if (!uci_command(rec, line.data()))
            break; // "quit"
    }
    end_search();
    quiet.end();
    return 0;
}
