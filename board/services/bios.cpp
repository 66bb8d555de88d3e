/*
 * Answers BIOS interrupts by writing results into the caller's registers: call() picks by vector,
 * then bios() and hal() by the whole of AX. The answers come from values given at construction,
 * while the focus calls change a flag kept here. An unknown vector or function goes to
 * refuse_function().
 */
#include "board/services/bios.h"

#include "contract/platform.h"

#include "board/host/events.h"

namespace board {

void BiosService::call(std::uint8_t vector, CpuRegs& r) {
    switch (vector) {
    case contract::vector::kEquipment: r.ax = values_.equipment; return;
    case contract::vector::kBios: return bios(r);
    case contract::vector::kHal: return hal(r);
    default: return refuse_function(log_, vector, r);
    }
}

void BiosService::bios(CpuRegs& r) {
    namespace fn = contract::bios;
    switch (r.ax) {
    case fn::kTakeFocus:
        focus_ = true;
        log_.add("bios", "focus taken by the program");
        return;
    case fn::kGiveFocus:
        focus_ = false;
        log_.add("bios", "focus given back");
        return;
    case fn::kBootVersion: r.ax = values_.boot_version; return;
    case fn::kBiosVersion: r.ax = values_.bios_version; return;
    case fn::kFeatures:
        r.ax = values_.features_ax;
        r.bx = values_.features_bx;
        r.dx = values_.features_dx;
        return;
    default: return refuse_function(log_, contract::vector::kBios, r);
    }
}

void BiosService::hal(CpuRegs& r) {
    if (r.ax == contract::hal::kSerialClock) {
        // The fraction is dropped, then the value is split: 20000000 (0x01312D00) gives DX 0x0131
        // and AX 0x2D00.
        const auto c = static_cast<std::uint32_t>(hz_);
        r.dx = static_cast<std::uint16_t>(c >> 16);
        r.ax = static_cast<std::uint16_t>(c);
        return;
    }
    refuse_function(log_, contract::vector::kHal, r);
}

}  // namespace board
