// The player's spine on a small library: start-up lines, the track loop, shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "board/devices/changer_coprocessor.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

// The tables always go to drive B, while the track files go to drive C only when `music` is true;
// with it false the library lists tracks that have no file. With the defaults each track is 0.4 s
// at 128 kbit/s, about 6400 bytes, so a run of two seconds gets through several.
board::BoardOptions library(const testlib::Tables& t, bool music = true, double seconds = 0.4, int kbps = 128) {
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    testlib::write_tables(o.drive_b, t);
    if (music) testlib::write_music(o.drive_c, t, seconds, kbps);
    return o;
}

// Each entry runs up to its newline, which is left out, and the search resumes there. If the
// output stops in the middle of such a line, `end` is npos: substr then takes the rest and the
// next find ends the loop.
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

// The size check must come first: with a longer tail the unsigned subtraction would wrap and
// compare would throw.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Spine, StartUpThenTracksInLibraryOrderUntilAKeyEndsTheLoop) {
    auto opts = library(testlib::tree({{"", 2}, {"A", 1}}));
    auto r = testlib::run_player(opts, "3 key x\n");
    EXPECT_EQ(r.status, 0) << r.ended;
    // rfind with position 0 can match only at index 0, so this is a starts-with test; whatever
    // follows "at " is left open.
    EXPECT_EQ(r.console.rfind(
                  "Total files in database: 3\nSCI_Init(): initializing VS1001..\nBUF_Init: allocated 128kb at ", 0),
              0u)
        << r.console;
    EXPECT_TRUE(ends_with(r.console, "\nKARDO.EXE finished.\n\n")) << r.console;
    const auto lines = track_lines(r.console);
    ASSERT_GT(lines.size(), 3u) << "the library wraps to its first track";
    const char* order[] = {"Starting track 0: t01.mp3", "Starting track 1: t02.mp3", "Starting track 2: A\\t01.mp3"};
    // The fourth line, i = 3, is checked against order[0], which proves the wrap.
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], order[i % 3]) << i;
}

TEST(Spine, SameScriptSameTranscript) {
    auto opts = library(testlib::tree({{"", 2}, {"A", 1}, {"A/B", 2}}));
    // The doubled backslash hands the script a backslash and an r, not a carriage return.
    const std::string script = "0.1 key z\n0.2 type 3\\r\n0.5 key f\n2 key q\n";
    auto a = testlib::run_player(opts, script);
    auto b = testlib::run_player(opts, script);
    EXPECT_EQ(a.status, 0) << a.ended;
    EXPECT_EQ(a.console, b.console);
    // Compared without tolerance: both runs must end at exactly the same time.
    EXPECT_EQ(a.seconds, b.seconds);
}

// Each pass rewrites the line in place: rate, the position fed to the decoder, time.
TEST(Spine, TheStatusLineRewritesItselfInPlace) {
    for (const int kbps : {128, 64}) {
        SCOPED_TRACE(kbps);
        // Three seconds of music outlast the key at 2.5 s, so no second track start breaks into
        // the status line.
        auto o = library(testlib::tree({{"", 1}}), true, 3.0, kbps);
        o.serial0 = "none";  // the phone's lines would break into the status line
        auto r = testlib::run_player(o, "2.5 key q\n");
        ASSERT_EQ(r.status, 0) << r.ended;
        const std::string head = "bitrate  file_pos   time\n";
        const auto from = r.console.find(head);
        ASSERT_NE(from, std::string::npos);
        // Rewrites begin with \r and hold no newline, so the first newline after the heading
        // closes the whole run of them.
        const auto to = r.console.find('\n', from + head.size());
        const std::string lines = r.console.substr(from + head.size(), to - from - head.size());
        // One match is 25 characters: \r, 3 spaces, 4 for the rate, 2 spaces, 8 digits, 2 spaces,
        // 5 for the time. Only times below ten seconds match.
        const std::regex one(kbps == 128 ? "\r   128k  ([0-9]{8})  00:0([0-9])" : "\r   064k  ([0-9]{8})  00:0([0-9])");
        long last_pos = 0;
        int last_s = 0, count = 0;
        for (std::sregex_iterator it(lines.begin(), lines.end(), one), end; it != end; ++it, ++count) {
            // The iterator silently skips text that doesn't match, so match number `count` must
            // begin at exactly count * 25.
            ASSERT_EQ(it->position(), static_cast<long>(count) * it->length())
                << "one line after the other, nothing between";
            const long pos = std::stol((*it)[1]);
            const int sec = std::stoi((*it)[2]);
            EXPECT_GE(pos, last_pos);
            EXPECT_GE(sec, last_s);
            last_pos = pos;
            last_s = sec;
        }
        // Catches leftover text after the last match, which the position check can't see.
        EXPECT_EQ(static_cast<std::size_t>(count) * 25, lines.size());
        EXPECT_GT(count, 200) << "a line in every pass: 5 ms of sleep and the changer's exchange";
        EXPECT_EQ(last_s, 2);
        // Two seconds of data: 32000 bytes at 128 kbit/s, 16000 at 64.
        EXPECT_GT(last_pos, 2 * kbps * 1000 / 8) << "the position the decoder is fed at";
    }
}

TEST(Spine, TheChangerProbeWriteDecidesTheLinkAndThePlayerPlaysEitherWay) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent co-processor" : "co-processor answers");
        auto opts = library(testlib::tree({{"", 2}}));
        if (silent) opts.changer_fault = "silent";
        // Keeps the last value written to register 0. It is declared outside the run because the
        // callback holds it by reference.
        unsigned reg0 = 0;
        auto r = testlib::run_player(opts, "2 key x\n", {}, [&](board::Board& b) {
            b.part<board::ChangerCoprocessor>().on_player_write([&](unsigned reg, std::uint8_t v, board::Clock) {
                if (reg == 0) reg0 = v;
            });
        });
        EXPECT_EQ(r.status, 0) << r.ended;
        const std::string head = "SCI_Init(): initializing VS1001..\n";
        const auto at = r.console.find(head);
        ASSERT_NE(at, std::string::npos) << r.console;
        const std::string after = r.console.substr(at + head.size());
        // Only the silent case may print a line between the decoder's and the buffer's.
        EXPECT_EQ(after.rfind(silent ? "Disabling Unilink interface!\nBUF_Init: " : "BUF_Init: ", 0), 0u) << after;
        EXPECT_EQ(reg0, silent ? 0u : 6u);
        EXPECT_GE(track_lines(r.console).size(), 2u) << "plays on";
        EXPECT_EQ(r.decoder_gaps, 0u);
    }
}

// A saved block past the end of its track (the file replaced by a shorter one) leaves
// nothing to play from there. That start proves nothing about the library: the track
// starts again from its beginning and sounds, here also when it is the only one.
TEST(Spine, AResumePastTheTrackEndIsFollowedByAStartAtItsBeginning) {
    for (const int tracks : {1, 2}) {
        SCOPED_TRACE(tracks);
        auto opts = library(testlib::tree({{"", tracks}}));
        // Register 10 is set at time 0 so that the start-up finds block 1 saved.
        auto r = testlib::run_player(opts, "0 radio reg 10 1\n1.5 key x\n", {}, {}, [](board::Board& b) {
            EXPECT_EQ(b.part<board::ChangerCoprocessor>().reg(10), 0) << "the stale block is cleared after the track";
        });
        EXPECT_EQ(r.status, 0) << r.ended;
        EXPECT_THAT(r.console, testing::HasSubstr("getLastFilePos()=1\n"));
        // Both of the track loop's give-up messages end in this word.
        EXPECT_THAT(r.console, testing::Not(testing::HasSubstr("stopping.")));
        // Only the first three starts are compared; how many more fit in before the key is left
        // open.
        EXPECT_EQ(testlib::track_starts(r.console).rfind(tracks == 1 ? "0 0 0" : "0 1 0", 0), 0u) << r.console;
        // A status line appears only once a frame was decoded, so this shows that something
        // sounded.
        EXPECT_THAT(r.console, testing::HasSubstr("\r   128k  "));
    }
}

TEST(Spine, MissingTablesFailStartUp) {
    // Built by hand because library() always writes the tables; here drive B has none.
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    auto r = testlib::run_player(o, "");
    EXPECT_EQ(r.status, 255);
    // The whole output is compared, so nothing may be printed after the failure, not even the
    // usual closing line.
    EXPECT_EQ(r.console, "Cannot open B:\\DIRS.DB.\npc_Init() failed!\n");
}

}  // namespace
