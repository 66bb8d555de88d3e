// Playback figures of the whole player on its board, with a library of ten one-minute
// 320 kbit/s tracks (44.1 kHz stereo) made once and kept in the build folder:
//
//   bench_playback gaps       decoder gaps over ten minutes with the smallest and the
//                             largest ring buffer (in-process, virtual time)
//   bench_playback walltime   wall time of `kardo --fast` playing the library to WAV
//                             against a plain libmpg123 decode of the same files to WAV
//   bench_playback cpu        host CPU of `kardo` playing in real time, without and
//                             with the front panel open and idle
//   bench_playback changer    host time and virtual clocks of one changer read and write
//   bench_playback changer-pass   ten minutes with the 16 KiB ring buffer in a loop of the
//                             player's own modules that reads changer registers 13, 14
//                             and 15 in every pass: gaps, and CPU and wall time against
//                             the same loop without the reads and the plain decode
//   bench_playback radio      the player with the changer link in use while the radio
//                             sends a command every second: the virtual CPU time of one
//                             pass; decoder gaps over ten minutes with the 16 KiB ring
//                             buffer; CPU and wall time of that run against the plain
//                             decode (--one-core: on processor 0)
//   bench_playback music      only make the library
//   bench_playback decode OUT.wav FILE...   the plain decode (walltime runs it)
//
// Options: --runs N (walltime, changer-pass, default 5), --seconds S and --cpu-runs N
// (cpu, default 20 s, 3 runs each without and with the front panel open),
// --kardo PATH, --cache DIR, --one-core (walltime, changer-pass: every process on
// processor 0, so the decoder's thread shares the board's core). Figures only: nothing here passes or fails.
// Each figure also ends up on a "summary|figure|value|target" line for the script.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <mpg123.h>
#include <sndfile.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <httplib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/run/board.h"
#include "board/devices/changer_coprocessor.h"
#include "board/host/wav.h"
#include "changer/changer.h"
#include "clib/rtxapi.h"
#include "pcore/pcore.h"
#include "suart/suart.h"
#include "tk/mpbuf.h"
#include "tk/vs1001.h"
#include "support/panel_page.h"
#include "support/run.h"
#include "board/devices/vs1001_chip.h"
#include "host/program.h"
#include "support/tables.h"
#include "tonegen/tonegen.hpp"

namespace fs = std::filesystem;

namespace {

// Ten tracks of 60 s make the 600 s that the scripts and figures below count on. A change here
// also needs a new stamp text, or the library already in the cache goes on being used.
constexpr int kTracks = 10;
constexpr double kTrackSeconds = 60.0;
constexpr int kKbps = 320;
constexpr int kRate = 44100;
// Changing the music changes this, and with it the cache.
const char* const kLibraryStamp = "10 tracks, 60 s, 320 kbit/s, 44100 Hz, stereo, v1";

// The defaults come from the build (cache folder and player) and are replaced by the options
// main() reads.
struct Config {
    fs::path cache = KARDO_BENCH_CACHE;
    fs::path kardo = KARDO_EXE;
    int runs = 5;
    double cpu_seconds = 20;
    bool one_core = false;
    int cpu_runs = 3;
};

// Every process of a figure on processor 0: what a single-core machine would take.
void pin_to_one_core() {
    // A process keeps its processor set through fork and exec, and its new threads take it over.
    // So the callers pin the child after the fork, and the parent with its later children stays
    // free.
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The fields are parted by a bar, so none of the three texts may hold one. An empty target marks a
// figure given for information.
void summary(const std::string& figure, const std::string& value, const std::string& target) {
    std::printf("summary|%s|%s|%s\n", figure.c_str(), value.c_str(), target.c_str());
}

void command(const std::string& what, const std::string& line) {
    std::printf("command|%s|%s\n", what.c_str(), line.c_str());
}

// The format must hold exactly one conversion for a double. The text is cut at 63 characters,
// enough for the short figures and script lines made here.
std::string fmt(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// A file that cannot be opened gives an empty string, so a missing stamp or console file reads as
// one without any matches.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts matches that do not overlap, going on after the end of each. The text looked for must not
// be empty, or the search would stay in one place.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

// Returns the text from the match to the end of its line, not from the start of the line. Without
// a match it is empty, which the callers print as a missing line.
std::string line_with(const std::string& text, const std::string& what) {
    const auto p = text.find(what);
    if (p == std::string::npos) return "";
    const auto e = text.find('\n', p);
    return text.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

// Takes a copy because it sorts. An odd count gives the middle value, an even one the mean of the
// two in the middle: 1, 2, 3, 4 gives 2.5. It needs at least one value, which main() ensures by
// raising run counts to 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// --- the library -----------------------------------------------------------------

struct Library {
    fs::path music, tables;
    std::vector<fs::path> files;  // in table order
};

// Gives the paths of the library and makes it first if the cache has none with the right stamp.
// The stamp is written last, after the music and the tables, so a build that was cut short is made
// again on the next call.
Library library(const Config& cfg) {
    Library lib;
    const fs::path root = cfg.cache / "lib320";
    lib.music = root / "music";
    lib.tables = root / "tables";
    // The tree is worked out before the stamp is looked at, since the list of files is needed for
    // a cached library too: the plain decode takes its files from it.
    const testlib::Tables t = testlib::tree({{"", kTracks}});
    for (const auto& f : t.files) lib.files.push_back(lib.music / f.filename);
    const fs::path stamp = root / "stamp.txt";
    if (fs::exists(stamp) && read_file(stamp) == kLibraryStamp) return lib;

    std::printf("making the library in %s (once) ...\n", root.c_str());
    std::fflush(stdout);
    // Clears what a broken-off build or one with another stamp left behind, so that old and new
    // files do not mix.
    fs::remove_all(root);
    fs::create_directories(lib.music);
    std::vector<std::thread> workers;
    // One slot per thread, made before the first thread starts, so the threads write without a
    // lock. An exception has to be caught inside its thread, where leaving it would end the
    // program; its text is thrown again after the joins.
    std::vector<std::string> errors(lib.files.size());
    for (std::size_t k = 0; k < lib.files.size(); ++k) {
        workers.emplace_back([&, k] {
            try {
                kardo::tonegen::Track tr;
                // Each track gets a chord of its own, two semitones above the one before: track 0
                // has the notes 48, 52 and 55, track 9 has 66, 70 and 73.
                const int root_note = 48 + static_cast<int>(k) * 2;
                tr.notes_hz = {kardo::tonegen::note_hz(root_note), kardo::tonegen::note_hz(root_note + 4),
                               kardo::tonegen::note_hz(root_note + 7)};
                tr.seconds = kTrackSeconds;
                tr.sample_rate = kRate;
                tr.channels = 2;
                tr.bitrate_kbps = kKbps;
                kardo::tonegen::write_mp3(tr, lib.files[k]);
            } catch (const std::exception& e) {
                errors[k] = e.what();
            }
        });
    }
    for (auto& w : workers) w.join();
    for (const auto& e : errors)
        if (!e.empty()) throw std::runtime_error("tone generator: " + e);
    testlib::write_tables(lib.tables, t);
    std::ofstream(stamp) << kLibraryStamp;
    return lib;
}

// --- child processes -------------------------------------------------------------

struct Child {
    // The exit code, or 128 plus the signal number for a child that was killed: signal 9 gives
    // 137.
    int status = -1;
    double wall = 0, user = 0, sys = 0;  // seconds
};

double tv_seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

// For showing only: arguments with a blank, a backslash or a quote are put in single quotes so
// that the printed line can be read. spawn() hands the arguments to the program directly, with no
// shell between.
std::string command_line(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) {
        if (!s.empty()) s += ' ';
        s += a.find_first_of(" \\'\"") == std::string::npos ? a : "'" + a + "'";
    }
    return s;
}

// Runs argv with standard output to `out`; wall time from fork to reaping.
Child spawn(const std::vector<std::string>& argv, const fs::path& out, bool one_core = false) {
    // The pointers lead into the caller's strings, which live until the child has gone its own
    // way. execv wants the list ended by a null pointer and does not change the texts, hence the
    // cast.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Puts out what the parent has printed so far, so that its lines come before the wait and the
    // child starts with an empty output buffer.
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        // The child reports its own failures by exit codes, 126 for a file that cannot be opened
        // and 127 for a program that cannot be started. _exit leaves the buffers and exit handlers
        // copied from the parent alone.
        if (fd < 0 || in < 0) _exit(126);
        if (one_core) pin_to_one_core();
        dup2(fd, 1);
        dup2(in, 0);
        execv(args[0], args.data());
        _exit(127);
    }
    // wait4 gives the resources of this one child, where getrusage for children would add up all
    // those reaped so far. A wait broken off by a signal is taken up again.
    Child c;
    rusage ru{};
    int st = 0;
    while (wait4(pid, &st, 0, &ru) < 0)
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    c.user = tv_seconds(ru.ru_utime);
    c.sys = tv_seconds(ru.ru_stime);
    return c;
}

// Opens the file just to read its header. A frame is one sample of each channel, so 44,100 frames
// are one second; a file that cannot be read counts as 0.
std::uint64_t wav_frames(const fs::path& wav) {
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    if (!f) return 0;
    sf_close(f);
    return static_cast<std::uint64_t>(info.frames);
}

// --- decoder gaps ----------------------------------------------------------------

struct GapRun {
    // What one run sends back to the parent. The gaps are counted twice, by the decoder's own
    // counter and by the lines in the event log, and both are printed. A buffer size of -1 says
    // that no BUF_Init line could be read.
    std::string buf_line, ended;
    unsigned heap_kb = 0;
    long buffer_kb = -1;
    std::uint64_t gaps = 0, gap_events = 0, resets = 0, frames = 0;
    int tracks = 0;
    double seconds = 0;
    std::vector<std::string> first_gaps;
};

// The numbers go on the first line, then one line each for the buffer message and the end reason,
// then the gaps to the end. deserialize() reads in the same order, so a field must be added in
// both, and the two single lines may hold no line break.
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
    // The numbers are read up to the line break but not past it. This getline takes the rest of
    // that line; without it the buffer message would come out empty and the end reason one line
    // off.
    std::getline(s, line);
    std::getline(s, r.buf_line);
    std::getline(s, r.ended);
    while (std::getline(s, line)) r.first_gaps.push_back(line);
    return r;
}

// Runs `body` in a fork of this process (the firmware's module state is the process's)
// and hands back what it wrote, with the child's CPU time.
struct Forked {
    // The CPU time is user and system together, for the child's whole life.
    std::string text;
    double cpu = 0, wall = 0;
};
// Forks, runs the body in the child and gets its text back through a pipe. The body works on a
// copy of the parent's memory, so what it changes there is lost: results have to be in the
// returned string. An exception comes back as a text that starts with "error: ".
Forked in_child(const std::function<std::string()>& body, bool one_core) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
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
        // A write to a pipe may take just a part of the text, so the loop goes on from where the
        // last one stopped.
        for (std::size_t off = 0; off < text.size();) {
            const ssize_t n = write(fds[1], text.data() + off, text.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        // Leaves without running the destructors and exit handlers of the parent's copy. Whatever
        // the body needs flushed or closed must be done before it returns.
        _exit(0);
    }
    // The parent has to give up its own writing end: as long as one is open, the read loop below
    // would not see the end of the data.
    close(fds[1]);
    Forked f;
    char chunk[4096];
    // Reads to the end before waiting. A child whose text is larger than the pipe's buffer blocks
    // until someone reads, so waiting for it first could hang both.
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

// The firmware keeps module state for the life of the process, so every run gets a
// fresh process: a fork of this one, which never runs the firmware itself.
GapRun run_forked(const Library& lib, unsigned heap_kb, const std::string& script) {
    // Plays the script on a board inside the child and boils the result down to a GapRun. An
    // exception there is kept as the end reason, so the numbers gathered up to then still come
    // back in the normal form.
    const Forked f = in_child(
        [&] {
            GapRun r;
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
                        // The first five gap events are enough to show where the trouble starts;
                        // the counter above goes on for the rest.
                        if (r.first_gaps.size() < 5) r.first_gaps.push_back(l);
                    }
                const std::string& console = run.console;
                r.buf_line = line_with(console, "BUF_Init:");
                r.tracks = count_of(console, "Starting track");
                long kb = -1;
                // The size of the ring buffer is taken from the player's own message: "BUF_Init:
                // allocated 16kb" gives 16. The player chooses it from the memory it finds, so the
                // heap size given here does not tell it directly.
                if (std::sscanf(r.buf_line.c_str(), "BUF_Init: allocated %ldkb", &kb) == 1) r.buffer_kb = kb;
            } catch (const std::exception& e) {
                r.ended = std::string("error: ") + e.what();
            }
            return serialize(r);
        },
        false);
    GapRun r = deserialize(f.text);
    // The heap size is not in the text from the child; the parent knows it and fills it in.
    r.heap_kb = heap_kb;
    return r;
}

// The largest far heap with which the player still gets only `kb` KiB of ring
// buffer: the most memory left for everything else at that buffer size.
unsigned heap_for_smallest_buffer(const Library& lib, long kb) {
    unsigned best = 0;
    // Tries the sizes upwards with very short runs and keeps the last one that fits. If 33 and 34
    // gave 16 KiB and 35 gave more, the result would be 34. Sizes too small for any buffer are
    // passed over, and 0 means that no size gave the one wanted.
    for (unsigned h = 16; h <= 384; ++h) {
        const GapRun r = run_forked(lib, h, "0.2 power off\n");
        if (r.buffer_kb == kb) best = h;
        else if (r.buffer_kb > kb) break;
    }
    return best;
}

int bench_gaps(const Config& cfg) {
    const Library lib = library(cfg);
    const double total = kTracks * kTrackSeconds;
    // One second past the 600 s of music, so the script reads "601 power off" and the end of the
    // last track is inside the measured time. The line break belongs to the script; the printed
    // forms cut it off.
    const std::string script = fmt("%.0f power off\n", total + 1);

    std::printf("Decoder gaps, %d x %.0f s of %d kbit/s %d Hz stereo, script \"%s\"\n", kTracks, kTrackSeconds, kKbps,
                kRate, script.substr(0, script.size() - 1).c_str());
    std::printf("  in-process board: --drive-b %s --drive-c %s --fast --heap-kb N\n", lib.tables.c_str(), lib.music.c_str());
    // The size is searched for rather than fixed, because it depends on how much memory the player
    // takes for everything else.
    const unsigned small_heap = heap_for_smallest_buffer(lib, 16);
    if (small_heap == 0) {
        std::printf("no far heap size gives a 16 KiB ring buffer\n");
        summary("gaps, 16 KiB ring buffer", "n/a", "0");
    }
    if (small_heap) std::printf("  --heap-kb %u: the largest far heap that still leaves only 16 KiB for the ring buffer\n", small_heap);
    command("decoder gaps", "bench_playback gaps: the program in-process on the board, --fast --heap-kb N --drive-b " +
                                lib.tables.string() + " --drive-c " + lib.music.string() + ", script \"" +
                                script.substr(0, script.size() - 1) + "\"");
    struct Case {
        const char* label;
        unsigned heap_kb;
    };
    std::vector<Case> cases;
    if (small_heap) cases.push_back({"16 KiB", small_heap});
    // The second case runs with the board's default heap.
    cases.push_back({"128 KiB", board::BoardOptions{}.heap_kb});
    for (const auto& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        const GapRun r = run_forked(lib, c.heap_kb, script);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("  --heap-kb %u: %s\n", c.heap_kb, r.buf_line.empty() ? "(no BUF_Init line)" : r.buf_line.c_str());
        std::printf("    %.1f s virtual (%.1f s wall), %d track starts, %llu decoder resets, ended: %s\n", r.seconds, wall,
                    r.tracks, static_cast<unsigned long long>(r.resets), r.ended.empty() ? "program returned" : r.ended.c_str());
        std::printf("    gaps() = %llu, \"decoder: gap\" events = %llu\n", static_cast<unsigned long long>(r.gaps),
                    static_cast<unsigned long long>(r.gap_events));
        for (const auto& g : r.first_gaps) std::printf("      %s\n", g.c_str());
        // The label of a case is the size expected, this the size the player reported. Both go
        // into the summary, so a run that got another buffer than meant can be seen there.
        const std::string got = r.buffer_kb >= 0 ? std::to_string(r.buffer_kb) + " KiB" : "no buffer";
        summary(std::string("decoder gaps, ") + c.label + " ring buffer (--heap-kb " + std::to_string(c.heap_kb) +
                    ": " + got + ")",
                std::to_string(r.gaps) + " gaps / " + std::to_string(r.gap_events) + " events in " +
                    fmt("%.0f s", r.seconds),
                "0");
    }
    return 0;
}

// --- wall time against a plain decode --------------------------------------------

// The plain decode: each file through libmpg123 into one 44.1 kHz stereo 16-bit WAV.
int plain_decode(const fs::path& wav, const std::vector<std::string>& files) {
    // The file is opened before the decoder is set up, and its constructor reports failure by an
    // exception. That ends the decode with status 1, as this function runs as a program of its
    // own.
    std::unique_ptr<board::WavFile> out;
    try {
        out = std::make_unique<board::WavFile>(wav.string(), kRate, 2);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) return 1;
    mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0);
    // Takes all output formats away and allows a single one, so that the samples written match the
    // rate, channels and width in the WAV header.
    mpg123_format_none(mh);
    mpg123_format(mh, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    std::vector<unsigned char> buf(1 << 16);
    int rc = 0;
    // A file that cannot be opened or decoded sets the status and the loop goes on with the next,
    // on the same decoder handle.
    for (const auto& f : files) {
        if (mpg123_open(mh, f.c_str()) != MPG123_OK) {
            std::fprintf(stderr, "%s: %s\n", f.c_str(), mpg123_strerror(mh));
            rc = 1;
            continue;
        }
        for (;;) {
            std::size_t n = 0;
            const int r = mpg123_read(mh, buf.data(), buf.size(), &n);
            // The samples are written before the result is looked at, since a read may hand over
            // data together with the end of the file. n counts bytes, and a stereo frame of 16-bit
            // samples has 4: a full buffer of 65,536 bytes is 16,384 frames.
            if (n) out->write(reinterpret_cast<const std::int16_t*>(buf.data()), n / 4);
            if (r == MPG123_DONE) break;
            // A new format is a notice that comes before the samples, not an error, so the loop
            // reads on.
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
                std::fprintf(stderr, "%s: %s\n", f.c_str(), mpg123_strerror(mh));
                rc = 1;
                break;
            }
        }
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    // Closing can fail as well, for instance when the last data does not fit on the disk, so its
    // result counts for the status.
    if (!out->close()) rc = 1;
    return rc;
}

// The path of the running program, from Linux's /proc. With it the benchmark can start itself
// again with "decode", so the plain decode is a process measured by the same spawn() as the
// player.
fs::path self_exe() { return fs::read_symlink("/proc/self/exe"); }

// Runs the player and the plain decode over the same files as child processes and compares the
// medians. Both write a WAV, so that the cost of the output is on both sides of the ratio.
int bench_walltime(const Config& cfg) {
    const Library lib = library(cfg);
    const fs::path work = cfg.cache / "walltime";
    fs::create_directories(work);
    // Keys are served in every pass: a key half a second after the last track ends the
    // program in the first track the library wraps round to, so the set plays once.
    const double key_at = kTracks * kTrackSeconds + 0.5;
    // With ten tracks of 60 s the key comes at 600.5 s. The --max-seconds of 1,200 given below
    // lies far behind it and matters only for a run that the key does not end.
    const fs::path script = work / "once.txt";
    std::ofstream(script) << fmt("%.1f key q\n", key_at);
    const fs::path kwav = work / "kardo.wav", pwav = work / "plain.wav";
    const std::vector<std::string> kardo = {cfg.kardo.string(), "--fast", "--drive-b", lib.tables.string(),
                                            "--drive-c", lib.music.string(), "--script", script.string(),
                                            "--wav", kwav.string(), "--max-seconds", fmt("%.0f", 2 * kTracks * kTrackSeconds)};
    std::vector<std::string> plain = {self_exe().string(), "decode", pwav.string()};
    for (const auto& f : lib.files) plain.push_back(f.string());

    std::printf("Wall time, %d x %.0f s of %d kbit/s %d Hz stereo to WAV; %d runs each, alternating, after one warm-up\n",
                kTracks, kTrackSeconds, kKbps, kRate, cfg.runs);
    std::printf("  kardo: %s   (script: \"%s\")\n", command_line(kardo).c_str(), fmt("%.1f key q", key_at).c_str());
    std::printf("  plain: %s\n", command_line(plain).c_str());
    const fs::path kout = work / "kardo-console.txt", pout = work / "plain-out.txt";
    const bool one = cfg.one_core;
    const std::string on = one ? ", every process on processor 0" : "";
    if (one) std::printf("  every process pinned to processor 0\n");
    // The times of these two runs are dropped. They bring the programs and the music into the
    // system's file cache, so that the first measured run is not slower than the rest.
    spawn(kardo, kout, one);
    spawn(plain, pout, one);
    std::vector<double> kw, pw, kc, pc;
    int kbad = 0, pbad = 0;
    // The two take turns, so that a machine growing slower or busier over the minutes weighs on
    // both and not on one.
    for (int i = 0; i < cfg.runs; ++i) {
        const Child k = spawn(kardo, kout, one);
        const Child p = spawn(plain, pout, one);
        std::printf("  run %d: kardo %.3f s (cpu %.3f s, exit %d)   plain %.3f s (cpu %.3f s, exit %d)\n", i + 1,
                    k.wall, k.user + k.sys, k.status, p.wall, p.user + p.sys, p.status);
        kw.push_back(k.wall);
        pw.push_back(p.wall);
        kc.push_back(k.user + k.sys);
        pc.push_back(p.user + p.sys);
        kbad += k.status != 0;
        pbad += p.status != 0;
    }
    // Each run writes over the console text and the WAV of the one before, so these figures are
    // those of the last run, while the times are medians of all runs.
    const std::string console = read_file(kout);
    const double kf = static_cast<double>(wav_frames(kwav)), pf = static_cast<double>(wav_frames(pwav));
    std::printf("  kardo: %d track starts, %s; WAV %.3f s of audio\n", count_of(console, "Starting track"),
                console.find("KARDO.EXE finished.") != std::string::npos ? "program finished" : "program did NOT finish",
                kf / kRate);
    std::printf("  plain: WAV %.3f s of audio\n", pf / kRate);
    if (kbad || pbad) std::printf("  nonzero exit status: kardo %d runs, plain %d runs\n", kbad, pbad);
    const double mk = median(kw), mp = median(pw);
    std::printf("  median wall: kardo %.3f s, plain %.3f s, ratio %.2f   (median cpu: kardo %.3f s, plain %.3f s)\n", mk,
                mp, mk / mp, median(kc), median(pc));
    // Seconds of audio divided by seconds of wall time: 600 s of music in 6 s would print as 100x.
    std::printf("  kardo runs %.0fx real time\n", kf / kRate / mk);
    command("kardo --fast to WAV", command_line(kardo) + "   (script: " + fmt("%.1f key q", key_at) + ")");
    command("plain libmpg123 decode to WAV", command_line(plain));
    summary("kardo --fast to WAV, median wall" + on, fmt("%.3f s", mk), "");
    summary("plain libmpg123 decode to WAV, median wall" + on, fmt("%.3f s", mp), "");
    summary("wall-time ratio kardo / plain" + on, fmt("%.2f", mk / mp), "<= 1.5");
    // The decoder's output stage runs on a thread of its own beside the board: the sum
    // of both threads' time, against the plain decode's, shows what that hides.
    summary("CPU-time ratio kardo (both threads) / plain" + on, fmt("%.2f", median(kc) / median(pc)), "");
    return 0;
}

// --- the changer link ------------------------------------------------------------

int bench_changer(const Config&) {
    // Calls the firmware's register routines directly, without the player around them, and so gets
    // the cost of one transaction. The child sends one line per figure with bars between the
    // fields, and the parent prints them by their number of fields.
    constexpr int kN = 20000;
    std::printf("Changer transactions on an otherwise idle board (--fast), %d of each, in-process\n", kN);
    const Forked f = in_child(
        [] {
            board::BoardOptions o = testlib::test_options();
            board::Board b(o);
            fw::suart_Init(6, 5);
            std::string out;
            // Takes host time and board clocks around the same loop and divides both by the number
            // of calls. The fourth field turns clocks into microseconds: 14,718 clocks at 20 MHz
            // are 735.9 us. The last one counts the calls that returned true.
            auto measure = [&](const char* what, const std::function<bool(int)>& op) {
                const board::Clock c0 = b.machine().now();
                int ok = 0;
                const auto t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < kN; ++i) ok += op(i);
                const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
                const double clocks = static_cast<double>(b.machine().now() - c0) / kN;
                out += std::string(what) + "|" + fmt("%.0f", ns / kN) + "|" + fmt("%.0f", clocks) + "|" +
                       fmt("%.1f", clocks / b.machine().hz() * 1e6) + "|" + std::to_string(ok) + "\n";
            };
            measure("read", [](int) {
                std::uint8_t v;
                return fw::chg_ReadRegister(13, &v);
            });
            // The low byte of the counter is written, so the value differs from one write to the
            // next and starts again after 256.
            measure("write", [](int i) { return fw::chg_WriteRegister(8, static_cast<std::uint8_t>(i)); });
            measure("write of the strobe (no read-back)", [](int) { return fw::chg_WriteRegister(63, 1); });
            // This line has two fields, so the parent prints it as it stands. It lets the number
            // of requests that reached the co-processor be held against the number of calls.
            out += "requests|" + std::to_string(b.part<board::ChangerCoprocessor>().request_count()) + "\n";
            // The state file: one save of the whole bank (new file, synced, renamed).
            board::Pins pins;
            board::EventLog log;
            // A second co-processor with pins, log and schedule of its own, apart from the board,
            // so that saving is measured without any traffic on the link.
            board::Schedule schedule;
            board::ChangerConfig cc;
            cc.state_file = (testlib::temp_folder("state") / "changer.txt").string();
            board::ChangerCoprocessor c(pins, log, schedule, b.machine().hz(), cc);
            constexpr int kSaves = 200;
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kSaves; ++i) {
                // Changes one register before each save. Registers 0 to 127 take turns, so the 200
                // saves go once through the bank and on to register 71; the values up to 199 fit
                // in a byte.
                c.set_reg(static_cast<unsigned>(i % 128), static_cast<std::uint8_t>(i));
                c.save();
            }
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            out += "save|" + fmt("%.0f", us / kSaves) + "|" + cc.state_file + "\n";
            return out;
        },
        false);
    // Tells the lines apart by their fields: three with "save" in front, five for a measured
    // transaction. Anything else, the request count or an error from the child, is printed
    // unchanged.
    std::istringstream in(f.text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> c;
        std::stringstream ls(line);
        for (std::string x; std::getline(ls, x, '|');) c.push_back(x);
        if (c.size() == 3 && c[0] == "save") {
            std::printf("  one save of the state file (%s): %s us, at most one a second of virtual time\n",
                        c[2].c_str(), c[1].c_str());
            summary("changer state file: host time of one save", c[1] + " us", "");
        } else if (c.size() == 5) {
            std::printf("  %-36s host %6s ns   virtual %6s clocks (%s us at 20 MHz)   %s/%d done\n", c[0].c_str(),
                        c[1].c_str(), c[2].c_str(), c[3].c_str(), c[4].c_str(), kN);
            summary("changer " + c[0] + ": host time, virtual clocks", c[1] + " ns, " + c[2] + " clocks", "");
        } else {
            std::printf("  %s\n", line.c_str());
        }
    }
    command("changer transactions", "bench_playback changer (in-process, --fast, default co-processor)");
    return 0;
}

// The player's own modules in a loop of passes as the track loop runs them: refill the
// ring buffer, read the decoder's frame header and decode time, optionally read the
// changer's registers 13, 14 and 15, sleep 5 ms. Ten minutes of the library.
struct PassRun {
    // One run of the loop. The counts and the seconds come from the child and are virtual; CPU and
    // wall time are the host's, taken by in_child().
    std::string buf_line, ended;
    std::uint64_t gaps = 0, passes = 0, reads = 0, failed = 0, tracks = 0;
    double seconds = 0, cpu = 0, wall = 0;
};

// Runs the loop in a child and reads the result back. With `reads` off the loop is the same but
// for the three register reads, so the difference between two runs is the price of the link.
PassRun pass_loop(const Library& lib, bool reads, const fs::path& wav, bool one_core) {
    const Forked f = in_child(
        [&] {
            board::BoardOptions o = testlib::test_options(fmt("%.0f power off\n", kTracks * kTrackSeconds + 1));
            o.drive_b = lib.tables.string();
            o.drive_c = lib.music.string();
            // A heap fixed at 34 KiB, not searched for as in the gaps benchmark. The BUF_Init line
            // is handed back so that the buffer it really led to can be seen.
            o.heap_kb = 34;
            o.wav = wav.string();
            char* buf = nullptr;
            std::size_t len = 0;
            // The console goes to memory. The stream keeps the pointer and the length up to date
            // only when it is flushed or closed, so they may be used after the fclose() below, and
            // the memory is then freed here.
            std::FILE* console = open_memstream(&buf, &len);
            o.console_out = console;
            PassRun r;
            {
                // The board lives in a block of its own so that it is gone before the console
                // stream it writes to is closed.
                board::Board b(o);
                try {
                    if (!fw::pc_Init("B:\\DIRS.DB", "B:\\FILES2.DB", 1, 0)) return std::string("error: pc_Init");
                    fw::VS_Init(15000000L);
                    fw::suart_Init(6, 5);
                    fw::chg_WriteRegister(0, 6);
                    fw::BUF_Init(16384L, 131072L);
                    // This loop has no end of its own. The board throws RunEnded when the script
                    // switches the power off at 601 s, and the handler below keeps the reason.
                    for (;;) {
                        ++r.tracks;
                        if (!fw::pc_StartPlay(0)) return std::string("error: a track did not open");
                        // One turn is one pass, and the inner loop ends with the track. The header
                        // and the decode time are thrown away: the calls are here for the time
                        // they take on the decoder's link, as in the player.
                        while (fw::pc_DoPlay()) {
                            std::uint32_t header;
                            fw::VS_GetMPEGHeader(&header);
                            fw::VS_GetDecodeTime();
                            if (reads) {
                                for (const std::uint8_t reg : {13, 14, 15}) {
                                    std::uint8_t v;
                                    // Counted before the call, so the number of reads includes
                                    // those that fail; a false result adds one to the failures.
                                    ++r.reads;
                                    r.failed += !fw::chg_ReadRegister(reg, &v);
                                }
                            }
                            ++r.passes;
                            fw::RTX_Sleep_Time(5);
                        }
                    }
                } catch (const board::RunEnded& e) {
                    r.ended = e.why;
                }
                b.finish();
                // The counter belongs to the decoder on the board, so it is fetched after the run
                // is finished and before the block destroys the board.
                r.gaps = b.part<board::Vs1001Chip>().gaps();
                r.seconds = b.machine().seconds();
            }
            std::fclose(console);
            const std::string text(buf, len);
            std::free(buf);
            r.buf_line = line_with(text, "BUF_Init:");
            std::ostringstream s;
            // The same order as the parent reads below: six numbers, the buffer message, the end
            // reason.
            s << r.gaps << ' ' << r.passes << ' ' << r.reads << ' ' << r.failed << ' ' << r.tracks << ' ' << r.seconds
              << '\n'
              << r.buf_line << '\n'
              << r.ended << '\n';
            return s.str();
        },
        one_core);
    PassRun r;
    std::istringstream s(f.text);
    s >> r.gaps >> r.passes >> r.reads >> r.failed >> r.tracks >> r.seconds;
    std::string line;
    std::getline(s, line);
    std::getline(s, r.buf_line);
    std::getline(s, r.ended);
    // A text that starts with "error" has no numbers to read, so the counts stay 0, and the whole
    // text becomes the end reason for the report to show.
    if (f.text.rfind("error", 0) == 0) r.ended = f.text;
    r.cpu = f.cpu;
    r.wall = f.wall;
    return r;
}

// Three things are timed in turn: the loop with the register reads, the loop without them and the
// plain decode. Against the second the first shows the cost of the reads, against the third the
// cost of the whole player.
int bench_changer_pass(const Config& cfg) {
    const Library lib = library(cfg);
    const fs::path work = cfg.cache / "changer-pass";
    fs::create_directories(work);
    const fs::path wav = work / "loop.wav", pwav = work / "plain.wav";
    std::vector<std::string> plain = {self_exe().string(), "decode", pwav.string()};
    for (const auto& f : lib.files) plain.push_back(f.string());
    const bool one = cfg.one_core;
    std::printf("Passes of the player's modules, %d x %.0f s of %d kbit/s, --heap-kb 34, --fast, to WAV; %d runs each%s\n",
                kTracks, kTrackSeconds, kKbps, cfg.runs, one ? ", every process on processor 0" : "");
    std::printf("  a pass: pc_DoPlay, VS_GetMPEGHeader, VS_GetDecodeTime, [chg_ReadRegister 13, 14, 15], RTX_Sleep_Time(5)\n");
    std::vector<double> wc, ww, nc, nw, pc, pw;
    // Overwritten in every run, so the gaps, passes and reads reported below are the last run's.
    // They are counted in virtual time; the host's times, which vary, go into the lists for the
    // medians.
    PassRun with, without;
    for (int i = 0; i < cfg.runs; ++i) {
        with = pass_loop(lib, true, wav, one);
        without = pass_loop(lib, false, wav, one);
        const Child p = spawn(plain, work / "plain-out.txt", one);
        std::printf("  run %d: with reads %.3f s (cpu %.3f s)   without %.3f s (cpu %.3f s)   plain %.3f s (cpu %.3f s)\n",
                    i + 1, with.wall, with.cpu, without.wall, without.cpu, p.wall, p.user + p.sys);
        wc.push_back(with.cpu);
        ww.push_back(with.wall);
        nc.push_back(without.cpu);
        nw.push_back(without.wall);
        pc.push_back(p.user + p.sys);
        pw.push_back(p.wall);
    }
    for (const PassRun* r : {&with, &without}) {
        std::printf("  %s: %s; %.1f s virtual, %llu passes, %llu track starts, ended: %s\n",
                    r == &with ? "with reads" : "without", r->buf_line.c_str(), r->seconds,
                    static_cast<unsigned long long>(r->passes), static_cast<unsigned long long>(r->tracks),
                    r->ended.c_str());
        std::printf("    decoder gaps %llu; changer reads %llu, failed %llu\n", static_cast<unsigned long long>(r->gaps),
                    static_cast<unsigned long long>(r->reads), static_cast<unsigned long long>(r->failed));
    }
    const std::string on = one ? ", one core" : "";
    command("passes with changer reads", "bench_playback changer-pass" + std::string(one ? " --one-core" : "") +
                                             " (in-process, --drive-b " + lib.tables.string() + " --drive-c " +
                                             lib.music.string() + " --heap-kb 34 --fast --wav)");
    command("plain libmpg123 decode to WAV", command_line(plain));
    // This figure has two parts that should be read together: gaps mean little if many of the
    // reads failed, so the failures stand beside them.
    summary("decoder gaps, 16 KiB ring buffer, reads of 13, 14, 15 in every pass",
            std::to_string(with.gaps) + " gaps in " + fmt("%.0f s", with.seconds) + ", " +
                std::to_string(with.failed) + " of " + std::to_string(with.reads) + " reads failed",
            "0");
    summary("pass loop with reads / plain decode, median CPU time" + on, fmt("%.2f", median(wc) / median(pc)), "<= 1.5");
    summary("pass loop with reads / plain decode, median wall time" + on, fmt("%.2f", median(ww) / median(pw)),
            "<= 1.5");
    summary("pass loop with reads / without, median CPU time" + on, fmt("%.2f", median(wc) / median(nc)), "");
    summary("pass loop without reads / plain decode, median CPU time" + on, fmt("%.2f", median(nc) / median(pc)), "");
    return 0;
}

// --- the player with the radio ---------------------------------------------------

// A disc request every second: the player takes it (reads 13 and 12, clears both,
// prints it) and, the library having one level, keeps its disc, so the music plays on.
std::string radio_script(double seconds) {
    // One request for each whole second before the end: 601 s gives 600 requests, at 1 to 600, and
    // then the power off.
    std::string s;
    for (int t = 1; t < seconds; ++t) s += std::to_string(t) + " radio disc 2\n";
    return s + fmt("%.0f power off\n", seconds);
}

// The virtual CPU time of each pass: from the end of one pass's 5 ms sleep to the start
// of the next, less the sleeps in between (the changer's retries, the disc name's 1 ms).
// Gaps across a track change are not passes.
std::string pass_clocks(const Library& lib, double seconds) {
    // Plays the script with the default heap and returns one line: the number of passes, then the
    // median, the 99th percentile and the worst, in clocks. bench_radio() reads them in that
    // order.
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
                    // The length of 5 ms marks the sleep that ends a pass; any other sleep lies
                    // inside one and is added up to be taken off. A pass of 30,000 clocks with a
                    // sleep of 20,000 in it counts as 10,000.
                    if (ms != 5) {
                        slept += to - from;
                        return;
                    }
                    // Another number of decoder resets than at the last sleep means that a track
                    // change lies between, and the stretch is dropped. The very first sleep has no
                    // pass before it and just sets the starting point.
                    if (in_pass && b.part<board::Vs1001Chip>().resets() == resets)
                        passes.push_back(static_cast<double>(from - pass_start - slept));
                    // Stored after the comparison, for the next pass; the start is the end of this
                    // sleep, so the sleep itself is not counted.
                    resets = b.part<board::Vs1001Chip>().resets();
                    pass_start = to;
                    slept = 0;
                    in_pass = true;
                });
            });
            // Sorted so that a share of the passes is an index: with 1,001 passes the median is at
            // 500, the 99th percentile at 990 and the worst at the end. At least one pass is
            // needed.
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

// First the figures in virtual time, the length of a pass and the gaps, then the host's time of
// the whole player against the plain decode, with the radio's script in both parts.
int bench_radio(const Config& cfg) {
    const Library lib = library(cfg);
    const fs::path work = cfg.cache / "radio";
    fs::create_directories(work);
    const double total = kTracks * kTrackSeconds + 1;
    const bool one = cfg.one_core;
    const std::string on = one ? ", one core" : "";
    std::printf("The player with the changer link, the radio sending \"radio disc 2\" every second; %d x %.0f s of %d kbit/s\n",
                kTracks, kTrackSeconds, kKbps);

    // Left out with --one-core: these figures are counted in the board's clocks, which pinning a
    // process to one processor does not change.
    if (!one) {
        // The share is taken of the 5 ms a pass sleeps, 100,000 clocks at 20 MHz: a pass of 30,000
        // clocks prints as 30 %.
        constexpr double kHz = 20e6, kPass = 0.005 * kHz;
        const double pass_seconds = 120;
        std::istringstream in(pass_clocks(lib, pass_seconds));
        std::size_t n = 0;
        double med = 0, p99 = 0, worst = 0;
        in >> n >> med >> p99 >> worst;
        std::printf("  one pass, virtual CPU clocks at 20 MHz over %.0f s (%zu passes): median %.0f (%.1f %% of 5 ms), "
                    "99th percentile %.0f (%.1f %%), worst %.0f (%.1f %%)\n",
                    pass_seconds, n, med, 100 * med / kPass, p99, 100 * p99 / kPass, worst, 100 * worst / kPass);
        command("pass time", "bench_playback radio (in-process, --drive-b " + lib.tables.string() + " --drive-c " +
                                 lib.music.string() + " --fast, the first " + fmt("%.0f", pass_seconds) + " s)");
        summary("one pass with the link, median", fmt("%.0f clocks", med) + fmt(" (%.1f %% of 5 ms)", 100 * med / kPass), "");
        summary("one pass with the link, worst", fmt("%.0f clocks", worst) + fmt(" (%.1f %% of 5 ms)", 100 * worst / kPass),
                "");

        // The gaps need the small heap and the full 601 s, so this is a run of its own, apart from
        // the 120 s in which the passes were measured.
        const GapRun g = run_forked(lib, 34, radio_script(total));
        std::printf("  --heap-kb 34: %s; %.1f s virtual, %d track starts, ended: %s\n", g.buf_line.c_str(), g.seconds,
                    g.tracks, g.ended.c_str());
        std::printf("    gaps() = %llu, \"decoder: gap\" events = %llu\n", static_cast<unsigned long long>(g.gaps),
                    static_cast<unsigned long long>(g.gap_events));
        for (const auto& l : g.first_gaps) std::printf("      %s\n", l.c_str());
        command("decoder gaps with the radio", "bench_playback radio (in-process, --heap-kb 34 --fast, the script above)");
        summary("decoder gaps, 16 KiB ring buffer, radio command every second",
                std::to_string(g.gaps) + " gaps / " + std::to_string(g.gap_events) + " events in " + fmt("%.0f s", g.seconds),
                "0");
    }

    // The player as a program takes its script from a file; the text is the one the run on the
    // in-process board used.
    const fs::path script = work / "radio.txt";
    std::ofstream(script) << radio_script(total);
    const fs::path kwav = work / "kardo.wav", pwav = work / "plain.wav";
    const std::vector<std::string> kardo = {cfg.kardo.string(), "--fast", "--heap-kb", "34", "--drive-b",
                                            lib.tables.string(), "--drive-c", lib.music.string(), "--script",
                                            script.string(), "--wav", kwav.string()};
    std::vector<std::string> plain = {self_exe().string(), "decode", pwav.string()};
    for (const auto& f : lib.files) plain.push_back(f.string());
    std::printf("  kardo: %s   (script: radio disc 2 each second, power off at %.0f s)%s\n", command_line(kardo).c_str(),
                total, one ? ", every process on processor 0" : "");
    // Warm-up runs whose times are not kept, as in the walltime benchmark.
    spawn(kardo, work / "kardo-console.txt", one);
    spawn(plain, work / "plain-out.txt", one);
    std::vector<double> kw, pw, kc, pc;
    for (int i = 0; i < cfg.runs; ++i) {
        const Child k = spawn(kardo, work / "kardo-console.txt", one);
        const Child p = spawn(plain, work / "plain-out.txt", one);
        std::printf("  run %d: kardo %.3f s (cpu %.3f s, exit %d)   plain %.3f s (cpu %.3f s, exit %d)\n", i + 1, k.wall,
                    k.user + k.sys, k.status, p.wall, p.user + p.sys, p.status);
        kw.push_back(k.wall);
        pw.push_back(p.wall);
        kc.push_back(k.user + k.sys);
        pc.push_back(p.user + p.sys);
    }
    // Console and WAV of the last run. The number of requests taken shows whether the link was
    // really at work while the time was measured.
    const std::string console = read_file(work / "kardo-console.txt");
    std::printf("  kardo: %d track starts, %d radio requests taken; WAV %.3f s of audio\n", count_of(console, "Starting track"),
                count_of(console, "UNILINK: New track number"), static_cast<double>(wav_frames(kwav)) / kRate);
    command("kardo with the radio" + on, command_line(kardo) + (one ? "   (pinned to processor 0)" : ""));
    summary("kardo with the radio / plain decode, median CPU time" + on, fmt("%.2f", median(kc) / median(pc)), "<= 1.5");
    summary("kardo with the radio / plain decode, median wall time" + on, fmt("%.2f", median(kw) / median(pw)), "<= 1.5");
    return 0;
}

// --- CPU in real time ------------------------------------------------------------

// A free port of the loopback address, for the panel of one run.
int free_port() {
    // The address is zeroed, so its port is 0, which asks the system to choose a free one;
    // getsockname then tells which it was.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    // Closed on success and failure alike, before the exception. The port has to be let go here
    // because the player is to listen on it.
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(a.sin_port);
}

// A page of the panel, open and idle for the whole run: it connects once the server is
// up and reads the live events until the run is over.
class IdlePage {
public:
    explicit IdlePage(int port) : thread_([this, port] {
        // The page is started before the player, so nobody answers at first. It asks every 20 ms
        // until the server does, or until stop() ends the wait because the player never got that
        // far.
        httplib::Client probe("127.0.0.1", port);
        while (!done_ && !probe.Get("/")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done_) return;
        testlib::PanelPage page(port);
        // The first console event shows that events really flow, not merely that the server
        // answers. After it the thread just sleeps and leaves the connection open.
        connected_ = page.wait_for("event: console");
        while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bytes_ = page.text().size();
    }) {}
    // The thread uses this object, so it must have ended before the members go.
    ~IdlePage() { stop(); }
    // May be called more than once, here by the benchmark and again by the destructor: the second
    // time there is no thread left to join.
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool connected() const { return connected_; }
    // Written by the thread as its last act and not atomic, so it may be read only after stop()
    // has joined the thread.
    std::size_t bytes() const { return bytes_; }

private:
    // The thread must stay the last member. Members are made in the order they are declared, and
    // the thread starts at once and uses those above it.
    std::atomic<bool> done_{false}, connected_{false};
    std::size_t bytes_ = 0;
    std::thread thread_;
};

// Plays without --fast, so the board keeps to real time and a run lasts as long as its script. The
// figure is the share of that time in which the player used a processor.
int bench_cpu(const Config& cfg) {
    const Library lib = library(cfg);
    const fs::path work = cfg.cache / "cpu";
    fs::create_directories(work);
    const fs::path script = work / "realtime.txt";
    // %g keeps the number as short as it can be: 20 gives "20 power off", 2.5 gives "2.5 power
    // off".
    std::ofstream(script) << fmt("%g power off\n", cfg.cpu_seconds);
    const fs::path events = work / "events.txt";
    const std::vector<std::string> kardo = {cfg.kardo.string(), "--drive-b", lib.tables.string(), "--drive-c",
                                            lib.music.string(), "--script", script.string(), "--events",
                                            events.string()};
    std::printf("Host CPU in real time, %d kbit/s tracks, script \"%s\"\n", kKbps,
                fmt("%g power off", cfg.cpu_seconds).c_str());
    // Runs alternate without and with the front panel open (one page, idle), so that the
    // load of the machine weighs on both alike.
    std::vector<double> plain, panel;
    for (int i = 0; i < cfg.cpu_runs; ++i) {
        for (const bool with_panel : {false, true}) {
            std::vector<std::string> argv = kardo;
            std::unique_ptr<IdlePage> page;
            if (with_panel) {
                // A port for each run with the panel, chosen just before the player is started
                // with it.
                const int port = free_port();
                argv.push_back("--panel");
                argv.push_back("127.0.0.1:" + std::to_string(port));
                page = std::make_unique<IdlePage>(port);
            }
            if (i == 0) std::printf("  %s\n", command_line(argv).c_str());
            const Child c = spawn(argv, work / "console.txt");
            // Ends the page's thread before its results are printed below.
            if (page) page->stop();
            const std::string sound = line_with(read_file(events), "sound:");
            // User and system time over wall time: 1 s of CPU in a run of 20 s is 5 %. Threads at
            // work side by side add up, so it can pass 100.
            const double pct = 100.0 * (c.user + c.sys) / c.wall;
            (with_panel ? panel : plain).push_back(pct);
            std::printf("  run %d%s: wall %.3f s, user %.3f s, system %.3f s, exit %d%s%s, CPU %.2f %%", i + 1,
                        with_panel ? " with the panel" : "", c.wall, c.user, c.sys, c.status, sound.empty() ? "" : ", ",
                        sound.c_str(), pct);
            if (page) std::printf(" (page %s, %zu bytes of events)", page->connected() ? "connected" : "NOT CONNECTED",
                                  page->bytes());
            std::printf("\n");
        }
    }
    const double without = median(plain), with = median(panel);
    std::printf("  median CPU %.2f %% without the panel, %.2f %% with it open and idle\n", without, with);
    command("kardo in real time", command_line(kardo) + "   (script: " + fmt("%g power off", cfg.cpu_seconds) +
                                      "; again with --panel 127.0.0.1:PORT and one page reading its events)");
    summary("host CPU in real time (user+sys / wall)", fmt("%.2f %%", without), "<= 5 %");
    summary("the same with the front panel open and idle", fmt("%.2f %%", with), "");
    // A difference of two percentages, so it is in points and carries its sign: 3.10 % against
    // 2.90 % gives +0.20 points.
    summary("difference the panel makes", fmt("%+.2f points", with - without), "within 1 point");
    return 0;
}

} // namespace

// Returns 2 for a wrong command line, 1 when a benchmark throws, and otherwise the benchmark's own
// status.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_playback gaps|walltime|cpu|changer|changer-pass|music|decode [options]\n");
        return 2;
    }
    const std::string what = argv[1];
    // Handled before the options are read, since everything after the WAV's name is a file to
    // decode and must not be taken for an option.
    if (what == "decode") {
        if (argc < 4) {
            std::fprintf(stderr, "usage: bench_playback decode OUT.wav FILE...\n");
            return 2;
        }
        return plain_decode(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    Config cfg;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Says that a value follows. An option that needs one but stands last matches none of the
        // branches and is reported as unknown.
        const bool more = i + 1 < argc;
        // Text that is no number reads as 0 and is raised to 1, so the medians have at least one
        // value to work on.
        if (a == "--runs" && more) cfg.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds" && more) cfg.cpu_seconds = std::atof(argv[++i]);
        else if (a == "--cpu-runs" && more) cfg.cpu_runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--kardo" && more) cfg.kardo = argv[++i];
        else if (a == "--cache" && more) cfg.cache = argv[++i];
        else if (a == "--one-core") cfg.one_core = true;
        else {
            std::fprintf(stderr, "bench_playback: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // The benchmarks throw when a library, a process or a port cannot be made. All of it ends here
    // as one message with status 1.
    try {
        if (what == "gaps") return bench_gaps(cfg);
        if (what == "walltime") return bench_walltime(cfg);
        if (what == "cpu") return bench_cpu(cfg);
        if (what == "changer") return bench_changer(cfg);
        if (what == "changer-pass") return bench_changer_pass(cfg);
        if (what == "radio") return bench_radio(cfg);
        if (what == "music") {
            const Library lib = library(cfg);
            std::printf("%s\n%s\n", lib.music.c_str(), lib.tables.c_str());
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_playback: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "bench_playback: unknown benchmark %s\n", what.c_str());
    return 2;
}
