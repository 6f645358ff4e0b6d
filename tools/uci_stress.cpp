// Black-box stress driver: runs the engine as a child process, the way a GUI does, and feeds it random
// and malformed commands from a seeded generator. A run fails when the engine dies (signal, non-zero
// exit, sanitizer report on standard error), stops answering "isready", or does not exit after "quit".
// The commands of a failing round are written to stress-<seed>-<round>.in for replay. Option values
// that name shared files are relative to the repository root unless STRESS_SHARED gives the directory.
//
// usage: uci_stress ENGINE [SEED [ROUNDS [COMMANDS_PER_ROUND]]]

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// xorshift64*: the same stream for the same seed on every machine.
struct Rng {
    // Must not be zero: shifts and xors of zero give zero, and the stream would stay there.
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1DULL;
    }
    // Gives 0 to n - 1. n must be positive, since it is the divisor; callers that draw an index
    // from a string make sure first that it is not empty.
    int below(int n) { return int(next() % std::uint64_t(n)); }
    // chance(30) holds for the draws 0 to 29, so 0 is never true and 100 is always true.
    bool chance(int percent) { return below(100) < percent; }
    template <typename T, std::size_t N>
    const T& pick(const T (&a)[N]) {
        return a[below(int(N))];
    }
};

// Uses the monotonic clock so that setting the system time cannot shorten or stretch a deadline. 5
// s and 250000000 ns give 5250.
long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

const char* const Fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "4k3/8/8/8/8/8/8/4K2R w K - 0 1",
    "8/8/8/8/8/6k1/8/6KQ b - - 99 80",
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", // stalemate
    "6k1/5ppp/8/8/8/8/8/R5K1 b - - 0 1",
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
    "8/8/8/3k4/8/8/3K4/8 w - - 0 1",
    "4k3/4P3/4K3/8/8/8/8/8 b - - 0 1",
};

const char* const Moves[] = {"e2e4",   "e7e5",  "g1f3",  "b8c6",  "f1c4", "g8f6", "e1g1", "e1h1",   "e8g8",
                             "d2d4",   "e7e8q", "e7e8k", "a7a8n", "a1a1", "0000", "e2e5", "z9z9",   "e2",
                             "e2e4e4", "h7h8Q", "b1c3",  "c6d4",  "d7d5", "e4d5", "O-O",  "(none)", "e1c1"};

const char* const Words[] = {"uci",       "isready",     "ucinewgame", "position",  "go",        "stop",
                             "ponderhit", "d",           "eval",       "setoption", "name",      "value",
                             "fen",       "startpos",    "moves",      "depth",     "nodes",     "movetime",
                             "wtime",     "btime",       "winc",       "binc",      "movestogo", "infinite",
                             "ponder",    "searchmoves", "mate",       "compiler",  "register",  "debug"};

// Perft runs on the command loop and cannot be stopped, so only depths that end quickly (and garbage).
const char* const PerftDepths[] = {"0", "1", "2", "3", "-1", "", "abc", "2x", "+2"};

// Holds the limits of signed 32-bit and 64-bit integers, values beyond them, and text that is only
// partly a number. The empty and blank entries leave a keyword with nothing after it.
const char* const Numbers[] = {"0",
                               "1",
                               "-1",
                               "3",
                               "10",
                               "255",
                               "256",
                               "-2147483648",
                               "2147483647",
                               "4294967296",
                               "9223372036854775807",
                               "99999999999999999999",
                               "1e3",
                               "0x10",
                               "+5",
                               "",
                               " ",
                               "abc",
                               "3.5",
                               "-0"};

// The last three are deliberate near misses: an unknown name, a known one in another case, and a
// known one with a space added.
const char* const Options[] = {"Contempt",
                               "Analysis Contempt",
                               "Threads",
                               "Hash",
                               "Clear Hash",
                               "Ponder",
                               "MultiPV",
                               "Move Overhead",
                               "Slow Mover",
                               "nodestime",
                               "UCI_AnalyseMode",
                               "UCI_Chess960",
                               "QuarnixPath",
                               "QuarnixProbeDepth",
                               "Quarnix50MoveRule",
                               "QuarnixProbeLimit",
                               "QuarnixUseDTM",
                               "BookFile",
                               "BookFile2",
                               "BestBookMove",
                               "BookDepth",
                               "Use NNUE",
                               "LargePages",
                               "NoSuchOption",
                               "hash",
                               "Book File"};

// Values that must be rejected or survived. Nothing here may legitimately end the engine: no huge hash
// sizes (an allocation failure is fatal by design) and no network files.
const char* const OptionValues[] = {"0",
                                    "1",
                                    "2",
                                    "4",
                                    "16",
                                    "-5",
                                    "513",
                                    "abc",
                                    "",
                                    "true",
                                    "false",
                                    "TRUE",
                                    "<empty>",
                                    "/",
                                    "/nonexistent/dir",
                                    "/dev/zero",
                                    "/dev/null",
                                    "/proc/self/maps",
                                    ".",
                                    "Hybrid",
                                    "Pure",
                                    "classical",
                                    "White",
                                    "../shared/books/small-lines.bin",
                                    "../shared/books/gnuchess-book.bin",
                                    "../shared/books/gnuchess-smallbook.bin",
                                    "../shared/tablebases",
                                    "../shared/tablebases:/nonexistent:",
                                    "9999999999999"};

// Returns a listed position unchanged in 30 of 100 draws, otherwise with one to four random edits.
// Most of the text survives a few edits, so the result can get further into a parser than pure
// noise would.
std::string random_fen(Rng& rng) {
    std::string fen = rng.pick(Fens);
    if (rng.chance(30))
        return fen;
    int edits = 1 + rng.below(4);
    const char junk[] = "pnbrqkPNBRQK12345678/ -wbKQkqa-h0-9x\t";
    // The test for an empty string guards the draw of an index below, which needs a positive size.
    // Cutting or erasing can empty the string before all the edits are done.
    for (int i = 0; i < edits && !fen.empty(); ++i) {
        std::size_t at = std::size_t(rng.below(int(fen.size())));
        switch (rng.below(5)) {
        case 0:
            // One less than sizeof, so that the terminating zero is not drawn.
            fen[at] = junk[rng.below(int(sizeof junk) - 1)];
            break;
        case 1:
            fen.insert(at, 1, junk[rng.below(int(sizeof junk) - 1)]);
            break;
        case 2:
            // Asks for one to eight characters; erase stops at the end of the string when fewer
            // are left.
            fen.erase(at, 1 + std::size_t(rng.below(8)));
            break;
        case 3:
            // Cuts the text off at the chosen place, which may be 0 and leave nothing.
            fen.resize(at);
            break;
        default:
            // Inserts up to 199 copies of a single character, either '8' or '/', to overrun a rank
            // or the count of ranks.
            fen.insert(at, std::string(std::size_t(rng.below(200)), "8/"[rng.below(2)]));
            break;
        }
    }
    return fen;
}

std::string random_moves(Rng& rng) {
    std::string s;
    // In 5 of 100 draws the list is very long, 300 to 1099 moves; otherwise it has 0 to 11.
    int n = rng.chance(5) ? 300 + rng.below(800) : rng.below(12);
    for (int i = 0; i < n; ++i) {
        // Every move brings its own leading space, so callers append the result directly after a
        // keyword, and an empty list adds nothing.
        s += ' ';
        // The other 30 percent send a knight back and forth between g8 and f6, by the parity of
        // the index. Legality is not checked, as illegal moves are part of the test.
        s += rng.chance(70) ? rng.pick(Moves) : (i % 2 ? "g8f6" : "f6g8");
    }
    return s;
}

std::string random_garbage(Rng& rng) {
    std::string s;
    // In 3 of 100 draws the line has 20000 to 219999 characters, to strain input buffers;
    // otherwise 0 to 79, so an empty line is possible.
    int n = rng.chance(3) ? 20000 + rng.below(200000) : rng.below(80);
    for (int i = 0; i < n; ++i) {
        // Mostly printable ASCII, 32 to 126, with some bytes from 1 to 255. Zero is left out
        // because save() writes commands as C strings and would cut the line there.
        int c = rng.chance(90) ? 32 + rng.below(95) : 1 + rng.below(255);
        // A line feed would split one command into two, and the saved list would no longer match
        // it entry by entry.
        if (c == '\n')
            c = ' ';
        s += char(c);
    }
    return s;
}

std::string random_words(Rng& rng) {
    std::string s;
    int n = 1 + rng.below(8);
    for (int i = 0; i < n; ++i) {
        if (i)
            s += rng.chance(10) ? "  \t" : " ";
        // Words and numbers are strung together without regard to grammar, so keywords turn up
        // without their arguments and arguments without their keywords.
        s += rng.chance(70) ? rng.pick(Words) : rng.pick(Numbers);
    }
    return s;
}

// A "go" that ends by itself, quickly, unless followed by "stop".
std::string random_go(Rng& rng, bool* open) {
    // Sets *open to true only for the two forms that wait for another command, "infinite" and
    // "ponder". The caller uses it to decide whether a "ponderhit" may go first.
    std::string s = "go";
    *open = false;
    switch (rng.below(9)) {
    case 0:
        s += " depth " + std::to_string(1 + rng.below(7));
        break;
    case 1:
        s += " nodes " + std::to_string(1 + rng.below(30000));
        break;
    case 2:
        s += " movetime " + std::to_string(rng.below(40));
        break;
    case 3:
        // The clock fields may hold anything, so a movetime is added to bound the search whatever
        // they say.
        s += " wtime " + std::string(rng.pick(Numbers)) + " btime " + rng.pick(Numbers) + " winc " +
             rng.pick(Numbers) + " movestogo " + rng.pick(Numbers) + " movetime 30";
        break;
    case 4:
        s += " infinite";
        *open = true;
        break;
    case 5:
        s += " ponder wtime 100 btime 100";
        *open = true;
        break;
    case 6:
        s += " depth 4 searchmoves" + random_moves(rng);
        break;
    case 7:
        s += " mate " + std::to_string(rng.below(4)) + " movetime 30";
        break;
    default:
        s += std::string(" perft ") + rng.pick(PerftDepths);
        break;
    }
    // The extra pair may contradict what came before, as in "go depth 3 infinite 10". *open keeps
    // its value regardless.
    if (rng.chance(10))
        s += std::string(" ") + rng.pick(Words) + " " + rng.pick(Numbers);
    return s;
}

// A round of commands. Searches are overtaken by "go", "ucinewgame", option changes and "quit" as often
// as they are stopped.
std::vector<std::string> make_round(Rng& rng, int count) {
    // Each of the count turns adds one command, or two when a "ponderhit" goes before a "go", and
    // a last "stop" may follow. The whole list is built before the engine starts, so its answers
    // cannot influence it.
    std::vector<std::string> cmds;
    auto add = [&](const std::string& cmd) { cmds.push_back(cmd); };
    bool open = false; // only the generator's own "go" commands say whether they end by themselves
    for (int i = 0; i < count; ++i) {
        // "go" has two of the twelve cases, so searches come up about twice as often as any other
        // single case.
        switch (rng.below(12)) {
        case 0:
            add("position fen " + random_fen(rng) + (rng.chance(50) ? " moves" + random_moves(rng) : ""));
            break;
        case 1:
            // Without the keyword the moves follow "startpos" directly, which tests how stray
            // words are handled.
            add("position startpos" + std::string(rng.chance(80) ? " moves" : "") + random_moves(rng));
            break;
        case 2:
            // Puts a random word where "fen" or "startpos" belongs; now and then it is the right
            // one.
            add(std::string("position ") + rng.pick(Words) + " " + random_fen(rng));
            break;
        case 3:
        case 4:
            // open describes the last "go" generated and is not cleared by a "stop", so the
            // "ponderhit" may also arrive when no search is running.
            if (open && rng.chance(50))
                add("ponderhit");
            add(random_go(rng, &open));
            break;
        case 5: {
            std::string value = rng.pick(OptionValues);
            // rfind at position 0 is a prefix test. The prefix has 9 characters, so with
            // STRESS_SHARED=/data the value "../shared/tablebases" becomes "/data/tablebases".
            // Only the leading one is replaced, also in values that list several paths.
            if (value.rfind("../shared", 0) == 0 && std::getenv("STRESS_SHARED"))
                value = std::getenv("STRESS_SHARED") + value.substr(9);
            // One time in ten the value is left out altogether, which is how a button option is
            // set.
            add(std::string("setoption name ") + rng.pick(Options) +
                (rng.chance(90) ? " value " + value : ""));
            break;
        }
        case 6:
            add(random_garbage(rng));
            break;
        case 7:
            add(random_words(rng));
            break;
        case 8:
            add(rng.chance(20) ? std::string("perft ") + rng.pick(PerftDepths)
                               : std::string(rng.pick(Words)));
            break;
        case 9:
            add(rng.chance(50) ? "stop" : "isready");
            break;
        case 10:
            add(rng.chance(50) ? "ponderhit" : "d");
            break;
        default:
            add("ucinewgame");
            break;
        }
    }
    if (rng.chance(50))
        add("stop"); // otherwise "quit" has to end the search
    return cmds;
}

// One engine process and the parent's ends of its three pipes. A descriptor of -1 means closed,
// which pump() and the final cleanup rely on. The texts collect everything the engine wrote during
// the round.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    std::string outText, errText;
};

// Starts the engine with its standard streams on pipes. A path that cannot be executed is not
// noticed here: the child exits with 127, and the caller finds its streams closed.
bool start(Child& c, const char* engine) {
    int i[2], o[2], e[2];
    if (pipe(i) || pipe(o) || pipe(e))
        return false;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(i[0], 0);
        dup2(o[1], 1);
        dup2(e[1], 2);
        // The child must drop its copy of the write end of its own input too, or it would never
        // see end of file there.
        for (int fd : {i[0], i[1], o[0], o[1], e[0], e[1]})
            close(fd);
        execl(engine, engine, static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent gives up the child's ends. While it held a write end of the output pipes, reading
    // them would not report end of file after the engine has gone.
    close(i[0]);
    close(o[1]);
    close(e[1]);
    c.in = i[1];
    c.out = o[0];
    c.err = e[0];
    // A blocking write to a full pipe could deadlock: the engine waits for its output to be read
    // while the driver waits for its input to be taken.
    fcntl(c.in, F_SETFL, O_NONBLOCK);
    return true;
}

// Writes pending input and drains both output streams until `want` appears in standard output after
// position `from`, the streams close, or the deadline passes. Returns true if `want` was seen.
bool pump(Child& c, std::string* pending, const char* want, std::size_t from, long long deadline) {
    while (true) {
        // The search starts at from, so an answer read before the current batch does not count.
        // Testing before polling also finds text that has already arrived.
        if (want && c.outText.find(want, from) != std::string::npos)
            return true;
        // Without a text to wait for, the work is done once everything pending is written.
        if (!want && pending->empty())
            return true;
        long long left = deadline - now_ms();
        if (left <= 0 || (c.out < 0 && c.err < 0))
            return false;
        // poll() ignores negative descriptors, which is how closed streams are left out. The input
        // is polled only while something is pending, since a pipe with room is ready at once and
        // the loop would spin.
        pollfd fds[3] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}, {pending->empty() ? -1 : c.in, POLLOUT, 0}};
        // Waits at most a second at a time and then checks the deadline again. An interrupted poll
        // leaves revents at zero, so the pass does nothing.
        if (poll(fds, 3, int(left > 1000 ? 1000 : left)) < 0 && errno != EINTR)
            return false;
        char buf[65536];
        for (int k = 0; k < 2; ++k) {
            int& fd = k == 0 ? c.out : c.err;
            // A hang-up must lead to a read as well: it returns what is left in the pipe first,
            // and then 0, which marks the end.
            if (fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0)
                    (k == 0 ? c.outText : c.errText).append(buf, std::size_t(n));
                else if (n == 0 || errno != EAGAIN) {
                    close(fd);
                    fd = -1;
                }
            }
        }
        // POLLERR means that the read end is closed. The write is tried anyway, so that its error
        // ends the sending.
        if (!pending->empty() && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(c.in, pending->data(), pending->size());
            // The pipe may take only a part; the rest stays for the next pass.
            if (n > 0)
                pending->erase(0, std::size_t(n));
            else if (n < 0 && errno != EAGAIN)
                pending->clear(); // the engine closed its input: it has died, which the caller sees
        }
    }
}

// Writes the commands actually sent, with the added "isready" and "quit", one to a line in the
// current directory. The reason is printed even when the file cannot be opened.
void save(const std::vector<std::string>& cmds, std::uint64_t seed, int round, const Child& c,
          const char* why) {
    char name[96];
    std::snprintf(name, sizeof name, "stress-%" PRIu64 "-%d.in", seed, round);
    if (std::FILE* f = std::fopen(name, "w")) {
        for (const std::string& s : cmds)
            std::fprintf(f, "%s\n", s.c_str());
        std::fclose(f);
    }
    std::printf("FAIL seed %" PRIu64 " round %d: %s (commands in %s)\n", seed, round, why, name);
    // Keeps the last 4000 bytes, as an engine may write a great deal before it fails.
    std::string tail = c.errText.size() > 4000 ? c.errText.substr(c.errText.size() - 4000) : c.errText;
    if (!tail.empty())
        std::printf("--- standard error (end) ---\n%s\n----\n", tail.c_str());
}

// Looks at the text because some sanitizer reports, such as the "runtime error:" lines, by default
// let the program carry on and exit with status 0.
bool stderr_reports_fault(const std::string& err) {
    return err.find("AddressSanitizer") != std::string::npos ||
           err.find("LeakSanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos ||
           err.find("ThreadSanitizer") != std::string::npos;
}

// One engine process: every few commands an "isready" must come back; at the end "quit" must end it.
bool run_round(const char* engine, std::uint64_t seed, int round, int count, int timeoutMs) {
    // The state depends on the seed and the round number alone, not on the rounds before it. The 1
    // added at the end gives seed 0, round 0 a state of 1 instead of zero.
    Rng rng{seed * 0x9E3779B97F4A7C15ULL + std::uint64_t(round) * 0xD1B54A32D192ED03ULL + 1};
    std::vector<std::string> cmds = make_round(rng, count);
    Child c;
    if (!start(c, engine)) {
        std::printf("cannot start %s\n", engine);
        return false;
    }
    std::vector<std::string> sent;
    const char* failure = nullptr;
    std::string pending;
    // Commands gather in pending and go out in one burst at the next check, so the engine often
    // has several waiting. The first failure ends the sending.
    for (std::size_t i = 0; i < cmds.size() && !failure; ++i) {
        sent.push_back(cmds[i]);
        pending += cmds[i] + "\n";
        // Checks after every fifth command and after the last: with 12 commands, at the indexes 4,
        // 9 and 11.
        if (i % 5 == 4 || i + 1 == cmds.size()) {
            sent.push_back("isready");
            pending += "isready\n";
            // Taken before anything of this batch is written, so that only later output is
            // searched.
            std::size_t from = c.outText.size();
            if (!pump(c, &pending, "readyok", from, now_ms() + timeoutMs))
                failure = c.out < 0 ? "engine died" : "no readyok: engine hangs";
        }
    }
    // The orderly end is tried only on an engine that still answers. After a failure the code goes
    // straight to waiting and, if need be, killing.
    if (!failure) {
        sent.push_back("quit");
        pending += "quit\n";
        pump(c, &pending, nullptr, 0, now_ms() + timeoutMs);
        // End of file follows the "quit", and -1 keeps pump() from polling the closed descriptor.
        close(c.in);
        c.in = -1;
        // Waits for a text the engine is not expected to print, so pump() goes on reading until
        // both streams close or time runs out. An engine blocked on a full output pipe could not
        // exit.
        pump(c, &pending, "\x01never", 0, now_ms() + timeoutMs); // drain until the engine closes
    }
    int status = 0;
    pid_t r = 0;
    // Asks every 10 ms, because a plain waitpid() has no time limit. r stays 0 while the engine is
    // running.
    for (long long until = now_ms() + timeoutMs;
         (r = waitpid(c.pid, &status, WNOHANG)) == 0 && now_ms() < until;)
        usleep(10000);
    // Declared out here because failure may point into it until save() has printed it.
    char why[128];
    // Still running after the wait: it is killed and then collected, so that no process is left
    // over for the next round.
    if (r == 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &status, 0);
        // An earlier reason is kept, since it is closer to the cause. The checks below follow the
        // same rule.
        if (!failure)
            failure = "did not exit after quit";
    } else if (!failure && WIFSIGNALED(status)) {
        std::snprintf(why, sizeof why, "killed by signal %d", WTERMSIG(status));
        failure = why;
    } else if (!failure && WEXITSTATUS(status) != 0) {
        std::snprintf(why, sizeof why, "exit status %d", WEXITSTATUS(status));
        failure = why;
    }
    // Comes after the draining, as a leak report is written only while the process exits.
    if (!failure && stderr_reports_fault(c.errText))
        failure = "sanitizer report";
    // Streams that pump() has closed are already -1 and are skipped.
    for (int fd : {c.in, c.out, c.err})
        if (fd >= 0)
            close(fd);
    if (failure) {
        save(sent, seed, round, c, failure);
        return false;
    }
    return true;
}

} // namespace

// Exits with 0 when no round failed, 1 when at least one did, and 2 when the engine argument is
// missing.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ENGINE [SEED [ROUNDS [COMMANDS_PER_ROUND]]]\n", argv[0]);
        return 2;
    }
    // Writing to an engine that has died then fails with an error instead of killing the driver.
    // An ignored signal stays ignored across exec, so the engine starts with SIGPIPE ignored too.
    std::signal(SIGPIPE, SIG_IGN);
    const char* engine = argv[1];
    std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 20;
    int count = argc > 4 ? std::atoi(argv[4]) : 60;
    const char* t = std::getenv("STRESS_TIMEOUT_MS");
    // This limit applies to each wait separately, not to the round as a whole, so a round may take
    // many times as long.
    int timeoutMs = t ? std::atoi(t) : 20000;
    int failures = 0;
    // A failed round does not stop the run; each one starts a fresh engine.
    for (int r = 0; r < rounds; ++r)
        failures += !run_round(engine, seed, r, count, timeoutMs);
    std::printf("%d of %d rounds failed (seed %" PRIu64 ")\n", failures, rounds, seed);
    return failures ? 1 : 0;
}
