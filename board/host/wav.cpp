#include "board/host/wav.h"

#include <sndfile.h>

#include <stdexcept>

namespace board {

namespace {
// About 1.5 s of 44.1 kHz stereo: a flush costs four system calls (the data, and the
// header rewritten in place), and a killed run loses at most this much.
constexpr std::size_t kBufferFrames = 1 << 16;
}  // namespace

WavFile::WavFile(const std::string& path, int rate, int channels, std::uint64_t max_data_bytes)
    : channels_(channels), max_frames_(max_data_bytes / (2 * static_cast<std::uint64_t>(channels))) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    // The canonical 44-byte header (format tag 1, a 16-byte fmt chunk) that every reader
    // takes: RF64, even downgraded, is WAVE_FORMAT_EXTENSIBLE behind a JUNK chunk.
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    sf_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf_) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    sf_command(sf_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // The header written at the open counts a RIFF size of 8 until the first flush.
    sf_command(sf_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    buf_.reserve(kBufferFrames * static_cast<std::size_t>(channels_));
}

WavFile::~WavFile() { close(); }

void WavFile::write(const std::int16_t* samples, std::size_t frames) {
    const auto ch = static_cast<std::size_t>(channels_);
    // libsndfile would write on past 4 GiB with sizes that wrap round.
    if (frames > max_frames_ - frames_) {
        frames = static_cast<std::size_t>(max_frames_ - frames_);
        full_ = true;
    }
    while (frames > 0) {
        const std::size_t room = kBufferFrames - buf_.size() / ch;
        const std::size_t n = frames < room ? frames : room;
        buf_.insert(buf_.end(), samples, samples + n * ch);
        samples += n * ch;
        frames -= n;
        frames_ += n;
        if (buf_.size() / ch == kBufferFrames) flush();
    }
}

void WavFile::flush() {
    if (!sf_ || buf_.empty()) return;
    const auto frames = static_cast<sf_count_t>(buf_.size() / static_cast<std::size_t>(channels_));
    if (sf_writef_short(sf_, buf_.data(), frames) != frames) failed_ = true;
    buf_.clear();
}

bool WavFile::close() {
    if (!sf_) return !failed_;
    flush();
    if (sf_close(sf_) != 0) failed_ = true;
    sf_ = nullptr;
    return !failed_;
}

}  // namespace board
