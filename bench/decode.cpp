// The plain decode the player is timed against: each file through libmpg123 into one
// 44.1 kHz stereo 16-bit WAV, as fast as the host goes.
//
//   bench_decode OUT.wav FILE...
#include <mpg123.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "board/host/wav.h"

namespace {

constexpr int kRate = 44100;

// Returns 1 if the WAV cannot be opened or closed, no decoder handle can be made, or a file fails;
// a failing file does not stop the later ones from being decoded.
int decode(const std::string& wav, const std::vector<std::string>& files) {
    std::unique_ptr<board::WavFile> out;
    try {
        out = std::make_unique<board::WavFile>(wav, kRate, 2);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) return 1;
    mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0);
    // Clearing the accepted formats first leaves the next call's as the only one, which the cast
    // and the frame size in the read loop rely on.
    mpg123_format_none(mh);
    mpg123_format(mh, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    std::vector<unsigned char> buf(1 << 16);
    int rc = 0;
    for (const auto& f : files) {
        if (mpg123_open(mh, f.c_str()) != MPG123_OK) {
            std::fprintf(stderr, "%s: %s\n", f.c_str(), mpg123_strerror(mh));
            rc = 1;
            continue;
        }
        for (;;) {
            std::size_t n = 0;
            const int r = mpg123_read(mh, buf.data(), buf.size(), &n);
            // The bytes are written before the result is looked at, since a call that ends the
            // file or fails may still deliver some. A stereo frame takes 4 bytes, so a full buffer
            // of 65536 bytes is 16384 frames.
            if (n) out->write(reinterpret_cast<const std::int16_t*>(buf.data()), n / 4);
            if (r == MPG123_DONE) break;
            // MPG123_NEW_FORMAT only announces the format of the stream, so reading goes on.
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
                std::fprintf(stderr, "%s: %s\n", f.c_str(), mpg123_strerror(mh));
                rc = 1;
                break;
            }
        }
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    if (!out->close()) rc = 1;
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h") {
        std::printf("usage: bench_decode OUT.wav FILE...\nthe plain libmpg123 decode of the files into one WAV\n");
        return 0;
    }
    // A leading dash is refused, so a mistyped option does not become the name of the WAV.
    if (argc < 3 || first.rfind('-', 0) == 0) {
        std::fprintf(stderr, "usage: bench_decode OUT.wav FILE...\n");
        return 2;
    }
    return decode(first, std::vector<std::string>(argv + 2, argv + argc));
}
