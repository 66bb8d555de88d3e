// Far pointers as the program forms them: real-mode addresses in physical memory, and
// selectors for host memory that the program hands to a service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/core/memory.h"

namespace board {

class FarPointers {
public:
    struct FarPtr {
        std::uint16_t seg, off;
    };

    explicit FarPointers(PhysicalMemory& mem);

    FarPtr far_of(const void* p);
    void* ptr_of(std::uint16_t seg, std::uint16_t off);

private:
    PhysicalMemory& mem_;
    std::vector<const void*> selectors_;  // host pointers handed to services
    std::size_t next_selector_ = 0;
};

}  // namespace board
