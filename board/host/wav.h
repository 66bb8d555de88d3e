// The decoder's output as a file: plain 16-bit PCM WAV, written through libsndfile.
//
// The header is made true at every flush, so a copy taken while the file grows, or the
// file a killed run leaves, reads up to the last flush. A RIFF header counts at most
// 4 GiB: there the file ends, whole and true, and what comes after is not written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sf_private_tag;

namespace board {

class WavFile {
public:
    // The most sample bytes a RIFF header can count: its sizes are 32-bit, and the
    // file's size counts the 36 bytes of header after it as well.
    static constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

    // Throws std::runtime_error with the reason when the file cannot be created.
    WavFile(const std::string& path, int rate, int channels, std::uint64_t max_data_bytes = kMaxDataBytes);
    ~WavFile();
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    // `frames` of interleaved samples; written out once the buffer fills. Frames past
    // the file's room are dropped.
    void write(const std::int16_t* samples, std::size_t frames);
    // Everything written so far into the file, its header updated.
    void flush();
    // Flushes and completes the file; false when any write failed. Once only.
    bool close();

    std::uint64_t frames() const { return frames_; }  // in the file, or on their way to it
    // Frames came that the file had no room for.
    bool full() const { return full_; }

private:
    sf_private_tag* sf_ = nullptr;
    int channels_;
    std::uint64_t max_frames_;
    std::vector<std::int16_t> buf_;
    std::uint64_t frames_ = 0;
    bool failed_ = false;
    bool full_ = false;
};

}  // namespace board
