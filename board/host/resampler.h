// Brings a 16-bit stereo stream of another rate to the output's rate (libsoxr).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct soxr;

namespace board {

class Resampler {
public:
    // Throws std::runtime_error when libsoxr refuses the rates.
    Resampler(int in_rate, int out_rate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    int in_rate() const { return in_rate_; }
    // Appends what `frames` of input give; the filter holds back a few milliseconds.
    void process(const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out);
    // Appends what the filter holds: the stream ends here, and the next starts afresh.
    void drain(std::vector<std::int16_t>& out);

private:
    void run(const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out);

    soxr* s_ = nullptr;
    int in_rate_, out_rate_;
    bool pending_ = false;  // input taken since the last drain
};

}  // namespace board
