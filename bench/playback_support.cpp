/*
 * Groundwork for benchmarks that time a kardo program against a plain decoder and count gaps in
 * playback. main turns the command line into a Config and hands it to the Benchmark's run. library
 * finds or makes the cached MP3 tracks. Measured work happens in child processes: spawn executes a
 * program, and alternate calls it for two commands in turn, while in_child runs a function in a
 * fork and brings its text back through a pipe. run_forked sends a whole board run through
 * in_child, packing the GapRun as text in the child and unpacking it in the parent.
 */
#include "playback_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "board/run/board.h"
#include "support/run.h"
#include "support/tables.h"
#include "tonegen/tonegen.h"

namespace bench {

namespace {

// Changing the music changes this, and with it the cache.
std::string library_stamp(int kbps) {
    // Only the bit rate is filled in. The other figures are fixed words, so a change to the track
    // count, length or sample rate must be made here by hand too, or the old cache still matches.
    return "10 tracks, 60 s, " + std::to_string(kbps) + " kbit/s, 44100 Hz, stereo, v1";
}

// The bit rates of MPEG-1 layer III.
bool layer3_kbps(int k) {
    for (const int r : {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320})
        if (k == r) return true;
    return false;
}

// Lists just the options whose bit is set in takes. main tests the same bits, so a new option has
// to be added in both places.
std::string usage(const Benchmark& b) {
    std::string u = std::string("usage: ") + b.name;
    if (b.takes & kRuns) u += " [--runs N]";
    if (b.takes & kCpuTime) u += " [--seconds S] [--cpu-runs N]";
    if (b.takes & kOneCore) u += " [--one-core]";
    if (b.takes & kKardo) u += " [--kardo PATH]";
    return u + " [--kbps N] [--cache DIR]\n";
}

double tv_seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

// Numbers go on the first line, then buf_line, ended and one line for each kept gap. deserialize
// reads by position, so both must change together, and neither buf_line nor ended may hold a line
// break. heap_kb is not carried; run_forked fills it in.
std::string serialize(const GapRun& r) {
    std::ostringstream s;
    s << r.buffer_kb << ' ' << r.gaps << ' ' << r.gap_events << ' ' << r.resets << ' ' << r.frames << ' ' << r.tracks
      << ' ' << r.seconds << '\n'
      << r.buf_line << '\n'
      << r.ended << '\n';
    for (const auto& g : r.first_gaps) s << g << '\n';
    return s.str();
}

GapRun deserialize(const std::string& text) {
    GapRun r;
    std::istringstream s(text);
    s >> r.buffer_kb >> r.gaps >> r.gap_events >> r.resets >> r.frames >> r.tracks >> r.seconds;
    std::string line;
    // The >> reads stop in front of the line break; this takes the rest of that line, or buf_line
    // would come out empty.
    std::getline(s, line);
    std::getline(s, r.buf_line);
    std::getline(s, r.ended);
    while (std::getline(s, line)) r.first_gaps.push_back(line);
    return r;
}

}  // namespace

// Returns 0 after help, 2 for a bad option, 1 when the benchmark throws, and otherwise what run
// returns.
int main(int argc, char** argv, const Benchmark& b) {
    Config cfg;
    cfg.cache = KARDO_BENCH_CACHE;
    cfg.kardo = KARDO_EXE;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::printf("%s%s\n", usage(b).c_str(), b.what);
            return 0;
        }
        if (a == "--cache" && more)
            cfg.cache = argv[++i];
        else if (a == "--kbps" && more) {
            // Text that is not a number becomes 0, which layer3_kbps refuses.
            cfg.kbps = std::atoi(argv[++i]);
            if (!layer3_kbps(cfg.kbps)) {
                std::fprintf(stderr, "%s: --kbps takes a bit rate of MPEG-1 layer III (32 to 320), not %s\n", b.name,
                             argv[i]);
                return 2;
            }
        } else if ((b.takes & kRuns) && a == "--runs" && more)
            cfg.runs = std::max(1, std::atoi(argv[++i]));
        else if ((b.takes & kCpuTime) && a == "--seconds" && more)
            cfg.cpu_seconds = std::atof(argv[++i]);
        else if ((b.takes & kCpuTime) && a == "--cpu-runs" && more)
            cfg.cpu_runs = std::max(1, std::atoi(argv[++i]));
        else if ((b.takes & kKardo) && a == "--kardo" && more)
            cfg.kardo = argv[++i];
        else if ((b.takes & kOneCore) && a == "--one-core")
            cfg.one_core = true;
        else {
            // Also reached by an option this benchmark does not take, and by one that needs a
            // value but stands last.
            std::fprintf(stderr, "%s: unknown option %s\n%s", b.name, a.c_str(), usage(b).c_str());
            return 2;
        }
    }
    try {
        return b.run(cfg);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", b.name, e.what());
        return 1;
    }
}

// Binds the calling thread to CPU 0. The binding is inherited through fork and exec, so the
// children call this after the fork and the benchmark itself keeps its cores.
void pin_to_one_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    sched_setaffinity(0, sizeof set, &set);
}

void summary(const std::string& figure, const std::string& value, const std::string& target) {
    std::printf("summary|%s|%s|%s\n", figure.c_str(), value.c_str(), target.c_str());
}

void command(const std::string& what, const std::string& line) {
    std::printf("command|%s|%s\n", what.c_str(), line.c_str());
}

// f must hold one conversion for a double; the result is cut at 63 characters.
std::string fmt(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts matches that do not overlap: "aa" is found once in "aaa". what must not be empty, or the
// search would never move on.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

// Returns the text from the match to the end of its line, leaving out what comes before the match.
// run_forked relies on this, as its sscanf pattern has to fit from the first character.
std::string line_with(const std::string& text, const std::string& what) {
    const auto p = text.find(what);
    if (p == std::string::npos) return "";
    const auto e = text.find('\n', p);
    return text.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

// Takes a copy, so sorting leaves the caller's order alone. At least one value is required. {3, 1,
// 10, 2} sorts to 1, 2, 3, 10 and gives 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Library library(const Config& cfg) {
    Library lib;
    const fs::path root = cfg.cache / ("lib" + std::to_string(cfg.kbps));
    lib.music = root / "music";
    lib.tables = root / "tables";
    const testlib::Tables t = testlib::tree({{"", kTracks}});
    // Filled before the stamp is checked, so a cached library returns the same paths as a new one.
    for (const auto& f : t.files) lib.files.push_back(lib.music / f.filename);
    const fs::path stamp = root / "stamp.txt";
    if (fs::exists(stamp) && read_file(stamp) == library_stamp(cfg.kbps)) return lib;

    std::printf("making the library in %s (once) ...\n", root.c_str());
    std::fflush(stdout);
    // Clears leftovers of an older or half-made library; only the directory for this bit rate is
    // removed.
    fs::remove_all(root);
    fs::create_directories(lib.music);
    std::vector<std::thread> workers;
    std::vector<std::string> errors(lib.files.size());
    for (std::size_t k = 0; k < lib.files.size(); ++k) {
        workers.emplace_back([&, k] {
            // An exception leaving a thread would end the whole process, so its text is kept
            // instead. Each thread writes only its own slot of errors, which needs no lock, and
            // the slots are read after all joins.
            try {
                tonegen::Track tr;
                // The root rises by 2 with each track, so the tracks differ: track 0 uses notes
                // 48, 52 and 55, track 3 uses 54, 58 and 61.
                const int root_note = 48 + static_cast<int>(k) * 2;
                tr.notes_hz = {tonegen::note_hz(root_note), tonegen::note_hz(root_note + 4),
                               tonegen::note_hz(root_note + 7)};
                tr.seconds = kTrackSeconds;
                tr.sample_rate = kRate;
                tr.channels = 2;
                tr.bitrate_kbps = cfg.kbps;
                tonegen::write_mp3(tr, lib.files[k]);
            } catch (const std::exception& e) {
                errors[k] = e.what();
            }
        });
    }
    for (auto& w : workers) w.join();
    for (const auto& e : errors)
        if (!e.empty()) throw std::runtime_error("tone generator: " + e);
    testlib::write_tables(lib.tables, t);
    // Written last: if the work stops earlier, no stamp exists and the next call starts afresh.
    std::ofstream(stamp) << library_stamp(cfg.kbps);
    return lib;
}

std::string command_line(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) {
        if (!s.empty()) s += ' ';
        s += a.find_first_of(" \\'\"") == std::string::npos ? a : "'" + a + "'";
    }
    return s;
}

// Runs argv with its output going to out and empty input, then waits for it. argv[0] must be a
// path, since execv does not search PATH. Wall time runs from before the fork until the child is
// reaped, so process start is included.
Child spawn(const std::vector<std::string>& argv, const fs::path& out, bool one_core) {
    std::vector<char*> args;
    // These pointers lead into argv's own strings, which must stay unchanged until execv.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        // 126 means a file could not be opened. The 127 below is reached only if execv fails,
        // since on success it does not return.
        if (fd < 0 || in < 0) _exit(126);
        if (one_core) pin_to_one_core();
        dup2(fd, 1);
        dup2(in, 0);
        execv(args[0], args.data());
        _exit(127);
    }
    Child c;
    rusage ru{};
    int st = 0;
    while (wait4(pid, &st, 0, &ru) < 0)
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A child ended by a signal gets 128 plus its number, so signal 9 gives 137.
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    c.user = tv_seconds(ru.ru_utime);
    c.sys = tv_seconds(ru.ru_stime);
    return c;
}

Alternation alternate(const std::vector<std::string>& kardo, const fs::path& kardo_out,
                      const std::vector<std::string>& plain, const fs::path& plain_out, int runs, bool one_core) {
    // The results of this first pair are dropped, which keeps the cost of a first start, such as
    // reading files from disk, out of the figures. Taking turns afterwards spreads slow changes in
    // the machine's load over both programs.
    spawn(kardo, kardo_out, one_core);
    spawn(plain, plain_out, one_core);
    Alternation a;
    for (int i = 0; i < runs; ++i) {
        const Child k = spawn(kardo, kardo_out, one_core);
        const Child p = spawn(plain, plain_out, one_core);
        std::printf("  run %d: kardo %.3f s (cpu %.3f s, exit %d)   plain %.3f s (cpu %.3f s, exit %d)\n", i + 1,
                    k.wall, k.user + k.sys, k.status, p.wall, p.user + p.sys, p.status);
        a.kardo_wall.push_back(k.wall);
        a.plain_wall.push_back(p.wall);
        a.kardo_cpu.push_back(k.user + k.sys);
        a.plain_cpu.push_back(p.user + p.sys);
        // The comparison adds 1 for a nonzero status. The times of a failed run are still in the
        // lists above.
        a.kardo_failed += k.status != 0;
        a.plain_failed += p.status != 0;
    }
    return a;
}

// The frame count comes from what libsndfile reports on opening; no samples are read. A file that
// cannot be opened counts as 0.
std::uint64_t wav_frames(const fs::path& wav) {
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    if (!f) return 0;
    sf_close(f);
    return static_cast<std::uint64_t>(info.frames);
}

// The output file comes first, then the tracks in library order.
std::vector<std::string> plain_decode(const Library& lib, const fs::path& wav) {
    std::vector<std::string> argv = {KARDO_BENCH_DECODE, wav.string()};
    for (const auto& f : lib.files) argv.push_back(f.string());
    return argv;
}

Forked in_child(const std::function<std::string()>& body, bool one_core) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Text still buffered would be copied into the child and could appear twice if body flushes
    // stdout.
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        if (one_core) pin_to_one_core();
        std::string text;
        try {
            text = body();
        } catch (const std::exception& e) {
            text = std::string("error: ") + e.what();
        }
        // write may take only part of the text, so it goes on from where the last call stopped.
        for (std::size_t off = 0; off < text.size();) {
            const ssize_t n = write(fds[1], text.data() + off, text.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        // Leaves without running the exit handlers or flushing the stdio buffers inherited from
        // the parent.
        _exit(0);
    }
    // The parent must give up its write end, or the read loop would never see the end of the pipe.
    close(fds[1]);
    Forked f;
    char chunk[4096];
    // Reading comes before waiting: a child with more text than the pipe holds would block in
    // write while the parent waited for it to exit.
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) f.text.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    rusage ru{};
    int st = 0;
    while (wait4(pid, &st, 0, &ru) < 0)
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.cpu = tv_seconds(ru.ru_utime) + tv_seconds(ru.ru_stime);
    return f;
}

// Playing in a fork means that whatever state a run leaves in memory goes away with the child, so
// runs with different heap sizes start alike.
GapRun run_forked(const Library& lib, unsigned heap_kb, const std::string& script) {
    const Forked f = in_child(
        [&] {
            GapRun r;
            // Caught here rather than in in_child, so that a failure still comes back in the
            // layout deserialize expects, with the message in ended.
            try {
                board::BoardOptions o;
                o.drive_b = lib.tables.string();
                o.drive_c = lib.music.string();
                o.heap_kb = heap_kb;
                const testlib::RunResult run = testlib::run_player(o, script);
                r.ended = run.ended;
                r.gaps = run.decoder_gaps;
                r.resets = run.decoder_resets;
                r.seconds = run.seconds;
                for (const auto& l : run.events)
                    if (l.find("decoder: gap") != std::string::npos) {
                        ++r.gap_events;
                        // gap_events counts every such line, but only the first five are kept as
                        // text.
                        if (r.first_gaps.size() < 5) r.first_gaps.push_back(l);
                    }
                const std::string& console = run.console;
                r.buf_line = line_with(console, "BUF_Init:");
                r.tracks = count_of(console, "Starting track");
                long kb = -1;
                // "BUF_Init: allocated 96kb" gives 96. Without a matching line, buffer_kb keeps
                // its initial value.
                if (std::sscanf(r.buf_line.c_str(), "BUF_Init: allocated %ldkb", &kb) == 1) r.buffer_kb = kb;
            } catch (const std::exception& e) {
                r.ended = std::string("error: ") + e.what();
            }
            return serialize(r);
        },
        false);
    GapRun r = deserialize(f.text);
    r.heap_kb = heap_kb;
    return r;
}

}  // namespace bench
