// The player's spine on a small library: start-up lines, the track loop, shutdown.
#include <gtest/gtest.h>

#include "support/run.h"
#include "support/tables.h"

namespace {

board::BoardOptions library(const testlib::Tables& t) {
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    testlib::write_tables(o.drive_b, t);
    return o;
}

std::vector<std::string> track_lines(const std::string& console) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = console.find("Starting track ", at)) != std::string::npos) {
        const auto end = console.find('\n', at);
        out.push_back(console.substr(at, end - at));
        at = end;
    }
    return out;
}

TEST(Spine, TracksFollowLibraryOrderUntilAKeyEndsTheLoop) {
    auto opts = library(testlib::tree({{"", 2}, {"A", 1}}));
    auto r = testlib::run_player(opts, "0.2 key x\n");
    EXPECT_EQ(r.status, 0) << r.ended;
    ASSERT_EQ(r.console.rfind("Total files in database: 3\nStarting track 0: t01.mp3\nbitrate  file_pos   time\n\n", 0), 0u)
        << r.console;
    const std::string tail = "KARDO.EXE finished.\n\n";
    ASSERT_GE(r.console.size(), tail.size());
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    const auto lines = track_lines(r.console);
    ASSERT_GT(lines.size(), 4u);  // the library wrapped at least once
    const char* order[] = {"Starting track 0: t01.mp3", "Starting track 1: t02.mp3", "Starting track 2: A\\t01.mp3"};
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], order[i % 3]) << i;
}

TEST(Spine, SameScriptSameTranscript) {
    auto opts = library(testlib::tree({{"", 2}, {"A", 1}, {"A/B", 2}}));
    auto a = testlib::run_player(opts, "0.1 key z\n0.3 key q\n");
    auto b = testlib::run_player(opts, "0.1 key z\n0.3 key q\n");
    EXPECT_EQ(a.console, b.console);
    EXPECT_EQ(a.seconds, b.seconds);
    EXPECT_GT(track_lines(a.console).size(), track_lines(testlib::run_player(opts, "0.1 key q\n").console).size())
        << "z between tracks is swallowed and the loop goes on";
}

TEST(Spine, MissingTablesFailStartUp) {
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    auto r = testlib::run_player(o, "");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.console, "Cannot open B:\\DIRS.DB.\npc_Init() failed!\n");
}

} // namespace
