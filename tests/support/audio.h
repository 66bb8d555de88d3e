// Test audio: an independent decode of MP3 files, and the byte digest the decoder chip
// is checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testlib {

struct Pcm {
    int rate = 0, channels = 0;
    std::vector<std::int16_t> samples;  // interleaved
};

// A whole file decoded by libmpg123 from its path, as a plain frame decoder does it: no
// gapless trimming, the encoder's info frame decoded as the frame it is.
Pcm reference_decode(const std::filesystem::path& mp3);

// A WAV file as a player reads it, through libsndfile.
struct Wav {
    bool ok = false;
    std::string error;  // when not ok
    std::string magic;  // "RIFF", "RF64", ...
    int major = 0;      // SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_RF64
    int subtype = 0;    // SF_FORMAT_PCM_16, ...
    int rate = 0, channels = 0;
    std::uint64_t frames = 0;            // as the header counts them
    std::uint64_t bytes_after_data = 0;  // in the file after the data chunk's own header
    std::vector<std::int16_t> samples;   // interleaved, all the header counts
    // The header counts exactly the samples the file holds.
    bool header_true() const { return ok && frames * static_cast<std::uint64_t>(channels) * 2 == bytes_after_data; }
};
Wav read_wav(const std::filesystem::path& p);

// The file as Python 3's `wave` module reads it: a strict reader, plain PCM only.
struct PyWav {
    bool ok = false;
    std::string error;  // its complaint, when not ok
    int channels = 0, width = 0, rate = 0;
    std::uint64_t frames = 0;           // as its header counts them
    std::vector<std::int16_t> samples;  // what readframes gave for them
};
// python3 on PATH; empty when there is none (the caller skips).
std::filesystem::path python3();
PyWav python_read_wav(const std::filesystem::path& p);

// The bytes the decoder chip is sent for one track: the two zeros of its reset, the
// file, and once the file has gone out 2048 zeros that push its end through.
std::string track_stream(const std::string& file);

// 64-bit FNV-1a.
std::uint64_t fnv1a64(const std::uint8_t* data, std::size_t n, std::uint64_t h = 0xCBF29CE484222325ull);

}  // namespace testlib
