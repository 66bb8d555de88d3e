// Short synthesized tracks (an arpeggio over a soft chord) encoded as MP3 with LAME.
// Everything is computed with plain IEEE arithmetic, so the same track gives the same
// bytes on every build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tonegen {

enum class TitleTag {
    none,             // no tag at all: players fall back to the file name
    id3v2_utf16,      // ID3v2 only, title as UTF-16 (any character)
    id3v1_v2_latin1,  // ID3v1 and ID3v2, title as ISO-8859-1 (others become '?')
};

struct Track {
    std::vector<double> notes_hz{261.63, 329.63, 392.00};  // arpeggio and chord tones
    double seconds = 4.0;
    int sample_rate = 44100;
    int channels = 2;        // 1 or 2
    int bitrate_kbps = 128;  // constant bit rate; 0 selects variable bit rate
    std::string title;       // UTF-8
    TitleTag tag = TitleTag::none;
};

// Frequency of a MIDI note number (69 = A4 = 440 Hz).
double note_hz(int midi_note);

// Interleaved 16-bit PCM of the track.
std::vector<std::int16_t> synthesize(const Track& track);

// The complete MP3 file: tags, LAME info frame and audio frames.
// Throws std::runtime_error when LAME refuses the settings.
std::vector<unsigned char> encode_mp3(const Track& track);

// encode_mp3() written to a file; throws std::runtime_error on I/O errors.
void write_mp3(const Track& track, const std::filesystem::path& path);

}  // namespace tonegen
