// The car radio on a bare register bank: the registers each command sets, the display
// each strobe shows, and the event log lines that let a session replay as a script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "board/peers/car_radio.h"
#include "board/host/events.h"

namespace {

using board::CarRadio;

// Drives a CarRadio over a plain array of 128 registers, with no player or co-processor behind it.
// The radio's commands write registers 12 to 15 through the bus callbacks, where the tests read
// them back. In the other direction a test fills the player's registers and signals the strobe,
// and the radio turns them into its display and a log line.
struct Bench {
    std::array<std::uint8_t, 128> regs{};
    board::EventLog log;
    std::unique_ptr<CarRadio> radio;

    explicit Bench(std::uint8_t flags = 0) {
        // Set before the radio exists, because its constructor already reads the flags and adds
        // 0x80 to them.
        regs[CarRadio::kFlags] = flags;
        // Both callbacks keep this Bench's address, so it must stay where it was built. A register
        // past 127 throws from at().
        radio = std::make_unique<CarRadio>(board::RadioBus{[this](unsigned r) { return regs.at(r); },
                                                           [this](unsigned r, std::uint8_t v) { regs.at(r) = v; }},
                                           log);
    }
    // The player's report, then its strobe.
    void report(const std::string& text, int disc, int track, int count, std::uint8_t min, std::uint8_t bcd_sec) {
        // Pads with blanks to eight characters and cuts longer text, so nothing of an earlier
        // report remains.
        for (unsigned i = 0; i < 8; ++i) regs[64 + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
        regs[1] = static_cast<std::uint8_t>(disc);
        regs[5] = static_cast<std::uint8_t>(track);
        regs[4] = static_cast<std::uint8_t>(count);
        regs[7] = min;
        regs[6] = bcd_sec;
        // The array was filled behind the radio's back; this call alone tells it to look.
        radio->player_wrote(63, 1);
    }
    // Drops all up to the first blank, so expectations need not know what each line starts with.
    // The log must hold a line already, as back() on an empty one is undefined.
    std::string last_event() const {
        const std::string& l = log.lines().back();
        return l.substr(l.find(' ') + 1);
    }
};

TEST(CarRadio, OnItSelectsTheChangerAndKeepsTheRandomModeItFinds) {
    Bench off(0x00);
    EXPECT_EQ(off.regs[15], 0x80);
    EXPECT_FALSE(off.radio->display().random);
    Bench on(0x02);
    EXPECT_EQ(on.regs[15], 0x82);
    EXPECT_TRUE(on.radio->display().random);
    EXPECT_TRUE(on.radio->display().selected);
}

struct Command {
    const char* name;
    std::function<void(CarRadio&)> act;
    std::array<int, 4> regs;  // 12 to 15 after it
    const char* logged;
};

// googletest finds this by argument-dependent lookup and names a failing case with it instead of
// dumping the struct's bytes.
void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

class Commands : public testing::TestWithParam<Command> {};

TEST_P(Commands, SetTheRequestRegistersAndAreLoggedInTheScriptsGrammar) {
    Bench b;
    // A leftover disc number shows which commands touch register 12: "next" leaves the 9, "track"
    // clears it, "disc 2" overwrites it.
    b.regs[12] = 9;
    GetParam().act(*b.radio);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(b.regs[12 + i], GetParam().regs[i]) << "register " << 12 + i;
    EXPECT_EQ(b.last_event(), std::string("radio: ") + GetParam().logged);
}

// RandomOff and SelectAgain first bring about the opposite state, so the last command has a bit to
// change: 0x80, 0x82, then 0x80 again. Only that last command's log line is compared.
INSTANTIATE_TEST_SUITE_P(
    Radio, Commands,
    testing::Values(
        Command{"Track", [](CarRadio& r) { r.track(3); }, {0, 3, 0, 0x80}, "track 3"},
        Command{"Disc", [](CarRadio& r) { r.disc(2); }, {2, 1, 0, 0x80}, "disc 2"},
        Command{"Next", [](CarRadio& r) { r.next(); }, {9, 0, 1, 0x80}, "next"},
        Command{"RandomOn", [](CarRadio& r) { r.random(true); }, {9, 0, 0, 0x82}, "random on"},
        Command{"RandomOff", [](CarRadio& r) { r.random(true), r.random(false); }, {9, 0, 0, 0x80}, "random off"},
        Command{"Deselect", [](CarRadio& r) { r.select(false); }, {9, 0, 0, 0x00}, "deselect"},
        Command{"SelectAgain", [](CarRadio& r) { r.select(false), r.select(true); }, {9, 0, 0, 0x80}, "select"},
        Command{"Register", [](CarRadio& r) { r.set_register(14, 7); }, {9, 0, 7, 0x80}, "reg 14 7"},
        Command{"FlagsRegister", [](CarRadio& r) { r.set_register(15, 2); }, {9, 0, 0, 0x02}, "reg 15 2"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CarRadio, TheFlagsRegisterSetByHandIsWhatTheRadioShows) {
    Bench b;
    b.radio->set_register(15, 0x02);
    EXPECT_TRUE(b.radio->display().random);
    EXPECT_FALSE(b.radio->display().selected);
}

TEST(CarRadio, EachStrobeShowsTheReportRegisters) {
    Bench b;
    int updates = 0;
    b.radio->on_display([&](const board::RadioDisplay&) { ++updates; });
    // Split in two because b is a hex digit and would otherwise be read as part of the \xDC
    // escape.
    b.report("\xDC"
             "bungen",
             2, 3, 12, 4, 0x59);
    // A reference, so the later check of d.text sees the display as it is then.
    const auto& d = b.radio->display();
    EXPECT_EQ(d.text, "Übungen ");
    EXPECT_EQ(d.disc, 2);
    EXPECT_EQ(d.track, 3);
    EXPECT_EQ(d.count, 12);
    EXPECT_EQ(d.minutes, 4);
    EXPECT_EQ(d.seconds, 59);
    EXPECT_EQ(b.last_event(), "radio: display \"Übungen \" disc 2 track 3 of 12 time 4:59");
    EXPECT_EQ(updates, 1);
    b.regs[64] = 'X';
    b.radio->player_wrote(64, 'X');
    EXPECT_EQ(d.text, "Übungen ") << "only the strobe updates the display";
    EXPECT_EQ(updates, 1);
}

TEST(CarRadio, DisplayShowsIsoLatin1AndMarksControlCodes) {
    // 0x01 and 0x85 come from the two control ranges and turn into question marks; 0xA0 and 0xFF
    // are the ends of the upper printable range, each two bytes in UTF-8.
    const std::uint8_t bytes[] = {'a', 0xE9, 0xDF, 0x01, 0x85, 0xA0, 0xFF, 0x7E};
    EXPECT_EQ(board::latin1_display_text(bytes, sizeof bytes), "a\xC3\xA9\xC3\x9F??\xC2\xA0\xC3\xBF~");
}

TEST(CarRadio, TrackButtonsStepFromTheDisplayedTrack) {
    Bench b;
    b.report("", 1, 3, 4, 0, 0);
    b.radio->track_up();
    EXPECT_EQ(b.regs[13], 4);
    b.report("", 1, 4, 4, 0, 0);
    b.radio->track_up();
    EXPECT_EQ(b.regs[13], 1) << "after the disc's last track, the first";
    // Register 13 holds 1 by now but the display still says 4, so the 3 proves that steps count
    // from the display, not from the last request.
    b.radio->track_down();
    EXPECT_EQ(b.regs[13], 3);
    b.report("", 1, 1, 4, 0, 0);
    b.radio->track_down();
    EXPECT_EQ(b.regs[13], 1) << "down from the first asks for it again";
}

}  // namespace
