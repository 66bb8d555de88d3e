/*
 * Unpacks a 32-bit MPEG audio frame header by shifts, masks and table lookups, and works out the
 * frame's length in bytes. The validity check comes first on each path that decodes: it throws out
 * the bit patterns for which the tables hold no usable entry, so the later lookups and divisions
 * need no checks of their own. The text form is built from the unpacked fields in one static
 * buffer.
 */
#include "tk/mpeg.h"

namespace fw {

namespace {

#define MPEG_TEXTSIZE 40

// Indexed by the raw header bits, which do not count in the natural order: version bits 3 mean
// MPEG-1 and layer bits 3 mean Layer I. The zeros are reserved patterns that MPEG_CheckHeader
// refuses.
const int16_t mpegId[4] = {25, 0, 2, 1};
const int16_t mpegLayer[4] = {0, 3, 2, 1};

// kbit/s by layer (1 to 3) and bit-rate index; 0 free format, -1 not allowed.
const int16_t rateMpeg1[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},
};
const int16_t rateMpeg2[3][16] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
};

// Hz by version bits and sampling-frequency index.
const int32_t mpegFrequency[4][4] = {
    {11025, 12000, 8000, 0},
    {0, 0, 0, 0},
    {22050, 24000, 16000, 0},
    {44100, 48000, 32000, 0},
};

const char* const modeName[4] = {"Stereo", "J-Stereo", "DualChn", "Mono"};

char text[MPEG_TEXTSIZE];

uint16_t field(uint32_t header, int16_t shift, uint16_t mask) {
    return static_cast<uint16_t>((header >> shift) & mask);
}

}  // namespace

bool MPEG_CheckHeader(uint32_t header) {
    // Eleven sync bits, not twelve: the next bit belongs to the version field and is clear for
    // MPEG-2.5.
    if (field(header, 21, 0x7FF) != 0x7FF) return false;
    if (field(header, 19, 3) == 1) return false;
    if (field(header, 17, 3) == 0) return false;
    const uint16_t rate = field(header, 12, 15);
    // Free format (0) is refused too, because the length below is computed from the bit rate.
    if (rate == 0 || rate == 15) return false;
    if (field(header, 10, 3) == 3) return false;
    if (field(header, 0, 3) == 2) return false;
    return true;
}

bool MPEG_ParseHeader(uint32_t header, FrameInfo* info) {
    memset(info, 0, sizeof *info);
    if (!MPEG_CheckHeader(header)) return false;
    const uint16_t version = field(header, 19, 3);
    info->id = mpegId[version];
    info->layer = mpegLayer[field(header, 17, 3)];
    info->mode = static_cast<int16_t>(field(header, 6, 3));
    info->extension = static_cast<int16_t>(field(header, 4, 3));
    info->emphasis = static_cast<int16_t>(field(header, 0, 3));
    // The header bit is inverted: 0 means that a CRC follows.
    info->crc = field(header, 16, 1) == 0;
    info->pad = field(header, 9, 1) != 0;
    info->priv = field(header, 8, 1) != 0;
    info->copyright = field(header, 3, 1) != 0;
    info->original = field(header, 2, 1) != 0;
    info->frequency = mpegFrequency[version][field(header, 10, 3)];
    const uint16_t rate = field(header, 12, 15);
    const int16_t kbit = info->id == 1 ? rateMpeg1[info->layer - 1][rate] : rateMpeg2[info->layer - 1][rate];
    info->bitrate = static_cast<int32_t>(kbit * 1000L);
    // The frame's length as the standard counts it: slots of four bytes in Layer I,
    // half the samples per frame in Layer III below MPEG-1, the CRC inside the frame.
    int32_t length;
    // Division drops the fraction before padding is added. For 0xFFFB9064, MPEG-1 Layer III at 128
    // kbit/s and 44100 Hz, 144 * 128000 / 44100 gives 417 bytes, or 418 with the padding bit set.
    if (info->layer == 1)
        length = (static_cast<int32_t>(12) * info->bitrate / info->frequency + (info->pad ? 1 : 0)) * 4;
    else if (info->layer == 3 && info->id != 1)
        length = static_cast<int32_t>(72) * info->bitrate / info->frequency + (info->pad ? 1 : 0);
    else
        length = static_cast<int32_t>(144) * info->bitrate / info->frequency + (info->pad ? 1 : 0);
    info->length = static_cast<uint16_t>(length);
    return true;
}

const char* MPEG_HeaderToString(uint32_t header) {
    FrameInfo info;
    if (!MPEG_ParseHeader(header, &info)) return "invalid header.";
    // The count is what the whole text needs, even if it was cut, so the assert below catches a
    // buffer that is too small.
    const int16_t n =
        snprintf(text, sizeof text, "MP%uL%u, %3ldkb, %2ldkHz, %s %s", info.id, info.layer, info.bitrate / 1000L,
                 info.frequency / 1000L, modeName[info.mode], info.crc ? "CRC" : "");
    assert(n < MPEG_TEXTSIZE);
    return text;
}

bool MPEG_FindHeader(const uint8_t* buffer, uint16_t buflen, int16_t numHeads) {
    (void)buffer;
    (void)buflen;
    (void)numHeads;
    return false;
}

}  // namespace fw
