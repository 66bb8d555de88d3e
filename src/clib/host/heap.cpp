// The heap: near and far blocks, every one in the board's physical memory.

#include "clib/clib.h"
#include "clib/host/binding.h"

namespace fw {

using binding::B;

void* malloc(size_t size) {
    B().machine().advance(board::cost::kHeapCall);
    if (size > 0xFFFF) return nullptr;  // a near block is one segment at most
    return B().machine().heap().allocate(static_cast<uint32_t>(size));
}

void free(void* p) {
    B().machine().advance(board::cost::kHeapCall);
    if (!p) return;
    if (!B().machine().heap().release(p)) throw board::BoardFault("free() of a block the heap never gave");
}

void* farmalloc(uint32_t size) {
    B().machine().advance(board::cost::kHeapCall);
    return B().machine().heap().allocate(size);
}

void farfree(void* p) { free(p); }

}  // namespace fw
