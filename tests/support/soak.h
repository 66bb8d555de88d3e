// Long runs of the whole player under random activity and faults: the scenario, and
// what the decoder played measured against the faults that explain its silences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/run/options.h"
#include "support/tables.h"

namespace testlib {

// A stretch of virtual time, in seconds, in which a fault (or the radio's deselect)
// explains silence and decoder gaps.
struct Window {
    double from = 0, to = 0;
    std::string why;
};

struct SoakPlan {
    std::string script;
    std::vector<Window> explains;
    int commands = 0, faults = 0;
};

// `seconds` of radio, phone and console commands and of faults (decoder self-resets,
// changer bit errors and silence, a silent phone, track files that vanish) at seeded
// random times. The run's end is the caller's (a time limit).
SoakPlan soak_plan(const Tables& lib, double seconds, std::uint64_t seed);

struct SoakReport {
    int status = -1;
    std::string ended;
    double seconds = 0, wall = 0;
    std::uint64_t frames = 0, tracks = 0, skipped = 0, read_failures = 0;
    std::uint64_t gaps = 0, gaps_explained = 0;
    std::uint64_t silences = 0, silences_explained = 0;  // stretches of 0.25 s or more without a frame
    double silent_seconds = 0, longest_unexplained = 0;
    std::uint32_t heap_early = 0, heap_end = 0, heap_in_use_end = 0;  // far heap: high-water marks, in use
    std::vector<std::string> unexplained;                             // the first few, for messages
};

// Plays `plan` for `seconds` of virtual time on the options' drives (fast, console to a
// file beside the script).
SoakReport run_soak(board::BoardOptions opts, const SoakPlan& plan, double seconds);

// Optimised builds without a sanitizer run the player hundreds of times faster than
// the Debug builds, whose board proves its schedule at every step: the long runs (the
// soak's minutes, the 200 power cuts) are theirs, the Debug builds take a few.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
inline constexpr bool kFullLengthRuns = true;
#else
inline constexpr bool kFullLengthRuns = false;
#endif

// The report in a few lines.
std::string describe(const SoakReport& r);

}  // namespace testlib
