// The board's console on the output side: where it is no terminal, the status line that
// rewrites itself every pass goes out about once a period, and what a person would have
// seen stays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "board/host/console.h"
#include "support/run.h"

namespace {

using board::Clock;
using board::Console;

constexpr Clock kPeriod = 100;

struct Write {
    Clock at;
    std::string text;
};

// A console writing to memory, or to `to`, with a clock of its own.
struct Rig {
    explicit Rig(std::FILE* to = nullptr) { console.emplace(Console::Source::Script, to ? to : capture.file()); }
    void thin() { console->thin_status(&now, kPeriod); }
    void play(const std::vector<Write>& writes) {
        for (const Write& w : writes) {
            now = w.at;
            console->write(w.text.data(), w.text.size());
        }
    }
    // What went out, once the console has ended.
    std::string out() {
        console.reset();
        return capture.text();
    }

    testlib::ConsoleCapture capture;
    Clock now = 0;
    std::optional<Console> console;
};

TEST(ConsoleOutput, AStatusLineGoesOutOnceAPeriodAndTheLastBeforeAnyOtherText) {
    struct Case {
        const char* what;
        bool thin;
        std::vector<Write> writes;
        std::string out;
    };
    const Case cases[] = {
        {"the first at once, then one a period, the last at the end",
         true,
         {{0, "\rs0"},
          {10, "\rs10"},
          {99, "\rs99"},
          {100, "\rs100"},
          {150, "\rs150"},
          {210, "\rs210"},
          {250, "\rs250"}},
         "\rs0\rs100\rs210\rs250"},
        {"the one held back goes out before other text",
         true,
         {{0, "\rs0"}, {30, "\rs30"}, {60, "\rs60"}, {70, "\nTracks in root:\n"}, {80, "Total: 2\n"}},
         "\rs0\rs60\nTracks in root:\nTotal: 2\n"},
        {"one out of its turn leaves the period where it was",
         true,
         {{0, "\rs0"},
          {30, "\rs30"},
          {40, "\nNew playmode: RANDOM\n"},
          {50, "\rs50"},
          {110, "\rs110"},
          {120, "\rs120"}},
         "\rs0\rs30\nNew playmode: RANDOM\n\rs110\rs120"},
        {"a prompt after the status line",
         true,
         {{0, "\rs0"}, {5, "\rs5"}, {6, "\nEnter track number (1..2): "}, {300, "2"}, {301, "\n"}, {302, "\rs302"}},
         "\rs0\rs5\nEnter track number (1..2): 2\n\rs302"},
        {"nothing held goes out twice", true, {{0, "\rs0"}, {5, "\n"}, {6, "x\n"}}, "\rs0\nx\n"},
        {"a line that shows already is not written again",
         true,
         {{0, "\rA"}, {50, "\rA"}, {60, "\n"}, {70, "\rA"}, {100, "\rA"}, {200, "\rA"}, {250, "\rB"}},
         "\rA\n\rA\rB"},
        {"a carriage return that ends a line is other text",
         true,
         {{0, "\rs0"}, {10, "\rs10"}, {20, "\rOK\r\n"}, {30, "\rs30"}},
         "\rs0\rs10\rOK\r\n\rs30"},
        {"every line where nobody asked for fewer",
         false,
         {{0, "\rs0"}, {10, "\rs10"}, {20, "\rs20"}, {30, "\n"}},
         "\rs0\rs10\rs20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        if (c.thin) r.thin();
        r.play(c.writes);
        EXPECT_EQ(r.out(), c.out);
    }
}

TEST(ConsoleOutput, TheFrontPanelSeesEveryStatusLine) {
    Rig r;
    r.thin();
    std::string tapped;
    r.console->set_tap([&](const char* d, std::size_t n) { tapped.append(d, n); });
    r.play({{0, "\rs0"}, {10, "\rs10"}, {20, "\rs20"}, {100, "\rs100"}});
    EXPECT_EQ(tapped, "\rs0\rs10\rs20\rs100");
    EXPECT_EQ(r.out(), "\rs0\rs100");
}

// The board flushes at every pace of a real-time run: that writes out what went out, and
// keeps the held line back.
TEST(ConsoleOutput, AFlushHoldsTheHeldLineBackAndTheEndWritesIt) {
    Rig r;
    r.thin();
    r.play({{0, "\rs0"}, {10, "\rs10"}, {20, "\rs20"}});
    r.console->flush();
    EXPECT_EQ(r.capture.text(), "\rs0");
    EXPECT_EQ(r.out(), "\rs0\rs20");
}

// A terminal shows each pass as it comes: nothing is held back there.
TEST(ConsoleOutput, ATerminalGetsEveryStatusLine) {
    int master = -1, slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    ASSERT_EQ(::openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    std::FILE* tty = ::fdopen(slave, "w");
    ASSERT_NE(tty, nullptr);
    {
        Rig r(tty);
        r.thin();
        r.play({{0, "\rs0"}, {10, "\rs10"}, {20, "\rs20"}});
        r.console->flush();
    }
    std::string seen;
    char buf[256];
    pollfd p{master, POLLIN, 0};
    while (!seen.ends_with("\rs20") && ::poll(&p, 1, 2000) > 0) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    std::fclose(tty);
    ::close(master);
    EXPECT_EQ(seen, "\rs0\rs10\rs20");
}

}  // namespace
