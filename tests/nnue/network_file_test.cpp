// Loading network files: validation of damaged files, the once-only rule, the fatal path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "board/position.h"
#include "eval/evaluate.h"
#include "nnue/net_format.h"
#include "nnue/nnue.h"
#include "nnue_test_util.h"

namespace vexmir {
namespace {

// Per process, so that test runs of several build directories never share a file.
std::string temp_path(const char* name) {
    return testing::TempDir() + "vexmir_nnue_" + std::to_string(getpid()) + "_" + name;
}

// Creates or overwrites the file and returns its path; the caller removes it. A failed open or
// short write marks the test as failed but does not end it, since the fatal ASSERT macros cannot
// be used in a function that returns a value. An empty vector is fine: fwrite then returns 0,
// which equals its size.
std::string write_file(const char* name, const std::vector<std::uint8_t>& bytes) {
    std::string path = temp_path(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f) {
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    return path;
}

// Overwrites four bytes at off in little-endian order and never grows the vector, so off + 4 must
// not exceed its size. For example 0x7AF32F17 is stored as 17 2F F3 7A.
void put32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        b[off + k] = std::uint8_t(v >> (8 * k));
}

TEST(NetworkFile, ValidFileLoads) {
    std::string path = write_file("valid.nnue", net_image(1));
    ASSERT_TRUE(nnue_load(path.c_str(), false));
    ASSERT_NE(nnue_loaded_file(), nullptr);
    EXPECT_STREQ(nnue_loaded_file(), path.c_str());
    std::remove(path.c_str());
}

// Each case applies one damage to an otherwise valid image, so a rejection can only come from that
// damage. The bias cases lie one step outside the limit and touch the last bias of the first
// hidden layer and the first bias of the second, so both ends of a range are covered.
TEST(NetworkFile, DamagedFilesAreRejected) {
    // Offsets of the checked header words: version, network hash, description length,
    // feature-transformer hash, hidden-network hash.
    const struct {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    } Cases[] = {
        {"one byte longer", [](auto& b) { b.push_back(0); }},
        {"one byte shorter", [](auto& b) { b.pop_back(); }},
        {"empty", [](auto& b) { b.clear(); }},
        {"only the header", [](auto& b) { b.resize(193); }},
        {"wrong version", [](auto& b) { put32(b, 0, 0x7AF32F17); }},
        {"wrong network hash", [](auto& b) { put32(b, 4, 0x3E5AA6EF); }},
        {"description length 178", [](auto& b) { put32(b, 8, 178); }},
        {"description length 176", [](auto& b) { put32(b, 8, 176); }},
        {"wrong transformer hash", [](auto& b) { put32(b, 189, 0); }},
        {"wrong hidden hash", [](auto& b) { put32(b, 21004993, 0x63337157); }},
        {"first hidden bias above its limit",
         [](auto& b) { put32(b, NET_OFF_H1_BIASES + 4 * 31, NET_HIDDEN_BIAS_LIMIT + 1); }},
        {"second hidden bias below its limit",
         [](auto& b) { put32(b, NET_OFF_H2_BIASES, std::uint32_t(-NET_HIDDEN_BIAS_LIMIT - 1)); }},
        {"output bias above its limit", [](auto& b) { put32(b, NET_OFF_OUT_BIAS, NET_OUTPUT_BIAS_LIMIT + 1); }},
        {"output bias of the smallest 32-bit value", [](auto& b) { put32(b, NET_OFF_OUT_BIAS, 0x80000000u); }},
    };
    for (const auto& c : Cases) {
        // This must be a copy: net_image returns a reference to an image shared by the whole
        // binary.
        std::vector<std::uint8_t> bytes = net_image(1);
        c.damage(bytes);
        std::string path = write_file("damaged.nnue", bytes);
        EXPECT_FALSE(nnue_load(path.c_str(), false)) << c.what;
        // A failed load must also drop a network that an earlier test left loaded.
        EXPECT_EQ(nnue_loaded_file(), nullptr) << c.what;
        std::remove(path.c_str());
    }
    EXPECT_FALSE(nnue_load(temp_path("does_not_exist.nnue").c_str(), false));
    // On Linux a directory can be opened for reading although reading from it fails, so a
    // successful open proves nothing.
    EXPECT_FALSE(nnue_load(testing::TempDir().c_str(), false)) << "a directory";
    std::string fifo = temp_path("fifo.nnue");
    std::remove(fifo.c_str());
    // Without the FIFO the next expectation would pass merely because the file is missing, so a
    // failure here ends the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(nnue_load(fifo.c_str(), false)) << "a FIFO without a writer must not block the load";
    std::remove(fifo.c_str());
    // A valid image under a damaged file's name still loads: nothing was cached by the failures.
    std::string path = write_file("damaged.nnue", net_image(1));
    EXPECT_TRUE(nnue_load(path.c_str(), true));
    std::remove(path.c_str());
}

// Biases at their limits load, and the output and its scaling by the most material a side can have
// keep their sign (a 32-bit overflow would wrap them).
TEST(NetworkFile, BiasesAtTheirLimitsEvaluateWithoutOverflow) {
    tables_init();
    PlyState states[2];
    Position pos;
    pos.st = states;
    // Fourteen white queens, more than the nine that promotions allow in a real game.
    pos_set(pos, "k7/8/8/8/8/8/QQQQQQQ1/QQQQQQQK b - - 0 1", false);
    for (int sign : {1, -1}) {
        std::vector<std::uint8_t> bytes = net_image(1);
        for (int o = 0; o < NNUE_HIDDEN; ++o) {
            // The two hidden layers get opposite signs, so over both rounds each layer is tried at
            // its upper and its lower limit. The cast turns a negative bias into the two's
            // complement bits that put32 writes.
            put32(bytes, NET_OFF_H1_BIASES + 4 * o, std::uint32_t(sign * NET_HIDDEN_BIAS_LIMIT));
            put32(bytes, NET_OFF_H2_BIASES + 4 * o, std::uint32_t(-sign * NET_HIDDEN_BIAS_LIMIT));
        }
        put32(bytes, NET_OFF_OUT_BIAS, std::uint32_t(sign * NET_OUTPUT_BIAS_LIMIT));
        // The names differ, limits1 and limits-1, because a load under the name already in use may
        // succeed without reading anything, as SameNameIsReadOnce shows for nnue_load.
        const std::string name = "limits" + std::to_string(sign);
        ASSERT_TRUE(nnue_load_buffer(name.c_str(), bytes.data(), bytes.size(), false));
        // The network changes between the rounds while the position stays, so accumulators kept
        // from the first round would be out of date.
        const Value raw = nnue_evaluate_fresh(pos);
        // Multiplying by sign lets one comparison check size and direction: in the second round
        // raw must be below -400000.
        EXPECT_GT(sign * raw, 400000) << sign;
        EXPECT_GT(sign * network_scale(pos, raw), 400000) << sign;
    }
}

TEST(NetworkFile, SameNameIsReadOnce) {
    std::string path = write_file("once.nnue", net_image(1));
    ASSERT_TRUE(nnue_load(path.c_str(), false));
    ASSERT_EQ(std::remove(path.c_str()), 0);
    // The file is gone: only the once-only rule can make the second load succeed.
    EXPECT_TRUE(nnue_load(path.c_str(), false));
    // This failure clears the remembered name; without it the next load of the deleted file would
    // still succeed.
    EXPECT_FALSE(nnue_load(temp_path("other.nnue").c_str(), false));
    EXPECT_FALSE(nnue_load(path.c_str(), false)) << "a failed load forgets the old name";
}

TEST(NetworkFile, HiddenWeightsAreStoredInputMajor) {
    std::vector<std::uint8_t> src(32 * 512);
    // The k / 256 term makes equal columns of different rows differ. Input 5 gives 35, 37 and 39
    // for outputs 0, 1 and 2; with k * 7 alone all three would be 35 and a wrong row would go
    // unnoticed.
    for (std::size_t k = 0; k < src.size(); ++k)
        src[k] = std::uint8_t(k * 7 + k / 256);
    std::vector<std::int8_t> dst(32 * 512);
    // The returned pointer is one past the last byte read, here 512 * 32 bytes on.
    EXPECT_EQ(nnue_read_hidden_weights(dst.data(), 512, src.data()), src.data() + src.size());
    EXPECT_EQ(std::uint8_t(dst[32 * 5 + 2]), src[2 * 512 + 5]); // input 5 of output 2
    EXPECT_EQ(std::uint8_t(dst[32 * 511 + 31]), src[31 * 512 + 511]);
    // The narrower layer overwrites only the first 1024 weights. The byte checked next changes
    // from 81 to 88, so a value left by the first call would be caught.
    EXPECT_EQ(nnue_read_hidden_weights(dst.data(), 32, src.data()), src.data() + 32 * 32);
    EXPECT_EQ(std::uint8_t(dst[32 * 3 + 30]), src[30 * 32 + 3]);
}

TEST(NetworkFile, EmptyNameLoadsNothing) {
    ASSERT_TRUE(nnue_load_buffer("seed-1", net_image(1).data(), NNUE_FILE_SIZE, false));
    nnue_apply_eval_file("<empty>", false);
    EXPECT_EQ(nnue_loaded_file(), nullptr);
}

// GoogleTest runs suites whose names end in DeathTest before the others. EXPECT_EXIT runs its
// statement in a child process, so neither the exit nor the redirected output affects this one.
TEST(NetworkFileDeathTest, UnloadableFileEndsTheProgram) {
    std::vector<std::uint8_t> bytes = net_image(1);
    bytes.pop_back();
    std::string bad = write_file("short.nnue", bytes);
    // Covers a file that exists but is one byte short and one that was never created. The pattern
    // matches only the last path component and leaves the directory to the wildcard.
    for (const std::string& name : {bad, temp_path("missing.nnue")}) {
        // The error lines go to standard output; send them where the death test can match them.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                nnue_apply_eval_file(name.c_str(), false);
            },
            testing::ExitedWithCode(1),
            "info string ERROR: The network file .*" + std::string(std::strrchr(name.c_str(), '/') + 1) +
                " was not loaded successfully.\ninfo string ERROR: The default net can be downloaded "
                "from:\ninfo string ERROR: ");
    }
    std::remove(bad.c_str());
}

#if defined(VEXMIR_BUNDLED_NET_NAME)
TEST(NetworkFile, BundledNetworkLoadsFromAnyDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(testing::TempDir().c_str()), 0);
    // Unloading first ensures that the next call has to load the network and cannot rely on one an
    // earlier test left behind.
    nnue_apply_eval_file("<empty>", false);
    nnue_apply_eval_file(NNUE_DEFAULT_EVAL_FILE, false);
    // A non-fatal check, so that the working directory, which the whole process shares, is
    // restored even when the names differ.
    EXPECT_STREQ(nnue_loaded_file(), NNUE_DEFAULT_EVAL_FILE);
    ASSERT_EQ(chdir(cwd), 0);
}
#endif

} // namespace
} // namespace vexmir
