// The player as the car radio's CD changer: what the radio asks, what plays next and
// what the radio's display shows; the bus log of "-l".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/run.h"
#include "support/tables.h"

namespace {

using testing::HasSubstr;

board::BoardOptions library(const testlib::Tables& t, double seconds = 0.4) {
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    testlib::write_tables(o.drive_b, t);
    testlib::write_music(o.drive_c, t, seconds);
    return o;
}

// --- the bus log ---------------------------------------------------------------------

TEST(BusLogMode, PrintsEachCompleteFrameOnItsLine) {
    const auto o = library(testlib::tree({{"", 1}}), 3.0);
    const auto r = testlib::run_player(o, "0.5 log 01 AD 02 03 AE\n1 log 0F AF\n1.5 power off\n", {"-l"});
    // Frames that complete in one pass share its lines; the pass they fall in moves
    // with every change of start-up's timing.
    EXPECT_THAT(r.console, HasSubstr("\nUNILINK: 01 \n"));
    EXPECT_THAT(r.console, HasSubstr("\nUNILINK: AD 02 03 \n"));
    EXPECT_THAT(r.console, HasSubstr("\nUNILINK: AE 0F \n"));
    EXPECT_EQ(r.console.find("UNILINK: AF"), std::string::npos) << "the last frame is open until the next start byte";
}

TEST(BusLogMode, OffWithoutTheSwitch) {
    const auto o = library(testlib::tree({{"", 1}}), 3.0);
    const auto r = testlib::run_player(o, "0.5 log 01 AD 02 03 AE\n1.5 power off\n", {"-L"});
    EXPECT_EQ(r.console.find("UNILINK: "), std::string::npos) << r.console;
}

} // namespace
