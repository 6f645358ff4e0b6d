/*
 * Exports a float network to an in-memory image, loads that into the engine, then runs both on the
 * same positions and reduces their differences to centipawn means and maxima.
 */
#include "train/netcompare.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "board/position.h"
#include "eval/evaluate.h"
#include "nnue/nnue.h"
#include "train/trainer.h"

namespace vexmir {

NetComparison compare_with_engine(const FloatNet& net, const std::vector<PackedPosition>& positions) {
    NetComparison c;
    std::vector<std::uint8_t> image;
    net_export_image(net, "comparison", image);
    // A fresh name each call: the loader skips a name it has loaded already.
    static int generation = 0;
    const std::string name = "<compare " + std::to_string(++generation) + ">";
    // On a failed load the caller gets loaded false and all figures zero.
    if (!nnue_load_buffer(name.c_str(), image.data(), image.size(), false))
        return c;
    c.loaded = true;
    std::vector<PlyState> stack(4);
    NetActivations act;
    double sumRaw = 0, sumValue = 0;
    for (const PackedPosition& pp : positions) {
        Position pos;
        pos.st = &stack[1];
        const std::string fen = packed_fen(pp);
        // Skipped positions stay out of c.positions, so the means cover only those evaluated.
        if (!fen_is_valid(fen.c_str(), nullptr))
            continue;
        pos_set(pos, fen.c_str(), false);
        const Value raw = nnue_evaluate_fresh(pos);
        const Value value = network_scale(pos, raw);
        const float y = net_forward(net, pp, act);
        constexpr double CP = 100.0 / PAWN_VALUE_EG;
        // y is scaled to raw engine units first: y = 0.5 stands for 300 raw. The sign is kept so
        // that a systematic bias shows up instead of being hidden by the absolute value.
        const double signedRaw = (double(raw) - double(y) * NET_OUTPUT_SCALE) * CP;
        const double dRaw = std::abs(signedRaw);
        const double dValue = std::abs(double(value) - engine_value(y, pp, true)) * CP;
        // Holds a running sum until the division after the loop.
        c.meanSignedRawCp += signedRaw;
        sumRaw += dRaw;
        sumValue += dValue;
        c.maxRawCp = std::max(c.maxRawCp, dRaw);
        c.maxValueCp = std::max(c.maxValueCp, dValue);
        c.positions++;
    }
    // With nothing evaluated the means stay zero, avoiding a division by zero.
    if (c.positions) {
        c.meanRawCp = sumRaw / double(c.positions);
        c.meanValueCp = sumValue / double(c.positions);
        c.meanSignedRawCp /= double(c.positions);
    }
    return c;
}

} // namespace vexmir
