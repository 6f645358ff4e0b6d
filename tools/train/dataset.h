#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "train/packed.h"

namespace vexmir {

// Which positions of the games become training positions.
struct DataFilter {
    int skipPlies = 2;          // the first plies of every game (random opening moves)
    int maxScore = 6240;        // |score| above this (internal units; mates included) is left out
    bool skipInCheck = true;
    bool skipTactical = true;   // best move a capture or promotion: the score is not quiet
    bool mirror = false;        // add each training position without castling rights mirrored a-h
    int valPercent = 1;         // share of games held out for validation, by a hash of the game
    std::uint64_t maxPositions = 0; // 0 = all
};

// Training positions, with the a-h mirrors of those that have one implied rather than stored: a
// mirror costs one bit here instead of 32 bytes, which decides how large a corpus fits in memory.
// The set's entries are in the order a stored copy would have (each mirror right after its
// position); an entry is named by a code, its position's index shifted left once, plus one for the
// mirror.
struct TrainingSet {
    std::vector<PackedPosition> positions;
    std::vector<std::uint64_t> mirrored; // bit i: positions[i] is followed by its mirror
    std::size_t entries = 0;             // positions and mirrors

    TrainingSet() = default;
    explicit TrainingSet(std::vector<PackedPosition> plain); // no mirrors

    std::size_t size() const { return entries; }
    bool empty() const { return entries == 0; }
    bool has_mirror(std::size_t i) const { return mirrored[i >> 6] >> (i & 63) & 1; }
    void add(const PackedPosition& pp, bool withMirror);

    // The codes of all entries in set order; out takes size() of them.
    void fill_codes(std::vector<std::uint32_t>& out) const;
    // The entry of a code: the stored position, or its mirror made in scratch.
    const PackedPosition& entry(std::uint32_t code, PackedPosition& scratch) const;
};

// Why a position was left out of the data set.
enum SkipReason { SKIP_NO_SCORE, SKIP_OPENING_PLY, SKIP_SCORE_CAP, SKIP_IN_CHECK, SKIP_TACTICAL, SKIP_REASONS };

struct DataStats {
    std::uint64_t games = 0, positions = 0, kept = 0, damaged = 0;
    std::uint64_t skipped[SKIP_REASONS] = {}; // by SkipReason
};

// Game files (.vxg) named directly or found in named directories, in sorted order.
std::vector<std::string> list_game_files(const std::vector<std::string>& paths);

// Expands the games of the files into packed positions on threads, one file per task. Train and
// validation positions come from different games. Returns false when a file cannot be read.
// maxPositions counts mirrors as entries, as the trainer sees them.
bool load_dataset(const std::vector<std::string>& files, const DataFilter& filter, int threads,
                  TrainingSet& train, std::vector<PackedPosition>& validation, DataStats& stats);

// The scale K of p = 1 / (1 + exp(-score / K)) that best predicts the game results (least cross
// entropy), fitted on at most sample entries, evenly spaced.
double fit_score_scale(const TrainingSet& data, std::size_t sample = 2000000);

} // namespace vexmir
