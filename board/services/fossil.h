// The FOSSIL serial driver (INT 14h) over serial port 0, the only port wired on the
// board; rates from its table, or any as a divisor of the hardware layer's clock.
#pragma once

#include "board/services/service.h"

namespace board {

class Machine;
class SerialPort;

class FossilService final : public Service {
public:
    FossilService(Machine& machine, SerialPort& port) : machine_(machine), port_(port) {}
    void call(std::uint8_t vector, CpuRegs& r) override;

private:
    std::uint16_t status() const;

    Machine& machine_;
    SerialPort& port_;
};

}  // namespace board
