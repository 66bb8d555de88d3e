#include "board/services.h"

#include <string>

#include "board/board.h"
#include "board/serial.h"

namespace board {

namespace {

// Register conventions of the pin service: AH function, AL pin or chip select,
// DX mask or mode.
constexpr std::uint16_t kPioMode[2] = {0xFF70, 0xFF76};
constexpr std::uint16_t kPioDir[2] = {0xFF72, 0xFF78};
constexpr std::uint16_t kPioData[2] = {0xFF74, 0xFF7A};

void set_bit(IoBus& io, std::uint16_t port, std::uint16_t mask, bool on) {
    std::uint16_t v = io.in16(port);
    v = on ? static_cast<std::uint16_t>(v | mask) : static_cast<std::uint16_t>(v & ~mask);
    io.out16(port, v);
}

constexpr std::uint32_t kFossilRates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

} // namespace

void pin_service(Board& b, CpuRegs& r) {
    IoBus& io = b.io();
    switch (r.ah()) {
    case 0x80: {  // external data bus
        b.events().add("bios", "external bus enabled, mask " + std::to_string(r.dx) + " mode " +
                                   std::to_string(r.al()));
        r.ax = 0;
        return;
    }
    case 0x83: {  // peripheral chip select
        b.events().add("bios", "chip select PCS" + std::to_string(r.al()) + " enabled");
        r.ax = 0;
        return;
    }
    case 0x82: {  // pin function
        const unsigned pin = r.al();
        if (pin >= 14) {
            r.flags |= 1;
            r.ax = 0xFFFF;
            return;
        }
        const unsigned pio = kPlatformPinPio[pin];
        const unsigned set = pio / 16;
        const auto m = static_cast<std::uint16_t>(1u << (pio % 16));
        switch (r.dx) {
        case 0:  // normal function
            set_bit(io, kPioMode[set], m, false);
            set_bit(io, kPioDir[set], m, false);
            break;
        case 1:  // input without pull
            set_bit(io, kPioMode[set], m, true);
            set_bit(io, kPioDir[set], m, true);
            break;
        case 2:  // input with pull resistor
            set_bit(io, kPioMode[set], m, false);
            set_bit(io, kPioDir[set], m, true);
            break;
        case 4:  // output, starting high
        case 5:  // output, starting low
            set_bit(io, kPioData[set], m, r.dx == 4);
            set_bit(io, kPioDir[set], m, false);
            set_bit(io, kPioMode[set], m, true);
            break;
        default:
            r.flags |= 1;
            r.ax = 0xFFFF;
            return;
        }
        r.ax = 0;
        return;
    }
    default:
        r.flags |= 1;
        r.ax = 0xFFFF;
        return;
    }
}

void fossil_service(Board& b, CpuRegs& r) {
    SerialPort& s = b.serial0();
    if (r.dx != 0) {  // only port 0 is wired on this board
        r.ax = 0xFFFF;
        return;
    }
    auto status = [&] {
        s.poll();
        std::uint16_t st = 0;
        if (s.rx_count() > 0) st |= 0x0100;   // data ready
        if (!s.tx_full()) st |= 0x2000;        // room in the output queue
        if (s.tx_count() == 0) st |= 0x4000;   // output queue empty
        st |= 0x0008;                          // DCD: as the driver reports a cabled port
        return st;
    };
    switch (r.ah()) {
    case 0x00:
        s.set_rate(kFossilRates[(r.al() >> 5) & 7]);
        r.ax = status();
        return;
    case 0x01:
        for (;;) {
            s.poll();
            if (!s.tx_full()) break;
            b.advance(b.clocks_for_us(1000));
        }
        s.put(r.al());
        r.ax = status();
        return;
    case 0x02:
        for (;;) {
            s.poll();
            if (s.rx_count() > 0) break;
            if (!s.can_receive())
                b.end_run(0, "the program waits for a byte on serial port 0, and nothing is connected");
            b.sleep_ms(1);
        }
        r.ax = static_cast<std::uint16_t>(s.get());
        return;
    case 0x03: r.ax = status(); return;
    case 0x0C:
        s.poll();
        r.ax = static_cast<std::uint16_t>(s.peek());
        return;
    case 0x81: {  // extended line control: CX divisor of the clock of INT A1h/8A02h
        if (r.cx == 0) {
            r.ax = 0xFFFF;
            return;
        }
        s.set_rate(static_cast<std::uint32_t>(b.hz() / r.cx + 0.5));
        r.ax = status();
        return;
    }
    default: r.ax = 0xFFFF; return;
    }
}

} // namespace board
