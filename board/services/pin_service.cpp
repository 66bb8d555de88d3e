/*
 * Answers the pin, bus and chip select calls. Bus and chip select requests are only logged and
 * granted; a pin request is turned into a PIO number and written to the mode, direction and data
 * registers one at a time, so the order of writes decides what state the pin passes through.
 */
#include "board/services/pin_service.h"

#include <string>

#include "board/core/iobus.h"
#include "board/host/events.h"
#include "contract/platform.h"

namespace board {

namespace {

void refuse(CpuRegs& r) {
    r.flags |= 1;
    r.ax = 0xFFFF;
}

}  // namespace

// Reads the register back first, so that the other pins sharing its 16 bits keep their settings.
void PinService::set_bit(std::uint16_t port, std::uint16_t mask, bool on) {
    std::uint16_t v = io_.in16(port);
    v = on ? static_cast<std::uint16_t>(v | mask) : static_cast<std::uint16_t>(v & ~mask);
    io_.out16(port, v);
}

void PinService::call(std::uint8_t, CpuRegs& r) {
    namespace fn = contract::pins;
    switch (r.ah()) {
    case fn::kEnableBus:
        log_.add("bios", "external bus enabled, mask " + std::to_string(r.dx) + " mode " + std::to_string(r.al()));
        r.ax = 0;
        return;
    case fn::kEnablePcs:
        log_.add("bios", "chip select PCS" + std::to_string(r.al()) + " enabled");
        r.ax = 0;
        return;
    case fn::kEnablePio: return enable_pio(r);
    default: return refuse(r);
    }
}

void PinService::enable_pio(CpuRegs& r) {
    namespace fn = contract::pins;
    namespace port = contract::port;
    const unsigned pin = r.al();
    if (pin >= fn::kUserPins) return refuse(r);
    // User pin 4 is PIO 17: set 1, mask 0002h, hence the registers at FF76h, FF78h and FF7Ah.
    const unsigned pio = fn::kUserPinPio[pin];
    const unsigned set = pio / 16;
    const auto m = static_cast<std::uint16_t>(1u << (pio % 16));
    switch (r.dx) {
    case fn::kNormal:
        set_bit(port::kPioMode[set], m, false);
        set_bit(port::kPioDir[set], m, false);
        break;
    case fn::kInputNoPull:  // direction first, as mode 1 with direction 0 drives the pin
        set_bit(port::kPioDir[set], m, true);
        set_bit(port::kPioMode[set], m, true);
        break;
    case fn::kInput:
        set_bit(port::kPioMode[set], m, false);
        set_bit(port::kPioDir[set], m, true);
        break;
    case fn::kOutputHigh:
    case fn::kOutputLow:
        // The level goes in before the pin is made an output, so that it starts at the level asked
        // for and not at what the data bit held before.
        set_bit(port::kPioData[set], m, r.dx == fn::kOutputHigh);
        set_bit(port::kPioDir[set], m, false);
        set_bit(port::kPioMode[set], m, true);
        break;
    default: return refuse(r);
    }
    r.ax = 0;
}

}  // namespace board
