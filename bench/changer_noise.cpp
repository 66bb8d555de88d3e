// Wrong values the player accepts under bit errors of the changer link (--changer-fault
// noisy), against the bit error rate: every read the player accepted (three agreeing
// answers) compared with the co-processor's register when it answered, and every store
// of the co-processor that the player never sent (a request corrupted on the wire). Runs
// of the player with the radio at work (bench/link_runs.h), one seed each.
//
//   bench_changer_noise [--jobs N] [--minutes M] [--seeds K] [--rates R,R,...] [--cache DIR]
//                                          (default 60 minutes, seeds 1 to 8, 0.0001,0.001,0.01)
//
// A wrong read is false when the register held its value at none of the three answers,
// stale when it held it at an earlier one (the radio changed it during the read, and a bit
// error hid the change). Figures only: nothing here passes or fails.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link_runs.h"

namespace fs = std::filesystem;

namespace {

// Makes one job for each pair of rate and seed, runs them through linkbench::run_all and prints a
// block of totals for each rate. The jobs are queued rate by rate with the seeds innermost, and
// the report finds a run again from its position alone, so the order of the queueing loops and the
// index used in the report must stay in step. Totals, lists and maps start empty for each rate. A
// run that ended in an error is listed, but its counts still go into the totals.
std::vector<double> parse_rates(const std::string& s) {
    std::vector<double> out;
    std::istringstream in(s);
    // A piece that is not a number becomes 0, because atof reports no error: "0.001,,0.01" gives
    // 0.001, 0 and 0.01. An empty string gives no rates at all.
    for (std::string x; std::getline(in, x, ',');) out.push_back(std::atof(x.c_str()));
    return out;
}

// With nothing to divide by, the result is "-". A count of zero is shown as an upper bound instead
// of a bare 0: none in 1,000,000 gives "0 (below 3)". Otherwise it is a plain ratio: 5 in
// 2,000,000 gives "2.50".
std::string per_million(std::uint64_t n, std::uint64_t of) {
    char b[64];
    if (of == 0) return "-";
    if (n == 0)
        std::snprintf(b, sizeof b, "0 (below %.2g)", 3.0 / static_cast<double>(of) * 1e6);  // 95 %: 3 / n
    else
        std::snprintf(b, sizeof b, "%.2f", static_cast<double>(n) / static_cast<double>(of) * 1e6);
    return b;
}

std::string commas(std::uint64_t v) {
    std::string s = std::to_string(v);
    // Working from the right keeps the positions still to come valid after each insertion: 1234567
    // becomes 1234,567 at i = 4, then 1,234,567 at i = 1. The index is signed because it starts at
    // zero or below for three digits or fewer, and then the loop must not run.
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned jobs = 0, seeds = 8;
    double minutes = 60;
    std::vector<double> rates = {0.0001, 0.001, 0.01};
    fs::path cache = KARDO_BENCH_CACHE;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The test of i + 1 is repeated for each option, so one given last without its value falls
        // through to the usage text and exit code 2.
        if (a == "--jobs" && i + 1 < argc)
            jobs = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--minutes" && i + 1 < argc)
            minutes = std::atof(argv[++i]);
        else if (a == "--seeds" && i + 1 < argc)
            seeds = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--rates" && i + 1 < argc)
            rates = parse_rates(argv[++i]);
        else if (a == "--cache" && i + 1 < argc)
            cache = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_changer_noise [--jobs N] [--minutes M] [--seeds K] [--rates R,R,...] "
                                 "[--cache DIR]\n");
            return 2;
        }
    }
    jobs = linkbench::workers(jobs);
    const linkbench::Library lib = linkbench::library(cache);
    // The script's length is in seconds, so the default 60 minutes become 3600.
    const std::string script = linkbench::radio_script(minutes * 60);
    const auto t0 = std::chrono::steady_clock::now();
    // Each job holds lib and script by reference, so both must live until run_all returns. The
    // rate and seed are copied, because the loop variables are gone by the time a job runs.
    std::vector<std::function<linkbench::LinkRun()>> work;
    for (const double rate : rates)
        for (unsigned seed = 1; seed <= seeds; ++seed)
            work.push_back([&lib, &script, rate, seed] {
                return linkbench::run_link(
                    lib,
                    [rate, seed](board::BoardOptions& o) {
                        // The rate goes in as a fraction, not a percentage; it is multiplied by
                        // 100 only for printing. The same seeds are used at each rate.
                        o.changer_fault = "noisy";
                        o.changer_noise = rate;
                        o.changer_seed = seed;
                    },
                    script);
            });
    const auto runs = linkbench::run_all(work, jobs);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::printf("changer noise: %.0f min of the radio at work a run, seeds 1 to %u at each rate, %u at once, "
                "%.1f s wall\n",
                minutes, seeds, jobs, wall);
    std::printf("  %-9s %12s %7s %7s %14s %9s %7s %8s %6s %11s %9s\n", "bit error", "reads", "false", "stale",
                "per million", "writes", "wrong", "stray", "in 15", "tries lost", "timeouts");
    for (std::size_t ri = 0; ri < rates.size(); ++ri) {
        linkbench::LinkRun sum;
        std::map<std::string, std::uint64_t> kinds, strays;
        std::vector<std::string> details, errors, seeds_wrong, reg15;
        std::uint64_t to15 = 0;
        for (unsigned s = 0; s < seeds; ++s) {
            // With the default 8 seeds, the third rate (ri = 2) and s = 3 give run 19, which is
            // seed 4. Seeds count from 1 and s from 0, hence the s + 1 in the messages.
            const auto& r = runs[ri * seeds + s];
            if (!r.error.empty()) errors.push_back("seed " + std::to_string(s + 1) + ": " + r.error);
            sum.reads += r.reads;
            sum.wrong_reads += r.wrong_reads;
            sum.stale_reads += r.stale_reads;
            sum.writes += r.writes;
            sum.wrong_writes += r.wrong_writes;
            sum.stray_stores += r.stray_stores;
            sum.read_tries_failed += r.read_tries_failed;
            sum.write_tries_failed += r.write_tries_failed;
            sum.timeouts += r.timeouts;
            sum.exchanges += r.exchanges;
            for (const auto& [k, n] : r.wrong_kinds) kinds[k] += n;
            for (const auto& [k, n] : r.strays) {
                strays[k] += n;
                // Searching backwards from position 0 can match only at the start, so this tests
                // for a prefix. The " = " after the number keeps a key such as "150 = " from
                // counting as register 15.
                if (k.rfind("15 = ", 0) == 0) to15 += n;
            }
            // The limit of six is shared by the seeds of a rate, so the lowest seeds with details
            // fill it first.
            for (const auto& d : r.wrong_detail)
                if (details.size() < 6) details.push_back("seed " + std::to_string(s + 1) + ": " + d);
            seeds_wrong.push_back(std::to_string(r.wrong_reads) + "/" + std::to_string(r.reads));
            char b[16];
            std::snprintf(b, sizeof b, "0x%02X", r.reg15_at_end);
            reg15.push_back(b);
        }
        const double rate = rates[ri];
        // Here wrong_reads includes the stale ones, so the false column is the difference, while
        // the per million column covers both. The subtraction is unsigned and relies on stale
        // never exceeding wrong.
        std::printf("  %8.4g%% %12s %7s %7s %14s %9s %7s %8s %6s %11s %9s\n", rate * 100, commas(sum.reads).c_str(),
                    commas(sum.wrong_reads - sum.stale_reads).c_str(), commas(sum.stale_reads).c_str(),
                    per_million(sum.wrong_reads, sum.reads).c_str(), commas(sum.writes).c_str(),
                    commas(sum.wrong_writes).c_str(), commas(sum.stray_stores).c_str(), commas(to15).c_str(),
                    commas(sum.read_tries_failed + sum.write_tries_failed).c_str(), commas(sum.timeouts).c_str());
        std::string per_seed;
        for (const auto& w : seeds_wrong) per_seed += " " + w;
        std::printf("      wrong/reads by seed:%s\n", per_seed.c_str());
        std::string r15;
        for (const auto& v : reg15) r15 += " " + v;
        std::printf("      register 15 at the end by seed:%s\n", r15.c_str());
        // The map is ordered by its text, so the pairs are turned round to put the count first,
        // and sorting through reverse iterators then brings the largest to the front. Equal counts
        // come out in descending order of text. The vector needs its full size beforehand, because
        // transform assigns to elements that must already exist.
        std::vector<std::pair<std::uint64_t, std::string>> k(kinds.size());
        std::transform(kinds.begin(), kinds.end(), k.begin(),
                       [](const auto& p) { return std::make_pair(p.second, p.first); });
        std::sort(k.rbegin(), k.rend());
        for (std::size_t i = 0; i < k.size() && i < 8; ++i)
            std::printf("      wrong: %llu x %s\n", static_cast<unsigned long long>(k[i].first), k[i].second.c_str());
        std::vector<std::pair<std::uint64_t, std::string>> st(strays.size());
        std::transform(strays.begin(), strays.end(), st.begin(),
                       [](const auto& p) { return std::make_pair(p.second, p.first); });
        std::sort(st.rbegin(), st.rend());
        std::string top;
        // Up to eight entries are joined on one line, with the comma put before each but the
        // first. No stray stores leave the text empty and the line is dropped.
        for (std::size_t i = 0; i < st.size() && i < 8; ++i)
            top += (i ? ", " : "") + std::to_string(st[i].first) + " x " + st[i].second;
        if (!top.empty()) std::printf("      stray stores, the most: %s\n", top.c_str());
        for (const auto& d : details) std::printf("      %s\n", d.c_str());
        for (const auto& e : errors) std::printf("      error: %s\n", e.c_str());
        char label[96];
        // The doubled percent sign becomes a single one in label, which is then printed through %s
        // and so is not read as a format again.
        std::snprintf(label, sizeof label, "changer noise %.4g %%: wrong reads accepted, of all", rate * 100);
        std::printf("summary|%s|%s of %s (%s per million; %s stale)|\n", label, commas(sum.wrong_reads).c_str(),
                    commas(sum.reads).c_str(), per_million(sum.wrong_reads, sum.reads).c_str(),
                    commas(sum.stale_reads).c_str());
        std::snprintf(label, sizeof label, "changer noise %.4g %%: stray stores (to register 15)", rate * 100);
        std::printf("summary|%s|%s (%s)|\n", label, commas(sum.stray_stores).c_str(), commas(to15).c_str());
    }
    // The rates are joined in the form that --rates accepts, so the printed command can be run
    // again; the defaults give 0.0001,0.001,0.01.
    std::string rl;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        char b[32];
        std::snprintf(b, sizeof b, "%s%g", i ? "," : "", rates[i]);
        rl += b;
    }
    std::printf("command|changer noise|bench_changer_noise --minutes %g --seeds %u --rates %s\n", minutes, seeds,
                rl.c_str());
    return 0;
}
