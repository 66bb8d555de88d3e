// The player with the changer link in use while the radio sends a command every second:
// the virtual CPU time of one pass; decoder gaps over ten minutes with the 16 KiB ring
// buffer (both in-process); CPU and wall time of `kardo` in that run against the plain
// decode.
//
//   bench_radio [--runs N] [--one-core] [--kardo PATH] [--cache DIR]   (5 runs)
//
// --one-core (only the timed runs, on processor 0) leaves out the in-process figures.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/devices/vs1001_chip.h"
#include "playback_support.h"
#include "support/run.h"

namespace {

using namespace bench;

// A disc request every second: the player takes it (reads 13 and 12, clears both,
// prints it) and, the library having one level, keeps its disc, so the music plays on.
std::string radio_script(double seconds) {
    std::string s;
    for (int t = 1; t < seconds; ++t) s += std::to_string(t) + " radio disc 2\n";
    return s + fmt("%.0f power off\n", seconds);
}

// The virtual CPU time of each pass: from the end of one pass's 5 ms sleep to the start
// of the next, less the sleeps in between (the changer's retries, the disc name's 1 ms).
// Gaps across a track change are not passes.
std::string pass_clocks(const Library& lib, double seconds) {
    const Forked f = in_child(
        [&] {
            board::BoardOptions o;
            o.drive_b = lib.tables.string();
            o.drive_c = lib.music.string();
            std::vector<double> passes;
            board::Clock pass_start = 0, slept = 0;
            std::uint64_t resets = 0;
            bool in_pass = false;
            testlib::run_player(o, radio_script(seconds), {}, [&](board::Board& b) {
                b.machine().on_sleep([&](std::uint32_t ms, board::Clock from, board::Clock to) {
                    if (ms != 5) {
                        slept += to - from;
                        return;
                    }
                    if (in_pass && b.part<board::Vs1001Chip>().resets() == resets)
                        passes.push_back(static_cast<double>(from - pass_start - slept));
                    resets = b.part<board::Vs1001Chip>().resets();
                    pass_start = to;
                    slept = 0;
                    in_pass = true;
                });
            });
            std::sort(passes.begin(), passes.end());
            std::ostringstream out;
            out << passes.size();
            for (const double q : {0.5, 0.99}) out << ' ' << passes[static_cast<std::size_t>(q * (passes.size() - 1))];
            out << ' ' << passes.back() << '\n';
            return out.str();
        },
        false);
    return f.text;
}

int run(const Config& cfg) {
    const Library lib = library(cfg);
    const fs::path work = cfg.cache / "radio";
    fs::create_directories(work);
    const double total = kTracks * kTrackSeconds + 1;
    const bool one = cfg.one_core;
    const std::string on = one ? ", one core" : "";
    std::printf(
        "The player with the changer link, the radio sending \"radio disc 2\" every second; %d x %.0f s of %d kbit/s\n",
        kTracks, kTrackSeconds, cfg.kbps);

    if (!one) {
        constexpr double kHz = 20e6, kPass = 0.005 * kHz;
        const double pass_seconds = 120;
        std::istringstream in(pass_clocks(lib, pass_seconds));
        std::size_t n = 0;
        double med = 0, p99 = 0, worst = 0;
        in >> n >> med >> p99 >> worst;
        std::printf("  one pass, virtual CPU clocks at 20 MHz over %.0f s (%zu passes): median %.0f (%.1f %% of 5 ms), "
                    "99th percentile %.0f (%.1f %%), worst %.0f (%.1f %%)\n",
                    pass_seconds, n, med, 100 * med / kPass, p99, 100 * p99 / kPass, worst, 100 * worst / kPass);
        command("pass time", "bench_radio (in-process, --drive-b " + lib.tables.string() + " --drive-c " +
                                 lib.music.string() + " --fast, the first " + fmt("%.0f", pass_seconds) + " s)");
        summary("one pass with the link, median",
                fmt("%.0f clocks", med) + fmt(" (%.1f %% of 5 ms)", 100 * med / kPass), "");
        summary("one pass with the link, worst",
                fmt("%.0f clocks", worst) + fmt(" (%.1f %% of 5 ms)", 100 * worst / kPass), "");

        const GapRun g = run_forked(lib, 34, radio_script(total));
        std::printf("  --heap-kb 34: %s; %.1f s virtual, %d track starts, ended: %s\n", g.buf_line.c_str(), g.seconds,
                    g.tracks, g.ended.c_str());
        std::printf("    gaps() = %llu, \"decoder: gap\" events = %llu\n", static_cast<unsigned long long>(g.gaps),
                    static_cast<unsigned long long>(g.gap_events));
        for (const auto& l : g.first_gaps) std::printf("      %s\n", l.c_str());
        command("decoder gaps with the radio", "bench_radio (in-process, --heap-kb 34 --fast, the script above)");
        summary("decoder gaps, 16 KiB ring buffer, radio command every second",
                std::to_string(g.gaps) + " gaps / " + std::to_string(g.gap_events) + " events in " +
                    fmt("%.0f s", g.seconds),
                "0");
    }

    const fs::path script = work / "radio.txt";
    std::ofstream(script) << radio_script(total);
    const fs::path kwav = work / "kardo.wav", pwav = work / "plain.wav";
    const std::vector<std::string> kardo = {
        cfg.kardo.string(), "--fast",   "--heap-kb",     "34",    "--drive-b",  lib.tables.string(), "--drive-c",
        lib.music.string(), "--script", script.string(), "--wav", kwav.string()};
    const std::vector<std::string> plain = plain_decode(lib, pwav);
    std::printf("  kardo: %s   (script: radio disc 2 each second, power off at %.0f s)%s\n",
                command_line(kardo).c_str(), total, one ? ", every process on processor 0" : "");
    const Alternation t = alternate(kardo, work / "kardo-console.txt", plain, work / "plain-out.txt", cfg.runs, one);
    const std::string console = read_file(work / "kardo-console.txt");
    std::printf("  kardo: %d track starts, %d radio requests taken; WAV %.3f s of audio\n",
                count_of(console, "Starting track"), count_of(console, "UNILINK: New track number"),
                static_cast<double>(wav_frames(kwav)) / kRate);
    command("kardo with the radio" + on, command_line(kardo) + (one ? "   (pinned to processor 0)" : ""));
    summary("kardo with the radio / plain decode, median CPU time" + on,
            fmt("%.2f", median(t.kardo_cpu) / median(t.plain_cpu)), "<= 1.8");
    summary("kardo with the radio / plain decode, median wall time" + on,
            fmt("%.2f", median(t.kardo_wall) / median(t.plain_wall)), one ? "<= 1.8" : "<= 1.0");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::main(argc, argv,
                       {"bench_radio",
                        "the player with the radio sending a command every second: pass time, gaps, CPU and wall time",
                        bench::kRuns | bench::kOneCore | bench::kKardo, run});
}
