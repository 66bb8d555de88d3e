// The logic analyser's view of a pin trace: sigrok-cli with the decoders of tools/sigrok
// on its search path, and what it annotated.
#pragma once

#include <string>
#include <vector>

#include "support/run.h"

namespace testlib {

// The trace's 1 ns steps taken ten at a time: 100 million samples a second.
constexpr double kSigrokSampleRate = 1e8;

struct Annotation {
    long long ss, es;  // samples
    std::string text;  // its longest form
};

// The changer link's decoder on sigrok's uart decoder, at the bit rate of a processor
// clock of `hz`; the decoder chip's on its spi decoder with words of `wordsize` bits.
std::string changer_stack(double hz);
std::string sci_stack(int wordsize);

// Runs sigrok-cli on `vcd` with the decoder stacks given and returns the annotations of
// the decoder `id`, rows `rows` ("a:b"; "" all of them), in the order it made them.
// Throws std::runtime_error when sigrok-cli is missing or fails.
std::vector<Annotation> sigrok_annotations(const std::string& vcd, const std::vector<std::string>& stacks,
                                           const std::string& id, const std::string& rows = "");

// The player on a small library with its pins traced, at a processor clock of `mhz`:
// the radio asks for a track, turns random on, deselects the player and selects it
// again; the supply is cut at 1.2 s. The co-processor logs its transactions.
struct TracedRun {
    RunResult run;
    std::string trace;
    double hz;
};
TracedRun traced_scenario(double mhz, const BoardHook& attach = {}, const BoardHook& inspect = {});

// Sample number of a time in nanoseconds, and back.
inline long long ns_of_sample(long long s) {
    return static_cast<long long>(static_cast<double>(s) * 1e9 / kSigrokSampleRate);
}

}  // namespace testlib
