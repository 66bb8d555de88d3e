// The software UART on the board: its frames and their timing as the line, the port
// accesses and the co-processor saw them, never the module's own constants.
#include "suart/suart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "board/devices/changer_coprocessor.h"
#include "board/devices/peripheral_block.h"
#include "changer/changer.h"
#include "clib/clib.h"
#include "clib/rtxapi.h"
#include "support/link.h"
#include "support/run.h"
#include "tk/amd186.h"
#include "tk/vs1001.h"
#include "tonegen/tonegen.h"

namespace {

using board::Clock;
using testlib::LinkProbe;
using Gaps = std::vector<long long>;

constexpr unsigned kTx = LinkProbe::kTx;
constexpr unsigned kRx = LinkProbe::kRx;

// A board with the link set up; the probe starts empty after suart_Init.
struct Link {
    // Declared before probe because members are built in this order and the probe attaches to this
    // board.
    testlib::Rig rig;
    LinkProbe probe;
    // The tweak reaches the board options before the board exists. suart_Init moves the lines
    // itself, so its edges and accesses are cleared; a test then counts only what its own calls
    // cause.
    explicit Link(const std::function<void(board::BoardOptions&)>& tweak = {}) : rig(tweak), probe(rig.b()) {
        fw::suart_Init(6, 5);
        probe.clear();
    }
    board::ChangerCoprocessor& copro() { return rig.b().part<board::ChangerCoprocessor>(); }
    // Clocks between neighbouring TxD edges. Two equal bits in a row have no edge between them and
    // merge into one longer gap, so single bits can be measured only with a byte whose bits
    // alternate.
    Gaps tx_gaps() const { return LinkProbe::gaps(LinkProbe::clocks(probe.edges(kTx))); }
};

// The receive half of one combined call: the polls and the eight samples after the
// request's last write (its stop level).
struct Receive {
    Clock stop = 0;
    std::vector<Clock> polls, samples;
};
// Splits the port reads after the last write: the final eight are the data bit samples, those
// before them the polls for the start bit. Needs at least one write since the probe was cleared.
// The split means something only for an answered call; after a timeout the last eight polls would
// land in samples, and just stop can be used.
Receive receive_of(const LinkProbe& p) {
    Receive r;
    r.stop = p.writes().back();
    auto reads = p.reads(r.stop);
    // With fewer than eight reads all of them become samples and polls stays empty, which keeps
    // the iterator arithmetic below in range.
    const std::size_t n = std::min<std::size_t>(8, reads.size());
    r.samples.assign(reads.end() - static_cast<long>(n), reads.end());
    r.polls.assign(reads.begin(), reads.end() - static_cast<long>(n));
    return r;
}

// --- transmit ------------------------------------------------------------------------

TEST(SuartTransmit, BitsOfTheLoopTheLastBitTheNinthBitAndTheFrames) {
    Link l;
    // 0 1010 1010 1: an edge at every bit boundary up to the ninth bit.
    fw::suart_TxChar_91(0x55);
    // Bits go out lowest first, so 0x55 alternates from the start bit on: ten edges, nine gaps.
    // The ninth bit and the stop level are both high, so the frame's end leaves no edge here; the
    // next frame, with its ninth bit low, measures it.
    EXPECT_EQ(l.tx_gaps(), (Gaps{245, 245, 245, 245, 245, 245, 245, 245, 210})) << "start and bits 0..6, then bit 7";

    // 0 0101 0101 0 and the stop level: bit 7 high, the ninth low, then the stop edge.
    l.probe.clear();
    // The start bit and bit 0 of 0xAA are both low, so the first gap covers two bits. Ten edges
    // remain: start, bits 1 to 7, the ninth bit and the stop level.
    fw::suart_TxChar_90(0xAA);
    const auto e90 = LinkProbe::clocks(l.probe.edges(kTx));
    ASSERT_EQ(e90.size(), 10u);
    EXPECT_EQ(e90[9] - e90[8], 260u) << "the ninth bit";
    EXPECT_EQ(e90[8] - e90[7], 210u) << "bit 7, the last of the loop";
    // Start bit and bits 0 to 6 take 8 * 245 = 1960, bit 7 takes 210 and the ninth bit 260,
    // together 2430.
    EXPECT_EQ(e90[9] - e90[0], 2430u) << "9-bit frame, start edge to stop level";

    // 8-bit: 0 1010 1010 1, the stop bit the loop's tenth write, then TxD high once more.
    l.probe.clear();
    fw::suart_TxChar(0x55);
    EXPECT_EQ(l.tx_gaps(), (Gaps{245, 245, 245, 245, 245, 245, 245, 245, 245}));
    const auto e8 = LinkProbe::clocks(l.probe.edges(kTx));
    EXPECT_EQ(e8.back() - e8.front(), 2205u) << "8-bit frame, start edge to stop bit";
    // The write after the loop repeats a high level and makes no edge, so it can be seen only
    // among the port writes: eleven writes, ten gaps.
    const Gaps w8 = LinkProbe::gaps(l.probe.writes());
    ASSERT_EQ(w8.size(), 10u);
    EXPECT_EQ(w8.back(), 210) << "the stop bit up to the write after the loop";
    EXPECT_TRUE(l.probe.edges(kTx).back().level);
}

TEST(SuartTransmit, FramesOfEveryByteTakeTheSameTime) {
    Link l;
    // A set keeps equal durations once, so a single element at the end proves that no byte value
    // changed the frame time.
    std::set<Clock> nine, eight;
    for (const unsigned byte : {0x00u, 0xFFu, 0x55u, 0xAAu, 0x01u, 0x80u}) {
        SCOPED_TRACE(byte);
        l.probe.clear();
        fw::suart_TxChar_90(static_cast<std::uint8_t>(byte));  // the ninth bit low: the stop level is an edge
        const auto e = LinkProbe::clocks(l.probe.edges(kTx));
        nine.insert(e.back() - e.front());
        l.probe.clear();
        fw::suart_TxChar(static_cast<std::uint8_t>(byte));
        // Measured from the writes and not from the edges, because the last write of an 8-bit
        // frame leaves the line as it is.
        const auto w = l.probe.writes();
        eight.insert(w.back() - w.front());
    }
    EXPECT_EQ(nine, (std::set<Clock>{2430}));
    EXPECT_EQ(eight, (std::set<Clock>{2205 + 210}));
}

TEST(SuartTransmit, TheCommandByteFFIsOneLowBit) {
    Link l;
    l.copro().record(true);
    fw::suart_TxChar_91(0xFF);
    // With all eight data bits and the ninth high, only the start bit pulls the line down: one
    // falling and one rising edge, 245 clocks apart.
    const auto& e = l.probe.edges(kTx);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_FALSE(e[0].level);
    EXPECT_TRUE(e[1].level);
    EXPECT_EQ(e[1].at - e[0].at, 245u);
    fw::cpu_Clocks(2000);                   // past the co-processor's stop-bit sample
    const auto& all = l.copro().samples();  // after those of the glitch of suart_Init
    ASSERT_GE(all.size(), 11u);
    std::vector<bool> seen;
    // Only the newest eleven samples belong to this frame, hence the walk from the end; the size
    // check above keeps that start inside the list.
    for (auto it = all.end() - 11; it != all.end(); ++it) seen.push_back(it->level);
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true, true, true, true, true, true, true, true, true}))
        << "start, eight data bits and the ninth high, the stop level";
    EXPECT_EQ(l.copro().commands(), 1u);
    EXPECT_TRUE(l.probe.edges(kRx).empty()) << "no answer";
}

// An interrupt that falls due inside a frame: the decoder feed's DMA completion.
Clock g_isr_at = 0;
// Handlers take no argument, so the result travels through globals. They outlive a test, which is
// why the test sets the count to zero before it installs the handler.
int g_isr_runs = 0;
void record_isr() {
    g_isr_at = board::Board::current().machine().now();
    ++g_isr_runs;
    fw::outport(0xFF22, 0x8000);
}

TEST(SuartTransmit, AnInterruptDueDuringTheFrameComesWhenTheHeldStopLevelEnds) {
    Link l;
    g_isr_runs = 0;
    fw::setvect(0x0A, record_isr);
    auto* mem = static_cast<std::uint8_t*>(fw::malloc(256));
    fw::DmaInfo d{};
    // 100 bytes at about 8 clocks each end long before the 2430 clocks of the frame do.
    d.length = 100;                                 // about 800 clocks: inside the frame
    d.control = 0x1000 | 0x0400 | 0x0200 | 0x0100;  // from memory, counting up, stop and interrupt at 0
    d.srcMem = mem;
    d.dstPort = 0x0300;
    fw::AMD_StartDma(0, &d);
    const Clock started = l.rig.b().machine().now();
    // A zero byte with a low ninth bit holds the line down from the start bit to the stop level,
    // so the second and last edge is the stop level itself.
    fw::suart_TxChar_90(0x00);
    fw::cpu_Clocks(0);  // the first binding call after the frame
    const auto e = LinkProbe::clocks(l.probe.edges(kTx));
    ASSERT_EQ(e.size(), 2u);
    ASSERT_EQ(g_isr_runs, 1);
    // Checks the premise: had the transfer ended after the frame, the handler's time would say
    // nothing about interrupts being held back.
    EXPECT_LT(started + 800, e.back()) << "the transfer ended inside the frame";
    EXPECT_EQ(g_isr_at - e.back(), 257u) << "the stop level held before interrupts are on again";
}

TEST(SuartTransmit, TheOtherPinsOfTheByteKeepTheirLevelsWhileTheDecoderIsFed) {
    Link l;
    board::Board& b = l.rig.b();
    fw::VS_Init(15000000);  // SCI_CS high: PIO 20, in the byte of the link pins
    // Neighbours of the link pins in the same port byte. 17 and 23 are set high and 22 low, so a
    // byte write that forced the others to either level would show.
    const std::uint32_t others = (1UL << 17) | (1UL << 22) | (1UL << 23);
    fw::AMD_SetPioMode(others, others);
    fw::AMD_SetPioDir(others, 0);
    fw::AMD_SetPioData(others, (1UL << 17) | (1UL << 23));
    struct Watch : board::PinListener {
        std::vector<unsigned> changed;
        void pin_changed(unsigned pio, bool, Clock) override { changed.push_back(pio); }
    } watch;
    const unsigned watched[] = {16, 17, 20, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    std::vector<bool> before;
    // Listening starts after the pins are set up, so any change recorded from here on comes from
    // the link or the decoder feed. The levels are kept as well for the comparison at the end.
    for (unsigned p : watched) {
        b.machine().pins().listen(p, &watch);
        before.push_back(b.machine().pins().level(p));
    }

    tonegen::Track t;
    t.seconds = 1.0;
    t.bitrate_kbps = 320;
    const auto mp3 = tonegen::encode_mp3(t);
    auto* mem = static_cast<std::uint8_t*>(fw::farmalloc(static_cast<std::uint32_t>(mp3.size())));
    std::memcpy(mem, mp3.data(), mp3.size());
    fw::VS_PlayMpegAsync(mem, 2048, nullptr, nullptr);
    // Units already moved on DMA channel 1, the decoder's. The count must grow during the loop, or
    // the link would have run without any feed beside it.
    const std::uint64_t fed = b.peripherals().units_moved(1);
    for (int i = 0; i < 20; ++i) {
        std::uint8_t v;
        // The factors give varied bit patterns that still fit a byte: at most 19 * 13 = 247 here
        // and 19 * 7 = 133 below.
        fw::suart_TxChar_90(static_cast<std::uint8_t>(i * 13));  // no write open: not answered
        EXPECT_TRUE(fw::suart_Tx91RxChar(static_cast<std::uint8_t>(0x80 | i), &v));
        fw::suart_TxChar(static_cast<std::uint8_t>(i * 7));
        fw::RTX_Sleep_Time(1);  // the co-processor reads nine bits: let the 8-bit frame end
    }
    EXPECT_GT(b.peripherals().units_moved(1), fed) << "the decoder was fed meanwhile";
    EXPECT_TRUE(watch.changed.empty()) << "pin " << (watch.changed.empty() ? 0 : watch.changed[0]) << " changed";
    for (std::size_t i = 0; i < std::size(watched); ++i)
        EXPECT_EQ(b.machine().pins().level(watched[i]), before[i]) << watched[i];
    // Without edges on TxD the unchanged neighbours would prove nothing.
    EXPECT_FALSE(l.probe.edges(kTx).empty());
}

// --- receive -----------------------------------------------------------------------

TEST(SuartReceive, PollsEvery31ClocksSamples259ApartTheFirst269To299AfterTheStartEdge) {
    Link l;
    l.copro().set_reg(5, 0xA5);
    std::set<long long> first;
    // 62 latencies one clock apart are two full poll periods of 31, so the start edge falls on
    // every phase between two polls, whatever phase the first one has.
    for (int d = 0; d < 62; ++d) {
        SCOPED_TRACE(d);
        l.copro().set_latency_clocks(static_cast<Clock>(300 + d));
        l.probe.clear();
        std::uint8_t v = 0;
        ASSERT_TRUE(fw::suart_Tx91RxChar(0x85, &v));
        EXPECT_EQ(v, 0xA5);
        const Receive r = receive_of(l.probe);
        ASSERT_EQ(r.samples.size(), 8u);
        ASSERT_GT(r.polls.size(), 2u);
        for (long long g : LinkProbe::gaps(r.polls)) EXPECT_EQ(g, 31);
        for (long long g : LinkProbe::gaps(r.samples)) EXPECT_EQ(g, 259);
        // The last poll is the one that found the line low; from there the distance to the first
        // sample is fixed.
        EXPECT_EQ(r.samples[0] - r.polls.back(), 269u) << "from the poll that saw the start bit";
        const Clock edge = l.probe.edges(kRx).front().at;
        EXPECT_FALSE(l.probe.edges(kRx).front().level);
        // The distance from the edge also holds the wait for the next poll. An edge on the clock
        // of a poll gives 269; one a clock later waits 30 more and gives 299.
        first.insert(static_cast<long long>(r.samples[0] - edge));
    }
    EXPECT_EQ(*first.begin(), 269);
    EXPECT_EQ(*first.rbegin(), 299);
    EXPECT_EQ(first.size(), 31u) << "the edge falls anywhere within a poll";
}

TEST(SuartReceive, ACombinedCallWaitsSixHundredPolls) {
    Link l;
    l.copro().set_fault("silent");
    std::uint8_t v = 0;
    EXPECT_FALSE(fw::suart_Tx91RxChar(0x85, &v));
    // The variable started at 0, so 0xFF was stored by the call that timed out.
    EXPECT_EQ(v, 0xFF);
    // No answer means no samples, so every read after the stop level is a poll.
    const auto polls = l.probe.reads(l.probe.writes().back());
    ASSERT_EQ(polls.size(), 600u);
    const Gaps g = LinkProbe::gaps(polls);
    EXPECT_TRUE(std::all_of(g.begin(), g.end(), [](long long x) { return x == 31; }));
    EXPECT_EQ(polls.size() * static_cast<std::size_t>(g[0]), 18600u);
}

TEST(SuartReceive, RxCharWaits65536Polls) {
    Link l;
    std::uint8_t v = 0;
    EXPECT_FALSE(fw::suart_RxChar(&v));
    // No request is sent here, so there is no write to count from and all reads since the clear
    // are polls.
    const auto polls = l.probe.reads();
    ASSERT_EQ(polls.size(), 65536u);
    EXPECT_EQ(polls.back() - polls.front(), 65535u * 31);
}

TEST(SuartReceive, ALineHeldLowIsAZeroByteAtTheFirstPoll) {
    Link l;
    // The line is pulled low from outside before the call, so the first poll already takes it for
    // a start bit and the eight samples all read 0.
    l.rig.b().machine().pins().set_device_drive(kRx, true, false, l.rig.b().machine().now());
    std::uint8_t v = 0xAA;
    EXPECT_TRUE(fw::suart_RxChar(&v));
    EXPECT_EQ(v, 0x00);
    EXPECT_EQ(l.probe.reads().size(), 1u + 8) << "one poll, eight samples";
}

TEST(SuartReceive, AnAnswerStartingAfterTheLastPollIsMissed) {
    Link l;
    l.copro().set_fault("silent");
    std::uint8_t v;
    fw::suart_Tx91RxChar(0x85, &v);
    const Clock stop = l.probe.writes().back();
    // The silent call gives the clock of the final poll, counted from the stop level.
    const Clock last_poll = l.probe.reads(stop).back() - stop;  // after the stop level
    l.copro().set_fault("ok");
    l.copro().set_reg(5, 0x3C);

    // How far after the stop level the answer starts, as a function of the latency.
    l.probe.clear();
    l.copro().set_latency_clocks(100);
    ASSERT_TRUE(fw::suart_Tx91RxChar(0x85, &v));
    // The answer starts later than the latency alone says. Measured once with a latency of 100,
    // the rest is a constant that the loop subtracts to place the edge exactly.
    const Clock offset = l.probe.edges(kRx).front().at - receive_of(l.probe).stop - 100;

    for (const int late : {0, 1}) {
        SCOPED_TRACE(late);
        fw::RTX_Sleep_Time(2);  // the previous answer is over
        l.probe.clear();
        // Puts the start edge on the clock of the last poll, which still sees it, and then one
        // clock after it, where nobody looks any more.
        l.copro().set_latency_clocks(last_poll - offset + static_cast<Clock>(late));
        v = 0;
        const bool got = fw::suart_Tx91RxChar(0x85, &v);
        const Receive r = receive_of(l.probe);
        EXPECT_EQ(l.probe.edges(kRx).front().at - r.stop, last_poll + static_cast<Clock>(late));
        EXPECT_EQ(got, late == 0);
        EXPECT_EQ(v, late == 0 ? 0x3C : 0xFF);
    }
}

TEST(SuartClock, AnotherProcessorClockKeepsTheClockCountsAndScalesTheBitRate) {
    for (const double mhz : {1.0, 20.0, 40.0}) {
        SCOPED_TRACE(mhz);
        Link l([mhz](board::BoardOptions& o) { o.cpu_mhz = mhz; });
        l.copro().set_reg(9, 0x96);
        std::uint8_t v = 0;
        ASSERT_TRUE(fw::suart_Tx91RxChar(0x89, &v));
        EXPECT_EQ(v, 0x96);
        const auto e = LinkProbe::clocks(l.probe.edges(kTx));
        ASSERT_GE(e.size(), 2u);
        // 0x89 goes out as 1 0 0 1 0 0 0 1, so its first data bit is high and the first gap is the
        // start bit alone.
        EXPECT_EQ(e[1] - e[0], 245u) << "0 1001 0001 1: the start bit";
        const Receive r = receive_of(l.probe);
        for (long long g : LinkProbe::gaps(r.samples)) EXPECT_EQ(g, 259);
        // The bit stays 245 clocks long, so the rate follows the processor: 20 MHz gives about
        // 81633 bit/s, 40 MHz twice that.
        const double bits_per_second = l.rig.b().machine().hz() / static_cast<double>(e[1] - e[0]);
        EXPECT_NEAR(bits_per_second, mhz * 1e6 / 245, 1e-6);
    }
}

}  // namespace
