/*
 * Checks the engine's options from the printed list through setoption parsing to the moment a
 * setting takes effect. Accepted values land in optionsMap. Some handlers act at once, while those
 * for hash, threads and large pages only fill delayedSettings, which process_delayed_settings
 * later compares with the applied state in settings, Threads and TT. All of this is process-wide,
 * so the fixture rebuilds the options before each test, and the test that applies table and thread
 * changes first forces its own starting state. The last test drives a separate engine process,
 * because it needs a search that is really running.
 */
#include "uci/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "book/polybook.h"
#include "control/thread.h"
#include "control/tt.h"
#include "endgame/tablebase/tbprobe.h"
#include "eval/evaluate.h"
#include "nnue/nnue.h"

#include "engine_process.h"

namespace vexmir {
namespace {

// print_options writes to a FILE, so its text goes through a temporary file, which has to be
// rewound before it can be read back.
std::string listing() {
    std::FILE* f = std::tmpfile();
    print_options(f);
    std::rewind(f);
    std::string text;
    // The character stays an int until it is compared, so that a 0xFF byte cannot be mistaken for
    // EOF.
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += char(c);
    std::fclose(f);
    return text;
}

// Fresh defaults for every test; the pool exists for the tests that apply settings.
class Options : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Runs once for the suite; a pool that already exists in this process is kept rather than
        // started a second time.
        if (Threads.threadCount == 0)
            threads_init();
    }
    void SetUp() override {
        options_free();
        options_init();
    }
};

TEST_F(Options, UciListingShowsEveryDefaultInOrder) {
    // The leading std::string makes every + a string concatenation, since two C strings cannot be
    // added. The comparison is exact, so a new option, another order or a changed range must be
    // entered here too.
    const std::string expected =
        std::string() +
        "option name Contempt type spin default 24 min -100 max 100\n"
        "option name Analysis Contempt type combo default Off var Off var White var Black\n"
        "option name Threads type spin default 1 min 1 max 512\n"
        "option name Hash type spin default 16 min 1 max 33554432\n"
        "option name Clear Hash type button\n"
        "option name Ponder type check default false\n"
        "option name MultiPV type spin default 1 min 1 max 500\n"
        "option name Move Overhead type spin default 10 min 0 max 5000\n"
        "option name Slow Mover type spin default 100 min 10 max 1000\n"
        "option name nodestime type spin default 0 min 0 max 10000\n"
        "option name UCI_AnalyseMode type check default false\n"
        "option name UCI_Chess960 type check default false\n"
        "option name QuarnixPath type string default <empty>\n"
        "option name QuarnixProbeDepth type spin default 1 min 1 max 100\n"
        "option name Quarnix50MoveRule type check default true\n"
        "option name QuarnixProbeLimit type spin default 7 min 0 max 7\n"
        "option name QuarnixUseDTM type check default true\n"
        "option name BookFile type string default <empty>\n"
        "option name BookFile2 type string default <empty>\n"
        "option name BestBookMove type check default true\n"
        "option name BookDepth type spin default 255 min 1 max 255\n"
        "option name EvalFile type string default " +
        NNUE_DEFAULT_EVAL_FILE +
        "\n"
        "option name Use NNUE type combo default " +
        NNUE_MODE_COMBO +
        "\n"
        "option name LargePages type check default true\n"
        "option name UCI_ShowWDL type check default false\n";
    EXPECT_EQ(listing(), expected);
    // The listing never shows current values.
    setoption("name Contempt value 5");
    setoption("name BookFile value /nonexistent/book.bin");
    EXPECT_EQ(listing(), expected);
}

TEST_F(Options, StartUpDefaultsAndHandlers) {
    EXPECT_EQ(optionsMap[OPT_CONTEMPT].value, 24);
    // Combo texts are stored in lower case although the listing shows "Off"; string options such
    // as EvalFile keep their case.
    EXPECT_STREQ(option_text(OPT_ANALYSIS_CONTEMPT), "off");
    EXPECT_STREQ(option_text(OPT_TB_PATH), "<empty>");
    EXPECT_STREQ(option_text(OPT_EVAL_FILE), NNUE_DEFAULT_EVAL_FILE);
    // Combo values are the default's first word, lower-cased.
    std::string mode(NNUE_MODE_COMBO);
    // Cuts the combo description before its first choice: a text of the form "Off var Off var
    // White" leaves "Off", which the loop turns into "off".
    mode = mode.substr(0, mode.find(" var"));
    for (char& c : mode)
        c = char(std::tolower(c));
    EXPECT_EQ(option_text(OPT_USE_NNUE), mode);
    // These copies live outside optionsMap, and the defaults must be in them without any setoption
    // having been sent.
    EXPECT_EQ(delayedSettings.hashSize, 16);
    EXPECT_EQ(delayedSettings.threadCount, 1);
    EXPECT_TRUE(delayedSettings.largePages);
    EXPECT_TRUE(useBestBookMove);
    EXPECT_EQ(maxBookDepth, 255);
}

// One setoption line, without the command word, and its expected outcome. When text is set, value
// is not looked at and the rows put 0 there. Rows with an unknown name use Hash as a witness: it
// must still hold its default of 16.
struct SetCase {
    const char* args;
    OptionIndex option;
    int value;         // expected value for check/spin
    const char* text;  // expected text for string/combo, else null
    const char* error; // expected standard error, "" for none
};

// Values before each case are the defaults.
constexpr SetCase SetCases[] = {
    {"name hash value 64", OPT_HASH, 64, nullptr, ""},
    {"name HASH value 64", OPT_HASH, 64, nullptr, ""},
    {"name Threads value 0", OPT_THREADS, 1, nullptr,
     "Invalid value for option Threads: 0 (range 1 to 512)\n"},
    {"name Threads value 513", OPT_THREADS, 1, nullptr,
     "Invalid value for option Threads: 513 (range 1 to 512)\n"},
    {"name Threads value 512", OPT_THREADS, 512, nullptr, ""},
    {"name Threads value many", OPT_THREADS, 1, nullptr, // reads as 0, out of range
     "Invalid value for option Threads: many (range 1 to 512)\n"},
    {"name Contempt", OPT_CONTEMPT, 0, nullptr, ""}, // "<empty>" reads as 0
    {"name Contempt value", OPT_CONTEMPT, 0, nullptr, ""},
    {"name Contempt value -100", OPT_CONTEMPT, -100, nullptr, ""},
    {"name Contempt value -101", OPT_CONTEMPT, 24, nullptr,
     "Invalid value for option Contempt: -101 (range -100 to 100)\n"},
    {"name Contempt value 12abc", OPT_CONTEMPT, 12, nullptr, ""},
    {"name Hash value 99999999999999999999999", OPT_HASH, 16, nullptr,
     "Invalid value for option Hash: 99999999999999999999999 (range 1 to 33554432)\n"},
    {"name Hash value 4294967312", OPT_HASH, 16, nullptr, // 2^32 + 16 must not wrap into range
     "Invalid value for option Hash: 4294967312 (range 1 to 33554432)\n"},
    {"name Ponder value true", OPT_PONDER, 1, nullptr, ""},
    {"name Ponder value TRUE", OPT_PONDER, 0, nullptr, "Invalid value for option Ponder: TRUE\n"},
    {"name Quarnix50MoveRule value false", OPT_TB_50_MOVE_RULE, 0, nullptr, ""},
    {"name Quarnix50MoveRule value no", OPT_TB_50_MOVE_RULE, 1, nullptr,
     "Invalid value for option Quarnix50MoveRule: no\n"},
    {"  name   Move Overhead   value   250  ", OPT_MOVE_OVERHEAD, 250, nullptr, ""},
    {"name Move Overhead value 30\r", OPT_MOVE_OVERHEAD, 30, nullptr, ""},
    {"name Use NNUE value PURE", OPT_USE_NNUE, 0, "pure", ""},
    {"name use nnue value Something Else", OPT_USE_NNUE, 0, "something else", ""},
    {"name BookFile value", OPT_BOOK_FILE, 0, "<empty>", ""},
    {"name QuarnixPath value /a dir/with blanks:/b", OPT_TB_PATH, 0, "/a dir/with blanks:/b", ""},
    {"name Analysis Contempt value White", OPT_ANALYSIS_CONTEMPT, 0, "white", ""},
    {"name NoSuchOption value 3", OPT_HASH, 16, nullptr, "No such option: NoSuchOption\n"},
    {"name Hash Size value 3", OPT_HASH, 16, nullptr, "No such option: Hash Size\n"},
    {"", OPT_HASH, 16, nullptr, "No such option: \n"},
    {"Hash value 3", OPT_HASH, 16, nullptr, "No such option: \n"},
};

// The rows pin down lenient number reading: "12abc" gives 12, and text without digits gives 0,
// which Contempt accepts (-100 to 100) but Threads refuses (1 to 512). Option names ignore case,
// while check values do not: "TRUE" is refused.
TEST_F(Options, SetoptionRules) {
    for (const SetCase& c : SetCases) {
        SCOPED_TRACE(c.args);
        // Each row starts from the defaults, so a refused value shows up as the default and not as
        // what the row before left behind.
        options_free();
        options_init();
        ::testing::internal::CaptureStderr();
        // Only records the value: the row asking for 512 threads starts none, because
        // process_delayed_settings is not called here.
        setoption(c.args);
        // The whole output is compared, so an accepted line must also be silent.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error);
        if (c.text)
            EXPECT_STREQ(option_text(c.option), c.text);
        else
            EXPECT_EQ(optionsMap[c.option].value, c.value);
    }
}

TEST_F(Options, HandlersRecordOrApply) {
    setoption("name Hash value 64");
    setoption("name Threads value 3");
    setoption("name LargePages value false");
    EXPECT_EQ(delayedSettings.hashSize, 64);
    EXPECT_EQ(delayedSettings.threadCount, 3);
    EXPECT_FALSE(delayedSettings.largePages);
    setoption("name Hash value 0"); // rejected: the handler must not run
    EXPECT_EQ(delayedSettings.hashSize, 64);

    // The book settings, unlike those above, reach the variables in use straight away.
    setoption("name BestBookMove value false");
    setoption("name BookDepth value 3");
    EXPECT_FALSE(useBestBookMove);
    EXPECT_EQ(maxBookDepth, 3);
}

TEST_F(Options, DelayedSettingsApplyInOrderAtTheNextCall) {
    // A run in one process: start-up state is what the test binary saw first, so force it.
    threads_set_number(1);
    // Brings the record of the applied count in line with the pool, so that the 3 requested below
    // counts as a change.
    settings.threadCount = 1;
    tt_free();
    delayedSettings.clearHash = true; // the start-up clear found no table

    setoption("name Clear Hash"); // no table yet: nothing happens
    EXPECT_EQ(TT.table, nullptr);

    setoption("name Hash value 2");
    setoption("name Threads value 3");
    // Both requests are still only recorded: the pool has one thread and there is no table.
    EXPECT_EQ(Threads.threadCount, 1);
    EXPECT_EQ(TT.table, nullptr);

    ::testing::internal::CaptureStdout();
    process_delayed_settings();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Whether large pages are granted depends on the machine, so either message will do, but
    // exactly one must appear.
    EXPECT_TRUE(out == "info string Transposition table allocated using large pages.\n" ||
                out == "info string Unable to allocate large pages for the transposition table.\n")
        << out;
    EXPECT_EQ(Threads.threadCount, 3);
    EXPECT_EQ(settings.threadCount, 3);
    EXPECT_EQ(settings.hashSize, 2);
    // 32768 buckets to the megabyte, or 32 bytes each: 2 MB gives 65536 buckets.
    EXPECT_EQ(TT.bucketCount, 2u * 32768);
    // The clear request is used up by the call and does not linger for the next one.
    EXPECT_FALSE(delayedSettings.clearHash);

    // Nothing pending: nothing reallocated, nothing printed.
    TTCluster* table = TT.table;
    ::testing::internal::CaptureStdout();
    process_delayed_settings();
    // With large pages still wanted, a new allocation would print one of the two messages, so
    // silence backs up the pointer check below.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(TT.table, table);

    // Large pages off: a plain mapping and no message.
    setoption("name LargePages value false");
    ::testing::internal::CaptureStdout();
    // The size is still 2 MB; the page setting alone has to bring about the new allocation.
    process_delayed_settings();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(settings.largePages);
    // The table starts exactly where the mapped block does, with no alignment gap.
    EXPECT_EQ(TT.mem, static_cast<void*>(TT.table));

    // Covers shrinking the pool and leaves a single thread to the tests that follow.
    setoption("name Threads value 1");
    process_delayed_settings();
    EXPECT_EQ(Threads.threadCount, 1);
}

TEST_F(Options, EvaluationModeFollowsTheComboText) {
    constexpr struct {
        const char* value;
        int mode;
    } Cases[] = {
        {"classical", EVAL_CLASSICAL}, {"PURE", EVAL_PURE}, {"Hybrid", EVAL_HYBRID}, {"xyz", EVAL_HYBRID}};
    // The text is matched without regard to case, and an unknown one such as "xyz" is accepted and
    // means hybrid. useNNUE is read only after the delayed settings have been processed.
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.value);
        std::string cmd = std::string("name Use NNUE value ") + c.value;
        setoption(cmd.c_str());
        process_delayed_settings();
        EXPECT_EQ(useNNUE, c.mode);
    }
}

TEST_F(Options, MissingNetworkFileEndsTheProgram) {
    // The pool's threads live in this process, and a plain fork would copy only the calling one.
    // The threadsafe style runs the test afresh in a new child process, which repeats the
    // setoption below before it exits.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setoption("name EvalFile value /nonexistent/missing.nnue");
    EXPECT_EXIT(process_delayed_settings(), ::testing::ExitedWithCode(1), "");
}

// Through the engine: a running search keeps its table and threads; "stop" followed at once by
// a change applies the change after the search has wound down.
TEST(OptionsDuringSearch, HeldBackWhileRunningAppliedAfterStop) {
    const std::string refusal = "Option Hash cannot be changed during a search\n";
    EngineProcess engine;
    engine.send("isready");
    engine.wait_for("^readyok");
    engine.send("go infinite");
    // Without this wait the setoption could arrive before the search has begun, and there would be
    // nothing to refuse.
    engine.wait_for("^info depth"); // the search is running
    engine.send("setoption name Hash value 64");
    engine.send("isready");
    // Commands are answered in order, so this readyok shows that the setoption has been dealt
    // with, while the absence of bestmove shows that the search goes on.
    std::string out = engine.wait_for("^readyok");
    EXPECT_EQ(out.find("bestmove"), std::string::npos) << out;
    EXPECT_NE(engine.err().find(refusal), std::string::npos) << engine.err();

    // The change right after "stop" goes through: the table is reallocated once the search ended.
    engine.send("stop");
    engine.send("setoption name Hash value 8");
    engine.send("isready");
    // The text up to readyok must contain bestmove: the search ended before the commands sent
    // after "stop" were answered.
    EXPECT_NE(engine.wait_for("^readyok").find("bestmove"), std::string::npos);
    engine.send("quit");
    EXPECT_EQ(engine.finish(), 0);
    const std::string &all = engine.out(), &err = engine.err();
    // Looks only behind bestmove, since the allocation made before the search may have printed a
    // large pages message too.
    EXPECT_NE(all.find("large pages", all.find("bestmove")), std::string::npos) << all;
    // Searches on from one character past the first refusal: the change to 64 was refused, the one
    // to 8 must not be.
    EXPECT_EQ(err.find(refusal, err.find(refusal) + 1), std::string::npos) << err;
}

} // namespace
} // namespace vexmir
