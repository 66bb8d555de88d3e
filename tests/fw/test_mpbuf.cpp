// The ring buffer on the board: spans lent to the writer, the transfers that DMA
// channel 1 was given (seen at its registers), what the decoder chip received, and
// the heap it was carved from.
//
// The firmware's headers come first: they define the platform's assert, which the
// host's <cassert> (pulled in below) then replaces for the test's own code.
#include "tk/mpbuf.h"

#include "tk/vs1001.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/devices/peripheral_block.h"
#include "board/devices/vs1001_chip.h"
#include "clib/clib.h"
#include "clib/rtxapi.h"
#include "support/audio.h"
#include "support/run.h"
#include "support/tables.h"
#include "tonegen/tonegen.h"

namespace {

using board::Vs1001Chip;
using testing::ContainsRegex;
using testing::MatchesRegex;

const std::string kAbandoned = "\nBUF: the decoder stopped taking data, transfer abandoned.\n";

// One board per test, its console captured.
class Rig : public testlib::Rig {
public:
    using testlib::Rig::Rig;
    bool dma_running() { return b().peripherals().dma(1).running(); }
};

// The feed as the player sets it up: a board, the decoder initialised, and a ring of
// `size` bytes, which the test fails without.
class Feed : public Rig {
public:
    explicit Feed(std::int32_t size = 16384, const std::function<void(board::BoardOptions&)>& tweak = {}) : Rig(tweak) {
        fw::VS_Init(15000000);
        EXPECT_EQ(fw::BUF_Init(size, size), size) << "the ring's storage";
    }
};

// Start of the storage, as the buffer lends it.
std::int8_t* storage() {
    std::int8_t* p = nullptr;
    std::int32_t n = 0;
    fw::BUF_Lock(0, 1, &p, &n, nullptr, nullptr);
    return p;
}

// Bytes that the decoder drops at once as no frame: the DMA runs at its own pace.
std::uint8_t filler(std::size_t i) { return static_cast<std::uint8_t>((i * 13 + 5) & 0x3F); }

// The writer's protocol: lock at the write position, fill span by span, commit.
std::vector<std::uint8_t> write(std::int32_t n, std::size_t seed = 0) {
    std::int8_t *b1 = nullptr, *b2 = nullptr;
    std::int32_t l1 = 0, l2 = 0;
    fw::BUF_Lock(-1, n, &b1, &l1, &b2, &l2);
    std::vector<std::uint8_t> data;
    for (std::int32_t i = 0; i < l1; ++i)
        data.push_back(static_cast<std::uint8_t>(b1[i] = static_cast<std::int8_t>(filler(seed + data.size()))));
    for (std::int32_t i = 0; i < l2; ++i)
        data.push_back(static_cast<std::uint8_t>(b2[i] = static_cast<std::int8_t>(filler(seed + data.size()))));
    fw::BUF_Unlock(l1 + l2);
    return data;
}

// Lets the feed run until no transfer is left, within a bound of virtual time.
void drain(Rig& rig) {
    ASSERT_TRUE(testlib::wait_until([&] { return fw::BUF_GetState() != BUF_STATE_PLAYING && !rig.dma_running(); }, 2000,
                                    [] { fw::RTX_Sleep_Time(1); }))
        << "the feed still runs";
}

// The ring as a fresh BUF_Init or a BUF_Clear leaves it: idle, empty, both positions at 0.
void expect_idle_and_empty() {
    EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_IDLE);
    EXPECT_EQ(fw::BUF_GetCount(), 0);
    std::int32_t play = -1, wpos = -1;
    fw::BUF_GetPositions(&play, &wpos);
    EXPECT_EQ(play, 0);
    EXPECT_EQ(wpos, 0);
}

// Brings the read position to `head` with an empty, idle buffer: that much is played out.
void move_head_to(Rig& rig, std::int32_t head) {
    write(head);
    fw::BUF_Play();
    drain(rig);
    ASSERT_EQ(fw::BUF_GetState(), BUF_STATE_STARVED);
    fw::BUF_Stop();
    std::int32_t play = -1;
    fw::BUF_GetPositions(&play, nullptr);
    ASSERT_EQ(play, head);
    ASSERT_EQ(fw::BUF_GetCount(), 0);
}

// In front of the transfer-count register of DMA channel 1: each transfer started, as
// the offset in the storage it starts from and its length.
class TransferLog : public board::PortDevice {
public:
    explicit TransferLog(Rig& rig) : rig_(rig) { rig.b().machine().io().attach(0xFFD8, 0xFFD9, this); }
    std::uint16_t in16(std::uint16_t port) override { return rig_.b().peripherals().in16(port); }
    void out16(std::uint16_t port, std::uint16_t value) override {
        rig_.b().peripherals().out16(port, value);
        const auto base = static_cast<long>(rig_.b().machine().memory().phys_of(storage()));
        starts.push_back({static_cast<long>(rig_.b().peripherals().dma(1).src) - base, value});
    }
    std::vector<std::pair<long, unsigned>> starts;

private:
    Rig& rig_;
};

using Starts = std::vector<std::pair<long, unsigned>>;

// --- storage ------------------------------------------------------------------------

TEST(BufInit, TakesTheLargestStepThatTheHeapHolds) {
    struct Case {
        unsigned heap_kb;
        std::uint32_t largest;  // the heap's largest free block when BUF_Init runs
        std::int32_t size;
    };
    const Case cases[] = {
        {256, 0, 131072},  // 0: the heap as it is
        {128, 65536, 65536}, {128, 65520, 49152}, {128, 49152, 49152}, {128, 49136, 32768}, {128, 16384, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.heap_kb << " KiB heap, largest block " << c.largest);
        Rig rig([&](board::BoardOptions& o) { o.heap_kb = c.heap_kb; });
        board::FarHeap& heap = rig.b().machine().heap();
        if (c.largest) {
            // A block in front leaves exactly the wanted room behind it (16-byte headers).
            ASSERT_NE(heap.allocate(heap.size() - c.largest - 2 * board::FarHeap::kParagraph), nullptr);
            ASSERT_EQ(heap.largest_free(), c.largest);
        }
        const std::uint32_t before = heap.in_use();
        EXPECT_EQ(fw::BUF_Init(16384, 131072), c.size);
        EXPECT_EQ(fw::BUF_GetSize(), c.size);
        EXPECT_EQ(heap.in_use() - before, static_cast<std::uint32_t>(c.size) + 16) << "one block of that size";
        const auto at = rig.b().machine().pointers().far_of(storage());
        char want[64];
        std::snprintf(want, sizeof want, "BUF_Init: allocated %dkb at %04X:%04X.\n", c.size / 1024, at.seg, at.off);
        EXPECT_EQ(rig.console(), want);
        EXPECT_EQ(fw::BUF_GetCount(), 0);
        EXPECT_EQ(fw::BUF_GetFreeBytes(), c.size);
        EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_IDLE);
    }
}

TEST(BufInit, FailureIsReportedWithTheSmallestSizeAsked) {
    struct Case {
        const char* name;
        std::uint32_t largest;
        std::int32_t minsize, maxsize;
        const char* message;
    };
    const Case cases[] = {
        {"heap too small", 16368, 16384, 131072, "BUF_Init: couldn't allocate at least 16384 bytes.\n"},
        // 16384 would fit: only sizes from maxsize down are ever tried.
        {"maxsize below minsize", 131072, 20000, 16384, "BUF_Init: couldn't allocate at least 20000 bytes.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        board::FarHeap& heap = rig.b().machine().heap();
        ASSERT_NE(heap.allocate(heap.size() - c.largest - 2 * board::FarHeap::kParagraph), nullptr);
        ASSERT_EQ(heap.largest_free(), c.largest);
        const std::uint32_t before = heap.in_use();
        EXPECT_EQ(fw::BUF_Init(c.minsize, c.maxsize), 0);
        EXPECT_EQ(fw::BUF_GetSize(), 0);
        EXPECT_EQ(heap.in_use(), before);
        EXPECT_EQ(rig.console(), c.message);
    }
}

// A ring set up again starts as the first one did, whatever the last one left: idle,
// empty, read from offset 0, and a starved feed restarts only once 2048 bytes are stored.
TEST(BufInit, EveryRingStartsAfresh) {
    Feed rig(1000);
    move_head_to(rig, 900);
    fw::BUF_Play();
    fw::BUF_SetThreshold(1000000);
    write(50);
    ASSERT_EQ(fw::BUF_GetState(), BUF_STATE_STARVED);

    ASSERT_EQ(fw::BUF_Init(16384, 16384), 16384);
    expect_idle_and_empty();
    TransferLog log(rig);
    fw::BUF_Play();
    write(2047);
    EXPECT_TRUE(log.starts.empty()) << "below the threshold";
    write(1);
    EXPECT_EQ(log.starts, (Starts{{0, 2048}}));
}

// Without storage every operation is harmless: nothing is lent, nothing is sent.
TEST(BufInit, WithoutStorageNothingIsLentOrSent) {
    Rig rig([](board::BoardOptions& o) { o.heap_kb = 16; });
    fw::VS_Init(15000000);
    TransferLog log(rig);
    const std::uint64_t bytes = rig.chip().bytes();
    ASSERT_EQ(fw::BUF_Init(16384, 131072), 0);

    std::int8_t sentinel = 0;
    std::int8_t *b1 = &sentinel, *b2 = &sentinel;
    std::int32_t l1 = -1, l2 = -1;
    fw::BUF_Lock(-1, 100, &b1, &l1, &b2, &l2);
    EXPECT_EQ(b1, nullptr);
    EXPECT_EQ(l1, 0);
    EXPECT_EQ(b2, nullptr);
    EXPECT_EQ(l2, 0);
    std::int32_t play = -1, wpos = -1;
    fw::BUF_GetPositions(&play, &wpos);
    EXPECT_EQ(play, 0);
    EXPECT_EQ(wpos, 0);
    EXPECT_EQ(fw::BUF_GetFreeBytes(), 0);
    fw::BUF_Unlock(0);
    const char data[10] = {};
    EXPECT_EQ(fw::BUF_Write(data, sizeof data), 0);
    fw::BUF_Play();
    EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_STARVED);
    fw::BUF_Flush();
    fw::BUF_Clear();
    fw::BUF_Done();
    EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_IDLE);
    EXPECT_TRUE(log.starts.empty());
    EXPECT_EQ(rig.chip().bytes(), bytes);
    EXPECT_LT(rig.b().machine().seconds(), 0.1) << "no wait ran into its time limit";
}

// --- spans --------------------------------------------------------------------------

TEST(BufLock, SpansFromTheWritePositionOrAnOffset) {
    struct Case {
        std::int32_t offset, length;
        long off1;  // -1: null
        std::int32_t len1;
        long off2;
        std::int32_t len2;
    };
    // Size 1000, read position 900, 50 bytes stored: the write position is 950.
    const Case cases[] = {
        {-1, 200, 950, 50, 0, 150},    {-1, 50, 950, 50, -1, 0},
        {-1, 0, 950, 0, -1, 0},        {-1, 5000, 950, 50, 0, 950},  // cut to the size
        {0, 1000, 0, 1000, -1, 0},     {0, 1001, 0, 1000, -1, 0},
        {999, 2, 999, 1, 0, 1},        {1200, 100, 200, 100, -1, 0},  // offsets wrap at the size
        {2950, 100, 950, 50, 0, 50},   {-2, 10, 998, 2, 0, 8},        // other negative offsets count back from the end
        {-1500, 100, 500, 100, -1, 0},
    };
    Feed rig(1000);
    move_head_to(rig, 900);
    write(50);
    ASSERT_EQ(fw::BUF_GetState(), BUF_STATE_IDLE);
    std::int8_t* const base = storage();
    auto at = [&](long off) { return off < 0 ? nullptr : base + off; };

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", length " << c.length);
        std::int8_t *b1 = nullptr, *b2 = base + 3;
        std::int32_t l1 = -1, l2 = -1;
        fw::BUF_Lock(c.offset, c.length, &b1, &l1, &b2, &l2);
        EXPECT_EQ(b1, at(c.off1));
        EXPECT_EQ(l1, c.len1);
        EXPECT_EQ(b2, at(c.off2));
        EXPECT_EQ(l2, c.len2);

        // Without a second span asked for, the first is the same and nothing else is written.
        std::int8_t* sentinel = base + 7;
        std::int32_t l2s = 77;
        b1 = nullptr;
        fw::BUF_Lock(c.offset, c.length, &b1, &l1, nullptr, nullptr);
        EXPECT_EQ(b1, at(c.off1));
        EXPECT_EQ(l1, c.len1);
        fw::BUF_Lock(c.offset, c.length, &b1, &l1, &sentinel, nullptr);
        fw::BUF_Lock(c.offset, c.length, &b1, &l1, nullptr, &l2s);
        EXPECT_EQ(sentinel, base + 7);
        EXPECT_EQ(l2s, 77);
    }
    std::int32_t play = -1, wpos = -1;
    fw::BUF_GetPositions(&play, &wpos);
    EXPECT_EQ(play, 900) << "lending moves nothing";
    EXPECT_EQ(wpos, 950);
    EXPECT_EQ(fw::BUF_GetCount(), 50);
    fw::BUF_GetPositions(nullptr, nullptr);
}

TEST(BufUnlock, CommittingMoreThanTheFreeSpaceEndsTheProgram) {
    struct Case {
        std::int32_t stored, commit;
        bool trips;
    };
    for (const Case c : {Case{0, 1001, true}, Case{600, 401, true}, Case{600, 400, false}, Case{0, 1000, false}}) {
        SCOPED_TRACE(testing::Message() << c.stored << " stored, " << c.commit << " committed");
        Rig rig;
        ASSERT_EQ(fw::BUF_Init(1000, 1000), 1000);
        fw::BUF_Unlock(c.stored);
        testing::internal::CaptureStderr();
        int status = -1;
        try {
            fw::BUF_Unlock(c.commit);
        } catch (const board::RunEnded& e) {
            status = e.status;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.trips) {
            EXPECT_EQ(status, 3);
            EXPECT_THAT(err, MatchesRegex("Assertion failed: ok, file src\\\\tk\\\\mpbuf, line [0-9]+\n"
                                          "Abnormal program termination\n"));
            EXPECT_EQ(fw::BUF_GetCount(), c.stored + c.commit) << "the count was raised before the check";
        } else {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(err, "");
            EXPECT_EQ(fw::BUF_GetFreeBytes(), 1000 - c.stored - c.commit);
        }
    }
}

// BUF_Write copies what fits from the write position on, across the end of the storage.
TEST(BufWrite, TakesWhatFitsInRingOrder) {
    struct Case {
        const char* name;
        std::int32_t head, stored;
        std::uint16_t length, taken;
    };
    // Size 1000.
    const Case cases[] = {
        {"within one span", 900, 50, 30, 30},
        {"across the end", 900, 50, 200, 200},
        {"cut to the free space", 900, 50, 2000, 950},
        {"the whole ring", 0, 0, 1000, 1000},
        {"a full ring", 0, 1000, 10, 0},
        {"nothing", 900, 50, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed rig(1000);
        if (c.head > 0) move_head_to(rig, c.head);
        write(c.stored);
        std::vector<std::uint8_t> src(c.length);
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7 + 1);
        EXPECT_EQ(fw::BUF_Write(src.data(), c.length), c.taken);
        EXPECT_EQ(fw::BUF_GetCount(), c.stored + c.taken);
        EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_IDLE);
        std::int8_t *b1 = nullptr, *b2 = nullptr;
        std::int32_t l1 = 0, l2 = 0;
        fw::BUF_Lock((c.head + c.stored) % 1000, c.taken, &b1, &l1, &b2, &l2);
        const auto* u1 = reinterpret_cast<const std::uint8_t*>(b1);
        const auto* u2 = reinterpret_cast<const std::uint8_t*>(b2);
        std::vector<std::uint8_t> ring(u1, u1 + l1);
        if (u2) ring.insert(ring.end(), u2, u2 + l2);
        EXPECT_EQ(ring, std::vector<std::uint8_t>(src.begin(), src.begin() + c.taken))
            << "the first bytes, in ring order";
    }
}

// --- the feed -----------------------------------------------------------------------

TEST(BufPlay, EmptyBufferStarvesAndStartsNothing) {
    Feed rig;
    TransferLog log(rig);
    fw::BUF_Play();
    EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_STARVED);
    fw::RTX_Sleep_Time(10);
    EXPECT_TRUE(log.starts.empty());
    EXPECT_FALSE(rig.dma_running());
}

TEST(BufPlay, WhileATransferRunsOnlyTheChainIsWantedAgain) {
    Feed rig;
    TransferLog log(rig);
    write(3000);
    fw::BUF_Play();
    ASSERT_EQ(log.starts, (Starts{{0, 2048}}));
    fw::BUF_Stop();
    ASSERT_EQ(fw::BUF_GetState(), BUF_STATE_STOPPING);
    ASSERT_TRUE(rig.dma_running());
    fw::BUF_Play();
    EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_PLAYING);
    EXPECT_EQ(log.starts, (Starts{{0, 2048}})) << "no second transfer while one runs";
    drain(rig);
    EXPECT_EQ(log.starts, (Starts{{0, 2048}, {2048, 952}})) << "the completion chains again";
    EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_STARVED);
    EXPECT_EQ(fw::BUF_GetCount(), 0);
}

TEST(BufUnlock, RestartsAStarvedFeedOnceTheThresholdIsStored) {
    struct Case {
        const char* name;
        bool starved;         // else idle
        std::int32_t stored;  // while the threshold is out of reach
        std::int32_t commit;  // with the threshold back at 2048
        bool starts;
    };
    const Case cases[] = {
        {"nothing committed, threshold already stored", true, 3000, 0, true},
        {"one byte short", true, 2047, 0, false},
        {"reaching it exactly", true, 2047, 1, true},
        {"idle is never restarted", false, 3000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed rig;
        TransferLog log(rig);
        if (c.starved) fw::BUF_Play();
        fw::BUF_SetThreshold(1000000);
        write(c.stored);
        ASSERT_TRUE(log.starts.empty());
        fw::BUF_SetThreshold(2048);
        write(c.commit);
        EXPECT_EQ(log.starts.size(), c.starts ? 1u : 0u);
        EXPECT_EQ(fw::BUF_GetState(), c.starts ? BUF_STATE_PLAYING : c.starved ? BUF_STATE_STARVED : BUF_STATE_IDLE);
    }
}

TEST(BufPlay, ATransferTakesAtMost2048Bytes) {
    struct Case {
        std::int32_t stored;
        Starts starts;
    };
    const Case cases[] = {
        {2047, {{0, 2047}}},
        {2048, {{0, 2048}}},
        {2049, {{0, 2048}, {2048, 1}}},
        {4097, {{0, 2048}, {2048, 2048}, {4096, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Feed rig;
        TransferLog log(rig);
        const std::uint64_t before = rig.chip().bytes();
        write(c.stored);
        fw::BUF_Play();
        drain(rig);
        EXPECT_EQ(log.starts, c.starts);
        EXPECT_EQ(rig.chip().bytes() - before, static_cast<std::uint64_t>(c.stored));
        EXPECT_EQ(fw::BUF_GetCount(), 0);
    }
}

TEST(BufPlay, ATransferNeverWrapsTheEndOfTheStorage) {
    Feed rig;
    move_head_to(rig, 16384 - 5);
    fw::VS_Reset();  // the chip counts afresh from here: its two zero bytes, then the data
    TransferLog log(rig);
    const auto data = write(3000);
    std::int32_t wpos = -1;
    fw::BUF_GetPositions(nullptr, &wpos);
    EXPECT_EQ(wpos, 2995) << "the write position wraps at the end too";
    fw::BUF_Play();
    drain(rig);
    EXPECT_EQ(log.starts, (Starts{{16379, 5}, {0, 2048}, {2048, 947}}));
    std::vector<std::uint8_t> sent(2, 0);
    sent.insert(sent.end(), data.begin(), data.end());
    EXPECT_EQ(rig.chip().bytes(), sent.size());
    EXPECT_EQ(rig.chip().digest(), testlib::fnv1a64(sent.data(), sent.size())) << "ring order";
    std::int32_t play = -1;
    fw::BUF_GetPositions(&play, nullptr);
    EXPECT_EQ(play, 2995);
}

// A one-byte transfer is over within the port accesses that start it, so its
// completion runs before BUF_Play returns.
TEST(BufPlay, ATransferThatCompletesAtOnceKeepsTheChain) {
    struct Case {
        std::int32_t stored;
        Starts at_return;
        int state;
    };
    const Case cases[] = {
        {1, Starts{{16383, 1}}, BUF_STATE_STARVED},
        {3000, Starts{{16383, 1}, {0, 2048}}, BUF_STATE_PLAYING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Feed rig;
        move_head_to(rig, 16383);
        write(c.stored);
        TransferLog log(rig);
        const std::uint64_t before = rig.chip().bytes();
        fw::BUF_Play();
        EXPECT_EQ(log.starts, c.at_return);
        EXPECT_EQ(fw::BUF_GetState(), c.state);
        EXPECT_EQ(rig.dma_running(), c.state == BUF_STATE_PLAYING) << "playing exactly while a transfer runs";
        drain(rig);
        EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_STARVED);
        EXPECT_EQ(fw::BUF_GetCount(), 0);
        EXPECT_EQ(rig.chip().bytes() - before, static_cast<std::uint64_t>(c.stored));
    }
}

TEST(BufStop, ClearWaitsForTheRunningTransferAndNothingFollowsIt) {
    Feed rig;
    TransferLog log(rig);
    write(3000);
    const std::uint64_t before = rig.chip().bytes();
    fw::BUF_Play();
    fw::BUF_Stop();
    ASSERT_EQ(fw::BUF_GetState(), BUF_STATE_STOPPING);
    ASSERT_TRUE(rig.dma_running());
    fw::BUF_Clear();
    EXPECT_FALSE(rig.dma_running());
    EXPECT_EQ(rig.chip().bytes() - before, 2048u) << "the whole transfer went out";
    expect_idle_and_empty();
    fw::RTX_Sleep_Time(50);
    EXPECT_EQ(log.starts, (Starts{{0, 2048}}));
    EXPECT_EQ(rig.chip().bytes() - before, 2048u);
    EXPECT_EQ(rig.console().find("BUF:"), std::string::npos);
}

// The completion lands at every clock from well before BUF_Clear to inside its wait:
// whichever side of BUF_Stop it falls on, the wait ends with the transfer.
TEST(BufStop, AStopRacingTheCompletionNeverHangsTheClear) {
    Feed rig;
    TransferLog log(rig);
    for (board::Clock delay = 0; delay < 1000; ++delay) {
        SCOPED_TRACE(delay);
        log.starts.clear();
        const std::uint64_t before = rig.chip().bytes();
        write(64);
        fw::BUF_Play();
        ASSERT_EQ(log.starts.size(), 1u);
        rig.b().machine().advance(delay);
        const board::Clock t0 = rig.b().machine().now();
        fw::BUF_Clear();
        ASSERT_LT(rig.b().machine().now() - t0, rig.b().machine().clocks_for_us(1000)) << "no wait for the time limit";
        ASSERT_EQ(fw::BUF_GetState(), BUF_STATE_IDLE);
        ASSERT_FALSE(rig.dma_running());
        ASSERT_EQ(rig.chip().bytes() - before, 64u);
        ASSERT_EQ(log.starts.size(), 1u);
    }
    fw::RTX_Sleep_Time(10);
    EXPECT_EQ(log.starts.size(), 1u) << "the last completion started nothing";
    EXPECT_EQ(rig.console().find("BUF:"), std::string::npos);
}

TEST(BufFreeBytes, ARunningTransferStaysOccupiedUntilItCompletes) {
    Feed rig;
    TransferLog log(rig);
    write(3000);
    const std::uint64_t moved0 = rig.b().peripherals().units_moved(1);
    fw::BUF_Play();
    int partial = 0;
    int i = 0;
    for (; i < 1000 && log.starts.size() == 1; ++i) {
        const std::uint64_t moved = rig.b().peripherals().units_moved(1) - moved0;
        if (moved > 0 && moved < 2048) {
            ++partial;
            ASSERT_EQ(fw::BUF_GetFreeBytes(), 16384 - 3000) << moved << " bytes of the transfer out";
        }
        rig.b().machine().advance(500);
    }
    ASSERT_LT(i, 1000) << "the first transfer never completed";
    EXPECT_GT(partial, 5) << "sampled inside the transfer";
    EXPECT_EQ(fw::BUF_GetFreeBytes(), 16384 - 3000 + 2048) << "released at its completion";
}

// With the chip's input full, a running transfer goes out at the stream's own rate:
// 2 KiB take about two seconds at 8 kbit/s, and the wait must not take that for a fault.
TEST(BufClear, WaitsForATransferOfTheSlowestStream) {
    struct Case {
        int rate, kbps;
    };
    for (const Case c : {Case{8000, 8}, Case{32000, 32}, Case{44100, 128}}) {
        SCOPED_TRACE(testing::Message() << c.kbps << " kbit/s");
        tonegen::Track t;
        t.seconds = 12.0;
        t.sample_rate = c.rate;
        t.channels = 1;
        t.bitrate_kbps = c.kbps;
        const auto file = tonegen::encode_mp3(t);
        Feed rig;
        TransferLog log(rig);
        std::int8_t *b1 = nullptr, *b2 = nullptr;
        std::int32_t l1 = 0, l2 = 0;
        fw::BUF_Lock(-1, static_cast<std::int32_t>(std::min<std::size_t>(file.size(), 16384)), &b1, &l1, &b2, &l2);
        std::memcpy(b1, file.data(), static_cast<std::size_t>(l1));
        fw::BUF_Unlock(l1);
        fw::BUF_Play();
        // Right after a completion: a whole transfer is still to go.
        ASSERT_TRUE(testlib::wait_until([&] { return log.starts.size() >= 3; }, 10000, [] { fw::RTX_Sleep_Time(1); }));
        ASSERT_EQ(rig.chip().sample_rate(), c.rate) << "the chip decodes the stream";
        ASSERT_GE(rig.chip().fifo_fill(), 2048u - Vs1001Chip::kRequestRoom) << "the chip's input is full";
        ASSERT_TRUE(rig.dma_running());
        fw::BUF_Clear();
        EXPECT_EQ(rig.console().find("BUF:"), std::string::npos);
        EXPECT_FALSE(rig.dma_running());
        unsigned sent = 0;
        for (const auto& s : log.starts) sent += s.second;
        EXPECT_EQ(rig.chip().bytes(), 2u + sent) << "every transfer went out whole";
    }
}

// A decoder that stopped asking for data holds a transfer for ever; the waits give up.
TEST(BufClear, ADecoderThatStoppedTakingDataIsGivenUp) {
    struct Case {
        const char* name;
        std::function<void(board::BoardOptions&)> tweak;
        bool silent_mid_stream;
        bool done;  // BUF_Done, else BUF_Clear
    };
    auto never = [](board::BoardOptions& o) { o.decoder_fault = "never-requests"; };
    const Case cases[] = {
        {"never-requests, BUF_Clear", never, false, false},
        {"never-requests, BUF_Done", never, false, true},
        {"silent mid-stream, BUF_Clear", {}, true, false},
        {"silent mid-stream, BUF_Done", {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed rig(16384, c.tweak);
        const std::uint32_t heap = rig.b().machine().heap().in_use();
        write(16384);
        fw::BUF_Play();
        if (c.silent_mid_stream) {
            fw::RTX_Sleep_Time(3);
            ASSERT_LT(fw::BUF_GetCount(), 16384) << "some transfers went out";
            ASSERT_TRUE(rig.chip().inject_fault("decoder-silent"));
            fw::RTX_Sleep_Time(5);
        }
        ASSERT_TRUE(rig.dma_running());
        const std::string before = rig.console();
        const double t0 = rig.b().machine().seconds();
        if (c.done)
            fw::BUF_Done();
        else
            fw::BUF_Clear();
        const double waited = rig.b().machine().seconds() - t0;
        EXPECT_EQ(rig.console().substr(before.size()), kAbandoned);
        EXPECT_GT(waited, 0.5);
        EXPECT_LT(waited, 5.0);
        EXPECT_FALSE(rig.dma_running());
        EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_IDLE);
        if (c.done) {
            EXPECT_EQ(fw::BUF_GetSize(), 0);
            EXPECT_EQ(heap - rig.b().machine().heap().in_use(), 16384u + 16) << "the storage goes back";
        } else {
            EXPECT_EQ(fw::BUF_GetCount(), 0);
            EXPECT_EQ(fw::BUF_GetSize(), 16384);
        }
    }
}

// BUF_Flush plays out everything stored, below the restart threshold too, and ends idle.
TEST(BufFlush, PlaysOutEverythingStoredAndEndsIdle) {
    struct Case {
        const char* name;
        bool starved;  // else idle
        std::int32_t stored;
        Starts starts;
    };
    const Case cases[] = {
        {"a starved feed below the threshold", true, 100, {{0, 100}}},
        {"an idle ring", false, 3000, {{0, 2048}, {2048, 952}}},
        {"nothing stored", false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A flush that never sees the feed starve would wait for ever: the time limit ends it.
        Feed rig(16384, [](board::BoardOptions& o) { o.max_seconds = 30; });
        TransferLog log(rig);
        if (c.starved) fw::BUF_Play();
        write(c.stored);
        ASSERT_TRUE(log.starts.empty());
        const std::uint64_t before = rig.chip().bytes();
        fw::BUF_Flush();
        EXPECT_EQ(log.starts, c.starts);
        EXPECT_EQ(rig.chip().bytes() - before, static_cast<std::uint64_t>(c.stored));
        EXPECT_EQ(fw::BUF_GetCount(), 0);
        EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_IDLE);
        EXPECT_FALSE(rig.dma_running());
    }
}

// BUF_Done lets a running transfer end and starts nothing after it; with no transfer
// running it returns at once. Either way the storage goes back.
TEST(BufDone, EndsTheFeedAndGivesTheStorageBack) {
    struct Case {
        const char* name;
        std::int32_t stored;
        bool play;
        Starts starts;
    };
    const Case cases[] = {
        {"a transfer running", 3000, true, {{0, 2048}}},
        {"starved", 0, true, {}},
        {"idle with bytes stored", 3000, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed rig;
        TransferLog log(rig);
        const std::uint32_t heap = rig.b().machine().heap().in_use();
        const std::uint64_t before = rig.chip().bytes();
        write(c.stored);
        if (c.play) fw::BUF_Play();
        const double t0 = rig.b().machine().seconds();
        fw::BUF_Done();
        EXPECT_LT(rig.b().machine().seconds() - t0, 0.1) << "no wait for the time limit";
        EXPECT_EQ(rig.console().find("BUF:"), std::string::npos);
        EXPECT_FALSE(rig.dma_running());
        EXPECT_EQ(fw::BUF_GetState(), BUF_STATE_IDLE);
        EXPECT_EQ(fw::BUF_GetSize(), 0);
        EXPECT_EQ(heap - rig.b().machine().heap().in_use(), 16384u + 16);
        fw::RTX_Sleep_Time(50);
        EXPECT_EQ(log.starts, c.starts);
        unsigned sent = 0;
        for (const auto& s : c.starts) sent += s.second;
        EXPECT_EQ(rig.chip().bytes() - before, sent) << "the running transfer went out whole";
    }
}

// The task masks interrupts only around its accesses to the shared counters: a call
// that returned with them masked would hold the completion of the running transfer.
TEST(BufMask, EveryCallOfTheTaskReturnsWithInterruptsEnabled) {
    Feed rig(1000, [](board::BoardOptions& o) { o.max_seconds = 30; });
    std::int32_t a = 0, b = 0;
    std::int8_t *p1 = nullptr, *p2 = nullptr;
    const char data[300] = {};
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"BUF_Write", [&] { fw::BUF_Write(data, sizeof data); }},
        {"BUF_GetCount", [] { fw::BUF_GetCount(); }},
        {"BUF_GetFreeBytes", [] { fw::BUF_GetFreeBytes(); }},
        {"BUF_GetPositions", [&] { fw::BUF_GetPositions(&a, &b); }},
        {"BUF_Lock", [&] { fw::BUF_Lock(-1, 100, &p1, &a, &p2, &b); }},
        {"BUF_Unlock", [] { fw::BUF_Unlock(100); }},
        {"BUF_Play", [] { fw::BUF_Play(); }},
        {"BUF_Stop", [] { fw::BUF_Stop(); }},
        {"BUF_Clear", [] { fw::BUF_Clear(); }},
        {"BUF_Flush", [] { fw::BUF_Flush(); }},
        {"BUF_Done", [] { fw::BUF_Done(); }},
    };
    for (const auto& [name, call] : calls) {
        ASSERT_TRUE(rig.b().machine().interrupts().enabled());
        call();
        EXPECT_TRUE(rig.b().machine().interrupts().enabled()) << name;
        rig.b().machine().interrupts().set_enabled(true);
    }
}

// --- with the player ----------------------------------------------------------------

// The real program on a board whose decoder keeps every stream's record.
struct Played {
    testlib::RunResult run;
    std::vector<Vs1001Chip::StreamRecord> streams;  // one per decoder reset, and the last
};

Played play(board::BoardOptions o, const std::string& script) {
    Played p;
    o.max_seconds = 60;  // a fault that keeps a track going ends the run, not the test
    p.run = testlib::run_player(o, script, {}, [&](board::Board& b) {
        b.part<board::Vs1001Chip>().capture_pcm(4000000);
        b.part<board::Vs1001Chip>().on_stream_end([&](const Vs1001Chip::StreamRecord& s) { p.streams.push_back(s); });
    });
    return p;
}

board::BoardOptions library(const testlib::Tables& t, double seconds, unsigned heap_kb) {
    board::BoardOptions o = testlib::test_options();
    o.heap_kb = heap_kb;
    testlib::write_tables(o.drive_b, t);
    testlib::write_music(o.drive_c, t, seconds);
    return o;
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Start-up takes about 2 KiB of the heap before BUF_Init (table streams and records,
// the decoder's zero block): 56 KiB leaves a largest block between 48 and 64 KiB.
TEST(BufWithThePlayer, A48KiBBufferPlaysEveryTrackWhole) {
    const auto t = testlib::tree({{"", 2}});
    const auto opts = library(t, 4.0, 56);
    // The key comes while the first track plays again: both have been played whole.
    const Played p = play(opts, "8.6 key x\n");
    EXPECT_EQ(p.run.status, 0) << p.run.ended;
    EXPECT_THAT(p.run.console, ContainsRegex("\nBUF_Init: allocated 48kb at [0-9A-F]{4}:[0-9A-F]{4}\\.\n"));
    ASSERT_EQ(p.streams.size(), 4u) << "the start-up reset, then one stream per track, then the first again";
    for (std::size_t i = 0; i < t.files.size(); ++i) {
        SCOPED_TRACE(t.files[i].filename);
        const auto path = std::filesystem::path(opts.drive_c) / t.files[i].filename;
        std::vector<std::uint8_t> sent(2, 0);
        const auto file = file_bytes(path);
        ASSERT_GT(file.size(), 49152u) << "the track outgrows the buffer";
        sent.insert(sent.end(), file.begin(), file.end());
        // The track's bytes in order; anything after them (pushing its end through) is zeros.
        const auto& s = p.streams[i + 1];
        ASSERT_GE(s.bytes, sent.size());
        sent.resize(s.bytes, 0);
        EXPECT_EQ(s.digest, testlib::fnv1a64(sent.data(), sent.size()));
        // What was decoded is the start of an independent decode; only what still sat in
        // the chip's input (at most 2 KiB, five frames here) is cut by the next reset.
        const testlib::Pcm want = testlib::reference_decode(path);
        ASSERT_LE(s.pcm.size(), want.samples.size());
        EXPECT_GE(s.pcm.size() + 5 * 1152 * 2, want.samples.size());
        EXPECT_TRUE(std::equal(s.pcm.begin(), s.pcm.end(), want.samples.begin()));
    }
}

TEST(BufWithThePlayer, WithoutStorageThePlayerSaysSoAndEnds) {
    const auto t = testlib::tree({{"", 2}});
    const Played p = play(library(t, 0.4, 16), "30 power off\n");
    EXPECT_EQ(p.run.ended, "");
    EXPECT_EQ(p.run.status, 255);
    EXPECT_LT(p.run.seconds, 0.5) << "it ends by itself, at once";
    EXPECT_EQ(p.run.console, "Total files in database: 2\n"
                             "SCI_Init(): initializing VS1001..\n"
                             "BUF_Init: couldn't allocate at least 16384 bytes.\n"
                             "No memory for the ring buffer, nothing can be played.\n");
    for (const auto& s : p.streams) EXPECT_EQ(s.bytes, 2u) << "no stream byte beyond a reset's zeros";
}

}  // namespace
