/*
 * Generates small MP3 files and reads them back through TagLib and the builder's own title reader,
 * so the encoder is judged by independent decoding. The last test stays in memory and compares
 * encoded bytes and raw samples.
 */
#include "tonegen/tonegen.h"

#include "support.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <gtest/gtest.h>

namespace tonegen {
namespace {

using mkdb::test::TempDir;
namespace fs = std::filesystem;

struct Format {
    int sample_rate, channels, bitrate_kbps;
};

// Each setting must come out as a stream that a tag reader sees with those properties.
TEST(ToneGenerator, EncodesTheRequestedFormat) {
    const std::vector<Format> formats = {{44100, 2, 320}, {44100, 2, 96},  {44100, 1, 128},
                                         {22050, 2, 64},  {32000, 2, 192}, {48000, 1, 256}};
    TempDir tmp;
    for (const Format& f : formats) {
        Track t;
        t.seconds = 3.0;
        t.sample_rate = f.sample_rate;
        t.channels = f.channels;
        t.bitrate_kbps = f.bitrate_kbps;
        const fs::path file = tmp / "t.mp3";
        write_mp3(t, file);
        const TagLib::FileRef ref(file.c_str());
        // These two stop the test on failure, because the lines below dereference the audio
        // properties.
        ASSERT_FALSE(ref.isNull());
        ASSERT_NE(ref.audioProperties(), nullptr);
        EXPECT_EQ(ref.audioProperties()->sampleRate(), f.sample_rate);
        EXPECT_EQ(ref.audioProperties()->channels(), f.channels);
        EXPECT_NEAR(ref.audioProperties()->bitrate(), f.bitrate_kbps, 4);  // the reader averages over the file
        // MP3 sound comes in whole frames, 1152 samples or about 26 ms at 44100 Hz, so the length
        // cannot match 3000 ms exactly.
        EXPECT_NEAR(ref.audioProperties()->lengthInMilliseconds(), 3000, 60);
    }
}

TEST(ToneGenerator, WritesTitleTagsOnlyWhenAsked) {
    TempDir tmp;
    Track t;
    t.seconds = 0.5;
    // Latin-1 has è, û and é but no en dash, so only the dash turns into "?"; UTF-16 keeps the
    // whole title.
    const std::vector<std::tuple<TitleTag, std::string, std::string>> cases = {
        {TitleTag::none, "ignored", ""},
        {TitleTag::id3v2_utf16, "Übung – ½ € ñ", "Übung – ½ € ñ"},
        {TitleTag::id3v1_v2_latin1, "Crème – brûlée", "Crème ? brûlée"},
    };
    for (const auto& [tag, title, expected] : cases) {
        t.tag = tag;
        t.title = title;
        write_mp3(t, tmp / "t.mp3");
        EXPECT_EQ(mkdb::read_title_tag(tmp / "t.mp3"), expected) << title;
    }
}

TEST(ToneGenerator, SameTrackSameBytesDifferentNotesDifferentSound) {
    Track a;
    a.seconds = 1.0;
    // Copied before the notes change, so the notes are the only difference between the two tracks.
    Track b = a;
    b.notes_hz = {note_hz(62), note_hz(66), note_hz(69)};
    EXPECT_EQ(encode_mp3(a), encode_mp3(a));
    EXPECT_NE(synthesize(a), synthesize(b));
    // One second at 44100 Hz with two values per step: 88200 in all.
    EXPECT_EQ(synthesize(a).size(), 44100u * 2);
}

}  // namespace
}  // namespace tonegen
