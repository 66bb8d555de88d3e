// The soak: hours of virtual playback of a generated library in fast mode, with the
// radio, the phone and the console busy and faults injected at random (decoder
// self-resets, changer bit errors and silence, a silent phone, track files that vanish).
// Reports decoder gaps and silences against the faults that explain them, and the far
// heap's high-water mark early in the run and at its end.
//
//   bench_soak [--hours H] [--seed N] [--cache DIR]      (default 8 hours, seed 1)
//
// The library (40 tracks of 20 to 90 s in five levels, 128 kbit/s) is made once and
// kept in the cache folder. Figures only: nothing here passes or fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/soak.h"
#include "support/tables.h"

namespace fs = std::filesystem;

namespace {

const char* const kStamp = "40 tracks, 20 to 90 s, 128 kbit/s, five levels, v1";

testlib::Tables soak_library() {
    return testlib::tree({{"", 3},
                          {"Rock", 2},
                          {"Rock/70s", 4},
                          {"Rock/80s", 3},
                          {"Jazz", 0},
                          {"Jazz/Live", 3},
                          {"Jazz/Studio", 4},
                          {"Talk", 5},
                          {"Deep", 0},
                          {"Deep/a", 1},
                          {"Deep/a/b", 1},
                          {"Deep/a/b/c", 4},
                          {"Kids", 6},
                          {"Misc", 4}});
}

std::vector<double> lengths(std::size_t n) {
    std::vector<double> s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(20 + static_cast<double>((i * 37) % 71));
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    double hours = 8;
    unsigned long long seed = 1;
    fs::path cache = KARDO_BENCH_CACHE;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hours" && i + 1 < argc)
            hours = std::atof(argv[++i]);
        else if (a == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 0);
        else if (a == "--cache" && i + 1 < argc)
            cache = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_soak [--hours H] [--seed N] [--cache DIR]\n");
            return 2;
        }
    }
    const auto lib = soak_library();
    const fs::path dir = cache / "soak", b = dir / "tables", c = dir / "music", stamp = dir / "stamp";
    std::string have;
    std::getline(std::ifstream(stamp), have);
    if (have != kStamp) {
        std::printf("making the soak library in %s ...\n", dir.c_str());
        fs::remove_all(dir);
        fs::create_directories(b);
        testlib::write_tables(b, lib);
        testlib::write_music(c, lib, lengths(lib.files.size()), 128);
        std::ofstream(stamp) << kStamp << "\n";
    }
    board::BoardOptions o;
    o.drive_b = b.string();
    o.drive_c = c.string();
    const double seconds = hours * 3600;
    const auto plan = testlib::soak_plan(lib, seconds, seed);
    std::printf("soak: %.2f h of virtual time, seed %llu, %zu tracks; %d commands, %d faults\n", hours, seed,
                lib.files.size(), plan.commands, plan.faults);
    std::fflush(stdout);
    const auto r = testlib::run_soak(o, plan, seconds);
    std::printf("%s", testlib::describe(r).c_str());
    const bool hang = r.status != 124;
    std::printf("summary|soak, %.0f h virtual: wall time|%.1f s|\n", hours, r.wall);
    std::printf("summary|soak: hangs (run not ended by its time limit)|%d|0\n", hang ? 1 : 0);
    std::printf("summary|soak: decoder gaps, unexplained of all|%llu of %llu|0\n",
                static_cast<unsigned long long>(r.gaps - r.gaps_explained), static_cast<unsigned long long>(r.gaps));
    std::printf("summary|soak: silences of 0.25 s or more, unexplained of all|%llu of %llu|0\n",
                static_cast<unsigned long long>(r.silences - r.silences_explained),
                static_cast<unsigned long long>(r.silences));
    std::printf("summary|soak: far heap high-water mark, early / end|%u / %u bytes|flat\n", r.heap_early, r.heap_end);
    std::printf("command|soak|bench_soak --hours %g --seed %llu\n", hours, seed);
    return 0;
}
