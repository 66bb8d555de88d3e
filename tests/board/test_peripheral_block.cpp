// The peripheral control block at the port level: PIO pins, DMA channels, EOI, and
// the pin trace, with time moved by the test.
#include "board/devices/peripheral_block.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "board/run/board.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

using board::Board;
using board::Clock;
using board::PeripheralBlock;

// Starts from the shared test options and overrides just the clock rate and the trace path; the
// trace test passes both, the fixture takes the defaults.
board::BoardOptions options(double mhz = 20.0, const std::string& trace = "") {
    board::BoardOptions o = testlib::test_options();
    o.cpu_mhz = mhz;
    o.trace = trace;
    return o;
}

// Offsets from a channel's register base: channel 0 starts at 0xFFC0, so its control word is at
// 0xFFCA, the port some tests below write directly.
constexpr std::uint16_t kCon = 0xA, kTc = 0x8;
// The two areas lie 0x8000 bytes apart, so the longest block here, 3000 bytes, cannot run from one
// into the other.
constexpr std::uint32_t kSrc = 0x10000, kDst = 0x18000;
// The shortest distance between two units of a destination-synchronised channel; the paced tests
// measure byte times against it.
constexpr Clock kSyncUnit = PeripheralBlock::kUnitClocks + PeripheralBlock::kDestSyncExtra;

// What the DMA interrupt handlers saw.
struct Seen {
    unsigned vec;
    Clock at;
};
// Global because an interrupt handler is a plain function with no argument through which it could
// reach the fixture. It outlives each test, so SetUp empties it.
std::vector<Seen> g_seen;
// The vector is a template parameter so that one body gives a separate handler per channel that
// knows which vector it serves. It records the time first, then ends the interrupt; without the
// EOI the vector would stay in service.
template <unsigned V>
void dma_isr() {
    g_seen.push_back({V, Board::current().machine().now()});
    Board::current().machine().interrupts().eoi(V);
}

// A data port behind a FIFO that drains at its own pace and holds its request pin high
// while it can take 32 more bytes; the request drops inside the write that fills it.
// With `runs` it takes a channel's bytes in runs, as the decoder does, up to the one that
// fills it: the channel must account for them as if they came one by one.
class Fifo : public board::Device, public board::PortDevice {
public:
    // Drives the request pin high at once, which matches the initial drq_ of true. This first high
    // level does not go through set(), so it is not counted in rises.
    Fifo(Board& b, unsigned pio, unsigned cap, Clock drain, bool runs = false)
        : b_(b), pio_(pio), cap_(cap), drain_(drain), runs_(runs) {
        b.machine().io().attach(0x130, 0x130, this);
        b.machine().add_device(this);
        b.machine().pins().set_device_drive(pio_, true, true, b.machine().now());
    }
    void advance_to(Clock now) override { drain_to(now); }
    // While the request is high nothing happens by itself, so no event is asked for. While it is
    // low, the event is the moment the fill reaches cap_ - 32. With cap 256, drain 100 and a full
    // FIFO, that is t_ + 100 * (256 - 224), or 3200 clocks after t_. The subtraction cannot wrap,
    // because a low request means the fill is still above cap_ - 32.
    Clock next_event() const override { return drq_ ? board::kNever : t_ + drain_ * (fill_ - (cap_ - 32)); }
    std::uint16_t in16(std::uint16_t) override { return 0xFFFF; }
    void out16(std::uint16_t, std::uint16_t) override { ADD_FAILURE() << "word write to a byte port"; }
    // The byte is stamped with the channel's transfer clock, not with the machine's current time,
    // which may already be later.
    void out8(std::uint16_t, std::uint8_t v) override { take(v, b_.peripherals().transfer_clock()); }
    // Byte i of a run belongs to clock first + step * i. The loop ends when take() drops the
    // request, so the byte that fills the FIFO is still accepted and counted in the result; the
    // caller learns from a result below n that the rest was not taken. Without runs_ the base
    // class handles the call.
    std::size_t out8_run(std::uint16_t port, const std::uint8_t* p, std::size_t n, Clock first, Clock step) override {
        if (!runs_) return PortDevice::out8_run(port, p, n, first, step);
        std::size_t i = 0;
        while (i < n && drq_) take(p[i], first + step * i), ++i;
        ++run_calls;
        return i;
    }

    std::vector<std::uint8_t> bytes;
    // Parallel to bytes: times[i] is the clock at which bytes[i] arrived.
    std::vector<Clock> times;
    std::vector<Clock> rises;
    // Bytes that arrived while the request was low. They are stored all the same, so the count is
    // what shows them.
    unsigned violations = 0;
    unsigned run_calls = 0;

private:
    // Drains up to the byte's own time before looking at the request, since bytes that left in the
    // meantime may have raised it again. Only then is the byte judged, stored and counted towards
    // the fill.
    void take(std::uint8_t v, Clock at) {
        // A byte may carry a time before the machine's present, never one after it.
        if (at > b_.machine().now()) ADD_FAILURE() << "a byte from the future";
        drain_to(at);
        if (!drq_) ++violations;
        // An empty FIFO begins its drain interval with the arriving byte, which therefore leaves
        // drain_ clocks later.
        if (fill_ == 0) t_ = at;
        ++fill_;
        bytes.push_back(v);
        times.push_back(at);
        // The request falls at the time of the filling byte, inside the same write, so the channel
        // must look at the pin again before it moves the next one.
        if (fill_ >= cap_) set(false, at);
    }
    void drain_to(Clock now) {
        // Removes one byte per drain_ clocks and steps t_ with it, so a late call still finds the
        // exact times. If the FIFO is full at t_ 1000 with cap 256 and drain 100, the request
        // rises at 4200 even when now is 5000.
        while (fill_ > 0 && t_ + drain_ <= now) {
            t_ += drain_;
            --fill_;
            // Testing drq_ first gives one rise per pause instead of one for each byte drained
            // below the mark.
            if (!drq_ && fill_ <= cap_ - 32) set(true, t_);
        }
        // Idle time earns no credit: without this, a byte arriving after a long gap could be
        // drained at once against the old t_.
        if (fill_ == 0 && t_ < now) t_ = now;
    }
    // Keeps the flag, the list of rises and the pin in step. The pin gets the time of the change,
    // which can lie before the machine's present.
    void set(bool on, Clock at) {
        drq_ = on;
        if (on) rises.push_back(at);
        b_.machine().pins().set_device_drive(pio_, true, on, at);
    }

    Board& b_;
    unsigned pio_, cap_;
    Clock drain_;
    bool runs_;
    // The start of the current drain interval: the next byte leaves at t_ + drain_.
    Clock t_ = 0;
    unsigned fill_ = 0;
    bool drq_ = true;
};

class PeripheralBlockTest : public testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        b.machine().interrupts().set_vector(0x0A, &dma_isr<0x0A>);
        b.machine().interrupts().set_vector(0x0B, &dma_isr<0x0B>);
    }
    void out(std::uint16_t port, std::uint16_t v) { b.machine().io().out16(port, v); }
    std::uint16_t in(std::uint16_t port) { return b.machine().io().in16(port); }

    // Stops the channel first by writing change-start with the start bit clear, so pointers and
    // count are not altered under a running transfer. The write that starts it comes last, when
    // the rest is in place. Callers pass the control word without the start bits, which are added
    // here. Each address is split in two: 0x10000 becomes 0x0000 at base + 0 and 0x0001 at base +
    // 2.
    void program(unsigned ch, std::uint32_t src, std::uint32_t dst, std::uint16_t count, std::uint16_t con) {
        const std::uint16_t base = PeripheralBlock::kDmaBase[ch];
        out(base + kCon, PeripheralBlock::kChangeStart);
        out(base + 0, static_cast<std::uint16_t>(src));
        out(base + 2, static_cast<std::uint16_t>(src >> 16));
        out(base + 4, static_cast<std::uint16_t>(dst));
        out(base + 6, static_cast<std::uint16_t>(dst >> 16));
        out(base + kTc, count);
        out(base + kCon, static_cast<std::uint16_t>(con | PeripheralBlock::kChangeStart | PeripheralBlock::kStart));
    }
    // PIO 12/13 in normal function: the pin's level requests transfers.
    void connect_drq(unsigned ch) {
        // Clears only this pin's direction bit and leaves the other pins alone. Normal function
        // needs the mode bit at 0 too, which this does not write.
        out(0xFF72, static_cast<std::uint16_t>(in(0xFF72) & ~(1u << PeripheralBlock::kDrqPio[ch])));
    }
    // Neighbouring bytes differ by 7 and the pattern repeats only after 256 bytes, so a skipped or
    // doubled byte shows up in a comparison: 3, 10, 17 and so on.
    void fill(std::uint32_t at, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            b.machine().memory().write8(at + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(i * 7 + 3));
    }

    // Builds the FIFO in place, because its constructor registers its own address with the board.
    // The reference stays good until the fixture goes.
    Fifo& attach_fifo(unsigned pio, unsigned cap, Clock drain, bool runs = false) {
        return fifo_.emplace(b, pio, cap, drain, runs);
    }

    std::optional<Fifo> fifo_;  // before the board: a device outlives the board's finish()
    Board b{options()};
    // Bound from b, so it has to be declared after it.
    PeripheralBlock& pb = b.peripherals();
};

// --- PIO -------------------------------------------------------------------------

struct PioCase {
    std::uint16_t mode, dir;
    bool cpu_drives;
};

class PioTable : public PeripheralBlockTest, public testing::WithParamInterface<unsigned> {};

// Goes through the four settings of one pin's mode and direction bits, with the latch at 0 and at
// 1 in each. The device holds the pin low throughout, so a high level can only come from the CPU
// driving its latch.
TEST_P(PioTable, ModeAndDirectionDecideWhoDrivesThePinAndWhatDataReads) {
    const unsigned pio = GetParam();
    // A set covers 16 pins: PIO 18 is bit 2 (0x0004) of set 1.
    const unsigned set = pio / 16;
    const auto bit = static_cast<std::uint16_t>(1u << (pio % 16));
    // Only mode 1 with direction 0 makes an output; mode 1 with direction 1 is an input again.
    const PioCase cases[] = {{0, 0, false}, {0, bit, false}, {bit, 0, true}, {bit, bit, false}};
    b.machine().pins().set_device_drive(pio, true, false, b.machine().now());
    for (const PioCase& c : cases) {
        for (bool latch : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " dir " << c.dir << " latch " << latch);
            out(PeripheralBlock::kPioMode[set], c.mode);
            out(PeripheralBlock::kPioDir[set], c.dir);
            out(PeripheralBlock::kPioData[set], latch ? bit : 0);
            EXPECT_EQ(b.machine().pins().cpu_driving(pio), c.cpu_drives);
            const bool level = c.cpu_drives ? latch : false;  // else the device holds it low
            EXPECT_EQ(b.machine().pins().level(pio), level);
            EXPECT_EQ((in(PeripheralBlock::kPioData[set]) & bit) != 0, level);
        }
    }
    // Released again, the pin follows its device.
    out(PeripheralBlock::kPioDir[set], bit);
    b.machine().pins().set_device_drive(pio, true, true, b.machine().now());
    EXPECT_TRUE(in(PeripheralBlock::kPioData[set]) & bit);
}

// One pin of the lower set and two of the upper one, with 31 as the top bit of its register.
INSTANTIATE_TEST_SUITE_P(BothSets, PioTable, testing::Values(2u, 18u, 31u),
                         [](const testing::TestParamInfo<unsigned>& i) { return "Pio" + std::to_string(i.param); });

TEST_F(PeripheralBlockTest, OutputEdgesReachThePinAtTheTimeOfTheWrite) {
    struct Rec : board::PinListener {
        std::vector<std::pair<bool, Clock>> edges;
        void pin_changed(unsigned, bool level, Clock at) override { edges.push_back({level, at}); }
    } rec;
    b.machine().pins().listen(20, &rec);
    out(0xFF76, 0x0010);  // PIO 20 output, latch 0: the pull-up gives way
    b.machine().advance(100);
    out(0xFF7A, 0x0010);
    out(0xFF7A, 0x0010);  // the same level again is no edge
    b.machine().advance(7);
    out(0xFF7A, 0x0000);
    // The mode write at clock 0 pulls the pin low, and the data writes follow at 100 and at 100 +
    // 7. The repeated write at 100 adds no entry.
    const std::vector<std::pair<bool, Clock>> want = {{false, 0}, {true, 100}, {false, 107}};
    EXPECT_EQ(rec.edges, want);
}

// The pin service takes a pin from any function to any other without driving it on the
// way unless it ends as an output: each mode and direction bit is written on its own, and
// the pin, its latch at 0 and nothing else driving it, shows any moment as an output.
TEST_F(PeripheralBlockTest, ThePinServiceDrivesAPinOnlyWhenItEndsAsAnOutput) {
    constexpr unsigned kPin = 2, kPio = 2;  // a platform pin wired to nothing
    constexpr auto bit = static_cast<std::uint16_t>(1u << kPio);
    // The four combinations of mode and direction bit a pin can start from; the latch is 0 for
    // each, so only the output starts low.
    struct Start {
        const char* name;
        std::uint16_t mode, dir;
    } starts[] = {{"normal", 0, 0}, {"input with pull", 0, bit}, {"input without pull", bit, bit}, {"output", bit, 0}};
    // What each DX value should leave behind: whether the CPU drives the pin, and its level.
    // Undriven, the pin reads high here.
    struct Target {
        std::uint16_t dx;
        bool output, level;
    } targets[] = {{0, false, true}, {1, false, true}, {2, false, true}, {4, true, true}, {5, true, false}};
    struct Rec : board::PinListener {
        std::vector<bool> edges;
        void pin_changed(unsigned, bool level, Clock) override { edges.push_back(level); }
    } rec;
    b.machine().pins().listen(kPio, &rec);
    for (const Start& s : starts) {
        for (const Target& t : targets) {
            SCOPED_TRACE(testing::Message() << "from " << s.name << " to DX " << t.dx);
            out(PeripheralBlock::kPioData[0], 0);
            out(PeripheralBlock::kPioMode[0], s.mode);
            out(PeripheralBlock::kPioDir[0], s.dir);
            const bool before = b.machine().pins().level(kPio);
            // Drops the edges made by setting up the start, so that only those of the service call
            // are judged.
            rec.edges.clear();
            board::CpuRegs r;
            r.set_ah(0x82);
            r.set_al(kPin);
            r.dx = t.dx;
            b.services().call(0xA2, r);
            // Bit 0 of the flags is the carry flag; the service leaves it clear when it has taken
            // the request.
            EXPECT_EQ(r.flags & 1, 0);
            EXPECT_EQ(b.machine().pins().cpu_driving(kPio), t.output);
            EXPECT_EQ(b.machine().pins().level(kPio), t.level);
            // At most one edge is allowed, straight to the final level. From normal (high) to DX 4
            // (output high) no edge may appear; a step that made the pin an output before its
            // latch was set would add a low and a high one. From output (low) to DX 0 just the
            // rise is expected.
            EXPECT_EQ(rec.edges, before == t.level ? std::vector<bool>{} : std::vector<bool>{t.level});
        }
    }
}

TEST_F(PeripheralBlockTest, AByteAccessReachesOneHalfOfARegister) {
    out(PeripheralBlock::kPioMode[1], 0xFFFF);  // PIO 16..31 outputs
    out(PeripheralBlock::kPioData[1], 0xA55A);
    // 0xA55A becomes 0xA53C: only the low byte is replaced.
    pb.out8(0xFF7A, 0x3C);  // the low byte: PIO 16..23
    EXPECT_EQ(pb.pio_latch(1), 0xA53C);
    EXPECT_EQ(b.machine().pins().level(29), true) << "PIO 29 in the other half keeps its level";
    pb.out8(0xFF7B, 0x0F);
    EXPECT_EQ(pb.pio_latch(1), 0x0F3C);
    EXPECT_EQ(pb.in8(0xFF7A), 0x3C);
    EXPECT_EQ(pb.in8(0xFF7B), 0x0F);
    out(PeripheralBlock::kPioDir[1], 0xFF00);  // PIO 24..31 inputs: the pins, not the latch
    b.machine().pins().set_device_drive(30, true, false, b.machine().now());
    // The upper half now reads pins, not its latch of 0x0F. The pins read high except PIO 30, bit
    // 6 of this half, which the device holds low: 0xFF less 0x40 is 0xBF.
    EXPECT_EQ(pb.in8(0xFF7B), 0xBF);
    pb.out8(0xFF7A, 0x00);
    // The new word must be built from the latch. Built from what the data port reads, the upper
    // half would have turned into 0xBF.
    EXPECT_EQ(pb.pio_latch(1), 0x0F00) << "a write of one half leaves the other half's latch";
    pb.out8(PeripheralBlock::kPioMode[0] + 1, 0x12);
    EXPECT_EQ(pb.pio_mode(0), 0x1200);
}

// --- DMA without synchronisation ----------------------------------------------------

struct MoveCase {
    const char* name;
    std::uint16_t con;
    std::uint32_t src_end, dst_end;  // addresses after 4 units
    // Compared over its own length. The closing 0 in each list checks that the byte after the
    // block was not written.
    std::vector<std::uint8_t> dst;   // memory at kDst.. afterwards
};

class DmaMove : public PeripheralBlockTest, public testing::WithParamInterface<MoveCase> {};

// Runs four units and looks at the channel after three and after four of them, which fixes both
// the speed and the moment it stops. The final pointers are read through the block's state and
// through the ports.
TEST_P(DmaMove, UnsynchronisedMemoryToMemoryRunsAtFullSpeed) {
    const MoveCase& c = GetParam();
    for (std::uint32_t i = 0; i < 16; ++i) {
        b.machine().memory().write8(kSrc + i, static_cast<std::uint8_t>(0x10 + i));
        // Puts 0xE0 to 0xEF directly below the source, so a source that counts down reads 0x10,
        // then 0xEF, 0xEE and 0xED.
        b.machine().memory().write8(kSrc - 16 + i, static_cast<std::uint8_t>(0xE0 + i));
    }
    program(0, kSrc, kDst, 4, c.con);
    b.machine().advance(3 * PeripheralBlock::kUnitClocks);
    EXPECT_EQ(pb.dma(0).count, 1) << "one unit per " << PeripheralBlock::kUnitClocks << " clocks";
    b.machine().advance(PeripheralBlock::kUnitClocks);
    const auto s = pb.dma(0);
    EXPECT_EQ(s.count, 0);
    EXPECT_FALSE(s.running());
    EXPECT_EQ(s.src, c.src_end);
    EXPECT_EQ(s.dst, c.dst_end);
    // SourceDown ends at 0xFFFC, so the borrow out of the low half has to reach the high register,
    // which then reads 0.
    EXPECT_EQ(in(0xFFC0), static_cast<std::uint16_t>(c.src_end));
    EXPECT_EQ(in(0xFFC2), c.src_end >> 16);
    std::vector<std::uint8_t> got;
    for (std::uint32_t i = 0; i < c.dst.size(); ++i) got.push_back(b.machine().memory().read8(kDst + i));
    EXPECT_EQ(got, c.dst);
    EXPECT_TRUE(g_seen.empty()) << "no interrupt without 0x0100";
}

// The control words differ in few bits: 0x0400 moves the source up, 0x0800 down, and both together
// hold it still. 0x2000 moves the destination up; without it the four bytes land on one address
// and the last, 0x13, remains. 0x0001 selects words, so four units advance the pointers by 8.
INSTANTIATE_TEST_SUITE_P(
    Pointers, DmaMove,
    testing::Values(MoveCase{"BytesUp", 0xB600, kSrc + 4, kDst + 4, {0x10, 0x11, 0x12, 0x13, 0}},
                    MoveCase{"SourceDown", 0xBA00, kSrc - 4, kDst + 4, {0x10, 0xEF, 0xEE, 0xED, 0}},
                    MoveCase{"DestinationStays", 0x9600, kSrc + 4, kDst, {0x13, 0}},
                    MoveCase{"BothBitsStay", 0xBE00, kSrc, kDst + 4, {0x10, 0x10, 0x10, 0x10, 0}},
                    MoveCase{"Words", 0xB601, kSrc + 8, kDst + 8, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0}}),
    [](const testing::TestParamInfo<MoveCase>& p) { return std::string(p.param.name); });

TEST_F(PeripheralBlockTest, TheStartBitChangesOnlyInAWriteWithChangeStart) {
    program(0, kSrc, kDst, 100, 0xB600);
    out(0xFFCA, 0xB600);  // no change-start: keeps running
    EXPECT_TRUE(pb.dma(0).running());
    // Bit 0x0002 is start. It still reads 1 although the last write had it clear, because that
    // write lacked change-start.
    EXPECT_EQ(in(0xFFCA), 0xB602) << "change-start reads back as 0";
    b.machine().advance(2 * PeripheralBlock::kUnitClocks);
    out(0xFFCA, 0xB604);  // change-start with start clear: stops
    b.machine().advance(10 * PeripheralBlock::kUnitClocks);
    // Only the two units before the stop are missing from 100; the ten unit times after it move
    // nothing.
    EXPECT_EQ(pb.dma(0).count, 98);
    out(0xFFCA, 0xB602);  // start without change-start: stays stopped
    b.machine().advance(10 * PeripheralBlock::kUnitClocks);
    EXPECT_EQ(pb.dma(0).count, 98);
    EXPECT_FALSE(pb.dma(0).running());
}

// Each case withholds requests in a different way. The programmed count must stay as written, and
// the marker 0x55 at the destination would be replaced by the source byte, 3, if a single unit
// moved.
TEST_F(PeripheralBlockTest, ChannelsThatGetNoRequestsMoveNothing) {
    struct Case {
        const char* what;
        std::uint16_t count, con;
    };
    const Case cases[] = {
        {"count already 0 with stop at terminal count", 0, 0xB700},
        {"requests from timer 2", 5, 0xB610},
        {"destination-synchronised, DRQ0 not connected after reset", 5, 0xB680},
        {"reserved synchronisation", 5, 0xB6C0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_seen.clear();
        b.machine().memory().write8(kDst, 0x55);
        fill(kSrc, 1);
        // A channel from the previous case may still be marked as running; the first write in
        // program() stops it before the new setup.
        program(0, kSrc, kDst, c.count, c.con);
        b.machine().advance(100 * kSyncUnit);
        EXPECT_EQ(pb.dma(0).count, c.count);
        EXPECT_EQ(b.machine().memory().read8(kDst), 0x55);
        EXPECT_TRUE(g_seen.empty());
        EXPECT_EQ(pb.units_moved(0), 0u);
    }
}

// --- DMA paced by a request pin ------------------------------------------------------

class PacedDma : public PeripheralBlockTest, public testing::WithParamInterface<std::tuple<unsigned, bool>> {};

// Sends 3000 bytes from memory to the FIFO's port and checks the data, the spacing of the bytes,
// the pauses and the single interrupt. Both ways of taking bytes must meet the same timing rules.
TEST_P(PacedDma, FollowsTheRequestAndInterruptsOnceAtTheLastByte) {
    const auto [ch, runs] = GetParam();
    auto& fifo = attach_fifo(PeripheralBlock::kDrqPio[ch], 256, 100, runs);
    constexpr std::uint16_t kLen = 3000;
    fill(kSrc, kLen);
    b.machine().advance(1000);
    connect_drq(ch);
    // In 0x1780 the destination is an I/O port that stays put, the source counts up, 0x0080 asks
    // for destination synchronisation, and 0x0100 for an interrupt at the end.
    program(ch, kSrc, 0x130, kLen, 0x1780);
    // Once the FIFO is full, its drain of 100 clocks a byte sets the pace, so 110 clocks a byte
    // leave time for the whole block.
    b.machine().advance(static_cast<Clock>(kLen) * 110);

    ASSERT_EQ(fifo.bytes.size(), kLen);
    for (std::size_t i = 0; i < kLen; ++i) {
        ASSERT_EQ(fifo.bytes[i], b.machine().memory().read8(kSrc + static_cast<std::uint32_t>(i))) << i;
    }
    EXPECT_EQ(fifo.violations, 0u) << "bytes written while the request was low";
    ASSERT_GT(fifo.rises.size(), 10u) << "the FIFO never paced the transfer";
    // Counts the rises before byte i. Both lists are in time order, so r only moves forward and
    // rises[r - 1] is the latest rise before that byte.
    std::size_t r = 0;
    for (std::size_t i = 1; i < kLen; ++i) {
        ASSERT_GE(fifo.times[i], fifo.times[i - 1] + kSyncUnit) << i;
        while (r < fifo.rises.size() && fifo.rises[r] < fifo.times[i]) ++r;
        // A rise later than the previous byte means a pause lay between the two. The channel must
        // then wait a full unit from the rise and may not catch up on the time it lost.
        if (r > 0 && fifo.rises[r - 1] > fifo.times[i - 1]) {
            ASSERT_GE(fifo.times[i], fifo.rises[r - 1] + kSyncUnit) << "no backlog after the pause, byte " << i;
        }
    }
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].vec, PeripheralBlock::kDmaVector[ch]);
    EXPECT_EQ(g_seen[0].at, fifo.times.back());
    EXPECT_FALSE(pb.dma(ch).running());
    EXPECT_EQ(pb.dma(ch).count, 0);
    EXPECT_EQ(pb.dma(ch).src, kSrc + kLen);
    EXPECT_EQ(pb.dma(ch).dst, 0x130u);
    EXPECT_EQ(pb.units_moved(ch), kLen);
    if (runs) {
        // 3000 bytes in fewer than 750 calls means more than four bytes a run on average.
        EXPECT_LT(fifo.run_calls, kLen / 4u) << "the bytes did not go in runs";
    }
}

INSTANTIATE_TEST_SUITE_P(BothChannelsOneByOneAndInRuns, PacedDma,
                         testing::Combine(testing::Values(0u, 1u), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<unsigned, bool>>& i) {
                             return "Channel" + std::to_string(std::get<0>(i.param)) +
                                    (std::get<1>(i.param) ? "InRuns" : "OneByOne");
                         });

// Cuts the request pin off three times in mid-block and reconnects it. The channel has to stay
// started, keep its count and go on with the next byte.
TEST_F(PeripheralBlockTest, AReleasedRequestPinPausesWithoutLosingCount) {
    auto& fifo = attach_fifo(13, 4096, 1);  // never fills: the request stays high
    connect_drq(1);
    fill(kSrc, 40);
    program(1, kSrc, 0x130, 40, 0x1780);
    b.machine().advance(5 * kSyncUnit);
    std::uint16_t left = 35;
    ASSERT_EQ(pb.dma(1).count, left);
    struct Off {
        const char* what;
        std::uint16_t mode, dir;
    };
    // Every configuration but normal function cuts the pin off, an output driving it high too.
    for (const Off& o :
         {Off{"input with pull", 0, 0x2000}, Off{"output high", 0x2000, 0}, Off{"input", 0x2000, 0x2000}}) {
        SCOPED_TRACE(o.what);
        // Sets the latch of PIO 13 high, so that in the output case the pin is high and yet must
        // not count as a request.
        out(0xFF74, 0x2000);
        out(0xFF70, o.mode);
        out(0xFF72, o.dir);
        EXPECT_FALSE(pb.drq_connected(1));
        // Fifty unit times would be enough to finish the block if requests still got through.
        b.machine().advance(50 * kSyncUnit);
        EXPECT_EQ(pb.dma(1).count, left);
        EXPECT_TRUE(pb.dma(1).running());
        out(0xFF70, 0);
        out(0xFF72, 0);
        const Clock resumed = b.machine().now();
        b.machine().advance(kSyncUnit);
        // One unit after each reconnection, so the count goes 34, 33, 32. The byte comes a full
        // unit after the pin is back, not at once.
        EXPECT_EQ(pb.dma(1).count, --left);
        EXPECT_EQ(fifo.times.back(), resumed + kSyncUnit);
    }
    b.machine().advance(40 * kSyncUnit);
    std::vector<std::uint8_t> src;
    for (std::uint32_t i = 0; i < 40; ++i) src.push_back(b.machine().memory().read8(kSrc + i));
    EXPECT_EQ(fifo.bytes, src);
    EXPECT_EQ(g_seen.size(), 1u);
}

// --- EOI ---------------------------------------------------------------------------

void no_eoi() {}

TEST_F(PeripheralBlockTest, EoiRegisterEndsSpecificAndNonSpecific) {
    auto& irq = b.machine().interrupts();
    // Replaces the fixture's handlers with one that sends no EOI, so both vectors remain in
    // service for the register writes to end.
    irq.set_vector(0x0A, &no_eoi);
    irq.set_vector(0x0B, &no_eoi);
    // Raises the lower priority first and delivers it, so the second can nest over it. In the
    // other order 0x0B would have to wait for 0x0A.
    auto both_in_service = [&] {
        irq.raise(0x0B);
        irq.deliver();
        irq.raise(0x0A);  // higher priority: nests
        irq.deliver();
        ASSERT_TRUE(irq.in_service(0x0A) && irq.in_service(0x0B));
    };
    both_in_service();
    out(0xFF22, 0x8000);  // non-specific: the highest priority in service
    EXPECT_FALSE(irq.in_service(0x0A));
    EXPECT_TRUE(irq.in_service(0x0B));
    out(0xFF22, 0x8000);
    EXPECT_FALSE(irq.in_service(0x0B));
    both_in_service();
    // Ends the lower of the two while the higher one stays, which a non-specific EOI would not do.
    out(0xFF22, 0x000B);  // specific: that type only
    EXPECT_TRUE(irq.in_service(0x0A));
    EXPECT_FALSE(irq.in_service(0x0B));
}

// --- pin trace -----------------------------------------------------------------------

TEST(PinTrace, NamedPinsWithInitialValuesAndTimedChanges) {
    const auto path = testlib::temp_folder("trace") / "pins.vcd";
    {
        // The inner scope destroys the board before the file is read, so the trace has been
        // finished by then.
        Board b(options(12.0, path.string()));
        b.machine().io().out16(0xFF76, 0x0010);  // SCI_CS an output at time 0, latch low
        b.machine().advance(100);
        b.machine().io().out16(0xFF7A, 0x0010);
        b.machine().advance(3);
        b.machine().io().out16(0xFF7A, 0x1010);  // SCI_SI is still an input: no change there
        b.machine().io().out16(0xFF7A, 0x0000);
    }
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string vcd = ss.str();
    // The header is searched for anywhere in the file, so other lines may come before it.
    const std::string header =
        "$timescale 1ns $end\n$scope module board $end\n"
        "$var wire 1 A DRQ1_VS_DREQ $end\n$var wire 1 B SUART_RX $end\n$var wire 1 C SUART_TX $end\n"
        "$var wire 1 D SCI_CS $end\n$var wire 1 E SCI_SO $end\n$var wire 1 F SCI_CLK $end\n"
        "$var wire 1 G SCI_SI $end\n$upscope $end\n$enddefinitions $end\n";
    EXPECT_NE(vcd.find(header), std::string::npos) << vcd;
    // 12 MHz: clock 100 is 8333.3 ns, clock 103 is 8583.3 ns.
    const std::string body = "#0\n$dumpvars\n1A\n1B\n1C\n0D\n1E\n1F\n1G\n$end\n#8333\n1D\n#8583\n0D\n";
    // Without this check a short file would make the subtraction below wrap. Comparing the tail
    // also shows that nothing follows the last change.
    ASSERT_GE(vcd.size(), body.size());
    EXPECT_EQ(vcd.substr(vcd.size() - body.size()), body) << vcd;
}

}  // namespace
