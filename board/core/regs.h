// The register set that a software interrupt sees, as the binding hands it over.
#pragma once

#include <cstdint>

namespace board {

struct CpuRegs {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
    std::uint16_t ds = 0, es = 0;
    std::uint16_t flags = 0;  // bit 0: carry

    std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
    std::uint8_t al() const { return static_cast<std::uint8_t>(ax); }
    std::uint8_t bh() const { return static_cast<std::uint8_t>(bx >> 8); }
    std::uint8_t bl() const { return static_cast<std::uint8_t>(bx); }
    void set_ah(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | (v << 8)); }
    void set_al(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
};

}  // namespace board
