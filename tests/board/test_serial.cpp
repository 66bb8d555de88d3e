// Serial port 0 as the FOSSIL driver gives it: bytes at the line's rate and format,
// queues of 1024 bytes each way that never grow beyond their size.
#include "clib/fossil.h"
#include "clib/rtxapi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/devices/serial.h"
#include "support/run.h"

namespace {

using board::Clock;
using testing::Contains;
using testing::HasSubstr;

// The other end of the line. It keeps each byte with the clock the port gave for it, so at[i]
// belongs to bytes[i]; format is overwritten and tells only about the last byte.
struct Recorder : board::SerialPeer {
    std::string bytes;
    std::vector<Clock> at;
    board::LineFormat format;
    void from_port(std::uint8_t b, Clock t, const board::LineFormat& f) override {
        bytes.push_back(static_cast<char>(b));
        at.push_back(t);
        format = f;
    }
};

// A board with no device of its own on serial port 0; SetUp attaches rec as the peer, so each test
// sees what the port sends and can send to it.
class Port : public testing::Test {
protected:
    testlib::Rig rig{[](board::BoardOptions& o) { o.serial0 = "none"; }};
    Recorder rec;
    board::SerialPort& port() { return rig.b().part<board::SerialPort>(); }
    void SetUp() override { port().attach(&rec); }
    bool logged(const std::string& what) { return testlib::has_line(rig.b().events().lines(), what); }
};

// The arguments given to the driver and the format the port must then have. Parity 0, 1 and 2
// stand for N, O and E.
struct Line {
    const char* name;
    std::int32_t baud;
    std::int16_t parity, bits, stop;
    board::LineFormat want;
};

// Lets the test framework print a failing row by its name instead of the raw bytes of the struct.
void PrintTo(const Line& c, std::ostream* os) { *os << c.name; }

class PortLines : public Port, public testing::WithParamInterface<Line> {};

TEST_P(PortLines, SetUpByTheDriverTimeEveryFrame) {
    const auto& c = GetParam();
    fw::fossil_setbaud(FOSSIL_EXT, c.baud, c.parity, c.bits, c.stop);
    EXPECT_EQ(port().format(), c.want);
    const Clock frame = port().frame_clocks();
    // The frame's length is rounded to the nearest whole clock, hence the half added before the
    // cast.
    EXPECT_EQ(frame, static_cast<Clock>(rig.b().machine().hz() * c.want.frame_bits() / c.want.baud + 0.5));
    for (char ch : std::string("abc")) fw::fossil_putbyte_wait(FOSSIL_EXT, static_cast<std::uint8_t>(ch));
    // The bytes are only queued when the calls return; three frames at 9600 baud take about 3.4
    // ms, so 20 ms see them all out.
    fw::RTX_Sleep_Time(20);
    ASSERT_EQ(rec.bytes, "abc");
    EXPECT_EQ(rec.format, c.want);
    EXPECT_EQ(rec.at[1] - rec.at[0], frame);
    EXPECT_EQ(rec.at[2] - rec.at[1], frame);
}

// The last row asks for 115200 and gets 114943: 20,000,000 / 115200 is 173.6, the nearest whole
// divisor is 174, and 20,000,000 / 174 rounds to 114943.
INSTANTIATE_TEST_SUITE_P(Formats, PortLines,
                         testing::Values(Line{"Rate9600Even7Bits2Stop", 9600, 2, 7, 2, {9600, 7, 'E', 2}},
                                         Line{"Rate38400OddParity", 38400, 1, 8, 1, {38400, 8, 'O', 1}},
                                         // Not a rate of the driver's table: a divisor of the 20 MHz clock.
                                         Line{"Rate115200ByDivisor", 115200, 0, 8, 1, {114943, 8, 'N', 1}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Port, StartsAt19200EightBitsNoParityOneStop) {
    EXPECT_EQ(port().format(), (board::LineFormat{19200, 8, 'N', 1}));
    EXPECT_EQ(port().format().text(), "19200 8N1");
}

TEST_F(Port, AFullTransmitQueueMakesTheSenderWaitForTheLine) {
    const Clock frame = port().frame_clocks();
    const Clock t0 = rig.b().machine().now();
    for (int i = 0; i < 1100; ++i) fw::fossil_putbyte_wait(FOSSIL_EXT, static_cast<std::uint8_t>(i));
    EXPECT_LE(port().tx_count(), board::SerialPort::kQueue);
    // The queue took 1024 at once; the rest went in as bytes left.
    EXPECT_GE(rig.b().machine().now() - t0, (1100 - 1024 - 1) * frame);
    // 76 bytes do not fit at once. The bounds of 75 and 78 frames leave room for the byte on the
    // line, and the upper one adds the cost of the 1100 calls themselves.
    EXPECT_LE(rig.b().machine().now() - t0, (1100 - 1024 + 2) * frame + 1100 * board::cost::kSoftwareInt);
    fw::RTX_Sleep_Time(1200);
    ASSERT_EQ(rec.bytes.size(), 1100u);
    // The byte sent is i cut to 8 bits, so 256 went out as 0; comparing each one shows that none
    // was lost or swapped.
    for (std::size_t i = 0; i < rec.bytes.size(); ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(rec.bytes[i]), static_cast<std::uint8_t>(i)) << i;
}

TEST_F(Port, ReceivedBytesWaitInAQueueOf1024AndTheRestIsLost) {
    const std::string burst(1500, 'r');
    EXPECT_EQ(port().send(burst, rig.b().machine().now()), burst.size());
    EXPECT_EQ(fw::fossil_peek_input(FOSSIL_EXT), -1) << "a byte arrives only when its frame is over";
    // 1500 frames at 19200 baud take about 781 ms, so after a second all have arrived and 1500 -
    // 1024 = 476 were lost.
    fw::RTX_Sleep_Time(1000);
    EXPECT_EQ(port().rx_count(), board::SerialPort::kQueue);
    EXPECT_EQ(port().overruns(), 1500u - 1024u);
    EXPECT_TRUE(logged("receive queue full, bytes lost"));
    int n = 0;
    // The bound on n ends the loop even if the queue never ran empty.
    while (fw::fossil_peek_input(FOSSIL_EXT) >= 0 && n < 2000) {
        EXPECT_EQ(fw::fossil_getbyte_wait(FOSSIL_EXT), 'r');
        ++n;
    }
    EXPECT_EQ(n, 1024);
}

TEST_F(Port, ThePeersBytesFollowEachOtherAtTheLineRate) {
    const Clock frame = port().frame_clocks();
    const Clock t0 = rig.b().machine().now();
    port().send("ab", t0);
    port().send("c", t0);  // behind the others, not beside them
    // One clock before the third frame is over, c must not be there yet.
    rig.b().machine().advance_to(t0 + 3 * frame - 1);
    EXPECT_EQ(port().rx_count(), 2u);
    rig.b().machine().advance_to(t0 + 3 * frame);
    EXPECT_EQ(port().rx_count(), 3u);
}

TEST_F(Port, TheWireHoldsABoundedNumberOfBytes) {
    const std::string flood(board::SerialPort::kWire + 100, 'f');
    // send returns how many bytes it took, so the 100 beyond the bound are refused.
    EXPECT_EQ(port().send(flood, rig.b().machine().now()), board::SerialPort::kWire);
}

}  // namespace
