// The decoder's output as a file: 16-bit PCM, written through libsndfile.
//
// The header is made true at every flush, so a copy taken while the file grows, or the
// file a killed run leaves, reads up to the last flush. Past 4 GiB, where a RIFF header
// can count no further, the file becomes RF64; below that it stays a plain WAV file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sf_private_tag;

namespace board {

class WavFile {
public:
    // Throws std::runtime_error with the reason when the file cannot be created.
    WavFile(const std::string& path, int rate, int channels);
    ~WavFile();
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    // `frames` of interleaved samples; written out once the buffer fills.
    void write(const std::int16_t* samples, std::size_t frames);
    // Everything written so far into the file, its header updated.
    void flush();
    // Flushes and completes the file; false when any write failed. Once only.
    bool close();

    std::uint64_t frames() const { return frames_; }

private:
    sf_private_tag* sf_ = nullptr;
    int channels_;
    std::vector<std::int16_t> buf_;
    std::uint64_t frames_ = 0;
    bool failed_ = false;
};

} // namespace board
