// Live sound in real-time runs: the decoder's output reaches the sound device, and a
// host without one plays on to the WAV file alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "board/run/board.h"
#include "host/program.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

using testing::HasSubstr;

std::string run_real_time(const std::string& device) {
    board::BoardOptions o = testlib::test_options("1 power off\n");
    o.fast = false;  // live sound plays in real time only
    const auto t = testlib::tree({{"", 1}});
    testlib::write_tables(o.drive_b, t);
    testlib::write_music(o.drive_c, t, 2.0);
    o.sound_device = device;
    testlib::ConsoleCapture out;
    o.console_out = out.file();
    std::string log;
    {
        board::Board b(o);
        EXPECT_THROW(host::run_program(b, {}), board::RunEnded);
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
    const auto at = log.find("frames played");
    ASSERT_NE(at, std::string::npos) << log;
    const auto line = log.rfind("sound: ", at);
    ASSERT_EQ(std::sscanf(log.c_str() + line, "sound: %lu frames played, %lu dropped", &played, &dropped), 2);
    EXPECT_GT(played, 44100u * 8 / 10);
    EXPECT_LT(played, 44100u * 12 / 10);
    EXPECT_EQ(dropped, 0u);
}

TEST(LiveSound, ANameThatIsNoDeviceLeavesTheRunSilentButGoing) {
    const std::string log = run_real_time("no-such-device-here");
    EXPECT_THAT(log, HasSubstr("sound: no live sound"));
    EXPECT_THAT(log, HasSubstr("board: power off")) << "the run went on to its end";
}

} // namespace
