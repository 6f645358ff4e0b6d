/*
 * Drives tablebase registration and probing through files on disk. Most tests fill a scratch
 * directory or point at the real tables, run TB_init through init_capture, then compare the
 * captured report, the global cardinalities and the probe results. The registry is shared by the
 * whole process, so each test must initialise it for its own path, and TearDown empties it before
 * the directory goes. The last test needs no files and checks the constant index tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "endgame/tablebase/tbindex.h"
#include "endgame/tablebase/tbprobe.h"
#include "endgame/tablebase/tbregistry.h"
#include "tb_test_util.h"

namespace vexmir {
namespace {

// A missing file is a non-fatal failure that returns an empty vector, so callers that index into
// the data must check its size first.
std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << path;
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncation matters when a shorter file replaces a longer one, as no old tail may remain. The
// stream closes on return, so the data is written out before TB_init looks at it.
void write_file(const std::string& path, const std::vector<char>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

// A fresh scratch directory per test, removed afterwards.
class TBRegistry : public ::testing::Test {
  protected:
    // Has no trailing slash, so callers add one before a file name.
    std::string dir;
    void SetUp() override {
        tables_init();
        // mkdtemp overwrites the X characters in place, so this must be a writable array, not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vexmir_tb_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // Must come before the removal, so that no table of this directory stays registered for a
        // later test.
        TB_init("");
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void copy_real(const char* file, const std::string& to) {
        write_file(to + "/" + file, read_file(TBDir + "/" + file));
    }
    // Captures standard output only. A test that also wants the error stream starts that capture
    // around this call.
    std::string init_capture(const std::string& path) {
        testing::internal::CaptureStdout();
        TB_init(path.c_str());
        return testing::internal::GetCapturedStdout();
    }
};

// The two positions have the same squares with the colours swapped. The queen's side is to move in
// both, so the probe, which answers from the mover's view, must give 2 for each.
constexpr const char* KQK_WHITE = "8/8/8/2k5/8/8/8/3QK3 w - - 0 1";
constexpr const char* KQK_BLACK = "8/8/8/2K5/8/8/8/3qk3 b - - 0 1";

TEST_F(TBRegistry, EmptyPathsRegisterNothingSilently) {
    // Both spellings of "no path" must print nothing, not even the summary line, and leave both
    // maxima at 0.
    for (const char* path : {"", "<empty>"}) {
        EXPECT_EQ(init_capture(path), "") << path;
        EXPECT_EQ(TB_MaxCardinality, 0);
        EXPECT_EQ(TB_MaxCardinalityDTM, 0);
    }
}

TEST_F(TBRegistry, OneFileIsFoundInEitherColourOrientation) {
    VEXMIR_NEED_TEST_FILES({"tablebases/KQvK.rtbw"});
    copy_real("KQvK.rtbw", dir);
    EXPECT_EQ(init_capture(dir), "info string Found 1 WDL, 0 DTM and 0 DTZ tablebase files.\n");
    // Kings count towards the cardinality, so KQvK gives 3.
    EXPECT_EQ(TB_MaxCardinality, 3);
    for (const char* fen : {KQK_WHITE, KQK_BLACK}) {
        auto tp = make_position(fen);
        int success = 0;
        EXPECT_EQ(TB_probe_wdl(tp->pos, &success), 2) << fen;
        EXPECT_EQ(success, 1) << fen;
    }
}

// Separators at the ends and doubled ones add nothing; a later directory is searched too; a long
// directory name (well beyond 256 bytes) is used as it stands.
TEST_F(TBRegistry, PathListIsSplitAtColons) {
    VEXMIR_NEED_TEST_FILES({"tablebases/KQvK.rtbw", "tablebases/KRvK.rtbw", "tablebases/KRvK.rtbz"});
    // Three names of 120 characters with their slashes add 363 bytes to dir, while each single
    // name stays below the usual limit of 255 bytes per path component.
    std::string a = dir + "/a", deep = dir + "/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/" +
                                       std::string(120, 'f');
    ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
    // mkdir() creates one level only, and this path has three new ones.
    std::string cmd = "mkdir -p '" + deep + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    copy_real("KQvK.rtbw", a);
    copy_real("KRvK.rtbw", deep);
    copy_real("KRvK.rtbz", deep);
    // The list has an empty element at the start, in the middle and at the end. The count of 2 WDL
    // files needs one from each directory.
    EXPECT_EQ(init_capture(":" + a + "::" + deep + ":"),
              "info string Found 2 WDL, 0 DTM and 1 DTZ tablebase files.\n");
    // Rook tables exist only in the deep directory, so a successful probe shows that files there
    // can be opened under the long path, not merely counted.
    auto tp = make_position("8/8/8/2k5/8/8/8/3RK3 w - - 0 1");
    int success = 0;
    EXPECT_EQ(TB_probe_wdl(tp->pos, &success), 2);
    EXPECT_EQ(success, 1);
    EXPECT_GT(TB_probe_dtz(tp->pos, &success), 0);
    EXPECT_EQ(success, 1);
}

// A file of the wrong size (empty too) is reported and skipped. What is not a regular file is no
// table at all: opening a FIFO must not wait for a writer, and a directory must not be mapped.
TEST_F(TBRegistry, IncompleteFileIsReportedAndSkipped) {
    // 1000 bytes break the size rule, unlike the 1040 bytes used in DamagedFilesFailCleanly, so
    // this file is already refused at registration.
    write_file(dir + "/KQvK.rtbw", std::vector<char>(1000, 0));
    write_file(dir + "/KRvK.rtbw", {});
    // The FIFO and the directory bear valid table names, so only their file type can keep them
    // out. Neither may appear in the messages expected below.
    ASSERT_EQ(mkfifo((dir + "/KBvK.rtbw").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir + "/KNvK.rtbw").c_str(), 0700), 0);
    testing::internal::CaptureStderr();
    std::string out = init_capture(dir);
    std::string err = testing::internal::GetCapturedStderr();
    // The whole text is compared, so the order of the messages is fixed too: KQvK is reported
    // before KRvK.
    EXPECT_EQ(out, "info string Incomplete tablebase file KQvK.rtbw\n"
                   "info string Incomplete tablebase file KRvK.rtbw\n"
                   "info string Found 0 WDL, 0 DTM and 0 DTZ tablebase files.\n");
    // The error stream gets the same messages without the "info string" prefix.
    EXPECT_EQ(err, "Incomplete tablebase file KQvK.rtbw\nIncomplete tablebase file KRvK.rtbw\n");
    EXPECT_EQ(TB_MaxCardinality, 0);
}

// A second initialisation replaces the first registry: tables of the old directory are gone.
TEST_F(TBRegistry, ReinitialisationReplacesTheRegistry) {
    VEXMIR_NEED_TEST_FILES(TBSet);
    init_capture(TBDir);
    // Both maxima describe the fixture directory, so adding a larger table there changes them.
    EXPECT_EQ(TB_MaxCardinality, 5);
    EXPECT_EQ(TB_MaxCardinalityDTM, 4);
    auto tp = make_position(KQK_WHITE);
    int success = 0;
    // Probing first brings the queen table into use, so the second initialisation has to drop a
    // table that has already answered.
    EXPECT_EQ(TB_probe_wdl(tp->pos, &success), 2);
    copy_real("KRvK.rtbw", dir);
    EXPECT_EQ(init_capture(dir), "info string Found 1 WDL, 0 DTM and 0 DTZ tablebase files.\n");
    (void)TB_probe_wdl(tp->pos, &success);
    // The returned value means nothing after a failed probe; only success tells that KQvK is gone.
    EXPECT_EQ(success, 0);
}

// The colour-flipped layout of a pawn DTM file is detected and gives the same mate values.
TEST_F(TBRegistry, FlippedDtmLayoutGivesTheSameMates) {
    VEXMIR_NEED_TEST_FILES(TBSet);
    // The third position has a black pawn, so the flipped file layout is also tried together with
    // swapped colours. The fourth puts the pawn on the other wing.
    const char* fens[] = {"8/8/8/8/8/2k5/4P3/4K3 w - - 0 1", "8/8/8/8/3k4/8/4P3/4K3 b - - 0 1",
                          "4k3/4p3/8/3K4/8/8/8/8 b - - 0 1", "8/8/1k6/8/8/8/1P6/1K6 w - - 0 1"};
    std::vector<int> plain;
    init_capture(TBDir);
    for (const char* fen : fens) {
        auto tp = make_position(fen);
        // success starts at 1 because a drawn position makes no DTM probe and must still pass the
        // check at the end of the loop.
        int s = 0, success = 1;
        int wdl = TB_probe_wdl(tp->pos, &s);
        plain.push_back(wdl > 0   ? probe_dtm_win(tp->pos, &success)
                        : wdl < 0 ? probe_dtm_loss(tp->pos, &success)
                                  : 0);
        EXPECT_NE(success, 0) << fen;
    }
    // The flipped directory comes first so that its file is taken before the plain one of the same
    // name; TBDir supplies the remaining tables.
    init_capture(TBDir + "/dtm-flipped:" + TBDir);
    for (std::size_t i = 0; i < std::size(fens); ++i) {
        auto tp = make_position(fens[i]);
        int s = 0, success = 1;
        int wdl = TB_probe_wdl(tp->pos, &s);
        int v = wdl > 0 ? probe_dtm_win(tp->pos, &success) : wdl < 0 ? probe_dtm_loss(tp->pos, &success) : 0;
        EXPECT_EQ(v, plain[i]) << fens[i];
        EXPECT_NE(success, 0) << fens[i];
    }
    // Without this, two runs that both gave 0 everywhere would agree and pass. The first position
    // must be a real mate score.
    EXPECT_GT(plain[0], MATE_BOUND);
}

// Damaged copies made at run time: wrong magic, truncation that keeps the size rule, and random
// byte damage. None may crash or read outside the mapping (run under the sanitizers to see the
// latter); a file that does not fit is reported as corrupted and its probe fails.
TEST_F(TBRegistry, DamagedFilesFailCleanly) {
    // files[f] is probed with fens[f] further down, so the two arrays must keep the same order and
    // length.
    const char* files[] = {"KQvKR.rtbw", "KQvKR.rtbz", "KPvK.rtbw", "KPvK.rtbm", "KPvKP.rtbz"};
    // Probes follow captures into smaller endings: KQvKR can become KQvK or KRvK. With these
    // tables present, a failure comes from the damage and not from an absent sub-ending.
    const char* companions[] = {"KQvKR.rtbw", "KPvK.rtbw", "KPvKP.rtbw", "KQvK.rtbw",
                                "KRvK.rtbw",  "KBvK.rtbw", "KNvK.rtbw"};
    std::vector<std::string> needed;
    for (const char* f : files)
        needed.push_back(std::string("tablebases/") + f);
    for (const char* f : companions)
        needed.push_back(std::string("tablebases/") + f);
    VEXMIR_NEED_TEST_FILES(needed);

    std::vector<char> real = read_file(TBDir + "/KQvKR.rtbw");
    // Makes sure that the cut to 1040 bytes below really shortens the file and stays within the
    // vector.
    ASSERT_GT(real.size(), 1040u);
    std::vector<char> bad = real;
    // Flipping a bit changes the byte whatever it held, and the file size stays valid.
    bad[0] ^= 1;
    write_file(dir + "/KQvKR.rtbw", bad);
    init_capture(dir);
    auto tp = make_position("8/8/1k6/5r2/8/8/8/3QK3 w - - 0 1");
    // The capture starts after registration, so the message expected below must come from the
    // probe: the contents are examined on first use.
    testing::internal::CaptureStderr();
    int success = 1;
    (void)TB_probe_wdl(tp->pos, &success);
    EXPECT_EQ(success, 0);
    (void)TB_probe_wdl(tp->pos, &success); // dropped: fails without another attempt
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupted table.\n");
    EXPECT_EQ(success, 0);

    // The magic is intact again, but the header describes more data than the 1040 bytes left.
    bad.assign(real.begin(), real.begin() + 1040);
    write_file(dir + "/KQvKR.rtbw", bad);
    init_capture(dir);
    testing::internal::CaptureStderr();
    (void)TB_probe_wdl(tp->pos, &success);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupted table.\n");
    EXPECT_EQ(success, 0);

    // Random damage to the headers and the start of the data of WDL, DTZ and DTM files.
    std::uint64_t seed = 12345;
    const char* fens[] = {"8/8/1k6/5r2/8/8/8/3QK3 w - - 0 1", "8/8/1k6/5r2/8/8/8/3QK3 b - - 0 1",
                          "8/8/8/8/8/2k5/4P3/4K3 w - - 0 1", "8/8/8/8/3k4/8/4P3/4K3 b - - 0 1",
                          "8/8/3k4/2p5/8/3P4/8/4K3 w - - 0 1"};
    // This also replaces the cut KQvKR.rtbw from the previous step with a whole copy.
    for (const char* companion : companions)
        copy_real(companion, dir);
    for (int f = 0; f < 5; ++f) {
        real = read_file(TBDir + "/" + files[f]);
        // An empty file would make span 0 and the remainder below undefined.
        ASSERT_FALSE(real.empty()) << files[f];
        for (int round = 0; round < 40; ++round) {
            bad = real;
            // Writes 1 to 8 random bytes. They may hit one place twice or store the old value, so
            // a round can leave the file unchanged and the probe may succeed.
            int hits = 1 + int(test_rand(&seed) % 8);
            // Even rounds stay within the first 256 bytes, odd rounds reach up to 4096, and a
            // shorter file limits both.
            std::size_t span = std::min<std::size_t>(bad.size(), round % 2 ? 4096 : 256);
            for (int h = 0; h < hits; ++h)
                bad[test_rand(&seed) % span] = char(test_rand(&seed));
            write_file(dir + "/" + files[f], bad);
            init_capture(dir);
            testing::internal::CaptureStderr();
            auto p = make_position(fens[f]);
            int s = 0;
            int wdl = TB_probe_wdl(p->pos, &s);
            // Damaged data may give a wrong answer, so only the range of the result is checked.
            EXPECT_TRUE(wdl >= -2 && wdl <= 2);
            int dtz = TB_probe_dtz(p->pos, &s);
            EXPECT_TRUE((dtz >= -200000 && dtz <= 200000) || dtz == 2147483647);
            s = 1;
            (void)probe_dtm_loss(p->pos, &s);
            testing::internal::GetCapturedStderr();
        }
        // Restores the file, so that just one table is damaged while the next one is tried.
        copy_real(files[f], dir);
    }
}

TEST(TBIndex, ConstantTables) {
    // Called directly because this test has no fixture and must not depend on an earlier TB_init.
    tb_index_init();
    std::vector<int> seen;
    for (auto& row : KKIdx)
        for (int v : row)
            if (v != -1)
                seen.push_back(v);
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 462u);
    // After sorting, entry i must equal i, which rules out gaps and duplicates in 0 to 461.
    for (int i = 0; i < 462; ++i)
        ASSERT_EQ(seen[i], i);
    // Four files of 6 pawn squares and, below, six ranks of 4 both make the 24 squares of half a
    // board.
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(PawnFactorFile[0][f], 6u);
    for (int r = 0; r < 6; ++r)
        EXPECT_EQ(PawnFactorRank[0][r], 4u);
    // 10 * 9 * 8 / 6 = 120. The first index is the number chosen; with the indices swapped the
    // value would be 0.
    EXPECT_EQ(Binomial[3][10], 120u);
}

} // namespace
} // namespace vexmir
