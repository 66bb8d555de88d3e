// CPU primitives: the interrupt flag and vectors, port I/O, far pointers, busy-waits
// and software interrupts.

#include "clib/dos.h"
#include "clib/host/binding.h"
#include "board/devices/peripheral_block.h"
#include "board/run/board.h"

namespace fw {

using binding::B;
using binding::call;
using binding::M;

void disable(void) { M().interrupts().set_enabled(false); }
void enable(void) { M().interrupts().set_enabled(true); }

ISR getvect(int16_t intno) { return M().interrupts().vector(static_cast<uint8_t>(intno)); }
void setvect(int16_t intno, ISR handler) { M().interrupts().set_vector(static_cast<uint8_t>(intno), handler); }

// The SCI is bit-banged through these, a few hundred calls per refill of the decoder
// feed: the common case ends in tail calls, the rest goes the long way.
namespace {
[[gnu::noinline]] uint16_t inport_long(uint16_t port) {
    board::Machine& m = M();
    m.advance(board::cost::port_in(port));
    return m.io().in16(port);
}
[[gnu::noinline]] void outport_long(uint16_t port, uint16_t value) {
    board::Machine& m = M();
    m.advance(board::cost::port_out(port));
    m.io().out16(port, value);
}
[[gnu::noinline]] uint8_t inportb_long(uint16_t port) {
    board::Machine& m = M();
    m.advance(board::cost::port_in(port));
    return m.io().in8(port);
}
[[gnu::noinline]] void outportb_long(uint16_t port, uint8_t value) {
    board::Machine& m = M();
    m.advance(board::cost::port_out(port));
    m.io().out8(port, value);
}
}  // namespace

// The peripheral block, while nothing is attached in front of it, is called directly:
// its data registers are inline, so a pin write goes to the pins' listener in one line.
// The link-time optimiser of the release build inlines these four into the program's
// bit-banging loops (always_inline on an external definition: other builds call them).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
[[gnu::always_inline]] uint16_t inport(uint16_t port) {
    board::Board& b = B();
    if (!b.machine().advance_if_nothing_due(board::cost::port_in(port))) [[unlikely]]
        return inport_long(port);
    if (b.machine().io().direct(port)) return b.peripherals().in16(port);
    return b.machine().io().in16(port);
}
[[gnu::always_inline]] void outport(uint16_t port, uint16_t value) {
    board::Board& b = B();
    if (!b.machine().advance_if_nothing_due(board::cost::port_out(port))) [[unlikely]]
        return outport_long(port, value);
    if (b.machine().io().direct(port)) return b.peripherals().out16_at(port, value, b.machine().now());
    b.machine().io().out16(port, value);
}
[[gnu::always_inline]] uint8_t inportb(uint16_t port) {
    board::Board& b = B();
    if (!b.machine().advance_if_nothing_due(board::cost::port_in(port))) [[unlikely]]
        return inportb_long(port);
    if (b.machine().io().direct(port)) return b.peripherals().in8(port);
    return b.machine().io().in8(port);
}
[[gnu::always_inline]] void outportb(uint16_t port, uint8_t value) {
    board::Board& b = B();
    if (!b.machine().advance_if_nothing_due(board::cost::port_out(port))) [[unlikely]]
        return outportb_long(port, value);
    if (b.machine().io().direct(port)) return b.peripherals().out8_at(port, value, b.machine().now());
    b.machine().io().out8(port, value);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

uint16_t FP_SEG(const void* p) { return M().pointers().far_of(p).seg; }
uint16_t FP_OFF(const void* p) { return M().pointers().far_of(p).off; }
void* MK_FP(uint16_t seg, uint16_t off) { return M().pointers().ptr_of(seg, off); }

void cpu_Relax(void) { M().relax(); }
void cpu_Loop(uint16_t passes, uint16_t clocksPerPass) {
    M().advance(static_cast<board::Clock>(passes) * clocksPerPass);
}
void cpu_Clocks(uint16_t clocks) { M().advance(clocks); }

namespace {

board::CpuRegs to_cpu(const REGS* in, const SREGS* s) {
    board::CpuRegs r;
    r.ax = in->x.ax;
    r.bx = in->x.bx;
    r.cx = in->x.cx;
    r.dx = in->x.dx;
    r.si = in->x.si;
    r.di = in->x.di;
    if (s) {
        r.es = s->es;
        r.ds = s->ds;
    }
    return r;
}

void from_cpu(const board::CpuRegs& r, REGS* out, SREGS* s) {
    out->x.ax = r.ax;
    out->x.bx = r.bx;
    out->x.cx = r.cx;
    out->x.dx = r.dx;
    out->x.si = r.si;
    out->x.di = r.di;
    out->x.flags = r.flags;
    out->x.cflag = r.flags & 1;
    if (s) {
        s->es = r.es;
        s->ds = r.ds;
    }
}

}  // namespace

int16_t int86(int16_t intno, union REGS* in, union REGS* out) { return int86x(intno, in, out, nullptr); }

int16_t int86x(int16_t intno, union REGS* in, union REGS* out, struct SREGS* segs) {
    board::CpuRegs r = to_cpu(in, segs);
    call(static_cast<uint8_t>(intno), r);
    from_cpu(r, out, segs);
    return static_cast<int16_t>(r.ax);
}

}  // namespace fw
