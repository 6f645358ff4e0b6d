#pragma once

namespace vexmir {

// "genfens N seed S book <None|file.epd> [words]": prints N lines "info string genfens <FEN>", each an
// opening made of random legal plies from the start position (None) or from a random line of the
// EPD file, kept only when it has a legal move, has not been printed before and a short search of
// it scores within GENFENS_WINDOW_CP of equality. The same seed and settings give the same lines.
// "quit" among the words is ignored (distributed testers append it in argument mode); other unknown
// words are reported on standard error and ignored. Errors (no count, an unreadable book) are
// reported on standard error and print nothing. Searches with one thread and restores the thread
// count afterwards. args may be modified.
void genfens_command(char* args);

// The window of the short search, in centipawns, and its depth.
inline constexpr int GENFENS_WINDOW_CP = 150;
inline constexpr int GENFENS_DEPTH = 8;

} // namespace vexmir
