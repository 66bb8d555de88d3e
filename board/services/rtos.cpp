/*
 * Serves the task's sleep, passed on to the machine, and the tick count, written to the program's
 * buffer at BX:SI; other functions are logged and refused.
 */
#include "board/services/rtos.h"

#include "board/core/machine.h"
#include "contract/platform.h"

namespace board {

void RtosService::call(std::uint8_t vector, CpuRegs& r) {
    switch (r.ah()) {
    case contract::rtos::kSleep: machine_.sleep_ms(r.bx); return;
    case contract::rtos::kTicks: {
        // The count's four bytes lie inside physical memory, as any service's buffer must.
        auto* p = static_cast<std::uint8_t*>(machine_.pointers().ptr_of(r.bx, r.si));
        PhysicalMemory& mem = machine_.memory();
        // kSize - 4 is the last address where four bytes still fit.
        if (!p || (mem.contains(p) && mem.phys_of(p) > PhysicalMemory::kSize - 4)) {
            r.flags |= 1;
            r.ax = 0xFFFF;
            return;
        }
        const std::uint32_t t = machine_.ticks();
        // Low byte first: 12345678h is stored as 78 56 34 12.
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(t >> (8 * i));
        r.ax = 0;
        return;
    }
    default: return refuse_function(log_, vector, r);
    }
}

}  // namespace board
