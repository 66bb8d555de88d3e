// The 1 MiB physical address space of the processor, and the far heap inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace board {

class PhysicalMemory {
public:
    static constexpr std::uint32_t kSize = 0x100000;   // 20 address bits
    static constexpr std::uint32_t kRamTop = 0x80000;  // 512 KiB of RAM from 0

    PhysicalMemory();

    std::uint8_t* base() { return bytes_.data(); }
    bool contains(const void* p) const;
    // Exact for pointers into the space; callers check contains() first.
    std::uint32_t phys_of(const void* p) const;
    std::uint8_t* at(std::uint32_t phys) { return bytes_.data() + (phys % kSize); }

    std::uint8_t read8(std::uint32_t phys) const { return bytes_[phys % kSize]; }
    void write8(std::uint32_t phys, std::uint8_t v) { bytes_[phys % kSize] = v; }

private:
    std::vector<std::uint8_t> bytes_;
};

// First-fit allocator over one region of physical memory, with paragraph granularity
// and a paragraph of bookkeeping per block as the DOS heap has, so that sizes and
// fallbacks behave as on the target.
class FarHeap {
public:
    static constexpr std::uint32_t kParagraph = 16;

    FarHeap(PhysicalMemory& mem, std::uint32_t start, std::uint32_t size);
    ~FarHeap();
    FarHeap(const FarHeap&) = delete;
    FarHeap& operator=(const FarHeap&) = delete;

    void* allocate(std::uint32_t bytes);  // nullptr when no block fits
    bool release(void* p);                // false: not a block of this heap

    std::uint32_t start() const { return start_; }
    std::uint32_t size() const { return size_; }
    std::uint32_t in_use() const { return in_use_; }
    std::uint32_t high_water() const { return high_water_; }  // most bytes in use at once
    std::uint32_t largest_free() const;
    std::size_t blocks() const { return blocks_.size(); }

private:
    std::uint32_t span_in_memory() const;

    PhysicalMemory& mem_;
    std::uint32_t start_;
    std::uint32_t size_;
    std::map<std::uint32_t, std::uint32_t> blocks_;  // offset of block -> its span, header included
    std::uint32_t in_use_ = 0;
    std::uint32_t high_water_ = 0;
};

}  // namespace board
