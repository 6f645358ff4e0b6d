#include "eval/evaluate.h"

#include <cstdio>

namespace vexmir {

std::int32_t useNNUE = EVAL_CLASSICAL;

Value evaluate_classical(Position&) {
    return TEMPO_BONUS;
}

Value evaluate_network_scaled(Position& pos) {
    return evaluate_classical(pos);
}

std::int32_t eval_mode_in_use() {
    return EVAL_CLASSICAL;
}

Value evaluate(Position& pos) {
    return evaluate_classical(pos);
}

void eval_mode_line(char* buf, std::size_t size, const char*) {
    std::snprintf(buf, size, "info string Classical evaluation enabled.\n");
}

} // namespace vexmir
