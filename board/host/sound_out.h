// Live sound: the decoder's output on the host's sound card, in real-time runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace board {

class EventLog;

class SoundOut {
public:
    // The playback device at 44.1 kHz stereo, or null where the host has none (or was
    // built without sound support); the event log says which.
    static std::unique_ptr<SoundOut> open(const std::string& device, EventLog& log);
    ~SoundOut();
    SoundOut(const SoundOut&) = delete;
    SoundOut& operator=(const SoundOut&) = delete;

    // Never blocks: the board paces itself to the wall clock, and what the device
    // cannot take at once is dropped rather than stalling the program.
    void play(const std::int16_t* frames, std::size_t count);
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t played() const { return played_; }

private:
    explicit SoundOut(void* pcm) : pcm_(pcm) {}
    void* pcm_;
    std::uint64_t dropped_ = 0;
    std::uint64_t played_ = 0;
};

}  // namespace board
