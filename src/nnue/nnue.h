#pragma once

#include <cstddef>
#include <cstdint>

#include "board/types.h"

namespace vexmir {

struct Position;

// Network geometry. The file layout and every offset below follow from these numbers.
inline constexpr int NNUE_KING_BLOCK = 641;                // features per own-king square
inline constexpr int NNUE_FEATURES = 64 * NNUE_KING_BLOCK; // 41,024 per perspective
inline constexpr int NNUE_HALF = 256;                      // transformer outputs per perspective
inline constexpr int NNUE_HIDDEN = 32;                     // width of both hidden layers
inline constexpr std::size_t NNUE_FILE_SIZE = 21022697;    // exact size of a network file
inline constexpr std::size_t NNUE_FT_BLOCK_SIZE = 512 + 2 * std::size_t(NNUE_FEATURES) * NNUE_HALF;

// Option defaults. Without a committed network there is nothing to load, so the engine starts in
// classical mode with the "no file" text; cmake/embed.cmake defines VEXMIR_BUNDLED_NET_NAME when a
// network is bundled, and then the defaults are the hybrid mode with that network.
#if defined(VEXMIR_BUNDLED_NET_NAME)
inline constexpr const char* NNUE_DEFAULT_EVAL_FILE = VEXMIR_BUNDLED_NET_NAME;
inline constexpr const char* NNUE_MODE_COMBO = "Hybrid var Hybrid var Pure var Classical";
inline constexpr bool NNUE_HAS_BUNDLED_NET = true;
#else
inline constexpr const char* NNUE_DEFAULT_EVAL_FILE = "<empty>";
inline constexpr const char* NNUE_MODE_COMBO = "Classical var Hybrid var Pure var Classical";
inline constexpr bool NNUE_HAS_BUNDLED_NET = false;
#endif

// Loads the network file at path into the weight memory (allocated on first use, 2 MiB aligned
// and huge-page advised when largePages). Loading the name that is already loaded does nothing.
// Returns false when the file cannot be opened or mapped or is not a valid network; the previously
// loaded weights are then no longer in use (nnue_loaded_file() is null). Exits with status 1 when
// the weight memory cannot be allocated.
[[nodiscard]] bool nnue_load(const char* path, bool largePages);

// True when the image is a complete network file of this geometry, with its hidden biases within
// the bounds the layer sums need: the check every load makes before using the weights.
[[nodiscard]] bool nnue_image_is_valid(const std::uint8_t* data, std::size_t size);

// Loads a network from memory (the bundled copy, or a test's buffer) under the given name, with
// the same validation and once-only rule as nnue_load.
[[nodiscard]] bool nnue_load_buffer(const char* name, const std::uint8_t* data, std::size_t size,
                                    bool largePages);

// The network step of the delayed settings, for the current "EvalFile" text: "<empty>" unloads
// and is not an error; a name found on disk is loaded from there; the bundled network's default name
// falls back to the copy compiled into the binary. A file that cannot be loaded prints the three
// "info string ERROR" lines and exits with status 1.
void nnue_apply_eval_file(const char* evalFile, bool largePages);

// Name of the network in use, or null when none is loaded.
[[nodiscard]] const char* nnue_loaded_file();
[[nodiscard]] inline bool nnue_is_loaded() {
    return nnue_loaded_file() != nullptr;
}

// Releases the weight memory and the loaded name (shutdown).
void nnue_free();

// Network evaluation from the side to move's view (the raw output, before the evaluation entry's
// material scaling). Requires a loaded network and, from the last record with a valid accumulator
// (or one marked unusable, such as the records around the search root) to the current one, correct
// changed-piece records. Updates the accumulators of at most two plies.
[[nodiscard]] Value nnue_evaluate(Position& pos);

// Brings both perspectives' accumulators of the current ply up to date (the first step of
// nnue_evaluate).
void nnue_update_accumulators(Position& pos);

// Asks the memory for the feature rows that the child's accumulators will read once m (a legal move
// in pos, not yet made) is made: for a king move, every other man's row at the king's new square,
// which its side's refresh sums; else, for both sides, the rows of the man where it lands and of the
// man it takes. Does nothing for castling or without a loaded network.
void nnue_prefetch_move(const Position& pos, Move m);

// Recomputes one perspective's accumulator of the current ply from the board (0 white, 1 black).
void nnue_refresh_accumulator(Position& pos, int perspective);

// For positions whose ply stack carries no trusted history (the interface position after
// "position", a test's fresh pos_set): marks the current record unusable so that the accumulator
// is rebuilt from the board, then evaluates. Safe on any ply record.
[[nodiscard]] Value nnue_evaluate_fresh(Position& pos);

// Network numbers for the "eval" command, computed from the board alone (as nnue_evaluate_fresh).
// The scaled value and the hybrid choice belong to the evaluation entry.
struct NnueReport {
    bool loaded = false; // false: raw is 0
    Value raw = 0;       // nnue_evaluate, side to move's view
};
[[nodiscard]] NnueReport nnue_report(Position& pos);

// Input feature of a piece (not a king) of code pc on sq, for the perspective (0 white, 1 black)
// whose own king stands on kingSq. The trainer builds its inputs with the same function.
[[nodiscard]] int nnue_feature_index(int perspective, int kingSq, int pc, int sq);

// Reads 32 rows of n signed bytes from src and stores them transposed, as n groups of 32 (input-major);
// returns src + 32 n.
const std::uint8_t* nnue_read_hidden_weights(std::int8_t* dst, int n, const std::uint8_t* src);

} // namespace vexmir
