// Virtual time, interrupt delivery and the script's events, seen through the
// program's binding calls on a board built in the test.
// The program's headers come first: the runtime's assert gives way to the host's below.
#include "clib/clib.h"
#include "clib/rtos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

using board::Board;
using board::Clock;
using testing::HasSubstr;
namespace cost = board::cost;

constexpr std::uint16_t kFreePort = 0x0300;  // nothing claims it: reads float, writes vanish

// The tests that state clocks as plain numbers rely on the default of 20 MHz, where 0.25 s is
// 5'000'000 clocks.
board::BoardOptions options(const std::string& script = "", double mhz = 20.0) {
    board::BoardOptions o = testlib::test_options(script);
    o.cpu_mhz = mhz;
    return o;
}

// Rounded to whole clocks, so it is exact only for a clock of whole kilohertz: 7.5 MHz gives 7500.
// At 7.3728 MHz it would give 7373 for 7372.8 and be 200 clocks off after a second, which is why
// the test of that clock does not use it.
Clock clocks_per_ms(double mhz) { return static_cast<Clock>(std::llround(mhz * 1000.0)); }

// --- what handlers saw --------------------------------------------------------------

struct Entry {
    int vec;
    // The interrupt flag as the handler found it; a delivery clears it, so false is expected.
    bool if_on;
    Clock at;
    bool operator==(const Entry&) const = default;
};
// Global because a handler takes no arguments and has no other place to leave what it saw. A test
// that builds several boards clears it for each.
std::vector<Entry> g_log;
// The handler that each vector held before install(), by vector number; acking_isr calls it to
// finish the interrupt.
board::Isr g_old[256];

// Reads flag and clock through the current board, so it must run while a board exists, as it does
// inside a handler.
void note(int v) {
    Board& b = Board::current();
    g_log.push_back({v, b.machine().interrupts().enabled(), b.machine().now()});
}

// The vector is a template argument because a handler gets none at run time. The log entry comes
// first, so it shows the state on entry and not what the platform's handler leaves.
template <int V>
void acking_isr() {
    note(V);
    g_old[V]();  // the platform's handler acknowledges the source
}

// Leaves its source in service, which holds back that source and those of lower priority until the
// test itself sends the EOI.
template <int V>
void silent_isr() {
    note(V);  // never acknowledges
}

// The old handler is saved before the new one goes in. Calling this twice for a vector on one
// board would save the test's own handler as the old one, and acking_isr would then call itself
// without end.
template <int V>
void install(fw::ISR isr) {
    g_old[V] = fw::getvect(V);
    fw::setvect(V, isr);
}

std::vector<int> vectors_seen() {
    std::vector<int> v;
    for (const auto& e : g_log) v.push_back(e.vec);
    return v;
}

// Clears the log before each test, as it outlives the boards. g_old is not cleared: install()
// fills the entry that a test needs.
class Interrupts : public testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
};

struct Call {
    const char* name;
    std::function<void()> run;
};

// Calls that each let virtual time pass and so are points where an interrupt can be taken. The
// port calls use the unclaimed port, so they have no effect besides their time.
const std::vector<Call>& binding_calls() {
    static const std::vector<Call> calls = {
        {"inport", [] { fw::inport(kFreePort); }},
        {"outport", [] { fw::outport(kFreePort, 0x1234); }},
        {"inportb", [] { fw::inportb(kFreePort); }},
        {"outportb", [] { fw::outportb(kFreePort, 0x12); }},
        {"cpu_Relax", [] { fw::cpu_Relax(); }},
        {"cpu_Loop", [] { fw::cpu_Loop(10, 7); }},
        {"RTX_Sleep_Time", [] { fw::RTX_Sleep_Time(3); }},
        {"kbhit", [] { fw::kbhit(); }},
    };
    return calls;
}

// The interrupt is raised while masked and must survive every call until enable(). It is then
// taken by the first call after that, here at the end of the port access, because no device has an
// event inside it.
TEST_F(Interrupts, MaskedSourceWaitsForTheFirstCallAfterUnmasking) {
    Board b(options());
    install<0x40>(&acking_isr<0x40>);
    fw::disable();
    b.machine().interrupts().raise(0x40);
    for (const auto& c : binding_calls()) {
        c.run();
        EXPECT_TRUE(g_log.empty()) << "delivered while masked, in " << c.name;
    }
    EXPECT_TRUE(b.machine().interrupts().pending(0x40));
    fw::enable();
    EXPECT_TRUE(g_log.empty()) << "enable() itself must not deliver";

    const Clock before = b.machine().now();
    fw::inport(kFreePort);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], (Entry{0x40, false, before + cost::kPortAccess}));
    EXPECT_TRUE(b.machine().interrupts().enabled()) << "the flag comes back with the return from the handler";
    EXPECT_FALSE(b.machine().interrupts().pending(0x40));
    EXPECT_FALSE(b.machine().interrupts().in_service(0x40));

    // Going through all calls again shows that the handler's acknowledgement cleared the request:
    // nothing is delivered a second time.
    for (const auto& c : binding_calls()) c.run();
    EXPECT_EQ(g_log.size(), 1u) << "one raise, one delivery";
}

// Each call gets its own board and a request that is already waiting, so the call alone must
// deliver it, later than its start and no later than its end.
TEST_F(Interrupts, EveryTimedCallDeliversOnceWithinItsOwnSpan) {
    for (const auto& c : binding_calls()) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        Board b(options());
        install<0x41>(&acking_isr<0x41>);
        fw::disable();
        b.machine().interrupts().raise(0x41);
        fw::enable();
        const Clock before = b.machine().now();
        c.run();
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_FALSE(g_log[0].if_on);
        EXPECT_GT(g_log[0].at, before);
        EXPECT_LE(g_log[0].at, b.machine().now());
        EXPECT_TRUE(b.machine().interrupts().enabled());
    }
}

// A device with one event, at a clock given.
class OneEvent final : public board::Device {
public:
    // The test sets the clock before it adds the device to the machine. Alarm below is moved after
    // it was added and therefore has to tell the schedule.
    void at(Clock when) { at_ = when; }
    // Once reached, the event is set to kNever; otherwise next_event() would go on naming a clock
    // that has passed.
    void advance_to(Clock now) override {
        if (now >= at_) at_ = board::kNever;
    }
    Clock next_event() const override { return at_; }

private:
    Clock at_ = board::kNever;
};

// An interrupt let through by enable() is taken at a step of the board's hardware within
// the next call, or at its end: a step of the run around the board (the script, a
// person's input at the panel) is no such point. Otherwise a session driven at the panel,
// whose steps come every 10 ms, would take an interrupt elsewhere than its replay from a
// script, which has no such steps.
TEST_F(Interrupts, AStepOfTheRunIsNoPointToTakeAnInterruptAt) {
    // The same device is added once as hardware and once as part of the run; only the kind
    // differs, so the clock of the delivery shows what the kind does.
    for (const auto kind : {board::Machine::Kind::Hardware, board::Machine::Kind::Run}) {
        const bool hardware = kind == board::Machine::Kind::Hardware;
        SCOPED_TRACE(hardware ? "a device of the board" : "a part of the run");
        g_log.clear();
        OneEvent inside;  // outlives the board, which steps it to the end
        Board b(options());
        install<0x43>(&acking_isr<0x43>);
        // Half a port access from now, so that the event falls inside the inport call below.
        inside.at(b.machine().now() + cost::kPortAccess / 2);
        b.machine().add_device(&inside, kind);
        fw::disable();
        b.machine().interrupts().raise(0x43);
        fw::enable();
        const Clock before = b.machine().now();
        fw::inport(kFreePort);
        ASSERT_EQ(g_log.size(), 1u);
        // As hardware the device's step is where the interrupt is taken, halfway through the call;
        // as part of the run it is passed over and the interrupt waits for the call's end.
        EXPECT_EQ(g_log[0].at, hardware ? before + cost::kPortAccess / 2 : before + cost::kPortAccess);
    }
}

// An emptied vector holds no handler: its interrupt, taken, ends the run in a board
// fault (the processor would jump to address 0). Emptied and filled again before its
// source comes, it is harmless.
TEST_F(Interrupts, TakenWithNoHandlerInItsVectorIsABoardFault) {
    for (const auto& c : binding_calls()) {
        SCOPED_TRACE(c.name);
        Board b(options());
        fw::setvect(0x42, nullptr);
        fw::disable();
        b.machine().interrupts().raise(0x42);
        // The empty vector does no harm by itself: while masked, the interrupt stays pending and
        // the call returns as usual.
        EXPECT_NO_THROW(c.run()) << "masked, it is not taken";
        fw::enable();
        try {
            // Now the same request is taken within the call, so the fault must come out of the
            // call and not out of enable() before it.
            c.run();
            ADD_FAILURE() << "taken with no handler, and the run went on";
        } catch (const board::BoardFault& e) {
            EXPECT_STREQ(e.what(), "interrupt 0x42 taken with no handler in its vector");
        }
    }
    Board b(options());
    // Written out instead of install(), which would read the vector after it was emptied and save
    // a null handler for acking_isr to call. No enable() is needed: a new board starts with
    // interrupts on.
    g_old[0x42] = fw::getvect(0x42);
    fw::setvect(0x42, nullptr);
    fw::setvect(0x42, &acking_isr<0x42>);
    b.machine().interrupts().raise(0x42);
    fw::cpu_Relax();
    EXPECT_EQ(vectors_seen(), std::vector<int>{0x42});
}

// Raised as 0x30, 0x10, 0x20 so that neither the order of raising nor its reverse gives the
// expected result: the lower number goes first. One call delivers all three, each with the flag
// off.
TEST_F(Interrupts, PendingSourcesRunInPriorityOrder) {
    Board b(options());
    install<0x10>(&acking_isr<0x10>);
    install<0x20>(&acking_isr<0x20>);
    install<0x30>(&acking_isr<0x30>);
    fw::disable();
    for (int v : {0x30, 0x10, 0x20}) b.machine().interrupts().raise(static_cast<std::uint8_t>(v));
    fw::enable();
    fw::cpu_Relax();
    EXPECT_EQ(vectors_seen(), (std::vector<int>{0x10, 0x20, 0x30}));
    for (const auto& e : g_log) EXPECT_FALSE(e.if_on) << e.vec;
}

// Walks one source through its states: in service without an acknowledgement, raised again behind
// itself, overtaken by a higher one, and released twice. Each step adds one entry to the log, so
// the expected lists grow from the one before.
TEST_F(Interrupts, UnacknowledgedSourceBlocksItselfAndLowerOnesOnly) {
    Board b(options());
    install<0x1F>(&acking_isr<0x1F>);
    install<0x20>(&silent_isr<0x20>);
    install<0x21>(&acking_isr<0x21>);
    auto& irq = b.machine().interrupts();

    irq.raise(0x20);
    fw::inport(kFreePort);
    ASSERT_EQ(vectors_seen(), (std::vector<int>{0x20}));
    EXPECT_TRUE(irq.in_service(0x20));

    // Two requests that must wait: the same source again and a lower one. Neither the port access
    // nor two milliseconds of sleep may let them in.
    irq.raise(0x20);
    irq.raise(0x21);
    fw::inport(kFreePort);
    fw::RTX_Sleep_Time(2);
    EXPECT_EQ(vectors_seen(), (std::vector<int>{0x20})) << "same and lower priority wait for the EOI";
    EXPECT_TRUE(irq.pending(0x20));
    EXPECT_TRUE(irq.pending(0x21));

    irq.raise(0x1F);
    fw::inport(kFreePort);
    EXPECT_EQ(vectors_seen(), (std::vector<int>{0x20, 0x1F})) << "a higher priority still comes through";

    // Frees 0x20, whose second request is still pending and goes before 0x21. silent_isr leaves it
    // in service again, so another EOI is needed below.
    irq.eoi(0x20);
    fw::inport(kFreePort);
    EXPECT_EQ(vectors_seen(), (std::vector<int>{0x20, 0x1F, 0x20})) << "0x21 waits: 0x20 is in service again";
    EXPECT_TRUE(irq.pending(0x21));

    // Names no vector: it ends the service of 0x20, the only one still open as 0x1F was
    // acknowledged by its handler, and lets 0x21 through.
    irq.eoi_nonspecific();
    fw::inport(kFreePort);
    EXPECT_EQ(vectors_seen(), (std::vector<int>{0x20, 0x1F, 0x20, 0x21}));
}

// A handler's own binding calls run with the flag cleared: no nesting.
std::vector<std::string> g_trace;
// Raises 0x08, which outranks 0x30, so only the cleared flag keeps it out during the two calls
// that follow. Its own acknowledgement comes last, after the trace is closed.
void outer_isr() {
    g_trace.push_back("outer in");
    Board::current().machine().interrupts().raise(0x08);
    fw::inport(kFreePort);
    fw::RTX_Sleep_Time(1);
    g_trace.push_back("outer out");
    g_old[0x30]();
}
void inner_isr() {
    g_trace.push_back("inner");
    g_old[0x08]();
}

// A nested delivery would put "inner" between the two outer entries. It must come after both, yet
// still within the one cpu_Relax call.
TEST_F(Interrupts, HandlerCallsDoNotNestAHigherSource) {
    g_trace.clear();
    Board b(options());
    install<0x30>(&outer_isr);
    install<0x08>(&inner_isr);
    b.machine().interrupts().raise(0x30);
    fw::cpu_Relax();
    EXPECT_EQ(g_trace, (std::vector<std::string>{"outer in", "outer out", "inner"}));
}

// A device that raises one interrupt at a given clock.
class Alarm : public board::Device {
public:
    explicit Alarm(std::uint8_t vec) : vec_(vec) {}
    void arm(Clock at) {
        at_ = at;
        Board::current().machine().schedule().changed();  // an event moved from outside its stepping
    }
    // Raises once for each arm(): the clock goes back to kNever, so later steps find nothing due.
    void advance_to(Clock now) override {
        if (now >= at_) {
            Board::current().machine().interrupts().raise(vec_);
            at_ = board::kNever;
        }
    }
    Clock next_event() const override { return at_; }

private:
    std::uint8_t vec_;
    Clock at_ = board::kNever;
};

// Runs each call twice. The first run, with the alarm at rest, measures the call's length; the
// second has the alarm go off inside that length. The handler must see exactly the alarm's clock,
// and the call must still take as long as before, so the handler itself costs no virtual time.
TEST_F(Interrupts, DeviceInterruptStopsTimeAtItsClockInsideACall) {
    struct Case {
        Call call;
        Clock offset;  // from the start of the call to the device's event
    };
    const Case cases[] = {
        {{"RTX_Sleep_Time(1000)", [] { fw::RTX_Sleep_Time(1000); }}, 5'000'123},
        {{"RTX_Sleep_Time(1)", [] { fw::RTX_Sleep_Time(1); }}, 301},
        {{"inport", [] { fw::inport(kFreePort); }}, 5},
        {{"cpu_Relax", [] { fw::cpu_Relax(); }}, 1},
        {{"cpu_Loop", [] { fw::cpu_Loop(100, 50); }}, 2345},
        {{"kbhit", [] { fw::kbhit(); }}, 199},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call.name);
        g_log.clear();
        // Declared before the board, so it is destroyed after it and the board never holds a
        // device that is gone.
        Alarm alarm(0x50);
        Board b(options());
        b.machine().add_device(&alarm);
        install<0x50>(&acking_isr<0x50>);

        Clock t = b.machine().now();
        c.call.run();
        const Clock span = b.machine().now() - t;  // the call's length without an interrupt
        // Guards the table: an offset beyond the call's end would test nothing. cpu_Loop(100, 50)
        // lasts 5000 clocks, so 2345 is well inside.
        ASSERT_GT(span, c.offset);
        ASSERT_TRUE(g_log.empty());

        t = b.machine().now();
        alarm.arm(t + c.offset);
        c.call.run();
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_EQ(g_log[0], (Entry{0x50, false, t + c.offset}));
        EXPECT_EQ(b.machine().now(), t + span) << "the call goes on to its end after the handler";
    }
}

// A device whose event is set by the program, through its port or a pin edge, not by
// its own stepping: the next calls must still stop at that event's clock.
class Timer : public board::Device, public board::PortDevice, public board::PinListener {
public:
    static constexpr std::uint16_t kPort = 0x0310;
    static constexpr unsigned kPio = 5;
    static constexpr Clock kEdgeDelay = 37;
    // Joins the machine in three roles: as a device with an event, as the owner of its port and as
    // a listener on its pin. It needs a finished board for that.
    explicit Timer(Board& b) : b_(b) {
        b.machine().add_device(this);
        b.machine().io().attach(kPort, kPort, this);
        b.machine().pins().listen(kPio, this);
    }
    void advance_to(Clock now) override {
        if (now >= at_) {
            b_.machine().interrupts().raise(0x51);
            at_ = board::kNever;
        }
    }
    Clock next_event() const override { return at_; }
    std::uint16_t in16(std::uint16_t) override { return 0; }
    // The value written is the delay in clocks, counted from the clock at the write. Unlike
    // Alarm::arm it does not tell the schedule: the board must notice by itself that a port write
    // may have moved an event.
    void out16(std::uint16_t, std::uint16_t delay) override { at_ = b_.machine().now() + delay; }
    // Counts from the clock of the edge, and like out16 leaves it to the board to look at
    // next_event() again.
    void pin_changed(unsigned, bool, Clock at) override { at_ = at + kEdgeDelay; }

private:
    Board& b_;
    Clock at_ = board::kNever;
};

TEST_F(Interrupts, AnEventSetByAPortWriteOrAPinEdgeStopsTheCallsThatFollow) {
    struct Case {
        const char* how;
        std::function<void()> set;
        Clock delay;  // from the end of the setting call
    };
    const Case cases[] = {
        {"port write", [] { fw::outport(Timer::kPort, 100); }, 100},
        {"pin edge",
         [] {
             Board::current().machine().pins().set_device_drive(Timer::kPio, true, false,
                                                                Board::current().machine().now());
         },
         Timer::kEdgeDelay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        g_log.clear();
        // Empty at first, because Timer's constructor needs the board while the object must be
        // destroyed after it.
        std::optional<Timer> timer;  // outlives the board's finish()
        Board b(options());
        timer.emplace(b);
        install<0x51>(&acking_isr<0x51>);
        for (int i = 0; i < 50; ++i) fw::inport(kFreePort);  // the board settles into its fast way
        c.set();
        // Taken after the setting call, so for the port write it also requires that the access was
        // paid for before the device saw the value.
        const Clock due = b.machine().now() + c.delay;
        while (b.machine().now() < due + 100) fw::inport(kFreePort);
        // The loop before ran 100 clocks past the due time, so a late or a repeated delivery would
        // show up here.
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_EQ(g_log[0].at, due) << "the handler ran at the first call that reached the event";
    }
}

// --- virtual time ----------------------------------------------------------------------

TEST(VirtualTime, MovesOnlyThroughBindingCallsByTheirCost) {
    const double mhz = 20.0;
    struct Case {
        Call call;
        Clock cost;
    };
    const Case cases[] = {
        {{"inport", [] { fw::inport(kFreePort); }}, cost::kPortAccess},
        {{"outport", [] { fw::outport(kFreePort, 1); }}, cost::kPortAccess},
        {{"inportb", [] { fw::inportb(kFreePort); }}, cost::kPortAccess},
        {{"outportb", [] { fw::outportb(kFreePort, 1); }}, cost::kPortAccess},
        {{"cpu_Relax", [] { fw::cpu_Relax(); }}, cost::kRelax},
        {{"cpu_Loop(7, 30)", [] { fw::cpu_Loop(7, 30); }}, 210},
        {{"kbhit", [] { fw::kbhit(); }}, cost::kConsolePoll},
        {{"RTX_Sleep_Time(0)", [] { fw::RTX_Sleep_Time(0); }}, cost::kSoftwareInt},
        {{"RTX_Sleep_Time(1)", [] { fw::RTX_Sleep_Time(1); }}, cost::kSoftwareInt + clocks_per_ms(mhz)},
        {{"RTX_Sleep_Time(250)", [] { fw::RTX_Sleep_Time(250); }}, cost::kSoftwareInt + 250 * clocks_per_ms(mhz)},
        {{"RTX_Sleep_Time(65535)", [] { fw::RTX_Sleep_Time(65535); }}, cost::kSoftwareInt + 65535 * clocks_per_ms(mhz)},
    };
    Board b(options("", mhz));
    for (const auto& c : cases) {
        const Clock before = b.machine().now();
        // volatile keeps the compiler from dropping the loop. Real computing time passes here, and
        // the virtual clock must not move.
        volatile std::uint32_t x = 1;
        for (int i = 0; i < 100000; ++i) x = x * 3 + 1;
        EXPECT_EQ(b.machine().now(), before) << "plain computation before " << c.call.name;
        c.call.run();
        EXPECT_EQ(b.machine().now() - before, c.cost) << c.call.name;
    }
}

TEST(VirtualTime, SleepAndTicksFollowTheCpuClock) {
    for (const double mhz : {1.0, 7.5, 20.0, 40.0, 100.0}) {
        SCOPED_TRACE(mhz);
        Board b(options("", mhz));
        const Clock cpm = clocks_per_ms(mhz);
        // Starts at a value that is not expected, so that the 0 below must have been written by
        // the call.
        std::uint32_t ticks = 1234;
        fw::RTX_Get_System_Ticks(&ticks);
        EXPECT_EQ(ticks, 0u);

        const Clock before = b.machine().now();
        fw::RTX_Sleep_Time(250);
        EXPECT_EQ(b.machine().now() - before, cost::kSoftwareInt + 250 * cpm);
        fw::RTX_Get_System_Ticks(&ticks);
        // The calls' own cost is less than a millisecond and must not show, since only whole
        // milliseconds are counted.
        EXPECT_EQ(ticks, 250u);

        // Mixed calls: the count is whole milliseconds of virtual time and never goes back.
        std::uint32_t last = ticks;
        // Steps of mixed length, some of them sleeps of 0 ms, so that the clock stands at many
        // places within a millisecond. The division rounds down, as the tick count must.
        for (int i = 0; i < 400; ++i) {
            if (i % 3 == 0) fw::RTX_Sleep_Time(static_cast<std::uint16_t>(i % 7));
            if (i % 5 == 0) fw::cpu_Loop(static_cast<std::uint16_t>(i), 9);
            fw::inport(kFreePort);
            fw::RTX_Get_System_Ticks(&ticks);
            ASSERT_EQ(ticks, b.machine().now() / cpm) << "at step " << i;
            ASSERT_GE(ticks, last);
            last = ticks;
        }
    }
}

// Calls the service through its registers, so that the destination can be any physical address.
// The tick count needs four bytes: kTop - 4 is the last place that holds them, and at kTop - 3
// nothing may be written, not even the three bytes that would fit.
TEST(VirtualTime, TicksAreWrittenOnlyWhereFourBytesFitInPhysicalMemory) {
    Board b(options());
    // 0x1234 milliseconds give the bytes 34 12 00 00, lowest first, all different from the 0xAA
    // that memory is filled with.
    fw::RTX_Sleep_Time(0x1234);
    constexpr std::uint32_t kTop = board::PhysicalMemory::kSize;
    struct Case {
        std::uint32_t phys;
        bool fits;
    } cases[] = {{kTop - 8, true}, {kTop - 4, true}, {kTop - 3, false}, {kTop - 1, false}, {0, false} /* null */};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.phys);
        for (std::uint32_t a = kTop - 8; a < kTop; ++a) b.machine().memory().write8(a, 0xAA);
        board::CpuRegs r;
        r.set_ah(0x2A);
        // Splits the address into segment and offset: the segment counts in steps of 16 bytes, and
        // the lowest four bits are the offset.
        r.bx = static_cast<std::uint16_t>(c.phys >> 4);
        r.si = static_cast<std::uint16_t>(c.phys & 0xF);
        b.services().call(0xAD, r);
        // Bit 0 of the flags is the carry flag, which the service sets when it refuses the
        // address.
        EXPECT_EQ((r.flags & 1) == 0, c.fits);
        std::vector<std::uint8_t> want(8, 0xAA);
        if (c.fits)
            for (std::uint32_t i = 0; i < 4; ++i)
                want[c.phys - (kTop - 8) + i] = static_cast<std::uint8_t>(0x1234 >> (8 * i));
        std::vector<std::uint8_t> got;
        for (std::uint32_t a = kTop - 8; a < kTop; ++a) got.push_back(b.machine().memory().read8(a));
        EXPECT_EQ(got, want);
    }
}

TEST(VirtualTime, MillisecondsStayExactAtAClockOfFractionalKilohertz) {
    // A serial-friendly crystal: 7372.8 clocks per millisecond.
    const double mhz = 7.3728;
    Board b(options("", mhz));
    const Clock before = b.machine().now();
    fw::RTX_Sleep_Time(1000);
    // 7'372'800 clocks for the second, where 1000 milliseconds of 7373 rounded clocks would give
    // 7'373'000.
    EXPECT_EQ(b.machine().now() - before - cost::kSoftwareInt, static_cast<Clock>(std::llround(mhz * 1e6)))
        << "a second of sleep is a second of clocks";
    fw::RTX_Sleep_Time(10000);
    std::uint32_t ticks = 0;
    fw::RTX_Get_System_Ticks(&ticks);
    EXPECT_EQ(ticks, static_cast<std::uint32_t>(b.machine().seconds() * 1000.0))
        << "ticks count milliseconds of virtual time";
}

// --- the script's events ---------------------------------------------------------------

TEST(ScriptEvents, VerbsWithoutTheirDeviceAreRefusedWithTheLine) {
    // Each script is good grammar, so it passes the parser; it is the board's constructor that
    // must refuse it, because the device behind the verb is not there.
    struct Case {
        const char* line;
        const char* verb;
    };
    const Case cases[] = {
        {"1 phone open", "phone"},   {"1 phone select 1", "phone"},  {"1 phone line OK", "phone"},
        {"1 phone raw OK", "phone"}, {"1 serial0 in OK", "serial0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The refused line is the fourth: comments and blank lines count.
        auto o = options(std::string("# scenario\n\n0.5 key a\n") + c.line + "\n2 power off\n");
        o.serial0 = "none";  // the phone's verbs need the phone
        try {
            Board b(o);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr(o.script + ":4"));
            EXPECT_THAT(e.what(), HasSubstr(c.verb));
        }
        // The constructor has thrown, so no board may stay registered; the next row builds
        // another.
        EXPECT_FALSE(Board::has_current());
    }
}

// Key and power off have the same time and run in the order of their lines. The sleep would last
// until 1 s but is left by the exception at 0.25 s, so the key at 1 s never comes.
TEST(ScriptEvents, PowerOffEndsTheRunAtItsTime) {
    Board b(options("0.25 key a\n0.25 power off\n1 key b\n"));
    try {
        fw::RTX_Sleep_Time(1000);
        ADD_FAILURE() << "the sleep outlived the supply";
    } catch (const board::RunEnded& e) {
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.why, "power off");
    }
    EXPECT_EQ(b.machine().now(), 5'000'000u);  // 0.25 s at 20 MHz
    ASSERT_FALSE(b.events().lines().empty());
    EXPECT_THAT(b.events().lines().back(), HasSubstr("power off"));
}

// The end of a recorded session ends the run at its time, as power off does; until it
// comes, the console's input stays open, as the person's terminal was: a line typed
// without its Enter is no answer yet.
TEST(ScriptEvents, EndHoldsTheConsoleOpenUntilItEndsTheRun) {
    struct Case {
        const char* last;
        const char* line;  // what the prompt took; null: none, the run ended first
        Clock at;          // when the line came or the run ended
        const char* why;
    };
    // Both scripts type 5 without Enter at 0.25 s. With "end" the prompt goes on waiting and the
    // run ends at 1 s, or 20'000'000 clocks. With "power off" no input can follow, so the console
    // is at its end and the prompt gets "5" at once, at 5'000'000 clocks.
    const Case cases[] = {
        {"1 end", nullptr, 20'000'000u, "the session ends here"},
        {"1 power off", "5", 5'000'000u, nullptr},  // no more console input after 0.25 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        Board b(options(std::string("0.25 type 5\n") + c.last + "\n"));
        try {
            const std::string line = b.wait_line();
            // Leaves the test before the next line would compare a string with a null pointer.
            ASSERT_NE(c.line, nullptr) << "took \"" << line << "\" before the end";
            EXPECT_EQ(line, c.line);
        } catch (const board::RunEnded& e) {
            EXPECT_EQ(c.line, nullptr) << "the line was taken";
            EXPECT_EQ(e.status, 0);
            EXPECT_EQ(e.why, c.why);
        }
        EXPECT_EQ(b.machine().now(), c.at);
    }
}

TEST(ScriptEvents, PowerOffAtTimeZeroLeavesNoBoardBehind) {
    // In a child process: a board left registered would poison every later test here.
    EXPECT_EXIT(
        {
            int status = -1;
            try {
                // The event is due at once, so the run may end in the constructor or in the first
                // call; the catch takes both. By then b is destroyed, and no board may be
                // registered.
                Board b(options("0 power off\n"));
                fw::inport(kFreePort);
            } catch (const board::RunEnded& e) {
                status = e.status;
            }
            std::_Exit(status == 0 && !Board::has_current() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ScriptEvents, KeysArriveAtTheirVirtualTimes) {
    for (const double at : {0.001, 0.5, 2.75}) {
        char line[64];
        std::snprintf(line, sizeof line, "%.3f key k\n", at);
        const Clock t = static_cast<Clock>(std::llround(at * 20e6));
        // kbhit's poll ends one clock before the key, then exactly at it.
        for (const Clock poll_end : {t - 1, t}) {
            SCOPED_TRACE(testing::Message() << at << " s, poll ending at " << poll_end);
            Board b(options(line));
            // Puts the clock one poll before poll_end, so that kbhit's own poll ends exactly
            // there.
            b.machine().advance_to(poll_end - cost::kConsolePoll);
            const bool ready = poll_end >= t;
            EXPECT_EQ(fw::kbhit(), ready ? 1 : 0);
            EXPECT_EQ(b.machine().now(), poll_end);
            // Gives the key in both cases. When kbhit was one clock early, the key arrives inside
            // getch's poll, so both cases take one poll and no more.
            EXPECT_EQ(fw::getch(), 'k');
            EXPECT_EQ(b.machine().now(), poll_end + cost::kConsolePoll) << "the key came during getch's own poll";
            EXPECT_EQ(fw::kbhit(), 0);
        }
    }
}

// A wait ends at the clock of the key, not at the end of a poll: 0.7 s at 20 MHz is 14'000'000.
// The y and z come together, so z is already there and costs one poll.
TEST(ScriptEvents, GetchWaitsWhileTimeGoesOn) {
    Board b(options("0.7 key x\n1.2 type yz\n"));
    EXPECT_EQ(fw::getch(), 'x');
    EXPECT_EQ(b.machine().now(), 14'000'000u);
    EXPECT_EQ(fw::getch(), 'y');
    EXPECT_EQ(b.machine().now(), 24'000'000u);
    EXPECT_EQ(fw::getch(), 'z');
    EXPECT_EQ(b.machine().now(), 24'000'000u + cost::kConsolePoll) << "a key already there is no wait";
}

// A wait that nothing can end must stop the run with status 0 instead of hanging. If the script
// still has a power off, the wait lasts until that and gives it as the reason.
TEST(ScriptEvents, WaitingWithNothingMoreToComeEndsTheRun) {
    struct Case {
        const char* name;
        const char* script;
        std::function<void()> wait;
        // A part of the reason: what was waited for, or the event that ended the run.
        const char* why;
        double ends_at;  // virtual seconds, at least
    };
    const Case cases[] = {
        {"getch, empty script", "", [] { fw::getch(); }, "key", 0},
        {"getch after the last key", "0.3 key a\n",
         [] {
             fw::getch();
             fw::getch();
         },
         "key", 0.3},
        {"getch until power off", "0.3 key a\n2 power off\n",
         [] {
             fw::getch();
             fw::getch();
         },
         "power off", 2},
        {"scanf, empty script", "",
         [] {
             std::int16_t v;
             fw::scanf("%i", &v);
         },
         "line", 0},
        {"scanf after the last line", "0.4 type 1\\r\n",
         [] {
             std::int16_t v;
             fw::scanf("%i", &v);
             fw::scanf("%i", &v);
         },
         "line", 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the block below, so its file is still open while the board, which
        // writes to it, is destroyed.
        testlib::ConsoleCapture out;
        {
            auto o = options(c.script);
            o.console_out = out.file();
            Board b(o);
            try {
                c.wait();
                ADD_FAILURE() << "the wait returned";
            } catch (const board::RunEnded& e) {
                EXPECT_EQ(e.status, 0);
                EXPECT_THAT(e.why, HasSubstr(c.why));
            }
            EXPECT_GE(b.machine().seconds(), c.ends_at);
            // The run must end within 10 ms of virtual time after the last event, not at some
            // later time limit.
            EXPECT_LT(b.machine().seconds(), c.ends_at + 0.01);
        }
    }
}

}  // namespace
