// Wall time of `kardo --fast` playing the library to WAV against a plain libmpg123
// decode of the same files to WAV (bench_decode), the two alternating after one warm-up
// of each; the CPU time of both threads of the player against the plain decode's.
//
//   bench_walltime [--runs N] [--one-core] [--kardo PATH] [--kbps N] [--cache DIR]   (5 runs, 320 kbit/s)
//
// --one-core puts every process on processor 0, so that the decoder's thread shares the
// board's core; --kardo times another build of the player.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "playback_support.h"

namespace {

using namespace bench;

int run(const Config& cfg) {
    const Library lib = library(cfg);
    // Each bit rate's run keeps its files (run_benchmarks.sh reads the 320 kbit/s console).
    const fs::path work = cfg.cache / (cfg.kbps == kDefaultKbps ? "walltime" : "walltime" + std::to_string(cfg.kbps));
    fs::create_directories(work);
    // Keys are served in every pass: a key half a second after the last track ends the
    // program in the first track the library wraps round to, so the set plays once.
    const double key_at = kTracks * kTrackSeconds + 0.5;
    const fs::path script = work / "once.txt";
    std::ofstream(script) << fmt("%.1f key q\n", key_at);
    const fs::path kwav = work / "kardo.wav", pwav = work / "plain.wav";
    const std::vector<std::string> kardo = {
        cfg.kardo.string(),  "--fast",        "--drive-b",
        lib.tables.string(), "--drive-c",     lib.music.string(),
        "--script",          script.string(), "--wav",
        kwav.string(),       "--max-seconds", fmt("%.0f", 2 * kTracks * kTrackSeconds)};
    const std::vector<std::string> plain = plain_decode(lib, pwav);

    std::printf(
        "Wall time, %d x %.0f s of %d kbit/s %d Hz stereo to WAV; %d runs each, alternating, after one warm-up\n",
        kTracks, kTrackSeconds, cfg.kbps, kRate, cfg.runs);
    std::printf("  kardo: %s   (script: \"%s\")\n", command_line(kardo).c_str(), fmt("%.1f key q", key_at).c_str());
    std::printf("  plain: %s\n", command_line(plain).c_str());
    const fs::path kout = work / "kardo-console.txt", pout = work / "plain-out.txt";
    const bool one = cfg.one_core;
    const std::string on = std::string(cfg.kbps == kDefaultKbps ? "" : ", " + std::to_string(cfg.kbps) + " kbit/s") +
                           (one ? ", every process on processor 0" : "");
    if (one) std::printf("  every process pinned to processor 0\n");
    const Alternation t = alternate(kardo, kout, plain, pout, cfg.runs, one);
    const std::string console = read_file(kout);
    const double kf = static_cast<double>(wav_frames(kwav)), pf = static_cast<double>(wav_frames(pwav));
    std::printf("  kardo: %d track starts, %s; WAV %.3f s of audio\n", count_of(console, "Starting track"),
                console.find("KARDO.EXE finished.") != std::string::npos ? "program finished"
                                                                         : "program did NOT finish",
                kf / kRate);
    std::printf("  plain: WAV %.3f s of audio\n", pf / kRate);
    if (t.kardo_failed || t.plain_failed)
        std::printf("  nonzero exit status: kardo %d runs, plain %d runs\n", t.kardo_failed, t.plain_failed);
    const double mk = median(t.kardo_wall), mp = median(t.plain_wall);
    std::printf("  median wall: kardo %.3f s, plain %.3f s, ratio %.2f   (median cpu: kardo %.3f s, plain %.3f s)\n",
                mk, mp, mk / mp, median(t.kardo_cpu), median(t.plain_cpu));
    std::printf("  kardo runs %.0fx real time\n", kf / kRate / mk);
    command("kardo --fast to WAV", command_line(kardo) + "   (script: " + fmt("%.1f key q", key_at) + ")");
    command("plain libmpg123 decode to WAV", command_line(plain));
    summary("kardo --fast to WAV, median wall" + on, fmt("%.3f s", mk), "");
    summary("plain libmpg123 decode to WAV, median wall" + on, fmt("%.3f s", mp), "");
    // On many cores the board's thread must keep up with the decoder's; on one core both
    // threads' work adds up, as CPU time does.
    summary("wall-time ratio kardo / plain" + on, fmt("%.2f", mk / mp), one ? "<= 1.8" : "<= 1.0");
    // The decoder's output stage runs on a thread of its own beside the board: the sum
    // of both threads' time, against the plain decode's, shows what that hides.
    summary("CPU-time ratio kardo (both threads) / plain" + on, fmt("%.2f", median(t.kardo_cpu) / median(t.plain_cpu)),
            "<= 1.8");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::main(argc, argv,
                       {"bench_walltime", "wall and CPU time of kardo --fast to WAV against a plain libmpg123 decode",
                        bench::kRuns | bench::kOneCore | bench::kKardo, run});
}
