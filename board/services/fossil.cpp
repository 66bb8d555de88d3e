#include "board/services/fossil.h"

#include <cmath>

#include "board/core/machine.h"
#include "board/devices/serial.h"
#include "contract/platform.h"

namespace board {

namespace {

// AL of the driver's line set-up: bits 4..3 parity (01 odd, 11 even, else none), bit 2
// two stop bits, bits 1..0 the word length from 5.
LineFormat line_of(std::uint8_t al, std::uint32_t baud) {
    LineFormat f;
    f.baud = baud;
    f.bits = static_cast<std::uint8_t>(5 + (al & 3));
    const unsigned parity = (al >> 3) & 3;
    f.parity = parity == 1 ? 'O' : parity == 3 ? 'E' : 'N';
    f.stop = (al & 4) ? 2 : 1;
    return f;
}

}  // namespace

std::uint16_t FossilService::status() const {
    namespace fn = contract::fossil;
    std::uint16_t st = fn::kCarrier;  // as the driver reports a cabled port
    if (port_.rx_count() > 0) st |= fn::kDataReady;
    if (!port_.tx_full()) st |= fn::kRoomToSend;
    if (port_.tx_count() == 0) st |= fn::kSentAll;
    return st;
}

void FossilService::call(std::uint8_t, CpuRegs& r) {
    namespace fn = contract::fossil;
    SerialPort& s = port_;
    if (r.dx != 0) {  // only port 0 is wired on this board
        r.ax = 0xFFFF;
        return;
    }
    s.poll_host();
    switch (r.ah()) {
    case fn::kInit:
        s.set_format(line_of(r.al(), fn::kRates[(r.al() >> 5) & 7]));
        r.ax = status();
        return;
    case fn::kPutWait:
        // The queue drains at the line's rate: the caller waits for its next byte to go.
        while (s.tx_full()) {
            machine_.advance_to(s.next_event());
            s.poll_host();
        }
        s.put(r.al());
        r.ax = status();
        return;
    case fn::kGetWait:
        while (s.rx_count() == 0) {
            if (!s.can_receive())
                machine_.end_run(0, "the program waits for a byte on serial port 0, and nothing is connected");
            machine_.sleep_ms(1);
            s.poll_host();
        }
        r.ax = static_cast<std::uint16_t>(s.get());
        return;
    case fn::kStatus: r.ax = status(); return;
    case fn::kPeek: r.ax = static_cast<std::uint16_t>(s.peek()); return;
    case fn::kLineClock:
        if (r.cx == 0) {
            r.ax = 0xFFFF;
            return;
        }
        s.set_format(line_of(r.al(), static_cast<std::uint32_t>(std::lround(machine_.hz() / r.cx))));
        r.ax = status();
        return;
    default: r.ax = 0xFFFF; return;
    }
}

}  // namespace board
