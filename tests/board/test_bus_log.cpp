// The co-processor's bus-log line: bytes reach serial port 0 at the line's rate, in order.
#include <gtest/gtest.h>

#include "board/peers/bus_log.h"
#include "board/devices/serial.h"
#include "support/run.h"

namespace {

// Runs a scripted two-byte log line on a whole board and watches serial port 0's receive count
// around each byte's due clock. A byte sent from code while the line is busy joins the same queue,
// so all three come out back to back and in order.
TEST(BusLogLine, BytesArriveOneCharacterTimeApartInOrder) {
    testlib::Rig rig([](board::BoardOptions& o) { o.serial0 = "none"; }, "0.001 log 10 20\n");
    board::Board& b = rig.b();
    // Ten bit times, start and stop bit included, rounded to a whole clock: at 20 MHz, 1736.1
    // becomes 1736.
    const board::Clock byte = static_cast<board::Clock>(10.0 * b.machine().hz() / 115200.0 + 0.5);
    const board::Clock at = b.machine().clocks_for_us(1000);
    b.machine().advance_to(at + byte - 1);
    EXPECT_EQ(b.part<board::SerialPort>().rx_count(), 0u) << "a byte is there once its stop bit has passed";
    b.machine().advance_to(at + byte);
    EXPECT_EQ(b.part<board::SerialPort>().rx_count(), 1u);
    b.part<board::BusLogLine>().send("\x30", b.machine().now());
    EXPECT_EQ(b.part<board::BusLogLine>().waiting(), 2u) << "queued behind the script's second byte";
    b.machine().advance_to(at + 3 * byte);
    ASSERT_EQ(b.part<board::SerialPort>().rx_count(), 3u);
    EXPECT_EQ(b.part<board::SerialPort>().get(), 0x10);
    EXPECT_EQ(b.part<board::SerialPort>().get(), 0x20);
    EXPECT_EQ(b.part<board::SerialPort>().get(), 0x30);
}

}  // namespace
