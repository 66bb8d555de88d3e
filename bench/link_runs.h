// What the changer link's benchmarks share: a small library, the radio at work, one run of
// the player measured by the player's own view of the link, and many such runs in child
// processes at once (the firmware's module state is one per process).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board/run/options.h"

namespace linkbench {

struct Library {
    std::filesystem::path tables, music;
};
// Made once into `cache`/link (nine tracks of 6 s in three folders).
Library library(const std::filesystem::path& cache);

// The radio at work for `seconds`: a command every 0.8 s in turn (a track, the next
// track, a disc, random on and off, deselect and select again), then power off.
std::string radio_script(double seconds);

// One run, as the changer's --changer-log and the player's view of the link saw it.
struct LinkRun {
    int status = -1;
    std::string ended;
    std::string tracks;             // the tracks started, "0 3 4x"
    std::uint64_t log_lines = 0;    // completed transactions in the event log
    std::uint64_t log_retried = 0;  // of them, those that took more than one try
    std::uint64_t exchanges = 0, timeouts = 0, garbled = 0, read_tries_failed = 0, register_changed = 0,
                  write_tries_failed = 0;
    std::uint64_t reads = 0, writes = 0, wrong_reads = 0, wrong_writes = 0, stray_stores = 0;
    std::uint64_t stale_reads = 0;  // of the wrong ones, a value the register held earlier in the read
    std::map<std::string, std::uint64_t> wrong_kinds;  // "R15 0x80 taken as 0x00" -> count
    std::map<std::string, std::uint64_t> strays;       // "15 = 0x8F" -> count
    std::vector<std::string> wrong_detail;             // the first few wrong reads, exchange by exchange
    std::uint8_t reg15_at_end = 0;
    std::string error;  // the run could not be made
};

// The player on `lib` with the co-processor as `tweak` sets it and the script.
LinkRun run_link(const Library& lib, const std::function<void(board::BoardOptions&)>& tweak, const std::string& script);

// Each job in a child process of its own, at most `at_once` together; the results in the
// jobs' order. A child that dies gives an empty result.
std::vector<LinkRun> run_all(const std::vector<std::function<LinkRun()>>& jobs, unsigned at_once);

// The cores to use: `asked`, or all but one of the machine's (at least one).
unsigned workers(unsigned asked);

}  // namespace linkbench
