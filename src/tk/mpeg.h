// The MPEG audio frame header as the decoder reports it: check, unpack, text form.
#ifndef TK_MPEG_H
#define TK_MPEG_H

#include "clib/clib.h"

namespace fw {

typedef struct {
    uint16_t length;  // frame length in bytes, CRC included, as the standard counts it
    int16_t id;       // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    int16_t layer;    // 1, 2 or 3
    int16_t mode;     // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int16_t extension;
    int16_t emphasis;
    int32_t bitrate;    // bit/s
    int32_t frequency;  // Hz
    bool crc;
    bool pad;
    bool priv;
    bool copyright;
    bool original;
} FrameInfo;

bool MPEG_CheckHeader(uint32_t header);
// False, with every field cleared, when the header is not valid.
bool MPEG_ParseHeader(uint32_t header, FrameInfo* info);
// One line in a buffer of this module, overwritten by the next call.
const char* MPEG_HeaderToString(uint32_t header);
// No search: always false, the buffer is not read.
bool MPEG_FindHeader(const uint8_t* buffer, uint16_t buflen, int16_t numHeads);

}  // namespace fw

#endif
