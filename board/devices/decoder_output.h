// What the decoder chip makes of its stream: libmpg123 decodes each frame the chip
// starts, and the PCM, after the chip's volume, goes to the test capture, the WAV file
// and the sound card.
//
// None of it can be read back by the program: the chip's registers and timing come from
// the frame headers alone. So the work runs on a thread of its own, as the chip's DSP runs
// beside the processor, taken strictly in the order the chip hands it over: the output is
// the same as if it were done on the spot, and the board's clock never waits for it.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/core/clock.h"
#include "board/host/resampler.h"
#include "board/host/wav.h"

struct mpg123_handle_struct;

namespace board {

class DecoderOutput {
public:
    static constexpr int kWavRate = 44100;
    using Gains = std::array<std::int32_t, 2>;  // Q16, left and right
    using Live = std::function<void(const std::int16_t* frames, std::size_t count)>;

    // `wav`: the file for the whole session, 44.1 kHz stereo, empty for none. `hz`: the
    // board's clock, which places the samples in the file. Throws std::runtime_error.
    // Other rates are resampled (libsoxr); 44.1 kHz goes out as decoded.
    DecoderOutput(const std::string& wav, double hz);
    ~DecoderOutput();
    DecoderOutput(const DecoderOutput&) = delete;
    DecoderOutput& operator=(const DecoderOutput&) = delete;

    // Handing work over. A restart is the chip's reset: a fresh feed for the decoder (bit
    // reservoir and format start again) and a fresh capture.
    void restart();
    // One frame, in up to two pieces (the FIFO wraps), decoded at `at`.
    void frame(const std::uint8_t* a, std::size_t na, const std::uint8_t* b, std::size_t nb, Gains gains, Clock at);
    // Samples the chip makes itself (the sine test), `frames` of `channels` at `rate`.
    void samples(const std::int16_t* pcm, std::size_t frames, int channels, int rate, Gains gains, Clock at);
    // Bytes the chip received, into the digest of its input since the last restart.
    void digest_bytes(const std::uint8_t* p, std::size_t n) {
        pending_digest_.insert(pending_digest_.end(), p, p + n);
        if (pending_digest_.size() >= kDigestBatch) hand_over_digest();
    }
    // That digest (64-bit FNV-1a), once the work handed over is done.
    std::uint64_t digest();
    static constexpr std::uint64_t kFnvBasis = 0xCBF29CE484222325ull;
    // 64-bit FNV-1a, continued from `h`.
    static std::uint64_t fnv1a(const void* data, std::size_t n, std::uint64_t h = kFnvBasis);

    // Waits until all work handed over is done; what follows reads its results.
    // Rethrows, as std::runtime_error, a failure of the decoder library on the way.
    void wait() const;
    int rate() const;  // of the output since the last restart; 0 before any
    int channels() const;
    const std::vector<std::int16_t>& capture() const;
    bool capture_truncated() const;

    void set_capture(std::size_t max_samples);  // 0: off; starts the capture afresh
    void set_live(Live fn);
    // Completes the WAV file; false when its header could not be written. Once only.
    bool finish();
    // After finish(): the WAV file filled up, and the seconds of audio it holds.
    bool wav_full() const { return wav_full_; }
    double wav_seconds() const { return wav_seconds_; }

private:
    // The digest's bytes go over in batches: a serial hash a byte at a time would be
    // the longest chain of the board's thread, and the program never reads it.
    static constexpr std::size_t kDigestBatch = 16384;

    struct Job {
        enum class Kind : std::uint8_t { Restart, Frame, Samples, Digest } kind;
        int channels = 0, rate = 0;
        Gains gains{};
        Clock at = 0;
        std::vector<std::uint8_t> bytes;
        std::vector<std::int16_t> pcm;
    };

    void hand_over(Job job);
    void hand_over_digest();
    // With m_ held.
    void wake_worker() const;
    void drain(std::unique_lock<std::mutex>& lock) const;  // until all handed over is done
    void work();
    void run(Job& job);
    void reopen();
    void decode(const Job& job);
    void emit(const std::int16_t* pcm, std::size_t frames, int channels, int rate, const Gains& gains, Clock at);
    void wav_write(const std::int16_t* pcm, std::size_t frames, int channels, int rate, const Gains& gains, Clock at);
    void end_run();  // what the resampler holds goes out
    void put(const std::int16_t* frames, std::size_t count);
    void put_silence(std::uint64_t count);

    const double hz_;

    // The worker's, between hand-over and wait().
    mpg123_handle_struct* mh_ = nullptr;
    int dec_rate_ = 0, dec_channels_ = 0;  // what libmpg123 puts out
    int out_rate_ = 0, out_channels_ = 0;
    bool capture_on_ = false, capture_truncated_ = false;
    std::size_t capture_max_ = 0;
    std::vector<std::int16_t> capture_;
    Live live_;
    std::unique_ptr<WavFile> wav_;
    std::unique_ptr<Resampler> resampler_;
    std::uint64_t wav_frames_ = 0;  // 44.1 kHz frames put out, silence included
    bool wav_full_ = false;
    double wav_seconds_ = 0;
    // The stretch of output without a pause: where it starts, its rate and the input
    // frames since, which tell a pause (silence in the output) from the resampler's lag.
    std::uint64_t run_start_ = 0, run_in_ = 0;
    int run_rate_ = 0;
    std::vector<std::int16_t> stereo_, wav_buf_;
    std::uint64_t digest_ = kFnvBasis;

    // The board's, not yet handed over.
    std::vector<std::uint8_t> pending_digest_;

    // Shared.
    mutable std::mutex m_;
    mutable std::condition_variable work_;  // the worker waits for jobs
    mutable std::condition_variable room_;  // the board waits for room, or for all done
    std::vector<Job> queue_;
    std::uint64_t handed_ = 0, done_ = 0;
    std::string error_;
    mutable bool worker_idle_ = false;  // waiting, and not yet woken
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace board
