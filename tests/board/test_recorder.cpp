// What the recording writes of a prompt's answer typed at the terminal: the line the
// program took, once its Enter has come, wherever that is the same for the program; the
// bytes as they came wherever it is not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/core/machine.h"
#include "board/host/console.h"
#include "board/host/console_verbs.h"
#include "board/host/recorder.h"
#include "board/run/wiring.h"
#include "support/tables.h"

namespace {

namespace fs = std::filesystem;

const board::VerbSpec* verb(const std::string& command) {
    board::ScriptEvent e;
    std::string error;
    if (!board::parse_command(command, board::script_verbs(), e, error)) return nullptr;
    return e.verb;
}

// One step of a session: keys typed at the terminal, a script's or the panel's line, a
// prompt opening or closing.
struct Step {
    enum Kind { Typed, Given, Open, Close } kind;
    std::uint64_t us = 0;
    std::string text;  // the bytes typed, or the command given
};

// A recorder on a console whose prompt the steps open and close.
class Session {
public:
    Session() : out_(std::tmpfile()) {
        path_ = testlib::temp_folder("recorder") / "session.txt";
        console_ = std::make_unique<board::Console>(board::Console::Source::Script, out_);
        board::Recorder::Ends ends{verb("end"), [] { return std::string(); }, [] {}, [this] { return ended_; },
                                   "time limit reached"};
        recorder_ = std::make_unique<board::Recorder>(path_.string(), "# a header\n", machine_, *console_, ends);
    }
    ~Session() {
        recorder_.reset();
        console_.reset();
        std::fclose(out_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void play(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            switch (s.kind) {
            case Step::Open: console_->set_cooked(true); break;
            case Step::Close:
                console_->read_line();
                console_->set_cooked(false);
                break;
            case Step::Typed:
            case Step::Given: {
                board::ScriptEvent e;
                if (s.kind == Step::Typed) {
                    e = board::console_input(s.text);
                    e.typed = true;
                } else {
                    std::string error;
                    ASSERT_TRUE(board::parse_command(s.text, board::script_verbs(), e, error)) << error;
                }
                e.micros = s.us;
                recorder_->record(e);
                if (e.verb->console) console_->feed(e.bytes);
                console_->line_ready();  // as the prompt's wait takes what came
                break;
            }
            }
        }
    }

    // The recording after the header, once the run has ended.
    std::vector<std::string> lines() {
        recorder_->finish();
        std::ifstream in(path_);
        std::vector<std::string> l;
        for (std::string line; std::getline(in, line);)
            if (line != "# a header") l.push_back(line);
        return l;
    }

    std::string ended_;

private:
    board::Machine machine_{20e6, 64};
    std::FILE* out_ = nullptr;
    std::unique_ptr<board::Console> console_;
    std::unique_ptr<board::Recorder> recorder_;
    fs::path path_;
};

const std::string kEnded = "# the run ended at 0.000000 s: the program ended (or the board faulted)";

TEST(Recorder, APromptsAnswerIsTheLineTheProgramTook) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> lines;
    };
    using S = Step;
    const Case cases[] = {
        {"edited with Backspace",
         {{S::Open}, {S::Typed, 10000, "3"}, {S::Typed, 20000, "\x7f"}, {S::Typed, 30000, "2\r"}, {S::Close}},
         {"0.030000 type \"2\\x0D\""}},
        {"the whole line taken back with Ctrl-U",
         {{S::Open},
          {S::Typed, 10000, "31"},
          {S::Typed, 20000,
           "\x15"
           "4\r"},
          {S::Close}},
         {"0.020000 type \"4\\x0D\""}},
        {"past the line's bound",
         {{S::Open}, {S::Typed, 10000, std::string(200, '7') + "\r"}, {S::Close}},
         {"0.010000 type \"" + std::string(127, '7') + "\\x0D\""}},
        {"keys after the Enter in the same step",
         {{S::Open}, {S::Typed, 10000, "5\rf"}, {S::Close}},
         {"0.010000 type \"5\\x0Df\""}},
        {"a radio command while the prompt waits",
         {{S::Open}, {S::Typed, 10000, "3"}, {S::Given, 15000, "radio next"}, {S::Typed, 20000, "\r"}, {S::Close}},
         {"0.015000 radio next", "0.020000 type \"3\\x0D\""}},
        // Begun before the prompt opened, the line is edited on top of what was typed
        // ahead: the bytes as they came.
        {"keys typed ahead of the prompt",
         {{S::Typed, 10000, "3"},
          {S::Open},
          {S::Typed, 20000,
           "\x7f"
           "4\r"},
          {S::Close}},
         {"0.010000 key 3", "0.020000 type \"\\x7F4\\x0D\""}},
        // The panel's answer comes after what was typed at the terminal before it.
        {"the panel typing between",
         {{S::Open}, {S::Typed, 10000, "1"}, {S::Given, 20000, "type \"2\\r\""}, {S::Close}},
         {"0.020000 key 1", "0.020000 type \"2\\x0D\""}},
        {"keys with no prompt open",
         {{S::Typed, 10000, "f"}, {S::Typed, 20000, "tz"}},
         {"0.010000 key f", "0.020000 type \"tz\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session session;
        session.play(c.steps);
        std::vector<std::string> want = c.lines;
        want.push_back(kEnded);
        const std::vector<std::string> got = session.lines();
        EXPECT_EQ(got, want);
        std::string text;
        for (const auto& l : got) text += l + "\n";
        std::istringstream in(text);
        board::Script script;
        std::string error;
        EXPECT_TRUE(board::parse_script(in, "session.txt", board::script_verbs(), script, error)) << error;
    }
}

TEST(Recorder, AnAnswerWithoutEnterIsACommentAtTheEnd) {
    Session session;
    session.play({{Step::Open}, {Step::Typed, 10000, "3"}});
    session.ended_ = "stopped by SIGINT";
    EXPECT_EQ(session.lines(),
              (std::vector<std::string>{"# typed at the prompt and never ended by Enter: 0.010000 key 3",
                                        "# the run ended at 0.000000 s: stopped by SIGINT"}));
}

// Text pasted at a prompt without an end is not held without bound: it is written as it
// came, in lines a script takes back.
TEST(Recorder, TextPastedWithoutEndIsWrittenAsItCame) {
    const std::string pasted(board::Recorder::kHeldMax, 'x');
    Session session;
    session.play({{Step::Open}, {Step::Typed, 10000, pasted}, {Step::Typed, 20000, "\r"}, {Step::Close}});
    const std::vector<std::string> l = session.lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "0.010000 type \"" + pasted + "\"");
    EXPECT_EQ(l[1], "0.020000 key \\x0D");
}

}  // namespace
