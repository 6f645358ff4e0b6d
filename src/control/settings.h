#pragma once

#include <cstdint>
#include <string_view>

namespace vexmir {

// The option table lives at this layer (not in uci/) so that the search, the time manager and the
// thread pool can read option values without including the front end.

enum OptionType : std::int32_t { OPTION_CHECK, OPTION_SPIN, OPTION_BUTTON, OPTION_STRING, OPTION_COMBO };

// Type names as the "uci" listing prints them, indexed by OptionType.
extern const char* const optTypeStr[5];

struct EngineOption;
// Called with the row after every successful change and once at start-up.
using OptionHandler = void (*)(EngineOption& option);

struct EngineOption {
    const char* name = nullptr; // null in the row that ends the table; matched ignoring case
    std::int32_t type = OPTION_CHECK;
    std::int32_t defaultInt = 0; // check (0/1) and spin
    std::int32_t minInt = 0;
    std::int32_t maxInt = 0;
    // String default; for combos the default followed by " var <allowed>" for each allowed value.
    const char* defaultText = nullptr;
    OptionHandler changeHandler = nullptr;
    std::int32_t value = 0;    // current value of check and spin options
    char* textValue = nullptr; // owned copy: string value, or the combo value in lower case
};

// Rows of optionsMap in listing order.
enum OptionIndex : std::int32_t {
    OPT_CONTEMPT,
    OPT_ANALYSIS_CONTEMPT,
    OPT_THREADS,
    OPT_HASH,
    OPT_CLEAR_HASH,
    OPT_PONDER,
    OPT_MULTI_PV,
    OPT_MOVE_OVERHEAD,
    OPT_SLOW_MOVER,
    OPT_NODES_TIME,
    OPT_UCI_ANALYSE_MODE,
    OPT_UCI_CHESS960,
    OPT_TB_PATH,
    OPT_TB_PROBE_DEPTH,
    OPT_TB_50_MOVE_RULE,
    OPT_TB_PROBE_LIMIT,
    OPT_TB_USE_DTM,
    OPT_BOOK_FILE,
    OPT_BOOK_FILE2,
    OPT_BEST_BOOK_MOVE,
    OPT_BOOK_DEPTH,
    OPT_EVAL_FILE,
    OPT_USE_NNUE,
    OPT_LARGE_PAGES,
    OPT_UCI_SHOW_WDL,
    OPTION_COUNT
};

// The table, terminated by a row without a name at index OPTION_COUNT.
extern EngineOption optionsMap[OPTION_COUNT + 1];

inline std::int32_t option_value(OptionIndex i) {
    return optionsMap[i].value;
}
// Never null once options_init has run.
inline const char* option_text(OptionIndex i) {
    return optionsMap[i].textValue;
}

// What the options ask for; applied by process_delayed_settings.
struct DelayedSettings {
    std::int32_t hashSize = 0; // MB
    std::int32_t threadCount = 0;
    bool largePages = false;
    bool clearHash = false; // a clear was requested while no table existed
};

// What is in force. hashSize 0 means no transposition table exists yet.
struct Settings {
    std::int32_t hashSize = 0;
    std::int32_t threadCount = 0;
    bool largePages = false;
};

extern DelayedSettings delayedSettings;
extern Settings settings;

// Row handlers. Those for the expensive options only record the wish in delayedSettings.
void on_threads(EngineOption& option);
void on_hash_size(EngineOption& option);
void on_clear_hash(EngineOption& option);
void on_large_pages(EngineOption& option);
void on_tb_path(EngineOption& option);
void on_book_file(EngineOption& option);
void on_book_file2(EngineOption& option);
void on_best_book_move(EngineOption& option);
void on_book_depth(EngineOption& option);

// Start-up: values from the defaults, then every handler called once with its row.
void options_init();
// Shutdown: frees the text values (string and combo).
void options_free();

// Replaces the text value of a string or combo row with a copy of text (lower-cased for combos).
void option_set_text(EngineOption& option, std::string_view text);

} // namespace vexmir
