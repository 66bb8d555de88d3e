// The pin trace: every change of a named pin, with its virtual time, as a VCD file
// for any waveform viewer (1 ns steps, fine enough for single clocks), lasting to the
// end of the run.
#pragma once

#include <cstdio>
#include <string>

#include "board/core/device.h"
#include "board/host/events.h"
#include "board/core/pins.h"

namespace board {

class VcdTrace : public Device {
public:
    // Throws std::runtime_error when the file cannot be written; a trace cut short on
    // the way is said at its end.
    VcdTrace(const std::string& path, Pins& pins, EventLog& log, double hz);
    ~VcdTrace() override;
    VcdTrace(const VcdTrace&) = delete;
    VcdTrace& operator=(const VcdTrace&) = delete;

    void advance_to(Clock) override {}
    void finish() override;

    void change(unsigned pio, bool level, Clock at);

private:
    // Written at the first change, so that pins named by devices built after the trace
    // are in it too.
    void header(unsigned changing, bool level, Clock at);
    long long ns(Clock at) const;

    Pins& pins_;
    EventLog& log_;
    double hz_;
    std::FILE* out_ = nullptr;
    std::string path_;
    bool started_ = false;
    char id_[Pins::kCount] = {};  // 0: not in the trace
    long long last_ns_ = -1;
};

}  // namespace board
