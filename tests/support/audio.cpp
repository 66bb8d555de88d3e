/*
 * Decodes MP3 files, reads WAV files and computes digests, so that tests have results to compare
 * with that come from other software. A WAV file can be read in two ways, through libsndfile and
 * through Python's wave module in a child process. Both readers return a struct whose ok flag is
 * set last, after every check has passed, and otherwise leave a message in error. The MP3 decode
 * throws instead when it cannot start.
 */
#include "support/audio.h"

#include <mpg123.h>
#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

#include "support/run.h"
#include "support/tables.h"

namespace testlib {

Pcm reference_decode(const std::filesystem::path& mp3) {
    int err = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (!h) throw std::runtime_error("mpg123_new failed");
    mpg123_param(h, MPG123_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
    // All output formats are cleared first, then only 16-bit ones at the listed rates are allowed
    // back. The cast of the buffer to int16_t below relies on this.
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
        // The samples are stored before the result is looked at, because a call that reports the
        // end can still deliver bytes. n counts bytes, hence the division by two.
        pcm.samples.insert(pcm.samples.end(), s, s + n / 2);
        // This result announces the rate and channel count and is not an end, so the loop goes on.
        // A file in which no format is ever found leaves both at 0.
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int enc = 0;
            mpg123_getformat(h, &rate, &pcm.channels, &enc);
            pcm.rate = static_cast<int>(rate);
        } else if (r != MPG123_OK) {
            // The end of the stream and a decoding error both stop here, and the caller gets the
            // samples gathered so far.
            break;
        }
    }
    mpg123_delete(h);
    return pcm;
}

std::string track_stream(const std::string& file) { return std::string(2, '\0') + file + std::string(2048, '\0'); }

std::uint64_t fnv1a64(const std::uint8_t* data, std::size_t n, std::uint64_t h) {
    // XOR comes before the multiplication, which is what makes this the 1a variant. Passing one
    // call's result as h of the next gives the digest of both pieces joined.
    for (std::size_t i = 0; i < n; ++i) {
        h ^= data[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

namespace {

// Where the data chunk's samples start: the chunks are walked as any reader walks them.
std::uint64_t data_offset(const std::filesystem::path& p, std::string& magic) {
    std::ifstream in(p, std::ios::binary);
    char riff[12];
    // 0 can stand for "not found" because samples cannot start before byte 20, after the 12-byte
    // file header and an 8-byte chunk header.
    if (!in.read(riff, 12)) return 0;
    magic.assign(riff, 4);
    std::uint64_t at = 12;
    char h[8];
    while (in.seekg(static_cast<std::streamoff>(at)) && in.read(h, 8)) {
        // The size is little-endian and built byte by byte. The top byte is widened to unsigned
        // first, so that the shift by 24 cannot run into a sign bit.
        const std::uint32_t size = static_cast<std::uint8_t>(h[4]) | static_cast<std::uint8_t>(h[5]) << 8 |
                                   static_cast<std::uint8_t>(h[6]) << 16 |
                                   static_cast<std::uint32_t>(static_cast<std::uint8_t>(h[7])) << 24;
        if (std::memcmp(h, "data", 4) == 0) return at + 8;
        // Chunks are padded to an even length: one of 5 bytes moves the position on by 8 + 5 + 1 =
        // 14.
        at += 8 + size + (size & 1);
    }
    return 0;
}

}  // namespace

Wav read_wav(const std::filesystem::path& p) {
    Wav w;
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    if (!f) {
        // There is no handle after a failed open, and a null one asks libsndfile for the error of
        // that open.
        w.error = sf_strerror(nullptr);
        return w;
    }
    w.major = info.format & SF_FORMAT_TYPEMASK;
    w.subtype = info.format & SF_FORMAT_SUBMASK;
    w.rate = info.samplerate;
    w.channels = info.channels;
    w.frames = static_cast<std::uint64_t>(info.frames);
    w.samples.resize(w.frames * static_cast<std::uint64_t>(info.channels));
    // This call counts frames, not single samples, so its result is compared with info.frames
    // directly.
    const sf_count_t got = sf_readf_short(f, w.samples.data(), info.frames);
    sf_close(f);
    if (got != info.frames) {
        w.error = "read " + std::to_string(got) + " of " + std::to_string(info.frames) + " frames";
        return w;
    }
    const std::uint64_t at = data_offset(p, w.magic);
    if (at == 0) {
        w.error = "no data chunk";
        return w;
    }
    // Everything up to the end of the file counts, including chunks after the samples. 100 stereo
    // frames satisfy header_true() only if exactly 400 bytes follow.
    w.bytes_after_data = std::filesystem::file_size(p) - at;
    w.ok = true;
    return w;
}

std::filesystem::path python3() {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::filesystem::path p = std::filesystem::path(dirs.substr(0, colon)) / "python3";
        if (::access(p.c_str(), X_OK) == 0) return p;
        // Drops the directory just tried together with its colon; the last one has no colon, so
        // the rest is dropped and the loop ends.
        dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
    }
    return {};
}

PyWav python_read_wav(const std::filesystem::path& p) {
    PyWav w;
    const auto dir = temp_folder("pywav");
    const auto reader = dir / "read.py", samples = dir / "samples", out = dir / "out", err = dir / "err";
    std::ofstream(reader) << "import sys, wave\n"
                             "with wave.open(sys.argv[1], 'rb') as w:\n"
                             "    p = w.getparams()\n"
                             "    data = w.readframes(p.nframes)\n"
                             "open(sys.argv[2], 'wb').write(data)\n"
                             "print(p.nchannels, p.sampwidth, p.framerate, p.nframes, p.comptype)\n";
    // The samples go to a file of their own, which leaves standard output with just the one line
    // of numbers parsed below.
    const int status =
        run_process({python3().string(), reader.string(), p.string(), samples.string()}, out.string(), err.string());
    std::ifstream eo(err), so(out);
    std::ostringstream e;
    e << eo.rdbuf();
    if (status != 0) {
        // The last line of a traceback is the complaint.
        std::string text = e.str();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // When there is only one line, rfind returns npos, and adding 1 wraps it to 0, so the
        // whole text is taken.
        w.error = text.substr(text.rfind('\n') + 1);
        if (w.error.empty()) w.error = "python3 exited with " + std::to_string(status);
        return w;
    }
    std::string comptype;
    if (!(so >> w.channels >> w.width >> w.rate >> w.frames >> comptype) || comptype != "NONE") {
        w.error = "unexpected answer from python3";
        return w;
    }
    std::ifstream in(samples, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Rounding down here keeps the copy within both buffers if the byte count is odd.
    w.samples.resize(bytes.size() / 2);
    std::memcpy(w.samples.data(), bytes.data(), w.samples.size() * 2);
    w.ok = true;
    return w;
}

}  // namespace testlib
