#include "board/core/far_pointers.h"

namespace board {

namespace {
constexpr std::uint16_t kSelectorBase = 0xF000;
constexpr std::size_t kSelectors = 0x1000;
}  // namespace

FarPointers::FarPointers(PhysicalMemory& mem) : mem_(mem), selectors_(kSelectors, nullptr) {}

FarPointers::FarPtr FarPointers::far_of(const void* p) {
    if (p == nullptr) return {0, 0};
    if (mem_.contains(p)) {
        const std::uint32_t phys = mem_.phys_of(p);
        return {static_cast<std::uint16_t>(phys >> 4), static_cast<std::uint16_t>(phys & 0xF)};
    }
    for (std::size_t i = 0; i < kSelectors; ++i)
        if (selectors_[i] == p) return {static_cast<std::uint16_t>(kSelectorBase + i), 0};
    const std::size_t i = next_selector_;
    next_selector_ = (next_selector_ + 1) % kSelectors;
    selectors_[i] = p;
    return {static_cast<std::uint16_t>(kSelectorBase + i), 0};
}

void* FarPointers::ptr_of(std::uint16_t seg, std::uint16_t off) {
    // Selectors live above 0xF0000, where the board has its flash and the program keeps
    // no data: a segment there that was never handed out is a real address.
    if (seg >= kSelectorBase) {
        if (const void* base = selectors_[seg - kSelectorBase])
            return const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(base)) + off;
    }
    if (seg == 0 && off == 0) return nullptr;
    return mem_.at((static_cast<std::uint32_t>(seg) << 4) + off);
}

}  // namespace board
