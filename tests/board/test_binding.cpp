// The platform's C runtime as the binding gives it to the program: formatted output
// with the target's sizes, far pointers, console input, exit handlers, the interpreter.
// The program's headers come first: the runtime's assert gives way to the host's below.
#include "clib/clib.h"
#include "host/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "board/run/board.h"
#include "board/services/command_interpreter.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

using board::Board;
using testing::HasSubstr;
using testing::MatchesRegex;

board::BoardOptions options(const std::string& script = "") { return testlib::test_options(script); }

// Every case's format comes through here, some with no argument after it: a format
// that is no literal is what these tests are about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
template <class... A>
std::string format(const char* fmt, A... args) {
    char buf[256];
    // The count returned must match the text produced, so each case checks the return value as
    // well as the characters.
    const int n = fw::sprintf(buf, fmt, args...);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf))) << fmt;
    return buf;
}
#pragma GCC diagnostic pop

// The target's int has 16 bits and its long 32, while the host's are wider. Plain and "h"
// conversions must therefore keep only the low 16 bits: 70000 is 65536 + 4464 and prints as 4464,
// and 32768 turns into -32768.
TEST(Printf, ConversionsTakeTheTargetsSizes) {
    Board b(options());
    struct Case {
        std::string got;
        const char* want;
    };
    // Width and precision are minimums for numbers, so "%02hX" of 0x123A5 still shows all four
    // digits, 23A5. For strings the precision is a maximum: "%.2s" cuts "abcdef" to "ab".
    const Case cases[] = {
        {format("%i", 70000), "4464"},
        {format("%d", 32768), "-32768"},
        {format("%i", -1), "-1"},
        {format("%hi", 70000), "4464"},
        // An "l" conversion takes a long and shows the target's 32 bits of it, whatever
        // the host's upper half holds.
        {format("%li", 100000L), "100000"},
        {format("%li", -2147483647L - 1), "-2147483648"},
        {format("%ld", -70000L), "-70000"},
        {format("%li", -5L), "-5"},
        {format("%li", 0x1'0000'0005L), "5"},
        {format("%li", 0xFFFF'FFFBL), "-5"},
        {format("%li", 0x7'8000'0000L), "-2147483648"},
        {format("%u", -1), "65535"},
        {format("%u", 65536 + 7), "7"},
        {format("%lu", 0xFFFF'FFFFUL), "4294967295"},
        {format("%lu", 0xFFFF'FFFF'0000'0001UL), "1"},
        {format("%lu", -1L), "4294967295"},
        {format("%X", 0x12345), "2345"},
        {format("%lX", 0xDEAD'BEEFUL), "DEADBEEF"},
        {format("%lX", 0x1'DEAD'BEEFUL), "DEADBEEF"},
        {format("%x", 0xABCD), "abcd"},
        {format("%o", 8), "10"},
        {format("%02hX", 0xA5), "A5"},
        {format("%02hX", 0x123A5), "23A5"},
        {format("%02hX", 7), "07"},
        {format("%5i|%-5i|", 42, 42), "   42|42   |"},
        {format("%*i", 4, 7), "   7"},
        // Pieces of the player's status line.
        {format("%.3lik", 64L), "064k"},
        {format("%.3lik", 128L), "128k"},
        {format("%.8li", 1234567L), "01234567"},
        {format("%.2u:%.2u", 3, 7), "03:07"},
        {format("%.2u:%.2u", 12, 59), "12:59"},
        {format("%.3lik %.8li %.2u:%.2u", 192L, 4096L, 1, 5), "192k 00004096 01:05"},
        {format("%s", "abc"), "abc"},
        {format("[%-5s][%5s][%.2s]", "ab", "ab", "abcdef"), "[ab   ][   ab][ab]"},
        {format("%s", static_cast<const char*>(nullptr)), "(null)"},
        {format("%c%c", 'O', 'K'), "OK"},
        {format("100%%"), "100%"},
        // Not a conversion of the runtime: shown as written.
        {format("%y"), "%y"},
        {format("a%5.2qb"), "a%5.2qb"},
        {format("%lk"), "%lk"},
        {format("%i%", 1), "1%"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Printf, PointersShowSegmentAndOffsetOfTheirPhysicalAddress) {
    Board b(options());
    // The sizes run from a single byte to more than one 64 KiB segment can hold.
    for (std::uint32_t size : {1u, 40u, 1000u, 70000u}) {
        void* p = fw::farmalloc(size);
        ASSERT_NE(p, nullptr);
        for (const char* conv : {"%p", "%Fp"}) {
            const std::string s = format(conv, p);
            ASSERT_THAT(s, MatchesRegex("[0-9A-F]{4}:[0-9A-F]{4}")) << conv;
            const auto seg = std::stoul(s.substr(0, 4), nullptr, 16);
            const auto off = std::stoul(s.substr(5, 4), nullptr, 16);
            // Real-mode arithmetic: the segment counts 16-byte paragraphs, so 1234:0005 is
            // physical address 12345h. Only the sum is compared, because many segment and offset
            // pairs name the same byte.
            EXPECT_EQ(seg * 16 + off, b.machine().memory().phys_of(p)) << conv << " " << s;
        }
    }
    EXPECT_EQ(format("%p", static_cast<void*>(nullptr)), "0000:0000");
}

TEST(Printf, WritesToTheConsoleAndCountsWhatItWrote) {
    testlib::Rig c(options());
    // Thirteen characters, the newline included: 4464 and 65535 make nine, then two bars, the x
    // and the line end.
    EXPECT_EQ(fw::printf("%i|%u|%s\n", 70000, -1, "x"), 13);
    EXPECT_EQ(fw::puts("line"), 0);
    EXPECT_EQ(fw::putchar('!'), '!');
    EXPECT_EQ(c.console(), "4464|65535|x\nline\n!");
}

// --- far pointers --------------------------------------------------------------------

TEST(FarPointers, PhysicalMemoryRoundTrips) {
    Board b(options());
    // Addresses from low memory up to the last byte below segment F000h, several of them on either
    // side of a 64 KiB boundary.
    for (std::uint32_t phys : {0x00010u, 0x00400u, 0x1FFFFu, 0x20010u, 0x7FFFFu, 0x80000u, 0xABCDEu, 0xEFFFFu}) {
        SCOPED_TRACE(testing::Message() << std::hex << phys);
        void* p = b.machine().memory().at(phys);
        const std::uint16_t seg = fw::FP_SEG(p), off = fw::FP_OFF(p);
        EXPECT_EQ(static_cast<std::uint32_t>(seg) * 16 + off, phys);
        EXPECT_EQ(fw::MK_FP(seg, off), p);
        // Real-mode aliases: another segment with the offset moved by the same paragraphs.
        if (seg > 0) {
            // For example, 1FFF:000F and 1FFE:001F both name 1FFFFh and must give the same host
            // pointer. Segment 0 is left out because there is no lower segment to step down to.
            EXPECT_EQ(fw::MK_FP(static_cast<std::uint16_t>(seg - 1), static_cast<std::uint16_t>(off + 16)), p);
        }
    }
    EXPECT_EQ(fw::MK_FP(0, 0), nullptr);
}

TEST(FarPointers, TopSegmentOfPhysicalMemoryRoundTrips) {
    // The top 64 KiB of the 1 MiB space (segments F000h and up) is physical memory too.
    Board b(options());
    // The last address is the final byte of the 1 MiB space.
    for (std::uint32_t phys : {0xF0000u, 0xF1234u, 0xFFFF0u, 0xFFFFFu}) {
        SCOPED_TRACE(testing::Message() << std::hex << phys);
        void* p = b.machine().memory().at(phys);
        const std::uint16_t seg = fw::FP_SEG(p), off = fw::FP_OFF(p);
        EXPECT_EQ(static_cast<std::uint32_t>(seg) * 16 + off, phys);
        EXPECT_EQ(fw::MK_FP(seg, off), p);
    }
}

// An object outside the board's memory has no physical address, so its segment value is a selector
// that stands for the object. Offsets still count bytes within it, which lets pointer arithmetic
// on the offset work as it does for a real far pointer.
TEST(FarPointers, HostMemoryRoundTripsThroughItsSelector) {
    Board b(options());
    char first[32] = {};
    char second[32] = {};
    const std::uint16_t seg = fw::FP_SEG(first);
    EXPECT_EQ(fw::FP_SEG(first), seg) << "one object, one selector";
    EXPECT_NE(fw::FP_SEG(second), seg);
    EXPECT_EQ(fw::MK_FP(seg, fw::FP_OFF(first)), first);
    EXPECT_EQ(fw::MK_FP(seg, static_cast<std::uint16_t>(fw::FP_OFF(first) + 5)), first + 5);
    EXPECT_EQ(fw::MK_FP(fw::FP_SEG(second), fw::FP_OFF(second)), second);
    // The selector must not be taken for a paragraph number: the same pair read as segment * 16 +
    // offset would land in the board's physical memory.
    EXPECT_NE(fw::MK_FP(seg, fw::FP_OFF(first)),
              b.machine().memory().at(static_cast<std::uint32_t>(seg) * 16 + fw::FP_OFF(first)));
}

// --- console input -------------------------------------------------------------------

TEST(Scanf, ReadsTheScriptsLineIntoTheTargetsSizes) {
    struct Case {
        // The doubled backslash leaves a backslash and an r in the script's text, so it is the
        // script that turns them into the Enter key.
        const char* typed;  // as the script writes it
        const char* fmt;
        bool wide;  // "l": a long destination
        int assigned;
        long value;  // the destination afterwards
    };
    // Fills the destination beforehand, so a failed conversion can be shown to have stored
    // nothing.
    constexpr long kUntouched = 0x5A5A;
    // A long's upper half starts as garbage: a store of 32 bits only would leave it.
    constexpr long kWideUntouched = 0x5A5A'5A5A'0000'5A5AL;
    // "%i" takes its base from the prefix, so 0x1F reads as 31. Narrow results wrap to 16 bits,
    // 70000 becoming 4464. Wide ones must fill the host's whole long: -5 has its sign extended,
    // and 4000000000 stays positive under "%lu".
    const Case cases[] = {
        {"3\\r", "%i", false, 1, 3},
        {"  42\\r", "%i", false, 1, 42},
        {"-7\\r", "%d", false, 1, -7},
        {"0x1F\\r", "%i", false, 1, 31},
        {"70000\\r", "%i", false, 1, 4464},
        {"100000\\r", "%li", true, 1, 100000},
        {"-2000000000\\r", "%li", true, 1, -2000000000},
        {"-5\\r", "%ld", true, 1, -5},
        {"4000000000\\r", "%lu", true, 1, 4000000000},
        {"FFFFFFFF\\r", "%lx", true, 1, 0xFFFF'FFFF},
        {"abc\\r", "%i", false, 0, kUntouched},
        {"abc\\r", "%li", true, 0, kWideUntouched},
        {"12", "%i", false, 1, 12},  // the script's last line may have no end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.typed << " with " << c.fmt);
        // A fresh rig for each case starts the clock at zero again, which the time check at the
        // end of the loop relies on.
        testlib::Rig cap(options(std::string("0.1 type ") + c.typed + "\n"));
        std::int16_t narrow = static_cast<std::int16_t>(kUntouched);
        long wide = kWideUntouched;
        const int n = c.wide ? fw::scanf(c.fmt, &wide) : fw::scanf(c.fmt, &narrow);
        EXPECT_EQ(n, c.assigned);
        EXPECT_EQ(c.wide ? wide : narrow, c.value);
        if (c.wide) {
            EXPECT_EQ(narrow, kUntouched);
        }
        // Exact equality also shows that reading and converting the line add no virtual time after
        // it has arrived.
        EXPECT_EQ(cap.b().machine().now(), 2'000'000u) << "scanf waits for the line, 0.1 s at 20 MHz";
    }
}

// sscanf takes the same conversions from a string, without waiting for anything.
TEST(Sscanf, ReadsAStringIntoTheTargetsSizes) {
    struct Case {
        const char* text;
        const char* fmt;
        int assigned;
        std::int16_t value;
    };
    constexpr std::int16_t kUntouched = 0x5A5A;
    // A leading 0 selects octal under "%i", so "010" is 8, and 65535 wraps to -1 in 16 bits.
    // Ordinary text in the format has to match the input before the conversion is reached, as in
    // the "*EAMI: 5" case.
    const Case cases[] = {
        {"12", "%i", 1, 12},         {" 3 and more", "%i", 1, 3},
        {"010", "%i", 1, 8},         {"0x1F", "%i", 1, 31},
        {"-4", "%i", 1, -4},         {"65535", "%i", 1, -1},
        {"70000", "%i", 1, 4464},    {"", "%i", 0, kUntouched},
        {"x7", "%i", 0, kUntouched}, {"*EAMI: 5", "*EAMI: %i", 1, 5},
    };
    testlib::Rig cap(options());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" with " << c.fmt);
        std::int16_t v = kUntouched;
        EXPECT_EQ(fw::sscanf(c.text, c.fmt, &v), c.assigned);
        EXPECT_EQ(v, c.value);
    }
    // The "0x" prefix is accepted by "%lx" as well, and the result is 4294967295 rather than -1,
    // since the conversion is unsigned.
    for (const auto& [text, fmt, value] : {std::tuple{"100000", "%li", 100000L}, std::tuple{"-70000", "%li", -70000L},
                                           std::tuple{"0xFFFFFFFF", "%lx", 0xFFFF'FFFFL}}) {
        SCOPED_TRACE(testing::Message() << '"' << text << "\" with " << fmt);
        long wide = 0x5A5A'5A5A'5A5A'5A5AL;  // a store of 32 bits only would leave half of it
        EXPECT_EQ(fw::sscanf(text, fmt, &wide), 1);
        EXPECT_EQ(wide, value);
    }
    EXPECT_EQ(cap.b().machine().now(), 0u) << "no input is waited for";
}

TEST(Scanf, EchoesTheLineAsThePlatformsLineInputDoes) {
    // The lines arrive at different times, so the second scanf has to wait for its own. The Enter
    // that ends each line shows on the console as a newline.
    testlib::Rig cap(options("0.1 type 3\\r\n0.2 type 15\\r\n"));
    std::int16_t a = 0, b = 0;
    fw::printf("Track? ");
    EXPECT_EQ(fw::scanf("%i", &a), 1);
    fw::printf("Disc? ");
    EXPECT_EQ(fw::scanf("%i", &b), 1);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 15);
    EXPECT_EQ(cap.console(), "Track? 3\nDisc? 15\n");
}

// --- exit handlers and the command interpreter -------------------------------------------

std::vector<int> g_ran;
// Handlers take no argument, so they leave their number in a global list from which the order can
// be read.
void exit_1() { g_ran.push_back(1); }
void exit_2() { g_ran.push_back(2); }
void exit_3() { g_ran.push_back(3); }
// These print instead, which shows where the handlers' output falls relative to the program's own
// text.
void say_1() { fw::printf("exit 1\n"); }
void say_2() { fw::printf("exit 2\n"); }

TEST(ExitHandlers, RunInReverseOrderOnce) {
    // The list is global and would keep entries from an earlier run of this test in the same
    // process.
    g_ran.clear();
    Board b(options());
    EXPECT_EQ(fw::atexit(&exit_1), 0);
    EXPECT_EQ(fw::atexit(&exit_2), 0);
    EXPECT_EQ(fw::atexit(&exit_3), 0);
    // A null handler is refused with -1, and the order checked below shows that it leaves no entry
    // behind.
    EXPECT_EQ(fw::atexit(nullptr), -1);
    EXPECT_TRUE(g_ran.empty()) << "registering runs nothing";
    b.run_exit_handlers();
    EXPECT_EQ(g_ran, (std::vector<int>{3, 2, 1}));
    // A second call must find nothing left to run, so the list stays at three entries.
    b.run_exit_handlers();
    EXPECT_EQ(g_ran.size(), 3u);
}

// Builds the tables on drive B and the music on drive C from the same tree, so that the two agree
// when the whole program runs on them.
board::BoardOptions with_library(const std::string& script) {
    auto o = options(script);
    const auto t = testlib::tree({{"", 2}});
    testlib::write_tables(o.drive_b, t);
    testlib::write_music(o.drive_c, t);
    return o;
}

TEST(ExitHandlers, RunAfterMainReturns) {
    testlib::Rig cap(with_library("0.05 key q\n"));
    fw::atexit(&say_1);
    fw::atexit(&say_2);
    EXPECT_EQ(host::run_program(cap.b(), {}), 0);
    // The program's closing text comes first, then the handlers with the last registered in front.
    // Only the end of the console is compared, so the output before it may change freely.
    const std::string tail = "KARDO.EXE finished.\n\nexit 2\nexit 1\n";
    const std::string out = cap.console();
    // Stops the test here if the output is shorter than the tail, since the unsigned subtraction
    // below would wrap round.
    ASSERT_GE(out.size(), tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(ExitHandlers, DoNotRunWhenThePowerIsCut) {
    testlib::Rig cap(with_library("0.05 power off\n"));
    fw::atexit(&say_1);
    // The power cut leaves the program as an exception instead of a return from main, so the
    // handler registered above must not get its turn.
    EXPECT_THROW(host::run_program(cap.b(), {}), board::RunEnded);
    EXPECT_THAT(cap.console(), testing::Not(HasSubstr("exit 1")));
}

TEST(System, RecordsTheCommandAndNeverRunsAHostShell) {
    Board b(options());
    const auto made = testlib::temp_folder("system") / "made";
    // Either half of this command would create the file if a host shell ran it, so the file's
    // absence shows that none did.
    const std::string cmd = "touch " + made.string() + "; echo x > " + made.string();
    fw::system(cmd.c_str());
    fw::system("dir");
    EXPECT_FALSE(std::filesystem::exists(made));
    // Commands are kept word for word and in the order of the calls.
    EXPECT_EQ(b.part<board::CommandInterpreter>().commands(), (std::vector<std::string>{cmd, "dir"}));
    const auto& ev = b.events().lines();
    // Guards the index of the last line but one. The two calls are expected to be the newest
    // events, one line each.
    ASSERT_GE(ev.size(), 2u);
    EXPECT_THAT(ev[ev.size() - 2], HasSubstr(cmd));
    EXPECT_THAT(ev.back(), HasSubstr("\"dir\""));
}

}  // namespace
