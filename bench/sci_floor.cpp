// The floor of the decoder driver's SCI cost: the program's own register reads of a
// play-loop pass, run against a platform that does nothing but count the clocks of its
// port calls and hold the PIO data registers. No board, pins, chip, DMA or schedule: what
// it costs is the least any model that times each port access can cost.
//
//   bench_sci_floor [--passes N] [--runs R]
//
// A pass reads CLOCKF and DECODE_TIME (VS_RecoverSettings after the refill) and HDAT0,
// HDAT1 and DECODE_TIME (the status line), each twice for the consistency test, with
// the data request cut and restored around every frame: the reads of one pass of the
// play loop. N defaults to 75,000, about the passes of 600 s of playback; pass the
// count of status lines of a real run to match it.

#include <sys/resource.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/core/clock.h"
#include "clib/clib.h"
#include "clib/dos.h"
#include "clib/hwapi.h"
#include "clib/rtxapi.h"
#include "tk/vs1001.h"

namespace {

// What the port calls keep: the clock, the earliest event (none here, but compared as
// the board's fast path compares it), the calls made, and the PIO data latches.
board::Clock clock_now = 0;
board::Clock clock_due = board::kNever;
unsigned long long port_calls = 0;
std::uint16_t pio_data[2] = {0, 0};
std::uint16_t pcb[128] = {};

[[gnu::noinline]] void due_reached() { std::fprintf(stderr, "bench_sci_floor: nothing is ever due here\n"); }

inline void count(board::Clock c) {
    const board::Clock t = clock_now + c;
    if (t >= clock_due) [[unlikely]]
        due_reached();
    clock_now = t;
    ++port_calls;
}

std::uint16_t* reg(std::uint16_t port) {
    port = static_cast<std::uint16_t>(port & ~1u);
    if (port == 0xFF74) return &pio_data[0];
    if (port == 0xFF7A) return &pio_data[1];
    if (port >= 0xFF00) return &pcb[(port - 0xFF00) / 2];
    return nullptr;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// The platform, as little of it as the driver's SCI code calls.
namespace fw {

uint16_t inport(uint16_t port) {
    count(board::cost::port_in(port));
    const std::uint16_t* r = reg(port);
    return r ? *r : 0xFFFF;
}
void outport(uint16_t port, uint16_t value) {
    count(board::cost::port_out(port));
    if (std::uint16_t* r = reg(port)) *r = value;
}
uint8_t inportb(uint16_t port) {
    const std::uint16_t w = inport(static_cast<std::uint16_t>(port & ~1u));
    return static_cast<uint8_t>((port & 1) ? w >> 8 : w);
}
void outportb(uint16_t port, uint8_t value) {
    count(board::cost::port_out(port));
    if (std::uint16_t* r = reg(port))
        *r = (port & 1) ? static_cast<std::uint16_t>((*r & 0x00FF) | value << 8)
                        : static_cast<std::uint16_t>((*r & 0xFF00) | value);
}
void cpu_Loop(uint16_t passes, uint16_t clocksPerPass) { clock_now += board::Clock{passes} * clocksPerPass; }

uint16_t FP_SEG(const void*) { return 0; }
uint16_t FP_OFF(const void*) { return 0; }
void* MK_FP(uint16_t, uint16_t) { return nullptr; }
ISR getvect(int16_t) { return nullptr; }
void setvect(int16_t, ISR) {}
void pfe_enable_bus(uint16_t, int16_t) {}
void pfe_enable_pcs(int16_t) {}
void pfe_enable_pio(int16_t, int16_t) {}
int16_t RTX_Sleep_Time(uint16_t) { return 0; }
int16_t RTX_Get_System_Ticks(uint32_t* ticks) {
    *ticks = 0;
    return 0;
}
void* malloc(size_t size) { return std::malloc(size); }
void free(void* p) { std::free(p); }
int16_t printf(const char*, ...) { return 0; }

}  // namespace fw

int main(int argc, char** argv) {
    long passes = 75000;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--passes" || a == "--runs") && i + 1 < argc) {
            const long most = a == "--passes" ? 100000000L : 1000L;
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end || v <= 0 || v > most) {
                std::fprintf(stderr, "bench_sci_floor: %s wants a count from 1 to %ld\n", a.c_str(), most);
                return 2;
            }
            if (a == "--passes")
                passes = v;
            else
                runs = static_cast<int>(v);
        } else {
            std::fprintf(stderr, "usage: bench_sci_floor [--passes N] [--runs R]\n");
            return 2;
        }
    }
    static const int16_t kPassReads[] = {3, 4, 8, 9, 4};  // CLOCKF, DECODE_TIME, HDAT0, HDAT1, DECODE_TIME
    std::vector<double> cpu;
    unsigned sum = 0;
    for (int r = 0; r < runs; ++r) {
        port_calls = 0;
        const double t0 = cpu_seconds();
        for (long p = 0; p < passes; ++p)
            for (const int16_t a : kPassReads) sum += fw::SCI_ReadReg(a);
        cpu.push_back(cpu_seconds() - t0);
    }
    std::sort(cpu.begin(), cpu.end());
    const double med = cpu[cpu.size() / 2];
    const double calls = static_cast<double>(port_calls);
    std::printf("SCI reads of %ld passes (5 register reads, 10 frames each) against a platform that only counts "
                "clocks; %d runs\n",
                passes, runs);
    std::printf("  median CPU %.3f s (min %.3f, max %.3f); %.0f port calls a run, %.2f ns each; %.2f us a pass; "
                "%.1f virtual ms a pass at 20 MHz\n",
                med, cpu.front(), cpu.back(), calls, med / calls * 1e9, med / static_cast<double>(passes) * 1e6,
                static_cast<double>(clock_now) / runs / static_cast<double>(passes) / 20e3);
    std::printf("summary|SCI reads of %ld passes, clock-counting platform, median CPU|%.3f s|\n", passes, med);
    return sum == 0xDEADBEEF ? 1 : 0;  // keeps the reads from being optimised away
}
