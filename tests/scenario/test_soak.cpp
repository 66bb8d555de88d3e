// A short soak: minutes of virtual playback with the radio, the phone and the console
// busy and faults injected at random. The player never hangs, its silences and decoder
// gaps fall where a fault (or the radio's deselect) explains them, and its far-heap use
// does not grow. The eight-hour run is bench_soak's.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/soak.h"
#include "support/tables.h"

namespace {

TEST(Soak, MinutesOfFaultsLeaveOnlyExplainedSilenceAndAFlatHeap) {
    const auto lib = testlib::tree({{"", 2}, {"A", 3}, {"A/B", 2}, {"C", 2}, {"C/D", 0}, {"C/D/E", 3}});
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    testlib::write_tables(o.drive_b, lib);
    testlib::write_music(o.drive_c, lib, std::vector<double>{14, 6, 9, 4, 12, 7, 5, 10, 8, 11, 6, 13}, 128);
    const double seconds = testlib::kFullLengthRuns ? 300 : 30;
    // A key other than z that arrives while one track ends and the next starts ends the
    // player, as it should; a plan must not put one there, or the run ends early. Whether
    // it does depends on every timing before it: seed 14's did, once the silent
    // co-processor's track changes came 0.8 s sooner (and seed 18's does either way).
    const auto plan = testlib::soak_plan(lib, seconds, 15);
    ASSERT_GE(plan.faults, testlib::kFullLengthRuns ? 5 : 1) << plan.script;
    const auto r = testlib::run_soak(o, plan, seconds);
    const std::string why = testlib::describe(r) + plan.script;
    std::printf("%s", testlib::describe(r).c_str());
    EXPECT_EQ(r.status, 124) << why;
    EXPECT_EQ(r.ended, "time limit reached") << why;
    EXPECT_GE(r.seconds, seconds) << why;
    EXPECT_GT(r.tracks, testlib::kFullLengthRuns ? 10u : 2u) << why;
    EXPECT_EQ(r.gaps_explained, r.gaps) << why;
    EXPECT_EQ(r.silences_explained, r.silences) << why;
    EXPECT_EQ(r.heap_end, r.heap_early) << why;
}

// The measure itself: the radio's deselect silences the player once its buffer has
// played out; without the window that explains it, the silence is reported.
TEST(Soak, ASilenceNoFaultExplainsIsReported) {
    const auto lib = testlib::tree({{"", 2}});
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    testlib::write_tables(o.drive_b, lib);
    testlib::write_music(o.drive_c, lib, 10.0, 128);
    o.heap_kb = 34;  // a 16 KiB ring buffer: one second of the stream
    testlib::SoakPlan plan;
    plan.script = "2 radio deselect\n6 radio select\n";
    const auto bare = testlib::run_soak(o, plan, 8);
    EXPECT_EQ(bare.silences, 1u) << testlib::describe(bare);
    EXPECT_EQ(bare.silences_explained, 0u);
    EXPECT_GT(bare.longest_unexplained, 2.0);
    EXPECT_LT(bare.longest_unexplained, 4.0) << "the buffer played on first";
    plan.explains.push_back({2, 9, "deselected"});
    const auto known = testlib::run_soak(o, plan, 8);
    EXPECT_EQ(known.silences, 1u) << testlib::describe(known);
    EXPECT_EQ(known.silences_explained, 1u);
}

}  // namespace
