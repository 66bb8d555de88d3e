#include "board/host/vcd_trace.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace board {

VcdTrace::VcdTrace(const std::string& path, Pins& pins, EventLog& log, double hz)
    : pins_(pins), log_(log), hz_(hz), path_(path) {
    out_ = std::fopen(path.c_str(), "w");
    if (!out_) throw std::runtime_error("--trace: cannot write \"" + path + "\"");
    pins_.set_trace([this](unsigned pio, bool level, Clock at) { change(pio, level, at); });
}

VcdTrace::~VcdTrace() {
    pins_.set_trace(nullptr);
    finish();
}

long long VcdTrace::ns(Clock at) const { return std::llround(static_cast<double>(at) * 1e9 / hz_); }

void VcdTrace::header(unsigned changing, bool level, Clock at) {
    started_ = true;
    std::fputs("$version kardo board pin trace $end\n$timescale 1ns $end\n$scope module board $end\n", out_);
    char next = 'A';  // letters: never mistaken for a keyword or a time
    for (unsigned p = 0; p < Pins::kCount; ++p) {
        if (pins_.name_of(p).empty()) continue;
        id_[p] = next++;
        std::fprintf(out_, "$var wire 1 %c %s $end\n", id_[p], pins_.name_of(p).c_str());
    }
    std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", out_);
    last_ns_ = 0;
    for (unsigned p = 0; p < Pins::kCount; ++p) {
        if (!id_[p]) continue;
        // The changing pin had the other level until now, unless it changes at 0.
        const bool lv = (p == changing && ns(at) > 0) ? !level : pins_.level(p);
        std::fprintf(out_, "%c%c\n", lv ? '1' : '0', id_[p]);
    }
    std::fputs("$end\n", out_);
}

void VcdTrace::change(unsigned pio, bool level, Clock at) {
    if (!out_) return;
    if (!started_) {
        header(pio, level, at);
        if (ns(at) == 0) return;
    }
    if (pio >= Pins::kCount || !id_[pio]) return;  // named after the trace began
    const long long t = ns(at);
    if (t != last_ns_) {
        std::fprintf(out_, "#%lld\n", t);
        last_ns_ = t;
    }
    std::fprintf(out_, "%c%c\n", level ? '1' : '0', id_[pio]);
}

void VcdTrace::finish() {
    if (!out_) return;
    if (!started_) header(Pins::kCount, false, 0);
    // The trace lasts as long as the run, not to its last change: a viewer shows the
    // levels to the end, and a decoder gets the samples of a frame's last bits.
    if (const long long end = ns(log_.now()); end > last_ns_) {
        std::fprintf(out_, "#%lld\n", end);
        last_ns_ = end;
    }
    // A write that failed on the way (a full disk) has left the stream's error flag.
    errno = 0;
    bool cut = std::fflush(out_) != 0 || std::ferror(out_) != 0;
    if (std::fclose(out_) != 0) cut = true;
    out_ = nullptr;
    if (cut)
        log_.alert("trace", "the pin trace " + path_ + " is cut short" +
                                (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

}  // namespace board
