// The decoder chip's serial control interface as its decoder (tools/sigrok/vs1001_sci)
// reads it from a pin trace with sigrok-cli: each access it finds is one the chip took.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "board/devices/vs1001_chip.h"
#include "support/run.h"
#include "support/sigrok.h"
#include "support/tables.h"
#include "tk/amd186.h"
#include "tk/vs1001.h"

namespace {

using board::Vs1001Chip;
using testing::AllOf;
using testing::EndsWith;
using testing::Eq;
using testing::StartsWith;
using Strings = std::vector<std::string>;

// The chip's register map.
std::string name_of(unsigned addr) {
    // Address 12 has no entry, so it falls through to the text "register 12", the same wording the
    // decoder is expected to use for it in the frame tests below.
    static const std::map<unsigned, std::string> names{
        {0, "MODE"},    {1, "STATUS"}, {2, "INT_FCTLH"}, {3, "CLOCKF"},  {4, "DECODE_TIME"},
        {5, "AUDATA"},  {6, "WRAM"},   {7, "WRAMADDR"},  {8, "HDAT0"},   {9, "HDAT1"},
        {10, "AIADDR"}, {11, "VOL"},   {13, "AICTRL0"},  {14, "AICTRL1"}};
    const auto it = names.find(addr);
    return it != names.end() ? it->second : "register " + std::to_string(addr);
}

std::string hex4(unsigned v) {
    // Four digits and the terminator fit easily. The fixed width matters because the expected and
    // decoded lines are compared as whole strings, so 0x42 has to come out as "0042".
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

// An access without what its value means: "write MODE = 0x0804".
std::string bare(const std::string& t) { return t.substr(0, t.find(": ")); }

struct Clocked {
    const char* name;
    double mhz;
    int wordsize;  // of the spi decoder under it
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const Clocked& c, std::ostream* os) { *os << c.name; }

class SciTrace : public testing::TestWithParam<Clocked> {};

// Two accounts of one run are set side by side: the accesses the simulated chip recorded, and
// those the decoder recovers from the pins alone. Both become lists of text lines, so order,
// direction, register and value are all compared at once.
TEST_P(SciTrace, AccessesAreTheChipsOwn) {
    const auto& c = GetParam();
    std::vector<Vs1001Chip::SciAccess> record;
    std::uint64_t resets = 0;
    // The first callback switches recording on; the second copies the chip's record and reset
    // count into locals, since this test is handed the board only inside the callbacks.
    const auto t = testlib::traced_scenario(
        c.mhz, [](board::Board& b) { b.part<Vs1001Chip>().record_sci(true); },
        [&](board::Board& b) {
            record = b.part<Vs1001Chip>().sci_record();
            resets = b.part<Vs1001Chip>().resets();
        });
    // If nothing had been recorded, two empty lists would compare equal further down.
    ASSERT_FALSE(record.empty());
    Strings want;
    for (const auto& a : record) {
        ASSERT_EQ(a.bits, 32u) << "the driver's frames are whole";
        // The instruction word carries the operation in its high byte and the register in its low
        // byte: 0x020B is operation 2, a write, to register 11, VOL.
        const unsigned op = a.instruction >> 8, addr = a.instruction & 0xFF;
        want.push_back(std::string(op == 0x02 ? "write " : "read ") + name_of(addr) + " = 0x" + hex4(a.data));
        // Bit 2 of a MODE write resets the chip, and the decoder reports that on a line of its
        // own. A write of 0x0804 therefore puts two lines into the expected list.
        if (op == 0x02 && addr == 0 && (a.data & 0x0004)) want.push_back("software reset");
    }
    Strings got, problems;
    std::uint64_t decoded_resets = 0;
    for (const auto& a : testlib::sigrok_annotations(t.trace, {testlib::sci_stack(c.wordsize)}, "vs1001_sci")) {
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        if (a.text.rfind("read ", 0) == 0 || a.text.rfind("write ", 0) == 0) {
            got.push_back(bare(a.text));
        } else if (a.text == "software reset") {
            // The reset stays in the list as well as being counted, so its place right after the
            // MODE write is checked too.
            got.push_back(a.text);
            ++decoded_resets;
        } else {
            // Whatever else the decoder says, such as a short frame or too small a gap, lands
            // here, and the test wants none of it.
            problems.push_back(a.text);
        }
    }
    EXPECT_EQ(got, want);
    // The expected lines come from the recorded writes, while this number is the chip's own reset
    // counter, so the two checks are separate.
    EXPECT_EQ(decoded_resets, resets);
    EXPECT_GT(resets, 1u) << "start-up and each track start reset the chip";
    EXPECT_THAT(problems, testing::IsEmpty());
}

// Each clock is paired with the word size the spi decoder must use for it. The last argument turns
// the name into the test's suffix, so names have to stay alphanumeric.
INSTANTIATE_TEST_SUITE_P(Clocks, SciTrace,
                         testing::Values(Clocked{"At20MHzInWordsOf16", 20, 16}, Clocked{"At40MHzInBytes", 40, 8}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- single frames, as a person reads them ----------------------------------------------

constexpr std::uint32_t kCs = 1u << Vs1001Chip::kPioCs;

// The select line is active low: selecting drives the pin to 0, releasing it sets the bit again.
void select(bool on) { fw::AMD_SetPioData(kCs, on ? 0 : kCs); }

// A frame of the words given, the chip selected around them and no quiet time after.
void raw_frame(std::initializer_list<std::uint16_t> words) {
    // Going below SCI_WriteReg allows frames it would not form: a single word gives 16 bits where
    // an access has 32.
    select(true);
    for (const auto w : words) fw::SCI_Write(w);
    select(false);
}

struct FrameCase {
    const char* name;
    std::function<void()> access;                     // after VS_Init
    std::vector<testing::Matcher<std::string>> tail;  // the last annotations, in order
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class SciFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(SciFrame, ShowsTheRegisterAndWhatItsValueMeans) {
    const auto& c = GetParam();
    const auto trace = (testlib::temp_folder("sci") / "pins.vcd").string();
    {
        // The rig lives only in this block, so it is gone before the trace file is read back
        // below.
        testlib::Rig rig([&](board::BoardOptions& o) { o.trace = trace; });
        fw::VS_Init(15000000L);
        c.access();
        // Time runs on for 50 us after the last access, so the trace does not stop right at the
        // end of that frame.
        rig.b().machine().advance(rig.b().machine().clocks_for_us(50));
        rig.b().finish();
    }
    Strings got;
    for (const auto& a : testlib::sigrok_annotations(trace, {testlib::sci_stack(16)}, "vs1001_sci"))
        got.push_back(a.text);
    // Without this check a short result would make the iterator below point before the start of
    // the vector, which is undefined.
    ASSERT_GE(got.size(), c.tail.size());
    // VS_Init makes accesses of its own, so only the last lines, as many as the case lists, are
    // compared.
    EXPECT_THAT(Strings(got.end() - static_cast<std::ptrdiff_t>(c.tail.size()), got.end()),
                testing::ElementsAreArray(c.tail));
}

void write(unsigned addr, std::uint16_t v) { fw::SCI_WriteReg(static_cast<std::int16_t>(addr), v); }

// The values are chosen to be worked out by hand. CLOCKF 0x9D4C has its top bit set for doubling,
// and the remaining 0x1D4C is 7500 steps of 2 kHz, 15.000 MHz. VOL 0x0A14 holds 10 and 20 half
// decibels, so -5.0 dB left and -10.0 dB right. MODE 0x0FFB sets the low twelve bits except bit 2,
// so eleven names appear and no reset follows.
INSTANTIATE_TEST_SUITE_P(
    Frames, SciFrame,
    testing::Values(
        FrameCase{"ModeBitsByName",
                  [] { write(0, 0x0FFB); },
                  {Eq("write MODE = 0x0FFB: DIFF FFWD MP12 PDOWN DAC DACMONO BASS DACT BYTEORD IBMODE IBCLK")}},
        FrameCase{
            "SoftwareReset", [] { write(0, 0x0804); }, {Eq("write MODE = 0x0804: RESET IBCLK"), Eq("software reset")}},
        FrameCase{"ModeBitsWithoutAName", [] { write(0, 0xF000); }, {Eq("write MODE = 0xF000: 0xF000")}},
        FrameCase{"ModeRead", [] { fw::SCI_DoReadReg(0); }, {Eq("read MODE = 0x0000: no bits")}},
        FrameCase{"ClockDoubled", [] { write(3, 0x9D4C); }, {Eq("write CLOCKF = 0x9D4C: 15.000 MHz input, doubled")}},
        FrameCase{"ClockAsItIs", [] { write(3, 0x2400); }, {Eq("write CLOCKF = 0x2400: 18.432 MHz input")}},
        FrameCase{"Volume", [] { write(11, 0x0A14); }, {Eq("write VOL = 0x0A14: left -5.0 dB, right -10.0 dB")}},
        FrameCase{"RegisterOfTheMapWithoutMore", [] { write(7, 0x0042); }, {Eq("write WRAMADDR = 0x0042")}},
        FrameCase{"RegisterOutsideTheMap", [] { write(12, 0x1234); }, {Eq("write register 12 = 0x1234")}},
        FrameCase{"FrameCutShort", [] { raw_frame({0x0300}); }, {Eq("frame of 16 bits, not 32")}},
        FrameCase{"NeitherReadNorWrite",
                  [] {
                      // The frame has its full 32 bits, so only the operation byte, 0x05, is left
                      // to complain about.
                      raw_frame({0x0500, 0x0000});
                  },
                  {Eq("instruction 0x05 is neither read nor write")}},
        FrameCase{"AccessTooSoonAfterTheLast",
                  [] {
                      // The two frames follow each other with no wait between them. The complaint
                      // comes between the two writes, and it is matched by its start and end
                      // because the measured gap depends on the run's timing.
                      raw_frame({0x020B, 0x0000});
                      raw_frame({0x020B, 0x0101});
                  },
                  {Eq("write VOL = 0x0000: left -0.0 dB, right -0.0 dB"),
                   AllOf(StartsWith("access "), EndsWith(" us after the last one ended (the chip needs 5 us)")),
                   Eq("write VOL = 0x0101: left -0.5 dB, right -0.5 dB")}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
