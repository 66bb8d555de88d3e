// Live sound in real-time runs: the decoder's output reaches the sound device, and a
// host without one plays on to the WAV file alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "board/run/board.h"
#include "host/program.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

using testing::HasSubstr;

// Builds a board whose script cuts the power at second 1, runs the program until that raises
// RunEnded, and returns the event log as one string with a newline after each entry, so that
// callers can search it as text.
std::string run_real_time(const std::string& device) {
    board::BoardOptions o = testlib::test_options("1 power off\n");
    o.fast = false;  // live sound plays in real time only
    const auto t = testlib::tree({{"", 1}});
    testlib::write_tables(o.drive_b, t);
    testlib::write_music(o.drive_c, t, 2.0);
    o.sound_device = device;
    // Declared outside the inner block so that the file handed to the board outlives the board
    // that writes to it.
    testlib::ConsoleCapture out;
    o.console_out = out.file();
    std::string log;
    {
        board::Board b(o);
        EXPECT_THROW(host::run_program(b, {}), board::RunEnded);
        // Called before the events are read, so that whatever finishing adds to the log is in the
        // returned text too.
        b.finish();
        for (const auto& l : b.events().lines()) log += l + "\n";
    }
    return log;
}

TEST(LiveSound, ReachesTheDeviceAsItIsDecoded) {
    const std::string log = run_real_time("null");
    ASSERT_THAT(log, HasSubstr("sound: live sound on null")) << log;
    // About a second of audio was decoded before the power went off.
    unsigned long played = 0, dropped = 0;
    // The log holds an earlier "sound: " entry naming the device, so the search goes from "frames
    // played" back to the nearest "sound: " and scans from there.
    const auto at = log.find("frames played");
    ASSERT_NE(at, std::string::npos) << log;
    const auto line = log.rfind("sound: ", at);
    ASSERT_EQ(std::sscanf(log.c_str() + line, "sound: %lu frames played, %lu dropped", &played, &dropped), 2);
    // One second at 44100 frames a second, give or take a fifth: more than 35280 and fewer than
    // 52920.
    EXPECT_GT(played, 44100u * 8 / 10);
    EXPECT_LT(played, 44100u * 12 / 10);
    EXPECT_EQ(dropped, 0u);
}

TEST(LiveSound, ANameThatIsNoDeviceLeavesTheRunSilentButGoing) {
    const std::string log = run_real_time("no-such-device-here");
    EXPECT_THAT(log, HasSubstr("sound: no live sound"));
    EXPECT_THAT(log, HasSubstr("board: power off")) << "the run went on to its end";
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives an empty string, just as an empty file does.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A person who hears nothing learns why from standard error, in one line, without an
// event log; the run plays on.
TEST(LiveSound, ADeviceThatCannotBeOpenedIsSaidOnStandardError) {
    struct Case {
        const char* device;
        bool said;
    };
    const auto dir = testlib::temp_folder("sound-cli");
    const auto t = testlib::tree({{"", 1}});
    testlib::write_tables(dir / "b", t);
    testlib::write_music(dir / "c", t, 2.0);
    // The temporary stream is closed at the end of this statement, so the script is on disk before
    // the child process starts.
    std::ofstream(dir / "off.txt") << "1 power off\n";
    for (const Case& c : {Case{"null", false}, Case{"no-such-device-here", true}}) {
        SCOPED_TRACE(c.device);
        const auto out = dir / "out", err = dir / "err", events = dir / "events";
        const int status = testlib::run_process({KARDO_EXE, "--drive-b", (dir / "b").string(), "--drive-c",
                                                 (dir / "c").string(), "--sound-device", c.device, "--script",
                                                 (dir / "off.txt").string(), "--events", events.string()},
                                                out.string(), err.string());
        // A device that cannot be opened is no failure of the run: both cases must exit with 0.
        EXPECT_EQ(status, 0);
        EXPECT_THAT(slurp(out), HasSubstr("Starting track 0: t01.mp3\n"));
        EXPECT_THAT(slurp(events), HasSubstr("board: power off")) << "the run went on to its end";
        const std::string said = slurp(err);
        if (c.said) {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_THAT(said, testing::StartsWith("kardo: sound: no live sound on \"no-such-device-here\": "));
            EXPECT_THAT(said, HasSubstr("playing on without it"));
        } else {
            EXPECT_EQ(said, "");
        }
    }
}

}  // namespace
