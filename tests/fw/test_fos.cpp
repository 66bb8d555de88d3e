// Command lines to the phone and result lines from it, over serial port 0.
#include "ericsson/fos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/peers/phone.h"
#include "board/devices/serial.h"
#include "clib/rtxapi.h"
#include "support/run.h"

namespace {

// What the line carries to the peer, and when each byte has arrived.
struct Recorder : board::SerialPeer {
    std::string bytes;
    // at[i] is the arrival of bytes[i]; both grow together in from_port.
    std::vector<board::Clock> at;
    void from_port(std::uint8_t b, board::Clock t, const board::LineFormat&) override {
        bytes.push_back(static_cast<char>(b));
        at.push_back(t);
    }
};

// Tests play the phone's side with arrive and the firmware's with read, both on one rig, so bytes
// that one read leaves are there for the next.
class FosLines : public testing::Test {
protected:
    testlib::Rig rig;
    board::Phone& phone() { return *rig.b().find<board::Phone>(); }

    // Bytes from the phone, given the time to cross the line.
    void arrive(const std::string& bytes) {
        phone().send_raw(bytes);
        // The wait grows with the length, 5 for 6 bytes and 302 for 500; without it a read could
        // find only part of them.
        fw::RTX_Sleep_Time(static_cast<std::uint16_t>(bytes.size() * 6 / 10 + 2));
    }

    std::optional<std::string> read() {
        char l[FOS_LINE_SIZE];
        // Filled with a nonzero byte, so that a missing end of text is not hidden by zeros already
        // there.
        std::memset(l, 0x55, sizeof l);
        if (!fw::fos_ReadLine(l)) return std::nullopt;
        return std::string(l);
    }
};

TEST_F(FosLines, CrLfGivesTheLineThenAnEmptyLineThatIsDropped) {
    arrive("OK\r\n");
    EXPECT_EQ(read(), "OK");
    EXPECT_EQ(read(), std::nullopt);
}

TEST_F(FosLines, ALineInTwoPartsComesWhole) {
    arrive("*EA");
    // No line end yet, so nothing is returned, but the part is kept for the next call.
    EXPECT_EQ(read(), std::nullopt);
    arrive("MI: 3\r");
    EXPECT_EQ(read(), "*EAMI: 3");
}

TEST_F(FosLines, OnlyLineEndsGiveNothing) {
    arrive("\r\n\r\r\n\n\n\r");
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(read(), std::nullopt);
}

TEST_F(FosLines, OneLinePerCallTheRestWaits) {
    arrive("A\rB\nC");
    EXPECT_EQ(read(), "A");
    EXPECT_EQ(rig.b().part<board::SerialPort>().rx_count(), 3u) << "bytes behind the line stay with the driver";
    EXPECT_EQ(read(), "B");
    EXPECT_EQ(read(), std::nullopt);
    arrive("\r");
    EXPECT_EQ(read(), "C");
}

TEST_F(FosLines, AZeroByteEndsTheTextAndALeadingOneDropsTheLine) {
    // The length is given because a plain literal would end at its first zero.
    arrive(std::string("ab\0cd\r", 6));
    EXPECT_EQ(read(), "ab");
    arrive(std::string("\0xyz\rOK\r", 8));
    // One call passes over the dropped line and returns the one behind it.
    EXPECT_EQ(read(), "OK");
}

TEST_F(FosLines, BinaryBytesPassAsTheyAre) {
    arrive("\x01\xFF\x80z\r");
    EXPECT_EQ(read(), "\x01\xFF\x80z");
}

TEST_F(FosLines, TheLongestLineFitsAndALongerOneIsDroppedWhole) {
    const std::string longest(254, 'x');
    arrive(longest + "\r");
    EXPECT_EQ(read(), longest);
    arrive(std::string(255, 'y') + "\r*EAAI\r");
    EXPECT_EQ(read(), "*EAAI") << "the line behind the dropped one is whole";
    EXPECT_NE(rig.console().find("FOSSIL: line of more than 254 characters dropped"), std::string::npos)
        << rig.console();
}

TEST_F(FosLines, ARunWithoutAnEndIsDroppedUpToItsEnd) {
    const std::string run(1000, 'g');
    arrive(run.substr(0, 500));
    EXPECT_EQ(read(), std::nullopt);
    arrive(run.substr(500));
    EXPECT_EQ(read(), std::nullopt);
    // The CR ends the run that was dropped across two calls, and the LF gives an empty line, so
    // the next text returned is *EAMI: 2.
    arrive("\r\n*EAMI: 2\r\n");
    EXPECT_EQ(read(), "*EAMI: 2");
    EXPECT_EQ(read(), std::nullopt);
}

TEST_F(FosLines, ALineGoesOutWithCrLfAtTheLineRate) {
    Recorder rec;
    board::SerialPort& port = rig.b().part<board::SerialPort>();
    port.attach(&rec);
    const board::Clock t0 = rig.b().machine().now();
    fw::fos_SendLine("AT");
    // An empty line is sent as a bare CR LF, which makes 4 + 2 = 6 bytes in all.
    fw::fos_SendLine("");
    fw::RTX_Sleep_Time(10);
    EXPECT_EQ(rec.bytes, "AT\r\n\r\n");
    ASSERT_EQ(rec.at.size(), 6u);
    // 19200 baud, 8N1: ten bits a byte.
    const board::Clock frame = port.frame_clocks();
    EXPECT_EQ(frame, static_cast<board::Clock>(rig.b().machine().hz() * 10 / 19200 + 0.5));
    EXPECT_LE(rec.at[0], t0 + frame + board::cost::kSoftwareInt * 2);
    // Exactly one frame apart, also between the two lines, so no gap opens between the two calls.
    for (std::size_t i = 1; i < rec.at.size(); ++i) EXPECT_EQ(rec.at[i] - rec.at[i - 1], frame) << i;
    // rec goes at the end of this body while the rig lives on in the fixture, so the port must not
    // keep pointing to it.
    port.attach(rig.b().find<board::Phone>());
}

}  // namespace
