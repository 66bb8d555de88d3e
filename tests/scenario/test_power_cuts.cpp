// Power cuts: chains of runs of the kardo executable on one changer state file, each run
// cut at a seeded random moment while it plays and the radio, the phone and the console
// give commands, and each next run checked on what it resumes: the track the saved word
// names (or the first track when it names none), a level on that track's path, and a
// position inside the track that belongs to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/soak.h"
#include "support/tables.h"

namespace {

namespace fs = std::filesystem;

const fs::path kKardo = KARDO_EXE;

// Four levels, folders with and without files of their own; tracks from below one
// 64 KiB block to several, so that a block of one track can lie past another's end.
testlib::Tables cut_library() {
    return testlib::tree({{"", 2}, {"A", 2}, {"A/B", 2}, {"A/B/C", 1}, {"D", 2}, {"D/E", 3}, {"F", 0}, {"F/G", 2}});
}
const std::vector<double> kSeconds{9, 1.2, 5, 0.7, 7, 3, 11, 1.5, 4, 8, 0.9, 6, 2.5, 10};
constexpr int kKbps = 256;  // 2 s to a 64 KiB block

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The register bank of the state file (all 0 while there is none).
std::vector<int> read_bank(const fs::path& p) {
    std::vector<int> r(128, 0);
    std::ifstream in(p);
    std::string magic;
    if (!std::getline(in, magic)) return r;
    for (int& v : r) in >> std::hex >> v;
    return r;
}

// A small generator of our own over the standard engine, so that a seed means the same
// script with any standard library.
struct Dice {
    std::mt19937_64 g;
    explicit Dice(std::uint64_t seed) : g(seed) {}
    int below(int n) { return static_cast<int>(g() % static_cast<std::uint64_t>(n)); }
    double between(double a, double b) { return a + (b - a) * static_cast<double>(g() >> 11) / 9007199254740992.0; }
};

struct Cut {
    std::string script;
    double at = 0;            // virtual seconds
    bool time_limit = false;  // the run's time limit instead of a power off
};

// Commands from 0.5 s on (after the start-up has read the resume point), the cut either
// anywhere or just after a command, where the registers change.
Cut random_cut(Dice& d) {
    std::vector<std::pair<double, std::string>> ev;
    const int n = 1 + d.below(7);
    double t = 0.5;
    for (int i = 0; i < n; ++i) {
        t += d.between(0.1, 2.5);
        char b[64];
        switch (d.below(11)) {
        case 0: std::snprintf(b, sizeof b, "radio track %d", 1 + d.below(8)); break;
        case 1: std::snprintf(b, sizeof b, "radio disc %d", 1 + d.below(5)); break;
        case 2: std::snprintf(b, sizeof b, "radio next"); break;
        case 3: std::snprintf(b, sizeof b, "radio random %s", d.below(2) ? "on" : "off"); break;
        case 4: std::snprintf(b, sizeof b, "phone open"); break;
        case 5: std::snprintf(b, sizeof b, "phone select %d", d.below(9)); break;
        case 6: std::snprintf(b, sizeof b, "key n"); break;
        case 7:
            ev.emplace_back(t, "key l");
            t += 0.2;
            std::snprintf(b, sizeof b, "type \"%d\\r\"", 1 + d.below(4));
            break;
        case 8:
            ev.emplace_back(t, "key z");
            t += 0.2;
            std::snprintf(b, sizeof b, "type \"%d\\r\"", d.below(14));
            break;
        case 9:
            ev.emplace_back(t, "radio deselect");
            t += d.between(0.2, 1.5);
            std::snprintf(b, sizeof b, "radio select");
            break;
        default: std::snprintf(b, sizeof b, "phone select 1"); break;
        }
        ev.emplace_back(t, b);
    }
    Cut c;
    if (d.below(2)) {
        c.at = d.between(0.02, t + 3);
    } else {
        c.at = ev[static_cast<std::size_t>(d.below(static_cast<int>(ev.size())))].first + d.between(0, 0.15);
    }
    c.time_limit = d.below(5) == 0;
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(6);
    for (const auto& [at, what] : ev)
        if (at < c.at) s << at << ' ' << what << '\n';
    if (!c.time_limit)
        s << c.at << " power off\n";
    else
        s << "# cut by --max-seconds " << c.at << "\n";
    c.script = s.str();
    return c;
}

// What one run printed and wrote, as far as the resume is concerned.
struct RunView {
    bool resumed = false;        // got as far as printing the saved position
    int last_pos = 0;            // "getLastFilePos()=N"
    bool rejected = false;       // "Saved track ... is not in the library"
    int first_track = -1;        // the first "Starting track N"
    long first_status_pos = -1;  // file_pos of that track's first status line
    int first_level = -1;        // the first level report (register 1)
    int last_track = -1;         // the track playing at the cut
};

RunView view(const std::string& console, const std::string& events) {
    RunView v;
    std::string text = console;
    for (char& c : text)
        if (c == '\r') c = '\n';
    std::istringstream in(text);
    bool in_first = false;
    for (std::string line; std::getline(in, line);) {
        int n = 0;
        long pos = 0;
        unsigned kbit = 0;
        if (std::sscanf(line.c_str(), "getLastFilePos()=%d", &n) == 1) {
            v.resumed = true;
            v.last_pos = n;
        } else if (line.rfind("Saved track ", 0) == 0) {
            v.rejected = true;
        } else if (std::sscanf(line.c_str(), "Starting track %d:", &n) == 1) {
            in_first = v.first_track < 0;
            if (in_first) v.first_track = n;
            v.last_track = n;
        } else if (in_first && v.first_status_pos < 0 && std::sscanf(line.c_str(), " %uk %ld", &kbit, &pos) == 2) {
            v.first_status_pos = pos;
        }
    }
    const auto at = events.find("changer: write register 1 = 0x");
    if (at != std::string::npos) v.first_level = std::stoi(events.substr(at + 30, 2), nullptr, 16);
    return v;
}

class PowerCut : public testing::TestWithParam<int> {};

// Each case is a chain of 26 runs from its own seed, each cut, so that 25 cuts are each
// followed by a checked restart: the cases together make 200 (in the Debug builds 2).
TEST_P(PowerCut, EveryRestartResumesAValidTrackLevelAndPosition) {
    const testlib::Tables lib = cut_library();
    const fs::path b = testlib::temp_folder("b"), c = testlib::temp_folder("c"), work = testlib::temp_folder("runs");
    testlib::write_tables(b, lib);
    testlib::write_music(c, lib, kSeconds, kKbps);
    std::vector<std::uintmax_t> size;
    for (const auto& f : lib.files) {
        std::string rel = f.filename;
        for (char& ch : rel)
            if (ch == '\\') ch = '/';
        size.push_back(fs::file_size(c / rel));
    }
    const int count = static_cast<int>(lib.files.size());
    const fs::path state = work / "changer.txt";

    Dice dice(0x5EED0000u + static_cast<std::uint64_t>(GetParam()));
    int checked = 0, beyond = 0;  // start-ups after a cut, and those past the end
    int played_at_cut = -1;
    std::string last_script = "(none: the first run)";
    const int runs = testlib::kFullLengthRuns ? 26 : 3;
    for (int run = 0; run < runs; ++run) {
        const std::vector<int> r = read_bank(state);
        const Cut cut = random_cut(dice);
        const fs::path script = work / ("cut" + std::to_string(run) + ".txt");
        std::ofstream(script) << cut.script;
        std::vector<std::string> argv{kKardo.string(),  "--fast",
                                      "--every-status", "--drive-b",
                                      b.string(),       "--drive-c",
                                      c.string(),       "--script",
                                      script.string(),  "--changer-state",
                                      state.string(),   "--changer-log",
                                      "--events",       (work / "events.txt").string()};
        if (cut.time_limit) {
            argv.push_back("--max-seconds");
            argv.push_back(std::to_string(cut.at));
        }
        const int status = testlib::run_process(argv, (work / "out.txt").string(), (work / "err.txt").string());
        const std::string console = read_file(work / "out.txt");
        const std::string why = "run " + std::to_string(run) + " of seed " + std::to_string(GetParam()) +
                                ", after the cut of\n" + last_script + "\nits own script:\n" + cut.script;
        last_script = cut.script;
        // A cut between a prompt and its answer ends the run where it waits for the answer.
        ASSERT_TRUE(status == 0 || (cut.time_limit && status == 124))
            << status << ": " << why << read_file(work / "err.txt");
        const RunView v = view(console, read_file(work / "events.txt"));

        if (v.resumed && v.first_track >= 0) {
            if (run > 0) ++checked;
            const unsigned word = static_cast<unsigned>(r[8] | r[9] << 8);
            const int level = static_cast<int>(word >> 13) + 1, index = static_cast<int>(word & 0x1FFF);
            const auto block = static_cast<std::int16_t>(r[10] | r[11] << 8);
            const bool named = level <= 5 && index < count;
            EXPECT_EQ(v.last_pos, block) << why;
            EXPECT_EQ(v.rejected, !named) << why;
            const int track = named ? index : 0;
            ASSERT_EQ(v.first_track, track) << why;
            const int x = lib.files[static_cast<std::size_t>(track)].level;
            const int want_level = !named ? 1 : level <= x ? level : x <= 2 ? 1 : x - 1;
            // A request the radio left pending in the registers is taken at the first pass.
            const bool pending = r[13] != 0 || r[14] != 0;
            if (v.first_level >= 0) {
                if (!pending) {
                    EXPECT_EQ(v.first_level, want_level) << why;
                }
                EXPECT_GE(v.first_level, 1) << why;
                EXPECT_LE(v.first_level, x) << why;
            }
            // The start: the saved block of a named track, else its beginning.
            const std::uintmax_t start = named && block >= 0 ? static_cast<std::uintmax_t>(block) * 65536u : 0;
            if (start > 0 && start >= size[static_cast<std::size_t>(track)]) ++beyond;
            EXPECT_TRUE(start == 0 || start < size[static_cast<std::size_t>(track)])
                << "resumes track " << track << " at " << start << ", past its end at "
                << size[static_cast<std::size_t>(track)] << "\n"
                << why;
            // A block belongs to the track that was playing: another track starts at 0.
            if (played_at_cut >= 0 && track != played_at_cut) {
                EXPECT_EQ(start, 0u) << why;
            }
            if (v.first_status_pos >= 0) {
                EXPECT_GE(static_cast<std::uintmax_t>(v.first_status_pos), start) << why;
                EXPECT_LT(static_cast<std::uintmax_t>(v.first_status_pos), size[static_cast<std::size_t>(track)])
                    << why;
            }
        }
        if (v.last_track >= 0) played_at_cut = v.last_track;
    }
    std::printf("%d cuts, %d restarts after a cut checked, %d past the end\n", runs, checked, beyond);
    EXPECT_GE(checked, runs / 2) << "most cuts come after the start-up";
}

INSTANTIATE_TEST_SUITE_P(Chains, PowerCut, testing::Range(0, 8));

}  // namespace
