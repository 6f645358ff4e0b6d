#include "nnue/nnue.h"

namespace vexmir {

bool nnue_load(const char*, bool) { return false; }
bool nnue_load_buffer(const char*, const std::uint8_t*, std::size_t, bool) { return false; }
void nnue_apply_eval_file(const char*, bool) {}
const char* nnue_loaded_file() { return nullptr; }
void nnue_free() {}
std::int32_t nnue_evaluate(Position&) { return 0; }
void nnue_update_accumulators(Position&) {}
void nnue_refresh_accumulator(Position&, int) {}
std::int32_t nnue_evaluate_fresh(Position&) { return 0; }
NnueReport nnue_report(Position&) { return {}; }

} // namespace vexmir
