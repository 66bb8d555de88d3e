// Bus-log frames: the co-processor's log bytes on serial port 0 cut into frames, and
// frames too long for the buffers cut, never written past them.
#include "changer/changer_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/devices/serial.h"
#include "support/run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class BusLog : public testing::Test {
protected:
    testlib::Rig rig;

    void arrive(const Bytes& bytes) {
        for (const auto b : bytes) rig.b().part<board::SerialPort>().receive(b);
    }
    std::size_t unread() { return rig.b().part<board::SerialPort>().rx_count(); }

    // One call into a frame buffer with guard bytes around it.
    Bytes read_frame() {
        std::vector<std::uint8_t> buf(CHG_LOG_FRAME + 64, 0x5A);
        const std::int16_t n = fw::chg_ReadDebugLog(buf.data() + 32);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, CHG_LOG_FRAME);
        for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(buf[i], 0x5A) << "written before the buffer";
        for (std::size_t i = 32 + CHG_LOG_FRAME; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0x5A) << "written after it";
        return Bytes(buf.begin() + 32, buf.begin() + 32 + (n > 0 ? n : 0));
    }
};

Bytes run_of(std::size_t n, std::uint8_t from) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>((from + i) % 0xAD));
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(BusLog, EachStartByteEndsTheFrameBeforeIt) {
    arrive({0x01, 0xAD, 0x02, 0x03, 0xAE});
    EXPECT_EQ(read_frame(), (Bytes{0x01})) << "the bytes before the first start byte";
    EXPECT_EQ(unread(), 3u) << "one frame per call: the rest stays with the driver";
    EXPECT_EQ(read_frame(), (Bytes{0xAD, 0x02, 0x03}));
    EXPECT_EQ(read_frame(), Bytes{}) << "the frame of AE is open until the next start byte";
    EXPECT_EQ(unread(), 0u);
    arrive({0x04, 0xAF});
    EXPECT_EQ(read_frame(), (Bytes{0xAE, 0x04}));
}

TEST_F(BusLog, NothingWaitingIsNoFrame) {
    EXPECT_EQ(read_frame(), Bytes{});
    arrive({0x10, 0x11});
    EXPECT_EQ(read_frame(), Bytes{});
    arrive({0xAF});
    EXPECT_EQ(read_frame(), (Bytes{0x10, 0x11})) << "collected bytes wait across calls";
}

TEST_F(BusLog, AStartByteFirstGivesAnEmptyFrame) {
    arrive({0xAD, 0x20, 0xAE});
    EXPECT_EQ(read_frame(), Bytes{});
    EXPECT_EQ(read_frame(), (Bytes{0xAD, 0x20}));
}

// A frame longer than the caller's buffer is cut to its first 100 bytes; one that
// outgrows the collection buffer too keeps its start, and the frames after it are whole.
TEST_F(BusLog, LongFramesAreCutToTheCallersBuffer) {
    const Bytes no_start = run_of(300, 0);
    const Bytes framed = Bytes{0xAE} + run_of(149, 7);
    arrive(no_start + framed + Bytes{0xAF, 0x01, 0xAD});
    EXPECT_EQ(read_frame(), Bytes(no_start.begin(), no_start.begin() + CHG_LOG_FRAME));
    EXPECT_EQ(read_frame(), Bytes(framed.begin(), framed.begin() + CHG_LOG_FRAME));
    EXPECT_EQ(read_frame(), (Bytes{0xAF, 0x01}));
}

}  // namespace
