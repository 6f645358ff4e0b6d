#include "search/qsearch.h"

namespace vexmir {

Value qsearch_PV_true(Position&, PlyState*, Value, Value, Depth) { return DRAW_VALUE; }
Value qsearch_PV_false(Position&, PlyState*, Value, Value, Depth) { return DRAW_VALUE; }
Value qsearch_NonPV_true(Position&, PlyState*, Value, Depth) { return DRAW_VALUE; }
Value qsearch_NonPV_false(Position&, PlyState*, Value, Depth) { return DRAW_VALUE; }

} // namespace vexmir
