#include "control/settings.h"

namespace vexmir {

const char* const optTypeStr[5] = {"check", "spin", "button", "string", "combo"};

constinit EngineOption optionsMap[OPTION_COUNT + 1] = {};
constinit DelayedSettings delayedSettings{};
constinit Settings settings{};

void on_threads(EngineOption&) {}
void on_hash_size(EngineOption&) {}
void on_clear_hash(EngineOption&) {}
void on_large_pages(EngineOption&) {}
void on_tb_path(EngineOption&) {}
void on_tb_probe_depth(EngineOption&) {}
void on_tb_rule50(EngineOption&) {}
void on_tb_probe_limit(EngineOption&) {}
void on_tb_use_dtm(EngineOption&) {}
void on_book_file(EngineOption&) {}
void on_book_file2(EngineOption&) {}
void on_best_book_move(EngineOption&) {}
void on_book_depth(EngineOption&) {}
void options_init() {}
void options_free() {}
void option_set_text(EngineOption&, const char*) {}

} // namespace vexmir
