// libFuzzer target for tablebase files. The first byte of an input picks a file name (material and
// kind), the rest is that file's content. It is put into a scratch directory beside intact copies of
// the tables its probes reach (symbolic links into the real set, when one is found), the registry
// is built from that directory, and positions of the material are probed for WDL, DTZ and DTM and
// shown as the "d" command shows them. A damaged file may make a probe fail, never read outside
// its mapping or give a WDL or DTZ value outside its range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "board/position.h"
#include "control/startup.h"
#include "endgame/tablebase/tbprobe.h"
#include "fuzz_util.h"

using namespace vexmir;

namespace {

QuietOutput quiet;

struct Slot {
    const char* file;
    const char* fens[2];
};

const Slot Slots[] = {
    {"KPvK.rtbw", {"8/8/8/8/8/2k5/4P3/4K3 w - - 0 1", "8/8/8/8/3k4/8/4P3/4K3 b - - 0 1"}},
    {"KPvK.rtbz", {"8/4P3/8/8/8/2k5/8/4K3 w - - 0 1", "8/8/8/8/3k4/8/4P3/4K3 b - - 0 1"}},
    {"KPvK.rtbm", {"8/8/8/8/8/2k5/4P3/4K3 w - - 0 1", "8/8/8/8/8/5k2/4P3/4K3 b - - 0 1"}},
    {"KQvK.rtbw", {"8/8/8/2k5/8/8/8/3QK3 w - - 0 1", "8/8/8/2k5/8/8/8/3QK3 b - - 0 1"}},
    {"KQvK.rtbz", {"8/8/8/2k5/8/8/8/3QK3 w - - 0 1", "8/8/8/2k5/8/8/8/3QK3 b - - 0 1"}},
    {"KQvK.rtbm", {"8/8/8/2k5/8/8/8/3QK3 w - - 0 1", "8/8/8/2k5/8/8/8/3QK3 b - - 0 1"}},
    {"KRvK.rtbw", {"8/8/8/2k5/8/8/8/3RK3 w - - 0 1", "8/8/8/8/8/3k4/8/3RK3 b - - 0 1"}},
    {"KRvK.rtbz", {"8/8/8/2k5/8/8/8/3RK3 w - - 0 1", "8/8/8/2k5/8/8/8/3RK3 b - - 0 1"}},
    {"KRvK.rtbm", {"8/8/8/2k5/8/8/8/3RK3 w - - 0 1", "8/8/8/2k5/8/8/8/3RK3 b - - 0 1"}},
    {"KQvKR.rtbw", {"8/8/1k6/5r2/8/8/8/3QK3 w - - 0 1", "8/8/1k6/5r2/8/8/8/3QK3 b - - 0 1"}},
    {"KQvKR.rtbz", {"8/8/1k6/5r2/8/8/8/3QK3 w - - 0 1", "8/8/1k6/5r2/8/8/8/3QK3 b - - 0 1"}},
    {"KPvKP.rtbw", {"8/8/3k4/2p5/8/3P4/8/4K3 w - - 0 1", "8/8/3k4/2p5/8/3P4/8/4K3 b - - 0 1"}},
    {"KPvKP.rtbz", {"8/8/3k4/2p5/8/3P4/8/4K3 w - - 0 1", "8/8/3k4/2p5/8/3P4/8/4K3 b - - 0 1"}},
};
constexpr int SLOT_COUNT = int(sizeof Slots / sizeof Slots[0]);

// Every table a slot's probes can reach, intact.
const char* const Companions[] = {
    "KQvK.rtbw",  "KQvK.rtbz",  "KQvK.rtbm",  "KRvK.rtbw",  "KRvK.rtbz",  "KRvK.rtbm",  "KBvK.rtbw",
    "KBvK.rtbz",  "KNvK.rtbw",  "KNvK.rtbz",  "KPvK.rtbw",  "KPvK.rtbz",  "KPvK.rtbm",  "KQvKR.rtbw",
    "KQvKR.rtbz", "KPvKP.rtbw", "KPvKP.rtbz", "KQvKP.rtbw", "KQvKP.rtbz", "KQvKQ.rtbw", "KQvKQ.rtbz",
};

std::string realDir; // the intact tables, or "" when there are none

void restore(const char* file) {
    const std::string path = fuzz_scratch_dir() + "/" + file;
    unlink(path.c_str());
    if (realDir.empty())
        return;
    const std::string target = realDir + "/" + file;
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && symlink(target.c_str(), path.c_str()) != 0)
        std::abort();
}

void probe(const char* fen) {
    static PlyState states[256];
    static Position pos;
    pos.st = states;
    pos_set(pos, fen, false);
    int success = 0;
    int wdl = TB_probe_wdl(pos, &success);
    fuzz_check(!success || (wdl >= -2 && wdl <= 2), "WDL value out of range");
    success = 0;
    int dtz = TB_probe_dtz(pos, &success);
    fuzz_check(!success || (dtz >= -200000 && dtz <= 200000) || dtz == 2147483647, "DTZ value out of range");
    success = 1;
    (void)(wdl > 0 ? probe_dtm_win(pos, &success) : probe_dtm_loss(pos, &success));
    TB_print_display(pos);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tables_init();
    const char* env = std::getenv("VEXMIR_TEST_FILES");
    std::string dir = std::string(env && *env ? env : VEXMIR_SHARED) + "/tablebases";
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        realDir = dir;
    for (const char* c : Companions)
        restore(c);
    for (const Slot& slot : Slots)
        for (const char* fen : slot.fens)
            fuzz_check(fen_is_valid(fen, nullptr), "a probe position of the target is not sound");
    quiet.init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    quiet.begin();
    const Slot& slot = Slots[data[0] % SLOT_COUNT];
    const std::string path = fuzz_scratch_dir() + "/" + slot.file;
    TB_init(""); // no mapping of the file that is about to be replaced stays in use
    if (fuzz_write_file(path, data + 1, size - 1)) {
        TB_init(fuzz_scratch_dir().c_str());
        for (const char* fen : slot.fens)
            probe(fen);
        TB_init("");
    }
    restore(slot.file);
    quiet.end();
    return 0;
}
