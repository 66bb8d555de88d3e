// The BIOS: the equipment word (INT 11h), focus, versions and feature words (INT A0h),
// and the hardware layer's clock for serial divisors (INT A1h).
#pragma once

#include <cstdint>

#include "board/services/service.h"

namespace board {

// What the BIOS answers; the SC12's values by default.
struct BiosValues {
    std::uint16_t equipment = 0x013C;
    std::uint16_t bios_version = 0x0106;
    std::uint16_t boot_version = 0x0208;
    std::uint16_t features_ax = 0x0001;
    std::uint16_t features_bx = 0x0000;
    std::uint16_t features_dx = 0x00FF;
};

class BiosService final : public Service {
public:
    BiosService(EventLog& log, BiosValues values, double hz) : log_(log), values_(values), hz_(hz) {}

    void call(std::uint8_t vector, CpuRegs& r) override;

    // Whether the program holds the focus (the console is its own).
    bool focus_held() const { return focus_; }
    void set_focus(bool held) { focus_ = held; }

private:
    void bios(CpuRegs& r);
    void hal(CpuRegs& r);

    EventLog& log_;
    BiosValues values_;
    double hz_;
    bool focus_ = false;
};

}  // namespace board
