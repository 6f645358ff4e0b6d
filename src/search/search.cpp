#include "search/search.h"

namespace vexmir {

std::atomic<std::uint64_t> breadcrumbs[1024];

Value search_PV(Position&, PlyState*, Value, Value, Depth) { return DRAW_VALUE; }
Value search_NonPV(Position&, PlyState*, Value, Depth, bool) { return DRAW_VALUE; }

} // namespace vexmir
