// Ten minutes of the library with the 16 KiB ring buffer in a loop of the player's own
// modules that reads changer registers 13, 14 and 15 in every pass: decoder gaps, and
// CPU and wall time against the same loop without the reads and the plain decode.
//
//   bench_changer_pass [--runs N] [--one-core] [--cache DIR]   (5 runs)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "board/run/board.h"
#include "board/devices/vs1001_chip.h"
#include "changer/changer.h"
#include "clib/rtxapi.h"
#include "pcore/pcore.h"
#include "playback_support.h"
#include "suart/suart.h"
#include "support/run.h"
#include "tk/mpbuf.h"
#include "tk/vs1001.h"

namespace {

using namespace bench;

// The player's own modules in a loop of passes as the track loop runs them: refill the
// ring buffer, read the decoder's frame header and decode time, optionally read the
// changer's registers 13, 14 and 15, sleep 5 ms. Ten minutes of the library.
struct PassRun {
    // buf_line is the console line that contains "BUF_Init:"; ended is the reason the board gave
    // for stopping, or the error text when the loop could not go on.
    std::string buf_line, ended;
    std::uint64_t gaps = 0, passes = 0, reads = 0, failed = 0, tracks = 0;
    // seconds is the board's virtual time, while cpu and wall are the host's figures for the child
    // and are filled in by the parent.
    double seconds = 0, cpu = 0, wall = 0;
};

// Plays the library once in a child and brings the figures back as text of three lines: the
// numbers, buf_line and ended. The parent reads them in the order in which the child wrote them,
// so a new figure has to be added at the same place on both sides.
PassRun pass_loop(const Library& lib, bool reads, const fs::path& wav, bool one_core) {
    const Forked f = in_child(
        [&] {
            // The power goes off one second after the library's nominal playing time. The loop of
            // tracks has no normal exit of its own, so this is what ends a good run.
            board::BoardOptions o = testlib::test_options(fmt("%.0f power off\n", kTracks * kTrackSeconds + 1));
            o.drive_b = lib.tables.string();
            o.drive_c = lib.music.string();
            o.heap_kb = 34;
            o.wav = wav.string();
            char* buf = nullptr;
            std::size_t len = 0;
            // The stream sets buf and len reliably only when it is flushed or closed, and the
            // buffer must be freed by the caller. The text is therefore taken after fclose, and
            // the board that writes to the stream is destroyed before that, at the end of the
            // inner block.
            std::FILE* console = open_memstream(&buf, &len);
            o.console_out = console;
            PassRun r;
            {
                board::Board b(o);
                try {
                    // A failure returns a text that begins with "error" in place of the three
                    // lines, and the parent recognises it by that prefix.
                    if (!fw::pc_Init("B:\\DIRS.DB", "B:\\FILES2.DB", 1, 0)) return std::string("error: pc_Init");
                    fw::VS_Init(15000000L);
                    fw::suart_Init(6, 5);
                    fw::chg_WriteRegister(0, 6);
                    fw::BUF_Init(16384L, 131072L);
                    for (;;) {
                        // Counted before the track is opened, so this is the number of starts,
                        // including the one that the end of the run cuts short.
                        ++r.tracks;
                        if (!fw::pc_StartPlay(0)) return std::string("error: a track did not open");
                        while (fw::pc_DoPlay()) {
                            std::uint32_t header;
                            // The header and the decode time are thrown away; the calls are here
                            // for the work they cause in each pass.
                            fw::VS_GetMPEGHeader(&header);
                            fw::VS_GetDecodeTime();
                            if (reads) {
                                for (const std::uint8_t reg : {13, 14, 15}) {
                                    std::uint8_t v;
                                    // Counted before the call, so a read broken off by the end of
                                    // the run is in reads but not in failed.
                                    ++r.reads;
                                    r.failed += !fw::chg_ReadRegister(reg, &v);
                                }
                            }
                            ++r.passes;
                            fw::RTX_Sleep_Time(5);
                        }
                    }
                } catch (const board::RunEnded& e) {
                    // The normal way out of the loop: the exception carries the reason, and the
                    // figures gathered in r up to then are kept.
                    r.ended = e.why;
                }
                // The board is finished before the gaps and the virtual time are taken, so both
                // describe the completed run.
                b.finish();
                r.gaps = b.part<board::Vs1001Chip>().gaps();
                r.seconds = b.machine().seconds();
            }
            std::fclose(console);
            const std::string text(buf, len);
            std::free(buf);
            r.buf_line = line_with(text, "BUF_Init:");
            std::ostringstream s;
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
    // The extraction of numbers stops in front of the newline. Without this extra getline,
    // buf_line would come out empty and ended would receive the BUF_Init line.
    std::getline(s, line);
    std::getline(s, r.buf_line);
    std::getline(s, r.ended);
    // An error text fails at the first number, so the counts stay 0 and the lines read afterwards
    // are empty; the whole text is kept as the reason instead.
    if (f.text.rfind("error", 0) == 0) r.ended = f.text;
    r.cpu = f.cpu;
    r.wall = f.wall;
    return r;
}

int run(const Config& cfg) {
    const Library lib = library(cfg);
    const fs::path work = cfg.cache / "changer-pass";
    fs::create_directories(work);
    const fs::path wav = work / "loop.wav", pwav = work / "plain.wav";
    const std::vector<std::string> plain = plain_decode(lib, pwav);
    const bool one = cfg.one_core;
    std::printf(
        "Passes of the player's modules, %d x %.0f s of %d kbit/s, --heap-kb 34, --fast, to WAV; %d runs each%s\n",
        kTracks, kTrackSeconds, cfg.kbps, cfg.runs, one ? ", every process on processor 0" : "");
    std::printf(
        "  a pass: pc_DoPlay, VS_GetMPEGHeader, VS_GetDecodeTime, [chg_ReadRegister 13, 14, 15], RTX_Sleep_Time(5)\n");
    // The first letter is the kind of run (w with reads, n without, p plain decode), the second
    // the time (c CPU, w wall).
    std::vector<double> wc, ww, nc, nw, pc, pw;
    PassRun with, without;
    // The three kinds take turns within each round, so a slow change in the host's load touches
    // them about equally. with and without are overwritten each time: the medians cover all
    // rounds, but the gaps, passes and failed reads printed later are those of the last one.
    for (int i = 0; i < cfg.runs; ++i) {
        with = pass_loop(lib, true, wav, one);
        without = pass_loop(lib, false, wav, one);
        const Child p = spawn(plain, work / "plain-out.txt", one);
        std::printf(
            "  run %d: with reads %.3f s (cpu %.3f s)   without %.3f s (cpu %.3f s)   plain %.3f s (cpu %.3f s)\n",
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
        std::printf("    decoder gaps %llu; changer reads %llu, failed %llu\n",
                    static_cast<unsigned long long>(r->gaps), static_cast<unsigned long long>(r->reads),
                    static_cast<unsigned long long>(r->failed));
    }
    // Added to the labels of the time ratios, so that figures taken on one processor are not mixed
    // with the others.
    const std::string on = one ? ", one core" : "";
    command("passes with changer reads", "bench_changer_pass" + std::string(one ? " --one-core" : "") +
                                             " (in-process, --drive-b " + lib.tables.string() + " --drive-c " +
                                             lib.music.string() + " --heap-kb 34 --fast --wav)");
    command("plain libmpg123 decode to WAV", command_line(plain));
    summary("decoder gaps, 16 KiB ring buffer, reads of 13, 14, 15 in every pass",
            std::to_string(with.gaps) + " gaps in " + fmt("%.0f s", with.seconds) + ", " + std::to_string(with.failed) +
                " of " + std::to_string(with.reads) + " reads failed",
            "0");
    // This is a ratio of two medians, not the median of each round's ratio: 3.6 s against 2.0 s
    // gives 1.80, just within the limit.
    summary("pass loop with reads / plain decode, median CPU time" + on, fmt("%.2f", median(wc) / median(pc)),
            "<= 1.8");
    // On one processor the wall time gets the same limit as the CPU time; otherwise the loop must
    // be no slower than the plain decode.
    summary("pass loop with reads / plain decode, median wall time" + on, fmt("%.2f", median(ww) / median(pw)),
            one ? "<= 1.8" : "<= 1.0");
    summary("pass loop with reads / without, median CPU time" + on, fmt("%.2f", median(wc) / median(nc)), "");
    summary("pass loop without reads / plain decode, median CPU time" + on, fmt("%.2f", median(nc) / median(pc)), "");
    return 0;
}

}  // namespace

// The two flags name the options this bench takes, which run reads as cfg.runs and cfg.one_core.
int main(int argc, char** argv) {
    return bench::main(argc, argv,
                       {"bench_changer_pass",
                        "a pass loop of the player's modules with and without changer reads against the plain decode",
                        bench::kRuns | bench::kOneCore, run});
}
