/*
 * Queues bytes and hands them to the serial port one by one as the clock reaches each arrival
 * time.
 */
#include "board/peers/bus_log.h"

#include <algorithm>
#include <cmath>

#include "board/devices/serial.h"

namespace board {

BusLogLine::BusLogLine(SerialPort& port, Schedule& schedule, double hz)
    : port_(port), schedule_(schedule), byte_clocks_(static_cast<Clock>(std::llround(10.0 * hz / kBaud))) {}

void BusLogLine::send(std::string_view bytes, Clock now) {
    if (bytes.empty()) return;
    // Only an idle line starts its timing anew; otherwise next_ already belongs to the front byte.
    if (queue_.empty()) next_ = now + byte_clocks_;
    for (const char c : bytes) queue_.push_back(static_cast<std::uint8_t>(c));
    schedule_.changed();
}

void BusLogLine::advance_to(Clock now) {
    while (!queue_.empty() && next_ <= now) {
        port_.receive(queue_.front());
        queue_.pop_front();
        // Counted from the due time, not from now, so a late call does not stretch the spacing.
        next_ += byte_clocks_;
    }
}

}  // namespace board
