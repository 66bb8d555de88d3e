// A platform service behind one or more software interrupts: it takes the registers the
// program set and answers in them, carry set for an error.
#pragma once

#include <cstdint>

#include "board/core/regs.h"

namespace board {

class EventLog;

class Service {
public:
    virtual ~Service() = default;
    virtual void call(std::uint8_t vector, CpuRegs& r) = 0;
};

// What a service answers to a function it does not have: logged, carry set, AX FFFFh.
void refuse_function(EventLog& log, std::uint8_t vector, CpuRegs& r);

}  // namespace board
