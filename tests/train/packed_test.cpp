// Packed training positions: they keep the board, and the a-h mirror used for augmentation is the
// mirrored board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/position.h"
#include "control/startup.h"
#include "train/packed.h"
#include "train/selfplay.h"

namespace vexmir {
namespace {

PackedPosition packed(const char* fen) {
    tables_init();
    std::vector<PlyState> stack(2);
    Position pos;
    pos.st = stack.data();
    pos_set(pos, fen, false);
    PackedPosition pp;
    pack_position(pos, pp);
    return pp;
}

TEST(Packed, KeepsTheBoardAndMirrorsFiles) {
    struct Case {
        const char* fen;
        const char* packedFen; // what comes back: no castling or en passant
        const char* mirroredFen;
    };
    const Case cases[] = {
        {"r3k2r/pp3ppp/2n5/3q4/8/2N2N2/PP3PPP/R2QK2R b - - 3 14", "r3k2r/pp3ppp/2n5/3q4/8/2N2N2/PP3PPP/R2QK2R b - - 0 1",
         "r2k3r/ppp3pp/5n2/4q3/8/2N2N2/PPP3PP/R2KQ2R b - - 0 1"},
        {"8/5k2/8/2P5/8/8/1K6/8 w - - 0 60", "8/5k2/8/2P5/8/8/1K6/8 w - - 0 1", "8/2k5/8/5P2/8/8/6K1/8 w - - 0 1"},
    };
    for (const Case& c : cases) {
        const PackedPosition pp = packed(c.fen);
        EXPECT_EQ(packed_fen(pp), c.packedFen);
        PackedPosition m, back;
        mirror_packed(pp, m);
        EXPECT_EQ(packed_fen(m), c.mirroredFen);
        EXPECT_EQ(m.materialScale, pp.materialScale);
        mirror_packed(m, back);
        EXPECT_EQ(packed_fen(back), c.packedFen);
        // The mirrored position's features are those of the mirrored board.
        int fa[2][TRAIN_MAX_ACTIVE], fb[2][TRAIN_MAX_ACTIVE];
        EXPECT_EQ(packed_features(m, fa), packed_features(packed(c.mirroredFen), fb));
    }
}

} // namespace
} // namespace vexmir
