#include "train/network.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#if defined(__AVX__)
#include <immintrin.h>
#endif

#include "nnue/net_format.h"
#include "nnue/nnue.h"

namespace vexmir {
namespace {

float clip01(float v) {
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        p[k] = std::uint8_t(v >> (8 * k));
}

// The integer file's scales, shared by the export and the import. The engine shifts the hidden sums
// right by 6, which floors; half a step (32) in the bias turns that into rounding, so the integer
// layers carry no systematic downward bias. Raw output = out / 16 with out = bias + sum of
// (127 h) * weight, so one unit of y is NET_OUTPUT_SCALE raw values.
constexpr double FLOOR_COMPENSATION = 32.0;
constexpr double HIDDEN_BIAS_SCALE = 127.0 * 64.0;
constexpr double OUTPUT_SCALE = double(NET_OUTPUT_SCALE) * 16.0;

std::int32_t round_clamp(double v, double lo, double hi) {
    return std::int32_t(std::lround(std::clamp(v, lo, hi)));
}

static_assert(NET_HALF == NNUE_HALF && NET_HIDDEN1 == NNUE_HIDDEN && NET_HIDDEN2 == NNUE_HIDDEN);
static_assert(TRAIN_REAL_FEATURES == NNUE_FEATURES && TRAIN_KING_BLOCK == NNUE_KING_BLOCK);
static_assert(NET_INPUTS % 16 == 0 && NET_HIDDEN1 % 16 == 0, "the dense sums run in blocks of 16");

// start plus the sum of w[i] * x[i], n a multiple of 16, in sixteen partial sums: one running sum is
// a chain of dependent additions the compiler may not reorder, and that chain bounded the whole trainer.
float dot(const float* w, const float* x, int n, float start = 0.0f) {
    float part[16] = {};
    for (int i = 0; i < n; i += 16)
        for (int k = 0; k < 16; ++k)
            part[k] += w[i + k] * x[i + k];
    float s = start;
    for (float v : part)
        s += v;
    return s;
}

} // namespace

void WeightsByInput::update(const FloatNet& net) {
    w1.resize(std::size_t(NET_INPUTS) * NET_HIDDEN1);
    for (int o = 0; o < NET_HIDDEN1; ++o)
        for (int i = 0; i < NET_INPUTS; ++i)
            w1[std::size_t(i) * NET_HIDDEN1 + std::size_t(o)] = net.w1[std::size_t(o) * NET_INPUTS + std::size_t(i)];
}

void DenseGrads::fold_by_input() {
    for (int o = 0; o < NET_HIDDEN1; ++o)
        for (int i = 0; i < NET_INPUTS; ++i)
            w1[std::size_t(o) * NET_INPUTS + std::size_t(i)] +=
                w1ByInput[std::size_t(i) * NET_HIDDEN1 + std::size_t(o)];
}

void DenseGrads::reset() {
    w1.assign(std::size_t(NET_HIDDEN1) * NET_INPUTS, 0.0f);
    w1ByInput.assign(std::size_t(NET_INPUTS) * NET_HIDDEN1, 0.0f);
    b1.assign(NET_HIDDEN1, 0.0f);
    w2.assign(std::size_t(NET_HIDDEN2) * NET_HIDDEN1, 0.0f);
    b2.assign(NET_HIDDEN2, 0.0f);
    w3.assign(NET_HIDDEN2, 0.0f);
    b3.assign(1, 0.0f);
    ftBias.assign(NET_HALF, 0.0f);
}

void net_init(FloatNet& net, std::uint64_t seed, bool realRows) {
    std::mt19937_64 rng(seed);
    auto uniform = [&](float r) { return std::uniform_real_distribution<float>(-r, r)(rng); };
    net.ft.assign(std::size_t(TRAIN_ALL_FEATURES) * NET_HALF, 0.0f);
    // Real rows start small and random, the factor rows at zero: the factor learns what all king
    // placements share, the real rows the king-specific corrections.
    for (std::size_t i = 0; realRows && i < std::size_t(TRAIN_REAL_FEATURES) * NET_HALF; ++i)
        net.ft[i] = uniform(0.01f);
    // Without random real rows the units would start identical; the factor rows break the symmetry.
    for (std::size_t i = std::size_t(TRAIN_REAL_FEATURES) * NET_HALF; !realRows && i < net.ft.size(); ++i)
        net.ft[i] = uniform(0.01f);
    // Every transformer output starts inside the clip, so every unit receives gradient.
    net.ftBias.assign(NET_HALF, 0.5f);
    net.w1.resize(std::size_t(NET_HIDDEN1) * NET_INPUTS);
    for (float& w : net.w1)
        w = uniform(1.0f / std::sqrt(float(NET_INPUTS)));
    net.b1.assign(NET_HIDDEN1, 0.5f);
    net.w2.resize(std::size_t(NET_HIDDEN2) * NET_HIDDEN1);
    for (float& w : net.w2)
        w = uniform(1.0f / std::sqrt(float(NET_HIDDEN1)));
    net.b2.assign(NET_HIDDEN2, 0.5f);
    net.w3.resize(NET_HIDDEN2);
    for (float& w : net.w3)
        w = uniform(1.0f / std::sqrt(float(NET_HIDDEN2)));
    net.b3.assign(1, 0.0f);
    net_clip(net);
}

namespace {

// The rows of a set are scattered over the transformer's tens of megabytes, so each one read is a
// run of cache misses; fetching the rows a few features ahead overlaps them with the sums.
constexpr int ROW_PREFETCH_AHEAD = 4;

// Bit k: x[k] != 0, for sixteen floats. A list of the inputs that are not zero built one compare and
// branch at a time cost as much as the sums it saves.
inline unsigned nonzero_mask16(const float* x) {
#if defined(__AVX512F__)
    return _mm512_cmp_ps_mask(_mm512_loadu_ps(x), _mm512_setzero_ps(), _CMP_NEQ_UQ);
#elif defined(__AVX__)
    const __m256 zero = _mm256_setzero_ps();
    return unsigned(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(x), zero, _CMP_NEQ_UQ))) |
           unsigned(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(x + 8), zero, _CMP_NEQ_UQ))) << 8;
#else
    unsigned mask = 0;
    for (int k = 0; k < 16; ++k)
        mask |= unsigned(x[k] != 0.0f) << k;
    return mask;
#endif
}

} // namespace

float net_forward(const FloatNet& net, const PackedPosition& pp, NetActivations& act,
                  const WeightsByInput* byInput) {
    act.count = packed_features(pp, act.features);
    const float* ft = net.ft.data();
    for (int k = 0; k < ROW_PREFETCH_AHEAD && k < act.count; ++k)
        prefetch_half_row(ft + std::size_t(act.features[0][k]) * NET_HALF);
    for (int p = 0; p < 2; ++p) {
        // Every row enters as the export will write it, folded and rounded to 1/127, so the float
        // accumulator is the engine's integer one divided by 127.
        float* acc = act.acc[p];
        for (int j = 0; j < NET_HALF; ++j)
            acc[j] = std::nearbyint(net.ftBias[j] * 127.0f) * (1.0f / 127.0f);
        for (int k = 0; k < act.count; ++k) {
            // The rows after this one, and the other side's first ones near the end.
            const int ahead = k + ROW_PREFETCH_AHEAD;
            if (ahead < act.count)
                prefetch_half_row(ft + std::size_t(act.features[p][ahead]) * NET_HALF);
            else if (p == 0 && ahead - act.count < act.count)
                prefetch_half_row(ft + std::size_t(act.features[1][ahead - act.count]) * NET_HALF);
            const int f = act.features[p][k];
            const float* real = ft + std::size_t(f) * NET_HALF;
            const float* factor = ft + std::size_t(TRAIN_REAL_FEATURES + f % TRAIN_KING_BLOCK) * NET_HALF;
            for (int j = 0; j < NET_HALF; ++j)
                acc[j] += std::nearbyint((real[j] + factor[j]) * 127.0f) * (1.0f / 127.0f);
        }
        for (int j = 0; j < NET_HALF; ++j)
            act.x[p * NET_HALF + j] = clip01(acc[j]);
    }
    if (byInput) {
        // dot's sixteen partial sums for every output at once: input i goes to lane i % 16, and each
        // lane takes its inputs in order, as in dot, so the zeros left out change nothing.
        alignas(64) float lanes[16][NET_HIDDEN1] = {};
        int n = 0;
        for (int b = 0; b < NET_INPUTS; b += 16)
            for (unsigned mask = nonzero_mask16(act.x + b); mask; mask &= mask - 1)
                act.active[n++] = b + __builtin_ctz(mask);
        act.activeCount = n;
        for (int a = 0; a < act.activeCount; ++a) {
            const int i = act.active[a];
            const float xi = act.x[i];
            const float* w = byInput->w1.data() + std::size_t(i) * NET_HIDDEN1;
            float* lane = lanes[i % 16];
            for (int o = 0; o < NET_HIDDEN1; ++o)
                lane[o] += w[o] * xi;
        }
        for (int o = 0; o < NET_HIDDEN1; ++o) {
            float sum = 0.0f;
            for (int k = 0; k < 16; ++k)
                sum += lanes[k][o];
            act.z1[o] = sum + net.b1[o];
            act.h1[o] = clip01(act.z1[o]);
        }
    } else {
        int active = 0;
        for (int b = 0; b < NET_INPUTS; b += 16)
            active += __builtin_popcount(nonzero_mask16(act.x + b));
        act.activeCount = active;
        for (int o = 0; o < NET_HIDDEN1; ++o) {
            act.z1[o] = dot(net.w1.data() + std::size_t(o) * NET_INPUTS, act.x, NET_INPUTS) + net.b1[o];
            act.h1[o] = clip01(act.z1[o]);
        }
    }
    for (int o = 0; o < NET_HIDDEN2; ++o) {
        act.z2[o] = dot(net.w2.data() + std::size_t(o) * NET_HIDDEN1, act.h1, NET_HIDDEN1, net.b2[o]);
        act.h2[o] = clip01(act.z2[o]);
    }
    float y = net.b3[0];
    for (int i = 0; i < NET_HIDDEN2; ++i)
        y += net.w3[i] * act.h2[i];
    act.y = y;
    return y;
}

void net_backward(const FloatNet& net, const NetActivations& act, float dy, DenseGrads& g, float* dAcc,
                  float dActive, bool byInput) {
    float dz2[NET_HIDDEN2];
    g.b3[0] += dy;
    for (int i = 0; i < NET_HIDDEN2; ++i) {
        g.w3[i] += dy * act.h2[i];
        dz2[i] = act.z2[i] > 0.0f && act.z2[i] < 1.0f ? dy * net.w3[i] : 0.0f;
    }
    float dh1[NET_HIDDEN1] = {};
    for (int o = 0; o < NET_HIDDEN2; ++o) {
        if (dz2[o] == 0.0f)
            continue;
        g.b2[o] += dz2[o];
        const float* w = net.w2.data() + std::size_t(o) * NET_HIDDEN1;
        float* gw = g.w2.data() + std::size_t(o) * NET_HIDDEN1;
        for (int i = 0; i < NET_HIDDEN1; ++i) {
            gw[i] += dz2[o] * act.h1[i];
            dh1[i] += dz2[o] * w[i];
        }
    }
    alignas(32) float dx[NET_INPUTS] = {};
    alignas(64) float dz1s[NET_HIDDEN1];
    for (int o = 0; o < NET_HIDDEN1; ++o) {
        const float dz1 = act.z1[o] > 0.0f && act.z1[o] < 1.0f ? dh1[o] : 0.0f;
        dz1s[o] = dz1;
        if (dz1 == 0.0f)
            continue;
        g.b1[o] += dz1;
        const float* w = net.w1.data() + std::size_t(o) * NET_INPUTS;
        if (byInput) {
            for (int i = 0; i < NET_INPUTS; ++i)
                dx[i] += dz1 * w[i];
            continue;
        }
        float* gw = g.w1.data() + std::size_t(o) * NET_INPUTS;
        for (int i = 0; i < NET_INPUTS; ++i) {
            gw[i] += dz1 * act.x[i];
            dx[i] += dz1 * w[i];
        }
    }
    // By input, the gradient of every output at once for the inputs not zero; an output whose dz1
    // is zero adds a zero, as the full layer, which leaves it out, adds nothing.
    if (byInput)
        for (int a = 0; a < act.activeCount; ++a) {
            const int i = act.active[a];
            const float xi = act.x[i];
            float* gw = g.w1ByInput.data() + std::size_t(i) * NET_HIDDEN1;
            for (int o = 0; o < NET_HIDDEN1; ++o)
                gw[o] += dz1s[o] * xi;
        }
    for (int p = 0; p < 2; ++p)
        for (int j = 0; j < NET_HALF; ++j) {
            const float a = act.acc[p][j];
            const float d = a > 0.0f && a < 1.0f ? dx[p * NET_HALF + j] + dActive : 0.0f;
            dAcc[p * NET_HALF + j] = d;
            g.ftBias[j] += d;
        }
}

void net_clip(FloatNet& net) {
    for (float& w : net.w1)
        w = std::clamp(w, -NET_HIDDEN_WEIGHT_MAX, NET_HIDDEN_WEIGHT_MAX);
    for (float& w : net.w2)
        w = std::clamp(w, -NET_HIDDEN_WEIGHT_MAX, NET_HIDDEN_WEIGHT_MAX);
    for (float& w : net.w3)
        w = std::clamp(w, -NET_OUTPUT_WEIGHT_MAX, NET_OUTPUT_WEIGHT_MAX);
}

void net_export_image(const FloatNet& net, const std::string& description, std::vector<std::uint8_t>& out) {
    out.assign(NNUE_FILE_SIZE, 0);
    std::uint8_t* o = out.data();
    put32(o + NET_OFF_VERSION, NET_VERSION);
    put32(o + NET_OFF_HASH, NET_HASH);
    put32(o + NET_OFF_DESCRIPTION_LENGTH, NET_DESCRIPTION_LENGTH);
    std::memset(o + NET_OFF_DESCRIPTION, ' ', NET_DESCRIPTION_LENGTH);
    std::memcpy(o + NET_OFF_DESCRIPTION, description.data(),
                std::min<std::size_t>(description.size(), NET_DESCRIPTION_LENGTH));
    put32(o + NET_OFF_FT_HASH, NET_FT_HASH);
    auto put16 = [](std::uint8_t* p, std::int32_t v) {
        p[0] = std::uint8_t(v);
        p[1] = std::uint8_t(std::uint32_t(v) >> 8);
    };
    for (int j = 0; j < NET_HALF; ++j)
        put16(o + NET_OFF_FT_BIASES + 2 * j, round_clamp(127.0 * net.ftBias[j], -32767, 32767));
    for (int f = 0; f < TRAIN_REAL_FEATURES; ++f) {
        if (f % TRAIN_KING_BLOCK == 0)
            continue; // offset 0 of a king block is never an active feature
        const float* real = net.ft.data() + std::size_t(f) * NET_HALF;
        const float* factor = net.ft.data() + std::size_t(TRAIN_REAL_FEATURES + f % TRAIN_KING_BLOCK) * NET_HALF;
        std::uint8_t* row = o + NET_OFF_FT_WEIGHTS + std::size_t(f) * NET_HALF * 2;
        for (int j = 0; j < NET_HALF; ++j)
            put16(row + 2 * j, round_clamp(127.0 * (double(real[j]) + factor[j]), -32767, 32767));
    }
    put32(o + NET_OFF_HIDDEN_HASH, NET_HIDDEN_HASH);
    // Hidden layers: int32 biases at 127 * 64 per unit, int8 weights at 64 per unit, one row of
    // inputs per output neuron as the file stores them.
    // Beyond these limits the engine refuses the file.
    constexpr double HIDDEN_BIAS = NET_HIDDEN_BIAS_LIMIT, OUTPUT_BIAS = NET_OUTPUT_BIAS_LIMIT;
    for (int n = 0; n < NET_HIDDEN1; ++n)
        put32(o + NET_OFF_H1_BIASES + 4 * n,
              std::uint32_t(
                  round_clamp(HIDDEN_BIAS_SCALE * net.b1[n] + FLOOR_COMPENSATION, -HIDDEN_BIAS, HIDDEN_BIAS)));
    for (int i = 0; i < NET_HIDDEN1 * NET_INPUTS; ++i)
        o[NET_OFF_H1_WEIGHTS + i] = std::uint8_t(round_clamp(64.0 * net.w1[i], -127, 127));
    for (int n = 0; n < NET_HIDDEN2; ++n)
        put32(o + NET_OFF_H2_BIASES + 4 * n,
              std::uint32_t(
                  round_clamp(HIDDEN_BIAS_SCALE * net.b2[n] + FLOOR_COMPENSATION, -HIDDEN_BIAS, HIDDEN_BIAS)));
    for (int i = 0; i < NET_HIDDEN2 * NET_HIDDEN1; ++i)
        o[NET_OFF_H2_WEIGHTS + i] = std::uint8_t(round_clamp(64.0 * net.w2[i], -127, 127));
    put32(o + NET_OFF_OUT_BIAS, std::uint32_t(round_clamp(OUTPUT_SCALE * net.b3[0], -OUTPUT_BIAS, OUTPUT_BIAS)));
    for (int i = 0; i < NET_HIDDEN2; ++i)
        o[NET_OFF_OUT_WEIGHTS + i] = std::uint8_t(round_clamp(OUTPUT_SCALE / 127.0 * net.w3[i], -127, 127));
}

namespace {

std::int32_t get_int32(const std::uint8_t* p) {
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24);
}

float get_int16(const std::uint8_t* p) {
    return float(std::int16_t(std::uint16_t(p[0] | p[1] << 8)));
}

} // namespace

bool net_import_image(const std::uint8_t* data, std::size_t size, FloatNet& net) {
    if (!nnue_image_is_valid(data, size))
        return false;
    FloatNet in;
    net_init(in, 1);
    for (int j = 0; j < NET_HALF; ++j)
        in.ftBias[j] = get_int16(data + NET_OFF_FT_BIASES + 2 * j) / 127.0f;
    const std::uint8_t* rows = data + NET_OFF_FT_WEIGHTS;
    auto folded = [&](int f, int j) { return get_int16(rows + (std::size_t(f) * NET_HALF + j) * 2) / 127.0f; };
    std::vector<double> mean(NET_HALF);
    for (int offset = 1; offset < TRAIN_KING_BLOCK; ++offset) {
        std::fill(mean.begin(), mean.end(), 0.0);
        for (int king = 0; king < 64; ++king)
            for (int j = 0; j < NET_HALF; ++j)
                mean[j] += folded(king * TRAIN_KING_BLOCK + offset, j);
        float* factor = in.ft.data() + std::size_t(TRAIN_REAL_FEATURES + offset) * NET_HALF;
        for (int j = 0; j < NET_HALF; ++j)
            factor[j] = float(mean[j] / 64.0);
        for (int king = 0; king < 64; ++king) {
            const int f = king * TRAIN_KING_BLOCK + offset;
            float* real = in.ft.data() + std::size_t(f) * NET_HALF;
            for (int j = 0; j < NET_HALF; ++j)
                real[j] = folded(f, j) - factor[j];
        }
    }
    // Offset 0 of a king block is never active: its rows stay at zero, as the export leaves them.
    for (int king = 0; king < 64; ++king)
        std::fill_n(in.ft.data() + std::size_t(king) * TRAIN_KING_BLOCK * NET_HALF, NET_HALF, 0.0f);
    std::fill_n(in.ft.data() + std::size_t(TRAIN_REAL_FEATURES) * NET_HALF, NET_HALF, 0.0f);
    // The export added half a step to the hidden biases and scaled every layer; undo both.
    for (int n = 0; n < NET_HIDDEN1; ++n)
        in.b1[n] = float((get_int32(data + NET_OFF_H1_BIASES + 4 * n) - FLOOR_COMPENSATION) / HIDDEN_BIAS_SCALE);
    for (int i = 0; i < NET_HIDDEN1 * NET_INPUTS; ++i)
        in.w1[i] = float(std::int8_t(data[NET_OFF_H1_WEIGHTS + i])) / 64.0f;
    for (int n = 0; n < NET_HIDDEN2; ++n)
        in.b2[n] = float((get_int32(data + NET_OFF_H2_BIASES + 4 * n) - FLOOR_COMPENSATION) / HIDDEN_BIAS_SCALE);
    for (int i = 0; i < NET_HIDDEN2 * NET_HIDDEN1; ++i)
        in.w2[i] = float(std::int8_t(data[NET_OFF_H2_WEIGHTS + i])) / 64.0f;
    in.b3[0] = float(get_int32(data + NET_OFF_OUT_BIAS) / OUTPUT_SCALE);
    for (int i = 0; i < NET_HIDDEN2; ++i)
        in.w3[i] = float(std::int8_t(data[NET_OFF_OUT_WEIGHTS + i]) * 127.0 / OUTPUT_SCALE);
    net_clip(in);
    net = std::move(in);
    return true;
}

bool net_import(const char* path, FloatNet& net) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::vector<std::uint8_t> image(NNUE_FILE_SIZE + 1);
    const std::size_t n = std::fread(image.data(), 1, image.size(), f);
    std::fclose(f);
    return net_import_image(image.data(), n, net);
}

bool net_export(const FloatNet& net, const char* path, const std::string& description) {
    std::vector<std::uint8_t> image;
    net_export_image(net, description, image);
    const std::string tmp = std::string(path) + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < image.size()) {
        const ssize_t n = write(fd, image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        done += std::size_t(n);
    }
    const bool ok = fsync(fd) == 0 && close(fd) == 0 && rename(tmp.c_str(), path) == 0;
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

} // namespace vexmir
