#pragma once

#include <cstdint>

namespace vexmir {

struct Position;

// Probe results, from the side to move's point of view:
// -2 loss, -1 loss saved by the 50-move rule, 0 draw, 1 win spoilt by the 50-move rule, 2 win.
//
// Success codes written through `success`: 0 failure (value meaningless), 1 value correct,
// 2 value correct and achieved by a capture (for DTZ: the zeroing move is immediate).
//
// Every probe may make and unmake moves on `pos` and leaves it unchanged. The position must have
// no castling rights and at most TB_MaxCardinality pieces.

// Largest piece count (kings included) of a registered table; 0 when none. Written by TB_init.
extern int TB_MaxCardinality;
extern int TB_MaxCardinalityDTM;

// Search settings, fixed at search start by TB_setup_search (control/tb_root.h).
extern bool TB_RootInTB;
extern bool TB_UseRule50;
extern int TB_ProbeDepth;
extern int TB_Cardinality;
extern int TB_CardinalityDTM;

// (Re)builds the registry from a ':'-separated directory list. "" or "<empty>" means no tables.
// Prints "info string Found ..." when directories were given. Call only while no search runs.
void TB_init(const char* path);
// Releases every mapping, decoding table and the entry arrays (shutdown).
void TB_free();
// Unmaps every mapped table; entries stay registered and are mapped again on their next probe.
void TB_release_mappings();

[[nodiscard]] int TB_probe_wdl(Position& pos, int* success);
[[nodiscard]] int TB_probe_dtz(Position& pos, int* success);

// Mate values (32000 - plies for a win, -32000 + plies for a loss). The caller sets *success = 1.
// probe_dtm_win is for a position whose side to move wins, probe_dtm_loss for one it loses.
[[nodiscard]] int probe_dtm_win(Position& pos, int* success);
[[nodiscard]] int probe_dtm_loss(Position& pos, int* success);

// Appends the tablebase lines of the "d" display ("\nTablebases WDL: ..." and so on) to stdout
// when the position is covered; prints nothing otherwise. Caller holds the output lock.
void TB_print_display(Position& pos);

// TB_expand_mate takes a RootMove and therefore lives in control/tb_root.h.

} // namespace vexmir
