#include "support/audio.h"

#include <mpg123.h>

#include <stdexcept>

namespace testlib {

Pcm reference_decode(const std::filesystem::path& mp3) {
    int err = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (!h) throw std::runtime_error("mpg123_new failed");
    mpg123_param(h, MPG123_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
    mpg123_format_none(h);
    for (long r : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(h, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(h, mp3.c_str()) != MPG123_OK) {
        mpg123_delete(h);
        throw std::runtime_error("mpg123 cannot open " + mp3.string());
    }
    Pcm pcm;
    unsigned char buf[16384];
    for (;;) {
        std::size_t n = 0;
        const int r = mpg123_read(h, buf, sizeof buf, &n);
        const auto* s = reinterpret_cast<const std::int16_t*>(buf);
        pcm.samples.insert(pcm.samples.end(), s, s + n / 2);
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int enc = 0;
            mpg123_getformat(h, &rate, &pcm.channels, &enc);
            pcm.rate = static_cast<int>(rate);
        } else if (r != MPG123_OK) {
            break;
        }
    }
    mpg123_delete(h);
    return pcm;
}

std::uint64_t fnv1a64(const std::uint8_t* data, std::size_t n, std::uint64_t h) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= data[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

} // namespace testlib
