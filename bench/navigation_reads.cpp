// Table records read per track change, walking a whole library in order and at
// random, and the far heap's high-water mark. Counts, not times: the same on every
// machine. Then the start-up: from the start of `kardo` to its first "Starting track",
// in virtual time (the strobe of the first track's announcement, just before the line)
// and in host time (the median of five runs).
//
//   bench_navigation [TABLE_DIR ...]     (default: the demo library and a generated
//                                          library of 30,000 tracks)
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/services/dos_files.h"
#include "board/run/board.h"
#include "pcore/pcore.h"
#include "support/tables.h"

namespace {

// Totals and peaks of one walk, in table reads. The means come from the sums divided by moves:
// 1,500 file reads over 1,000 moves print as 1.500. A move that touched no directory record is
// counted apart, since a mean would hide it.
struct Walk {
    long moves = 0;
    std::uint64_t file_reads = 0, dir_reads = 0;
    std::uint64_t max_file = 0, max_dir = 0;
    long moves_without_dir_reads = 0;
};

struct Stats {
    std::uint64_t dirs = 0, files = 0;
};

// Adds up the drive's running read counts, picking out the two tables by a part of their names.
// The counts go on from the start of the board, so one snapshot says little: walk() takes the
// difference of two.
Stats snapshot(board::Board& b) {
    Stats s;
    for (const auto& [name, st] : b.part<board::DosFiles>().drive().reads()) {
        if (name.find("DIRS.DB") != std::string::npos) s.dirs += st.reads;
        if (name.find("FILES2.DB") != std::string::npos) s.files += st.reads;
    }
    return s;
}

// Sets the play mode and leaves it set, and goes on from the track the player stands on, so the
// second walk in run() starts where the first one ended.
Walk walk(board::Board& b, std::int16_t mode, long moves) {
    Walk w;
    fw::pc_Playmode = mode;
    for (long i = 0; i < moves; ++i) {
        // The two snapshots enclose the track change alone. If the count was 40 before and is 43
        // after, this move cost 3 reads, whatever start-up read earlier.
        const Stats before = snapshot(b);
        fw::pc_SelectNextTrack();
        const Stats after = snapshot(b);
        const std::uint64_t f = after.files - before.files, d = after.dirs - before.dirs;
        ++w.moves;
        w.file_reads += f;
        w.dir_reads += d;
        w.max_file = std::max(w.max_file, f);
        w.max_dir = std::max(w.max_dir, d);
        if (d == 0) ++w.moves_without_dir_reads;
    }
    return w;
}

// Divides by the number of moves, so the walk must have made at least one.
void report(const char* label, const char* mode, const Walk& w) {
    std::printf("%-28s %-10s %8ld moves  file reads/move max %llu mean %.3f  dir reads/move max %llu mean %.3f  "
                "no dir read %5.1f%%\n",
                label, mode, w.moves, static_cast<unsigned long long>(w.max_file),
                static_cast<double>(w.file_reads) / static_cast<double>(w.moves),
                static_cast<unsigned long long>(w.max_dir),
                static_cast<double>(w.dir_reads) / static_cast<double>(w.moves),
                100.0 * static_cast<double>(w.moves_without_dir_reads) / static_cast<double>(w.moves));
}

// Both drives point at the table folder: this run selects tracks but plays none, so it needs no
// music. Returns 1 when the tables cannot be used, which main() joins into its exit status.
int run(const std::filesystem::path& tables, const char* label) {
    board::BoardOptions o;
    o.drive_b = tables.string();
    o.drive_c = tables.string();
    o.fast = true;
    board::Board b(o);
    if (!fw::pc_Init("B:\\DIRS.DB", "B:\\FILES2.DB", 1, 0)) {
        std::fprintf(stderr, "%s: tables not usable\n", tables.c_str());
        return 1;
    }
    // As many moves as the table has files: in order that is one walk round the library, and the
    // random walk gets the same number so that the two lines compare.
    const long n = fw::tblFiles.Count;
    report(label, "in order", walk(b, 0, n));
    // A fixed seed, so that the random walk takes the same tracks each time and its counts can be
    // compared between builds.
    fw::srand(1);
    report(label, "random", walk(b, 1, n));
    std::printf("%-28s far heap high-water mark %u bytes (%u in use after start-up)\n", label,
                b.machine().heap().high_water(), b.machine().heap().in_use());
    fw::pc_Done();
    return 0;
}

// Runs the real program five times as a child process, since the host time is to include loading
// it. The script ends each run at one second, and drive C is the temporary folder, which holds the
// script and the events but no music.
void startup(const std::filesystem::path& tables, const char* label) {
    const auto dir = testlib::temp_folder("startup");
    const auto script = dir / "cut.txt", events = dir / "events.txt";
    std::ofstream(script) << "1 power off\n";
    const std::string cmd = std::string(KARDO_EXE) + " --fast --drive-b '" + tables.string() + "' --drive-c '" +
                            dir.string() + "' --script '" + script.string() + "' --changer-log --events '" +
                            events.string() + "' 2>/dev/null";
    std::vector<double> host;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        std::FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return;
        char line[512];
        double at = -1;
        // Keeps the time of the first matching line but reads on to the end of the output, so that
        // the child can finish writing before pclose() waits for it.
        while (std::fgets(line, sizeof line, p))
            if (at < 0 && std::strncmp(line, "Starting track ", 15) == 0)
                at = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ::pclose(p);
        // A run that never printed the line is left out, so the count printed beside the median
        // can be below five.
        if (at >= 0) host.push_back(at);
    }
    double virt = -1;
    std::ifstream ev(events);
    for (std::string l; std::getline(ev, l);)
        if (l.find("changer: write register 63 = 0x01") != std::string::npos) {
            // The event line begins with its time, and stod stops at the first character that is
            // not part of the number. The first match is the first track's strobe; -1 stays if
            // there is none.
            virt = std::stod(l);
            break;
        }
    std::sort(host.begin(), host.end());
    // With five times the index 5 / 2 = 2 takes the third of the sorted values; with none the host
    // time prints as -1.
    std::printf("%-28s start-up to the first \"Starting track\": %.3f s virtual, %.3f s host (median of %zu)\n", label,
                virt, host.empty() ? -1.0 : host[host.size() / 2], host.size());
    std::printf("summary|start-up to the first track, %s|%.3f s virtual, %.3f s host|\n", label, virt,
                host.empty() ? -1.0 : host[host.size() / 2]);
}

// 30,000 tracks over five levels: 10 genres, 10 artists each, 10 albums, 10 discs,
// 3 tracks per disc.
testlib::Tables big_library() {
    // Directories go in level by level, so a parent stands before its children: 1 root, 10, 100,
    // 1,000 and 10,000, which makes 11,111 entries. Only the last level holds tracks.
    std::vector<std::pair<std::string, int>> dirs{{"", 0}};
    for (int g = 0; g < 10; ++g) {
        const std::string G = "g" + std::to_string(g);
        dirs.push_back({G, 0});
    }
    for (int g = 0; g < 10; ++g)
        for (int a = 0; a < 10; ++a) dirs.push_back({"g" + std::to_string(g) + "/a" + std::to_string(a), 0});
    for (int g = 0; g < 10; ++g)
        for (int a = 0; a < 10; ++a)
            for (int l = 0; l < 10; ++l)
                dirs.push_back({"g" + std::to_string(g) + "/a" + std::to_string(a) + "/l" + std::to_string(l), 0});
    for (int g = 0; g < 10; ++g)
        for (int a = 0; a < 10; ++a)
            for (int l = 0; l < 10; ++l)
                for (int d = 0; d < 10; ++d)
                    dirs.push_back({"g" + std::to_string(g) + "/a" + std::to_string(a) + "/l" + std::to_string(l) +
                                        "/d" + std::to_string(d),
                                    3});
    return testlib::tree(dirs);
}

}  // namespace

int main(int argc, char** argv) {
    int rc = 0;
    if (argc > 1) {
        // The statuses are joined with OR, so a folder that fails does not keep the others from
        // being measured but still shows in the exit status. Folders given by hand get the walks
        // without the start-up timing.
        for (int i = 1; i < argc; ++i) rc |= run(argv[i], argv[i]);
        return rc;
    }
    const std::filesystem::path demo = KARDO_DEMO_TABLES_DIR;
    if (std::filesystem::exists(demo / "DIRS.DB"))
        rc |= run(demo, "demo library"), startup(demo, "demo library");
    else
        std::fprintf(stderr, "demo library not built: %s\n", demo.c_str());
    const auto big = testlib::temp_folder("bench-30000");
    testlib::write_tables(big, big_library());
    rc |= run(big, "generated 30,000 tracks");
    startup(big, "generated 30,000 tracks");
    std::filesystem::remove_all(big);
    return rc;
}
