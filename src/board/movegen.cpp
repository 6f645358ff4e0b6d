#include "board/movegen.h"

namespace vexmir {

ScoredMove* generate_captures(const Position&, ScoredMove* list) { return list; }
ScoredMove* generate_quiets(const Position&, ScoredMove* list) { return list; }
ScoredMove* generate_non_evasions(const Position&, ScoredMove* list) { return list; }
ScoredMove* generate_quiet_checks(const Position&, ScoredMove* list) { return list; }
ScoredMove* generate_evasions(const Position&, ScoredMove* list) { return list; }
ScoredMove* generate_legal(const Position&, ScoredMove* list) { return list; }

} // namespace vexmir
