// The decoder driver on the board: what the chip model's registers, pins and data port
// saw of it, never the driver's own variables.
#include "tk/vs1001.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/devices/peripheral_block.h"
#include "board/devices/vs1001_chip.h"
#include "clib/clib.h"
#include "clib/rtxapi.h"
#include "support/audio.h"
#include "support/run.h"
#include "support/tables.h"
#include "tonegen/tonegen.h"

namespace {

using board::Clock;
using board::Vs1001Chip;
using testing::HasSubstr;

using testlib::Rig;

// The console is compared as a whole against these texts, so a message too many fails a test just
// as a missing one does.
const std::string kInitLine = "SCI_Init(): initializing VS1001..\n";
const std::string kRecovered = "\nVS1001 seems to have reset, restoring settings...\n";
const std::string kAbandoned = "\nVS1001: no data request, transfer abandoned.\n";

// A board whose decoder the driver has brought up, as the player does (VS_Init at 15 MHz).
class Driven : public Rig {
public:
    // Options and script go to the base class, so a fault they set up is already in force when
    // VS_Init runs. On a working chip the body leaves one init line on the console and two zero
    // bytes at the data port, the starting point for the byte counts in the tests.
    explicit Driven(const std::function<void(board::BoardOptions&)>& tweak = {}, const std::string& script = "")
        : Rig(tweak, script) {
        fw::VS_Init(15000000);
    }
};

// A bad data-out line in front of the chip: answers every register read with a value of
// its own, driven after the chip has driven its bit, on the same edges.
class SoOverride : public board::PinListener {
public:
    SoOverride(board::Pins& pins, std::function<std::uint16_t(int frame)> value)
        : pins_(pins), value_(std::move(value)) {
        // Chip select marks the frames and the clock counts the bits within them; the object must
        // live as long as the pins may still call it.
        pins_.listen(Vs1001Chip::kPioCs, this);
        pins_.listen(Vs1001Chip::kPioClk, this);
    }
    void pin_changed(unsigned pio, bool level, Clock at) override {
        if (pio == Vs1001Chip::kPioCs) {
            if (!level) {
                // A falling chip select opens a new frame: the bit count starts again and the
                // value is asked for once, so it stays the same for the whole word. The counter
                // begins at -1, which makes the first frame seen number 0.
                ++frame_;
                edges_ = 0;
                word_ = value_(frame_);
            }
            return;
        }
        // Clock edges while the chip is not selected belong to no frame and must not count.
        if (pins_.level(Vs1001Chip::kPioCs)) return;
        // The 16th rising edge takes in the last instruction bit. The top data bit has to stand on
        // the line from here, because the reader samples it at the 17th.
        if (level && ++edges_ == 16) pins_.set_device_drive(Vs1001Chip::kPioSo, true, word_ & 0x8000, at);
        // The other bits change on falling edges, after the reader has sampled the one before:
        // with 17 edges counted the shift is 14, with 31 it is 0, the last bit.
        if (!level && edges_ >= 17 && edges_ < 32)
            pins_.set_device_drive(Vs1001Chip::kPioSo, true, (word_ >> (31 - edges_)) & 1, at);
    }

private:
    board::Pins& pins_;
    std::function<std::uint16_t(int)> value_;
    int frame_ = -1;
    unsigned edges_ = 0;
    std::uint16_t word_ = 0;
};

// --- set-up and settings ----------------------------------------------------------

TEST(VsInit, ResetsTheChipAndWritesTheClock) {
    // The clock word is the frequency divided by 2000, with the top bit set below 18.432 MHz:
    // 15000000 gives 7500 = 0x1D4C and so 0x9D4C, while 18432000 gives plain 0x2400. A frequency
    // of 0 ends up as 0x1800, the word for 12.288 MHz, plus the top bit.
    struct Case {
        std::int32_t frequency;
        std::uint16_t clockf;
    };
    for (const Case c : {Case{15000000, 0x9D4C}, Case{0, 0x9800}, Case{18432000, 0x2400}, Case{18430000, 0xA3FF}}) {
        SCOPED_TRACE(c.frequency);
        // A new board for each case, as the counts of resets and bytes below start from power-on.
        Rig rig;
        fw::VS_Init(c.frequency);
        const Vs1001Chip& chip = rig.chip();
        EXPECT_EQ(chip.reg(Vs1001Chip::CLOCKF), c.clockf);
        EXPECT_EQ(chip.reg(Vs1001Chip::VOL), 0x0000) << "volume 255 on both sides";
        EXPECT_EQ(chip.reg(Vs1001Chip::MODE), 0x0000) << "reset done, no bass boost";
        EXPECT_EQ(chip.resets(), 1u);
        EXPECT_EQ(chip.bytes(), 2u) << "two zero bytes after the reset";
        EXPECT_EQ(chip.quiet_violations(), 0u);
        EXPECT_EQ(rig.console(), kInitLine);
        EXPECT_EQ(rig.b().machine().interrupts().vector(0x0B), &fw::DmaHandler);
    }
}

TEST(VsSettings, VolumeIsAttenuationPerSide) {
    struct Case {
        std::int16_t left, right;
        std::uint16_t vol;
    };
    Driven rig;
    // Each side is stored as 255 minus its volume, left in the high byte: 0x12 on the left gives
    // 0xED and 0xED on the right gives 0x12, together 0xED12. Unequal sides show a swap.
    for (const Case c : {Case{255, 0, 0x00FF}, Case{0, 0, 0xFFFF}, Case{255, 255, 0x0000}, Case{0x12, 0xED, 0xED12}}) {
        SCOPED_TRACE(testing::Message() << c.left << "," << c.right);
        fw::VS_SetVolume(c.left, c.right);
        EXPECT_EQ(rig.chip().reg(Vs1001Chip::VOL), c.vol);
    }
}

TEST(VsSettings, BassBoostKeepsTheOtherModeBits) {
    Driven rig;
    // A foreign bit in MODE. Switching the boost may touch only 0x0080, so the driver has to read
    // the register before it writes it.
    rig.chip().set_reg(Vs1001Chip::MODE, 0x0800);
    fw::VS_SetBassBoost(true);
    EXPECT_EQ(rig.chip().reg(Vs1001Chip::MODE), 0x0880);
    fw::VS_SetBassBoost(false);
    EXPECT_EQ(rig.chip().reg(Vs1001Chip::MODE), 0x0800);
    fw::VS_Reset();
    EXPECT_EQ(rig.chip().reg(Vs1001Chip::MODE), 0x0000) << "the reset clears MODE; bass boost was off";
    // The chip loses MODE in the reset, so the setting must be remembered on the driver's side to
    // come back afterwards.
    fw::VS_SetBassBoost(true);
    fw::VS_Reset();
    EXPECT_EQ(rig.chip().reg(Vs1001Chip::MODE), 0x0080) << "the reset re-applies bass boost";
}

TEST(VsSettings, HeaderIsHdat1OverHdat0) {
    Driven rig;
    rig.chip().set_reg(Vs1001Chip::HDAT0, 0x9064);
    rig.chip().set_reg(Vs1001Chip::HDAT1, 0xFFFB);
    // Started with a value that shares no half with the result, so both halves must be written.
    std::uint32_t header = 0x12345678;
    fw::VS_GetMPEGHeader(&header);
    EXPECT_EQ(header, 0xFFFB9064u);
}

// --- recovery after a reset of the chip's own -----------------------------------------

TEST(VsRecover, DecodeTimeContinuesAcrossSelfResets) {
    Driven rig;
    Vs1001Chip& chip = rig.chip();
    fw::VS_SetVolume(200, 100);
    // The recovery call that follows sees 100 as the time reached; the chip's next reset is
    // measured against it.
    chip.set_reg(Vs1001Chip::DECODE_TIME, 100);
    fw::VS_RecoverSettings();
    EXPECT_EQ(rig.console(), kInitLine) << "nothing to recover yet";

    // The chip resets by itself and forgets its clock setting. It then counts from 0 again, and
    // the 3 set below is the time since that reset.
    ASSERT_TRUE(chip.inject_fault("decoder-reset"));
    ASSERT_EQ(chip.reg(Vs1001Chip::CLOCKF), 0);
    chip.set_reg(Vs1001Chip::DECODE_TIME, 3);
    fw::VS_RecoverSettings();
    EXPECT_EQ(rig.console(), kInitLine + kRecovered);
    EXPECT_EQ(chip.reg(Vs1001Chip::CLOCKF), 0x9D4C);
    // Volume 200 and 100 are attenuations 55 = 0x37 and 155 = 0x9B.
    EXPECT_EQ(chip.reg(Vs1001Chip::VOL), 0x379B);
    // The 100 reached before the reset plus the 3 counted since.
    EXPECT_EQ(fw::VS_GetDecodeTime(), 103);

    // Without another reset the base stays 100, so a chip time of 150 reads as 250. That sum
    // becomes the new base at the next reset, and the chip's 2 then reads as 252.
    chip.set_reg(Vs1001Chip::DECODE_TIME, 150);
    fw::VS_RecoverSettings();
    EXPECT_EQ(fw::VS_GetDecodeTime(), 250);
    ASSERT_TRUE(chip.inject_fault("decoder-reset"));
    chip.set_reg(Vs1001Chip::DECODE_TIME, 2);
    fw::VS_RecoverSettings();
    EXPECT_EQ(fw::VS_GetDecodeTime(), 252);
    EXPECT_EQ(rig.console(), kInitLine + kRecovered + kRecovered);

    fw::VS_Reset();
    EXPECT_EQ(fw::VS_GetDecodeTime(), 0) << "a reset asked for starts the bookkeeping afresh";
}

TEST(VsRecover, ReportsAResetByClockOrByTimeGoingBack) {
    // Each case starts from a decode time of 40 that the driver has already seen; then changes the
    // chip behind the driver's back, and reported says whether the next recovery call takes this
    // for a reset. The last case changes nothing: 15001000 / 2000 is cut to 7500, the same word as
    // for 15 MHz, and a reset is reported all the same.
    struct Case {
        const char* name;
        std::int32_t frequency;
        std::function<void(Vs1001Chip&)> then;
        bool reported;
    };
    const Case cases[] = {
        {"nothing happened", 15000000, [](Vs1001Chip&) {}, false},
        {"time went on", 15000000, [](Vs1001Chip& c) { c.set_reg(Vs1001Chip::DECODE_TIME, 41); }, false},
        {"clock lost", 15000000, [](Vs1001Chip& c) { c.set_reg(Vs1001Chip::CLOCKF, 0); }, true},
        {"time went back", 15000000, [](Vs1001Chip& c) { c.set_reg(Vs1001Chip::DECODE_TIME, 39); }, true},
        {"frequency not a multiple of 2000 Hz", 15001000, [](Vs1001Chip&) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        fw::VS_Init(c.frequency);
        rig.chip().set_reg(Vs1001Chip::DECODE_TIME, 40);
        fw::VS_RecoverSettings();
        // Taken after the first recovery call, because with the odd frequency that call already
        // prints its message.
        const std::string before = rig.console();
        c.then(rig.chip());
        fw::VS_RecoverSettings();
        EXPECT_EQ(rig.console().substr(before.size()), c.reported ? kRecovered : "");
        // Holds for both frequencies used here, as they lie below 18.432 MHz and so carry the top
        // bit.
        EXPECT_EQ(rig.chip().reg(Vs1001Chip::CLOCKF), (c.frequency / 2000) | 0x8000) << "settings in place";
    }
}

TEST(VsReset, AResetBitThatStaysSetIsReportedAndTheSequenceGoesOn) {
    Rig rig;
    // In place before VS_Init, so every register read during set-up returns the reset bit as still
    // set.
    SoOverride stuck(rig.b().machine().pins(), [](int) { return std::uint16_t{0x0004}; });
    fw::VS_Init(15000000);
    EXPECT_EQ(rig.console(), kInitLine + "OMFG: VS1001 Software reset failed.\n"
                                         "  Why don't they implement a watchdog timer,\n"
                                         "  or a reset bit that *works*?! Go and write\n"
                                         "  some mail to support@decoder-vendor.invalid :)\n");
    EXPECT_EQ(rig.chip().bytes(), 2u) << "the zero bytes still go out";
}

// --- the serial control interface -------------------------------------------------

struct Edge {
    unsigned pio;
    bool level;
    Clock at;
};

class PinLog : public board::PinListener {
public:
    // All four wires go into one list, which keeps the order of edges across pins; the replay
    // depends on that.
    explicit PinLog(board::Pins& p) {
        for (unsigned pio : {Vs1001Chip::kPioCs, Vs1001Chip::kPioClk, Vs1001Chip::kPioSi, Vs1001Chip::kPioSo})
            p.listen(pio, this);
    }
    void pin_changed(unsigned pio, bool level, Clock at) override { edges.push_back({pio, level, at}); }
    std::vector<Edge> edges;
};

TEST(VsSci, OneReadIsOneFrameOnThePins) {
    Driven rig;
    fw::VS_SetVolume(0x12, 0xED);  // VOL 0xED12: both bit values in both bytes
    board::Pins& pins = rig.b().machine().pins();
    bool level[32];
    // The log holds changes only, so the replay needs the level of each pin from before the first
    // one.
    for (unsigned p = 0; p < 32; ++p) level[p] = pins.level(p);
    ASSERT_FALSE(level[Vs1001Chip::kPioClk]);
    PinLog log(pins);
    const Clock start = rig.b().machine().now();

    EXPECT_EQ(fw::SCI_DoReadReg(Vs1001Chip::VOL), 0xED12);
    const Clock returned = rig.b().machine().now();
    // A second read, made only for its falling chip select: it shows how long the bus rests
    // between two accesses.
    fw::SCI_DoReadReg(Vs1001Chip::VOL);

    // Replay the wires: SI and SO as they stand at each rising clock edge.
    std::vector<bool> si, so;
    int cs_falls = 0, cs_rises = 0;
    Clock cs_fall = 0, cs_rise = 0, second_frame = 0;
    bool clock_low_at_cs = false;
    for (const Edge& e : log.edges) {
        level[e.pio] = e.level;
        if (e.pio == Vs1001Chip::kPioCs && !e.level) {
            if (++cs_falls == 1) {
                cs_fall = e.at;
                clock_low_at_cs = !level[Vs1001Chip::kPioClk];
            } else if (cs_falls == 2) {
                second_frame = e.at;
            }
        }
        // Only the first frame is examined; edges before it and from the second select on just
        // keep the levels up to date.
        if (cs_falls != 1) continue;
        if (e.pio == Vs1001Chip::kPioCs && e.level && ++cs_rises == 1) cs_rise = e.at;
        // A bit counts while the chip is still selected. Both data lines are taken at the rising
        // edge, the moment at which either side reads them.
        if (cs_rises == 0 && e.pio == Vs1001Chip::kPioClk && e.level) {
            si.push_back(level[Vs1001Chip::kPioSi]);
            so.push_back(level[Vs1001Chip::kPioSo]);
        }
    }
    EXPECT_GT(cs_fall, start);
    EXPECT_TRUE(clock_low_at_cs) << "clock low before the chip select";
    ASSERT_EQ(si.size(), 32u) << "16 instruction bits and 16 data bits";
    std::uint16_t instr = 0, value = 0;
    for (int i = 0; i < 16; ++i) {
        // Bits arrive highest first, so each one is shifted in from the right. The chip's answer
        // fills the second half of the frame, hence the offset of 16 for SO.
        instr = static_cast<std::uint16_t>(instr << 1 | si[i]);
        value = static_cast<std::uint16_t>(value << 1 | so[16 + i]);
    }
    // Opcode 3 for a read in the high byte, register 11 (VOL) in the low one.
    EXPECT_EQ(instr, 0x030B);
    EXPECT_EQ(value, 0xED12);
    EXPECT_FALSE(level[Vs1001Chip::kPioClk]);
    const Clock quiet = rig.b().machine().clocks_for_us(5);
    // The pause must have passed before the call returns, so whatever access comes next finds the
    // chip ready.
    EXPECT_GE(returned, cs_rise + quiet) << "the pause ends the access";
    EXPECT_GE(second_frame, cs_rise + quiet);
    EXPECT_EQ(rig.chip().quiet_violations(), 0u);
}

TEST(VsSci, RetriesEndAfterSixteenAttempts) {
    // An access and the number of frames it may use before it gives up. SCI_ReadReg takes two
    // frames per attempt and wants them equal: 16 * 2 = 32. The checked write needs one frame to
    // write and two to read back per attempt, 48 in all.
    struct Case {
        const char* name;
        std::function<void()> access;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {"reads that never agree", [] { EXPECT_EQ(fw::SCI_ReadReg(Vs1001Chip::AUDATA), 0x1000 + 30); }, 32},
        {"a write that never reads back", [] { fw::SCI_WriteCheckReg(Vs1001Chip::HDAT0, 0x5555); }, 16 + 16 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Driven rig;
        const std::uint64_t before = rig.chip().sci_accesses();
        std::unique_ptr<SoOverride> noisy;
        // The override is installed after the driver's set-up, so its frame 0 is the first read of
        // the test. The 16th attempt then uses frames 30 and 31, and the first of them is what
        // comes back. The frame count doubles as the mark for this case.
        if (c.frames == 32)  // each read a value of its own: the first one of the 16th attempt wins
            noisy = std::make_unique<SoOverride>(rig.b().machine().pins(),
                                                 [](int f) { return static_cast<std::uint16_t>(0x1000 + f); });
        c.access();
        // Counted as a difference, since setting up the driver has used the control interface
        // already.
        EXPECT_EQ(rig.chip().sci_accesses() - before, c.frames);
        EXPECT_EQ(rig.console(), kInitLine) << "given up silently";
    }
}

// --- the data interface -----------------------------------------------------------

// In front of the transfer-count register of DMA channel 1: notes each count written and
// how many bytes the chip had received by then.
class CountProbe : public board::PortDevice {
public:
    // Takes over the two port addresses of the count register. Reads and writes are passed on to
    // the real peripheral block, without which the transfers would not run.
    explicit CountProbe(Rig& rig) : rig_(rig) { rig.b().machine().io().attach(0xFFD8, 0xFFD9, this); }
    std::uint16_t in16(std::uint16_t port) override { return rig_.b().peripherals().in16(port); }
    void out16(std::uint16_t port, std::uint16_t value) override {
        // The byte count is noted before the write is passed on, so it shows what had arrived when
        // the driver set up this block.
        writes.push_back({value, rig_.chip().bytes()});
        rig_.b().peripherals().out16(port, value);
    }
    std::vector<std::pair<std::uint16_t, std::uint64_t>> writes;

private:
    Rig& rig_;
};

TEST(VsSdi, ZerosGoOutInBlocksEachWaitedFor) {
    using W = std::vector<std::pair<std::uint16_t, std::uint64_t>>;
    struct Case {
        std::uint16_t length;
        W blocks;  // count written, bytes the chip had then
    };
    // Blocks hold at most 256 bytes. The second number starts at 2, the zeros sent by VS_Init, and
    // grows by exactly the previous block: 600 gives 256 at 2, 256 at 258 and 88 at 514. A smaller
    // number would mean a block was started before the last one had arrived. A length of 0 starts
    // no transfer.
    const Case cases[] = {
        {600, W{{256, 2}, {256, 258}, {88, 514}}},
        {0, W{}},
        {256, W{{256, 2}}},
        {257, W{{256, 2}, {1, 258}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Driven rig;
        CountProbe probe(rig);
        fw::SDI_WriteZeros(c.length);
        EXPECT_EQ(probe.writes, c.blocks);
        EXPECT_EQ(rig.chip().bytes(), 2u + c.length);
        const std::vector<std::uint8_t> zeros(2u + c.length, 0);
        // The chip's digest runs over everything since power-on, so the two bytes from set-up are
        // part of the comparison.
        EXPECT_EQ(rig.chip().digest(), testlib::fnv1a64(zeros.data(), zeros.size()));
        EXPECT_FALSE(fw::VS_IsPlaying());
    }
}

// The previous handler of vector 0x0B, as the platform's would: acknowledges.
std::vector<std::string>* g_calls = nullptr;
// The list may be absent, as the test of VS_Done installs this handler without collecting calls.
void previous_handler() {
    if (g_calls) g_calls->push_back("previous");
    board::InterruptController::default_vector(0x0B)();
}
// Logs the text behind its parameter, which proves that the driver hands the caller's pointer
// through.
void completion(void* param) {
    if (g_calls) g_calls->push_back(*static_cast<const std::string*>(param));
}

TEST(VsSdi, CompletionRunsOnceThenThePreviousHandler) {
    Rig rig;
    std::vector<std::string> calls;
    g_calls = &calls;
    // Must come before VS_Init, which remembers the handler it finds in the vector and puts its
    // own there.
    fw::setvect(0x0B, previous_handler);
    fw::VS_Init(15000000);
    EXPECT_EQ(calls, std::vector<std::string>{"previous"}) << "the reset's zero bytes, without a routine";
    calls.clear();
    auto* data = static_cast<std::uint8_t*>(fw::malloc(100));
    ASSERT_NE(data, nullptr);
    std::memset(data, 0, 100);
    // Only a pointer to it goes to the driver, so it has to outlive the transfer.
    const std::string tag = "completion";
    fw::VS_PlayMpegAsync(data, 100, completion, const_cast<std::string*>(&tag));
    EXPECT_TRUE(fw::VS_IsPlaying());
    fw::RTX_Sleep_Time(10);
    EXPECT_FALSE(fw::VS_IsPlaying());
    // One entry each, in this order: the caller's routine has run by the time the earlier handler
    // is called.
    EXPECT_EQ(calls, (std::vector<std::string>{"completion", "previous"}));
    EXPECT_EQ(rig.chip().bytes(), 102u);
    fw::free(data);
    // The list is local to this test; later interrupts must not reach it through the global
    // pointer.
    g_calls = nullptr;
}

TEST(VsDone, PutsBackTheHandlerItFound) {
    for (const fw::ISR before : {&previous_handler, static_cast<fw::ISR>(nullptr)}) {
        SCOPED_TRACE(before ? "a handler" : "none");
        Rig rig;
        fw::setvect(0x0B, before);
        fw::VS_Init(15000000);
        ASSERT_EQ(fw::getvect(0x0B), &fw::DmaHandler);
        fw::VS_Done();
        // With an empty vector before VS_Init there is nothing to put back, and the driver's own
        // handler stays in place.
        EXPECT_EQ(fw::getvect(0x0B), before ? before : &fw::DmaHandler);
        EXPECT_FALSE(rig.b().peripherals().dma(1).running());
        EXPECT_EQ(rig.b().machine().heap().in_use(), 0u) << "the zero block goes back to the heap";
    }
}

// Position in the file being played. sent counts bytes handed to the driver, not bytes the chip
// has received; done follows only after the last transfer has completed.
struct Stream {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0, sent = 0;
    unsigned transfers = 0;
    bool done = false;
};
Stream g_stream;

// The ring buffer's way: the next transfer starts from the completion routine.
void next_transfer(void*) {
    // Reached from the completion of the last transfer, so all the data has gone out by now. An
    // empty stream would be done at the first call.
    if (g_stream.sent == g_stream.size) {
        g_stream.done = true;
        return;
    }
    const std::size_t n = std::min<std::size_t>(2048, g_stream.size - g_stream.sent);
    const std::uint8_t* p = g_stream.data + g_stream.sent;
    // The position moves on before the transfer starts, so the completion routine finds it up to
    // date however soon it comes.
    g_stream.sent += n;
    ++g_stream.transfers;
    fw::VS_PlayMpegAsync(p, static_cast<std::uint16_t>(n), next_transfer, nullptr);
}

TEST(VsSdi, ChainedTransfersPlayTheFileAsADirectDecodeDoes) {
    struct Case {
        int rate, channels, kbps;
    };
    for (const Case c : {Case{44100, 2, 128}, Case{22050, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.kbps << " kbit/s");
        tonegen::Track t;
        t.seconds = 2.0;
        t.sample_rate = c.rate;
        t.channels = c.channels;
        t.bitrate_kbps = c.kbps;
        const auto file = tonegen::encode_mp3(t);
        const auto path = testlib::temp_folder("mp3") / "tone.mp3";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the reference decoder opens the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        const testlib::Pcm want = testlib::reference_decode(path);
        ASSERT_GT(want.samples.size(), 0u);

        Rig rig;
        Vs1001Chip& chip = rig.chip();
        // Room for 100000 samples more than expected, so that surplus output shows as a difference
        // instead of being cut off.
        chip.capture_pcm(want.samples.size() + 100000);
        fw::VS_Init(15000000);
        auto* mem = static_cast<std::uint8_t*>(fw::farmalloc(static_cast<std::uint32_t>(file.size())));
        ASSERT_NE(mem, nullptr);
        std::memcpy(mem, file.data(), file.size());
        g_stream = Stream{mem, file.size()};
        // The first call comes from the test; each later one is made by the driver when a transfer
        // completes.
        next_transfer(nullptr);
        ASSERT_TRUE(testlib::wait_until([] { return g_stream.done; }, 100000, [] { fw::RTX_Sleep_Time(50); }))
            << "the chained transfers never ended";
        std::uint64_t frames;
        // The chip goes on decoding what it has buffered after the last byte. The output counts as
        // finished once a whole sleep has passed without a new frame.
        do {
            frames = chip.frames();
            fw::RTX_Sleep_Time(200);
        } while (chip.frames() != frames);

        // Rounded up: 5000 bytes would take 7047 / 2048 = 3 transfers, of 2048, 2048 and 904
        // bytes.
        EXPECT_EQ(g_stream.transfers, (file.size() + 2047) / 2048);
        EXPECT_EQ(chip.sample_rate(), want.rate);
        EXPECT_EQ(chip.channels(), want.channels);
        EXPECT_EQ(chip.pcm_rate(), want.rate);
        EXPECT_FALSE(chip.pcm_truncated());
        // Compared inside EXPECT_TRUE, so a mismatch prints two sizes and not every sample.
        EXPECT_TRUE(chip.pcm() == want.samples) << chip.pcm().size() << " samples, want " << want.samples.size();
        std::vector<std::uint8_t> sent(2, 0);
        sent.insert(sent.end(), file.begin(), file.end());
        EXPECT_EQ(chip.bytes(), sent.size());
        EXPECT_EQ(chip.digest(), testlib::fnv1a64(sent.data(), sent.size()));
        EXPECT_EQ(chip.gaps(), 0u);
        EXPECT_EQ(chip.quiet_violations(), 0u);
        fw::farfree(mem);
    }
}

TEST(VsSdi, AChipThatNeverRequestsDataDoesNotHoldThePlayer) {
    struct Case {
        const char* name;
        std::function<void(board::BoardOptions&)> tweak;
        std::string script;
    };
    // The same silence reached in two ways, by a board option and by a script line at time 0.
    // Either is in force when the Driven constructor calls VS_Init.
    const Case cases[] = {
        {"--decoder-fault never-requests", [](board::BoardOptions& o) { o.decoder_fault = "never-requests"; }, ""},
        {"fault decoder-silent", {}, "0 fault decoder-silent\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Driven rig(c.tweak, c.script);
        EXPECT_EQ(rig.console(), kInitLine + kAbandoned) << "the reset's zero bytes are given up";
        // One abandoned wait takes about half a second of board time. The upper limit shows that
        // set-up waited once and not once per byte.
        EXPECT_GE(rig.b().machine().seconds(), 0.5);
        EXPECT_LT(rig.b().machine().seconds(), 0.6);
        EXPECT_FALSE(rig.b().peripherals().dma(1).running());
        // Control and data interface are separate: a refused transfer must not keep the settings
        // from being written.
        EXPECT_EQ(rig.chip().reg(Vs1001Chip::CLOCKF), 0x9D4C) << "the registers still work";

        auto* data = static_cast<std::uint8_t*>(fw::malloc(64));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(fw::VS_PlayMpegSync(data, 64), 0);
        EXPECT_EQ(rig.console(), kInitLine + kAbandoned + kAbandoned);
        EXPECT_EQ(rig.chip().bytes(), 0u);
        fw::free(data);

        // The zeros after a track: the first refused block ends the push, one wait.
        CountProbe probe(rig);
        const double before = rig.b().machine().seconds();
        fw::SDI_WriteZeros(2048);
        // 2048 bytes would be eight blocks of 256. Only the first is ever set up, with the chip
        // still at 0 bytes; waiting for each of the eight would hold the player for about four
        // seconds.
        EXPECT_EQ(probe.writes, (std::vector<std::pair<std::uint16_t, std::uint64_t>>{{256, 0}}));
        EXPECT_EQ(rig.console(), kInitLine + kAbandoned + kAbandoned + kAbandoned);
        EXPECT_LT(rig.b().machine().seconds() - before, 0.6);
        EXPECT_FALSE(rig.b().peripherals().dma(1).running());
        EXPECT_THAT(rig.b().events().lines(), testing::Contains(HasSubstr("decoder: fault")));
    }
}

// --- bring-up aids ----------------------------------------------------------------

TEST(VsBringUp, DumpNamesEveryRegisterItReads) {
    Driven rig;
    fw::VS_SetVolume(255, 0);
    Vs1001Chip& chip = rig.chip();
    // Indexed by register address; only the six entries copied in the next line are used. Their
    // values differ from one another, so a line printed with the wrong register shows.
    const std::uint16_t values[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x9064, 0xFFFB, 0x0A0A, 0, 0x0C0C, 0x0D0D, 0x0E0E, 0};
    for (unsigned a : {8u, 9u, 10u, 12u, 13u, 14u}) chip.set_reg(a, values[a]);
    // DECODE_TIME is set apart from the table, and VOL gets its 00ff from the volume call: left
    // 255 is no attenuation, right 0 the full 255.
    chip.set_reg(Vs1001Chip::DECODE_TIME, 0x0123);
    const std::string before = rig.console();
    fw::VS_Dump();
    EXPECT_EQ(rig.console().substr(before.size()), "VS1001 SCI registers ---\n"
                                                   "  MODE    = 0000\n"
                                                   "  STATUS  = 0000\n"
                                                   "  CLOCKF  = 9d4c\n"
                                                   "  DECTIME = 0123\n"
                                                   "  AUDATA  = 0000\n"
                                                   "  HDAT0   = 9064\n"
                                                   "  HDAT1   = fffb\n"
                                                   "  A1ADDR  = 0a0a\n"
                                                   "  VOL     = 00ff\n"
                                                   "  A1CTRL0 = 0c0c\n"
                                                   "  A1CTRL1 = 0d0d\n"
                                                   "  A1CTRL2 = 0e0e\n");
}

TEST(VsBringUp, InterfaceTestsExerciseTheChip) {
    Driven rig;
    // Taken after set-up, because the driver keeps a block of zeros on the heap until VS_Done. The
    // tests must bring the use back to this level.
    const std::uint32_t heap = rig.b().machine().heap().in_use();
    std::size_t at = rig.console().size();
    fw::VS_SCITest();
    EXPECT_EQ(rig.console().substr(at), "Testing SCI interface" + std::string(25, '.') + " ok.\n");
    // The register test uses VOL as scratch space and must leave it at full volume, as set-up did.
    EXPECT_EQ(rig.chip().reg(Vs1001Chip::VOL), 0x0000);
    at = rig.console().size();
    fw::VS_SDITest();
    EXPECT_EQ(rig.console().substr(at), "Testing SDI interface" + std::string(25, '.') + " ok.\n");
    const auto& ev = rig.b().events().lines();
    // One sine test begins and one ends for each of the 25 dots, so the dots stand for work done
    // at the chip.
    EXPECT_EQ(
        std::count_if(ev.begin(), ev.end(),
                      [](const std::string& l) { return l.find("decoder: sine test: 1000") != std::string::npos; }),
        25);
    EXPECT_EQ(
        std::count_if(ev.begin(), ev.end(),
                      [](const std::string& l) { return l.find("decoder: sine test ends") != std::string::npos; }),
        25);
    // A sine test left running would keep the chip from playing music afterwards.
    EXPECT_FALSE(rig.chip().sine_active());
    EXPECT_EQ(rig.b().machine().heap().in_use(), heap) << "the sequences' copy goes back to the heap";
}

}  // namespace
