/*
 * Gives tests a position that owns its memory and a reader for files of perft counts. A
 * TestPosition is filled from the text that follows the word "position" in a UCI command, and set
 * can refill the same record later.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/position.h"
#include "control/startup.h"
#include "test_files.h"
#include "uci/position_cmd.h"

namespace vexmir {

// A position with its own stack, set up through the position command.
struct TestPosition {
    PositionRecord rec;
    explicit TestPosition(const std::string& command) {
        tables_init();
        if (!position_record_alloc(rec, 256, 10000))
            std::abort();
        set(command);
    }
    ~TestPosition() { position_record_free(rec); }
    // The destructor frees rec, so a copy must not exist to free it a second time.
    TestPosition(const TestPosition&) = delete;
    TestPosition& operator=(const TestPosition&) = delete;
    void set(const std::string& command) {
        // The copy gives position a zero-terminated buffer it may write to, leaving the caller's
        // string unchanged.
        std::vector<char> text(command.begin(), command.end());
        text.push_back(0);
        position(rec, text.data());
    }
    Position& pos() { return rec.pos; }
    std::string fen() const {
        char buf[FEN_BUFFER_SIZE];
        pos_fen(rec.pos, buf);
        return buf;
    }
};

struct PerftCase {
    std::string fen;
    std::vector<std::uint64_t> counts; // counts[d - 1] for depth d
};

// Reads "<fen> ;D1 n ;D2 n ..." lines.
inline std::vector<PerftCase> read_perft_file(const std::string& path) {
    std::vector<PerftCase> cases;
    std::FILE* f = std::fopen(path.c_str(), "r");
    // A file that cannot be opened looks the same as one without cases, so callers that need cases
    // must check for an empty result.
    if (!f)
        return cases;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        std::string s(line);
        std::size_t semi = s.find(';');
        if (semi == std::string::npos)
            continue;
        PerftCase c;
        c.fen = s.substr(0, semi);
        while (!c.fen.empty() && c.fen.back() == ' ')
            c.fen.pop_back();
        // Visits each semicolon in turn: ";D1 20 ;D2 400" gives counts {20, 400}. The parsed d is
        // not stored, so the file has to list depths from 1 without gaps.
        for (std::size_t p = semi; p != std::string::npos; p = s.find(';', p + 1)) {
            unsigned long long n = 0;
            int d = 0;
            if (std::sscanf(s.c_str() + p, ";D%d %llu", &d, &n) == 2)
                c.counts.push_back(n);
        }
        cases.push_back(c);
    }
    std::fclose(f);
    return cases;
}

// Positions with published perft counts, below test_files_dir().
inline constexpr const char* PerftFile = "positions/perft.epd";

inline std::string perft_file() {
    return test_file(PerftFile);
}

} // namespace vexmir
