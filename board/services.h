// BIOS and RTOS services behind software interrupts, one function per interrupt.
#pragma once

#include <cstdint>

#include "board/regs.h"

namespace board {

class Board;

// INT A2h: pin functions, external bus and chip selects.
void pin_service(Board& b, CpuRegs& r);
// INT 14h: the FOSSIL serial driver.
void fossil_service(Board& b, CpuRegs& r);

// The platform's user pins 0..13 and the processor PIO each one is.
inline constexpr std::uint8_t kPlatformPinPio[14] = {13, 12, 2, 3, 17, 19, 18, 23, 22, 21, 20, 27, 28, 10};

} // namespace board
