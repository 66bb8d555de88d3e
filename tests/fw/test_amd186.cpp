// The Am186 peripheral layer on the board: the exact port sequences, and what the
// PIO pins and DMA channels do with them.
#include "tk/amd186.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/devices/peripheral_block.h"
#include "contract/platform.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

using board::Board;
using board::Clock;

board::BoardOptions options() { return testlib::test_options(); }

struct Access {
    char kind;  // 'r' or 'w'
    std::uint16_t port, value;
    // Field-by-field equality lets a test compare a whole log with its expected sequence, so
    // order, direction, port and value must all agree.
    bool operator==(const Access&) const = default;
};
// GoogleTest finds this overload by argument type and uses it when a comparison fails; an access
// then prints as, say, "w FFDA 1784" instead of raw bytes.
void PrintTo(const Access& a, std::ostream* os) {
    char b[32];
    std::snprintf(b, sizeof b, "%c %04X %04X", a.kind, a.port, a.value);
    *os << b;
}
Access r(std::uint16_t port, std::uint16_t value) { return {'r', port, value}; }
Access w(std::uint16_t port, std::uint16_t value) { return {'w', port, value}; }

// In front of the peripheral control block: logs every access and passes it on.
class Recorder : public board::PortDevice {
public:
    // Taking over 0xFF00 to 0xFFFF puts this object between the firmware's port accesses and the
    // block. A test that calls b.peripherals() directly goes past the log.
    explicit Recorder(Board& b) : peripherals_(b.peripherals()) { b.machine().io().attach(0xFF00, 0xFFFF, this); }
    std::uint16_t in16(std::uint16_t port) override {
        const std::uint16_t v = peripherals_.in16(port);
        log.push_back(r(port, v));
        return v;
    }
    // The log entry comes first and the hook last, so after_write sees the block with the new
    // value already in effect. The hook is optional; calling an empty std::function would throw.
    void out16(std::uint16_t port, std::uint16_t value) override {
        log.push_back(w(port, value));
        peripherals_.out16(port, value);
        if (after_write) after_write();
    }
    std::vector<Access> log;
    std::function<void()> after_write;

private:
    board::PeripheralBlock& peripherals_;
};

// The decoder's data port as a byte sink that notes when each byte came.
class Sink : public board::PortDevice {
public:
    explicit Sink(Board& b) : b_(b) { b.machine().io().attach(0x130, 0x130, this); }
    std::uint16_t in16(std::uint16_t) override { return 0xFFFF; }
    // The feeds here are byte transfers, so a word arriving at this port means the control word
    // was misapplied, and the test fails at once.
    void out16(std::uint16_t, std::uint16_t) override { ADD_FAILURE() << "word write to the data port"; }
    void out8(std::uint16_t, std::uint8_t v) override {
        bytes.push_back(v);
        times.push_back(b_.peripherals().transfer_clock());
    }
    std::vector<std::uint8_t> bytes;
    std::vector<Clock> times;

private:
    Board& b_;
};

// DMA channel 1 completions, passed on to the platform's handler as the driver does.
struct Completion {
    Clock at;
    bool start_bit;
};
// These are globals because an interrupt handler takes no arguments. They outlive a single test,
// so SetUp resets both.
std::vector<Completion> g_done;
fw::ISR g_old_0b = nullptr;
void on_dma1() {
    Board& b = Board::current();
    // The channel's state is recorded before the platform's handler runs, so start_bit shows what
    // the interrupt found and not what the handler left behind.
    g_done.push_back({b.machine().now(), b.peripherals().dma(1).running()});
    // The chained handler does the acknowledging. Without this call a later transfer on the
    // channel would not interrupt again.
    g_old_0b();
}

constexpr std::uint16_t kFeed = 0x1780;  // memory, incrementing, to a port; stop and interrupt; paced

class Amd186 : public testing::Test {
protected:
    // The fixture's members are constructed before SetUp runs, so the vector read here belongs to
    // this test's board. The old vector must be saved before on_dma1 replaces it, or the chain
    // would have nothing to call.
    void SetUp() override {
        g_done.clear();
        g_old_0b = fw::getvect(0x0B);
        fw::setvect(0x0B, &on_dma1);
        // 1000:0000 is linear address 0x10000, the base that the tests add the number of moved
        // bytes to when they check the channel's source register.
        data = static_cast<std::uint8_t*>(fw::MK_FP(0x1000, 0x0000));
        // The bytes run 1, 14, 27 and so on. As 13 is odd, any 256 neighbouring bytes are all
        // different, so a skipped, repeated or swapped byte shows up in the comparison. The
        // longest feed, 700 bytes, stays inside the 1024.
        for (unsigned i = 0; i < 1024; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    // PIO 13 is the request input of channel 1. The line reaches the channel only while
    // AMD_EnableDrq has it connected, so a feed needs both.
    void request(bool on) { b.machine().pins().set_device_drive(13, true, on, b.machine().now()); }
    // The control word is passed without the start bit; AMD_StartDma adds 0x0006 itself, which
    // turns 0x1780 into 0x1786.
    fw::DmaInfo feed(std::uint16_t len) {
        fw::DmaInfo d{};
        d.length = len;
        d.control = static_cast<std::int16_t>(kFeed);
        d.srcMem = data;
        d.dstPort = 0x130;
        return d;
    }
    std::vector<std::uint8_t> source(std::size_t n) const { return {data, data + n}; }

    // Members are constructed in this order, and the recorder and the sink attach themselves to
    // the board in their constructors, so the board has to come first.
    Board b{options()};
    Recorder rec{b};
    Sink sink{b};
    std::uint8_t* data = nullptr;
};

// --- PIO -------------------------------------------------------------------------

struct PioCase {
    const char* name;
    void (*op)(std::uint32_t, std::uint32_t);
    // Bit n of the mask selects PIO n. The low word goes to the first register of a pair and the
    // high word to the one six ports higher.
    std::uint32_t mask, value;
    std::vector<Access> want;
};

class PioHalves : public Amd186, public testing::WithParamInterface<PioCase> {};

TEST_P(PioHalves, ReadModifyWriteOfBothRegisters) {
    // Presets: every PIO an output (so data reads the latch), mode and direction marked.
    const std::pair<std::uint16_t, std::uint16_t> presets[] = {{0xFF70, 0xFFFF}, {0xFF72, 0x0000}, {0xFF74, 0xABCD},
                                                               {0xFF76, 0xFFFF}, {0xFF78, 0x0000}, {0xFF7A, 0xFFFF}};
    for (auto [port, v] : presets) b.machine().io().out16(port, v);
    // The presets went through the recorder as well, so they are dropped here and only the
    // accesses of the call under test remain.
    rec.log.clear();
    const PioCase& c = GetParam();
    c.op(c.mask, c.value);
    EXPECT_EQ(rec.log, c.want);
}

// Both halves are read and written even if the mask touches one. PIO 18 is bit 2 of the high word,
// so 0xFFFF becomes 0xFFFB while the low half is written back as 0xABCD. For the direction case
// the high mask is 0x8001, so of the value's 0xFFFF only 0x8001 gets through.
INSTANTIATE_TEST_SUITE_P(
    Sets, PioHalves,
    testing::Values(PioCase{"DataClearsOnlyPio18",
                            fw::AMD_SetPioData,
                            0x00040000,
                            0,
                            {r(0xFF74, 0xABCD), w(0xFF74, 0xABCD), r(0xFF7A, 0xFFFF), w(0xFF7A, 0xFFFB)}},
                    PioCase{"ModeSetsPio12ClearsPio13",
                            fw::AMD_SetPioMode,
                            0x00003000,
                            0x00001000,
                            {r(0xFF70, 0xFFFF), w(0xFF70, 0xDFFF), r(0xFF76, 0xFFFF), w(0xFF76, 0xFFFF)}},
                    PioCase{"DirOnlyUnmaskedValueBitsIgnored",
                            fw::AMD_SetPioDir,
                            0x80010001,
                            0xFFFF0001,
                            {r(0xFF72, 0x0000), w(0xFF72, 0x0001), r(0xFF78, 0x0000), w(0xFF78, 0x8001)}}),
    [](const testing::TestParamInfo<PioCase>& p) { return std::string(p.param.name); });

// The rows also pin down the argument rules: any nonzero onoff connects, as 3 does, and any
// channel other than 0 means channel 1, as -2 does.
struct DrqCase {
    std::int16_t channel, onoff;
    unsigned pio;
    std::uint16_t first, second;  // the register pair written first, then the other
    bool connected;
};

class EnableDrq : public Amd186, public testing::WithParamInterface<DrqCase> {};

// A pin is an output while its mode bit is set and its direction bit is clear. Starting from both
// bits set, clearing direction before mode would drive the pin for the time between the two
// writes, against the device on the request line. That is why connecting writes mode first and
// disconnecting writes direction first.
TEST_P(EnableDrq, OrderKeepsThePinFromEverBeingAnOutput) {
    const DrqCase& c = GetParam();
    const auto bit = static_cast<std::uint16_t>(1u << c.pio);
    board::PeripheralBlock& pb = b.peripherals();
    bool was_output = false;
    // Checked after every single write, since a wrong intermediate state would be gone by the time
    // the call returns. The flag accumulates and is not reset between starting configurations.
    rec.after_write = [&] { was_output |= (pb.pio_mode(0) & bit) && !(pb.pio_dir(0) & bit); };
    // From every configuration that is not an output.
    for (auto [mode, dir] : {std::pair<std::uint16_t, std::uint16_t>{0, 0}, {0, bit}, {bit, bit}}) {
        pb.out16(0xFF72, dir);  // past the recorder: the starting point is the test's
        pb.out16(0xFF70, mode);
        rec.log.clear();
        fw::AMD_EnableDrq(c.channel, c.onoff);
        std::vector<std::uint16_t> writes;
        for (const Access& a : rec.log)
            if (a.kind == 'w') writes.push_back(a.port);
        // Each register has its upper half six ports higher, 0xFF70 with 0xFF76 and 0xFF72 with
        // 0xFF78. Both halves are written although PIO 12 and 13 lie in the lower one.
        const std::vector<std::uint16_t> want = {c.first, static_cast<std::uint16_t>(c.first + 6), c.second,
                                                 static_cast<std::uint16_t>(c.second + 6)};
        EXPECT_EQ(writes, want);
        EXPECT_FALSE(was_output) << "mode " << mode << " dir " << dir;
        EXPECT_EQ(pb.drq_connected(c.pio == 13 ? 1 : 0), c.connected);
        // The mode bit ends up clear whether the request is connected or not, so it is the
        // direction bit that tells the two states apart.
        EXPECT_FALSE(pb.pio_mode(0) & bit);
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, EnableDrq,
                         testing::Values(DrqCase{1, 0, 13, 0xFF72, 0xFF70, false},
                                         DrqCase{1, 1, 13, 0xFF70, 0xFF72, true},
                                         DrqCase{0, 0, 12, 0xFF72, 0xFF70, false},
                                         DrqCase{0, 3, 12, 0xFF70, 0xFF72, true},
                                         DrqCase{-2, 1, 13, 0xFF70, 0xFF72, true}));

// --- DMA programming -------------------------------------------------------------

struct StartCase {
    const char* name;
    std::int16_t channel;
    std::uint16_t control, length;
    std::uint16_t src_seg, src_off, src_port;  // segment 0: the port
    std::uint16_t dst_seg, dst_off, dst_port;
    std::vector<Access> want;
};

class StartDma : public Amd186, public testing::WithParamInterface<StartCase> {};

// The first write, 0x0004, stops the channel so that it cannot run on half-written addresses. The
// start bit is set only by the last write, when both addresses and the count are in place.
TEST_P(StartDma, StopsThenWritesAddressesCountAndTheControlWordLast) {
    const StartCase& c = GetParam();
    fw::DmaInfo d{};
    d.length = c.length;
    d.control = static_cast<std::int16_t>(c.control);
    if (c.src_seg)
        d.srcMem = fw::MK_FP(c.src_seg, c.src_off);
    else
        d.srcPort = c.src_port;
    if (c.dst_seg)
        d.dstMem = fw::MK_FP(c.dst_seg, c.dst_off);
    else
        d.dstPort = c.dst_port;
    fw::AMD_StartDma(c.channel, &d);
    EXPECT_EQ(rec.log, c.want);
}

// Far pointers become linear addresses split into a low and a high word: 1234:0010 is 0x12350,
// written as 0x2350 and 0x0001, and 7000:FFFF is 0x7FFFF. Ports go out with a high word of 0.
// Channel 0's registers start at 0xFFC0 and channel 1's at 0xFFD0.
INSTANTIATE_TEST_SUITE_P(
    Transfers, StartDma,
    testing::Values(StartCase{"MemoryToPort",
                              1,
                              0x1780,
                              5,
                              0x1234,
                              0x0010,
                              0,
                              0,
                              0,
                              0x130,
                              {w(0xFFDA, 0x0004), w(0xFFD0, 0x2350), w(0xFFD2, 0x0001), w(0xFFD4, 0x0130),
                               w(0xFFD6, 0x0000), w(0xFFD8, 0x0005), w(0xFFDA, 0x1786)}},
                    StartCase{"MemoryToMemoryOnChannel0",
                              0,
                              0xB600,
                              0x0300,
                              0x2000,
                              0x0005,
                              0,
                              0x7000,
                              0xFFFF,
                              0,
                              {w(0xFFCA, 0x0004), w(0xFFC0, 0x0005), w(0xFFC2, 0x0002), w(0xFFC4, 0xFFFF),
                               w(0xFFC6, 0x0007), w(0xFFC8, 0x0300), w(0xFFCA, 0xB606)}},
                    StartCase{"PortToMemoryAnyChannelButZeroIsOne",
                              9,
                              0xA080,
                              2,
                              0,
                              0,
                              0x0201,
                              0x4000,
                              0x0000,
                              0,
                              {w(0xFFDA, 0x0004), w(0xFFD0, 0x0201), w(0xFFD2, 0x0000), w(0xFFD4, 0x0000),
                               w(0xFFD6, 0x0004), w(0xFFD8, 0x0002), w(0xFFDA, 0xA086)}}),
    [](const testing::TestParamInfo<StartCase>& p) { return std::string(p.param.name); });

TEST_F(Amd186, StopKeepsCountAndAddressesWhereTheChannelStood) {
    fw::AMD_EnableDrq(1, 1);
    request(true);
    fw::DmaInfo d = feed(500);
    fw::AMD_StartDma(1, &d);
    fw::usleep(10);
    rec.log.clear();
    fw::AMD_StopDma(1);
    // This is a copy, so the checks after the long wait compare the live channel with the state at
    // the stop.
    const auto at_stop = b.peripherals().dma(1);
    ASSERT_EQ(rec.log.size(), 2u);
    EXPECT_EQ(rec.log[0], r(0xFFDA, 0x1782));
    // Stopping clears bit 1, the start bit, and sets bit 2, which has to accompany a change of the
    // start bit. Bit 2 does not read back, which is why a channel started with 0x1786 reads as
    // 0x1782.
    EXPECT_EQ(rec.log[1], w(0xFFDA, 0x1784));
    EXPECT_FALSE(at_stop.running());
    EXPECT_EQ(at_stop.count, 500 - sink.bytes.size());
    EXPECT_EQ(at_stop.src, 0x10000 + sink.bytes.size());
    const std::size_t moved = sink.bytes.size();
    // Guards the test itself: if no byte had moved yet, the sums above would hold without showing
    // anything.
    ASSERT_GT(moved, 0u);
    // The request is still on and the time would do for many more bytes, so an unchanged sink
    // proves that the channel really stands.
    fw::usleep(500);
    EXPECT_EQ(sink.bytes.size(), moved);
    EXPECT_EQ(b.peripherals().dma(1).count, at_stop.count);
    EXPECT_TRUE(g_done.empty());
}

TEST_F(Amd186, SnapshotOfARunningChannelPausesItAndLetsItRunOn) {
    fw::AMD_EnableDrq(1, 1);
    request(true);
    fw::DmaInfo d = feed(300);
    fw::AMD_StartDma(1, &d);
    fw::usleep(20);
    rec.log.clear();
    fw::DmaInfo s{};
    fw::AMD_GetDmaInfo(1, &s);
    // The snapshot's last access is the write that restarts the channel, so this is the time from
    // which the next byte is measured.
    const Clock resumed = b.machine().now();
    const std::size_t moved = sink.bytes.size();
    ASSERT_GT(moved, 0u);
    EXPECT_EQ(static_cast<std::uint16_t>(s.control), 0x1782);
    EXPECT_EQ(s.length, 300 - moved);
    // The source address read from the two registers has to come back as a pointer to the next
    // byte to send, not to the start of the buffer.
    EXPECT_EQ(s.srcMem, data + moved);
    EXPECT_EQ(s.dstPort, 0x130);
    const auto n = static_cast<std::uint16_t>(300 - moved);
    // The channel is paused before the address and count are read, so the values belong together
    // and no byte can move between two reads. The restart comes after the count, the last value
    // needed.
    EXPECT_EQ(rec.log, (std::vector<Access>{r(0xFFDA, 0x1782), w(0xFFDA, 0x1784), r(0xFFD2, 0x0001),
                                            r(0xFFD0, static_cast<std::uint16_t>(moved)), r(0xFFD6, 0),
                                            r(0xFFD4, 0x130), r(0xFFD8, n), w(0xFFDA, 0x1786)}));
    fw::usleep(500);
    EXPECT_EQ(sink.bytes, source(300));
    EXPECT_EQ(sink.times[moved], resumed + board::PeripheralBlock::kUnitClocks + board::PeripheralBlock::kDestSyncExtra)
        << "nothing moved during the pause";
    ASSERT_EQ(g_done.size(), 1u);

    // Now stopped at its terminal count: the snapshot leaves it stopped.
    rec.log.clear();
    fw::AMD_GetDmaInfo(1, &s);
    // Reaching the terminal count cleared the start bit, so the control word reads 0x1780 and no
    // longer 0x1782.
    EXPECT_EQ(static_cast<std::uint16_t>(s.control), 0x1780);
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.srcMem, data + 300);
    // The one write is the pause. A second would be the restart, which must not happen here,
    // because the count is already 0.
    EXPECT_EQ(std::count_if(rec.log.begin(), rec.log.end(), [](const Access& a) { return a.kind == 'w'; }), 1);
    fw::usleep(100);
    EXPECT_FALSE(b.peripherals().dma(1).running());
    EXPECT_EQ(sink.bytes.size(), 300u);
    EXPECT_EQ(g_done.size(), 1u);
}

// --- DMA in motion -----------------------------------------------------------------

TEST_F(Amd186, DisconnectedRequestPausesTheFeedWithoutLosingCount) {
    fw::AMD_EnableDrq(1, 1);
    request(true);
    fw::DmaInfo d = feed(400);
    fw::AMD_StartDma(1, &d);
    fw::usleep(5);
    fw::AMD_EnableDrq(1, 0);
    // Unlike a stop, this leaves the start bit set: the channel still counts as running and merely
    // gets no requests. The copy keeps the count for the comparison after the wait.
    const auto paused = b.peripherals().dma(1);
    const std::size_t moved = sink.bytes.size();
    ASSERT_GT(moved, 0u);
    fw::usleep(500);
    EXPECT_EQ(sink.bytes.size(), moved);
    EXPECT_EQ(b.peripherals().dma(1).count, paused.count);
    EXPECT_TRUE(b.peripherals().dma(1).running());
    fw::AMD_EnableDrq(1, 1);
    fw::usleep(500);
    EXPECT_EQ(sink.bytes, source(400));
    EXPECT_EQ(g_done.size(), 1u);
}

TEST_F(Amd186, TerminalCountStopsAndInterruptsOnceAtTheLastByte) {
    fw::AMD_EnableDrq(1, 1);
    fw::DmaInfo d = feed(700);
    fw::AMD_StartDma(1, &d);
    // The requester comes and goes; the feed follows it.
    for (int i = 0; i < 20; ++i) {
        // Even rounds raise the request and odd ones drop it. The last round, 19, leaves it off,
        // so it has to be raised once more below for the feed to finish.
        request(i % 2 == 0);
        fw::usleep(20);
    }
    request(true);
    fw::usleep(1000);
    EXPECT_EQ(sink.bytes, source(700));
    ASSERT_EQ(g_done.size(), 1u);
    // The interrupt comes at the very clock of the last byte, and the channel has already cleared
    // its start bit when the handler looks.
    EXPECT_EQ(g_done[0].at, sink.times.back());
    EXPECT_FALSE(g_done[0].start_bit);
    EXPECT_EQ(b.peripherals().dma(1).count, 0);
    // The platform's handler acknowledged it: the next transfer interrupts again.
    d = feed(3);
    fw::AMD_StartDma(1, &d);
    fw::usleep(10);
    EXPECT_EQ(g_done.size(), 2u);
}

TEST_F(Amd186, CountOfOneEndsWithinTheNextPortAccess) {
    fw::AMD_EnableDrq(1, 1);
    request(true);
    fw::DmaInfo d = feed(1);
    fw::AMD_StartDma(1, &d);
    const Clock started = b.machine().now();
    // The byte needs time after the start write, so the call returns with nothing finished yet.
    EXPECT_TRUE(g_done.empty());
    fw::AMD_EnableDrq(1, 1);  // what the driver does next: its first access sees the end
    ASSERT_EQ(g_done.size(), 1u);
    // The completion carries the clock at which the transfer ended, one unit plus the
    // destination-sync extra after the start, even though it is delivered inside a later port
    // access.
    EXPECT_EQ(g_done[0].at, started + board::PeripheralBlock::kUnitClocks + board::PeripheralBlock::kDestSyncExtra);
    EXPECT_EQ(sink.bytes, source(1));
}

// --- the rest ------------------------------------------------------------------------

TEST_F(Amd186, PcsWaitStatesRoundUpAndClamp) {
    // Up to 3 the code is the number itself; above that come the coarser steps 0x8 to 0xB. So 4
    // rounds up to the step that also serves 5, 8 to the one for 9, and everything from 10 upwards
    // gets 0xB. Negative numbers count as 0.
    const std::pair<std::int16_t, std::uint16_t> cases[] = {{-3, 0x0}, {0, 0x0},  {1, 0x1},  {3, 0x3},
                                                            {4, 0x8},  {5, 0x8},  {6, 0x9},  {8, 0xA},
                                                            {9, 0xA},  {10, 0xB}, {15, 0xB}, {20, 0xB}};
    for (std::uint16_t before : {0xFFFF, 0x1230}) {
        for (auto [ws, code] : cases) {
            b.machine().io().out16(0xFFA4, before);
            fw::AMD_SetPcsWaitStates(ws);
            // Only bits 0, 1 and 3 may change. For 6 wait states 0x1230 becomes 0x1239 and 0xFFFF
            // becomes 0xFFFD; the second start shows that old code bits are cleared and bit 2 is
            // kept.
            EXPECT_EQ(b.machine().io().in16(0xFFA4), (before & 0xFFF4) | code) << ws << " from " << before;
        }
    }
}

TEST_F(Amd186, UsleepWaitsAtLeastTheMicroseconds) {
    for (std::uint16_t us : {1, 5, 500}) {
        const Clock before = b.machine().now();
        fw::usleep(us);
        EXPECT_GE(b.machine().now() - before, b.machine().clocks_for_us(us)) << us;
        // The upper bound allows a fifth more plus one microsecond: 601 for 500, and 2.2 for 1,
        // where the overhead of the call weighs most.
        EXPECT_LT(b.machine().now() - before, b.machine().clocks_for_us(us * 1.2 + 1)) << us;
    }
}

// A port that hands out a counting sequence and keeps what it is given.
class Loop : public board::PortDevice {
public:
    std::uint16_t in16(std::uint16_t) override { return next_++; }
    // A byte read hands out the low half of the counter but advances it by one just as a word read
    // does.
    std::uint8_t in8(std::uint16_t) override { return static_cast<std::uint8_t>(next_++); }
    void out16(std::uint16_t, std::uint16_t v) override { words.push_back(v); }
    void out8(std::uint16_t, std::uint8_t v) override { bytes.push_back(v); }
    std::vector<std::uint16_t> words;
    std::vector<std::uint8_t> bytes;

private:
    std::uint16_t next_ = 0x4142;
};

TEST_F(Amd186, BlockPortIoInAscendingOrder) {
    Loop loop;
    b.machine().io().attach(0x200, 0x200, &loop);
    std::uint8_t in[8] = {};
    fw::REP_INSB(0x200, in, 3);
    fw::REP_INSW(0x200, in + 3, 2);
    // Three byte reads give 42, 43, 44 and leave the counter at 0x4145. The two words 0x4145 and
    // 0x4146 are stored low byte first, from an odd offset. The final 0 shows that nothing is
    // written past the seventh byte.
    const std::uint8_t want_in[8] = {0x42, 0x43, 0x44, 0x45, 0x41, 0x46, 0x41, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(in, in + 8), std::vector<std::uint8_t>(want_in, want_in + 8));
    const std::uint8_t out[] = {1, 2, 3, 4, 5};
    fw::REP_OUTSB(0x200, out, 3);
    // The count is in words: starting at the second byte, 2 and 3 make 0x0302, and 4 and 5 make
    // 0x0504.
    fw::REP_OUTSW(0x200, out + 1, 2);
    EXPECT_EQ(loop.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(loop.words, (std::vector<std::uint16_t>{0x0302, 0x0504}));
    // A count of zero must move nothing, rather than wrap round to a full 64K run.
    fw::REP_OUTSB(0x200, out, 0);
    EXPECT_EQ(loop.bytes.size(), 3u);
}

// Needs no board, as it only compares constant tables: each user pin's PIO number with the wiring,
// and each mask with the single bit of that number.
TEST(Amd186Pins, TablesMatchTheBoardsWiring) {
    for (unsigned pin = 0; pin < AMD_PINCOUNT; ++pin) {
        EXPECT_EQ(fw::AMD_PIOPIN[pin], contract::pins::kUserPinPio[pin]) << pin;
        EXPECT_EQ(fw::AMD_PIOMASK[pin], 1UL << fw::AMD_PIOPIN[pin]) << pin;
    }
}

}  // namespace
