#include "board/core/memory.h"

#include <algorithm>

#include <sanitizer/asan_interface.h>

namespace board {

PhysicalMemory::PhysicalMemory() : bytes_(kSize, 0) {}

bool PhysicalMemory::contains(const void* p) const {
    const auto* b = reinterpret_cast<const std::uint8_t*>(p);
    return b >= bytes_.data() && b < bytes_.data() + kSize;
}

std::uint32_t PhysicalMemory::phys_of(const void* p) const {
    return static_cast<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(p) - bytes_.data());
}

// In sanitizer builds the heap's space is poisoned except for the bytes of each block
// while it is lent out, so that an overrun into the next block, its bookkeeping
// paragraph or free space stops the run with a report. Elsewhere these are no-ops.
FarHeap::FarHeap(PhysicalMemory& mem, std::uint32_t start, std::uint32_t size) : mem_(mem), start_(start), size_(size) {
    ASAN_POISON_MEMORY_REGION(mem_.at(start_), span_in_memory());
}

FarHeap::~FarHeap() { ASAN_UNPOISON_MEMORY_REGION(mem_.at(start_), span_in_memory()); }

std::uint32_t FarHeap::span_in_memory() const {
    return start_ >= PhysicalMemory::kSize ? 0 : std::min(size_, PhysicalMemory::kSize - start_);
}

void* FarHeap::allocate(std::uint32_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes > size_) return nullptr;
    const std::uint64_t span =
        kParagraph + (static_cast<std::uint64_t>(bytes) + kParagraph - 1) / kParagraph * kParagraph;
    std::uint32_t at = 0;
    for (const auto& [off, len] : blocks_) {
        if (off - at >= span) break;
        at = off + len;
    }
    if (at + span > size_) return nullptr;
    blocks_.emplace(at, static_cast<std::uint32_t>(span));
    in_use_ += static_cast<std::uint32_t>(span);
    high_water_ = std::max(high_water_, in_use_);
    std::uint8_t* p = mem_.at(start_ + at + kParagraph);
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
    return p;
}

bool FarHeap::release(void* p) {
    if (!mem_.contains(p)) return false;
    const std::uint32_t phys = mem_.phys_of(p);
    if (phys < start_ + kParagraph) return false;
    auto it = blocks_.find(phys - start_ - kParagraph);
    if (it == blocks_.end()) return false;
    in_use_ -= it->second;
    ASAN_POISON_MEMORY_REGION(mem_.at(start_ + it->first), it->second);
    blocks_.erase(it);
    return true;
}

std::uint32_t FarHeap::largest_free() const {
    std::uint32_t at = 0, best = 0;
    for (const auto& [off, len] : blocks_) {
        best = std::max(best, off - at);
        at = off + len;
    }
    best = std::max(best, size_ - at);
    return best > kParagraph ? best - kParagraph : 0;
}

}  // namespace board
