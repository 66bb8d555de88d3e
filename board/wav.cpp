/*
 * Builds the header in memory, with numbers low byte first whatever the host's order, and writes
 * it over the file's first 44 bytes.
 */
#include "board/wav.h"

#include <cstring>

namespace board {

namespace {

void put_le(std::uint8_t* p, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

bool write_wav_header(std::FILE* f, std::uint32_t data_bytes, std::uint32_t rate) {
    std::uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 1000 data bytes give 1036.
    put_le(h + 4, 36 + data_bytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);  // PCM
    put_le(h + 22, 2, 2);  // stereo
    put_le(h + 24, rate, 4);
    put_le(h + 28, rate * 4, 4);
    put_le(h + 32, 4, 2);
    put_le(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    put_le(h + 40, data_bytes, 4);
    return std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, f) == sizeof h;
}

} // namespace board
