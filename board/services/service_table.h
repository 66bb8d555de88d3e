// The vectors of the platform's software interrupts and the service behind each.
#pragma once

#include <array>
#include <cstdint>

#include "board/core/regs.h"
#include "board/services/service.h"

namespace board {

class Machine;

class ServiceTable {
public:
    ServiceTable(Machine& machine, EventLog& log) : machine_(machine), log_(log) {}

    // `touches_devices`: the service reaches into devices (pins, a port's queues) without
    // a port access, so the schedule must be looked at afresh after it.
    void attach(std::uint8_t vector, Service* s, bool touches_devices);
    // INT `vector` with the registers `r`: its cost in time, then the service's answer.
    void call(std::uint8_t vector, CpuRegs& r);

private:
    struct Entry {
        Service* service = nullptr;
        bool touches_devices = false;
    };
    Machine& machine_;
    EventLog& log_;
    std::array<Entry, 256> entries_{};
};

}  // namespace board
