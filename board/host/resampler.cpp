/*
 * Converts interleaved 16-bit stereo between two fixed rates through one libsoxr stream, kept for
 * the object's life. Input and draining share one loop that appends to the caller's vector, where
 * a null input tells libsoxr that the stream has ended. A flag set by input and cleared by
 * draining makes a second drain in a row do nothing.
 */
#include "board/host/resampler.h"

#include <soxr.h>

#include <stdexcept>
#include <string>

namespace board {

namespace {
constexpr unsigned kChannels = 2;
}  // namespace

Resampler::Resampler(int in_rate, int out_rate) : in_rate_(in_rate), out_rate_(out_rate) {
    // No dither: libsoxr seeds it from the clock, and a run must give the same file twice.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_io_spec_t quiet = io;
    quiet.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    s_ = soxr_create(in_rate, out_rate, kChannels, &err, &quiet, &quality, &runtime);
    if (!s_ || err)
        throw std::runtime_error("libsoxr: " + std::string(err ? err : "cannot resample") + " (" +
                                 std::to_string(in_rate) + " Hz to " + std::to_string(out_rate) + " Hz)");
}

Resampler::~Resampler() { soxr_delete(s_); }

void Resampler::run(const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out) {
    // Room for what this input gives, plus the filter's tail when draining.
    const std::size_t room = frames * static_cast<std::size_t>(out_rate_) / static_cast<std::size_t>(in_rate_) + 1024;
    // One call may leave input unused, so the loop goes on until all of it is taken or, when
    // draining, until a call makes nothing.
    for (;;) {
        const std::size_t base = out.size();
        // Grown by the full room, then cut to what was made, even on an error: 1000 frames from
        // 22050 to 44100 Hz get room for 3024.
        out.resize(base + room * kChannels);
        std::size_t used = 0, made = 0;
        const soxr_error_t err = soxr_process(s_, in, in ? frames : 0, &used, out.data() + base, room, &made);
        out.resize(base + made * kChannels);
        if (err) throw std::runtime_error(std::string("libsoxr: ") + err);
        if (in) {
            in += used * kChannels;
            frames -= used;
            if (frames == 0) return;
        } else if (made == 0) {
            return;
        }
    }
}

void Resampler::process(const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out) {
    if (frames == 0) return;
    pending_ = true;
    run(in, frames, out);
}

void Resampler::drain(std::vector<std::int16_t>& out) {
    if (!pending_) return;
    run(nullptr, 0, out);
    // After its end was signalled, the stream takes new input only once cleared.
    soxr_clear(s_);
    pending_ = false;
}

}  // namespace board
