// A register read of the decoder driver as a waveform viewer shows it: the pin trace
// is read back and the serial frame taken apart edge by edge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/devices/vs1001_chip.h"
#include "support/run.h"
#include "support/tables.h"
#include "support/vcd.h"
#include "tk/vs1001.h"

namespace {

using board::Vs1001Chip;
using testlib::Change;
using testlib::parse_vcd;
using testlib::Vcd;

bool is_sci(const std::string& pin) { return pin.rfind("SCI_", 0) == 0; }

// One chip-select-low stretch, with each pin's level at its rising clock edges taken
// just before the edge, as a receiver with setup time sees it.
struct Frame {
    long long begin = 0, end = 0;
    bool clock_low_at_begin = false, clock_low_at_end = false;
    std::vector<bool> si, so;              // per rising edge
    std::optional<long long> next_change;  // first change of an SCI pin after the end
};

std::vector<Frame> frames(const Vcd& v) {
    std::map<std::string, bool> level = v.initial;
    std::vector<Frame> out;
    std::optional<Frame> open;
    long long t = -1;
    std::map<std::string, bool> before = level;  // levels before the current time step
    for (const Change& c : v.changes) {
        if (c.ns != t) {
            t = c.ns;
            before = level;
        }
        if (!is_sci(c.pin) || level[c.pin] == c.level) {
            level[c.pin] = c.level;
            continue;
        }
        if (!out.empty() && !out.back().next_change && c.ns > out.back().end) out.back().next_change = c.ns;
        level[c.pin] = c.level;
        if (c.pin == "SCI_CS" && !c.level) {
            open = Frame{};
            open->begin = c.ns;
            open->clock_low_at_begin = !level["SCI_CLK"];
        } else if (c.pin == "SCI_CS" && c.level && open) {
            open->end = c.ns;
            open->clock_low_at_end = !level["SCI_CLK"];
            out.push_back(*open);
            open.reset();
        } else if (c.pin == "SCI_CLK" && c.level && open) {
            open->si.push_back(before["SCI_SI"]);
            open->so.push_back(before["SCI_SO"]);
        }
    }
    return out;
}

std::uint16_t word(const std::vector<bool>& bits, std::size_t from) {
    std::uint16_t w = 0;
    for (std::size_t i = from; i < from + 16 && i < bits.size(); ++i) w = static_cast<std::uint16_t>(w << 1 | bits[i]);
    return w;
}

struct ReadCase {
    const char* name;
    unsigned reg;
    std::optional<std::uint16_t> set;  // put there by the chip's own logic; else as VS_Init left it
    std::uint16_t value;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class RegisterFrame : public testing::TestWithParam<ReadCase> {};

TEST_P(RegisterFrame, ReadsAsInstructionThenValueWithQuietTimeAfter) {
    const ReadCase& c = GetParam();
    const auto dir = testlib::temp_folder("vcd");
    const auto trace = (dir / "pins.vcd").string();
    std::uint16_t got = 0;
    {
        testlib::Rig rig([&](board::BoardOptions& o) { o.trace = trace; });
        board::Board& b = rig.b();
        fw::VS_Init(15000000L);
        if (c.set) b.part<board::Vs1001Chip>().set_reg(c.reg, *c.set);
        // Two reads that agree: a frame, the quiet time, and a frame after it.
        got = fw::SCI_ReadReg(static_cast<std::int16_t>(c.reg));
        b.machine().advance(b.machine().clocks_for_us(50));
        b.finish();
    }
    EXPECT_EQ(got, c.value);

    const auto all = frames(parse_vcd(trace));
    ASSERT_GE(all.size(), 3u) << "VS_Init's accesses, then the two reads";
    for (std::size_t i = all.size() - 2; i < all.size(); ++i) {
        const Frame& f = all[i];
        SCOPED_TRACE(testing::Message() << "frame at " << f.begin << " ns");
        EXPECT_TRUE(f.clock_low_at_begin);
        EXPECT_TRUE(f.clock_low_at_end);
        ASSERT_EQ(f.si.size(), 32u) << "rising clock edges";
        EXPECT_EQ(word(f.si, 0), 0x0300 | c.reg);
        EXPECT_EQ(word(f.so, 16), c.value);
    }
    // After every access of the trace (VS_Init's included) the pins rest for 5 us.
    for (const Frame& f : all) {
        if (f.next_change) {
            EXPECT_GE(*f.next_change - f.end, 5000) << "after the frame that ends at " << f.end << " ns";
        }
    }
    EXPECT_TRUE(all[all.size() - 2].next_change) << "the second read follows the first";
}

INSTANTIATE_TEST_SUITE_P(Decoder, RegisterFrame,
                         testing::Values(ReadCase{"ClockAfterInit", Vs1001Chip::CLOCKF, std::nullopt, 0x9D4C},
                                         ReadCase{"HeaderHighWord", Vs1001Chip::HDAT1, 0xFFFB, 0xFFFB},
                                         ReadCase{"OnlyTheLastBit", Vs1001Chip::AIADDR, 0x0001, 0x0001}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
