// The host side of the platform: what its rooms share. Only the binding includes it.
#ifndef CLIB_HOST_BINDING_H
#define CLIB_HOST_BINDING_H

#include <cstdint>
#include <string>

#include "board/run/board.h"
#include "clib/dos.h"

namespace fw::binding {

inline board::Board& B() { return board::Board::current(); }
// The machine core: time, interrupts, the bus, memory and far pointers.
inline board::Machine& M() { return B().machine(); }

// A software interrupt into the platform's services.
inline void call(std::uint8_t intno, board::CpuRegs& r) { B().services().call(intno, r); }

// The program's console output, with its cost in time (console.cpp).
void console_out(const std::string& s);

// A run cut short (power off) leaves the program's streams open: their host side goes
// with the run, the heap blocks stay the program's (files.cpp).
void close_host_streams();

}  // namespace fw::binding

#endif
