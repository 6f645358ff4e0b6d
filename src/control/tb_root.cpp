#include "control/tb_root.h"

namespace vexmir {

bool TB_setup_search(Position&, RootMove*, int) { return false; }
bool TB_root_probe_dtz(Position&, RootMove*, int) { return false; }
bool TB_root_probe_wdl(Position&, RootMove*, int) { return false; }
bool TB_root_probe_dtm(Position&, RootMove*, int) { return false; }
void TB_expand_mate(Position&, RootMove&) {}

} // namespace vexmir
