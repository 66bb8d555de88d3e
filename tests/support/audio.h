// Test audio: an independent decode of MP3 files, and the byte digest the decoder chip
// is checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace testlib {

struct Pcm {
    int rate = 0, channels = 0;
    std::vector<std::int16_t> samples;  // interleaved
};

// A whole file decoded by libmpg123 from its path, as a plain frame decoder does it: no
// gapless trimming, the encoder's info frame decoded as the frame it is.
Pcm reference_decode(const std::filesystem::path& mp3);

// 64-bit FNV-1a.
std::uint64_t fnv1a64(const std::uint8_t* data, std::size_t n, std::uint64_t h = 0xCBF29CE484222325ull);

} // namespace testlib
