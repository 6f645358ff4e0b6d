#include "nnue/nnue.h"

#include <bit>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/bitboard.h"
#include "board/position.h"
#include "nnue/net_format.h"
#include "nnue/simd/simd.h"

#if defined(VEXMIR_BUNDLED_NET_NAME)
// The bundled network file, placed in read-only data by the generated embedding source.
extern "C" const std::uint8_t vexmirBundledNet[];
extern "C" const std::uint8_t vexmirBundledNetEnd[];
#endif

namespace vexmir {
namespace {

// Feature offset of a piece within a 641-wide king block, by perspective (0 white, 1 black) and
// piece code. Own pieces of type t use 1 + 128 (t - 1), opposing ones 65 + 128 (t - 1); kings and
// unused codes are 0, which the feature code skips.
// clang-format off
constexpr std::int32_t PieceToIndex[2][16] = {
    {0, 1, 129, 257, 385, 513, 0, 0, 0, 65, 193, 321, 449, 577, 0, 0},
    {0, 65, 193, 321, 449, 577, 0, 0, 0, 1, 129, 257, 385, 513, 0, 0},
};
// clang-format on

struct Mapping {
    void* start = nullptr;
    std::size_t length = 0;
};

constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;

// The feature-transformer block: 256 int16 biases followed by the 41,024 rows of 256 weights.
constinit Mapping ft_alloc{};
constinit std::int16_t* ft_biases = nullptr;
constinit std::int16_t* ft_weights = nullptr;
// The first hidden layer, whose inputs are mostly zero and visited sparsely, input-major: 32
// consecutive output weights per input. The second, whose inputs are mostly active and all taken, in
// the dense kernels' layout (dense_weight_index).
alignas(64) constinit std::int32_t hidden1_biases[NNUE_HIDDEN] = {};
alignas(64) constinit std::int8_t hidden1_weights[2 * NNUE_HALF * NNUE_HIDDEN] = {};
alignas(64) constinit std::int32_t hidden2_biases[NNUE_HIDDEN] = {};
alignas(64) constinit std::int8_t hidden2_weights[NNUE_HIDDEN * NNUE_HIDDEN] = {};
constinit std::int32_t output_biases = 0;
alignas(64) constinit std::int8_t output_weights[NNUE_HIDDEN] = {};
// Owned copy of the name of the network in use, or null.
constinit char* loadedFile = nullptr;

std::uint32_t read32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

bool bias_within(const std::uint8_t* p, std::int32_t limit) {
    std::int32_t b = std::int32_t(read32(p));
    return b >= -limit && b <= limit;
}

// A bias beyond its limit would overflow the layer sums or the evaluation's scaling, which no
// instruction set may be left to resolve its own way.
bool biases_are_bounded(const std::uint8_t* data) {
    for (int o = 0; o < NNUE_HIDDEN; ++o)
        if (!bias_within(data + NET_OFF_H1_BIASES + 4 * o, NET_HIDDEN_BIAS_LIMIT) ||
            !bias_within(data + NET_OFF_H2_BIASES + 4 * o, NET_HIDDEN_BIAS_LIMIT))
            return false;
    return bias_within(data + NET_OFF_OUT_BIAS, NET_OUTPUT_BIAS_LIMIT);
}

[[noreturn]] void fatal_no_memory() {
    std::printf("Could not allocate enough memory.\n");
    std::fflush(stdout);
    std::exit(1);
}

void allocate_ft_block(bool largePages) {
    if (ft_alloc.start)
        return;
    void* base = MAP_FAILED;
    std::uint8_t* start = nullptr;
    std::size_t length = 0;
    if (largePages) {
        length = NNUE_FT_BLOCK_SIZE + HUGE_PAGE - 1;
        base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base != MAP_FAILED) {
            auto addr = reinterpret_cast<std::uintptr_t>(base);
            start = reinterpret_cast<std::uint8_t*>((addr + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
#if defined(MADV_HUGEPAGE)
            // Only the whole huge pages inside the block can be backed by them.
            madvise(start, NNUE_FT_BLOCK_SIZE & ~(HUGE_PAGE - 1), MADV_HUGEPAGE);
#endif
        }
    }
    if (base == MAP_FAILED) {
        length = NNUE_FT_BLOCK_SIZE;
        base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            fatal_no_memory();
        start = static_cast<std::uint8_t*>(base);
    }
    ft_alloc = {base, length};
    ft_biases = reinterpret_cast<std::int16_t*>(start);
    ft_weights = reinterpret_cast<std::int16_t*>(start + 2 * NNUE_HALF);
}

void copy_int16(std::int16_t* dst, const std::uint8_t* src, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(dst, src, 2 * count);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            dst[i] = std::int16_t(std::uint16_t(src[2 * i] | src[2 * i + 1] << 8));
    }
}

// The file's 32 rows of 32 weights (output-major) in the dense layer's layout.
const std::uint8_t* read_dense_weights(std::int8_t* dst, const std::uint8_t* src) {
    for (int o = 0; o < NNUE_HIDDEN; ++o)
        for (int i = 0; i < NNUE_HIDDEN; ++i)
            dst[simd::dense_weight_index(i, o)] = std::int8_t(src[o * NNUE_HIDDEN + i]);
    return src + NNUE_HIDDEN * NNUE_HIDDEN;
}

const std::uint8_t* read_biases(std::int32_t* dst, const std::uint8_t* src) {
    for (int o = 0; o < NNUE_HIDDEN; ++o)
        dst[o] = std::int32_t(read32(src + 4 * o));
    return src + 4 * NNUE_HIDDEN;
}

void forget_loaded_file() {
    std::free(loadedFile);
    loadedFile = nullptr;
}

// Validates a complete file image and copies it into the weight memory.
bool load_image(const char* name, const std::uint8_t* data, std::size_t size, bool largePages) {
    if (!nnue_image_is_valid(data, size))
        return false;
    allocate_ft_block(largePages);
    copy_int16(ft_biases, data + NET_OFF_FT_BIASES, NNUE_HALF);
    copy_int16(ft_weights, data + NET_OFF_FT_WEIGHTS, std::size_t(NNUE_FEATURES) * NNUE_HALF);
    const std::uint8_t* p = read_biases(hidden1_biases, data + NET_OFF_H1_BIASES);
    p = nnue_read_hidden_weights(hidden1_weights, 2 * NNUE_HALF, p);
    p = read_biases(hidden2_biases, p);
    p = read_dense_weights(hidden2_weights, p);
    output_biases = std::int32_t(read32(p));
    std::memcpy(output_weights, p + 4, NNUE_HIDDEN);
    assert(p + 4 + NNUE_HIDDEN == data + NNUE_FILE_SIZE);
    loadedFile = strdup(name);
    if (!loadedFile)
        fatal_no_memory();
    return true;
}

enum LoadOutcome { LOAD_OK, LOAD_NOT_FOUND, LOAD_INVALID };

LoadOutcome load_file(const char* path, bool largePages) {
    if (loadedFile && std::strcmp(loadedFile, path) == 0)
        return LOAD_OK;
    forget_loaded_file();
    // Non-blocking, so that a FIFO or device named by the option cannot stall the open; only regular
    // files are accepted below.
    int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return LOAD_NOT_FOUND;
    struct stat before {};
    if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode) || before.st_size <= 0) {
        close(fd);
        return LOAD_INVALID;
    }
    std::size_t length = std::size_t(before.st_size);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return LOAD_INVALID;
    }
    madvise(map, length, MADV_RANDOM);
    struct stat after {};
    bool sized = fstat(fd, &after) == 0 && after.st_size == before.st_size;
    close(fd);
    // A file that changed size while being mapped could end before the mapping does: reading
    // there would fault, so only an unchanged size is trusted.
    bool ok = sized && load_image(path, static_cast<const std::uint8_t*>(map), length, largePages);
    munmap(map, length);
    return ok ? LOAD_OK : LOAD_INVALID;
}

const std::int16_t* feature_row(int perspective, int kingSq, int pc, int sq) {
    return ft_weights + std::size_t(nnue_feature_index(perspective, kingSq, pc, sq)) * NNUE_HALF;
}

void prefetch_row(const std::int16_t* row) {
    const char* p = reinterpret_cast<const char*>(row);
    for (int line = 0; line < 2 * NNUE_HALF; line += 64)
        __builtin_prefetch(p + line);
}

// Entries of the changed-piece records, read defensively: a count outside 0..3 would index past
// the three entries.
int dirty_count(const PlyState* r) {
    return r->dirtyCount < 0 ? 0 : r->dirtyCount > 3 ? 3 : r->dirtyCount;
}

struct FeatureDelta {
    // At most one removed and one added row per changed piece, and the refresh-or-update budget
    // allows at most (pieces - 2) < 64 changed pieces in total.
    const std::int16_t* removed[64];
    const std::int16_t* added[64];
    int removedCount = 0;
    int addedCount = 0;
};

void append_changes(FeatureDelta* d, const PlyState* r, int perspective, int kingSq) {
    for (int e = 0, n = dirty_count(r); e < n; ++e) {
        int pc = r->dirtyPiece[e] & 15;
        if (PieceToIndex[0][pc] == 0) // kings, and no piece at all
            continue;
        if (unsigned(r->dirtyFrom[e]) < 64 && d->removedCount < 64)
            d->removed[d->removedCount++] = feature_row(perspective, kingSq, pc, r->dirtyFrom[e]);
        if (unsigned(r->dirtyTo[e]) < 64 && d->addedCount < 64)
            d->added[d->addedCount++] = feature_row(perspective, kingSq, pc, r->dirtyTo[e]);
    }
}

void incremental_update(Position& pos, int perspective, PlyState* base) {
    int kingSq = king_square(pos, Color(perspective));
    PlyState* cur = pos.st;
    PlyState* next = base + 1;
    FeatureDelta first;
    append_changes(&first, next, perspective, kingSq);
    next->netAccumulatorState[perspective] = 1;
    cur->netAccumulatorState[perspective] = 1;
    simd::acc_update(next->netAccumulator[perspective], base->netAccumulator[perspective], first.removed,
                     first.removedCount, first.added, first.addedCount);
    if (next == cur)
        return;
    FeatureDelta rest;
    for (PlyState* r = next + 1; r <= cur; ++r)
        append_changes(&rest, r, perspective, kingSq);
    simd::acc_update(cur->netAccumulator[perspective], next->netAccumulator[perspective], rest.removed,
                     rest.removedCount, rest.added, rest.addedCount);
}

void update_perspective(Position& pos, int perspective) {
    PlyState* r = pos.st;
    if (r->netAccumulatorState[perspective] == 1)
        return;
    const int ownKing = make_piece(Color(perspective), KING);
    int budget = popcount(pos.typeMask[0]) - 2;
    for (;;) {
        std::uint8_t state = r->netAccumulatorState[perspective];
        if (state != 0) {
            if (state == 1)
                return incremental_update(pos, perspective, r);
            break;
        }
        if (r->dirtyPiece[0] == ownKing)
            break;
        budget -= dirty_count(r) + 1;
        if (budget < 0)
            break;
        --r;
    }
    nnue_refresh_accumulator(pos, perspective);
}

Value forward(const PlyState* st, Color us) {
    alignas(64) std::uint8_t input[2 * NNUE_HALF];
    alignas(64) std::uint8_t hidden1[NNUE_HIDDEN];
    alignas(64) std::uint8_t hidden2[NNUE_HIDDEN];
    std::uint64_t inputMask[8];
    simd::transform(st->netAccumulator[us], st->netAccumulator[~us], input, inputMask);
    simd::hidden_layer(hidden1_biases, hidden1_weights, input, inputMask, 8, hidden1);
    simd::dense_layer(hidden2_biases, hidden2_weights, hidden1, hidden2);
    return simd::output_layer(output_biases, output_weights, hidden2) / 16;
}

[[noreturn]] void fatal_not_loaded(const char* name) {
    std::printf("info string ERROR: The network file %s was not loaded successfully.\n"
                "info string ERROR: The default net can be downloaded from:\n"
                "info string ERROR: nowhere: Vexmir's default network is built into the engine, see its "
                "README; set EvalFile back to %s to use it.\n",
                name, NNUE_DEFAULT_EVAL_FILE);
    std::fflush(stdout);
    std::exit(1);
}

} // namespace

bool nnue_image_is_valid(const std::uint8_t* data, std::size_t size) {
    return size == NNUE_FILE_SIZE && read32(data + NET_OFF_VERSION) == NET_VERSION &&
           read32(data + NET_OFF_HASH) == NET_HASH &&
           read32(data + NET_OFF_DESCRIPTION_LENGTH) == NET_DESCRIPTION_LENGTH &&
           read32(data + NET_OFF_FT_HASH) == NET_FT_HASH &&
           read32(data + NET_OFF_HIDDEN_HASH) == NET_HIDDEN_HASH && biases_are_bounded(data);
}

int nnue_feature_index(int perspective, int kingSq, int pc, int sq) {
    return perspective == WHITE ? NNUE_KING_BLOCK * kingSq + PieceToIndex[0][pc] + sq
                                : NNUE_KING_BLOCK * (kingSq ^ 63) + PieceToIndex[1][pc] + (sq ^ 63);
}

const std::uint8_t* nnue_read_hidden_weights(std::int8_t* dst, int n, const std::uint8_t* src) {
    for (int o = 0; o < NNUE_HIDDEN; ++o)
        for (int i = 0; i < n; ++i)
            dst[i * NNUE_HIDDEN + o] = std::int8_t(src[o * n + i]);
    return src + NNUE_HIDDEN * n;
}

bool nnue_load(const char* path, bool largePages) {
    return load_file(path, largePages) == LOAD_OK;
}

bool nnue_load_buffer(const char* name, const std::uint8_t* data, std::size_t size, bool largePages) {
    if (loadedFile && std::strcmp(loadedFile, name) == 0)
        return true;
    forget_loaded_file();
    return load_image(name, data, size, largePages);
}

void nnue_apply_eval_file(const char* evalFile, bool largePages) {
    if (!evalFile || !*evalFile || std::strcmp(evalFile, "<empty>") == 0) {
        forget_loaded_file();
        return;
    }
    LoadOutcome outcome = load_file(evalFile, largePages);
#if defined(VEXMIR_BUNDLED_NET_NAME)
    // The default name need not exist in the working directory: the binary carries that network.
    if (outcome == LOAD_NOT_FOUND && std::strcmp(evalFile, VEXMIR_BUNDLED_NET_NAME) == 0 &&
        nnue_load_buffer(evalFile, vexmirBundledNet, std::size_t(vexmirBundledNetEnd - vexmirBundledNet),
                         largePages))
        outcome = LOAD_OK;
#endif
    if (outcome != LOAD_OK)
        fatal_not_loaded(evalFile);
}

const char* nnue_loaded_file() {
    return loadedFile;
}

void nnue_free() {
    forget_loaded_file();
    if (ft_alloc.start)
        munmap(ft_alloc.start, ft_alloc.length);
    ft_alloc = {};
    ft_biases = ft_weights = nullptr;
}

void nnue_prefetch_move(const Position& pos, Move m) {
    if (!loadedFile || move_type(m) == MOVE_CASTLING)
        return;
    const Square from = move_from(m), to = move_to(m);
    const int pc = pos.board[from] & 15;
    const Color us = color_of(Piece(pc));
    if (type_of(Piece(pc)) == KING) {
        for (Bitboard b = pos.typeMask[0] & ~pos.typeMask[KING] & ~square_bb(to); b;) {
            const int sq = pop_lowest(&b);
            prefetch_row(feature_row(us, to, pos.board[sq] & 15, sq));
        }
        return;
    }
    const int placed = move_type(m) == MOVE_PROMOTION ? int(make_piece(us, promotion_type(m))) : pc;
    const Square capsq = move_type(m) == MOVE_EN_PASSANT ? Square(to ^ 8) : to;
    const int captured = pos.board[capsq] & 15;
    for (int p = 0; p < 2; ++p) {
        const int kingSq = king_square(pos, Color(p));
        prefetch_row(feature_row(p, kingSq, placed, to));
        if (captured)
            prefetch_row(feature_row(p, kingSq, captured, capsq));
    }
}

void nnue_refresh_accumulator(Position& pos, int perspective) {
    int kingSq = king_square(pos, Color(perspective));
    const std::int16_t* rows[64];
    int count = 0;
    for (Bitboard b = pos.typeMask[0] & ~pos.typeMask[KING]; b;) {
        int sq = pop_lowest(&b);
        rows[count++] = feature_row(perspective, kingSq, pos.board[sq] & 15, sq);
    }
    // After a king move the rows are usually far from the core: asking for all of them before the
    // sum starts keeps many fetches in flight, where the sum's own loads would wait row by row.
    for (int i = 0; i < count; ++i)
        prefetch_row(rows[i]);
    PlyState* st = pos.st;
    st->netAccumulatorState[perspective] = 1;
    simd::acc_update(st->netAccumulator[perspective], ft_biases, nullptr, 0, rows, count);
}

void nnue_update_accumulators(Position& pos) {
    update_perspective(pos, WHITE);
    update_perspective(pos, BLACK);
}

Value nnue_evaluate(Position& pos) {
    assert(loadedFile && ft_biases);
    if (!ft_biases)
        return 0;
    nnue_update_accumulators(pos);
    return forward(pos.st, pos.toMove);
}

Value nnue_evaluate_fresh(Position& pos) {
    pos.st->netAccumulatorState[WHITE] = pos.st->netAccumulatorState[BLACK] = 2;
    return nnue_evaluate(pos);
}

NnueReport nnue_report(Position& pos) {
    NnueReport report;
    if (!loadedFile)
        return report;
    report.loaded = true;
    report.raw = nnue_evaluate_fresh(pos);
    return report;
}

} // namespace vexmir
