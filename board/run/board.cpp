#include "board/run/board.h"

#include <algorithm>
#include <string>

#include "board/host/sound_out.h"
#include "board/host/stop_signals.h"
#include "board/panel/panel.h"
#include "board/run/assembly.h"
#include "board/scenario/script_player.h"
#include "board/run/wiring.h"

namespace board {

Board* Board::current_ = nullptr;

void Board::no_board() { throw std::logic_error("no board is running"); }

Board::Board(const BoardOptions& opts)
    : opts_(opts), core_(opts.cpu_mhz * 1e6, opts.heap_kb), services_(core_, events_), verbs_(script_verbs()) {
    if (current_) throw std::logic_error("one board at a time");
    std::string err;
    events_.set_clock(&core_.clock(), core_.hz());
    if (!events_.open(opts_.events, err)) throw std::runtime_error(err);
    core_.set_real_time(!opts_.fast);
    core_.set_watch([this] { check_stop(); });
    core_.on_end([this](int, const std::string& why) {
        events_.add("board", why);
        ended_ = why;
    });

    // The verbs of the parts this board goes without are refused from the start, so
    // that a script is held to them before anything is made that writes a file.
    const auto rows = board_wiring();
    for (const Row& row : rows) {
        if (!row.present || row.present(opts_)) continue;
        for (VerbCatalog (*owned)() : row.verbs)
            if (owned)
                for (const VerbSpec* v : owned()) verbs_.absent(*v, row.absent);
    }
    Assembly a(*this);
    try {
        for (const Row& row : rows)
            if (!row.present || row.present(opts_)) row.wire(a);
    } catch (...) {
        while (!parts_.empty()) parts_.pop_back();
        throw;
    }
    for (const VerbSpec* v : verbs_.catalog())
        if (verbs_.missing(*v) && !verbs_.why_absent(*v))
            throw std::logic_error(std::string("no part of the wiring takes \"") + v->keyword + "\"");
    core_.start_wall_clock();
    current_ = this;
}

Board::~Board() {
    finish();
    if (current_ == this) current_ = nullptr;
    while (!parts_.empty()) parts_.pop_back();
}

void Board::finish() {
    if (finished_) return;
    finished_ = true;
    if (panel_) panel_->close_pages(ended_.empty() ? "the program has ended" : ended_);
    for (Device* d : core_.devices()) d->finish();
    if (const SoundOut* sound = find<SoundOut>())
        events_.add("sound", std::to_string(sound->played()) + " frames played, " + std::to_string(sound->dropped()) +
                                 " dropped");
    if (console_) console_->flush();
}

Clock Board::next_script_event() const { return script_ ? script_->next() : kNever; }

Clock Board::next_console_event() const { return script_ ? script_->next_console() : kNever; }

Clock Board::next_person_event() const {
    return std::min(panel_ ? panel_->next_event() : kNever, input_ ? input_->next_event() : kNever);
}

void Board::check_stop() {
    if (stops_held_) return;
    if (const int sig = stop_signal()) end_run(128 + sig, std::string("stopped by ") + stop_signal_name(sig));
}

void Board::wait_console(bool (Console::*ready)(), const char* what) {
    const Clock step = core_.clocks_for_us(1000);
    while (!((*console_).*ready)()) {
        check_stop();
        // A person at the panel may still type: nothing ends the wait but the input.
        if (console_->exhausted() && !panel_) {
            if (next_script_event() == kNever) {
                console_->set_cooked(false);
                end_run(0, std::string("the program waits for ") + what + " and the script has no more");
            }
            core_.advance_to(next_script_event());
        } else if (console_->source() == Console::Source::Script && (next_console_event() != kNever || !panel_)) {
            core_.advance_to(panel_ ? std::min({next_console_event(), core_.now() + step, panel_->next_event()})
                                    : next_console_event());
        } else {
            // The panel's and the terminal's input come at their own steps: the wait ends at
            // the very one, as the script's would, so that a session replays as it ran.
            core_.advance_to(std::min(core_.now() + step, next_person_event()));
            core_.pace();  // a person is typing: never race ahead of the wall clock here
        }
    }
}

int Board::wait_key() {
    wait_console(&Console::key_ready, "a key");
    return console_->read_key();
}

std::string Board::wait_line() {
    console_->set_cooked(true);
    wait_console(&Console::line_ready, "a line");
    std::string line = console_->read_line();
    console_->set_cooked(false);
    return line;
}

void Board::at_exit(void (*fn)()) { exit_handlers_.push_back(fn); }

void Board::run_exit_handlers() {
    while (!exit_handlers_.empty()) {
        auto fn = exit_handlers_.back();
        exit_handlers_.pop_back();
        fn();
    }
}

}  // namespace board
