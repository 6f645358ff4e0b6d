/*
 * Turns files of self-play games into a training set and a list of validation positions, and reads
 * the set back position by position. In load_dataset, threads take file numbers from a shared
 * counter and load_file replays each game, filters its positions and keeps them in a store per
 * file; the stores are then moved into the TrainingSet in file order, so thread timing does not
 * affect the result. The set numbers packed positions first and store positions after them, and an
 * entry code is that number shifted left by one, with the low bit asking for the mirror.
 * fit_score_scale reads the finished set to fit scores to game results.
 */
#include "train/dataset.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "board/position.h"
#include "train/gamefile.h"

namespace vexmir {

// Replaces each directory by the .vxg files directly inside it and passes other paths through
// unchecked, so a missing file is reported only when it is loaded.
std::vector<std::string> list_game_files(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& p : paths) {
        struct stat st {};
        if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::vector<std::string> inDir;
            if (DIR* d = opendir(p.c_str())) {
                while (dirent* e = readdir(d)) {
                    const std::string name = e->d_name;
                    // The size test keeps size() - 4 from wrapping on short names and leaves out a
                    // file called just ".vxg".
                    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vxg") == 0)
                        inDir.push_back(p + "/" + name);
                }
                closedir(d);
            }
            // readdir gives no fixed order, and the order decides which games are kept when a
            // limit cuts the set short.
            std::sort(inDir.begin(), inDir.end());
            out.insert(out.end(), inDir.begin(), inDir.end());
        } else
            out.push_back(p);
    }
    return out;
}

// Members are initialised in the order the class declares them, so packed must be declared before
// the ones that read its size. The mirror bits are rounded up to whole words: 65 positions need 2.
TrainingSet::TrainingSet(std::vector<PackedPosition> plain)
    : packed(std::move(plain)), mirrored((packed.size() + 63) / 64, 0), count(packed.size()),
      entries(packed.size()) {}

// Registers the next position. Every 64th one starts a new word, so position 64 is bit 0 of word
// 1. A position with a mirror counts as two entries.
void TrainingSet::add_mirror_bit(bool withMirror) {
    const std::size_t i = count++;
    if ((i & 63) == 0)
        mirrored.push_back(0);
    mirrored[i >> 6] |= std::uint64_t(withMirror) << (i & 63);
    entries += 1 + std::size_t(withMirror);
}

// Must not be called after add_games has added a store: packed positions take the lowest numbers,
// so a later one would no longer match its mirror bit and would cut into the store's range.
void TrainingSet::add(const PackedPosition& pp, bool withMirror) {
    packed.push_back(pp);
    add_mirror_bit(withMirror);
}

// Takes over the store and keeps its leading positions until limit entries (0 means no limit) or
// TRAIN_MAX_POSITIONS is reached; the rest is truncated. Bit k of mirrors belongs to the store's
// position k.
void TrainingSet::add_games(GameStore store, const std::vector<std::uint64_t>& mirrors, std::uint64_t limit) {
    std::size_t n = 0;
    for (; n < store.size() && count < TRAIN_MAX_POSITIONS; ++n) {
        if (limit && entries >= limit)
            break;
        // With a limit of 101 and 100 entries present, the next position still fits but its mirror
        // does not, so it is added alone. The break above ensures that the subtraction cannot
        // wrap.
        const bool mirrorFits = !limit || limit - entries >= 2;
        add_mirror_bit((mirrors[n >> 6] >> (n & 63) & 1) && mirrorFits);
    }
    if (n == 0)
        return;
    if (n < store.size())
        store.truncate(n);
    // count has already grown by n, so count - n is the number of this store's first position.
    storeStart_.push_back(count - n);
    stores.push_back(std::move(store));
}

void TrainingSet::position(std::size_t i, PackedPosition& out, bool mirror) const {
    if (i < packed.size()) {
        if (mirror)
            mirror_packed(packed[i], out);
        else
            out = packed[i];
        return;
    }
    const std::size_t s = store_of(i);
    stores[s].position(i - storeStart_[s], out, mirror);
}

// Finds the last store that starts at or before i. With starts 10 and 25, position 24 gives store
// 0 and 25 gives store 1. Positions in packed must be handled before the call, since a number
// below the first start would wrap around.
std::size_t TrainingSet::store_of(std::size_t i) const {
    return std::size_t(std::upper_bound(storeStart_.begin(), storeStart_.end(), i) - storeStart_.begin()) - 1;
}

void TrainingSet::make_entries(const std::uint32_t* codes, std::size_t n, PackedPosition* out) const {
    // Groups of entries go through the steps of GameStore together; sixteen keep the core's misses
    // in flight without outgrowing its queue of them.
    constexpr std::size_t GROUP = 16;
    struct Pending {
        const GameStore* store; // null: a packed position
        std::size_t index, game;
        std::uint64_t plies;
        bool mirror;
    };
    Pending p[GROUP];
    for (std::size_t first = 0; first < n; first += GROUP) {
        // The last group may be shorter: 40 codes go through as 16, 16 and 8.
        const std::size_t m = std::min(GROUP, n - first);
        for (std::size_t k = 0; k < m; ++k) {
            // Code 7 is position 3, mirrored.
            const std::size_t i = codes[first + k] >> 1;
            p[k].mirror = codes[first + k] & 1;
            // A packed position needs just this one prefetch. The null store makes the next three
            // loops pass over it.
            if (i < packed.size()) {
                p[k].store = nullptr;
                p[k].index = i;
                __builtin_prefetch(&packed[i]);
                continue;
            }
            const std::size_t s = store_of(i);
            p[k].store = &stores[s];
            p[k].index = i - storeStart_[s];
            p[k].store->fetch_start(p[k].index);
        }
        // Each loop takes one step for the whole group, so memory requested for one entry can
        // arrive while the others are served. The order is fixed, since each step uses the
        // previous one's result; merging the loops would bring the waiting back.
        for (std::size_t k = 0; k < m; ++k)
            if (p[k].store)
                p[k].game = p[k].store->fetch_game(p[k].index);
        for (std::size_t k = 0; k < m; ++k)
            if (p[k].store)
                p[k].game = p[k].store->fetch_moves(p[k].index, p[k].game);
        for (std::size_t k = 0; k < m; ++k)
            if (p[k].store)
                p[k].plies = p[k].store->fetch_plies(p[k].game, p[k].index);
        for (std::size_t k = 0; k < m; ++k) {
            PackedPosition& o = out[first + k];
            if (p[k].store)
                p[k].store->make(p[k].game, p[k].index, p[k].plies, p[k].mirror, o);
            else if (p[k].mirror)
                mirror_packed(packed[p[k].index], o);
            else
                o = packed[p[k].index];
        }
    }
}

// Lists every entry once, in position order. If position 0 has a mirror and position 1 has none,
// the codes are 0, 1, 2. A position number must stay below 2^31 to fit a code.
void TrainingSet::fill_codes(std::vector<std::uint32_t>& out) const {
    out.resize(entries);
    std::size_t k = 0;
    for (std::size_t i = 0; i < count; ++i) {
        out[k++] = std::uint32_t(i << 1);
        if (has_mirror(i))
            out[k++] = std::uint32_t(i << 1 | 1);
    }
}

// Returns the stored position directly when it needs no work, otherwise builds it in scratch. The
// reference is therefore good only until scratch is reused or the set changes.
const PackedPosition& TrainingSet::entry(std::uint32_t code, PackedPosition& scratch) const {
    const std::size_t i = code >> 1;
    if (i < packed.size() && !(code & 1))
        return packed[i];
    position(i, scratch, code & 1);
    return scratch;
}

// Uses capacity rather than size, because reserved but unused room takes memory too.
std::size_t TrainingSet::bytes() const {
    std::size_t b = packed.capacity() * sizeof(PackedPosition) + mirrored.capacity() * sizeof(std::uint64_t) +
                    storeStart_.capacity() * sizeof(std::size_t) + stores.capacity() * sizeof(GameStore);
    for (const GameStore& g : stores)
        b += g.bytes();
    return b;
}

namespace {

// Spreads every input bit over the result, so consecutive game numbers give unrelated remainders.
// Each step can be reversed, so different inputs never collide.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB3F9A7AB8A93ull;
    return x ^ (x >> 33);
}

// What one file yields. Each result is filled by a single thread, so it needs no lock.
struct FileResult {
    GameStore train;
    std::vector<std::uint64_t> mirrors; // bit k: the train store's position k has a mirror
    std::vector<PackedPosition> validation;
    DataStats stats;
    bool ok = true;
};

void load_file(const std::string& path, const DataFilter& filter, FileResult& r) {
    // Hashes the file name without its directory, so moving the data keeps the same games in
    // validation. A path without a slash is hashed whole, since npos + 1 is 0.
    std::uint64_t fileHash = 1469598103934665603ull;
    for (char c : path.substr(path.find_last_of('/') + 1))
        fileHash = (fileHash ^ std::uint8_t(c)) * 1099511628211ull;
    // The games are read one at a time: a whole file's records beside its store would make the
    // files in flight on the loader's threads cost more than the set they add to.
    std::uint64_t gi = 0;
    const long read = game_scan_file(path.c_str(), [&](const GameRecord& g) {
        r.stats.games++;
        // Whole games are drawn, not positions, since positions of one game share a result and
        // resemble each other, which would make validation look too good. With valPercent 10,
        // remainders 0 to 9 go to validation.
        const bool val = mix(fileHash ^ gi) % 100 < std::uint64_t(filter.valPercent);
        if (!val)
            r.train.begin_game(g.result);
        const int visited = game_replay(g, [&](const ReplayedPosition& rp) {
            r.stats.positions++;
            int why = -1;
            // The first matching reason wins, so each position is counted once, as kept or under
            // one skip reason.
            if (rp.score == GAME_NO_SCORE)
                why = SKIP_NO_SCORE;
            else if (rp.ply < filter.skipPlies)
                why = SKIP_OPENING_PLY;
            else if (std::abs(int(rp.score)) > filter.maxScore)
                why = SKIP_SCORE_CAP;
            else if (filter.skipInCheck && in_check(*rp.pos))
                why = SKIP_IN_CHECK;
            else if (filter.skipTactical && is_capture_or_promotion(*rp.pos, rp.move))
                why = SKIP_TACTICAL;
            const bool keep = why < 0;
            if (keep)
                r.stats.kept++;
            else
                r.stats.skipped[why]++;
            if (!val) {
                // Skipped positions are passed on too, with keep false; only kept ones get a
                // number, which is why the mirror bit below is set under keep.
                r.train.add(*rp.pos, rp.move, rp.ply, keep, rp.score);
                if (keep) {
                    const std::size_t k = r.train.size() - 1;
                    if ((k & 63) == 0)
                        r.mirrors.push_back(0);
                    // Without castling rights the rules are symmetric under swapping the a- and
                    // h-files: the mirrored position has the same score and result and different
                    // network inputs.
                    if (filter.mirror && !rp.pos->st->castleRights)
                        r.mirrors[k >> 6] |= std::uint64_t(1) << (k & 63);
                }
            } else if (keep) {
                PackedPosition pp;
                pack_position(*rp.pos, pp);
                pp.score = rp.score;
                pp.ply = std::uint16_t(std::min(rp.ply, 65535));
                const bool white = rp.pos->toMove == WHITE;
                // The result is seen from the side to move: 2 for a win, 1 for a draw, 0 for a
                // loss. With Black to move after a Black win, both sides of the comparison are
                // false, which gives 2.
                pp.result = rp.result == RESULT_DRAW ? 1 : (rp.result == RESULT_WHITE_WIN) == white ? 2 : 0;
                r.validation.push_back(pp);
            }
            return true;
        });
        if (!val)
            r.train.end_game();
        // A replay that visits fewer positions than the record has plies marks the game as
        // damaged; the positions before that point stay in the result.
        if (visited < int(g.plies.size()))
            r.stats.damaged++;
        gi++;
    });
    if (read < 0) {
        // Drops whatever was gathered before the failure. The flag is cleared afterwards because a
        // fresh FileResult starts with ok true.
        r = FileResult{};
        r.ok = false;
        return;
    }
    // Growth left up to half of every vector unused; the merged set keeps the store as it is.
    r.train.truncate(r.train.size());
}

} // namespace

// Adds to train, validation and stats rather than replacing them. An unreadable file makes the
// return value false, but the other files are still merged. Files after the point where a limit
// stops the merge are left out of the statistics as well.
bool load_dataset(const std::vector<std::string>& files, const DataFilter& filter, int threads,
                  TrainingSet& train, std::vector<PackedPosition>& validation, DataStats& stats) {
    // Sized before the threads start, so no slot moves while they write.
    std::vector<FileResult> results(files.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back([&] {
            // The atomic increment gives each file number to exactly one thread.
            for (std::size_t i; (i = next++) < files.size();)
                load_file(files[i], filter, results[i]);
        });
    for (std::thread& t : pool)
        t.join();
    // The stores move into the set as they are, so the loader's peak is the set itself rather than
    // twice it; only the validation positions and the mirror bits are copied.
    std::size_t trainTotal = train.positions(), valTotal = validation.size();
    for (const FileResult& r : results) {
        trainTotal += r.train.size();
        valTotal += r.validation.size();
    }
    // The limit counts entries, and a set never has more positions than entries, so it is also an
    // upper bound for this reservation.
    if (filter.maxPositions)
        trainTotal = std::min<std::size_t>(trainTotal, filter.maxPositions);
    trainTotal = std::min(trainTotal, TRAIN_MAX_POSITIONS);
    train.mirrored.reserve((trainTotal + 63) / 64);
    validation.reserve(valTotal);
    bool ok = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        FileResult& r = results[i];
        if (!r.ok) {
            std::fprintf(stderr, "Unable to open file %s\n", files[i].c_str());
            ok = false;
            continue;
        }
        stats.games += r.stats.games;
        stats.positions += r.stats.positions;
        stats.kept += r.stats.kept;
        stats.damaged += r.stats.damaged;
        for (int k = 0; k < SKIP_REASONS; ++k)
            stats.skipped[k] += r.stats.skipped[k];
        train.add_games(std::move(r.train), r.mirrors, filter.maxPositions);
        validation.insert(validation.end(), r.validation.begin(), r.validation.end());
        // Frees this file's mirror bits and validation copies before the next file is merged.
        r = FileResult{};
        if (filter.maxPositions && train.size() >= filter.maxPositions)
            break;
        if (train.positions() >= TRAIN_MAX_POSITIONS) {
            std::fprintf(stderr, "The training set stops at %zu positions\n", TRAIN_MAX_POSITIONS);
            break;
        }
    }
    return ok;
}

// Finds the K for which 1 / (1 + exp(-score / K)) best predicts the game results, by the lowest
// mean cross-entropy over about sample entries. An empty set gives 400, and sample must not be 0.
double fit_score_scale(const TrainingSet& data, std::size_t sample) {
    if (data.empty())
        return 400.0;
    // Every step-th entry; a mirror has its position's score and result.
    const std::size_t step = std::max<std::size_t>(1, data.size() / sample);
    struct Sample {
        double score, target;
    };
    std::vector<Sample> picked;
    // entry counts the entries up to and including position i, and next is the next one wanted.
    // With step 2 and a mirror only on position 0, entries 0 and 2 are picked, which are positions
    // 0 and 1. At step 1 a mirrored position is picked twice and so weighs double.
    for (std::size_t i = 0, entry = 0, next = 0; i < data.positions(); ++i) {
        entry += 1 + std::size_t(data.has_mirror(i));
        for (; next < entry; next += step) {
            PackedPosition pp;
            data.position(i, pp);
            picked.push_back({double(pp.score), pp.result / 2.0});
        }
    }
    auto loss = [&](double k) {
        double sum = 0;
        for (const Sample& x : picked) {
            const double p = 1.0 / (1.0 + std::exp(-x.score / k));
            const double t = x.target;
            // The floor of 1e-12 keeps the logarithm finite when p rounds to 0 or 1.
            sum -= t * std::log(std::max(p, 1e-12)) + (1 - t) * std::log(std::max(1 - p, 1e-12));
        }
        return sum / double(picked.size());
    };
    // Golden-section search: the loss is unimodal in K over any sensible range.
    double lo = 50, hi = 3000;
    // g is about 0.618 and g * g equals 1 - g, so after each cut one of the two inner points is
    // already where the next step needs it. The first points are about 1177 and 1873.
    const double g = (std::sqrt(5.0) - 1) / 2;
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo), fa = loss(a), fb = loss(b);
    // Forty cuts shrink the range of 2950 to about 0.00001.
    for (int it = 0; it < 40; ++it) {
        // A lower loss at a puts the minimum below b, so the part above b is dropped and a becomes
        // the new b. Either branch computes just one new loss.
        if (fa < fb) {
            hi = b;
            b = a;
            fb = fa;
            a = hi - g * (hi - lo);
            fa = loss(a);
        } else {
            lo = a;
            a = b;
            fa = fb;
            b = lo + g * (hi - lo);
            fb = loss(b);
        }
    }
    return (lo + hi) / 2;
}

} // namespace vexmir
