// Bus-log bytes from serial port 0 into chg_ReadDebugLog, in bursts of any length as the
// line delivers them, each burst read until no frame is complete. Every frame returned
// must be the one a plain model of the rules cuts from the same bytes: a frame starts at
// AD, AE or AF and ends where the next one starts, at most 256 bytes are collected and
// at most 100 reach the caller's buffer (a far-heap block of exactly 100 bytes, so that
// a byte more is an overrun the sanitizer sees).
//
// Input: [u8 n][n bytes] ...
//
// The module keeps the frame being collected between calls, and nothing but its own
// reads reaches that state: each input starts from a known one, right after a frame
// start (AD) has been read, with the port's queue empty.
#include "changer/changer_log.h"

#include <algorithm>
#include <vector>

#include "board/devices/serial.h"
#include "common_board.h"
#include "fuzz.h"

namespace {

fuzz::ProcessBoard& process_board() {
    static fuzz::ProcessBoard pb("bus_log");
    return pb;
}

bool frame_start(std::uint8_t b) { return b == 0xAD || b == 0xAE || b == 0xAF; }

struct Model {
    std::vector<std::uint8_t> collecting{0xAD};
    std::vector<std::vector<std::uint8_t>> frames;

    void take(std::uint8_t b) {
        if (frame_start(b)) {
            const std::size_t n = collecting.size() < 100 ? collecting.size() : 100;
            frames.emplace_back(collecting.begin(), collecting.begin() + static_cast<long>(n));
            collecting.assign(1, b);
        } else if (collecting.size() < 256) {
            collecting.push_back(b);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::require;
    board::SerialPort& port = process_board().b().part<board::SerialPort>();
    auto* frame = static_cast<std::uint8_t*>(fw::malloc(CHG_LOG_FRAME));
    require(frame != nullptr, "no block for the frame");

    while (port.get() != -1) {
    }
    port.receive(0xAD);
    while (fw::chg_ReadDebugLog(frame) != 0) {
    }
    port.receive(0xAD);  // the known state: a frame start read, nothing else collected
    while (fw::chg_ReadDebugLog(frame) != 0) {
    }

    Model model;
    std::size_t seen = 0;
    fuzz::Input in(data, size);
    while (in.left() > 0) {
        std::size_t n = in.byte();
        for (; n > 0 && in.left() > 0; --n) {
            const std::uint8_t b = in.byte();
            port.receive(b);
            model.take(b);
        }
        for (;;) {
            const std::int16_t got = fw::chg_ReadDebugLog(frame);
            if (got == 0) break;
            require(got > 0 && got <= CHG_LOG_FRAME, "a frame length outside the buffer");
            require(seen < model.frames.size(), "a frame where none was complete");
            const auto& want = model.frames[seen++];
            require(static_cast<std::size_t>(got) == want.size() && std::equal(want.begin(), want.end(), frame),
                    "a frame other than the bytes cut at their start bytes");
        }
        require(port.rx_count() == 0, "bytes left waiting after the reads");
    }
    // A frame of one start byte and nothing more is returned as 1 byte, never as 0,
    // so every frame the model cut was returned.
    require(seen == model.frames.size(), "a complete frame was not returned");
    fw::free(frame);
    return 0;
}
