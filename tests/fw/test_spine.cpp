// The player's spine on a small library: start-up lines, the track loop, shutdown.
#include <gtest/gtest.h>

#include "support/run.h"
#include "support/tables.h"

namespace {

board::BoardOptions library(const testlib::Tables& t, bool music = true) {
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    testlib::write_tables(o.drive_b, t);
    if (music) testlib::write_music(o.drive_c, t);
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

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Spine, StartUpThenTracksInLibraryOrderUntilAKeyEndsTheLoop) {
    auto opts = library(testlib::tree({{"", 2}, {"A", 1}}));
    auto r = testlib::run_player(opts, "3 key x\n");
    EXPECT_EQ(r.status, 0) << r.ended;
    EXPECT_EQ(r.console.rfind("Total files in database: 3\nSCI_Init(): initializing VS1001..\nBUF_Init: allocated 128kb at ",
                              0),
              0u)
        << r.console;
    EXPECT_TRUE(ends_with(r.console, "\nKARDO.EXE finished.\n\n")) << r.console;
    const auto lines = track_lines(r.console);
    ASSERT_GT(lines.size(), 3u) << "the library wraps to its first track";
    const char* order[] = {"Starting track 0: t01.mp3", "Starting track 1: t02.mp3", "Starting track 2: A\\t01.mp3"};
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], order[i % 3]) << i;
}

TEST(Spine, SameScriptSameTranscript) {
    auto opts = library(testlib::tree({{"", 2}, {"A", 1}, {"A/B", 2}}));
    auto a = testlib::run_player(opts, "0.1 key z\n2 key q\n");
    auto b = testlib::run_player(opts, "0.1 key z\n2 key q\n");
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
