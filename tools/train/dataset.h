#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "train/gamestore.h"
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
// mirror costs one bit here instead of a position. The positions are either packed as they are (sets
// that callers make) or, as the loader keeps them, games in a GameStore, one store per file, which
// holds a position in a few bytes and makes it when it is drawn. The set's entries are in the order a
// stored copy would have (each mirror right after its position); an entry is named by a code, its
// position's index shifted left once, plus one for the mirror.
struct TrainingSet {
    std::vector<PackedPosition> packed;  // positions 0 .. packed.size() - 1
    std::vector<GameStore> stores;       // the positions after them, store by store
    std::vector<std::uint64_t> mirrored; // bit i: position i is followed by its mirror
    std::size_t count = 0;               // positions
    std::size_t entries = 0;             // positions and mirrors

    TrainingSet() = default;
    explicit TrainingSet(std::vector<PackedPosition> plain); // no mirrors

    std::size_t size() const { return entries; }
    std::size_t positions() const { return count; }
    bool empty() const { return entries == 0; }
    bool has_mirror(std::size_t i) const { return mirrored[i >> 6] >> (i & 63) & 1; }
    // A packed position; only before the first store.
    void add(const PackedPosition& pp, bool withMirror);
    // A store's positions, each followed by its mirror where its bit in mirrors says so, as far as
    // limit entries allow (0: no limit); a limit that falls between a position and its mirror keeps
    // the position alone. The store gives back what it does not need.
    void add_games(GameStore store, const std::vector<std::uint64_t>& mirrors, std::uint64_t limit);

    // Position i, or its mirror, as the loader packed it.
    void position(std::size_t i, PackedPosition& out, bool mirror = false) const;
    // The codes of all entries in set order; out takes size() of them.
    void fill_codes(std::vector<std::uint32_t>& out) const;
    // The entry of a code: the stored position, or the position or mirror made in scratch.
    const PackedPosition& entry(std::uint32_t code, PackedPosition& scratch) const;
    // The entries of n codes into out, made together so that their reads of memory overlap: a
    // position drawn from a large set is a few cache misses one after another, which one at a time
    // would cost more than making it.
    void make_entries(const std::uint32_t* codes, std::size_t n, PackedPosition* out) const;
    // The memory the positions and mirror bits hold.
    std::size_t bytes() const;

private:
    std::vector<std::size_t> storeStart_; // the index of each store's first position

    void add_mirror_bit(bool withMirror);
    std::size_t store_of(std::size_t i) const;
};

// Codes are 32 bits, the position's index and the mirror bit.
inline constexpr std::size_t TRAIN_MAX_POSITIONS = std::size_t(1) << 31;

// Why a position was left out of the data set.
enum SkipReason { SKIP_NO_SCORE, SKIP_OPENING_PLY, SKIP_SCORE_CAP, SKIP_IN_CHECK, SKIP_TACTICAL, SKIP_REASONS };

struct DataStats {
    std::uint64_t games = 0, positions = 0, kept = 0, damaged = 0;
    std::uint64_t skipped[SKIP_REASONS] = {}; // by SkipReason
};

// Game files (.vxg) named directly or found in named directories, in sorted order.
std::vector<std::string> list_game_files(const std::vector<std::string>& paths);

// Reads the games of the files on threads, one file per task, and keeps their training positions as
// games and their validation positions packed. Train and validation positions come from different
// games. Returns false when a file cannot be read. maxPositions counts mirrors as entries, as the
// trainer sees them; the set stops at TRAIN_MAX_POSITIONS positions.
bool load_dataset(const std::vector<std::string>& files, const DataFilter& filter, int threads,
                  TrainingSet& train, std::vector<PackedPosition>& validation, DataStats& stats);

// The scale K of p = 1 / (1 + exp(-score / K)) that best predicts the game results (least cross
// entropy), fitted on at most sample entries, evenly spaced.
double fit_score_scale(const TrainingSet& data, std::size_t sample = 2000000);

} // namespace vexmir
