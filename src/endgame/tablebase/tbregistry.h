#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "board/types.h"
#include "endgame/tablebase/tbindex.h"

namespace vexmir {

// Table kinds, an index everywhere in the tablebase code.
enum TBKind : int { TB_WDL = 0, TB_DTM = 1, TB_DTZ = 2 };
inline constexpr const char* tbSuffix[3] = {".rtbw", ".rtbm", ".rtbz"};

// Fields shared by PieceEntry and PawnEntry; always their first member, so a pointer to the head
// converts to the whole entry (withPawns tells which).
struct TBEntryHead {
    Key key = 0; // material key as the name reads (first side of the name as White)
    const std::uint8_t* mapBase[3] = {};
    std::uint64_t mapBytes[3] = {};
    std::atomic<std::uint8_t> loaded[3] = {}; // mapped and decoding tables built
    std::uint8_t pieceTotal = 0;              // kings included
    std::uint8_t sameBothSides = 0;
    std::uint8_t withPawns = 0;
    std::uint8_t dtmPresent = 0;
    std::uint8_t dtzPresent = 0;
    std::uint8_t kingPairCoding = 0; // pawnless: every piece but the kings has a twin
    // With pawns: pawns of the leading colour (fewer pawns, White on a tie) and of the other colour.
    std::uint8_t pawnCounts[2] = {};
    std::uint8_t dtmNoMaps = 0;
    std::uint8_t dtmFlipped = 0;       // pawn DTM file written with the colours exchanged
    std::uint8_t pieceCounts[16] = {}; // per piece code, as the name reads
    char name[16] = {};
};

// A value map of a DTM or DTZ file: first value and length, in the map's units.
struct TBValueMap {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

struct PieceEntry {
    TBEntryHead head;
    IndexCoder wdlCoder[2];
    IndexCoder dtmCoder[2];
    IndexCoder dtzCoder[1];
    const std::uint8_t* dtmValueMap = nullptr; // 16-bit little-endian values
    TBValueMap dtmMapStart[1][2][2] = {};
    const std::uint8_t* dtzValueMap = nullptr; // 8- or 16-bit values by flags bit 4
    TBValueMap dtzMapStart[1][4] = {};
    std::uint8_t dtzFlagBytes[1] = {};
};

struct PawnEntry {
    TBEntryHead head;
    IndexCoder wdlCoder[8];  // [file a-d] side 0, then [file a-d] side 1
    IndexCoder dtmCoder[12]; // [rank 2-7] side 0, then side 1
    IndexCoder dtzCoder[4];
    const std::uint8_t* dtmValueMap = nullptr;
    TBValueMap dtmMapStart[6][2][2] = {};
    const std::uint8_t* dtzValueMap = nullptr;
    TBValueMap dtzMapStart[4][4] = {};
    std::uint8_t dtzFlagBytes[4] = {};
};

// Uniform view of an entry's per-kind records.
struct TBTables {
    IndexCoder* coder = nullptr; // sub-tables of side 0, then those of side 1 (not for DTZ)
    int subTables = 0;
    const std::uint8_t* valueMap = nullptr;
    TBValueMap* mapStart = nullptr;    // DTM: [sub][side][2]; DTZ: [sub][4]
    std::uint8_t* flagBytes = nullptr; // DTZ only
};
TBTables tb_tables(TBEntryHead& entry, TBKind kind);

inline constexpr int TB_HASH_SIZE = 4096;
struct TBHashEntry {
    Key key = 0;
    TBEntryHead* entry = nullptr;
};
extern TBHashEntry tbHash[TB_HASH_SIZE];

extern PieceEntry* pieceEntry;
extern PawnEntry* pawnEntry;
extern int tbNumPiece, tbNumPawn;
extern int numWdl, numDtm, numDtz;

// Registers one configuration by name, e.g. "KQvKR".
void init_tb(const char* name);
// Releases the entry's mappings and decoding tables; it stays registered.
void free_tb_entry(TBEntryHead& entry);

// Finds the entry for the position's material and makes the kind ready, mapping the file on first use.
// Returns null on failure (no table, or the file could not be prepared: the entry is then dropped
// from the slot it was found through).
TBEntryHead* tb_get_entry(Key materialKey, TBKind kind);

} // namespace vexmir
