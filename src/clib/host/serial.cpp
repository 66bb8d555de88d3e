// The FOSSIL serial driver (INT 14h), rates off its table through the clock of INT A1h.

#include "clib/host/binding.h"
#include "clib/rtos.h"
#include "contract/platform.h"

namespace fw {

using binding::call;
namespace fn = contract::fossil;

// Reaches the serial driver through its software interrupt: each call puts the function in AH and
// the port in DX, and results come back in AX. fossil_setbaud first looks for the rate in the
// driver's table and otherwise asks the HAL interrupt for the serial clock and sends a divisor.
void fossil_putbyte_wait(int16_t port, uint8_t b) {
    board::CpuRegs r;
    r.set_ah(fn::kPutWait);
    r.set_al(b);
    r.dx = static_cast<uint16_t>(port);
    call(FOSSIL_INT, r);
}

int16_t fossil_peek_input(int16_t port) {
    board::CpuRegs r;
    r.set_ah(fn::kPeek);
    r.dx = static_cast<uint16_t>(port);
    call(FOSSIL_INT, r);
    return static_cast<int16_t>(r.ax);
}

int16_t fossil_getbyte_wait(int16_t port) {
    board::CpuRegs r;
    r.set_ah(fn::kGetWait);
    r.dx = static_cast<uint16_t>(port);
    call(FOSSIL_INT, r);
    // AH is dropped, so the result is 0 to 255.
    return static_cast<int16_t>(r.ax & 0xFF);
}

uint16_t fossil_status_request(int16_t port) {
    board::CpuRegs r;
    r.set_ah(fn::kStatus);
    r.dx = static_cast<uint16_t>(port);
    call(FOSSIL_INT, r);
    return r.ax;
}

int16_t fossil_setbaud(int16_t port, int32_t baud, int16_t parity, int16_t bits, int16_t stop) {
    // Parity in the driver's bits 4..3: 01 odd, 11 even.
    const uint8_t par = parity == 1 ? 1 : parity == 2 ? 3 : 0;
    // Eight data bits, no parity and one stop bit give 0x03; seven, even and two give 0x1E.
    const uint8_t line = static_cast<uint8_t>((par << 3) | (stop == 2 ? 1 << 2 : 0) | ((bits - 5) & 3));
    board::CpuRegs r;
    r.dx = static_cast<uint16_t>(port);
    for (uint8_t i = 0; i < 8; ++i) {
        if (static_cast<int32_t>(fn::kRates[i]) == baud) {
            r.set_ah(fn::kInit);
            r.set_al(static_cast<uint8_t>((i << 5) | line));
            call(FOSSIL_INT, r);
            return static_cast<int16_t>(r.ax);
        }
    }
    // Also keeps zero out of the division below.
    if (baud <= 0) return -1;
    // Other rates: a divisor of the serial clock, rounded to the nearest.
    board::CpuRegs c;
    c.ax = contract::hal::kSerialClock;
    call(HAL_INT, c);
    const uint32_t clock = (static_cast<uint32_t>(c.dx) << 16) | c.ax;
    // Adding half the rate rounds: a clock of 1000000 at 270000 baud gives 4, where plain division
    // gives 3.
    const uint32_t divisor = (clock + static_cast<uint32_t>(baud) / 2) / static_cast<uint32_t>(baud);
    r.set_ah(fn::kLineClock);
    r.set_al(line);
    r.cx = static_cast<uint16_t>(divisor);
    call(FOSSIL_INT, r);
    return static_cast<int16_t>(r.ax);
}

}  // namespace fw
