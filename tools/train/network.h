#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "train/packed.h"

namespace vexmir {

// The float twin of the engine's network: 2 x 256 transformer outputs (side to move first) ->
// 32 -> 32 -> 1, every hidden activation clipped to [0, 1]. One float activation unit is 127 in the
// integer network; the output y is in units of NET_OUTPUT_SCALE raw engine values.
inline constexpr int NET_HALF = 256;
inline constexpr int NET_INPUTS = 2 * NET_HALF;
inline constexpr int NET_HIDDEN1 = 32;
inline constexpr int NET_HIDDEN2 = 32;
inline constexpr float NET_OUTPUT_SCALE = 600.0f;

// Ranges the integer file can hold: hidden weights are int8 with 64 steps per unit, output weights
// int8 with NET_OUTPUT_SCALE * 16 / 127 steps per unit, transformer weights int16 with 127 per unit.
inline constexpr float NET_HIDDEN_WEIGHT_MAX = 127.0f / 64.0f;
inline constexpr float NET_OUTPUT_WEIGHT_MAX = 127.0f * 127.0f / (NET_OUTPUT_SCALE * 16.0f);
inline constexpr float NET_FT_WEIGHT_MAX = 32767.0f / 127.0f;

struct FloatNet {
    // Rows of NET_HALF weights: the real features, then the factor features.
    std::vector<float> ft;
    std::vector<float> ftBias;           // NET_HALF
    std::vector<float> w1, b1;           // [NET_HIDDEN1][NET_INPUTS], NET_HIDDEN1
    std::vector<float> w2, b2;           // [NET_HIDDEN2][NET_HIDDEN1], NET_HIDDEN2
    std::vector<float> w3, b3;           // NET_HIDDEN2, 1
};

// Allocates and initialises a network from the seed; realRows false starts the king-specific rows
// at zero (for training the factor alone).
void net_init(FloatNet& net, std::uint64_t seed, bool realRows = true);

// Forward-pass state of one position, kept for the backward pass.
struct NetActivations {
    int count = 0;
    int features[2][TRAIN_MAX_ACTIVE];
    alignas(32) float acc[2][NET_HALF];   // before clipping
    alignas(32) float x[NET_INPUTS];      // clipped, side to move first
    int active[NET_INPUTS];               // with weights by input: the inputs not zero, in order
    int activeCount = 0;                  // how many inputs are not zero
    float z1[NET_HIDDEN1], h1[NET_HIDDEN1];
    float z2[NET_HIDDEN2], h2[NET_HIDDEN2];
    float y = 0;
};

// Asks the cache for the NET_HALF floats at row: a transformer row, or one perspective's gradient.
inline void prefetch_half_row(const float* row) {
    for (int j = 0; j < NET_HALF; j += 64 / int(sizeof(float)))
        __builtin_prefetch(row + j);
}

// The first dense layer's weights by input, [NET_INPUTS][NET_HIDDEN1], made from the network's
// after every change to them. With them the passes work only on the inputs that are not zero, about
// a tenth of them, and give the same floats bit for bit: every sum keeps its lane and its order, and
// an input of zero only ever adds a zero to a sum that is never -0.
struct WeightsByInput {
    std::vector<float> w1;
    void update(const FloatNet& net);
};

// y for a packed position; fills act. byInput, when given, must be up to date with net.
float net_forward(const FloatNet& net, const PackedPosition& pp, NetActivations& act,
                  const WeightsByInput* byInput = nullptr);

// Gradients of the dense layers, one set per thread. w1ByInput holds the first layer's gradient of
// passes made with weights by input, [NET_INPUTS][NET_HIDDEN1]; fold_by_input adds it to w1, once
// before the next reset.
struct DenseGrads {
    std::vector<float> w1, b1, w2, b2, w3, b3, ftBias;
    std::vector<float> w1ByInput;
    void reset();
    void fold_by_input();
};

// Back-propagates dL/dy: adds the dense layers' gradients to g and writes dL/d(accumulator) of both
// perspectives into dAcc (2 x NET_HALF; zero where the clip is flat). dActive is added to the
// gradient of every transformer output inside the clip: the weight of an L1 penalty on the
// activations, which keeps the engine's sparse first layer cheap. byInput: act comes from a forward
// pass with weights by input, and the first layer's gradient goes to g.w1ByInput.
void net_backward(const FloatNet& net, const NetActivations& act, float dy, DenseGrads& g, float* dAcc,
                  float dActive = 0.0f, bool byInput = false);

// Keeps every weight within what the integer file can hold.
void net_clip(FloatNet& net);

// Writes the engine's network file (exactly the engine's file size): factor rows folded into every
// king block, every weight rounded to its integer type. False when the file cannot be written.
bool net_export(const FloatNet& net, const char* path, const std::string& description);
// The same image in memory.
void net_export_image(const FloatNet& net, const std::string& description, std::vector<std::uint8_t>& out);

// Reads an engine network file back into a float network, so that a run can start from a shipped
// network instead of random weights: exporting the result gives the same weights again. The file
// holds each king block's rows folded; they are split into a factor row (their mean over the king
// squares) and the king-specific deltas from it, so that the decay of the real rows still pulls
// towards what the king placements share. False, with net unchanged, when the image is not a
// network file of this geometry.
bool net_import_image(const std::uint8_t* data, std::size_t size, FloatNet& net);
// The same from a file on disk.
bool net_import(const char* path, FloatNet& net);

} // namespace vexmir
