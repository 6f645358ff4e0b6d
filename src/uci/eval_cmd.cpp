/*
 * Evaluates one position several ways, classical with a trace, raw network and the engine's final
 * value, and prints them side by side in pawns. All evaluation is finished before the output lock
 * is taken, so the lock covers printing alone. The position's table pointers are swapped for
 * temporary ones at the start and put back at the end, which every path after the swap has to
 * reach.
 */
#include "uci/eval_cmd.h"

#include <cstdio>
#include <cstdlib>

#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "eval/trace.h"
#include "nnue/nnue.h"

namespace vexmir {

namespace {

// Indexed by term number, so the order has to follow the term enumeration.
constexpr const char* TermNames[TERM_NB] = {
    "Material", "Imbalance", "Contempt",    "Pawns",   "Knights", "Bishops", "Rooks",
    "Queens",   "Mobility",  "King safety", "Threats", "Passed",  "Space",   "Winnability",
};

// A double, so that dividing integer scores by it keeps the fraction. Middlegame and endgame
// columns share this one unit.
constexpr double PAWN_UNITS = PAWN_VALUE_EG;

void print_pair(Score s) {
    std::printf(" %6.2f %6.2f ", score_mg(s) / PAWN_UNITS, score_eg(s) / PAWN_UNITS);
}

void print_table(const EvalTrace& t) {
    std::printf("         Term    |    White      |    Black      |    Total\n"
                "                 |   MG     EG   |   MG     EG   |   MG     EG\n"
                " ----------------+---------------+---------------+---------------\n");
    for (int i = 0; i < TERM_NB; ++i) {
        std::printf(" %15s |", TermNames[i]);
        // Terms without a split by colour show dashes on both sides and only their total.
        if (t.totalOnly[i]) {
            std::printf("  ----   ----  |  ----   ----  |");
        } else {
            print_pair(t.side[i][WHITE]);
            std::printf("|");
            print_pair(t.side[i][BLACK]);
            std::printf("|");
        }
        print_pair(t.total[i]);
        std::printf("\n");
    }
    std::printf(" ----------------+---------------+---------------+---------------\n");
}

} // namespace

void eval_command(Position& pos) {
    // The interface position has no per-thread tables; bring temporary ones so that the command
    // neither depends on nor disturbs the search threads' caches.
    PawnHashEntry* const savedPawns = pos.pawnTable;
    MaterialEntry* const savedMaterial = pos.materialTable;
    auto* pawns = pawn_table_alloc();
    auto* material = static_cast<MaterialEntry*>(std::calloc(MATERIAL_TABLE_SIZE, sizeof(MaterialEntry)));
    // Nothing in the position has changed yet, so there is nothing to restore here; free accepts
    // the null pointer of whichever allocation failed.
    if (!pawns || !material) {
        std::free(pawns);
        std::free(material);
        std::printf("info string eval: not enough memory\n");
        std::fflush(stdout);
        return;
    }
    pos.pawnTable = pawns;
    pos.materialTable = material;

    EvalTrace trace;
    evaluate_classical_traced(pos, &trace);

    const NnueReport net = nnue_report(pos);
    bool usedNetwork = false;
    const Value v = evaluate_explained(pos, &usedNetwork);
    // The value is relative to the side to move and is negated for Black: -50 with Black to move
    // becomes +50 for White. sign does the same for the network figures below.
    const Value white = pos.toMove == WHITE ? v : -v;
    const int sign = pos.toMove == WHITE ? 1 : -1;

    flockfile(stdout);
    // A specialised endgame function replaces the sum of terms, so there is no table to show, just
    // the function's number.
    if (trace.endgameFunction) {
        std::printf("Classical evaluation by a specialised endgame function (%d)\n", trace.endgameFunction);
    } else {
        print_table(trace);
        std::printf("Phase %d, scale factor %d%s\n", trace.phase, trace.scaleFactor,
                    trace.lazyExit ? (trace.lazyExit == 1 ? ", lazy exit after the pawns"
                                                          : ", lazy exit before the threats")
                                   : "");
    }
    // The trace already holds White's view, so no sign is applied here.
    std::printf("Classical evaluation: %+.2f (white side)\n", trace.whiteValue / PAWN_UNITS);
    if (net.loaded) {
        std::printf("NNUE raw output:      %+.2f (white side)\n", sign * net.raw / PAWN_UNITS);
        std::printf("NNUE scaled value:    %+.2f (white side)\n",
                    sign * network_scale(pos, net.raw) / PAWN_UNITS);
    }
    // usedNetwork matters in hybrid mode alone, where the choice between the two evaluations is
    // made per position.
    const char* mode = "classical";
    if (eval_mode_in_use() == EVAL_PURE)
        mode = "network";
    else if (eval_mode_in_use() == EVAL_HYBRID)
        mode = usedNetwork ? "hybrid, network chosen" : "hybrid, classical chosen";
    std::printf("Final evaluation:     %+.2f (white side) [%s]\n", white / PAWN_UNITS, mode);
    std::fflush(stdout);
    funlockfile(stdout);

    // The saved pointers go back before the temporary tables are freed, so the position is never
    // left pointing at released memory.
    pos.pawnTable = savedPawns;
    pos.materialTable = savedMaterial;
    std::free(pawns);
    std::free(material);
}

} // namespace vexmir
