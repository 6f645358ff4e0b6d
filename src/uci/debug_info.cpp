/*
 * Prints the evaluation, tablebase, book, thread and hash setup as one block of lines, gated by a
 * single flag. debug_command switches the flag, and debug_search_info returns at once while it is
 * off. The block reads current engine state and changes none of it, while complaints about a bad
 * argument go to stderr, apart from the protocol output.
 */
#include "uci/debug_info.h"

#include <cstdio>
#include <cstring>

#include "book/polybook.h"
#include "control/settings.h"
#include "endgame/tablebase/tbprobe.h"
#include "eval/evaluate.h"
#include "nnue/nnue.h"

namespace vexmir {

bool uciDebug = false;

namespace {

// "<empty>" is the text setoption stores when a string option is given no value, so it counts as
// unset like null or "".
bool is_set(const char* text) {
    return text && *text && std::strcmp(text, "<empty>") != 0;
}

// The option text and the book state can differ: a path whose book is not enabled is reported as
// not in use.
void print_book(const char* label, const PolyBook& book, OptionIndex option) {
    const char* path = option_text(option);
    if (book.enabled)
        std::printf("info string debug %s %s, %llu entries\n", label, path,
                    static_cast<unsigned long long>(book.entryCount));
    else if (is_set(path))
        std::printf("info string debug %s %s not in use\n", label, path);
    else
        std::printf("info string debug %s none\n", label);
}

} // namespace

void debug_command(const char* args) {
    // The argument ends at the first blank; a trailing carriage return is already gone.
    const std::size_t n = std::strcspn(args, " \t");
    // Checking the length as well makes the match exact, so "o" and "only" are both refused.
    if (n == 2 && !std::strncmp(args, "on", 2))
        uciDebug = true;
    else if (n == 3 && !std::strncmp(args, "off", 3))
        uciDebug = false;
    else {
        std::fprintf(stderr, "Invalid debug argument: %s (on or off)\n", args);
        std::fflush(stderr);
    }
}

void debug_search_info() {
    if (!uciDebug)
        return;
    // Holding the stream lock keeps other threads' output from landing between these lines; it is
    // recursive, so the printf calls inside can take it again.
    flockfile(stdout);
    static const char* const modes[] = {"Hybrid", "Pure", "Classical"};
    const std::int32_t mode = eval_mode_in_use();
    const char* net = nnue_loaded_file();
    std::printf("info string debug evaluation %s, network %s\n",
                mode >= 0 && mode <= EVAL_CLASSICAL ? modes[mode] : "?", net ? net : "none");
    const char* tb = option_text(OPT_TB_PATH);
    if (is_set(tb))
        std::printf("info string debug tablebases %s, up to %d men, DTM up to %d men\n", tb,
                    TB_MaxCardinality, TB_MaxCardinalityDTM);
    else
        std::printf("info string debug tablebases none\n");
    print_book("book", polybook, OPT_BOOK_FILE);
    print_book("second book", polybook2, OPT_BOOK_FILE2);
    std::printf("info string debug threads %d, hash %d MB, show wdl %s\n", settings.threadCount,
                settings.hashSize, option_value(OPT_UCI_SHOW_WDL) ? "on" : "off");
    std::fflush(stdout);
    funlockfile(stdout);
}

} // namespace vexmir
