#include "endgame/endgame.h"

namespace vexmir {

Key endgame_keys[ENDGAME_CODE_COUNT][2];
std::uint32_t KPKBitbase[KPK_INDEX_COUNT / 32];
int PushToEdges[64];
int PushToCorners[64];

const char* const endgame_codes[ENDGAME_CODE_COUNT] = {
    "KPk",  "KNNk",  "KNNkp", "KBNk",  "KRkp",  "KRkb",   "KRkn",    "KQkp",
    "KQkr", "KRPkr", "KRPkb", "KBPkb", "KBPkn", "KBPPkb", "KRPPkrp",
};

int EvaluateKPK(const Position&, Color) {
    return 0;
}
int EvaluateKNNK(const Position&, Color) {
    return 0;
}
int EvaluateKNNKP(const Position&, Color) {
    return 0;
}
int EvaluateKBNK(const Position&, Color) {
    return 0;
}
int EvaluateKRKP(const Position&, Color) {
    return 0;
}
int EvaluateKRKB(const Position&, Color) {
    return 0;
}
int EvaluateKRKN(const Position&, Color) {
    return 0;
}
int EvaluateKQKP(const Position&, Color) {
    return 0;
}
int EvaluateKQKR(const Position&, Color) {
    return 0;
}
int EvaluateKXK(const Position&, Color) {
    return 0;
}
int ScaleKRPKR(const Position&, Color) {
    return SCALE_NONE;
}
int ScaleKRPKB(const Position&, Color) {
    return SCALE_NONE;
}
int ScaleKBPKB(const Position&, Color) {
    return SCALE_NONE;
}
int ScaleKBPKN(const Position&, Color) {
    return SCALE_NONE;
}
int ScaleKBPPKB(const Position&, Color) {
    return SCALE_NONE;
}
int ScaleKRPPKRP(const Position&, Color) {
    return SCALE_NONE;
}
int ScaleKBPsK(const Position&, Color) {
    return SCALE_NONE;
}
int ScaleKQKRPs(const Position&, Color) {
    return SCALE_NONE;
}
int ScaleKPsK(const Position&, Color) {
    return SCALE_NONE;
}
int ScaleKPKP(const Position&, Color) {
    return SCALE_NONE;
}

const EndgameFunction endgame_funcs[ENDGAME_FUNC_COUNT] = {
    nullptr,      EvaluateKPK,  EvaluateKNNK, EvaluateKNNKP, EvaluateKBNK, EvaluateKRKP, EvaluateKRKB,
    EvaluateKRKN, EvaluateKQKP, EvaluateKQKR, EvaluateKXK,   ScaleKRPKR,   ScaleKRPKB,   ScaleKBPKB,
    ScaleKBPKN,   ScaleKBPPKB,  ScaleKRPPKRP, ScaleKBPsK,    ScaleKQKRPs,  ScaleKPsK,    ScaleKPKP,
};

void kpk_bitbase_init() {}
void endgame_keys_init() {}
void push_tables_init() {}
void endgame_init() {
    kpk_bitbase_init();
    endgame_keys_init();
    push_tables_init();
}

bool kpk_probe(Square, Square, Square, Color, bool) {
    return false;
}
int kpk_passes() {
    return 0;
}

} // namespace vexmir
