#pragma once

#include <cstdint>

#include "board/types.h"

namespace vexmir {

struct Position;

// An evaluation function returns a value for the strong side, signed for the side to move; a
// scaling function returns a factor for the endgame half (64 = normal, 0 = draw, 255 = no
// verdict). Both only read the position.
using EndgameFunction = int (*)(const Position& pos, Color strong);

inline constexpr int ENDGAME_FUNC_COUNT = 21;
inline constexpr int ENDGAME_CODE_COUNT = 15;
inline constexpr int SCALE_NONE = 255;

// Index 0 is empty; 1-10 evaluate, 11-20 scale.
extern const EndgameFunction endgame_funcs[ENDGAME_FUNC_COUNT];
// Material codes: capitals are the strong side, small letters the weak side.
extern const char* const endgame_codes[ENDGAME_CODE_COUNT];
// [code][0] = material key with White strong, [code][1] = with Black strong.
extern Key endgame_keys[ENDGAME_CODE_COUNT][2];

// KPK win bits, the pawn side seen as White with its pawn on files a-d.
inline constexpr int KPK_INDEX_COUNT = 196608;
extern std::uint32_t KPKBitbase[KPK_INDEX_COUNT / 32];

extern int PushToEdges[64];
extern int PushToCorners[64];
inline constexpr int PushClose[8] = {140, 120, 100, 80, 60, 40, 20, 0};
inline constexpr int PushAway[8] = {-20, 0, 20, 40, 60, 80, 100, 120};

// Start-up, after the bitboard tables: the bitbase, then the keys (need the material key
// table), then the push tables. endgame_init runs the three in that order.
void kpk_bitbase_init();
void endgame_keys_init();
void push_tables_init();
void endgame_init();

// Bitbase bit for a raw index (no normalisation): 1 when the pawn side wins.
inline bool kpk_bit(unsigned index) {
    return (KPKBitbase[index >> 5] >> (index & 31)) & 1;
}

// Probe with real squares: strong king, weak king, the strong side's pawn, the strong side and
// whether the weak side is to move. Mirrors and flips as needed.
bool kpk_probe(Square strongKing, Square weakKing, Square pawn, Color strong, bool weakToMove);

// Passes of the last bitbase construction, the final one changing nothing included.
int kpk_passes();

int EvaluateKPK(const Position& pos, Color strong);
int EvaluateKNNK(const Position& pos, Color strong);
int EvaluateKNNKP(const Position& pos, Color strong);
int EvaluateKBNK(const Position& pos, Color strong);
int EvaluateKRKP(const Position& pos, Color strong);
int EvaluateKRKB(const Position& pos, Color strong);
int EvaluateKRKN(const Position& pos, Color strong);
int EvaluateKQKP(const Position& pos, Color strong);
int EvaluateKQKR(const Position& pos, Color strong);
int EvaluateKXK(const Position& pos, Color strong);
int ScaleKRPKR(const Position& pos, Color strong);
int ScaleKRPKB(const Position& pos, Color strong);
int ScaleKBPKB(const Position& pos, Color strong);
int ScaleKBPKN(const Position& pos, Color strong);
int ScaleKBPPKB(const Position& pos, Color strong);
int ScaleKRPPKRP(const Position& pos, Color strong);
int ScaleKBPsK(const Position& pos, Color strong);
int ScaleKQKRPs(const Position& pos, Color strong);
int ScaleKPsK(const Position& pos, Color strong);
int ScaleKPKP(const Position& pos, Color strong);

} // namespace vexmir
