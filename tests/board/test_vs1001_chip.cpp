// The decoder chip model on its own pins and data port, driven as a host would.
#include "board/devices/vs1001_chip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <sndfile.h>

#include "board/run/board.h"
#include "support/audio.h"
#include "support/run.h"
#include "support/tables.h"
#include "tonegen/tonegen.h"

namespace {

using board::Board;
using board::Clock;
using board::Vs1001Chip;
using testing::Contains;
using testing::HasSubstr;

using Bytes = std::vector<std::uint8_t>;

// Gives each board its own temporary drive folders and a script file, which is written even when
// the script is empty. The ofstream is a temporary that closes at the end of its statement, so the
// script is complete on disk before a Board reads it.
board::BoardOptions options(const std::string& script = "") {
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    const auto path = testlib::temp_folder("script") / "scenario.txt";
    std::ofstream(path) << script;
    o.script = path.string();  // keeps the console off the test's terminal
    o.fast = true;
    return o;
}

// A host on the serial control interface, bit by bit on the pins as the driver does it:
// data then clock up then clock down; a read samples right after the rising edge.
struct Sci {
    // Each helper leaves the clock low when it returns, so they can be chained: begin, then send
    // or receive in 16-bit words, then end. A whole access has 32 rising clock edges, 16 for
    // instruction and address and 16 for the value.
    Board& b;
    Clock step = 24;  // clocks between two level changes, about a port write

    // The level is held for `step` clocks after the change, so virtual time moves with each call.
    // Code that needs the moment of an edge has to count back from now().
    void set(unsigned pio, bool v) {
        b.machine().pins().set_cpu_drive(pio, true, v, b.machine().now());
        b.machine().advance(step);
    }
    // The clock is brought low before chip select falls, so the first edge inside a frame is a
    // rising one. When it is low already no step is spent, and chip select falls at the very clock
    // on which the pause of end() ran out.
    void begin() {
        if (b.machine().pins().level(Vs1001Chip::kPioClk)) set(Vs1001Chip::kPioClk, false);
        set(Vs1001Chip::kPioCs, false);
    }
    // Chip select high, then exactly `pause_us` before anything else.
    void end(double pause_us = 6) {
        // Drives the pin directly, not through set(), which would add its 24 clocks to the pause
        // and blur the 4.9 us and 5.1 us cases below.
        b.machine().pins().set_cpu_drive(Vs1001Chip::kPioCs, true, true, b.machine().now());
        b.machine().advance(b.machine().clocks_for_us(pause_us));
    }
    // Sends the low `bits` bits of w, highest first: send(0x22, 8) clocks out 0, 0, 1, 0, 0, 0, 1,
    // 0. Fewer than 16 bits make a frame that stops partway.
    void send(std::uint16_t w, int bits = 16) {
        for (int i = bits - 1; i >= 0; --i) {
            set(Vs1001Chip::kPioSi, (w >> i) & 1);
            set(Vs1001Chip::kPioClk, true);
            set(Vs1001Chip::kPioClk, false);
        }
    }
    // The level is taken `step` clocks after the rising edge and before the clock falls, because
    // the chip moves to its next bit on the falling edge.
    std::uint16_t receive() {
        std::uint16_t v = 0;
        for (int i = 0; i < 16; ++i) {
            set(Vs1001Chip::kPioClk, true);
            v = static_cast<std::uint16_t>(v << 1 | b.machine().pins().level(Vs1001Chip::kPioSo));
            set(Vs1001Chip::kPioClk, false);
        }
        return v;
    }
    // The high byte 0x03 is the read instruction and the low byte the register address; 0x02 in
    // write() is its counterpart. The value follows within the same chip-select-low stretch.
    std::uint16_t read(unsigned addr) {
        begin();
        send(static_cast<std::uint16_t>(0x0300 | addr));
        const std::uint16_t v = receive();
        end();
        return v;
    }
    void write(unsigned addr, std::uint16_t v) {
        begin();
        send(static_cast<std::uint16_t>(0x0200 | addr));
        send(v);
        end();
    }
};

// Feeds the data port as paced DMA does: one byte per 10 clocks while the chip requests.
void feed(Board& b, const Bytes& bytes, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    Vs1001Chip& chip = b.part<board::Vs1001Chip>();
    // The default SIZE_MAX means up to the end, and a larger `to` is cut to the stream's length.
    to = std::min(to, bytes.size());
    for (std::size_t i = from; i < to; ++i) {
        // While the request is low, time moves on in 50 us steps so that playing frames can make
        // room. A failure here leaves only feed(), as fatal assertions do; the calling test
        // carries on.
        ASSERT_TRUE(testlib::wait_until([&] { return chip.data_request(); }, 100000,
                                        [&] { b.machine().advance(b.machine().clocks_for_us(50)); }))
            << "the chip never asked for byte " << i;
        b.machine().io().out8(Vs1001Chip::kDataPort, bytes[i]);
        // The advance follows the last byte too, so on return the machine stands 10 clocks after
        // that byte was written. ChipDecodes subtracts these 10 to find when the first frame
        // began.
        b.machine().advance(10);
    }
}

// Lets the chip play out what it holds.
void play_out(Board& b) {
    // The next event is asked for again after each advance, since reaching one event can bring
    // about another, as when one frame ends and the next begins. The loop ends once the chip
    // reports kNever.
    for (Clock e = b.part<board::Vs1001Chip>().next_event(); e != board::kNever;
         e = b.part<board::Vs1001Chip>().next_event())
        b.machine().advance_to(e);
}

// Makes one MP3 stream with the generator's default notes. A kbps of 0 asks for a variable bit
// rate.
Bytes tone(int rate, int channels, int kbps, double seconds = 1.0) {
    tonegen::Track t;
    t.seconds = seconds;
    t.sample_rate = rate;
    t.channels = channels;
    t.bitrate_kbps = kbps;
    return tonegen::encode_mp3(t);
}

// Decodes the same bytes outside the chip model, for the expected samples. The temporary ofstream
// closes at the end of its statement, so the decoder finds a complete file.
testlib::Pcm reference(const Bytes& mp3) {
    const auto path = testlib::temp_folder("ref") / "ref.mp3";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(mp3.data()), static_cast<std::streamsize>(mp3.size()));
    return testlib::reference_decode(path);
}

// Counts log lines that contain the text, not occurrences within a line. The const_cast is there
// to call events() through a const reference; the lines are only read.
std::size_t count_lines(const Board& b, const std::string& what) {
    const auto& l = const_cast<Board&>(b).events().lines();
    return static_cast<std::size_t>(
        std::count_if(l.begin(), l.end(), [&](const std::string& s) { return s.find(what) != std::string::npos; }));
}

// --- serial control interface -----------------------------------------------------

TEST(ChipSci, RegistersKeepWhatTheHostMayWrite) {
    struct Case {
        unsigned addr;
        std::uint16_t written, read;
    };
    // STATUS loses bits 4 to 6 of what is written: 0xFFFF & ~0x0070 = 0xFF8F. The four registers
    // that read 0 ignore the host, and nothing has been decoded that would fill them. The MODE
    // value leaves bit 2 clear, because setting it resets the chip.
    const Case cases[] = {
        {Vs1001Chip::MODE, 0x0880, 0x0880},    {Vs1001Chip::CLOCKF, 0x9D4C, 0x9D4C},
        {Vs1001Chip::VOL, 0xED12, 0xED12},     {Vs1001Chip::AIADDR, 0x1234, 0x1234},
        {Vs1001Chip::AICTRL1, 0x8001, 0x8001}, {Vs1001Chip::STATUS, 0xFFFF, 0xFF8F},  // version 0
        {Vs1001Chip::DECODE_TIME, 0x1234, 0},  {Vs1001Chip::HDAT0, 0x5555, 0},
        {Vs1001Chip::HDAT1, 0xAAAA, 0},        {Vs1001Chip::AUDATA, 0xAC45, 0},
    };
    Board b(options());
    Sci sci{b};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        sci.write(c.addr, c.written);
        EXPECT_EQ(sci.read(c.addr), c.read);
        // reg() looks at the model directly, so a fault in the serial read path cannot hide behind
        // an equal fault in the write path.
        EXPECT_EQ(b.part<board::Vs1001Chip>().reg(c.addr), c.read);
    }
    // One write and one read for each of the ten cases make 20 accesses. They are 6 us apart by
    // the default pause of end(), which is longer than the quiet time, hence no violations.
    EXPECT_EQ(b.part<board::Vs1001Chip>().sci_accesses(), 2 * std::size(cases));
    EXPECT_EQ(b.part<board::Vs1001Chip>().quiet_violations(), 0u);
}

// Records each change of the pins it listens to in one list, so the order of clock and data edges
// can be compared afterwards.
class EdgeLog : public board::PinListener {
public:
    void pin_changed(unsigned pio, bool level, Clock at) override { edges.push_back({pio, level, at}); }
    struct E {
        unsigned pio;
        bool level;
        Clock at;
    };
    std::vector<E> edges;
};

// Logs the edges of a single read and checks where the data pin moved. The log is attached after
// the write, which leaves the clock low, so begin() adds no falling edge and exactly 32 rises and
// 32 falls are expected.
TEST(ChipSci, DataOutIsValidAfterTheAddressAndChangesOnFallingEdges) {
    Board b(options());
    Sci sci{b};
    sci.write(Vs1001Chip::VOL, 0x5AC3);  // bit 15 low: SO leaves its idle high at once
    EdgeLog log;
    b.machine().pins().listen(Vs1001Chip::kPioClk, &log);
    b.machine().pins().listen(Vs1001Chip::kPioSo, &log);
    EXPECT_EQ(sci.read(Vs1001Chip::VOL), 0x5AC3);

    std::vector<Clock> rises, falls, so;
    for (const auto& e : log.edges) {
        if (e.pio == Vs1001Chip::kPioClk) (e.level ? rises : falls).push_back(e.at);
        // Changes are taken only until the 32nd rising edge. The pin going back high when chip
        // select is released comes later and is no data bit.
        if (e.pio == Vs1001Chip::kPioSo && rises.size() < 32) so.push_back(e.at);
    }
    ASSERT_EQ(rises.size(), 32u);
    ASSERT_EQ(falls.size(), 32u);
    ASSERT_GT(so.size(), 1u);
    // The 16th rising edge, index 15, takes in the last address bit. Bit 15 of the value appears
    // at that same moment and is sampled by the host on the 17th.
    EXPECT_EQ(so.front(), rises[15]) << "bit 15 is there with the 16th rising edge";
    // Bits 14 to 0 appear on falls[16] to falls[30], one fall ahead of the rise that samples them.
    // The last fall, falls[31], is left out of the search and its position serves as the not-found
    // mark.
    for (std::size_t i = 1; i < so.size(); ++i)
        EXPECT_NE(std::find(falls.begin() + 16, falls.end() - 1, so[i]), falls.end() - 1)
            << "change " << i << " is not on a falling edge of the data word";
    EXPECT_TRUE(b.machine().pins().level(Vs1001Chip::kPioSo)) << "released with the chip select";
}

// The frame is cut after 24 of its 32 rising edges. The register must keep 0x1111 and not take the
// half word, and the leftover bits must not shift into the next frame.
TEST(ChipSci, ChipSelectHighAbortsAFrame) {
    Board b(options());
    Sci sci{b};
    sci.write(Vs1001Chip::VOL, 0x1111);
    sci.begin();
    sci.send(0x020B);
    sci.send(0x2222 >> 8, 8);  // half the data word
    sci.end();
    EXPECT_EQ(b.part<board::Vs1001Chip>().reg(Vs1001Chip::VOL), 0x1111);
    sci.write(Vs1001Chip::VOL, 0x3333);
    EXPECT_EQ(sci.read(Vs1001Chip::VOL), 0x3333) << "the next frame starts afresh";
}

// The limit lies between 4.9 and 5.1 us, counted from chip select going high. Coming too early
// adds to a counter and writes one log line, while the access itself still works: the value reads
// back as 0x0707.
TEST(ChipSci, AccessesTooSoonAfterOneAreCountedNotCorrupted) {
    struct Case {
        const char* name;
        double pause_us;
        bool data_byte;  // a data byte follows instead of a frame
        std::uint64_t violations;
    };
    const Case cases[] = {
        {"frame after 2 us", 2, false, 1},     {"frame after 4.9 us", 4.9, false, 1},
        {"frame after 5.1 us", 5.1, false, 0}, {"data byte after 1 us", 1, true, 1},
        {"data byte after 6 us", 6, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board b(options());
        Sci sci{b};
        sci.write(Vs1001Chip::VOL, 0x4242);
        // This write is spelled out instead of using Sci::write, whose pause is fixed at 6 us. The
        // earlier VOL write keeps that longer pause and adds no violation of its own.
        sci.begin();
        sci.send(0x0200 | Vs1001Chip::AIADDR);
        sci.send(0x0707);
        sci.end(c.pause_us);
        if (c.data_byte)
            b.machine().io().out8(Vs1001Chip::kDataPort, 0);
        else
            EXPECT_EQ(sci.read(Vs1001Chip::AIADDR), 0x0707);
        EXPECT_EQ(b.part<board::Vs1001Chip>().quiet_violations(), c.violations);
        EXPECT_EQ(count_lines(b, "after an SCI access ended"), c.violations);
        EXPECT_EQ(b.part<board::Vs1001Chip>().reg(Vs1001Chip::VOL), 0x4242);
    }
}

// --- reset ------------------------------------------------------------------------

TEST(ChipReset, SoftwareResetRestoresTheChipAndHoldsTheRequest) {
    // Two hold times show that the length comes from the option and is not built into the model.
    for (const double hold_ms : {1.4, 3.0}) {
        SCOPED_TRACE(hold_ms);
        auto o = options();
        o.decoder_reset_ms = hold_ms;
        Board b(o);
        Vs1001Chip& chip = b.part<board::Vs1001Chip>();
        Sci sci{b};
        sci.write(Vs1001Chip::VOL, 0x1010);
        sci.write(Vs1001Chip::CLOCKF, 0x9D4C);
        // Set from inside the model, because a host write to DECODE_TIME has no effect.
        chip.set_reg(Vs1001Chip::DECODE_TIME, 77);
        feed(b, tone(44100, 2, 128), 0, 1000);
        // These two establish that there is something to lose: a frame has been decoded and the
        // request is high. Without them the zeros and the low request below would prove little.
        ASSERT_GT(chip.frames(), 0u);
        ASSERT_TRUE(chip.data_request());

        sci.begin();
        sci.send(0x0200 | Vs1001Chip::MODE);
        sci.send(0x0804);
        // The last bit of send() raises the clock, waits one step, lowers it and waits another, so
        // its rising edge lies 2 * 24 = 48 clocks back. This must be worked out before end() moves
        // time on.
        const Clock reset_at = b.machine().now() - 2 * sci.step;  // at the 32nd rising edge
        sci.end();
        EXPECT_EQ(chip.resets(), 1u);
        EXPECT_EQ(count_lines(b, "decoder: software reset"), 1u);
        EXPECT_EQ(sci.read(Vs1001Chip::MODE), 0x0800) << "the reset bit clears itself";
        for (unsigned a : {Vs1001Chip::VOL, Vs1001Chip::CLOCKF, Vs1001Chip::DECODE_TIME, Vs1001Chip::HDAT0,
                           Vs1001Chip::HDAT1, Vs1001Chip::AUDATA})
            EXPECT_EQ(chip.reg(a), 0) << a;
        EXPECT_EQ(chip.fifo_fill(), 0u);
        EXPECT_EQ(chip.bytes(), 0u);
        // The digest goes back to its starting value together with the byte count, so both
        // describe only the bytes taken since the last reset.
        EXPECT_EQ(chip.digest(), Vs1001Chip::kFnvBasis);
        EXPECT_EQ(chip.frames(), 0u);
        EXPECT_EQ(chip.sample_rate(), 0);

        const Clock hold = b.machine().clocks_for_us(hold_ms * 1000);
        // The request is checked one clock before the hold ends and again at its end, both in the
        // model and on the pin. The hold runs from the clock edge that completed the write, not
        // from chip select going high.
        b.machine().advance_to(reset_at + hold - 1);
        EXPECT_FALSE(chip.data_request());
        EXPECT_FALSE(b.machine().pins().level(Vs1001Chip::kPioDreq));
        b.machine().advance_to(reset_at + hold);
        EXPECT_TRUE(chip.data_request());
        EXPECT_TRUE(b.machine().pins().level(Vs1001Chip::kPioDreq));
    }
}

// --- data interface and decoding --------------------------------------------------

TEST(ChipData, RequestFallsWithLessThan32FreeBytesAndRisesWhenAFrameLeaves) {
    Board b(options());
    Vs1001Chip& chip = b.part<board::Vs1001Chip>();
    const Bytes mp3 = tone(44100, 2, 128);
    std::size_t i = 0;
    // Feeds at 10 clocks a byte with no waiting, so the loop ends at the first byte after which
    // the request is low. The index check keeps a request that stays high from running past the
    // stream.
    while (chip.data_request() && i < mp3.size()) {
        b.machine().io().out8(Vs1001Chip::kDataPort, mp3[i++]);
        b.machine().advance(10);
    }
    ASSERT_FALSE(chip.data_request()) << "the request never fell";
    // With 2048 bytes of FIFO and 32 bytes of required room, the request is low only above a fill
    // of 2016.
    EXPECT_GT(chip.fifo_fill(), Vs1001Chip::kFifoBytes - Vs1001Chip::kRequestRoom);
    EXPECT_LE(chip.fifo_fill(), Vs1001Chip::kFifoBytes);
    EXPECT_EQ(chip.frames(), 1u) << "the first frame left the FIFO when it began";
    const std::size_t full = chip.fifo_fill();
    // The next event is the start of the second frame, which takes its bytes out of the FIFO and
    // so brings the request back.
    b.machine().advance_to(chip.next_event());
    EXPECT_EQ(chip.frames(), 2u);
    EXPECT_TRUE(chip.data_request());
    // 144 * 128000 / 44100 = 417.96, so frames are 417 bytes, or 418 with a padding byte. The
    // smaller size gives the bound.
    EXPECT_LE(chip.fifo_fill(), full - 417) << "a 128 kbit/s frame is 417 or 418 bytes";

    // Bytes that come regardless of the request fill the FIFO to 2 KiB, no further.
    const std::size_t room = Vs1001Chip::kFifoBytes - chip.fifo_fill();
    // Time stands still in this loop, so no frame can leave and the arithmetic is exact. With a
    // fill of 1631 there is room for 417 bytes, and the other 2583 of the 3000 are counted as
    // overflows.
    for (std::size_t k = 0; k < 3000; ++k) b.machine().io().out8(Vs1001Chip::kDataPort, mp3[i++]);
    EXPECT_EQ(chip.fifo_fill(), Vs1001Chip::kFifoBytes);
    EXPECT_EQ(chip.overflows(), 3000 - room);
    EXPECT_THAT(b.events().lines(), Contains(HasSubstr("decoder: FIFO full")));
}

struct Format {
    int rate, channels, kbps;  // kbps 0: variable bit rate
};
void PrintTo(const Format& f, std::ostream* os) {
    *os << f.rate << " Hz " << f.channels << " ch " << f.kbps << " kbit/s";
}

class ChipDecodes : public testing::TestWithParam<Format> {};

// Plays a whole stream and compares samples, registers and timing with a direct decode of the same
// bytes. The formats cover nine sample rates, both channel counts, and constant and variable bit
// rates.
TEST_P(ChipDecodes, AsADirectDecodeAtTheStreamsOwnRate) {
    const Format f = GetParam();
    const Bytes mp3 = tone(f.rate, f.channels, f.kbps, 1.5);
    const testlib::Pcm want = reference(mp3);
    ASSERT_EQ(want.rate, f.rate);
    ASSERT_EQ(want.channels, f.channels);

    Board b(options());
    Vs1001Chip& chip = b.part<board::Vs1001Chip>();
    // Asks for one sample more than expected, so that output that is too long cannot pass as
    // equal.
    chip.capture_pcm(want.samples.size() + 1);
    std::size_t i = 0;
    while (chip.frames() == 0) feed(b, mp3, i, i + 1), ++i;
    const Clock first = b.machine().now() - 10;  // the first frame began with its last byte
    feed(b, mp3, i);
    play_out(b);

    EXPECT_TRUE(chip.pcm() == want.samples) << chip.pcm().size() << " samples, want " << want.samples.size();
    EXPECT_EQ(chip.sample_rate(), f.rate);
    EXPECT_EQ(chip.channels(), f.channels);
    // A Layer III frame holds 1152 samples per channel at 32 kHz and above (MPEG-1) and 576 at the
    // lower rates.
    const int spf = f.rate >= 32000 ? 1152 : 576;
    const std::uint64_t samples = chip.frames() * spf;
    EXPECT_EQ(samples * f.channels, want.samples.size());
    // The register holds whole seconds, rounded down: 58 frames of 1152 samples at 44100 Hz are
    // 1.515 s and read as 1.
    EXPECT_EQ(chip.reg(Vs1001Chip::DECODE_TIME), samples / f.rate);
    // The rate is kept with its lowest bit replaced by the stereo flag. 44100 Hz stereo gives
    // 44101 (0xAC45), and 11025 Hz mono gives 11024.
    EXPECT_EQ(chip.reg(Vs1001Chip::AUDATA), (f.rate / 2) << 1 | (f.channels == 2));
    const std::uint32_t header =
        static_cast<std::uint32_t>(chip.reg(Vs1001Chip::HDAT1)) << 16 | chip.reg(Vs1001Chip::HDAT0);
    // The two registers together hold the 32-bit frame header. Its top 11 bits are the sync
    // pattern, all ones.
    EXPECT_EQ(header >> 21, 0x7FFu);
    EXPECT_EQ((header >> 17) & 3, 1u) << "layer III";
    EXPECT_EQ((header >> 6) & 3, f.channels == 1 ? 3u : 1u) << "mono, or LAME's joint stereo";
    const double played = static_cast<double>(samples) / f.rate * b.machine().hz();
    // The margin is two clocks for the whole stream, not for each frame, so rounding a frame's
    // length to whole clocks must not add up over the frames.
    EXPECT_NEAR(static_cast<double>(b.machine().now() - first), played, 2.0)
        << "frames back to back at the stream's rate";
    EXPECT_EQ(chip.gaps(), 0u);
    EXPECT_EQ(chip.bytes(), mp3.size());
    EXPECT_EQ(chip.digest(), testlib::fnv1a64(mp3.data(), mp3.size()));
}

INSTANTIATE_TEST_SUITE_P(AllRates, ChipDecodes,
                         testing::Values(Format{44100, 2, 128}, Format{48000, 1, 0}, Format{32000, 2, 320},
                                         Format{22050, 2, 0}, Format{24000, 1, 64}, Format{16000, 2, 32},
                                         Format{11025, 1, 0}, Format{12000, 2, 24}, Format{8000, 1, 8}));

TEST(ChipData, SkipsJunkAndTagsBetweenFrames) {
    const Bytes mp3 = tone(44100, 2, 128, 0.5);
    Bytes twice = mp3;
    twice.insert(twice.end(), mp3.begin(), mp3.end());
    // The reference is the two copies back to back without junk or tags, so whatever the chip
    // skips must leave no trace in the sound.
    const testlib::Pcm want = reference(twice);

    // Tags whose bodies hold frame headers: read as frames, they would cost playing time
    // (libmpg123 itself knows tags, so the sound alone would not tell).
    Bytes stream(300, 0);
    // The last four bytes are the tag's size in groups of seven bits, without the 10-byte header:
    // 9 * 128 + 99 = 1251 = 3 * 417.
    const Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 9, 99};  // 3 * 417 bytes follow
    stream.insert(stream.end(), id3.begin(), id3.end());
    for (int k = 0; k < 3; ++k) {
        const Bytes fake = {0xFF, 0xFB, 0x90, 0x64};  // 128 kbit/s at 44.1 kHz: 417 bytes
        stream.insert(stream.end(), fake.begin(), fake.end());
        // Padding each to 417 bytes puts the next false header exactly where a parser that
        // believed the first one would look for another frame.
        stream.insert(stream.end(), 417 - fake.size(), 0);
    }
    stream.insert(stream.end(), mp3.begin(), mp3.end());
    // The false header sits at offset 3 of the 128-byte tag. Taken as a 1440-byte frame, it would
    // swallow the other 125 bytes of the tag and the first 1315 bytes of the second copy.
    const Bytes v1 = {'T', 'A', 'G', 0xFF, 0xFB, 0xE8, 0xC4};  // 320 kbit/s at 32 kHz: 1440 bytes
    stream.insert(stream.end(), v1.begin(), v1.end());
    stream.insert(stream.end(), 128 - v1.size(), 0);
    stream.insert(stream.end(), mp3.begin(), mp3.end());

    Board b(options());
    Vs1001Chip& chip = b.part<board::Vs1001Chip>();
    chip.capture_pcm(want.samples.size() + 1);
    feed(b, stream);
    play_out(b);
    EXPECT_TRUE(chip.pcm() == want.samples) << chip.pcm().size() << " samples, want " << want.samples.size();
    // Samples of both channels are counted, hence 2 * 1152 for each frame. A false header played
    // as a frame would raise this number.
    EXPECT_EQ(chip.frames(), want.samples.size() / (2 * 1152));
    // The digest covers what was sent, junk and tags included, and not only the frames that were
    // decoded.
    EXPECT_EQ(chip.digest(), testlib::fnv1a64(stream.data(), stream.size()));
}

TEST(ChipData, AGapIsStarvationThatEndsWithoutAReset) {
    struct Case {
        const char* name;
        double pause_s;  // feeding stops halfway for this long (0: no pause)
        bool reset;      // a software reset before the rest
        bool rest;       // the second half comes at all
        std::uint64_t gaps;
    };
    // A gap is counted when data resumes after starvation. A stream that simply ends has none, and
    // a reset during the pause makes what follows a new start.
    const Case cases[] = {
        {"steady stream", 0, false, true, 0},
        {"pause mid-stream", 0.3, false, true, 1},
        {"reset before resuming", 0.3, true, true, 0},
        {"stream ends", 0, false, false, 0},
    };
    const Bytes mp3 = tone(44100, 2, 128, 1.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board b(options());
        Vs1001Chip& chip = b.part<board::Vs1001Chip>();
        feed(b, mp3, 0, mp3.size() / 2);
        // A full FIFO of 2048 bytes lasts 128 ms at 128 kbit/s, and one more frame may be playing
        // for 26 ms, so 300 ms is long enough to run dry.
        if (c.pause_s > 0) b.machine().advance(b.machine().clocks_for_us(c.pause_s * 1e6));
        if (c.reset) {
            ASSERT_TRUE(chip.inject_fault("decoder-reset"));
        }
        if (c.rest) feed(b, mp3, mp3.size() / 2);
        play_out(b);
        // Half a second more of silence gives a wrongly counted gap at the end of the stream time
        // to appear.
        b.machine().advance(b.machine().clocks_for_us(500000));
        EXPECT_EQ(chip.gaps(), c.gaps);
        EXPECT_EQ(count_lines(b, "decoder: gap"), c.gaps);
        EXPECT_GT(chip.frames(), 0u) << "decoding goes on after a reset too";
    }
}

// --- sine test --------------------------------------------------------------------

TEST(ChipSine, SequenceStartsAToneOfTheCodedRateAndPeriod) {
    struct Case {
        std::uint8_t n;
        int rate;
        int cycles_per_32;  // 32 / period
    };
    // The cases fit n - 48 = 9 * (cycles - 1) + a rate index. For 105 that is 57 = 9 * 6 + 3,
    // seven cycles at 22050 Hz; for 110 it is 62 = 9 * 6 + 8, seven cycles at 8000 Hz.
    const Case cases[] = {{48, 44100, 1}, {50, 32000, 1},  {62, 16000, 2}, {63, 11025, 2},
                          {75, 44100, 4}, {105, 22050, 7}, {110, 8000, 7}, {119, 8000, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.n));
        Board b(options());
        Vs1001Chip& chip = b.part<board::Vs1001Chip>();
        chip.capture_pcm(1 << 20);
        feed(b, Bytes{0x53, 0xEF, 0x6E, c.n, 0, 0, 0, 0});
        ASSERT_TRUE(chip.sine_active());
        // More than twice what the FIFO holds. During the tone the bytes are taken and dropped, so
        // the fill stays at 0 and the request stays high.
        const Bytes junk(5000, 0x55);
        feed(b, junk);
        EXPECT_TRUE(chip.data_request()) << "bytes are still taken";
        EXPECT_EQ(chip.fifo_fill(), 0u);
        b.machine().advance(b.machine().clocks_for_us(100000));
        feed(b, Bytes{0x45, 0x78, 0x69, 0x74, 0, 0, 0, 0});
        EXPECT_FALSE(chip.sine_active());
        // The sample count is remembered right after the closing sequence; another 100 ms must add
        // nothing to it.
        const std::size_t n = chip.pcm().size();
        b.machine().advance(b.machine().clocks_for_us(100000));
        EXPECT_EQ(chip.pcm().size(), n) << "the tone ends with the sequence";

        EXPECT_EQ(chip.pcm_rate(), c.rate);
        ASSERT_EQ(chip.pcm_channels(), 2);
        const std::vector<std::int16_t>& s = chip.pcm();
        ASSERT_GT(s.size(), 2u * 640);
        // Strongest of the eight possible tones over twenty whole periods of 32 samples.
        int best = 0;
        double best_power = 0;
        // Correlates the left channel with a cosine and a sine of k cycles per 32 samples, so the
        // result does not depend on the tone's phase. Over 640 samples each k completes 20 * k
        // whole cycles, which keeps the candidates from leaking into one another.
        for (int k = 1; k <= 8; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < 640; ++i) {
                re += s[2 * i] * std::cos(2 * std::numbers::pi * k * i / 32.0);
                im += s[2 * i] * std::sin(2 * std::numbers::pi * k * i / 32.0);
            }
            if (re * re + im * im > best_power) best_power = re * re + im * im, best = k;
        }
        EXPECT_EQ(best, c.cycles_per_32);
        const double seconds = static_cast<double>(n / 2) / c.rate;
        // From the last byte of the starting sequence to the last byte of the closing one are 5000
        // + 8 byte times of 10 clocks, plus the 100 ms wait. n counts both channels, hence n / 2.
        EXPECT_NEAR(seconds, 0.1 + (5000 + 8) * 10 / b.machine().hz(), 0.002)
            << "the tone lasts from sequence to sequence";
    }
}

// Bytes taken in bulk (a DMA run while a frame plays) find the sequence wherever it
// lies, across the runs' borders too, and are taken up to its last byte.
TEST(ChipSine, SequenceInABulkRunStartsTheTone) {
    const Bytes seq{0x53, 0xEF, 0x6E, 48, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::size_t at;     // where the sequence begins in the bytes sent
        std::size_t split;  // the bytes of the first run
    };
    // A split between at + 1 and at + 7 leaves the sequence unfinished in the first run, so the
    // chip has to carry its progress over to the next one.
    const Case cases[] = {{"alone", 0, 8},
                          {"in the middle", 300, 1000},
                          {"at the end", 992, 1000},
                          {"split after 1", 100, 101},
                          {"split after 4", 100, 104},
                          {"split after 7", 100, 107},
                          {"0x53 before it", 41, 600}};
    const Bytes mp3 = tone(44100, 2, 128, 1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board b(options());
        Vs1001Chip& chip = b.part<board::Vs1001Chip>();
        feed(b, mp3, 0, 1500);
        // A frame must be playing before the runs begin, because that is the state in which bulk
        // transfers arrive.
        ASSERT_TRUE(testlib::wait_until([&] { return chip.frames() > 0; }, 100000,
                                        [&] { b.machine().advance(b.machine().clocks_for_us(50)); }));
        Bytes bytes(c.at + seq.size(), 0x53);  // junk that is no sequence: the byte it begins with
        // The buffer ends with the sequence, so `at` = 300 makes 308 bytes, and a split beyond
        // that is cut to the length below. With 0x53 as filler, a search must stay ready to begin
        // again at a repeated first byte.
        std::copy(seq.begin(), seq.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        const std::uint64_t before = chip.bytes();
        const Clock first = b.machine().now();
        std::size_t taken = 0;
        for (std::size_t end : {std::min(c.split, bytes.size()), bytes.size()}) {
            // A run may take fewer bytes than offered. The next call goes on from `taken`, with a
            // start time of first + 10 * taken, so the bytes keep one steady pace across calls and
            // across the split.
            while (taken < end && !chip.sine_active())
                taken +=
                    chip.out8_run(Vs1001Chip::kDataPort, bytes.data() + taken, end - taken, first + 10 * taken, 10);
        }
        EXPECT_TRUE(chip.sine_active());
        EXPECT_EQ(taken, bytes.size()) << "taken up to the sequence's last byte";
        EXPECT_EQ(chip.bytes() - before, bytes.size());
    }
}

TEST(ChipSine, OtherCodesAreNoTestSequence) {
    // The neighbours of the accepted range: 48 is the lowest code and 119 the highest among the
    // tones tested above.
    for (const std::uint8_t n : {47, 120}) {
        Board b(options());
        feed(b, Bytes{0x53, 0xEF, 0x6E, n, 0, 0, 0, 0});
        EXPECT_FALSE(b.part<board::Vs1001Chip>().sine_active()) << static_cast<int>(n);
    }
}

// --- output -----------------------------------------------------------------------

TEST(ChipOutput, VolumeAttenuatesEachSideInHalfDecibels) {
    struct Case {
        std::uint16_t vol;
        int left, right;  // peak of a full-scale half (16384) after the attenuation
    };
    // The high byte is the left side, the low byte the right. 0x0C is 12 half decibels: 16384 *
    // 10^(-6/20) = 8211. 0x28 is 40, or 20 dB, which leaves a tenth: 1638. 0xFF leaves nothing.
    const Case cases[] = {{0x0000, 16384, 16384}, {0x0C28, 8211, 1638}, {0xFF00, 0, 16384}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vol);
        Board b(options());
        Sci sci{b};
        sci.write(Vs1001Chip::VOL, c.vol);
        b.part<board::Vs1001Chip>().capture_pcm(1 << 16);
        feed(b, Bytes{0x53, 0xEF, 0x6E, 48, 0, 0, 0, 0});
        b.machine().advance(b.machine().clocks_for_us(20000));
        int peak[2] = {0, 0};
        const auto& s = b.part<board::Vs1001Chip>().pcm();
        ASSERT_GT(s.size(), 100u);
        for (std::size_t i = 0; i < s.size(); ++i)
            peak[i % 2] = std::max(peak[i % 2], std::abs(static_cast<int>(s[i])));
        EXPECT_NEAR(peak[0], c.left, 1);
        EXPECT_NEAR(peak[1], c.right, 1);
    }
}

// One stream played to a WAV file after a quarter second of silence.
struct WavRun {
    testlib::Wav wav;
    std::vector<std::int16_t> pcm;  // the chip's capture at the stream's rate
    double end_s = 0;
};

// The Board lives in an inner block and is gone before the WAV file is read. The capture and the
// end time therefore have to be copied out inside the block.
WavRun play_to_wav(const Bytes& mp3, std::uint16_t vol = 0) {
    const auto path = testlib::temp_folder("wav") / "out.wav";
    WavRun r;
    {
        auto o = options();
        o.wav = path.string();
        Board b(o);
        if (vol) {
            Sci sci{b};
            sci.write(Vs1001Chip::VOL, vol);
        }
        b.part<board::Vs1001Chip>().capture_pcm(1 << 22);
        b.machine().advance(b.machine().clocks_for_us(250000));
        feed(b, mp3);
        play_out(b);
        r.pcm = b.part<board::Vs1001Chip>().pcm();
        r.end_s = b.machine().seconds();
    }
    r.wav = testlib::read_wav(path);
    return r;
}

TEST(ChipOutput, WavHoldsTheSessionAt44100StereoAlongVirtualTime) {
    struct Case {
        Format f;
        bool exact;  // 44.1 kHz is written as decoded
        std::uint16_t vol;
    };
    for (const Case& c :
         {Case{{44100, 2, 128}, true, 0}, Case{{44100, 2, 128}, true, 0x0C28}, Case{{44100, 1, 64}, true, 0},
          Case{{22050, 1, 0}, false, 0}, Case{{48000, 2, 128}, false, 0x0C28}}) {
        SCOPED_TRACE(testing::Message() << c.f.rate << " Hz, " << c.f.channels << " channels, VOL " << c.vol);
        const WavRun r = play_to_wav(tone(c.f.rate, c.f.channels, c.f.kbps, 1.0), c.vol);
        const testlib::Wav& w = r.wav;
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_EQ(w.magic, "RIFF");
        EXPECT_EQ(w.major, SF_FORMAT_WAV) << "plain PCM, not WAVE_FORMAT_EXTENSIBLE";
        EXPECT_EQ(w.subtype, SF_FORMAT_PCM_16);
        EXPECT_EQ(w.channels, 2);
        EXPECT_EQ(w.rate, 44100);
        EXPECT_TRUE(w.header_true()) << w.frames << " frames counted, " << w.bytes_after_data << " bytes of data";
        // Resampled streams get a wider margin, 64 frames against 6, which is about 1.5 ms at
        // 44100 Hz.
        EXPECT_NEAR(static_cast<double>(w.frames), r.end_s * 44100, c.exact ? 6.0 : 64.0)
            << "the file follows virtual time";
        // 0.25 s are 11025 frames, or 22050 samples over both channels. A volume write before the
        // wait only makes the silence longer.
        const std::size_t silent = 2 * static_cast<std::size_t>(0.25 * 44100);
        EXPECT_TRUE(std::all_of(w.samples.begin(), w.samples.begin() + static_cast<std::ptrdiff_t>(silent),
                                [](std::int16_t s) { return s == 0; }));
        if (c.exact) {
            // The capture has the volume applied as the file has; mono goes to both sides.
            std::vector<std::int16_t> want;
            for (const std::int16_t x : r.pcm) want.insert(want.end(), c.f.channels == 1 ? 2 : 1, x);
            ASSERT_LE(want.size(), w.samples.size());
            // Compared from the end backwards, because the file opens with silence of no exact
            // length while its last sample must be the stream's last.
            EXPECT_TRUE(std::equal(want.rbegin(), want.rend(), w.samples.rbegin())) << "the stream ends the file";
        } else {
            // As long as the stream, at the file's rate, and as loud.
            const double in_frames = static_cast<double>(r.pcm.size() / static_cast<std::size_t>(c.f.channels));
            // The silence is taken off first, then the stream's frames are scaled to the file's
            // rate: 48000 frames at 48 kHz should become 44100.
            EXPECT_NEAR(static_cast<double>(w.frames) - 0.25 * 44100, in_frames * 44100 / c.f.rate, 64.0);
            auto rms = [](const std::int16_t* p, std::size_t n) {
                double e = 0;
                for (std::size_t i = 0; i < n; ++i) e += static_cast<double>(p[i]) * p[i];
                return std::sqrt(e / static_cast<double>(n));
            };
            // Resampled values cannot be compared one by one, so loudness must agree within 2
            // percent. Doubling a mono stream to both sides leaves the RMS unchanged.
            EXPECT_NEAR(rms(w.samples.data() + silent, w.samples.size() - silent), rms(r.pcm.data(), r.pcm.size()),
                        0.02 * rms(r.pcm.data(), r.pcm.size()));
            if (c.f.channels == 1) {
                for (std::size_t k = 0; k < w.samples.size(); k += 2)
                    ASSERT_EQ(w.samples[k], w.samples[k + 1]) << "mono on both sides";
            }
        }
    }
}

// Power of one frequency over a Hann-windowed stretch of one channel (Goertzel).
double tone_power(const std::vector<std::int16_t>& stereo, std::size_t from, std::size_t n, double hz) {
    // The Hann window falls to zero at the start and end of the stretch, so a strong tone
    // elsewhere does not spill into the measured frequency. Only the left channel is read. The
    // result is not scaled, so it is useful only in ratios taken with the same n.
    const double w = 2 * std::numbers::pi * hz / 44100, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double hann =
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        const double s0 = hann * stereo[2 * (from + i)] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

TEST(ChipOutput, AnotherRateIsResampledWithoutImages) {
    // A tone at 5 kHz in a 22.05 kHz stream: rate conversion by interpolation leaves its
    // image at 22.05 - 5 kHz about 23 dB down; a band-limited one removes it.
    tonegen::Track t;
    t.notes_hz = {5000};
    t.seconds = 1.0;
    t.sample_rate = 22050;
    t.channels = 1;
    t.bitrate_kbps = 64;
    const WavRun r = play_to_wav(tonegen::encode_mp3(t));
    ASSERT_TRUE(r.wav.ok) << r.wav.error;
    // Half a second in is past the quarter second of silence, and 8192 frames last 0.19 s, so the
    // stretch lies wholly within the one-second tone.
    const std::size_t from = static_cast<std::size_t>(0.5 * 44100), n = 8192;
    ASSERT_LT(2 * (from + n), r.wav.samples.size());
    const double signal = tone_power(r.wav.samples, from, n, 5000);
    const double image = tone_power(r.wav.samples, from, n, 22050 - 5000);
    ASSERT_GT(signal, 0);
    // Minus 80 dB is a power ratio of 1e-8, far below the 23 dB that interpolation alone would
    // reach.
    EXPECT_LT(10 * std::log10(image / signal), -80.0);
    EXPECT_EQ(play_to_wav(tonegen::encode_mp3(t)).wav.samples, r.wav.samples) << "the same run, the same file";
}

// --- faults -----------------------------------------------------------------------

TEST(ChipFaults, InjectedAtTheirTimesAndLogged) {
    struct Case {
        const char* name;
        std::string script;
        std::string option;
        std::string logged;
        bool reset, requests_after;
    };
    // The script cases strike at 0.5 s, between the two checks at 0.4 and 0.6 s. The option case
    // applies from the start, so the request is low at the first check already.
    const Case cases[] = {
        {"script reset", "0.5 fault decoder-reset\n", "", "fault decoder-reset", true, true},
        {"script silent", "0.5 fault decoder-silent\n", "", "fault decoder-silent", false, false},
        {"option", "", "never-requests", "fault never-requests", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options(c.script);
        o.decoder_fault = c.option;
        Board b(o);
        Vs1001Chip& chip = b.part<board::Vs1001Chip>();
        Sci sci{b};
        sci.write(Vs1001Chip::CLOCKF, 0x9D4C);
        b.machine().advance_to(b.machine().clocks_for_us(400000));
        EXPECT_EQ(chip.data_request(), c.option.empty());
        b.machine().advance_to(b.machine().clocks_for_us(600000));
        EXPECT_EQ(chip.resets(), c.reset ? 1u : 0u);
        // A register set by the host tells a reset from mere silence: CLOCKF goes back to 0 only
        // in the reset case.
        EXPECT_EQ(chip.reg(Vs1001Chip::CLOCKF), c.reset ? 0 : 0x9D4C);
        EXPECT_THAT(b.events().lines(), Contains(HasSubstr("decoder: " + c.logged)));
        // A software reset ends with the request high again after its hold time, and 5 ms is
        // enough for that. The two faults that stop requests must outlast it.
        sci.write(Vs1001Chip::MODE, Vs1001Chip::kModeReset);
        b.machine().advance(b.machine().clocks_for_us(5000));
        EXPECT_EQ(chip.data_request(), c.requests_after) << "a silent chip stays silent after a reset";
    }
    const char* argv[] = {"kardo", "--decoder-fault", "explodes"};
    board::BoardOptions parsed;
    std::string error, help;
    // An unknown fault name is refused while the options are parsed, with code 2 and a message
    // that names the option.
    EXPECT_EQ(board::parse_options(3, const_cast<char**>(argv), parsed, error, help), 2);
    EXPECT_THAT(error, HasSubstr("--decoder-fault"));
}

}  // namespace
