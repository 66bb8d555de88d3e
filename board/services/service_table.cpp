/*
 * Sends each software interrupt to the service attached to its vector, or refuses it when none is.
 * The table has 256 entries, so an 8-bit vector cannot index past it.
 */
#include "board/services/service_table.h"

#include <cstdio>

#include "board/core/machine.h"
#include "board/host/events.h"

namespace board {

void refuse_function(EventLog& log, std::uint8_t vector, CpuRegs& r) {
    char text[64];
    std::snprintf(text, sizeof text, "unknown service INT %02Xh AX=%04X", vector, r.ax);
    log.add("bios", text);
    r.flags |= 1;
    r.ax = 0xFFFF;
}

void ServiceTable::attach(std::uint8_t vector, Service* s, bool touches_devices) {
    entries_[vector] = {s, touches_devices};
}

void ServiceTable::call(std::uint8_t vector, CpuRegs& r) {
    machine_.advance(cost::kSoftwareInt);
    // Carry starts clear, so a service has to touch it only for an error.
    r.flags &= 0xFFFE;
    const Entry& e = entries_[vector];
    if (!e.service) return refuse_function(log_, vector, r);
    e.service->call(vector, r);
    if (e.touches_devices) machine_.schedule().changed();
}

}  // namespace board
