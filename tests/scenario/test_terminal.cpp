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

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One tmux server of its own, one pane with a plain shell.
class Tmux {
public:
    explicit Tmux(const fs::path& dir) : socket_(dir / "tmux.sock") {
        ok_ = sh("new-session -d -x 110 -y 40 -s kardo " + quote("env -i PATH=/usr/bin:/bin TERM=xterm PS1='READY> ' HOME=" +
                                                             dir.string() + " bash --norc --noprofile")) == 0;
    }
    ~Tmux() { sh("kill-server"); }
    bool ok() const { return ok_; }

    int sh(const std::string& args) const {
        return std::system(("tmux -S " + quote(socket_.string()) + " " + args + " >/dev/null 2>&1").c_str());
    }
    void keys(const std::string& k) const { sh("send-keys -t kardo " + k); }
    void type(const std::string& text) const { sh("send-keys -t kardo -l " + quote(text)); }
    std::string screen() const {
        const fs::path out = socket_.parent_path() / "screen.txt";
        // The whole history, not just what is still in view.
        std::system(("tmux -S " + quote(socket_.string()) + " capture-pane -p -S -2000 -t kardo > " +
                     quote(out.string()) + " 2>/dev/null")
                        .c_str());
        return slurp(out);
    }
    // Waits up to `seconds` for the screen to satisfy `ready`.
    bool wait_for(const std::function<bool(const std::string&)>& ready, double seconds = 20) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (ready(screen())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    bool wait_text(const std::string& text, double seconds = 20) const {
        return wait_for([&](const std::string& s) { return s.find(text) != std::string::npos; }, seconds);
    }

private:
    fs::path socket_;
    bool ok_ = false;
};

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
                       << "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " << quote(l.pid.string()) << " "
                       << quote(KARDO_EXE) << " --no-sound --wav " << quote((dir / "out.wav").string()) << "\n"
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
    ASSERT_EQ(std::system("command -v tmux >/dev/null 2>&1"), 0) << "tmux is missing: scripts/deps.sh installs it";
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
    ASSERT_EQ(std::system("command -v tmux >/dev/null 2>&1"), 0) << "tmux is missing: scripts/deps.sh installs it";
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

} // namespace
