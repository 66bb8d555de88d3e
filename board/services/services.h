// BIOS and RTOS services behind software interrupts, one function per interrupt;
// Board::software_interrupt dispatches to them.
#pragma once

#include <cstdint>

#include "board/core/regs.h"

namespace board {

class Board;

// INT 11h: the equipment word.
void equipment_service(Board& b, CpuRegs& r);
// INT A0h: the BIOS (focus, versions, feature words).
void bios_service(Board& b, CpuRegs& r);
// INT A1h: the hardware layer (the clock serial divisors are made from).
void hal_service(Board& b, CpuRegs& r);
// INT ADh: the RTOS (sleep, system ticks).
void rtos_service(Board& b, CpuRegs& r);
// Any other: logged, carry set, AX FFFFh.
void unknown_service(Board& b, std::uint8_t intno, CpuRegs& r);
// INT A2h: pin functions, external bus and chip selects.
void pin_service(Board& b, CpuRegs& r);
// INT 14h: the FOSSIL serial driver.
void fossil_service(Board& b, CpuRegs& r);

// The platform's user pins 0..13 and the processor PIO each one is.
inline constexpr std::uint8_t kPlatformPinPio[14] = {13, 12, 2, 3, 17, 19, 18, 23, 22, 21, 20, 27, 28, 10};

} // namespace board
