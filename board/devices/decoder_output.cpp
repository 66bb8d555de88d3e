/*
 * Turns MPEG frames or ready PCM into sound on a worker thread, so that the board does not wait
 * for the decoding. The board's calls become jobs in one queue, and the worker runs them in order:
 * decode, apply the gains, capture, then place the result on a virtual-time line for the WAV file
 * and the live listener. The mutex guards the queue, its counters and the error; the worker's
 * other fields are touched without it, so the board must first wait until done_ equals handed_.
 */
#include "board/devices/decoder_output.h"

#include <mpg123.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace board {

namespace {

constexpr int kRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
// Work handed over but not yet done, at most: the clock runs ahead of the output by
// about a second of audio, and memory stays bounded however fast the board runs.
constexpr std::size_t kMaxQueued = 64;
constexpr std::size_t kBatch = 16;

// The gain is a 16.16 fraction, 65536 being unity, and adding 32768 rounds to nearest: 1000 at
// gain 32768 gives 500.5, rounded down to 500 by the shift after the half is added twice over only
// above .5 of a step. Gains up to 65536 keep the sum within 32 bits.
std::int16_t scaled(std::int16_t s, std::int32_t gain) {
    return static_cast<std::int16_t>((static_cast<std::int32_t>(s) * gain + 32768) >> 16);
}

}  // namespace

DecoderOutput::DecoderOutput(const std::string& wav, double hz) : hz_(hz) {
    int err = MPG123_OK;
    mh_ = mpg123_new(nullptr, &err);
    if (!mh_) throw std::runtime_error(std::string("libmpg123: ") + mpg123_plain_strerror(err));
    // A plain frame decoder, as the chip is: no gapless trimming, the encoder's info frame
    // is one more (silent) frame. Whole frames are fed, so no read-ahead is wanted.
    mpg123_param(mh_, MPG123_FLAGS, MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME, 0);
    // Only 16-bit mono and stereo stay enabled; decode relies on this when it casts the library's
    // bytes to int16 samples.
    mpg123_format_none(mh_);
    for (int r : kRates) mpg123_format(mh_, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    // The destructor does not run when the constructor throws, so each failing step frees the
    // handle itself.
    try {
        reopen();
    } catch (...) {
        mpg123_delete(mh_);
        throw;
    }
    if (!wav.empty()) {
        try {
            wav_ = std::make_unique<WavFile>(wav, kWavRate, 2);
        } catch (const std::exception& e) {
            mpg123_delete(mh_);
            throw std::runtime_error(std::string("--wav: ") + e.what());
        }
    }
    // Started last: the thread uses the members set above, and a later throw would destroy it
    // while joinable.
    worker_ = std::thread([this] { work(); });
}

DecoderOutput::~DecoderOutput() {
    finish();
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
        // Clearing the idle flag is what lets the worker's wait end; it then finds the queue empty
        // and stop_ set, and returns.
        worker_idle_ = false;
    }
    work_.notify_one();
    worker_.join();
    mpg123_delete(mh_);
}

// --- handing over ----------------------------------------------------------------------

void DecoderOutput::hand_over(Job job) {
    std::unique_lock<std::mutex> lock(m_);
    if (queue_.size() >= kMaxQueued) {
        wake_worker();
        room_.wait(lock, [this] { return queue_.size() < kMaxQueued || !error_.empty(); });
    }
    // An error is permanent, so later calls throw too. The refused job is not counted in handed_,
    // which keeps drain's condition reachable.
    if (!error_.empty()) throw std::runtime_error(error_);
    queue_.push_back(std::move(job));
    ++handed_;
    // A wake-up per frame would cost more than the frame: the worker gets a batch, or
    // each frame at once when it plays to the sound card.
    if (queue_.size() >= (live_ ? 1 : kBatch)) wake_worker();
}

// Call with m_ held. The cleared flag is the worker's wait condition: a notification alone would
// send it back to sleep.
void DecoderOutput::wake_worker() const {
    if (!worker_idle_) return;
    worker_idle_ = false;
    work_.notify_one();
}

// The result serves as h for the next piece, so bytes split over several jobs hash as one run.
std::uint64_t DecoderOutput::fnv1a(const void* data, std::size_t n, std::uint64_t h) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

void DecoderOutput::restart() {
    // Bytes gathered before the restart must precede it in the queue; left pending, they would
    // count towards the new digest.
    if (!pending_digest_.empty()) hand_over_digest();
    hand_over(Job{Job::Kind::Restart});
}

void DecoderOutput::hand_over_digest() {
    Job job{Job::Kind::Digest};
    job.bytes.swap(pending_digest_);
    pending_digest_.reserve(kDigestBatch);
    hand_over(std::move(job));
}

std::uint64_t DecoderOutput::digest() {
    if (!pending_digest_.empty()) hand_over_digest();
    wait();
    return digest_;
}

void DecoderOutput::frame(const std::uint8_t* a, std::size_t na, const std::uint8_t* b, std::size_t nb, Gains gains,
                          Clock at) {
    Job job{Job::Kind::Frame};
    job.gains = gains;
    job.at = at;
    job.bytes.reserve(na + nb);
    job.bytes.insert(job.bytes.end(), a, a + na);
    if (nb) job.bytes.insert(job.bytes.end(), b, b + nb);
    hand_over(std::move(job));
}

void DecoderOutput::samples(const std::int16_t* pcm, std::size_t frames, int channels, int rate, Gains gains,
                            Clock at) {
    Job job{Job::Kind::Samples};
    job.channels = channels;
    job.rate = rate;
    job.gains = gains;
    job.at = at;
    job.pcm.assign(pcm, pcm + frames * static_cast<std::size_t>(channels));
    hand_over(std::move(job));
}

void DecoderOutput::drain(std::unique_lock<std::mutex>& lock) const {
    // Every job is done in the end, a failed one too: the worker's fields are then the
    // board's to read.
    if (done_ == handed_) return;
    // The worker may be asleep on a partial batch: with 5 jobs queued and no wake-up, the wait
    // below would never end.
    wake_worker();
    room_.wait(lock, [this] { return done_ == handed_; });
}

void DecoderOutput::wait() const {
    std::unique_lock<std::mutex> lock(m_);
    drain(lock);
    if (!error_.empty()) throw std::runtime_error(error_);
}

int DecoderOutput::rate() const {
    wait();
    return out_rate_;
}

int DecoderOutput::channels() const {
    wait();
    return out_channels_;
}

const std::vector<std::int16_t>& DecoderOutput::capture() const {
    wait();
    return capture_;
}

bool DecoderOutput::capture_truncated() const {
    wait();
    return capture_truncated_;
}

void DecoderOutput::set_capture(std::size_t max_samples) {
    // With the queue drained the worker touches none of these fields, so they can be set without
    // the lock. A limit of 0 turns the capture off.
    wait();
    capture_on_ = max_samples > 0;
    capture_max_ = max_samples;
    capture_.clear();
    capture_truncated_ = false;
}

// The listener is called on the worker's thread, and from finish on the caller's when a
// resampler's tail is flushed there.
void DecoderOutput::set_live(Live fn) {
    wait();
    live_ = std::move(fn);
}

bool DecoderOutput::finish() {
    {
        // A failure of the library has been reported already; what was written stays.
        std::unique_lock<std::mutex> lock(m_);
        drain(lock);
    }
    if (!wav_) return true;
    bool ok = true;
    try {
        // The resampler may still hold the end of the sound, which must be written before the file
        // closes.
        end_run();
    } catch (const std::exception&) {
        ok = false;
    }
    // close stands first so that it runs even after a failed flush.
    ok = wav_->close() && ok;
    wav_full_ = wav_->full();
    wav_seconds_ = static_cast<double>(wav_->frames()) / kWavRate;
    return ok;
}

// --- the worker ------------------------------------------------------------------------

void DecoderOutput::work() {
    std::vector<Job> jobs;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        if (queue_.empty()) {
            if (stop_) return;
            worker_idle_ = true;
            work_.wait(lock, [this] { return !worker_idle_; });
            continue;
        }
        // The whole queue is taken at once and run unlocked, so the board can queue further jobs
        // meanwhile.
        jobs.swap(queue_);
        room_.notify_all();  // room for the board again
        lock.unlock();
        std::string failed;
        for (Job& job : jobs) {
            try {
                run(job);
            } catch (const std::exception& e) {
                // A failed job does not stop the batch: the rest still run and count as done, and
                // the first message is kept.
                if (failed.empty()) failed = e.what();
            }
        }
        lock.lock();
        if (error_.empty()) error_ = failed;
        done_ += jobs.size();
        jobs.clear();
        room_.notify_all();
    }
}

void DecoderOutput::run(Job& job) {
    switch (job.kind) {
    case Job::Kind::Restart:
        digest_ = kFnvBasis;
        capture_.clear();
        capture_truncated_ = false;
        // Zeros make the next sound count as a new format. The WAV position is left alone, so the
        // file runs on across restarts.
        out_rate_ = out_channels_ = 0;
        dec_rate_ = dec_channels_ = 0;
        reopen();
        break;
    case Job::Kind::Frame: decode(job); break;
    case Job::Kind::Digest: digest_ = fnv1a(job.bytes.data(), job.bytes.size(), digest_); break;
    case Job::Kind::Samples:
        emit(job.pcm.data(), job.pcm.size() / static_cast<std::size_t>(job.channels), job.channels, job.rate, job.gains,
             job.at);
        break;
    }
}

void DecoderOutput::reopen() {
    if (mpg123_open_feed(mh_) != MPG123_OK) throw std::runtime_error(std::string("libmpg123: ") + mpg123_strerror(mh_));
}

void DecoderOutput::decode(const Job& job) {
    mpg123_feed(mh_, job.bytes.data(), job.bytes.size());
    for (;;) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        std::size_t n = 0;
        const int r = mpg123_decode_frame(mh_, &num, &audio, &n);
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int enc = 0;
            mpg123_getformat(mh_, &rate, &dec_channels_, &enc);
            dec_rate_ = static_cast<int>(rate);
            continue;
        }
        if (r != MPG123_OK) break;  // the frame is used up (or could not be decoded)
        if (dec_channels_ <= 0) {
            // A reopened feed whose format equals the last stream's announces none.
            long rate = 0;
            int enc = 0;
            if (mpg123_getformat(mh_, &rate, &dec_channels_, &enc) == MPG123_OK) dec_rate_ = static_cast<int>(rate);
        }
        // n counts bytes: 4608 bytes of stereo are 4608 / (2 * 2) = 1152 frames.
        if (n && dec_channels_ > 0)
            emit(reinterpret_cast<const std::int16_t*>(audio), n / (2 * static_cast<std::size_t>(dec_channels_)),
                 dec_channels_, dec_rate_, job.gains, job.at);
    }
}

void DecoderOutput::emit(const std::int16_t* pcm, std::size_t frames, int channels, int rate, const Gains& gains,
                         Clock at) {
    if (rate != out_rate_ || channels != out_channels_) {
        out_rate_ = rate;
        out_channels_ = channels;
        capture_.clear();
        capture_truncated_ = false;
    }
    if (capture_on_) {
        const std::size_t n = frames * static_cast<std::size_t>(channels);
        // The capture never exceeds its limit, so the subtraction cannot wrap. With a limit of
        // 1000 and 900 held, 2304 new samples add 100 and set the truncated flag.
        const std::size_t take = std::min(n, capture_max_ - capture_.size());
        if (take < n) capture_truncated_ = true;
        if (gains[0] == 65536 && gains[1] == 65536) {
            capture_.insert(capture_.end(), pcm, pcm + take);
        } else {
            for (std::size_t i = 0; i < take; ++i) capture_.push_back(scaled(pcm[i], gains[channels == 1 ? 0 : i % 2]));
        }
    }
    if (wav_ || live_) wav_write(pcm, frames, channels, rate, gains, at);
}

void DecoderOutput::wav_write(const std::int16_t* pcm, std::size_t frames, int channels, int rate, const Gains& gains,
                              Clock at) {
    // The output follows virtual time: a pause of the decoder is silence in it.
    const auto due = static_cast<std::uint64_t>(static_cast<long double>(at) * kWavRate / hz_);
    // Where the run's input ends on the output's time line. It is counted from input frames, since
    // the resampler may hold some back, and from the run's total, so rounding does not add up.
    const std::uint64_t placed =
        run_start_ + (run_rate_ ? run_in_ * kWavRate / static_cast<std::uint64_t>(run_rate_) : 0);
    // Lateness of up to a millisecond is absorbed by appending, as is sound that comes early; a
    // larger gap or another rate starts a new run.
    if (rate != run_rate_ || due > placed + kWavRate / 1000) {
        end_run();
        // Measured only after end_run, whose flushed tail has moved wav_frames_ and fills part of
        // the gap.
        if (due > wav_frames_ + kWavRate / 1000) put_silence(due - wav_frames_);
        run_start_ = wav_frames_;
        run_in_ = 0;
        run_rate_ = rate;
        if (rate != kWavRate && (!resampler_ || resampler_->in_rate() != rate))
            resampler_ = std::make_unique<Resampler>(rate, kWavRate);
    }

    const std::int16_t* in = pcm;
    if (channels != 2 || gains[0] != 65536 || gains[1] != 65536) {
        stereo_.resize(2 * frames);
        // Mono feeds both sides from its one sample, each with its own gain.
        const std::size_t r = channels == 2 ? 1 : 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const std::int16_t* p = pcm + i * static_cast<std::size_t>(channels);
            stereo_[2 * i] = scaled(p[0], gains[0]);
            stereo_[2 * i + 1] = scaled(p[r], gains[1]);
        }
        in = stereo_.data();
    }  // else unity gain leaves every sample as it is
    run_in_ += frames;
    if (rate == kWavRate) {
        put(in, frames);
        return;
    }
    wav_buf_.clear();
    resampler_->process(in, frames, wav_buf_);
    put(wav_buf_.data(), wav_buf_.size() / 2);
}

// Flushes the tail of the run's sound; it has to come before silence or a new run, or the tail
// would land behind them.
void DecoderOutput::end_run() {
    if (!resampler_) return;
    wav_buf_.clear();
    resampler_->drain(wav_buf_);
    put(wav_buf_.data(), wav_buf_.size() / 2);
}

void DecoderOutput::put(const std::int16_t* frames, std::size_t count) {
    if (count == 0) return;
    if (wav_) wav_->write(frames, count);
    if (live_) live_(frames, count);
    // Counted with or without a file, so a live listener alone gets the same pauses.
    wav_frames_ += count;
}

void DecoderOutput::put_silence(std::uint64_t count) {
    // In pieces: a pause may last hours of virtual time.
    static const std::int16_t zeros[2 * 4096] = {};
    while (count > 0) {
        // 10000 frames go out as 4096, 4096 and 1808.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, 4096));
        put(zeros, n);
        count -= n;
    }
}

}  // namespace board
