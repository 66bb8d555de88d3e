// 32-bit headers into the MPEG header code: check, unpack and text form agree, every
// table is read inside its bounds, and what a valid header unpacks to is a frame that
// can exist.
//
// Input: headers of 4 bytes each, first byte first as in the stream.
#include "tk/mpeg.h"

#include <cstring>
#include <initializer_list>

#include "common_board.h"
#include "fuzz.h"

namespace {

bool cleared(const fw::FrameInfo& i) {
    return i.length == 0 && i.id == 0 && i.layer == 0 && i.mode == 0 && i.extension == 0 && i.emphasis == 0 &&
           i.bitrate == 0 && i.frequency == 0 && !i.crc && !i.pad && !i.priv && !i.copyright && !i.original;
}

bool one_of(long v, std::initializer_list<long> set) {
    for (long s : set)
        if (v == s) return true;
    return false;
}

void check(std::uint32_t header) {
    using fuzz::require;
    fw::FrameInfo info;
    std::memset(&info, 0x5A, sizeof info);
    const bool valid = fw::MPEG_CheckHeader(header);
    require(fw::MPEG_ParseHeader(header, &info) == valid, "check and unpacking disagree");
    const char* text = fw::MPEG_HeaderToString(header);
    require(text != nullptr && std::strlen(text) < 40, "a text that does not fit its buffer");
    if (!valid) {
        require(cleared(info), "an invalid header leaves fields set");
        require(std::strcmp(text, "invalid header.") == 0, "an invalid header's text");
        return;
    }
    require((header >> 21) == 0x7FF, "a valid header without its sync");
    require(one_of(info.id, {1, 2, 25}) && one_of(info.layer, {1, 2, 3}), "no such version or layer");
    require(info.bitrate >= 8000 && info.bitrate <= 448000 && info.bitrate % 1000 == 0, "no such bit rate");
    require(one_of(info.frequency, {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000}), "no such rate");
    require((info.id == 1) == (info.frequency >= 32000), "a sampling rate of another version");
    require(info.mode >= 0 && info.mode <= 3 && info.extension >= 0 && info.extension <= 3, "mode bits");
    require(info.emphasis != 2 && info.emphasis >= 0 && info.emphasis <= 3, "emphasis bits");
    // The longest frame: 160 kbit/s of Layer II at 8 kHz, padded.
    require(info.length >= 4 && info.length <= 2881, "a frame length no frame has");
    require(std::strncmp(text, "MP", 2) == 0, "a valid header's text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ProcessBoard pb("mpeg");  // the platform's assert and abort end a run of a board
    for (std::size_t i = 0; i + 4 <= size; i += 4)
        check(static_cast<std::uint32_t>(data[i]) << 24 | static_cast<std::uint32_t>(data[i + 1]) << 16 |
              static_cast<std::uint32_t>(data[i + 2]) << 8 | data[i + 3]);
    return 0;
}
