// Pin functions, the external bus and chip selects (INT A2h): the platform sets the
// peripheral block's PIO registers as the program asks.
#pragma once

#include "board/services/service.h"

namespace board {

class IoBus;

class PinService final : public Service {
public:
    PinService(IoBus& io, EventLog& log) : io_(io), log_(log) {}
    void call(std::uint8_t vector, CpuRegs& r) override;

private:
    void set_bit(std::uint16_t port, std::uint16_t mask, bool on);
    void enable_pio(CpuRegs& r);

    IoBus& io_;
    EventLog& log_;
};

}  // namespace board
