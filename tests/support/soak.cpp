/*
 * Draws a random scenario from a seed, plays it on a board, and checks whether each stretch
 * without sound falls near a fault that accounts for it. soak_plan writes the script and, beside
 * it, the windows in which silence is expected. run_soak plays the script while a Watch samples
 * the decoder's frame count, then holds the silences and the logged gaps against those windows.
 * Times in the plan, the windows and the silences are all seconds of virtual time, so they compare
 * directly; only `wall` is real time.
 */
#include "support/soak.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "board/run/board.h"
#include "board/devices/vs1001_chip.h"
#include "host/program.h"

namespace testlib {

namespace {

constexpr double kSettle = 3.0;    // after a fault ends, the buffer may still be refilling
constexpr double kDrain = 15.0;    // a vanished file: the buffer plays out, then the track ends
constexpr double kSilence = 0.25;  // a shorter stretch without a frame is no silence
// In seconds. It is added to kSilence when a silence is measured, as the sampled ends can make a
// stretch look up to a period longer than it was.
constexpr double kSamplePeriod = 0.01;

// The standard fixes the engine's sequence but not that of its distributions, so the arithmetic is
// done here and a seed gives the same draws with every library. `below` needs a positive n;
// `between` scales the top 53 bits, divided by 2^53, to a fraction from 0 up to 1.
struct Dice {
    std::mt19937_64 g;
    explicit Dice(std::uint64_t seed) : g(seed) {}
    int below(int n) { return static_cast<int>(g() % static_cast<std::uint64_t>(n)); }
    double between(double a, double b) { return a + (b - a) * static_cast<double>(g() >> 11) / 9007199254740992.0; }
};

// Samples the decoder at a fixed period of virtual time: the stretches without a frame,
// and the far heap's high-water mark early in the run.
class Watch : public board::Device {
public:
    Watch(board::Board& b, double early_seconds)
        : b_(b),
          period_(b.machine().clocks_for_us(kSamplePeriod * 1e6)),
          early_(b.machine().clocks_for_us(early_seconds * 1e6)) {
        // Frames of ended streams gather in done_, and advance_to adds the decoder's present count
        // to them. The callback holds `this`, so run_soak replaces it before the Watch goes.
        b_.part<board::Vs1001Chip>().on_stream_end(
            [this](const board::Vs1001Chip::StreamRecord& s) { done_ += s.frames; });
    }
    void advance_to(board::Clock now) override {
        if (now < next_) return;
        next_ = now + period_;
        const std::uint64_t total = done_ + b_.part<board::Vs1001Chip>().frames();
        if (total != last_) {
            // A silence is noted only when frames move again: progress last seen at 10.00 s and
            // next at 10.40 s gives 0.40, over the 0.26 needed, and the pair {10.00, 10.40}. The
            // first one counts from time 0.
            if (b_.machine().seconds() - last_progress_ >= kSilence + kSamplePeriod)
                silences.push_back({last_progress_, b_.machine().seconds()});
            last_ = total;
            last_progress_ = b_.machine().seconds();
        }
        if (!early_taken_ && now >= early_) {
            early_taken_ = true;
            heap_early = b_.machine().heap().high_water();
        }
    }
    board::Clock next_event() const override { return next_; }
    // Call once, after the run: it notes a silence still open at the end, which no later frame
    // would close, and takes the early heap mark if the run ended before its time came.
    void close() {
        if (b_.machine().seconds() - last_progress_ >= kSilence + kSamplePeriod)
            silences.push_back({last_progress_, b_.machine().seconds()});
        if (!early_taken_) heap_early = b_.machine().heap().high_water();
    }
    std::uint64_t frames() const { return last_; }

    std::vector<std::pair<double, double>> silences;
    std::uint32_t heap_early = 0;

private:
    board::Board& b_;
    board::Clock period_, early_;
    board::Clock next_ = 0;
    std::uint64_t done_ = 0, last_ = 0;
    double last_progress_ = 0;
    bool early_taken_ = false;
};

// Touching a window is enough, and then the whole stretch counts as explained: with a window from
// 10 to 13, so does a silence from 12.9 to 20.
bool explained(double from, double to, const std::vector<Window>& w) {
    return std::any_of(w.begin(), w.end(), [&](const Window& x) { return from <= x.to && to >= x.from; });
}

std::string seconds_text(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", s);
    return b;
}

}  // namespace

// Commands and faults are drawn in two passes from the same Dice, so adding, removing or moving a
// draw changes everything after it for a given seed. `lib` needs at least one file, since a
// vanishing file is picked from it.
SoakPlan soak_plan(const Tables& lib, double seconds, std::uint64_t seed) {
    Dice d(seed);
    SoakPlan p;
    // An hour or more at the full pace; a shorter run has its commands and faults closer
    // together, each as long.
    const double k = std::clamp(seconds / 3600, 0.1, 1.0);
    // Filled out of order, as the end of a pause or fault is entered along with its start; sorted
    // once both passes are done.
    std::vector<std::pair<double, std::string>> ev;
    auto at = [&](double t, std::string what) { ev.emplace_back(t, std::move(what)); };
    // The radio, the phone and the console, every 5 to 60 s.
    for (double t = d.between(2, 10) * k; t < seconds; t += d.between(5, 60) * k) {
        ++p.commands;
        switch (d.below(10)) {
        case 0: at(t, "radio track " + std::to_string(1 + d.below(9))); break;
        case 1: at(t, "radio disc " + std::to_string(1 + d.below(4))); break;
        case 2: at(t, "radio next"); break;
        case 3: at(t, d.below(2) ? "radio random on" : "radio random off"); break;
        case 4: at(t, "phone open"); break;
        case 5: at(t, "phone select " + std::to_string(d.below(9))); break;
        case 6: at(t, "key n"); break;
        case 7: {
            // The radio takes another source for a while: the player pauses.
            const double back = t + d.between(1, 12);
            at(t, "radio deselect");
            at(back, "radio select");
            p.explains.push_back({t, back + kSettle, "deselected"});
            // The next command is timed from the reselect, so none falls into the pause.
            t = back;
            break;
        }
        default: at(t, "phone select 1"); break;
        }
    }
    // Faults, one at a time, 30 to 300 s apart.
    int gone = 0;
    int kinds[5] = {0, 1, 2, 3, 4};
    // At most an eighth of the files may vanish, but at least one: 20 files allow 2, 5 files allow
    // 1.
    const int most_gone = std::max(1, static_cast<int>(lib.files.size()) / 8);
    for (double t = d.between(10, 60) * k; t < seconds; t += d.between(30, 300) * k) {
        // Each kind once in every five faults, in a random order.
        if (p.faults % 5 == 0)
            for (int i = 4; i > 0; --i) std::swap(kinds[i], kinds[d.below(i + 1)]);
        int kind = kinds[p.faults++ % 5];
        // Once that many are gone, a decoder reset takes the place of the vanishing file.
        if (kind == 4 && gone >= most_gone) kind = 0;
        // Drawn for every kind, also those that do not use it.
        const double len = d.between(5, 60);
        switch (kind) {
        case 0:
            at(t, "fault decoder-reset");
            p.explains.push_back({t, t + kSettle, "decoder-reset"});
            break;
        case 1:
        case 2: {
            const std::string mode = kind == 1 ? "noisy" : "silent";
            at(t, "fault changer " + mode);
            at(t + len, "fault changer ok");
            // The window outlasts the fault by kSettle: 20 s of noise from 100 s on explains
            // silence up to 123 s. `t` moves to the fault's end, so the next fault cannot overlap
            // it.
            p.explains.push_back({t, t + len + kSettle, "changer " + mode});
            t += len;
            break;
        }
        case 3:
            // A silent phone explains nothing: the player does not wait for it.
            at(t, "fault phone silent");
            // Stretched with the pace: at k = 1 a silent phone lasts 20 to 240 s, at k = 0.25 or
            // less the plain 5 to 60 s.
            at(t + len * std::max(1.0, 4 * k), "fault phone ok");
            t += len * std::max(1.0, 4 * k);
            break;
        default: {
            std::string path =
                lib.files[static_cast<std::size_t>(d.below(static_cast<int>(lib.files.size())))].filename;
            std::replace(path.begin(), path.end(), '\\', '/');
            at(t, "fault file-gone \"" + path + "\"");
            p.explains.push_back({t, t + kDrain, "file-gone " + path});
            ++gone;
            break;
        }
        }
    }
    // Only the times are compared, and events at the same time keep the order they were entered
    // in.
    std::stable_sort(ev.begin(), ev.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::ostringstream s;
    // Default formatting keeps six significant digits and would write 12345.678901 as 12345.7,
    // moving events late in a long run.
    s.setf(std::ios::fixed);
    s.precision(6);
    s << "# soak of " << seconds << " s, seed " << seed << "\n";
    // Events past the end are left out, so a fault begun shortly before it may have no line that
    // ends it.
    for (const auto& [t, what] : ev)
        if (t < seconds) s << t << ' ' << what << '\n';
    p.script = s.str();
    return p;
}

SoakReport run_soak(board::BoardOptions opts, const SoakPlan& plan, double seconds) {
    SoakReport r;
    const auto dir = temp_folder("soak");
    const auto script = dir / "soak.scenario", console = dir / "console.txt";
    std::ofstream(script) << plan.script;
    opts.script = script.string();
    opts.fast = true;
    opts.max_seconds = seconds;
    std::FILE* out = std::fopen(console.c_str(), "w");
    if (!out) throw std::runtime_error("cannot write " + console.string());
    opts.console_out = out;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> events;
    {
        board::Board b(opts);
        // The early heap mark is taken after a tenth of the run, at most 600 s in: at 360 s for an
        // hour, at 600 s for two.
        auto watch = std::make_unique<Watch>(b, std::min(600.0, seconds / 10));
        b.machine().add_device(watch.get());
        try {
            r.status = host::run_program(b, {});
        } catch (const board::RunEnded& e) {
            r.status = e.status;
            r.ended = e.why;
        }
        // The order matters: finish() ends the run, the callback is taken off, and close()
        // completes the silences and the early mark that are read below.
        b.finish();
        b.part<board::Vs1001Chip>().on_stream_end({});
        watch->close();
        r.seconds = b.machine().seconds();
        r.frames = watch->frames();
        r.gaps = b.part<board::Vs1001Chip>().gaps();
        r.heap_early = watch->heap_early;
        r.heap_end = b.machine().heap().high_water();
        r.heap_in_use_end = b.machine().heap().in_use();
        events = b.events().lines();
        for (const auto& [from, to] : watch->silences) {
            ++r.silences;
            r.silent_seconds += to - from;
            if (explained(from, to, plan.explains)) {
                ++r.silences_explained;
            } else {
                r.longest_unexplained = std::max(r.longest_unexplained, to - from);
                // The list stops at ten entries, shared with the gap lines below, while the counts
                // and the longest stretch go on.
                if (r.unexplained.size() < 10)
                    r.unexplained.push_back("no frame from " + seconds_text(from) + " to " + seconds_text(to) + " s");
            }
        }
    }
    // Closed after the board, which writes to it, and before the file is read back, so that
    // buffered text is on disk.
    std::fclose(out);
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // "T decoder: gap: no complete frame for X ms after frame N", logged when it ends.
    for (const auto& line : events) {
        double t = 0, ms = 0;
        if (std::sscanf(line.c_str(), "%lf decoder: gap: no complete frame for %lf ms", &t, &ms) != 2) continue;
        // The line is logged when the gap ends, so its start is worked out: 800 ms logged at 125.5
        // s covers 124.7 to 125.5 s.
        if (explained(t - ms / 1000, t, plan.explains)) {
            ++r.gaps_explained;
        } else if (r.unexplained.size() < 10) {
            r.unexplained.push_back(line);
        }
    }
    std::ifstream in(console);
    for (std::string line; std::getline(in, line);) {
        // rfind from position 0 tests the start of the line only; the failed reads below are found
        // anywhere in it.
        if (line.rfind("Starting track ", 0) == 0) ++r.tracks;
        if (line.rfind("Cannot open file, skipping!", 0) == 0) ++r.skipped;
        if (line.find("fs_read ") != std::string::npos) ++r.read_failures;
    }
    return r;
}

std::string describe(const SoakReport& r) {
    char b[1024];
    std::snprintf(
        b, sizeof b,
        "%.0f s of virtual time in %.1f s (%s, status %d); %llu frames, %llu tracks started, %llu skipped, "
        "%llu failed reads\n"
        "decoder gaps %llu, explained by a fault %llu; silences of %.2f s or more %llu (%.1f s), explained %llu, "
        "longest unexplained %.3f s\n"
        "far heap high-water mark %u bytes early, %u at the end; %u bytes in use at the end\n",
        r.seconds, r.wall, r.ended.empty() ? "the program ended" : r.ended.c_str(), r.status,
        static_cast<unsigned long long>(r.frames), static_cast<unsigned long long>(r.tracks),
        static_cast<unsigned long long>(r.skipped), static_cast<unsigned long long>(r.read_failures),
        static_cast<unsigned long long>(r.gaps), static_cast<unsigned long long>(r.gaps_explained), kSilence,
        static_cast<unsigned long long>(r.silences), r.silent_seconds,
        static_cast<unsigned long long>(r.silences_explained), r.longest_unexplained, r.heap_early, r.heap_end,
        r.heap_in_use_end);
    // The buffer bounds only the fixed part; the unexplained entries are appended to the string,
    // whatever their length.
    std::string s = b;
    for (const auto& u : r.unexplained) s += "  unexplained: " + u + "\n";
    return s;
}

}  // namespace testlib
