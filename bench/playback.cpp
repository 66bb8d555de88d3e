// Playback figures of the whole player on its board, with a library of ten one-minute
// 320 kbit/s tracks (44.1 kHz stereo) made once and kept in the build folder:
//
//   bench_playback gaps       decoder gaps over ten minutes with the smallest and the
//                             largest ring buffer (in-process, virtual time)
//   bench_playback walltime   wall time of `kardo --fast` playing the library to WAV
//                             against a plain libmpg123 decode of the same files to WAV
//   bench_playback cpu        host CPU of `kardo` playing in real time
//   bench_playback music      only make the library
//   bench_playback decode OUT.wav FILE...   the plain decode (walltime runs it)
//
// Options: --runs N (walltime, default 5), --seconds S (cpu, default 20),
// --kardo PATH, --cache DIR. Figures only: nothing here passes or fails.
// Each figure also ends up on a "summary|figure|value|target" line for the script.
#include <fcntl.h>
#include <mpg123.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/wav.h"
#include "support/run.h"
#include "board/vs1001_chip.h"
#include "host/program.h"
#include "support/tables.h"
#include "tonegen/tonegen.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kTracks = 10;
constexpr double kTrackSeconds = 60.0;
constexpr int kKbps = 320;
constexpr int kRate = 44100;
// Changing the music changes this, and with it the cache.
const char* const kLibraryStamp = "10 tracks, 60 s, 320 kbit/s, 44100 Hz, stereo, v1";

struct Config {
    fs::path cache = KARDO_BENCH_CACHE;
    fs::path kardo = KARDO_EXE;
    int runs = 5;
    double cpu_seconds = 20;
};

void summary(const std::string& figure, const std::string& value, const std::string& target) {
    std::printf("summary|%s|%s|%s\n", figure.c_str(), value.c_str(), target.c_str());
}

void command(const std::string& what, const std::string& line) {
    std::printf("command|%s|%s\n", what.c_str(), line.c_str());
}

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

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

std::string line_with(const std::string& text, const std::string& what) {
    const auto p = text.find(what);
    if (p == std::string::npos) return "";
    const auto e = text.find('\n', p);
    return text.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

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

Library library(const Config& cfg) {
    Library lib;
    const fs::path root = cfg.cache / "lib320";
    lib.music = root / "music";
    lib.tables = root / "tables";
    const testlib::Tables t = testlib::tree({{"", kTracks}});
    for (const auto& f : t.files) lib.files.push_back(lib.music / f.filename);
    const fs::path stamp = root / "stamp.txt";
    if (fs::exists(stamp) && read_file(stamp) == kLibraryStamp) return lib;

    std::printf("making the library in %s (once) ...\n", root.c_str());
    std::fflush(stdout);
    fs::remove_all(root);
    fs::create_directories(lib.music);
    std::vector<std::thread> workers;
    std::vector<std::string> errors(lib.files.size());
    for (std::size_t k = 0; k < lib.files.size(); ++k) {
        workers.emplace_back([&, k] {
            try {
                kardo::tonegen::Track tr;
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
    int status = -1;
    double wall = 0, user = 0, sys = 0;  // seconds
};

double tv_seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

std::string command_line(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) {
        if (!s.empty()) s += ' ';
        s += a.find_first_of(" \\'\"") == std::string::npos ? a : "'" + a + "'";
    }
    return s;
}

// Runs argv with standard output to `out`; wall time from fork to reaping.
Child spawn(const std::vector<std::string>& argv, const fs::path& out) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (fd < 0 || in < 0) _exit(126);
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
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    c.user = tv_seconds(ru.ru_utime);
    c.sys = tv_seconds(ru.ru_stime);
    return c;
}

std::uint64_t wav_frames(const fs::path& wav) {
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    if (!f) return 0;
    sf_close(f);
    return static_cast<std::uint64_t>(info.frames);
}

// --- decoder gaps ----------------------------------------------------------------

struct GapRun {
    std::string buf_line, ended;
    unsigned heap_kb = 0;
    long buffer_kb = -1;
    std::uint64_t gaps = 0, gap_events = 0, resets = 0, frames = 0;
    int tracks = 0;
    double seconds = 0;
    std::vector<std::string> first_gaps;
};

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
    std::getline(s, line);
    std::getline(s, r.buf_line);
    std::getline(s, r.ended);
    while (std::getline(s, line)) r.first_gaps.push_back(line);
    return r;
}

// The firmware keeps module state for the life of the process, so every run gets a
// fresh process: a fork of this one, which never runs the firmware itself.
GapRun run_forked(const Library& lib, unsigned heap_kb, const std::string& script) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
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
                    if (r.first_gaps.size() < 5) r.first_gaps.push_back(l);
                }
            const std::string& console = run.console;
            r.buf_line = line_with(console, "BUF_Init:");
            r.tracks = count_of(console, "Starting track");
            long kb = -1;
            if (std::sscanf(r.buf_line.c_str(), "BUF_Init: allocated %ldkb", &kb) == 1) r.buffer_kb = kb;
        } catch (const std::exception& e) {
            r.ended = std::string("error: ") + e.what();
        }
        const std::string text = serialize(r);
        for (std::size_t off = 0; off < text.size();) {
            const ssize_t n = write(fds[1], text.data() + off, text.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    GapRun r = deserialize(text);
    r.heap_kb = heap_kb;
    return r;
}

// The largest far heap with which the player still gets only `kb` KiB of ring
// buffer: the most memory left for everything else at that buffer size.
unsigned heap_for_smallest_buffer(const Library& lib, long kb) {
    unsigned best = 0;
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
    const std::string script = fmt("%.0f power off\n", total + 1);

    std::printf("Decoder gaps, %d x %.0f s of %d kbit/s %d Hz stereo, script \"%s\"\n", kTracks, kTrackSeconds, kKbps,
                kRate, script.substr(0, script.size() - 1).c_str());
    std::printf("  in-process board: --drive-b %s --drive-c %s --fast --heap-kb N\n", lib.tables.c_str(), lib.music.c_str());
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
    mpg123_format_none(mh);
    mpg123_format(mh, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    std::vector<unsigned char> buf(1 << 16);
    int rc = 0;
    for (const auto& f : files) {
        if (mpg123_open(mh, f.c_str()) != MPG123_OK) {
            std::fprintf(stderr, "%s: %s\n", f.c_str(), mpg123_strerror(mh));
            rc = 1;
            continue;
        }
        for (;;) {
            std::size_t n = 0;
            const int r = mpg123_read(mh, buf.data(), buf.size(), &n);
            if (n) out->write(reinterpret_cast<const std::int16_t*>(buf.data()), n / 4);
            if (r == MPG123_DONE) break;
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
                std::fprintf(stderr, "%s: %s\n", f.c_str(), mpg123_strerror(mh));
                rc = 1;
                break;
            }
        }
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    if (!out->close()) rc = 1;
    return rc;
}

fs::path self_exe() { return fs::read_symlink("/proc/self/exe"); }

int bench_walltime(const Config& cfg) {
    const Library lib = library(cfg);
    const fs::path work = cfg.cache / "walltime";
    fs::create_directories(work);
    // A key typed during the last track ends the program once that track is over
    // (keys are read between tracks), so the set plays exactly once.
    const double key_at = (kTracks - 1) * kTrackSeconds + kTrackSeconds / 2;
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
    spawn(kardo, kout);
    spawn(plain, pout);
    std::vector<double> kw, pw, kc, pc;
    int kbad = 0, pbad = 0;
    for (int i = 0; i < cfg.runs; ++i) {
        const Child k = spawn(kardo, kout);
        const Child p = spawn(plain, pout);
        std::printf("  run %d: kardo %.3f s (cpu %.3f s, exit %d)   plain %.3f s (cpu %.3f s, exit %d)\n", i + 1,
                    k.wall, k.user + k.sys, k.status, p.wall, p.user + p.sys, p.status);
        kw.push_back(k.wall);
        pw.push_back(p.wall);
        kc.push_back(k.user + k.sys);
        pc.push_back(p.user + p.sys);
        kbad += k.status != 0;
        pbad += p.status != 0;
    }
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
    std::printf("  kardo runs %.0fx real time\n", kf / kRate / mk);
    command("kardo --fast to WAV", command_line(kardo) + "   (script: " + fmt("%.1f key q", key_at) + ")");
    command("plain libmpg123 decode to WAV", command_line(plain));
    summary("kardo --fast to WAV, median wall", fmt("%.3f s", mk), "");
    summary("plain libmpg123 decode to WAV, median wall", fmt("%.3f s", mp), "");
    summary("wall-time ratio kardo / plain", fmt("%.2f", mk / mp), "<= 1.5");
    // The decoder's output stage runs on a thread of its own beside the board: the sum
    // of both threads' time, against the plain decode's, shows what that hides.
    summary("CPU-time ratio kardo (both threads) / plain", fmt("%.2f", median(kc) / median(pc)), "");
    return 0;
}

// --- CPU in real time ------------------------------------------------------------

int bench_cpu(const Config& cfg) {
    const Library lib = library(cfg);
    const fs::path work = cfg.cache / "cpu";
    fs::create_directories(work);
    const fs::path script = work / "realtime.txt";
    std::ofstream(script) << fmt("%g power off\n", cfg.cpu_seconds);
    const fs::path events = work / "events.txt";
    const std::vector<std::string> kardo = {cfg.kardo.string(), "--drive-b", lib.tables.string(), "--drive-c",
                                            lib.music.string(), "--script", script.string(), "--events",
                                            events.string()};
    std::printf("Host CPU in real time, %d kbit/s tracks, script \"%s\"\n", kKbps,
                fmt("%g power off", cfg.cpu_seconds).c_str());
    std::printf("  %s\n", command_line(kardo).c_str());
    const Child c = spawn(kardo, work / "console.txt");
    const std::string ev = read_file(events);
    const std::string sound = line_with(ev, "sound:");
    const double pct = 100.0 * (c.user + c.sys) / c.wall;
    std::printf("  wall %.3f s, user %.3f s, system %.3f s, exit %d%s%s\n", c.wall, c.user, c.sys, c.status,
                sound.empty() ? "" : ", ", sound.c_str());
    std::printf("  CPU %.2f %% of one core\n", pct);
    command("kardo in real time", command_line(kardo) + "   (script: " + fmt("%g power off", cfg.cpu_seconds) + ")");
    summary("host CPU in real time (user+sys / wall)", fmt("%.2f %%", pct), "<= 5 %");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_playback gaps|walltime|cpu|music|decode [options]\n");
        return 2;
    }
    const std::string what = argv[1];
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
        const bool more = i + 1 < argc;
        if (a == "--runs" && more) cfg.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds" && more) cfg.cpu_seconds = std::atof(argv[++i]);
        else if (a == "--kardo" && more) cfg.kardo = argv[++i];
        else if (a == "--cache" && more) cfg.cache = argv[++i];
        else {
            std::fprintf(stderr, "bench_playback: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    try {
        if (what == "gaps") return bench_gaps(cfg);
        if (what == "walltime") return bench_walltime(cfg);
        if (what == "cpu") return bench_cpu(cfg);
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
