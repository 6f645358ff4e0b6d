#pragma once

#include <cstddef>
#include <cstdint>

#include "board/types.h"

namespace vexmir {

struct Position;

// Evaluation mode in force, set between searches by the option handling.
inline constexpr std::int32_t EVAL_HYBRID = 0;
inline constexpr std::int32_t EVAL_PURE = 1;
inline constexpr std::int32_t EVAL_CLASSICAL = 2;
extern std::int32_t useNNUE;

inline constexpr Value TEMPO_BONUS = 28;

// The static evaluation used by the search: side-to-move relative, damped by the fifty-move
// counter and within +-TB_WIN_BOUND. Needs pos.pawnTable and pos.materialTable.
Value evaluate(Position& pos);

// Prepares the evaluation of the position after m (legal in pos, not yet made): in the network modes,
// asks the memory for the weights the child's evaluation will read.
void evaluate_prefetch(const Position& pos, Move m);

// evaluate, also telling whether the network's value was taken (for "eval").
Value evaluate_explained(Position& pos, bool* usedNetwork);

// The hand-written evaluation alone: side-to-move relative, tempo included, not damped.
Value evaluate_classical(Position& pos);

// The network's value as the entry uses it: raw output scaled by material, plus tempo.
Value evaluate_network_scaled(Position& pos);
// The same scaling for a raw network output already computed.
Value network_scale(const Position& pos, Value raw);

// The material factor of network_scale: the raw output is multiplied by it and divided by
// NETWORK_SCALE_DIVISOR. The trainer learns through the same factor.
inline constexpr int NETWORK_SCALE_DIVISOR = 1024;
int network_material_factor(const Position& pos);
// The same factor from the material alone: both sides' non-pawn material (the sum of their
// NonPawnPieceValue halves) and the number of pawns on the board.
int network_material_factor(int nonPawnMaterial, int pawns);

// The mode that evaluate really applies: without a loaded network it is EVAL_CLASSICAL
// whatever useNNUE says.
std::int32_t eval_mode_in_use();

// The line announcing the evaluation mode at search start, with its "\n", written into buf
// (NUL-terminated, truncated to size). evalFile is the current network option text.
void eval_mode_line(char* buf, std::size_t size, const char* evalFile);

} // namespace vexmir
