// Virtual time of the board, counted in CPU clocks of the SC12's processor.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace board {

using Clock = std::uint64_t;
inline constexpr Clock kNever = std::numeric_limits<Clock>::max();

// The last whole second the clock can count at `hz`: any later time would wrap.
inline double clock_range_seconds(double hz) { return std::floor(static_cast<double>(kNever) / hz); }

// Costs of the platform's primitives in CPU clocks. They decide how far virtual time
// moves per binding call; only their order of magnitude matters, but they are fixed so
// that every run of a scenario gives the same transcript.
namespace cost {
inline constexpr Clock kPortAccess = 12;  // IN/OUT on the external bus, one wait state
// The peripheral control block (0xFF00..0xFFFF) is inside the processor: IN AL,DX and
// OUT DX,AL, and their word forms, at zero wait states. Counted loops that bit-bang the
// PIO pins rely on these.
inline constexpr Clock kPcbIn = 8;
inline constexpr Clock kPcbOut = 7;
constexpr Clock port_in(std::uint16_t port) { return port >= 0xFF00 ? kPcbIn : kPortAccess; }
constexpr Clock port_out(std::uint16_t port) { return port >= 0xFF00 ? kPcbOut : kPortAccess; }
inline constexpr Clock kRelax = 20;          // one round of a polling loop
inline constexpr Clock kSoftwareInt = 300;   // INT into the BIOS/RTOS and back
inline constexpr Clock kConsolePoll = 200;   // kbhit
inline constexpr Clock kConsoleWrite = 400;  // printf/puts call
inline constexpr Clock kConsolePerByte = 20;
inline constexpr Clock kHeapCall = 300;    // malloc/free
inline constexpr Clock kFileOpen = 40000;  // directory walk on the flash drive
inline constexpr Clock kFileSeek = 2000;
inline constexpr Clock kFileRead = 2000;
inline constexpr Clock kFilePerByte = 4;
inline constexpr Clock kFindFirst = 20000;
}  // namespace cost

}  // namespace board
