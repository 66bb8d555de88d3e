#include "board/host/recorder.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "board/core/machine.h"
#include "board/host/console.h"
#include "board/host/console_verbs.h"
#include "board/host/host_input.h"
#include "board/scenario/verbs.h"

namespace board {

Recorder::Recorder(const std::string& path, const std::string& header, const Machine& machine, const Console& console,
                   Ends ends)
    : path_(path), machine_(machine), console_(console), ends_(std::move(ends)) {
    out_ = std::fopen(path.c_str(), "w");
    if (!out_) throw std::runtime_error("cannot write the recording " + path + ": " + std::strerror(errno));
    std::fputs(header.c_str(), out_);
    std::fflush(out_);
    due_us_ = next_step_micros(machine_, machine_.now(), 0, kStepMicros);
    due_ = machine_.clock_of_micros(due_us_);
}

Recorder::~Recorder() {
    if (out_) std::fclose(out_);
}

void Recorder::write(const std::string& line) {
    // Line by line, each flushed: whatever ends the process, even kill -9, leaves every
    // line written so far.
    if (cut_ || !out_) return;
    if (std::fprintf(out_, "%s\n", line.c_str()) < 0 || std::fflush(out_) != 0) {
        cut_ = true;
        std::fprintf(stderr, "kardo: the recording %s is cut short: %s\n", path_.c_str(), std::strerror(errno));
    }
}

void Recorder::record(const ScriptEvent& e) {
    if (closed_) return;
    if (e.typed && console_.prompt_open()) {
        hold(e);
        return;
    }
    // Anything else for the console comes after what was typed before it.
    if (!held_.empty() && (e.verb->console || !console_.prompt_open())) release(e.micros);
    write(script_line(e));
    if (e.verb == ends_.end) closed_ = true;
}

void Recorder::hold(const ScriptEvent& e) {
    if (held_.empty()) held_clean_ = console_.line_clean();
    held_ += e.bytes;
    held_us_ = e.micros;
    const std::size_t end = held_.find_first_of("\r\n");
    if (end == std::string::npos) {
        // Text without end pasted at a prompt: written as it came, in lines a script takes.
        if (held_.size() >= kHeldMax) release(held_us_);
        return;
    }
    // The Enter has come: the line as the prompt takes it, and whatever came after the
    // Enter in the same step, as it came. A line begun before the prompt opened (keys
    // typed ahead) is edited on top of those: it is written as typed.
    if (held_clean_) held_ = Console::edited(std::string_view(held_).substr(0, end)) + held_.substr(end);
    release(held_us_);
}

void Recorder::release(std::uint64_t at_us) {
    ScriptEvent e = console_input(std::move(held_));
    held_.clear();
    e.micros = at_us;
    write(script_line(e));
}

void Recorder::write_held() {
    if (held_.empty()) return;
    ScriptEvent typed = console_input(std::move(held_));
    held_.clear();
    typed.micros = held_us_;
    write("# typed at the prompt and never ended by Enter: " + script_line(typed));
}

void Recorder::write_end(std::uint64_t at_us, const std::string& why) {
    if (closed_) return;
    write_held();
    ScriptEvent e;
    e.verb = ends_.end;
    e.micros = at_us;
    write(script_line(e) + "  # " + why);
    closed_ = true;
}

void Recorder::write_end_comment(const std::string& what) {
    write_held();
    write("# the run ended at " + what);
    closed_ = true;
}

void Recorder::advance_to(Clock now) {
    if (now < due_) return;
    const std::uint64_t at_us = due_us_;
    const bool on_time = now == due_;
    due_us_ = next_step_micros(machine_, now, due_us_, kStepMicros);
    due_ = machine_.clock_of_micros(due_us_);
    if (!on_time) return;
    if (const std::string why = ends_.signalled(); !why.empty()) {
        write_end(at_us, why);
        ends_.stop();
    }
}

std::uint64_t Recorder::micros_at(Clock now) const {
    auto us = static_cast<std::uint64_t>(static_cast<double>(now) / machine_.hz() * 1e6);
    while (us > 0 && machine_.clock_of_micros(us) > now) --us;
    while (machine_.clock_of_micros(us + 1) <= now) ++us;
    return us;
}

void Recorder::finish() {
    const Clock now = machine_.now();
    const std::string why = ends_.ended();
    // The time limit ends a run that its replay would play on: there the end line ends it
    // at that clock (the last whole microsecond up to it). Any other end comes in the
    // replay by itself, at the same clock: a comment says what it was.
    if (why == ends_.time_limit) {
        write_end(micros_at(now), why);
    } else if (!closed_) {
        const double seconds = static_cast<double>(now) / machine_.hz();
        char at[48];
        std::snprintf(at, sizeof at, "%.6f s: ", seconds);
        write_end_comment(at + (why.empty() ? std::string("the program ended (or the board faulted)") : why));
    }
    if (out_) {
        std::fclose(out_);
        out_ = nullptr;
    }
}

}  // namespace board
