// A session written down as it runs (--record): every verb the board takes, whoever gave
// it (the script, the front panel, the terminal's keys, the far end of serial port 0),
// one script line each at its time, flushed as it goes. Where the run ended by what a
// replay would not bring by itself (a stop signal, the time limit) an end line ends the
// replay there; any other end the replay reaches at the same clock, and a comment says
// it. So `kardo --fast --script FILE` plays the same run again.
//
// A prompt's answer typed at the terminal is written as the program received it: what
// was typed while the prompt was open is held until its Enter and written then, edited
// (Backspace, the line's bound) into the line the prompt took. No one can tell the
// difference in the run: while a prompt waits, the program sees nothing of its line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "board/core/device.h"
#include "board/scenario/script.h"

namespace board {

class Console;
class Machine;
struct VerbSpec;

class Recorder final : public Device {
public:
    // Stop signals are taken at these steps only (the board holds them), where a
    // replay's end line can end the run at the very clock.
    static constexpr std::uint64_t kStepMicros = 10000;
    // Typed at an open prompt with no Enter: held up to this much, then written as typed.
    static constexpr std::size_t kHeldMax = std::size_t{64} * 1024;

    struct Ends {
        const VerbSpec* end;                     // the verb that ends a replay
        std::function<std::string()> signalled;  // why a stop signal ends the run; "" none
        std::function<void()> stop;              // ends the run for it
        std::function<std::string()> ended;      // why the run ended early; "" it did not
        std::string time_limit;                  // ended() when the time limit ended it
    };

    // Throws std::runtime_error when `path` cannot be written.
    Recorder(const std::string& path, const std::string& header, const Machine& machine, const Console& console,
             Ends ends);
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Every verb, before its part takes it.
    void record(const ScriptEvent& e);

    void advance_to(Clock now) override;
    Clock next_event() const override { return due_; }
    void finish() override;

private:
    void write(const std::string& line);
    void hold(const ScriptEvent& e);
    void release(std::uint64_t at_us);
    void write_held();
    void write_end(std::uint64_t at_us, const std::string& why);
    void write_end_comment(const std::string& what);
    std::uint64_t micros_at(Clock now) const;  // now's, or the last whole one before it

    std::FILE* out_ = nullptr;
    std::string path_;
    bool cut_ = false;
    const Machine& machine_;
    const Console& console_;
    Ends ends_;
    std::uint64_t due_us_ = 0;
    Clock due_ = 0;
    bool closed_ = false;  // the end line is written
    std::string held_;     // typed at the open prompt, not yet ended by Enter
    std::uint64_t held_us_ = 0;
    bool held_clean_ = false;  // nothing was in the prompt's line before it
};

}  // namespace board
