// RTOS services (INT ADh) and the platform's pin functions (INT A2h).

#include "clib/host/binding.h"
#include "clib/rtos.h"
#include "contract/platform.h"

namespace fw {

using binding::B;
using binding::call;

// Wraps the RTOS and pin interrupts as C functions: each puts its function number in AH and its
// arguments in other registers, then raises the interrupt. RTX_Get_System_Ticks alone hands back a
// result from the call; RTX_Sleep_Time returns 0 whatever the service answers.
int16_t RTX_Sleep_Time(uint16_t ms) {
    board::CpuRegs r;
    r.set_ah(contract::rtos::kSleep);
    r.bx = ms;
    call(RTOS_INT, r);
    return 0;
}

int16_t RTX_Get_System_Ticks(uint32_t* ticks) {
    board::CpuRegs r;
    r.set_ah(contract::rtos::kTicks);
    // The interrupt takes 16-bit registers, not a host pointer, so the address of ticks goes over
    // as segment in BX and offset in SI.
    const auto fp = binding::M().pointers().far_of(ticks);
    r.bx = fp.seg;
    r.si = fp.off;
    call(RTOS_INT, r);
    return static_cast<int16_t>(r.ax);
}

void pfe_enable_bus(uint16_t mask, int16_t mode) {
    board::CpuRegs r;
    r.set_ah(contract::pins::kEnableBus);
    r.set_al(static_cast<uint8_t>(mode));
    r.dx = mask;
    call(PFE_INT, r);
}

void pfe_enable_pcs(int16_t pcs) {
    board::CpuRegs r;
    r.set_ah(contract::pins::kEnablePcs);
    r.set_al(static_cast<uint8_t>(pcs));
    call(PFE_INT, r);
}

void pfe_enable_pio(int16_t pin, int16_t mode) {
    board::CpuRegs r;
    r.set_ah(contract::pins::kEnablePio);
    r.set_al(static_cast<uint8_t>(pin));
    r.dx = static_cast<uint16_t>(mode);
    call(PFE_INT, r);
}

}  // namespace fw
