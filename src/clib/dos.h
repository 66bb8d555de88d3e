// CPU primitives of the platform: interrupt flag and vectors, port I/O, far pointers
// and software interrupts into the BIOS and RTOS.
#ifndef CLIB_DOS_H
#define CLIB_DOS_H

#include <cstddef>
#include <cstdint>

namespace fw {

using std::int16_t;
using std::int32_t;
using std::int8_t;
using std::intptr_t;
using std::size_t;
using std::uint16_t;
using std::uint32_t;
using std::uint8_t;

// An interrupt handler as the vector table holds it.
typedef void (*ISR)(void);

void disable(void);  // CLI
void enable(void);   // STI
ISR getvect(int16_t intno);
void setvect(int16_t intno, ISR handler);

uint16_t inport(uint16_t port);
void outport(uint16_t port, uint16_t value);
uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

// Far pointers: segment and offset of a pointer, and the pointer of a pair.
uint16_t FP_SEG(const void* p);
uint16_t FP_OFF(const void* p);
void* MK_FP(uint16_t seg, uint16_t off);

// One round of a polling loop: lets time (and with it an interrupt) come.
void cpu_Relax(void);
// A counted loop of `passes` rounds of `clocksPerPass` processor clocks each.
void cpu_Loop(uint16_t passes, uint16_t clocksPerPass);
// Straight-line instructions that take `clocks` processor clocks (a port access counts
// its own).
void cpu_Clocks(uint16_t clocks);

struct WORDREGS {
    uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    struct WORDREGS x;
    struct BYTEREGS h;
};
struct SREGS {
    uint16_t es, cs, ss, ds;
};

int16_t int86(int16_t intno, union REGS* in, union REGS* out);
int16_t int86x(int16_t intno, union REGS* in, union REGS* out, struct SREGS* segs);

}  // namespace fw

#endif
