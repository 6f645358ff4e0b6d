#include "control/iterdeep.h"

#include <cstdio>

namespace vexmir {

Value base_ct = 0;

void mainthread_search() {}
void thread_search(SearchThread&) {}
void uci_print_pv(SearchThread&, Depth, Value, Value) {}

const char* uci_value(char* buf, Value v) {
    if (v > 31753 || v < -31753)
        std::snprintf(buf, 24, "mate %d", ((v > 0 ? 32001 : -32000) - v) / 2);
    else
        std::snprintf(buf, 24, "cp %d", v * 100 / 208);
    return buf;
}

} // namespace vexmir
