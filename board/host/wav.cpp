#include "board/host/wav.h"

#include <sndfile.h>

#include <stdexcept>

namespace board {

namespace {
// About 1.5 s of 44.1 kHz stereo: a flush costs four system calls (the data, and the
// header rewritten in place), and a killed run loses at most this much.
constexpr std::size_t kBufferFrames = 1 << 16;
} // namespace

WavFile::WavFile(const std::string& path, int rate, int channels) : channels_(channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    // RF64 that writes itself as plain WAV while the file stays under 4 GiB.
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    sf_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf_) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    sf_command(sf_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    sf_command(sf_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    buf_.reserve(kBufferFrames * static_cast<std::size_t>(channels_));
}

WavFile::~WavFile() { close(); }

void WavFile::write(const std::int16_t* samples, std::size_t frames) {
    const auto ch = static_cast<std::size_t>(channels_);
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

} // namespace board
