// A session recorded while it runs (--record) replays as a script: the same console (as a
// terminal shows it), event log and WAV file up to the recording's end, however the run
// ended, whoever drove it: a script, the front panel, a person at a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/panel/panel.h"
#include "board/run/wiring.h"
#include "support/panel_page.h"
#include "support/run.h"
#include "support/tables.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

#if defined(KARDO_DEMO_MUSIC) && defined(KARDO_DEMO_TABLES)
#define SKIP_WITHOUT_DEMO()
#else
#define KARDO_DEMO_MUSIC ""
#define KARDO_DEMO_TABLES ""
#define SKIP_WITHOUT_DEMO() GTEST_SKIP() << "built without the demo library"
#endif

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The recording's script lines, their comments cut off.
std::vector<std::string> script_lines(const std::string& recording) {
    std::vector<std::string> out;
    for (std::string l : lines_of(recording)) {
        if (l.empty() || l[0] == '#') continue;
        if (const auto c = l.find("  #"); c != std::string::npos) l.resize(c);
        out.push_back(l);
    }
    return out;
}

// The board's event log without the lines that say where a person's input came from
// (the front panel's), and with the run's end told as the replay's end line tells it.
std::vector<std::string> board_lines(const std::vector<std::string>& events, const std::string& ended = "") {
    std::vector<std::string> out;
    for (std::string l : events) {
        if (l.find(" panel: ") != std::string::npos) continue;
        if (!ended.empty() && l.ends_with(" board: " + ended))
            l.replace(l.size() - ended.size(), ended.size(), "the session ends here");
        out.push_back(l);
    }
    return out;
}

board::BoardOptions demo() {
    board::BoardOptions o;
    o.drive_b = KARDO_DEMO_TABLES;
    o.drive_c = KARDO_DEMO_MUSIC;
    return o;
}

struct Take {
    testlib::RunResult run;
    std::string recording, wav;
};

// One run of the demo in this process, recorded (when `record`) and written to a WAV file.
Take take(const std::string& name, board::BoardOptions o, const std::string& script, bool record,
          const testlib::BoardHook& attach = {}) {
    const fs::path dir = testlib::temp_folder("record-" + name);
    o.wav = (dir / "out.wav").string();
    if (record) o.record = (dir / "session.txt").string();
    Take t;
    t.run = testlib::run_player(o, script, {}, attach);
    t.wav = slurp(o.wav);
    if (record) t.recording = slurp(o.record);
    return t;
}

// A scripted run ended every way, recorded: its lines are the script's, then what ends
// the replay where the run ended; the replay is the same run, and recorded in its turn
// gives the same lines.
TEST(Recording, AScriptedRunReplaysUpToItsEndHoweverItEnded) {
    SKIP_WITHOUT_DEMO();
    struct Case {
        const char* what;
        std::string script;
        double max_seconds;
        std::vector<std::string> lines;  // of the recording
        std::string ended;               // why the run ended early ("" the program's own end)
        std::string last;                // how the recording ends
    };
    const std::string session = "0.5 key f\n1 key z\n1.5 type \"5\\r\"\n3 radio next\n";
    auto recorded = [](std::vector<std::string> more) {
        std::vector<std::string> l = {"0.500000 key f", "1.000000 key z", "1.500000 type \"5\\x0D\"",
                                      "3.000000 radio next"};
        l.insert(l.end(), more.begin(), more.end());
        return l;
    };
    const Case cases[] = {
        {"the time limit", session, 6, recorded({"6.000000 end"}), "time limit reached",
         "6.000000 end  # time limit reached"},
        {"the time limit between two microseconds", session, 4.0000004, recorded({"4.000000 end"}),
         "time limit reached", "4.000000 end  # time limit reached"},
        {"power off", session + "4.5 power off\n", 0, recorded({"4.500000 power off"}), "power off",
         "# the run ended at 4.500000 s: power off"},
        {"a key that ends the player", session + "4 key x\n", 0, recorded({"4.000000 key x"}), "",
         "the program ended (or the board faulted)"},
        {"a prompt the script leaves unanswered",
         "1 key t\n",
         0,
         {"1.000000 key t"},
         "the program waits for a line and the script has no more",
         "the program waits for a line and the script has no more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board::BoardOptions o = demo();
        o.max_seconds = c.max_seconds;
        const Take live = take("live", o, c.script, true);
        EXPECT_EQ(live.run.ended, c.ended);
        EXPECT_EQ(script_lines(live.recording), c.lines) << live.recording;
        EXPECT_THAT(lines_of(live.recording).back(), testing::EndsWith(c.last)) << live.recording;

        const Take replay = take("replay", demo(), live.recording, true);
        EXPECT_EQ(replay.run.console, live.run.console);
        const bool end_line = c.lines.back().ends_with(" end");
        EXPECT_EQ(replay.run.events, board_lines(live.run.events, end_line ? c.ended : ""));
        EXPECT_TRUE(replay.wav == live.wav)
            << "WAV files of " << live.wav.size() << " and " << replay.wav.size() << " bytes differ";
        EXPECT_EQ(script_lines(replay.recording), script_lines(live.recording)) << "recorded again";
    }
}

// A session at the front panel, driven over HTTP as its page drives it: each command is
// recorded at the step the board took it, and the replay needs no panel.
TEST(Recording, APanelSessionReplaysWithoutThePanel) {
    SKIP_WITHOUT_DEMO();
    board::BoardOptions o = demo();
    o.panel_host = "127.0.0.1";
    o.max_seconds = 300;
    std::unique_ptr<testlib::PanelPage> page;
    int accepted = 0;
    std::thread person;
    const Take live = take("panel", o, "", true, [&](board::Board& b) {
        page = std::make_unique<testlib::PanelPage>(b.find<board::Panel>()->port());
        person = std::thread([&] {
            // A track chosen at the prompt of z, the radio's next, then the supply cut.
            if (!page->wait_for("Starting track 1:") || page->post("key z") != 202) return;
            if (!page->wait_for("Enter new track number") || page->post("type \"5\\r\"") != 202) return;
            if (!page->wait_for("Starting track 5:") || page->post("radio next") != 202) return;
            if (page->wait_for("Starting track 6:")) accepted = page->post("power off");
        });
    });
    person.join();
    page.reset();
    ASSERT_EQ(accepted, 202);
    ASSERT_EQ(live.run.ended, "power off");
    // What the event log says the panel did is what the recording holds, line for line.
    std::vector<std::string> panel;
    for (const auto& l : live.run.events)
        if (const auto at = l.find(" panel: ");
            at != std::string::npos && l.find("front panel is at") == std::string::npos)
            panel.push_back(l.substr(at + 8));
    const std::vector<std::string> recorded = script_lines(live.recording);
    EXPECT_EQ(recorded, panel) << live.recording;
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_THAT(recorded[1], testing::MatchesRegex("[0-9]+\\.[0-9]{2}0000 type \"5\\\\x0D\"")) << "at a 10 ms step";

    const Take replay = take("panel-replay", demo(), live.recording, false);
    EXPECT_EQ(replay.run.console, live.run.console);
    EXPECT_EQ(replay.run.status, live.run.status);
    EXPECT_EQ(replay.run.events, board_lines(live.run.events));
    EXPECT_TRUE(replay.wav == live.wav) << "WAV files of " << live.wav.size() << " and " << replay.wav.size()
                                        << " bytes differ";
}

// The replay's command, as the recording's header gives it.
std::vector<std::string> replay_command(const std::string& recording) {
    const std::vector<std::string> lines = lines_of(recording);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].ends_with("Replay it with")) continue;
        std::istringstream words(lines[i + 1].substr(1));
        std::vector<std::string> argv;
        for (std::string w; words >> w;) argv.push_back(w);
        return argv;
    }
    return {};
}

// A person at a real terminal (tmux): keys, a prompt's answer edited with Backspace, then
// Ctrl-C. The recording holds the keys at 10 ms steps and the answer as the program took
// it; the command its header gives replays the session.
TEST(Recording, ATerminalSessionReplaysByTheCommandItsHeaderGives) {
    SKIP_WITHOUT_DEMO();
    ASSERT_TRUE(testlib::have_tmux()) << "tmux is missing: scripts/deps.sh installs it";
    const fs::path dir = testlib::temp_folder("record-terminal");
    const fs::path recording = dir / "session.txt", out = dir / "live.out", events = dir / "live.events",
                   wav = dir / "live.wav";
    testlib::Tmux t(dir);
    ASSERT_TRUE(t.ok());
    // The console goes to a file, every status line too, as the replay's will; the keys
    // come from the pane's terminal. The shell outlives the Ctrl-C meant for the player.
    std::ofstream(dir / "run.sh") << "trap : INT\n"
                                  << testlib::shell_quote(KARDO_EXE) << " --no-sound --every-status --record "
                                  << testlib::shell_quote(recording.string()) << " --events "
                                  << testlib::shell_quote(events.string()) << " --wav "
                                  << testlib::shell_quote(wav.string()) << " > " << testlib::shell_quote(out.string())
                                  << "\n"
                                  << "echo \"status $?\"\n";
    t.type("sh " + testlib::shell_quote((dir / "run.sh").string()));
    t.keys("Enter");
    auto printed = [&](const std::string& what) {
        return testlib::wait_until([&] { return slurp(out).find(what) != std::string::npos; }, 600,
                                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    };
    ASSERT_TRUE(printed("Starting track 0:")) << slurp(out);
    t.type("f");
    ASSERT_TRUE(printed("Total: ")) << slurp(out);
    t.type("t");
    ASSERT_TRUE(printed("Enter track number (1..")) << slurp(out);
    t.type("3");
    ASSERT_TRUE(printed("): 3")) << slurp(out);
    t.keys("BSpace");
    t.type("2");
    t.keys("Enter");
    ASSERT_TRUE(printed("Starting track 1:")) << slurp(out);
    t.keys("C-c");
    ASSERT_TRUE(t.wait_text("status 130")) << t.screen();

    const std::string session = slurp(recording);
    const std::vector<std::string> lines = script_lines(session);
    ASSERT_EQ(lines.size(), 4u) << session;
    const std::regex step("[0-9]+\\.[0-9]{2}0000 ");
    for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, step)) << l << ": not at a 10 ms step";
    EXPECT_THAT(lines[0], testing::EndsWith(" key f"));
    EXPECT_THAT(lines[1], testing::EndsWith(" key t"));
    EXPECT_THAT(lines[2], testing::EndsWith(" type \"2\\x0D\"")) << "the answer as the program took it";
    EXPECT_THAT(lines[3], testing::EndsWith(" end"));
    EXPECT_THAT(session, HasSubstr(" end  # stopped by SIGINT\n"));

    std::vector<std::string> argv = replay_command(session);
    ASSERT_GE(argv.size(), 5u) << session;
    EXPECT_EQ(argv[0], KARDO_EXE);
    const fs::path replay_out = dir / "replay.out", replay_events = dir / "replay.events",
                   replay_wav = dir / "replay.wav";
    argv.insert(argv.end(), {"--events", replay_events.string(), "--wav", replay_wav.string()});
    EXPECT_EQ(testlib::run_process(argv, replay_out.string(), (dir / "replay.err").string()), 0)
        << slurp(dir / "replay.err");
    EXPECT_EQ(testlib::shown(slurp(replay_out)), testlib::shown(slurp(out)));
    EXPECT_EQ(lines_of(slurp(replay_events)), board_lines(lines_of(slurp(events)), "stopped by SIGINT"));
    const std::string live_wav = slurp(wav), replay_wav_bytes = slurp(replay_wav);
    EXPECT_GT(live_wav.size(), 44u);
    EXPECT_TRUE(replay_wav_bytes == live_wav)
        << "WAV files of " << live_wav.size() << " and " << replay_wav_bytes.size() << " bytes differ";
}

}  // namespace
