// The RTOS (INT ADh): the task's sleep and the system ticks.
#pragma once

#include "board/services/service.h"

namespace board {

class Machine;

class RtosService final : public Service {
public:
    RtosService(Machine& machine, EventLog& log) : machine_(machine), log_(log) {}
    void call(std::uint8_t vector, CpuRegs& r) override;

private:
    Machine& machine_;
    EventLog& log_;
};

}  // namespace board
