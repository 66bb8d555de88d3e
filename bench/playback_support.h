// What the playback benchmarks share: the library of ten one-minute tracks (44.1 kHz
// stereo, 320 kbit/s unless --kbps) made once and kept in the build folder, their command line, child
// processes timed from outside, runs of the firmware in a fork of the benchmark, and the
// lines bench/run_benchmarks.sh gathers ("summary|figure|value|target" and
// "command|what|line"). Figures only: nothing here passes or fails.
#ifndef BENCH_PLAYBACK_SUPPORT_H
#define BENCH_PLAYBACK_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

constexpr int kTracks = 10;
constexpr double kTrackSeconds = 60.0;
constexpr int kDefaultKbps = 320;
constexpr int kRate = 44100;

struct Config {
    fs::path cache;  // the build's bench/cache unless --cache
    fs::path kardo;  // the build's kardo unless --kardo
    int runs = 5;
    double cpu_seconds = 20;
    bool one_core = false;
    int cpu_runs = 3;
    int kbps = kDefaultKbps;  // the library's bit rate (--kbps)
};

// The options a benchmark takes beyond --cache DIR and --kbps N (which every one takes).
enum Takes : unsigned {
    kRuns = 1u << 0,     // --runs N
    kKardo = 1u << 1,    // --kardo PATH: another build of the player
    kOneCore = 1u << 2,  // --one-core: every process on processor 0
    kCpuTime = 1u << 3,  // --seconds S, --cpu-runs N
};

struct Benchmark {
    const char* name;
    const char* what;  // one line for --help
    unsigned takes;
    int (*run)(const Config&);
};

// The whole of a benchmark's main: its options (--help, or a usage line and status 2
// for a bad one), then the run, an exception ending it with status 1.
int main(int argc, char** argv, const Benchmark& b);

// Every process of a figure on processor 0: what a single-core machine would take.
void pin_to_one_core();

void summary(const std::string& figure, const std::string& value, const std::string& target);
void command(const std::string& what, const std::string& line);
std::string fmt(const char* f, double v);
std::string read_file(const fs::path& p);
int count_of(const std::string& text, const std::string& what);
std::string line_with(const std::string& text, const std::string& what);
double median(std::vector<double> v);

struct Library {
    fs::path music, tables;
    std::vector<fs::path> files;  // in table order
};

// The library of cfg.kbps in the cache folder (lib320, lib128, ...), made there the first time.
Library library(const Config& cfg);

struct Child {
    int status = -1;
    double wall = 0, user = 0, sys = 0;  // seconds
};

std::string command_line(const std::vector<std::string>& argv);
// Runs argv with standard output to `out`; wall time from fork to reaping.
Child spawn(const std::vector<std::string>& argv, const fs::path& out, bool one_core = false);
std::uint64_t wav_frames(const fs::path& wav);

// The player and the plain decode timed in turn, `runs` times after one warm-up of each,
// a line a run: each one's wall and CPU times, and how many runs did not exit 0.
struct Alternation {
    std::vector<double> kardo_wall, kardo_cpu, plain_wall, plain_cpu;
    int kardo_failed = 0, plain_failed = 0;
};
Alternation alternate(const std::vector<std::string>& kardo, const fs::path& kardo_out,
                      const std::vector<std::string>& plain, const fs::path& plain_out, int runs, bool one_core);

// The plain decode of the library's files into `wav` (bench_decode): what the player is
// timed against.
std::vector<std::string> plain_decode(const Library& lib, const fs::path& wav);

// Runs `body` in a fork of this process (the firmware's module state is the process's)
// and hands back what it wrote, with the child's CPU time.
struct Forked {
    std::string text;
    double cpu = 0, wall = 0;
};
Forked in_child(const std::function<std::string()>& body, bool one_core);

// One run of the whole player on the library, in-process on the board (--fast).
struct GapRun {
    std::string buf_line, ended;
    unsigned heap_kb = 0;
    long buffer_kb = -1;
    std::uint64_t gaps = 0, gap_events = 0, resets = 0, frames = 0;
    int tracks = 0;
    double seconds = 0;
    std::vector<std::string> first_gaps;
};

// The firmware keeps module state for the life of the process, so every run gets a
// fresh process: a fork of this one, which never runs the firmware itself.
GapRun run_forked(const Library& lib, unsigned heap_kb, const std::string& script);

}  // namespace bench

#endif
