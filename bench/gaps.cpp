// Decoder gaps over ten minutes of the library with the smallest and the largest ring
// buffer: the whole player in-process on the board (virtual time, the same on every
// machine). The smallest is found as the largest far heap that still leaves the ring
// buffer only 16 KiB.
//
//   bench_gaps [--cache DIR]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "board/run/options.h"
#include "playback_support.h"

namespace {

using namespace bench;

// The largest far heap with which the player still gets only `kb` KiB of ring
// buffer: the most memory left for everything else at that buffer size.
unsigned heap_for_smallest_buffer(const Library& lib, long kb) {
    unsigned best = 0;
    for (unsigned h = 16; h <= 384; ++h) {
        const GapRun r = run_forked(lib, h, "0.2 power off\n");
        if (r.buffer_kb == kb)
            best = h;
        else if (r.buffer_kb > kb)
            break;
    }
    return best;
}

int run(const Config& cfg) {
    const Library lib = library(cfg);
    const double total = kTracks * kTrackSeconds;
    const std::string script = fmt("%.0f power off\n", total + 1);

    std::printf("Decoder gaps, %d x %.0f s of %d kbit/s %d Hz stereo, script \"%s\"\n", kTracks, kTrackSeconds,
                cfg.kbps, kRate, script.substr(0, script.size() - 1).c_str());
    std::printf("  in-process board: --drive-b %s --drive-c %s --fast --heap-kb N\n", lib.tables.c_str(),
                lib.music.c_str());
    const unsigned small_heap = heap_for_smallest_buffer(lib, 16);
    if (small_heap == 0) {
        std::printf("no far heap size gives a 16 KiB ring buffer\n");
        summary("gaps, 16 KiB ring buffer", "n/a", "0");
    }
    if (small_heap)
        std::printf("  --heap-kb %u: the largest far heap that still leaves only 16 KiB for the ring buffer\n",
                    small_heap);
    command("decoder gaps", "bench_gaps: the program in-process on the board, --fast --heap-kb N --drive-b " +
                                lib.tables.string() + " --drive-c " + lib.music.string() + ", script \"" +
                                script.substr(0, script.size() - 1) + "\"");
    struct Case {
        const char* label;
        unsigned heap_kb;
    };
    std::vector<Case> cases;
    if (small_heap) cases.push_back({"16 KiB", small_heap});
    cases.push_back({"128 KiB", board::BoardOptions{}.heap_kb});
    for (const auto& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        const GapRun r = run_forked(lib, c.heap_kb, script);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("  --heap-kb %u: %s\n", c.heap_kb, r.buf_line.empty() ? "(no BUF_Init line)" : r.buf_line.c_str());
        std::printf("    %.1f s virtual (%.1f s wall), %d track starts, %llu decoder resets, ended: %s\n", r.seconds,
                    wall, r.tracks, static_cast<unsigned long long>(r.resets),
                    r.ended.empty() ? "program returned" : r.ended.c_str());
        std::printf("    gaps() = %llu, \"decoder: gap\" events = %llu\n", static_cast<unsigned long long>(r.gaps),
                    static_cast<unsigned long long>(r.gap_events));
        for (const auto& g : r.first_gaps) std::printf("      %s\n", g.c_str());
        const std::string got = r.buffer_kb >= 0 ? std::to_string(r.buffer_kb) + " KiB" : "no buffer";
        summary(std::string("decoder gaps, ") + c.label + " ring buffer (--heap-kb " + std::to_string(c.heap_kb) +
                    ": " + got + ")",
                std::to_string(r.gaps) + " gaps / " + std::to_string(r.gap_events) + " events in " +
                    fmt("%.0f s", r.seconds),
                "0");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::main(
        argc, argv,
        {"bench_gaps", "decoder gaps over ten minutes with the smallest and the largest ring buffer", 0, run});
}
