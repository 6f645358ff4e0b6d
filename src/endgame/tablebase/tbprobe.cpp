#include "endgame/tablebase/tbprobe.h"

namespace vexmir {

int TB_MaxCardinality = 0;
int TB_MaxCardinalityDTM = 0;
bool TB_RootInTB = false;
bool TB_UseRule50 = true;
int TB_ProbeDepth = 0;
int TB_Cardinality = 0;
int TB_CardinalityDTM = 0;
constinit TBOptions tbOptions{};

void TB_init(const char*) {}
void TB_free() {}
void TB_release_mappings() {}

int TB_probe_wdl(Position&, int* success) {
    *success = 0;
    return 0;
}
int TB_probe_dtz(Position&, int* success) {
    *success = 0;
    return 0;
}
int probe_dtm_win(Position&, int* success) {
    *success = 0;
    return 0;
}
int probe_dtm_loss(Position&, int* success) {
    *success = 0;
    return 0;
}
void TB_print_display(Position&) {}

} // namespace vexmir
