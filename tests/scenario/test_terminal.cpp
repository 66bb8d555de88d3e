// The player in a real terminal (tmux): the demo library plays, the status line ticks
// in place, keys act at once, a prompt echoes and takes Backspace, and the terminal
// is as it was when the player has ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/tables.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using testlib::Tmux;

std::string quote(const std::string& s) { return testlib::shell_quote(s); }

// The status lines on the screen: each row that shows one.
std::vector<std::string> status_rows(const std::string& screen) {
    static const std::regex status("^   [0-9]{3}k  [0-9]{8}  [0-9]{2}:[0-9]{2}");
    std::vector<std::string> rows;
    std::istringstream in(screen);
    for (std::string row; std::getline(in, row);)
        if (std::regex_search(row, status)) rows.push_back(row);
    return rows;
}

// The demo's own command line, without the sound card, run by a small script in the
// pane's shell. The script takes the terminal's settings before and right after the
// player, before any shell could mend them, and outlives a Ctrl-C meant for the player.
struct Launch {
    fs::path before, after, pid;
};

Launch launch(const Tmux& t, const fs::path& dir) {
    Launch l{dir / "before.txt", dir / "after.txt", dir / "pid.txt"};
    const fs::path run = dir / "run.sh";
    std::ofstream(run) << "stty -a > " << quote(l.before.string()) << "\n"
                       << "trap : INT\n"
                       << "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " << quote(l.pid.string()) << " " << quote(KARDO_EXE)
                       << " --no-sound --wav " << quote((dir / "out.wav").string()) << "\n"
                       << "echo \"status $?\"\n"
                       << "stty -a > " << quote(l.after.string()) << "\n"
                       << "echo END-$((1+1))\n";
    t.type("sh " + quote(run.string()));
    t.keys("Enter");
    return l;
}

void expect_sane(const Tmux& t, const Launch& l, int status) {
    ASSERT_TRUE(t.wait_text("END-2")) << t.screen();
    EXPECT_THAT(t.screen(), testing::HasSubstr("status " + std::to_string(status)));
    const std::string was = slurp(l.before), is = slurp(l.after);
    ASSERT_FALSE(was.empty());
    EXPECT_EQ(is, was) << "stty -a as before";
}

TEST(Terminal, ThePlayerAPersonDrives) {
#if !defined(KARDO_DEMO_MUSIC)
    GTEST_SKIP() << "built without the demo library";
#endif
    ASSERT_TRUE(testlib::have_tmux()) << "tmux is missing: scripts/deps.sh installs it";
    const fs::path dir = testlib::temp_folder("terminal");
    Tmux t(dir);
    ASSERT_TRUE(t.ok());
    const Launch l = launch(t, dir);

    ASSERT_TRUE(t.wait_text("Starting track 0:")) << t.screen();
    // The status line ticks in place: between two looks its row changes and no row is
    // added (other lines, a new track's or a message's, may come between the looks).
    ASSERT_TRUE(t.wait_for([](const std::string& s) { return !status_rows(s).empty(); })) << t.screen();
    std::vector<std::string> rows = status_rows(t.screen());
    bool ticked = false;
    for (int look = 0; look < 100 && !ticked; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto now = status_rows(t.screen());
        ticked = now.size() == rows.size() && now.back() != rows.back();
        rows = now;
    }
    EXPECT_TRUE(ticked) << t.screen();
    EXPECT_THAT(rows.back(), testing::MatchesRegex("   [0-9]{3}k  [0-9]{8}  [0-9]{2}:[0-9]{2} *"));

    // A key acts at once, without echo: the listing.
    t.type("f");
    ASSERT_TRUE(t.wait_text("Total: ")) << t.screen();
    EXPECT_THAT(t.screen(), testing::HasSubstr("Tracks in "));
    EXPECT_THAT(t.screen(), testing::ContainsRegex("  [0-9]{2}:[0-9]{2}\nTracks in ")) << "the key is not echoed";

    // A prompt echoes what is typed and takes Backspace: 3, Backspace, 2, Enter.
    t.type("t");
    ASSERT_TRUE(t.wait_text("Enter track number (1..")) << t.screen();
    t.type("3");
    ASSERT_TRUE(t.wait_for([](const std::string& s) { return s.find("): 3") != std::string::npos; })) << t.screen();
    t.keys("BSpace");
    t.type("2");
    t.keys("Enter");
    // The second track of the library's first folder starts at once.
    ASSERT_TRUE(t.wait_for([](const std::string& s) {
        return std::regex_search(s, std::regex("Enter track number \\(1\\.\\.[0-9]+\\): 2\n\nStarting track 1:"));
    })) << t.screen();

    // A key that is no command ends the player; the terminal is as it was.
    t.type("x");
    expect_sane(t, l, 0);
    EXPECT_THAT(t.screen(), testing::HasSubstr("KARDO.EXE finished."));
}

// Ctrl-C in the terminal and SIGTERM from outside end the run, and leave the terminal
// as it was.
TEST(Terminal, SaneAfterCtrlCAndSigterm) {
#if !defined(KARDO_DEMO_MUSIC)
    GTEST_SKIP() << "built without the demo library";
#endif
    ASSERT_TRUE(testlib::have_tmux()) << "tmux is missing: scripts/deps.sh installs it";
    for (const bool ctrl_c : {true, false}) {
        SCOPED_TRACE(ctrl_c ? "Ctrl-C" : "SIGTERM");
        const fs::path dir = testlib::temp_folder(ctrl_c ? "terminal-int" : "terminal-term");
        Tmux t(dir);
        ASSERT_TRUE(t.ok());
        const Launch l = launch(t, dir);
        ASSERT_TRUE(t.wait_for([](const std::string& s) { return !status_rows(s).empty(); })) << t.screen();
        if (ctrl_c) {
            t.keys("C-c");
        } else {
            const pid_t pid = static_cast<pid_t>(std::stol(slurp(l.pid)));
            ASSERT_GT(pid, 1);
            ::kill(pid, SIGTERM);
        }
        expect_sane(t, l, 128 + (ctrl_c ? SIGINT : SIGTERM));
    }
}

}  // namespace
