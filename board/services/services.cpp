#include "board/services/services.h"

#include <cstdio>
#include <string>

#include "board/run/board.h"
#include "board/devices/peripheral_block.h"
#include "board/devices/serial.h"

namespace board {

namespace {

// Register conventions of the pin service: AH function, AL pin or chip select,
// DX mask or mode.
using PB = PeripheralBlock;

void set_bit(IoBus& io, std::uint16_t port, std::uint16_t mask, bool on) {
    std::uint16_t v = io.in16(port);
    v = on ? static_cast<std::uint16_t>(v | mask) : static_cast<std::uint16_t>(v & ~mask);
    io.out16(port, v);
}

constexpr std::uint32_t kFossilRates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

} // namespace

void unknown_service(Board& b, std::uint8_t intno, CpuRegs& r) {
    char text[64];
    std::snprintf(text, sizeof text, "unknown service INT %02Xh AX=%04X", intno, r.ax);
    b.events().add("bios", text);
    r.flags |= 1;
    r.ax = 0xFFFF;
}

void equipment_service(Board& b, CpuRegs& r) { r.ax = b.options().equipment; }

void bios_service(Board& b, CpuRegs& r) {
    const BoardOptions& o = b.options();
    switch (r.ax) {
    case 0x1102:
        b.set_focus(true);
        b.events().add("bios", "focus taken by the program");
        return;
    case 0x1103:
        b.set_focus(false);
        b.events().add("bios", "focus given back");
        return;
    case 0x1200: r.ax = o.boot_version; return;
    case 0x1300: r.ax = o.bios_version; return;
    case 0x1600:
        r.ax = o.features_ax;
        r.bx = o.features_bx;
        r.dx = o.features_dx;
        return;
    default: unknown_service(b, 0xA0, r); return;
    }
}

void hal_service(Board& b, CpuRegs& r) {
    if (r.ax == 0x8A02) {  // the clock the serial divisors are made from
        const auto c = static_cast<std::uint32_t>(b.hz());
        r.dx = static_cast<std::uint16_t>(c >> 16);
        r.ax = static_cast<std::uint16_t>(c);
        return;
    }
    unknown_service(b, 0xA1, r);
}

void rtos_service(Board& b, CpuRegs& r) {
    switch (r.ah()) {
    case 0x00: b.sleep_ms(r.bx); return;
    case 0x2A: {
        // The count's four bytes lie inside physical memory, as any service's buffer must.
        auto* p = static_cast<std::uint8_t*>(b.ptr_of(r.bx, r.si));
        if (!p || (b.memory().contains(p) && b.memory().phys_of(p) > PhysicalMemory::kSize - 4)) {
            r.flags |= 1;
            r.ax = 0xFFFF;
            return;
        }
        const std::uint32_t t = b.ticks();
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(t >> (8 * i));
        r.ax = 0;
        return;
    }
    default: unknown_service(b, 0xAD, r); return;
    }
}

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
            set_bit(io, PB::kPioMode[set], m, false);
            set_bit(io, PB::kPioDir[set], m, false);
            break;
        case 1:  // input without pull; direction first, as mode 1 with direction 0 drives the pin
            set_bit(io, PB::kPioDir[set], m, true);
            set_bit(io, PB::kPioMode[set], m, true);
            break;
        case 2:  // input with pull resistor
            set_bit(io, PB::kPioMode[set], m, false);
            set_bit(io, PB::kPioDir[set], m, true);
            break;
        case 4:  // output, starting high
        case 5:  // output, starting low
            set_bit(io, PB::kPioData[set], m, r.dx == 4);
            set_bit(io, PB::kPioDir[set], m, false);
            set_bit(io, PB::kPioMode[set], m, true);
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

namespace {

// AL of the FOSSIL's line set-up: bits 4..3 parity (01 odd, 11 even, else none), bit 2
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

} // namespace

void fossil_service(Board& b, CpuRegs& r) {
    SerialPort& s = b.serial0();
    if (r.dx != 0) {  // only port 0 is wired on this board
        r.ax = 0xFFFF;
        return;
    }
    s.poll_host();
    auto status = [&] {
        std::uint16_t st = 0;
        if (s.rx_count() > 0) st |= 0x0100;   // data ready
        if (!s.tx_full()) st |= 0x2000;        // room in the output queue
        if (s.tx_count() == 0) st |= 0x4000;   // output queue empty
        st |= 0x0008;                          // DCD: as the driver reports a cabled port
        return st;
    };
    switch (r.ah()) {
    case 0x00:
        s.set_format(line_of(r.al(), kFossilRates[(r.al() >> 5) & 7]));
        r.ax = status();
        return;
    case 0x01:
        // The queue drains at the line's rate: the caller waits for its next byte to go.
        while (s.tx_full()) {
            b.advance_to(s.next_event());
            s.poll_host();
        }
        s.put(r.al());
        r.ax = status();
        return;
    case 0x02:
        while (s.rx_count() == 0) {
            if (!s.can_receive())
                b.end_run(0, "the program waits for a byte on serial port 0, and nothing is connected");
            b.sleep_ms(1);
            s.poll_host();
        }
        r.ax = static_cast<std::uint16_t>(s.get());
        return;
    case 0x03: r.ax = status(); return;
    case 0x0C: r.ax = static_cast<std::uint16_t>(s.peek()); return;
    case 0x81: {  // extended line control: CX divisor of the clock of INT A1h/8A02h
        if (r.cx == 0) {
            r.ax = 0xFFFF;
            return;
        }
        s.set_format(line_of(r.al(), static_cast<std::uint32_t>(b.hz() / r.cx + 0.5)));
        r.ax = status();
        return;
    }
    default: r.ax = 0xFFFF; return;
    }
}

} // namespace board
