#include "board/host/sound_out.h"

#include "board/host/events.h"

#ifdef KARDO_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace board {

#ifdef KARDO_HAVE_ALSA

namespace {
// Enough to ride over the 5 ms passes and the 100 ms sleeps of the program.
constexpr unsigned kLatencyUs = 300000;

// The library would print its own complaints on standard error, several lines of them;
// the board says what matters in one.
void quiet(const char*, int, const char*, int, const char*, ...) {}  // NOLINT(cert-dcl50-cpp): ALSA's handler type

// A person who hears nothing must learn why without the event log: standard error too.
void no_sound(EventLog& log, const std::string& device, int rc) {
    log.alert("sound", "no live sound on \"" + device + "\": " + snd_strerror(rc) + "; playing on without it");
}
}  // namespace

std::unique_ptr<SoundOut> SoundOut::open(const std::string& device, EventLog& log) {
    snd_lib_error_set_handler(quiet);
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) {
        no_sound(log, device, rc);
        return nullptr;
    }
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 44100, 1, kLatencyUs);
    if (rc < 0) {
        no_sound(log, device, rc);
        snd_pcm_close(pcm);
        return nullptr;
    }
    log.add("sound", "live sound on " + device);
    return std::unique_ptr<SoundOut>(new SoundOut(pcm));
}

SoundOut::~SoundOut() {
    auto* pcm = static_cast<snd_pcm_t*>(pcm_);
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
}

void SoundOut::play(const std::int16_t* frames, std::size_t count) {
    auto* pcm = static_cast<snd_pcm_t*>(pcm_);
    while (count > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, frames, count);
        if (n == -EPIPE || n == -ESTRPIPE) {  // an underrun: start again
            if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) break;
            continue;
        }
        if (n < 0) break;  // -EAGAIN: the device is full
        frames += 2 * static_cast<std::size_t>(n);
        played_ += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    dropped_ += count;
}

#else

std::unique_ptr<SoundOut> SoundOut::open(const std::string&, EventLog& log) {
    log.alert("sound", "no live sound: built without ALSA; playing on without it");
    return nullptr;
}
SoundOut::~SoundOut() = default;
void SoundOut::play(const std::int16_t*, std::size_t count) { dropped_ += count; }

#endif

}  // namespace board
