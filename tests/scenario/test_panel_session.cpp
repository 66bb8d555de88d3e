// A session driven from the front panel replays as a script: the event log writes each
// command in the scenario's grammar at the clock the board took it, and the replay gives
// the same transcript, byte for byte, an answer typed at a waiting prompt included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "board/panel/panel.h"
#include "support/panel_page.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

#if defined(KARDO_DEMO_MUSIC) && defined(KARDO_DEMO_TABLES)
#define SKIP_WITHOUT_DEMO()
#else
#define KARDO_DEMO_MUSIC ""
#define KARDO_DEMO_TABLES ""
#define SKIP_WITHOUT_DEMO() GTEST_SKIP() << "built without the demo library"
#endif

board::BoardOptions demo() {
    board::BoardOptions o;
    o.drive_b = KARDO_DEMO_TABLES;
    o.drive_c = KARDO_DEMO_MUSIC;
    o.max_seconds = 300;
    return o;
}

// The event log without the panel's own lines, and the panel's commands as a script.
struct Split {
    std::vector<std::string> board;
    std::string script;
};

Split split(const std::vector<std::string>& events) {
    Split s;
    for (const auto& l : events) {
        const auto at = l.find(" panel: ");
        if (at == std::string::npos) {
            s.board.push_back(l);
        } else if (l.find("front panel is at") == std::string::npos) {
            s.script += l.substr(at + 8) + "\n";
        }
    }
    return s;
}

TEST(PanelSession, ReplaysAsAScriptWithTheSameTranscript) {
    SKIP_WITHOUT_DEMO();
    board::BoardOptions o = demo();
    o.panel_host = "127.0.0.1";
    std::unique_ptr<testlib::PanelPage> page;
    int accepted = 0;
    std::thread person;
    const testlib::RunResult live = testlib::run_player(o, "", {}, [&](board::Board& b) {
        page = std::make_unique<testlib::PanelPage>(b.find<board::Panel>()->port());
        person = std::thread([&] {
            // A track chosen at the prompt of z, then a key that is no command.
            if (!page->wait_for("Starting track 1:") || page->post("key z") != 202) return;
            if (!page->wait_for("Enter new track number") || page->post("type \"5\\r\"") != 202) return;
            if (page->wait_for("Starting track 5:")) accepted = page->post("key x");
        });
    });
    person.join();
    page.reset();
    ASSERT_EQ(accepted, 202);
    const Split s = split(live.events);
    ASSERT_THAT(s.script, testing::MatchesRegex("([0-9]+\\.[0-9]{4}0{2} [^\n]*\n){3}")) << "taken at whole 10 ms";
    EXPECT_THAT(s.script, testing::HasSubstr(" key z\n"));
    EXPECT_THAT(s.script, testing::HasSubstr(" type \"5\\x0D\"\n"));
    EXPECT_THAT(s.script, testing::EndsWith(" key x\n"));
    EXPECT_EQ(live.ended, "") << "the key ended the program";

    const testlib::RunResult replay = testlib::run_player(demo(), s.script);
    EXPECT_EQ(replay.console, live.console);
    EXPECT_EQ(replay.status, live.status);
    EXPECT_EQ(split(replay.events).board, s.board);
}

}  // namespace
