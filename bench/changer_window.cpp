// The changer link's working window: the co-processor's bit clock error (--changer-clock-error)
// against its answer latency (--changer-latency), each point one run of the player with
// the radio at work (bench/link_runs.h), drawn as an SVG picture with the edges that the
// frames' timing predicts.
//
//   bench_changer_window [--jobs N] [--svg FILE] [--seconds S] [--cache DIR]
//                                    (default all cores but one, 8.5 s, cache/changer-window.svg)
//
// A point works when, in the player's view of the link (tests/support/link.h):
//  - every exchange went by the wire rules: the co-processor took each request as the player
//    sent it and the player sampled each answer as the co-processor sent it, in time; so a
//    try fails only where the radio changed a register between its answers, as it does with
//    no error (the --changer-log line of such a transaction counts more than one try);
//  - no false register value: every read the player accepted is the co-processor's register
//    when it answered, and the co-processor stored only what the player sent;
//  - and the player started the same tracks as in the run with no error at latency 0.5.
// Figures only: nothing here passes or fails.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "link_runs.h"

namespace fs = std::filesystem;

namespace {

// --- the frames' timing, in processor clocks (the software UART's counted loops) ------
// The player's 9-bit request from its start bit: data bit k from 245 (k + 1), bit 7 for
// 210 clocks only, the ninth bit from 2,170, the stop level from 2,430. Its wait for the
// answer: polls 31 clocks apart, the first 30 clocks after the stop level (the set-up and
// the IN), 600 of them; the poll that sees the start bit is followed by samples 269, then
// 259 apart.
constexpr double kPlayerBit = 245, kBit7End = 2170, kNinthEnd = 2430;
constexpr double kFirstPoll = kNinthEnd + 30, kPoll = 31, kPolls = 600;
constexpr double kFirstSample = 269, kSample = 259;

long long lr(double x) { return std::llround(x); }

// Why the frames' timing says a point fails, or "" when it works. The co-processor samples
// at (m + 0.5) of its bits B (a sample at an edge's own clock sees the old level) and
// answers llround(10.5 B) + llround(L B) after the request's start bit; its answer's bit k
// begins llround(k B) after the answer's start. Every request kind is considered: a read
// (bit 7 set, ninth 1), a write's register (bit 7 clear, ninth 1), a value (ninth 0).
std::string predicted(double error, double latency) {
    const double B = kPlayerBit * (1 + error / 100);
    const double starts[] = {0, 245, 490, 735, 980, 1225, 1470, 1715, 1960, kBit7End, kNinthEnd, 1e18};
    for (int m = 0; m < 10; ++m) {
        const double s = static_cast<double>(lr((m + 0.5) * B));
        if (!(starts[m] < s && s <= starts[m + 1])) {
            if (m == 8) return s > kBit7End ? "bit 7 heard in the ninth bit" : "bit 7 heard in bit 6";
            if (m == 9) return "the ninth bit heard in a neighbour";
            return "bit " + std::to_string(m) + " heard in a neighbour";
        }
    }
    if (lr(10.5 * B) <= kNinthEnd) return "a value's stop bit heard in its ninth bit";
    const double edge = static_cast<double>(lr(10.5 * B) + lr(latency * B));
    const double last_poll = kFirstPoll + (kPolls - 1) * kPoll;
    if (edge > last_poll) return "the answer after the last poll";
    const double seen = edge <= kFirstPoll ? kFirstPoll : kFirstPoll + kPoll * std::ceil((edge - kFirstPoll) / kPoll);
    for (int j = 0; j < 8; ++j) {
        const double s = seen + kFirstSample + kSample * j;
        const double a = edge + static_cast<double>(lr((j + 1) * B)), b = edge + static_cast<double>(lr((j + 2) * B));
        if (s < a) return "the player's sample " + std::to_string(j) + " in the answer's bit " + std::to_string(j);
        if (s >= b)
            return j == 7 ? "the player's eighth sample in the answer's stop bit"
                          : "the player's sample " + std::to_string(j) + " past its bit";
    }
    return "";
}

// The contiguous window around 0 % at a latency, by the prediction, to 0.01 %.
std::pair<double, double> predicted_window(double latency) {
    double lo = 0, hi = 0;
    while (lo > -20 && predicted(lo - 0.01, latency).empty()) lo -= 0.01;
    while (hi < 20 && predicted(hi + 0.01, latency).empty()) hi += 0.01;
    return {lo, hi};
}

double predicted_latency_edge(double error) {
    double l = 0;
    while (l < 200 && predicted(error, l + 0.1).empty()) l += 0.1;
    return l;
}

// --- the runs ---------------------------------------------------------------------

struct Point {
    double error, latency;
};

bool works(const linkbench::LinkRun& r, const linkbench::LinkRun& ref) {
    return r.error.empty() && r.status == ref.status && r.ended == ref.ended && r.exchanges > 0 && r.garbled == 0 &&
           r.wrong_reads == 0 && r.wrong_writes == 0 && r.stray_stores == 0 && r.tracks == ref.tracks;
}

std::string why_not(const linkbench::LinkRun& r, const linkbench::LinkRun& ref) {
    if (!r.error.empty()) return r.error;
    std::ostringstream o;
    if (r.wrong_reads) o << r.wrong_reads << " wrong reads, ";
    if (r.stray_stores) o << r.stray_stores << " stray stores, ";
    if (r.garbled) o << r.garbled << " exchanges off the wire rules (" << r.timeouts << " timeouts), ";
    if (r.tracks != ref.tracks) o << "tracks " << r.tracks << ", ";
    std::string s = o.str();
    if (s.empty()) s = "works, ";
    o.str("");
    o << r.read_tries_failed - r.register_changed << " of " << r.read_tries_failed << " read tries and "
      << r.write_tries_failed << " write tries failed otherwise than by a register changed; " << r.log_retried
      << " logged with more tries";
    return s + o.str();
}

class Sweep {
public:
    Sweep(linkbench::Library lib, double seconds, unsigned jobs)
        : lib_(std::move(lib)), script_(linkbench::radio_script(seconds)), jobs_(jobs) {}

    std::vector<linkbench::LinkRun> run(const std::vector<Point>& pts) {
        std::vector<std::function<linkbench::LinkRun()>> jobs;
        for (const Point p : pts)
            jobs.push_back([this, p] {
                return linkbench::run_link(
                    lib_,
                    [p](board::BoardOptions& o) {
                        o.changer_clock_error = p.error;
                        o.changer_latency = p.latency;
                    },
                    script_);
            });
        runs_ += pts.size();
        return linkbench::run_all(jobs, jobs_);
    }
    std::size_t runs() const { return runs_; }

private:
    linkbench::Library lib_;
    std::string script_;
    unsigned jobs_;
    std::size_t runs_ = 0;
};

// --- the picture ------------------------------------------------------------------

struct Picture {
    double x0, x1, y0, y1;              // error and latency ranges
    std::vector<double> columns, rows;  // the grid, cells row by row
    std::vector<Point> cells;
    std::vector<bool> pass;
    std::vector<std::pair<double, double>> lo_edges, hi_edges, top_edges;  // measured (error, latency)
};

std::string svg(const Picture& p) {
    const double W = 960, H = 600, L = 70, R = 250, T = 50, B = 60;
    const double pw = W - L - R, ph = H - T - B;
    auto X = [&](double e) { return L + (e - p.x0) / (p.x1 - p.x0) * pw; };
    auto Y = [&](double l) { return T + ph - (l - p.y0) / (p.y1 - p.y0) * ph; };
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(1);
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H << "\" viewBox=\"0 0 " << W
      << ' ' << H << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s << "<text x=\"" << L
      << "\" y=\"24\" font-size=\"15\">The changer link's working window: each cell one run of "
         "the player with the radio at work</text>\n";
    // Each cell reaches halfway to its neighbours; a row's neighbours alike are one rectangle.
    auto half = [](const std::vector<double>& v, std::size_t k, double lo, double hi) {
        return std::make_pair(k ? (v[k - 1] + v[k]) / 2 : lo, k + 1 < v.size() ? (v[k] + v[k + 1]) / 2 : hi);
    };
    const std::size_t cols = p.columns.size();
    for (std::size_t r = 0; r < p.rows.size(); ++r) {
        const auto [below, above] = half(p.rows, r, p.y0, p.y1);
        for (std::size_t c = 0; c < cols;) {
            std::size_t end = c;
            while (end + 1 < cols && p.pass[r * cols + end + 1] == p.pass[r * cols + c]) ++end;
            const double xa = X(half(p.columns, c, p.x0, p.x1).first), xb = X(half(p.columns, end, p.x0, p.x1).second);
            s << "<rect x=\"" << xa << "\" y=\"" << Y(above) << "\" width=\"" << xb - xa + 0.3 << "\" height=\""
              << Y(below) - Y(above) + 0.3 << "\" fill=\"" << (p.pass[r * cols + c] ? "#7fc97f" : "#e8e8e8")
              << "\"/>\n";
            c = end + 1;
        }
    }
    // The prediction: the contiguous window's side edges row by row, and the latency edge.
    auto polyline = [&](const std::vector<std::pair<double, double>>& pts, const char* colour, const char* dash) {
        if (pts.empty()) return;
        s << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.6\" stroke-dasharray=\"" << dash
          << "\" points=\"";
        for (const auto& [e, l] : pts) s << X(e) << ',' << Y(l) << ' ';
        s << "\"/>\n";
    };
    // The + edge and the latency edge as lines; on the - side the band where the player's
    // eighth sample passes or fails by where the answer's start bit falls in a poll: right of
    // it every latency up to 70 bits works, left of it none does.
    const double plus = predicted_window(0.5).second;
    double band_lo = 0, band_hi = -20;
    for (double e = -7; e < 0; e += 0.01) {
        bool any_pass = false, any_fail = false;
        for (double l = 0; l <= 70; l += 0.1) (predicted(e, l).empty() ? any_pass : any_fail) = true;
        if (any_pass) band_lo = std::min(band_lo, e);
        if (any_fail) band_hi = std::max(band_hi, e);
    }
    std::vector<std::pair<double, double>> top;
    for (double e = band_hi + 0.01; e <= plus + 1e-9; e += 0.05)
        top.emplace_back(e, std::min(p.y1, predicted_latency_edge(e)));
    top.emplace_back(plus, predicted_latency_edge(plus));
    polyline(top, "#1f4e9c", "5 3");
    polyline({{plus, 0}, {plus, predicted_latency_edge(plus)}}, "#1f4e9c", "5 3");
    for (const double e : {band_lo, band_hi}) polyline({{e, 0}, {e, 82}}, "#1f4e9c", "2 3");
    s << "<text x=\"" << X((band_lo + band_hi) / 2) << "\" y=\"" << Y(83)
      << "\" text-anchor=\"middle\" font-size=\"11\">"
      << "frayed</text>\n";
    s << "<circle cx=\"" << X(0) << "\" cy=\"" << Y(0.5) << "\" r=\"4\" fill=\"none\" stroke=\"black\"/>\n";
    s << "<text x=\"" << X(0) + 7 << "\" y=\"" << Y(0.5) - 5 << "\" font-size=\"11\">default</text>\n";
    auto marks = [&](const std::vector<std::pair<double, double>>& pts) {
        for (const auto& [e, l] : pts)
            s << "<circle cx=\"" << X(e) << "\" cy=\"" << Y(l) << "\" r=\"2.6\" fill=\"black\"/>\n";
    };
    marks(p.lo_edges);
    marks(p.hi_edges);
    marks(p.top_edges);
    // Axes.
    s << "<rect x=\"" << L << "\" y=\"" << T << "\" width=\"" << pw << "\" height=\"" << ph
      << "\" fill=\"none\" stroke=\"black\"/>\n";
    for (double e = std::ceil(p.x0); e <= p.x1 + 1e-9; e += 1) {
        s << "<line x1=\"" << X(e) << "\" y1=\"" << T + ph << "\" x2=\"" << X(e) << "\" y2=\"" << T + ph + 5
          << "\" stroke=\"black\"/>\n";
        s << "<text x=\"" << X(e) << "\" y=\"" << T + ph + 19 << "\" text-anchor=\"middle\">" << std::showpos
          << static_cast<int>(e) << std::noshowpos << "</text>\n";
    }
    for (double l = p.y0; l <= p.y1 + 1e-9; l += 10) {
        s << "<line x1=\"" << L - 5 << "\" y1=\"" << Y(l) << "\" x2=\"" << L << "\" y2=\"" << Y(l)
          << "\" stroke=\"black\"/>\n";
        s << "<text x=\"" << L - 8 << "\" y=\"" << Y(l) + 4 << "\" text-anchor=\"end\">" << static_cast<int>(l)
          << "</text>\n";
    }
    s << "<text x=\"" << L + pw / 2 << "\" y=\"" << H - 18
      << "\" text-anchor=\"middle\">co-processor's bit clock error, % (+: slower), --changer-clock-error</text>\n";
    s << "<text transform=\"translate(20," << T + ph / 2
      << ") rotate(-90)\" text-anchor=\"middle\">answer latency, its bit times, --changer-latency</text>\n";
    // Legend and the reasons.
    const double lx = L + pw + 18;
    double ly = T + 10;
    auto legend = [&](const std::string& swatch, const std::string& text) {
        s << swatch << "<text x=\"" << lx + 22 << "\" y=\"" << ly + 4 << "\">" << text << "</text>\n";
        ly += 20;
    };
    legend("<rect x=\"" + std::to_string(lx) + "\" y=\"" + std::to_string(ly - 6) +
               "\" width=\"14\" height=\"12\" fill=\"#7fc97f\"/>",
           "works");
    legend("<rect x=\"" + std::to_string(lx) + "\" y=\"" + std::to_string(ly - 6) +
               "\" width=\"14\" height=\"12\" fill=\"#e8e8e8\"/>",
           "fails");
    legend("<circle cx=\"" + std::to_string(lx + 7) + "\" cy=\"" + std::to_string(ly) + "\" r=\"2.6\"/>",
           "an edge, measured");
    legend("<line x1=\"" + std::to_string(lx) + "\" y1=\"" + std::to_string(ly) + "\" x2=\"" + std::to_string(lx + 14) +
               "\" y2=\"" + std::to_string(ly) +
               "\" stroke=\"#1f4e9c\" stroke-width=\"1.6\" stroke-dasharray=\"5 3\"/>",
           "an edge the timing predicts");
    legend("<line x1=\"" + std::to_string(lx) + "\" y1=\"" + std::to_string(ly) + "\" x2=\"" + std::to_string(lx + 14) +
               "\" y2=\"" + std::to_string(ly) +
               "\" stroke=\"#1f4e9c\" stroke-width=\"1.6\" stroke-dasharray=\"2 3\"/>",
           "the frayed band it predicts");
    ly += 14;
    const char* reasons[] = {"+ edge: the co-processor samples",   "data bit 7 at 8.5 of its bits,",
                             "past the player's 2,170 clocks:",    "a write's register (bit 7 clear)",
                             "is heard as a read request",         "",
                             "- edge: the player's eighth",        "sample, 2,082 + 0..30 clocks",
                             "after the answer's start bit,",      "falls past the answer's bit 7",
                             "(9 of its bits): read as 1.",        "Frayed: the 0..30 is where the",
                             "start bit falls in a 31-clock poll", "",
                             "top: the answer's start bit,",       "10.5 + L of its bits after the",
                             "request's, past the 600th poll",     "(21,029 clocks): a timeout"};
    for (const char* r : reasons) {
        s << "<text x=\"" << lx << "\" y=\"" << ly << "\" font-size=\"11\">" << r << "</text>\n";
        ly += 15;
    }
    s << "</svg>\n";
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    unsigned jobs = 0;
    double seconds = 8.5;
    fs::path cache = KARDO_BENCH_CACHE, svg_file = fs::path(KARDO_BENCH_CACHE) / "changer-window.svg";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--jobs" && i + 1 < argc)
            jobs = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--svg" && i + 1 < argc)
            svg_file = argv[++i];
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--cache" && i + 1 < argc)
            cache = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_changer_window [--jobs N] [--svg FILE] [--seconds S] [--cache DIR]\n");
            return 2;
        }
    }
    jobs = linkbench::workers(jobs);
    Sweep sweep(linkbench::library(cache), seconds, jobs);
    const auto t0 = std::chrono::steady_clock::now();
    auto at = [](double v) { return std::round(v * 1e4) / 1e4; };

    const linkbench::LinkRun ref = sweep.run({{0, 0.5}})[0];
    std::printf("changer window: %.1f s of the radio at work a run, %u at once\n", seconds, jobs);
    std::printf("  the reference (no error, latency 0.5): %s; %llu transactions logged, %llu reads, %llu writes, "
                "tracks %s\n",
                why_not(ref, ref).c_str(), static_cast<unsigned long long>(ref.log_lines),
                static_cast<unsigned long long>(ref.reads), static_cast<unsigned long long>(ref.writes),
                ref.tracks.c_str());
    if (!works(ref, ref)) {
        std::printf("the reference run does not work: no window\n");
        return 1;
    }

    // The grid: every 0.1 %, every 0.02 % where the - edge frays; latency 0, 0.5 (the
    // default), then every 5 bits.
    Picture pic{-7, 6, 0, 90, {}, {}, {}, {}, {}, {}, {}};
    for (double e = pic.x0; e < -5.8 - 1e-9; e += 0.1) pic.columns.push_back(at(e));
    for (double e = -5.8; e < -4.1 - 1e-9; e += 0.02) pic.columns.push_back(at(e));
    for (double e = -4.1; e <= pic.x1 + 1e-9; e += 0.1) pic.columns.push_back(at(e));
    pic.rows = {0, 0.5};
    for (double l = 5; l <= pic.y1 + 1e-9; l += 5) pic.rows.push_back(l);
    for (const double l : pic.rows)
        for (const double e : pic.columns) pic.cells.push_back({e, l});
    const auto grid = sweep.run(pic.cells);
    for (const auto& r : grid) pic.pass.push_back(works(r, ref));

    // The window's sides, row by row: every 0.01 % outward from +-3.5 % (inside it at every
    // latency the grid shows one) to the first run that fails, ten at a time per row and side.
    const std::size_t n = pic.rows.size();
    std::vector<double> found(2 * n, 0), why_at(2 * n, 0);
    std::vector<std::string> side_why(2 * n);
    std::vector<bool> open(2 * n, false);
    auto in_grid = [&](std::size_t ri, double e) {
        for (std::size_t c = 0; c < pic.columns.size(); ++c)
            if (std::fabs(pic.columns[c] - e) < 1e-6) return static_cast<bool>(pic.pass[ri * pic.columns.size() + c]);
        return false;
    };
    for (std::size_t i = 0; i < 2 * n; ++i) open[i] = in_grid(i / 2, i % 2 ? 3.5 : -3.5);
    for (int k = 0; k <= 400; k += 10) {
        std::vector<Point> pts;
        std::vector<std::size_t> who;
        for (std::size_t i = 0; i < 2 * n; ++i) {
            if (!open[i]) continue;
            const double dir = i % 2 ? 1 : -1;
            for (int j = 0; j < 10; ++j) {
                pts.push_back({at(dir * (3.5 + (k + j) * 0.01)), pic.rows[i / 2]});
                who.push_back(i);
            }
        }
        if (pts.empty()) break;
        const auto r = sweep.run(pts);
        for (std::size_t q = 0; q < pts.size(); ++q) {
            const std::size_t i = who[q];
            if (!open[i]) continue;
            if (works(r[q], ref)) {
                found[i] = pts[q].error;
                continue;
            }
            open[i] = false;
            why_at[i] = pts[q].error;
            side_why[i] = why_not(r[q], ref);
        }
    }
    for (std::size_t i = 0; i < 2 * n; ++i)
        if (!side_why[i].empty()) (i % 2 ? pic.hi_edges : pic.lo_edges).emplace_back(found[i], pic.rows[i / 2]);

    // The latency edge every half percent from -4 % to +4 %: up the grid's rows to the first
    // that fails, then halving to 0.1 bit.
    std::vector<Point> top_in, top_out;
    for (std::size_t c = 0; c < pic.columns.size(); ++c) {
        const double e = pic.columns[c];
        if (std::fabs(e) > 4 + 1e-9 || std::fabs(e * 2 - std::round(e * 2)) > 1e-6 || !pic.pass[pic.columns.size() + c])
            continue;
        std::size_t ri = 1;
        while (ri + 1 < n && pic.pass[(ri + 1) * pic.columns.size() + c]) ++ri;
        if (ri + 1 == n) continue;  // above the picture
        top_in.push_back({e, pic.rows[ri]});
        top_out.push_back({e, pic.rows[ri + 1]});
    }
    for (;;) {
        std::vector<Point> mids;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < top_in.size(); ++i) {
            if (top_out[i].latency - top_in[i].latency <= 0.1001) continue;
            mids.push_back({top_in[i].error, (top_in[i].latency + top_out[i].latency) / 2});
            which.push_back(i);
        }
        if (mids.empty()) break;
        const auto r = sweep.run(mids);
        for (std::size_t k = 0; k < mids.size(); ++k) (works(r[k], ref) ? top_in : top_out)[which[k]] = mids[k];
    }
    const auto top_why = sweep.run(top_out);
    for (const auto& t : top_in) pic.top_edges.emplace_back(t.error, t.latency);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::printf("  the window's side edges (the last error that works, to 0.01 %%; predicted from the frames' "
                "timing):\n");
    std::printf("    %8s  %8s %9s  %8s %9s\n", "latency", "- edge", "predicted", "+ edge", "predicted");
    for (std::size_t ri = 0; ri < n; ++ri) {
        const double l = pic.rows[ri];
        const auto [plo, phi] = predicted_window(l);
        if (side_why[2 * ri].empty() || side_why[2 * ri + 1].empty()) {
            std::printf("    %8.1f  no window (predicted %+.2f %% to %+.2f %%)\n", l, plo, phi);
            continue;
        }
        std::printf("    %8.1f  %+7.2f%% %+8.2f%%  %+7.2f%% %+8.2f%%\n", l, found[2 * ri], plo, found[2 * ri + 1], phi);
        for (int side = 0; side < 2; ++side)
            std::printf("              at %+.2f %%: %s | predicted: %s\n", why_at[2 * ri + side],
                        side_why[2 * ri + side].c_str(), predicted(why_at[2 * ri + side], l).c_str());
    }
    std::printf("  the latency edge (the last latency that works, to 0.1 bit):\n");
    for (std::size_t i = 0; i < top_in.size(); ++i)
        std::printf("    %+5.1f %%: %6.1f bits, predicted %6.1f; past it: %s | predicted: %s\n", top_in[i].error,
                    top_in[i].latency, predicted_latency_edge(top_in[i].error), why_not(top_why[i], ref).c_str(),
                    predicted(top_in[i].error, top_out[i].latency).c_str());
    std::size_t passing = 0, agree = 0;
    for (std::size_t i = 0; i < pic.cells.size(); ++i) {
        passing += pic.pass[i];
        agree += pic.pass[i] == predicted(pic.cells[i].error, pic.cells[i].latency).empty();
    }
    std::printf("  grid: %zu cells, %zu work, %zu as the timing predicts; %zu runs in all, %.1f s wall\n",
                pic.cells.size(), passing, agree, sweep.runs(), wall);
    std::ofstream(svg_file) << svg(pic);
    std::printf("  picture: %s\n", svg_file.c_str());
    std::printf("summary|changer link window at latency 0.5 bit (clock error)|%+.2f %% to %+.2f %%|\n", found[2],
                found[3]);
    for (std::size_t i = 0; i < top_in.size(); ++i)
        if (std::fabs(top_in[i].error) < 1e-9)
            std::printf("summary|changer link window at no clock error (latency)|0 to %.1f bits|\n", top_in[i].latency);
    std::printf("summary|changer link window: grid cells as the timing predicts|%zu of %zu|\n", agree,
                pic.cells.size());
    std::printf("command|changer window|bench_changer_window --seconds %g\n", seconds);
    return 0;
}
