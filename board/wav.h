// The header of a 16-bit stereo PCM WAV file, as the decoder's output is written.
#pragma once

#include <cstdint>
#include <cstdio>

namespace board {

// Writes the 44-byte header at the start of `f` for `data_bytes` of samples at `rate`.
// Written first with 0 and again once the size is known.
bool write_wav_header(std::FILE* f, std::uint32_t data_bytes, std::uint32_t rate);

} // namespace board
