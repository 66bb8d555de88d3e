// The decoder's frame header: which headers are valid, what they unpack to, their text.
#include <gtest/gtest.h>

#include <cstring>

#include "tk/mpeg.h"

namespace {

// Checks the firmware's MPEG frame-header functions against hand-assembled 32-bit headers. Most
// headers are made by replacing bit fields in one valid base value, so a failing case points to
// the field that was changed. The check and the parser are run on the same headers and must agree;
// the remaining tests compare unpacked fields, frame lengths and texts with literal values, so no
// expectation is computed by the code under test.
struct HeaderCase {
    const char* name;
    std::uint32_t header;
    bool valid;
};

// A valid MPEG-1 Layer III header with one field changed at a time.
constexpr std::uint32_t kBase = 0xFFFB9064;
// Clears the field of width `mask` at bit `shift`, then ORs in `v`. `v` isn't masked, so it must
// fit the field or it spills into its neighbours. For example, `with(kBase, 12, 15, 15)` turns
// 0xFFFB9064 into 0xFFFBF064.
constexpr std::uint32_t with(std::uint32_t h, int shift, std::uint32_t mask, std::uint32_t v) {
    return (h & ~(mask << shift)) | (v << shift);
}

class HeaderCheck : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCheck, ValidOnlyWithEveryFieldAllowed) {
    const HeaderCase& c = GetParam();
    EXPECT_EQ(fw::MPEG_CheckHeader(c.header), c.valid);
    fw::FrameInfo info;
    // The non-zero fill makes a field the parser leaves untouched show up in the comparison with
    // zero below.
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(fw::MPEG_ParseHeader(c.header, &info), c.valid);
    if (!c.valid) {
        fw::FrameInfo zero;
        std::memset(&zero, 0, sizeof zero);
        // Compares the whole object, padding included, so a rejected header must leave every byte
        // zero.
        EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0) << "every field cleared";
        EXPECT_STREQ(fw::MPEG_HeaderToString(c.header), "invalid header.");
    }
}

// The last argument turns `name` into the test's name, so GoogleTest needs each one unique and
// made of letters, digits and underscores. Emphasis 3 is valid while 2 is not, so an upper limit
// on that field would not do.
INSTANTIATE_TEST_SUITE_P(Mpeg, HeaderCheck,
                         testing::Values(HeaderCase{"mpeg1_layer3", kBase, true},
                                         HeaderCase{"mpeg25_mono_crc", 0xFFE218C0, true}, HeaderCase{"zero", 0, false},
                                         HeaderCase{"free_format", 0xFFFB0064, false},
                                         HeaderCase{"bitrate_index_15", with(kBase, 12, 15, 15), false},
                                         HeaderCase{"emphasis_2", with(kBase, 0, 3, 2), false},
                                         HeaderCase{"emphasis_3", with(kBase, 0, 3, 3), true},
                                         HeaderCase{"frequency_index_3", with(kBase, 10, 3, 3), false},
                                         HeaderCase{"version_reserved", with(kBase, 19, 3, 1), false},
                                         HeaderCase{"layer_reserved", with(kBase, 17, 3, 0), false},
                                         HeaderCase{"sync_first_bit", kBase & 0x7FFFFFFF, false},
                                         HeaderCase{"sync_last_bit", with(kBase, 21, 1, 0), false}),
                         [](const testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.name); });

TEST(MpegParse, TheFieldsOfBothSampleHeaders) {
    fw::FrameInfo i;
    ASSERT_TRUE(fw::MPEG_ParseHeader(0xFFFB9064, &i));
    EXPECT_EQ(i.id, 1);
    EXPECT_EQ(i.layer, 3);
    EXPECT_EQ(i.bitrate, 128000);
    EXPECT_EQ(i.frequency, 44100);
    EXPECT_EQ(i.mode, 1);
    EXPECT_EQ(i.extension, 2);
    EXPECT_EQ(i.emphasis, 0);
    // The header bit is inverted: bit 16 is set here and means no CRC, while 0xFFE218C0 has it
    // clear and reports one.
    EXPECT_FALSE(i.crc);
    EXPECT_FALSE(i.pad);
    EXPECT_FALSE(i.priv);
    EXPECT_FALSE(i.copyright);
    EXPECT_TRUE(i.original);
    EXPECT_EQ(i.length, 417);

    // `i` is reused, so the second parse must overwrite what the first left: `crc` and `original`
    // both flip.
    ASSERT_TRUE(fw::MPEG_ParseHeader(0xFFE218C0, &i));
    EXPECT_EQ(i.id, 25);
    EXPECT_EQ(i.layer, 3);
    EXPECT_EQ(i.bitrate, 8000);
    EXPECT_EQ(i.frequency, 8000);
    EXPECT_EQ(i.mode, 3);
    EXPECT_TRUE(i.crc);
    EXPECT_FALSE(i.original);
}

TEST(MpegParse, RatesAndFrequenciesByVersionAndLayer) {
    struct Case {
        std::uint32_t header;
        std::int32_t bitrate, frequency;
    };
    // Layer codes run backwards (3 is Layer I, 1 is Layer III); version code 3 is MPEG-1, 2 is
    // MPEG-2 and 0 is MPEG-2.5. Rows that don't set the bitrate field keep index 9 from `kBase`,
    // which gives 128000 for MPEG-1 Layer III but 80000 for the lower versions.
    const Case cases[] = {
        {with(with(kBase, 17, 3, 3), 12, 15, 14), 448000, 44100},  // MPEG-1 Layer I, top rate
        {with(with(kBase, 17, 3, 2), 12, 15, 14), 384000, 44100},  // Layer II
        {with(kBase, 12, 15, 14), 320000, 44100},                  // Layer III
        {with(with(kBase, 10, 3, 1), 12, 15, 1), 32000, 48000},
        {with(kBase, 10, 3, 2), 128000, 32000},
        {with(with(with(kBase, 19, 3, 2), 17, 3, 3), 12, 15, 14), 256000, 22050},  // MPEG-2 Layer I
        {with(with(kBase, 19, 3, 2), 12, 15, 14), 160000, 22050},
        {with(with(kBase, 19, 3, 2), 10, 3, 1), 80000, 24000},
        {with(with(kBase, 19, 3, 0), 10, 3, 2), 80000, 8000},
        {with(with(kBase, 19, 3, 0), 10, 3, 1), 80000, 12000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.header);
        fw::FrameInfo i;
        ASSERT_TRUE(fw::MPEG_ParseHeader(c.header, &i));
        EXPECT_EQ(i.bitrate, c.bitrate);
        EXPECT_EQ(i.frequency, c.frequency);
    }
}

// The length of the frame as the standard counts it, with the CRC inside.
TEST(MpegParse, FrameLength) {
    struct Case {
        const char* what;
        std::uint32_t header;
        std::uint16_t length;
    };
    const Case cases[] = {
        {"MPEG-1 Layer III", kBase, 417},
        {"with padding", with(kBase, 9, 1, 1), 418},
        {"with a CRC, counted inside", with(kBase, 16, 1, 0), 417},
        {"Layer II, 160 kbit/s", with(with(kBase, 17, 3, 2), 12, 15, 9), 522},
        {"Layer I, 288 kbit/s, in slots of four", with(with(kBase, 17, 3, 3), 12, 15, 9), 312},
        {"Layer I padded: one slot more", with(with(with(kBase, 17, 3, 3), 12, 15, 9), 9, 1, 1), 316},
        {"MPEG-2 Layer III, 80 kbit/s at 22.05 kHz", with(kBase, 19, 3, 2), 261},
        {"MPEG-2.5 Layer III, 8 kbit/s at 8 kHz", 0xFFE218C0, 72},
    };
    for (const Case& c : cases) {
        fw::FrameInfo i;
        ASSERT_TRUE(fw::MPEG_ParseHeader(c.header, &i)) << c.what;
        EXPECT_EQ(i.length, c.length) << c.what;
    }
}

TEST(MpegText, BothSampleHeadersAndTheLongestText) {
    EXPECT_STREQ(fw::MPEG_HeaderToString(0xFFFB9064), "MP1L3, 128kb, 44kHz, J-Stereo ");
    EXPECT_STREQ(fw::MPEG_HeaderToString(0xFFE218C0), "MP25L3,   8kb,  8kHz, Mono CRC");
    // Every valid header fits the module's buffer.
    std::size_t longest = 0;
    for (std::uint32_t v = 0; v < 4; ++v)
        for (std::uint32_t l = 1; l < 4; ++l)
            for (std::uint32_t r = 1; r < 15; ++r)
                for (std::uint32_t f = 0; f < 3; ++f)
                    for (std::uint32_t m = 0; m < 4; ++m)
                        for (std::uint32_t p = 0; p < 2; ++p) {
                            const std::uint32_t h =
                                0xFFE00000u | v << 19 | l << 17 | p << 16 | r << 12 | f << 10 | m << 6;
                            // Version code 1 is reserved, so a quarter of the combinations are
                            // skipped here.
                            if (!fw::MPEG_CheckHeader(h)) continue;
                            longest = std::max(longest, std::strlen(fw::MPEG_HeaderToString(h)));
                        }
    // The longest text joins the longest parts, as in "MP25L3, " with "J-Stereo CRC". `strlen`
    // leaves out the terminator, so the buffer needs at least 35 bytes.
    EXPECT_EQ(longest, 34u);
}

// The null pointer comes with a non-zero size, so a search that did read the buffer would most
// likely crash instead of passing unnoticed.
TEST(MpegFind, NoSearchIsMade) { EXPECT_FALSE(fw::MPEG_FindHeader(nullptr, 4096, 3)) << "the buffer is never read"; }

}  // namespace
