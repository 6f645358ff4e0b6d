#include "uci/eval_cmd.h"

#include <cstdio>

#include "eval/evaluate.h"

namespace vexmir {

void eval_command(Position&) {
    std::printf("info string eval is not available yet\n");
}

} // namespace vexmir
