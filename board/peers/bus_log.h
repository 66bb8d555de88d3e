// The co-processor's bus-log line into serial port 0: bytes leave one after the other
// at the line's rate (115,200 baud, 8N1: ten bits a byte) and arrive in the port's
// receive queue when their stop bit has passed.
//
// Frames of the log, as the co-processor writes them (each starts with its kind):
//   AD  the radio to the changer: a command byte, then its arguments
//   AE  the changer to the radio: what the display is told, after a strobe
//   AF  the co-processor's own notice: select, deselect, register bank loaded
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "board/core/device.h"
#include "board/core/schedule.h"

namespace board {

class SerialPort;

class BusLogLine : public Device {
public:
    static constexpr std::uint32_t kBaud = 115200;

    BusLogLine(SerialPort& port, Schedule& schedule, double hz);

    // Bytes to send after those already waiting; the first leaves now.
    void send(std::string_view bytes, Clock now);
    std::size_t waiting() const { return queue_.size(); }

    void advance_to(Clock now) override;
    Clock next_event() const override { return queue_.empty() ? kNever : next_; }

private:
    SerialPort& port_;
    Schedule& schedule_;
    Clock byte_clocks_;
    Clock next_ = 0;  // when the first waiting byte has arrived
    std::deque<std::uint8_t> queue_;
};

}  // namespace board
