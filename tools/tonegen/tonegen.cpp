/*
 * Turns a Track into PCM samples and those into a complete MP3 in memory, which write_mp3 then
 * stores. encode_mp3 assembles the result in file order: ID3v2 tag, audio frames, ID3v1 tag, with
 * the info frame overwritten in place once the encoder has been flushed. The order of the LAME
 * calls matters: settings and title go in before lame_init_params, and the info frame is fetched
 * after the flush. Failures are thrown as exceptions, and the Lame handle closes the encoder on
 * those paths too.
 */
#include "tonegen/tonegen.h"

#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace tonegen {
namespace {

constexpr double kPi = 3.14159265358979323846;

// sin(2π·turns) from a short series instead of the C library, whose last bits may
// differ between library versions and would change the encoded bytes.
double sine_turns(double turns) {
    // Reduces the angle to a quarter turn either side of zero, where the series converges fast:
    // 0.7 becomes -0.3 and is then mirrored to -0.2, which has the same sine.
    double t = turns - std::floor(turns);
    if (t >= 0.5) t -= 1.0;
    if (t > 0.25)
        t = 0.5 - t;
    else if (t < -0.25)
        t = -0.5 - t;
    const double x = 2.0 * kPi * t;
    const double x2 = x * x;
    // Taylor series up to x^13 in nested form; the divisors 2·3, 4·5, 6·7 and so on multiply up to
    // the factorials. At a quarter turn, the worst case, the error stays below 1e-9.
    return x * (1.0 - x2 / 6.0 *
                          (1.0 - x2 / 20.0 *
                                     (1.0 - x2 / 42.0 * (1.0 - x2 / 72.0 * (1.0 - x2 / 110.0 * (1.0 - x2 / 156.0))))));
}

// Silences LAME's own messages; failures still show in the return values checked below.
void quiet(const char*, va_list) {}

struct LameDeleter {
    void operator()(lame_global_flags* g) const { lame_close(g); }
};
using Lame = std::unique_ptr<lame_global_flags, LameDeleter>;

// Expects well-formed UTF-8: continuation bytes are masked but not checked. A stray byte, or a
// lead with too few bytes after it, becomes U+FFFD and the scan moves on by one. The closing zero
// ends the text for LAME, which is given no length.
std::vector<unsigned short> utf16_with_bom(const std::string& utf8) {
    std::vector<unsigned short> out{0xFEFF};
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80)
            cp = c;
        else if ((c >> 5) == 0x6 && i + 1 < utf8.size()) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c >> 4) == 0xE && i + 2 < utf8.size()) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c >> 3) == 0x1E && i + 3 < utf8.size()) {
            cp = c & 0x07;
            len = 4;
        }
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            // Splits the value into a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D and
            // 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<unsigned short>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<unsigned short>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<unsigned short>(cp));
        }
    }
    out.push_back(0);
    return out;
}

// Works on UTF-16 units, so a character above U+FFFF becomes two question marks, one for each
// surrogate.
std::string latin1(const std::string& utf8) {
    std::string out;
    for (unsigned short u : utf16_with_bom(utf8)) {
        if (u == 0xFEFF || u == 0) continue;
        out.push_back(u < 0x100 ? static_cast<char>(u) : '?');
    }
    return out;
}

}  // namespace

// Twelve semitones double the frequency, so note 57 gives 220 Hz.
double note_hz(int midi_note) { return 440.0 * std::pow(2.0, (midi_note - 69) / 12.0); }

std::vector<std::int16_t> synthesize(const Track& track) {
    if (track.notes_hz.empty() || track.channels < 1 || track.channels > 2 || track.sample_rate <= 0)
        throw std::invalid_argument("tonegen: a track needs notes, 1 or 2 channels and a sample rate");
    const double rate = track.sample_rate;
    const auto frames = static_cast<std::size_t>(track.seconds * rate);
    const double step = 0.25;  // seconds per arpeggio note
    // Shares 0.12 among the chord tones, so the bed gets no louder when a track has more notes.
    const double bed_gain = 0.12 / static_cast<double>(track.notes_hz.size());
    std::vector<std::int16_t> pcm(frames * static_cast<std::size_t>(track.channels));

    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        const auto index = static_cast<std::size_t>(t / step);
        const double in_step = t - static_cast<double>(index) * step;
        // Every second pass through the notes plays an octave higher: with three notes, steps 0 to
        // 2 are as given, 3 to 5 doubled, 6 to 8 as given again.
        const double note =
            track.notes_hz[index % track.notes_hz.size()] * (index / track.notes_hz.size() % 2 ? 2.0 : 1.0);
        // Plucked envelope: quick attack, exponential-like decay from a rational curve.
        const double attack = std::min(1.0, in_step / 0.005);
        // Falls from 1 at the start of a step to 1 / (1 + 12 · 0.25) = 0.25 at its end.
        const double decay = 1.0 / (1.0 + 12.0 * in_step);
        const double lead = 0.45 * attack * decay * (sine_turns(note * t) + 0.3 * sine_turns(2.0 * note * t));
        double bed = 0.0;
        for (double f : track.notes_hz) bed += bed_gain * sine_turns(0.5 * f * t);
        // Ramps over 20 ms at both ends, so the track does not start or stop with a click.
        const double fade = std::min({1.0, t / 0.02, (track.seconds - t) / 0.02});
        const double pan = index % 2 ? 0.3 : 0.7;  // lead alternates between the sides
        // With pan 0.7 the lead is weighted 0.42 on the left and 0.98 on the right; odd steps swap
        // the two.
        const double left = fade * (bed + lead * (1.0 - pan) * 1.4);
        const double right = fade * (bed + lead * pan * 1.4);
        auto to_pcm = [](double v) {
            // Clamping first keeps the scaled value within ±32000, which fits 16 bits.
            return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32000.0));
        };
        if (track.channels == 1) {
            // The pan weights cancel in the average, so the lead has the same weight of 0.7 in
            // every step.
            pcm[n] = to_pcm(0.5 * (left + right));
        } else {
            pcm[2 * n] = to_pcm(left);
            pcm[2 * n + 1] = to_pcm(right);
        }
    }
    return pcm;
}

std::vector<unsigned char> encode_mp3(const Track& track) {
    std::vector<std::int16_t> pcm = synthesize(track);
    // Counts samples per channel, the unit in which LAME takes its input lengths.
    const int frames = static_cast<int>(pcm.size()) / track.channels;

    Lame lame{lame_init()};
    if (!lame) throw std::runtime_error("tonegen: lame_init failed");
    lame_global_flags* g = lame.get();
    lame_set_msgf(g, quiet);
    lame_set_debugf(g, quiet);
    lame_set_errorf(g, quiet);
    lame_set_in_samplerate(g, track.sample_rate);
    lame_set_out_samplerate(g, track.sample_rate);
    lame_set_num_channels(g, track.channels);
    lame_set_mode(g, track.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_quality(g, 7);  // fast; these are test tones, not music
    if (track.bitrate_kbps > 0) {
        lame_set_VBR(g, vbr_off);
        lame_set_brate(g, track.bitrate_kbps);
    } else {
        lame_set_VBR(g, vbr_default);
        lame_set_VBR_quality(g, 4.0f);
    }
    // Tags are placed by hand so that the info frame's position is known.
    lame_set_write_id3tag_automatic(g, 0);
    if (track.tag != TitleTag::none) {
        id3tag_init(g);
        if (track.tag == TitleTag::id3v2_utf16) {
            id3tag_v2_only(g);
            const auto text = utf16_with_bom(track.title);
            if (id3tag_set_textinfo_utf16(g, "TIT2", text.data()) != 0)
                throw std::runtime_error("tonegen: LAME refused the title");
        } else {
            id3tag_add_v2(g);
            id3tag_set_title(g, latin1(track.title).c_str());
        }
    }
    // LAME works out its internal setup from the values above, so new settings belong before this
    // call.
    if (lame_init_params(g) < 0)
        throw std::runtime_error("tonegen: LAME refused the settings (" + std::to_string(track.sample_rate) + " Hz, " +
                                 std::to_string(track.bitrate_kbps) + " kbit/s)");

    // The call with a null buffer only asks for the size. Without an ID3v2 tag it is 0, and the
    // audio starts at offset 0.
    std::vector<unsigned char> out(lame_get_id3v2_tag(g, nullptr, 0));
    if (!out.empty()) lame_get_id3v2_tag(g, out.data(), out.size());
    const std::size_t audio_start = out.size();

    // LAME's documented worst case of 1.25 bytes per sample plus 7200, taken over the whole track
    // and therefore ample for each chunk and the flush.
    std::vector<unsigned char> buf(static_cast<std::size_t>(frames) * 5 / 4 + 7200);
    const int chunk = 8192;
    for (int done = 0; done < frames; done += chunk) {
        const int n = std::min(chunk, frames - done);
        int written = 0;
        if (track.channels == 2) {
            // done counts frames, so the offset into interleaved samples is twice that; it is
            // computed as ptrdiff_t to keep the product out of int range limits.
            written = lame_encode_buffer_interleaved(g, pcm.data() + std::ptrdiff_t{2} * done, n, buf.data(),
                                                     static_cast<int>(buf.size()));
        } else {
            written = lame_encode_buffer(g, pcm.data() + done, pcm.data() + done, n, buf.data(),
                                         static_cast<int>(buf.size()));
        }
        if (written < 0) throw std::runtime_error("tonegen: LAME encoding failed");
        // written may be 0, as LAME holds samples back until it can complete a frame.
        out.insert(out.end(), buf.begin(), buf.begin() + written);
    }
    // Brings out the samples still held back; without it the end of the track would be missing.
    const int tail = lame_encode_flush(g, buf.data(), static_cast<int>(buf.size()));
    if (tail < 0) throw std::runtime_error("tonegen: LAME flush failed");
    out.insert(out.end(), buf.begin(), buf.begin() + tail);

    // LAME left an empty info frame at the start of the audio; put the final one there.
    std::vector<unsigned char> info(lame_get_lametag_frame(g, nullptr, 0));
    // Overwrites bytes rather than inserting them, so the frames behind keep their positions.
    if (!info.empty() && lame_get_lametag_frame(g, info.data(), info.size()) == info.size() &&
        audio_start + info.size() <= out.size())
        std::copy(info.begin(), info.end(), out.begin() + static_cast<std::ptrdiff_t>(audio_start));

    // An ID3v1 tag has to be the last thing in the file, hence appended after all audio.
    std::vector<unsigned char> v1(lame_get_id3v1_tag(g, nullptr, 0));
    if (!v1.empty()) {
        lame_get_id3v1_tag(g, v1.data(), v1.size());
        out.insert(out.end(), v1.begin(), v1.end());
    }
    return out;
}

void write_mp3(const Track& track, const std::filesystem::path& path) {
    // Encoding comes before the file is opened, so a track that fails to encode leaves an existing
    // file untouched.
    const auto bytes = encode_mp3(track);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the one test afterwards covers failures to open,
    // write and flush.
    f.close();
    if (!f) throw std::runtime_error("tonegen: cannot write " + path.string());
}

}  // namespace tonegen
