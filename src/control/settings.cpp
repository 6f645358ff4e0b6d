/*
 * Defines the engine's option table and turns option values into effects on the rest of the
 * engine. Start-up fills every value from its row's default and then runs the handlers, so the
 * same handlers serve defaults and later changes. A handler reads the new value from its row, so
 * the value must be stored before the handler is called. Some handlers act at once on the
 * tablebases, books or hash, while others leave a request in delayedSettings. Text values are heap
 * copies owned by their rows.
 */
#include "control/settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "book/polybook.h"
#include "control/search_launch.h"
#include "endgame/tablebase/tbprobe.h"
#include "nnue/nnue.h"

namespace vexmir {

// The order must follow OptionType, since the type is the index: OPTION_COMBO is 4 and gives
// "combo".
const char* const optTypeStr[5] = {"check", "spin", "button", "string", "combo"};

// clang-format off
constinit EngineOption optionsMap[OPTION_COUNT + 1] = {
    {.name = "Contempt", .type = OPTION_SPIN, .defaultInt = 24, .minInt = -100, .maxInt = 100},
    {.name = "Analysis Contempt", .type = OPTION_COMBO, .defaultText = "Off var Off var White var Black"},
    {.name = "Threads", .type = OPTION_SPIN, .defaultInt = 1, .minInt = 1, .maxInt = 512,
     .changeHandler = on_threads},
    {.name = "Hash", .type = OPTION_SPIN, .defaultInt = 16, .minInt = 1, .maxInt = 33554432,
     .changeHandler = on_hash_size},
    {.name = "Clear Hash", .type = OPTION_BUTTON, .changeHandler = on_clear_hash},
    {.name = "Ponder", .type = OPTION_CHECK, .defaultInt = 0},
    {.name = "MultiPV", .type = OPTION_SPIN, .defaultInt = 1, .minInt = 1, .maxInt = 500},
    {.name = "Move Overhead", .type = OPTION_SPIN, .defaultInt = 10, .minInt = 0, .maxInt = 5000},
    {.name = "Slow Mover", .type = OPTION_SPIN, .defaultInt = 100, .minInt = 10, .maxInt = 1000},
    {.name = "nodestime", .type = OPTION_SPIN, .defaultInt = 0, .minInt = 0, .maxInt = 10000},
    {.name = "UCI_AnalyseMode", .type = OPTION_CHECK, .defaultInt = 0},
    {.name = "UCI_Chess960", .type = OPTION_CHECK, .defaultInt = 0},
    {.name = "QuarnixPath", .type = OPTION_STRING, .defaultText = "<empty>", .changeHandler = on_tb_path},
    {.name = "QuarnixProbeDepth", .type = OPTION_SPIN, .defaultInt = 1, .minInt = 1, .maxInt = 100},
    {.name = "Quarnix50MoveRule", .type = OPTION_CHECK, .defaultInt = 1},
    {.name = "QuarnixProbeLimit", .type = OPTION_SPIN, .defaultInt = 7, .minInt = 0, .maxInt = 7},
    {.name = "QuarnixUseDTM", .type = OPTION_CHECK, .defaultInt = 1},
    {.name = "BookFile", .type = OPTION_STRING, .defaultText = "<empty>", .changeHandler = on_book_file},
    {.name = "BookFile2", .type = OPTION_STRING, .defaultText = "<empty>", .changeHandler = on_book_file2},
    {.name = "BestBookMove", .type = OPTION_CHECK, .defaultInt = 1, .changeHandler = on_best_book_move},
    {.name = "BookDepth", .type = OPTION_SPIN, .defaultInt = 255, .minInt = 1, .maxInt = 255,
     .changeHandler = on_book_depth},
    {.name = "EvalFile", .type = OPTION_STRING, .defaultText = NNUE_DEFAULT_EVAL_FILE},
    {.name = "Use NNUE", .type = OPTION_COMBO, .defaultText = NNUE_MODE_COMBO},
    {.name = "LargePages", .type = OPTION_CHECK, .defaultInt = 1, .changeHandler = on_large_pages},
    {.name = "UCI_ShowWDL", .type = OPTION_CHECK, .defaultInt = 0},
    {},
};
// clang-format on

constinit DelayedSettings delayedSettings{};
// Starts with hashSize 0, which on_clear_hash and search_clear both test before touching any
// table.
constinit Settings settings{};

void on_threads(EngineOption& option) {
    delayedSettings.threadCount = option.value;
}
void on_hash_size(EngineOption& option) {
    delayedSettings.hashSize = option.value;
}
void on_large_pages(EngineOption& option) {
    delayedSettings.largePages = option.value != 0;
}

// Unlike the hash size handler, this one acts immediately when a table exists. options_init calls
// it too, although a button has no value.
void on_clear_hash(EngineOption&) {
    // Before the first allocation the pending start-up clear covers it.
    if (settings.hashSize != 0)
        search_clear();
}

// The pointer passed on is the row's own buffer, which the next set_text on this row frees.
void on_tb_path(EngineOption& option) {
    TB_init(option.textValue);
}

void on_book_file(EngineOption& option) {
    pb_init(polybook, option.textValue);
}
void on_book_file2(EngineOption& option) {
    pb_init(polybook2, option.textValue);
}
void on_best_book_move(EngineOption& option) {
    useBestBookMove = option.value != 0;
}
// The value is taken as stored; the bounds 1 to 255 stand in the table row and are not checked
// here.
void on_book_depth(EngineOption& option) {
    maxBookDepth = option.value;
}

namespace {

// Takes a length because the text of a string_view need not end in a null. Running out of memory
// ends the process, so callers need no error path.
void set_text(EngineOption& option, const char* text, std::size_t length) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) {
        std::fputs("Could not allocate enough memory.\n", stdout);
        std::exit(1);
    }
    // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
    for (std::size_t i = 0; i < length; ++i)
        copy[i] =
            option.type == OPTION_COMBO ? char(std::tolower(static_cast<unsigned char>(text[i]))) : text[i];
    copy[length] = '\0';
    // Freed only after the copy is complete, so text may point into the old value. On first use
    // the pointer is null and free does nothing.
    std::free(option.textValue);
    option.textValue = copy;
}

} // namespace

// Neither runs the row's handler nor checks a combo against its allowed values; both are left to
// the caller.
void option_set_text(EngineOption& option, std::string_view text) {
    set_text(option, text.data(), text.size());
}

void options_init() {
    for (EngineOption* o = optionsMap; o->name; ++o) {
        if (o->type == OPTION_CHECK || o->type == OPTION_SPIN) {
            o->value = o->defaultInt;
        } else if (o->type == OPTION_STRING) {
            set_text(*o, o->defaultText, std::strlen(o->defaultText));
        } else if (o->type == OPTION_COMBO) {
            // The default text carries the allowed values after the first " var".
            const char* var = std::strstr(o->defaultText, " var");
            // For "Off var Off var White var Black" the first " var" is at offset 3, so "Off" is
            // copied and stored as "off".
            set_text(*o, o->defaultText,
                     var ? std::size_t(var - o->defaultText) : std::strlen(o->defaultText));
        }
    }
    // A separate pass, so that a handler can read any other row and find its default already set.
    for (EngineOption* o = optionsMap; o->name; ++o)
        if (o->changeHandler)
            o->changeHandler(*o);
}

// Clearing the pointer makes a second call harmless, but option_text returns null from here on.
void options_free() {
    for (EngineOption* o = optionsMap; o->name; ++o) {
        std::free(o->textValue);
        o->textValue = nullptr;
    }
}

} // namespace vexmir
