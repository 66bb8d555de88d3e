// The far heap in physical memory: what fits, where blocks lie, what free accepts,
// and the same through the program's malloc/farmalloc/free.
// The program's headers come first: the runtime's assert gives way to the host's below.
#include "clib/clib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "board/run/board.h"
#include "support/tables.h"

namespace {

using board::FarHeap;
using board::PhysicalMemory;

constexpr std::uint32_t kStart = 0x20000;
constexpr std::uint32_t kPara = FarHeap::kParagraph;

// Bytes the heap uses up for a request: one header paragraph plus the request rounded up to whole
// paragraphs, with 0 counted as 1. For 1000 bytes that is 16 + 1008 = 1024, for 0 it is 32.
std::uint32_t span_of(std::uint32_t bytes) { return kPara + (std::max(bytes, 1u) + kPara - 1) / kPara * kPara; }

TEST(FarHeap, RefusesWhatDoesNotFit) {
    struct Case {
        std::uint32_t heap, request;
        bool fits;
    };
    // In a 65536-byte heap, 65520 bytes plus the header fill it exactly, while 65521 round up to
    // 65536 and leave no room for the header. The request of 0xFFFFFFFF would look small if the
    // rounding wrapped around. A 16-byte heap holds a header but no payload, so even a request of
    // 0 fails.
    const Case cases[] = {
        {65536, 65536, false},  // the header needs a paragraph of its own
        {65536, 65536 - 16, true},
        {65536, 65536 - 15, false},
        {65536, 65537, false},
        {65536, 0xFFFFFFFFu, false},
        {65536, 0, true},
        {65536, 1, true},
        {0, 0, false},
        {0, 1, false},
        {16, 0, false},
        {32, 1, true},
        {32, 17, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "heap " << c.heap << ", request " << c.request);
        PhysicalMemory mem;
        FarHeap h(mem, kStart, c.heap);
        void* p = h.allocate(c.request);
        EXPECT_EQ(p != nullptr, c.fits);
        // span_of is called only for requests that fit, as its own rounding wraps for sizes near
        // the 32-bit limit.
        EXPECT_EQ(h.in_use(), c.fits ? span_of(c.request) : 0u);
    }
}

TEST(FarHeap, FreedNeighboursApartDoNotMakeOneBlock) {
    PhysicalMemory mem;
    FarHeap h(mem, kStart, 4096);
    void* a = h.allocate(1000);
    void* b = h.allocate(1000);
    void* c = h.allocate(1000);
    ASSERT_TRUE(a && b && c);
    // The three blocks take 3 * 1024 of the 4096 bytes. Lending out the remaining 1008 plus header
    // leaves no free tail, so the holes made below are the only ones.
    void* rest = h.allocate(h.largest_free());
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(h.largest_free(), 0u);

    ASSERT_TRUE(h.release(a));
    ASSERT_TRUE(h.release(c));
    // Each hole is 1024 bytes and gives 1008, since a new block needs its header there too. With b
    // still between them the two cannot merge.
    EXPECT_EQ(h.largest_free(), span_of(1000) - kPara);
    EXPECT_EQ(h.allocate(1500), nullptr) << "two 1000-byte holes are no 1500-byte block";

    ASSERT_TRUE(h.release(b));  // now the three spans are one hole
    // Releasing b must join it with the holes on both sides: 3 * 1024 - 16 = 3056 bytes fit only
    // if all three became one.
    void* big = h.allocate(3 * span_of(1000) - kPara);
    EXPECT_EQ(big, a) << "first fit starts at the lowest hole";
}

TEST(FarHeap, FreeTakesOnlyBlocksItGave) {
    PhysicalMemory mem;
    FarHeap h(mem, kStart, 8192);
    auto* p = static_cast<std::uint8_t*>(h.allocate(100));
    auto* q = static_cast<std::uint8_t*>(h.allocate(100));
    ASSERT_TRUE(p && q);
    int host = 0;
    struct Case {
        const char* what;
        void* ptr;
    };
    // Apart from host memory and null, these addresses are in the board's memory, so a range check
    // alone cannot refuse them: release must know the exact start of each lent block.
    const Case foreign[] = {
        {"host memory", &host},
        {"null", nullptr},
        {"physical memory below the heap", mem.at(kStart - kPara)},
        {"the heap's first header", mem.at(kStart)},
        {"inside a block", p + 1},
        {"a paragraph into a block", p + kPara},
        {"a block's header", p - kPara},
        {"past the heap", mem.at(kStart + 8192 + kPara)},
    };
    for (const auto& f : foreign) EXPECT_FALSE(h.release(f.ptr)) << f.what;
    // The refused calls must leave both blocks lent.
    EXPECT_EQ(h.blocks(), 2u);
    EXPECT_TRUE(h.release(p));
    EXPECT_FALSE(h.release(p)) << "a second free of the same block";
    EXPECT_TRUE(h.release(q));
    EXPECT_EQ(h.in_use(), 0u);
}

TEST(FarHeap, HighWaterMarkSurvivesFrees) {
    PhysicalMemory mem;
    FarHeap h(mem, kStart, 65536);
    void* a = h.allocate(5000);
    void* b = h.allocate(3000);
    // Both blocks are lent at once, so the peak is the sum of their spans, 5024 + 3024 = 8048. The
    // later 100 bytes stay below it; 20000 bytes span 20016 and raise it.
    const std::uint32_t peak = span_of(5000) + span_of(3000);
    EXPECT_EQ(h.high_water(), peak);
    h.release(a);
    h.release(b);
    EXPECT_EQ(h.in_use(), 0u);
    EXPECT_EQ(h.high_water(), peak);
    void* c = h.allocate(100);
    EXPECT_EQ(h.high_water(), peak);
    h.release(c);
    void* d = h.allocate(20000);
    EXPECT_EQ(h.high_water(), span_of(20000));
    h.release(d);
}

// Over many mixed allocations and frees: every block lies paragraph-aligned inside the
// heap's region, blocks never overlap, and largest_free is exactly the biggest request
// that allocate grants.
TEST(FarHeap, LargestFreeIsWhatAllocateGives) {
    PhysicalMemory mem;
    const std::uint32_t size = 48 * 1024;
    FarHeap h(mem, kStart, size);
    // The fixed seed repeats the same sequence on every run, so a failing step can be reproduced.
    std::mt19937 rng(12345);
    std::map<std::uint32_t, std::uint32_t> live;  // physical address -> bytes asked
    // The map runs in address order, so comparing each block with the end of the one before is
    // enough to rule out overlap. The end is rounded up to a paragraph, and one more is left for
    // the next header.
    auto check_layout = [&] {
        std::uint32_t end_of_last = kStart;
        std::uint32_t used = 0;
        for (const auto& [at, bytes] : live) {
            EXPECT_EQ(at % kPara, 0u);
            EXPECT_GE(at, end_of_last + kPara) << "a header paragraph before each block";
            end_of_last = at + (std::max(bytes, 1u) + kPara - 1) / kPara * kPara;
            used += span_of(bytes);
        }
        EXPECT_LE(end_of_last, kStart + size);
        EXPECT_EQ(h.in_use(), used);
        EXPECT_EQ(h.blocks(), live.size());
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        const std::uint32_t lf = h.largest_free();
        // With no free payload there is nothing to lend, and even a request of 0 would be refused,
        // so only the lf + 1 check applies. Otherwise the probe is released at once and leaves the
        // lent blocks as they were.
        if (lf > 0) {
            void* p = h.allocate(lf);
            ASSERT_NE(p, nullptr) << "largest_free " << lf << " was refused";
            ASSERT_TRUE(h.release(p));
        }
        ASSERT_EQ(h.allocate(lf + 1), nullptr) << "largest_free " << lf << " is not the largest";

        // About two steps in three allocate, so the heap tends to fill and refusals occur too. One
        // request in four may reach 7999 bytes; the others stay below 300, which mixes hole sizes.
        if (live.empty() || rng() % 3 != 0) {
            const std::uint32_t bytes = rng() % 4 == 0 ? rng() % 8000 : rng() % 300;
            void* p = h.allocate(bytes);
            if (p) {
                ASSERT_TRUE(mem.contains(p));
                live[mem.phys_of(p)] = bytes;
            } else {
                // lf + kPara is the full size of the largest hole, header included. With lf at
                // 1008 the hole is 1024 bytes, so a request of 1009, spanning 1040, may be
                // refused, but one of 1008 may not.
                EXPECT_GT(span_of(bytes), lf + kPara) << "refused although it fitted";
            }
        } else {
            auto it = live.begin();
            std::advance(it, static_cast<long>(rng() % live.size()));
            ASSERT_TRUE(h.release(mem.at(it->first)));
            live.erase(it);
        }
        check_layout();
    }
}

// --- through the program's runtime ---------------------------------------------------------

board::BoardOptions options(unsigned heap_kb = 256) {
    board::BoardOptions o;
    o.drive_b = testlib::temp_folder("b").string();
    o.drive_c = testlib::temp_folder("c").string();
    const auto path = testlib::temp_folder("script") / "scenario.txt";
    // The temporary stream closes at the end of the statement, so the empty script exists before a
    // board is given its path.
    std::ofstream(path) << "";
    o.script = path.string();
    o.fast = true;
    o.heap_kb = heap_kb;
    return o;
}

TEST(HeapBinding, BlocksLieInTheBoardsHeap) {
    // fw::malloc and fw::free take no board argument and work on the current board's heap, so a
    // board must be alive before they are called.
    board::Board b(options());
    auto& heap = b.machine().heap();
    EXPECT_EQ(heap.size(), 256u * 1024);
    for (std::uint32_t n : {0u, 1u, 17u, 512u, 65535u}) {
        void* p = fw::malloc(n);
        ASSERT_NE(p, nullptr) << n;
        ASSERT_TRUE(b.machine().memory().contains(p));
        const std::uint32_t phys = b.machine().memory().phys_of(p);
        EXPECT_EQ(phys % 16, 0u) << n;
        EXPECT_GE(phys, heap.start() + 16) << n;
        EXPECT_LE(phys + n, heap.start() + heap.size()) << n;
        EXPECT_LE(phys + n, PhysicalMemory::kRamTop) << n;
        EXPECT_EQ(fw::FP_OFF(p), 0u) << "a block starts a segment";
    }
    // The far block of twice that size is granted next, so this refusal comes from the segment
    // limit and not from a full heap.
    EXPECT_EQ(fw::malloc(65536), nullptr) << "a near block is one segment at most";
    void* far = fw::farmalloc(65536 * 2);
    ASSERT_NE(far, nullptr);
    const std::uint32_t before = heap.in_use();
    fw::farfree(far);
    EXPECT_EQ(heap.in_use(), before - span_of(65536 * 2));
    // The header comes on top of the request, so a block as large as the heap can never fit.
    EXPECT_EQ(fw::farmalloc(heap.size()), nullptr);
}

TEST(HeapBinding, SizeComesFromTheOption) {
    for (unsigned kb : {0u, 1u, 64u, 384u}) {
        SCOPED_TRACE(kb);
        board::Board b(options(kb));
        EXPECT_EQ(b.machine().heap().size(), kb * 1024);
        EXPECT_EQ(b.machine().heap().largest_free(), kb ? kb * 1024 - 16 : 0u);
        // Asking for all that is left fills the heap in one call, so the next malloc must fail.
        // With 0 KB this asks for 0 bytes and still gets null.
        void* p = fw::farmalloc(b.machine().heap().largest_free());
        EXPECT_EQ(p != nullptr, kb > 0);
        EXPECT_EQ(fw::malloc(1), nullptr) << "the heap is full";
        if (p) {
            EXPECT_LE(b.machine().memory().phys_of(p) + b.machine().heap().largest_free(), PhysicalMemory::kRamTop);
        }
    }
    EXPECT_THROW(board::Board b(options(385)), std::runtime_error) << "the heap would leave the RAM";
}

TEST(HeapBinding, FreeOfAForeignPointerIsABoardFault) {
    board::Board b(options());
    auto* p = static_cast<std::uint8_t*>(fw::malloc(64));
    ASSERT_NE(p, nullptr);
    int host = 0;
    // Host memory, two addresses inside a lent block, and board memory outside the heap: neither
    // way of freeing may take them.
    for (void* bad : {static_cast<void*>(&host), static_cast<void*>(p + 1), static_cast<void*>(p + 16),
                      static_cast<void*>(b.machine().memory().at(0x400))}) {
        EXPECT_THROW(fw::free(bad), board::BoardFault);
        EXPECT_THROW(fw::farfree(bad), board::BoardFault);
    }
    // Null is accepted here, as C's free requires, although FarHeap::release returns false for it.
    EXPECT_NO_THROW(fw::free(nullptr));
    EXPECT_NO_THROW(fw::free(p));
    EXPECT_THROW(fw::free(p), board::BoardFault) << "freed twice";
    EXPECT_EQ(b.machine().heap().in_use(), 0u);
}

// In sanitizer builds the heap's space outside lent blocks is poisoned: a block's own
// bytes are free to use, one byte past them, a neighbour's bookkeeping, free space and a
// freed block stop the run with AddressSanitizer's report.
#if defined(__SANITIZE_ADDRESS__)
#define KARDO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check is nested because a preprocessor without __has_feature could not parse the call, even
// behind a false defined().
#define KARDO_ASAN 1
#endif
#endif

#ifdef KARDO_ASAN
// touch makes the one bad access. It is a plain function pointer, so the lambdas in the table must
// not capture anything.
struct Overrun {
    const char* what;
    std::uint32_t bytes;  // the block asked for
    void (*touch)(std::uint8_t* block, std::uint32_t bytes);
};

class HeapPoison : public testing::TestWithParam<Overrun> {};

TEST_P(HeapPoison, AnAccessOutsideALentBlockIsReported) {
    // The threadsafe style runs the test again from its start in a new process, so the child
    // builds its own board and blocks before the bad access.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    board::Board b(options());
    auto* p = static_cast<std::uint8_t*>(fw::malloc(GetParam().bytes));
    auto* next = static_cast<std::uint8_t*>(fw::malloc(32));
    ASSERT_TRUE(p && next);
    // Filling exactly the requested bytes shows that the poison does not begin too early, even
    // where the size is not a whole number of paragraphs.
    std::memset(p, 0xA5, GetParam().bytes);  // the whole block is the program's
    std::memset(next, 0x5A, 32);
    // touch runs only in the child. In the parent p is still lent, so the frees below are valid
    // even for the case that frees it.
    EXPECT_DEATH(GetParam().touch(p, GetParam().bytes), "AddressSanitizer: use-after-poison");
    fw::free(next);
    fw::free(p);
}

// A volatile target keeps the compiler from dropping the reads whose results nobody uses.
volatile std::uint8_t g_sink;

// The sizes choose what lies past the end: 100 and 33 leave padding in the last paragraph, while
// after 64 or 96 the next block's header begins at once.
const Overrun kOverruns[] = {
    {"WriteOneBytePastTheEnd", 100, [](std::uint8_t* p, std::uint32_t n) { p[n] = 1; }},
    {"WriteOneBytePastAWholeParagraph", 64, [](std::uint8_t* p, std::uint32_t n) { p[n] = 1; }},
    {"ReadOneBytePastTheEnd", 33, [](std::uint8_t* p, std::uint32_t n) { g_sink = p[n]; }},
    {"MemsetOneByteTooMany", 100, [](std::uint8_t* p, std::uint32_t n) { std::memset(p, 0, n + 1); }},
    {"ReadTheOwnHeader", 100, [](std::uint8_t* p, std::uint32_t) { g_sink = p[-1]; }},
    {"WriteIntoTheNextBlocksHeader", 96, [](std::uint8_t* p, std::uint32_t n) { p[n + 8] = 1; }},
    {"WriteAfterFree", 100,
     [](std::uint8_t* p, std::uint32_t) {
         fw::free(p);
         p[0] = 1;
     }},
    {"ReadFreeSpace", 100,
     [](std::uint8_t*, std::uint32_t) {
         // The two small blocks lie at the low end of the heap, so its last byte belongs to free
         // space.
         auto& h = board::Board::current().machine().heap();
         g_sink = *board::Board::current().machine().memory().at(h.start() + h.size() - 1);
     }},
};

// The text in what becomes part of the test's name, so it must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(FarHeap, HeapPoison, testing::ValuesIn(kOverruns),
                         [](const testing::TestParamInfo<Overrun>& i) { return std::string(i.param.what); });
#endif

}  // namespace
