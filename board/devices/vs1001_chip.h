// The MP3 decoder chip (VS1001 class): its serial control interface decoded bit by bit
// from the PIO pins, its registers, the 2 KiB input FIFO behind I/O port 0x130 with the
// data request paced by it, and real decoding of the byte stream with libmpg123 in
// virtual time, one frame at a time at the stream's own rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/core/device.h"
#include "board/core/clock.h"
#include "board/devices/decoder_output.h"
#include "board/host/events.h"
#include "board/core/iobus.h"
#include "board/core/pins.h"
#include "contract/platform.h"

namespace board {

struct Vs1001Config {
    std::string wav;              // PCM of the whole session, 44.1 kHz stereo; empty: none
    double reset_ms = 1.4;        // data request held low after a software reset
    double quiet_us = 5.0;        // the chip wants no access this soon after one ended
    bool never_requests = false;  // a broken chip: the data request never rises
};

class Vs1001Chip : public Device, public PortDevice, public PinListener, public ShiftListener {
public:
    // Wiring, as processor PIO numbers.
    static constexpr unsigned kPioCs = contract::pio::kSciCs;             // SCI chip select, active low
    static constexpr unsigned kPioClk = contract::pio::kSciClk;           // SCI clock
    static constexpr unsigned kPioSi = contract::pio::kSciSi;             // SCI data into the chip
    static constexpr unsigned kPioSo = contract::pio::kSciSo;             // SCI data out of the chip
    static constexpr unsigned kPioDreq = contract::pio::kDecoderRequest;  // data request, DRQ1 of the processor
    static constexpr std::uint16_t kDataPort = contract::port::kDecoderData;

    static constexpr std::size_t kFifoBytes = 2048;
    static constexpr std::size_t kRequestRoom = 32;  // free bytes that raise the data request

    enum Reg : unsigned {
        MODE = 0,
        STATUS = 1,
        INT_FCTLH = 2,
        CLOCKF = 3,
        DECODE_TIME = 4,
        AUDATA = 5,
        WRAM = 6,
        WRAMADDR = 7,
        HDAT0 = 8,
        HDAT1 = 9,
        AIADDR = 10,
        VOL = 11,
        AICTRL0 = 13,
        AICTRL1 = 14,
    };
    static constexpr std::uint16_t kModeBass = 0x0080;
    static constexpr std::uint16_t kModeReset = 0x0004;

    static constexpr std::uint64_t kFnvBasis = DecoderOutput::kFnvBasis;
    // 64-bit FNV-1a, continued from `h`: the digest the chip keeps of its input.
    static std::uint64_t fnv1a(const void* data, std::size_t n, std::uint64_t h = kFnvBasis) {
        return DecoderOutput::fnv1a(data, n, h);
    }

    // `clock` tells the time of a port access: a DMA unit's own clock during a bulk
    // transfer, else the board's now. Throws std::runtime_error when the WAV file cannot
    // be written or libmpg123 fails.
    Vs1001Chip(Pins& pins, EventLog& log, Schedule& schedule, std::function<Clock()> clock, double hz,
               Vs1001Config cfg);
    ~Vs1001Chip() override;
    Vs1001Chip(const Vs1001Chip&) = delete;
    Vs1001Chip& operator=(const Vs1001Chip&) = delete;

    // Device
    void advance_to(Clock now) override;
    Clock next_event() const override { return hold_until_ < frame_end_ ? hold_until_ : frame_end_; }
    bool busy() const override { return sine_; }  // the test tone is rendered as time goes
    void finish() override;                       // completes the WAV file

    // PortDevice: the data port is write-only; a word write carries its low byte.
    std::uint16_t in16(std::uint16_t port) override;
    void out16(std::uint16_t port, std::uint16_t value) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    std::size_t out8_run(std::uint16_t port, const std::uint8_t* bytes, std::size_t n, Clock first,
                         Clock step) override;

    // PinListener: the chip select. The clock's edges shift the interface's register at
    // the pins (Pins::shifter), which tells the chip of each whole word: the host samples
    // after its rising edge, so the next bit of a read appears on the falling one.
    void pin_changed(unsigned pio, bool level, Clock at) override { select_changed(pio, level, at); }
    // ShiftListener: the 16th or 32nd rising clock edge of a frame.
    void shifted(unsigned edges, std::uint32_t bits, Clock at) override;

    // Faults of the script ("decoder-reset", "decoder-silent"); false for other names.
    bool inject_fault(std::string_view what);

    // --- what tests and scenario checks read -------------------------------------------
    // A register as a read over the serial interface would give it now.
    std::uint16_t reg(unsigned addr) const;
    // Test hook: puts a value in a register as the chip's own logic would (HDAT0/1,
    // AUDATA included); for DECODE_TIME it sets the seconds decoded. No side effects.
    void set_reg(unsigned addr, std::uint16_t value);

    bool data_request() const { return dreq_; }
    std::size_t fifo_fill() const { return count_; }

    std::uint64_t sci_accesses() const { return sci_accesses_; }
    // Kept only while recording: each serial access as the chip took it, at its end.
    struct SciAccess {
        Clock begin, end;           // chip select's fall and rise
        unsigned bits;              // rising clock edges while selected
        std::uint16_t instruction;  // opcode << 8 | address; 0 before its 16th bit
        std::uint16_t data;         // the word written, or the one shifted out on a read
    };
    void record_sci(bool on) { recording_sci_ = on; }
    const std::vector<SciAccess>& sci_record() const { return sci_record_; }
    // Accesses (a frame or a data byte) that began sooner than quiet_us after a frame ended.
    std::uint64_t quiet_violations() const { return quiet_violations_; }
    std::uint64_t overflows() const { return overflows_; }  // bytes dropped on a full FIFO

    std::uint64_t resets() const { return resets_; }  // software resets, asked for or not
    // The decoder wanted the next frame while a stream played, found none complete, and
    // data came again without a reset in between. The end of a stream is no gap.
    std::uint64_t gaps() const { return gaps_; }

    // Since the last reset: bytes received on the data port, their digest, frames decoded.
    std::uint64_t bytes() const { return bytes_; }
    // (Worked out beside the decoder, on its thread: this waits for it.)
    std::uint64_t digest() const { return out_->digest(); }
    std::uint64_t frames() const { return frames_; }
    // Format of the stream being decoded; 0 before its first frame.
    int sample_rate() const { return rate_; }
    int channels() const { return channels_; }
    int kbps() const { return kbps_; }  // bit rate of the last frame

    bool sine_active() const { return sine_; }

    // PCM of the current stream exactly as decoded (own rate and channels, after the
    // volume, before any resampling), kept only when a test asks, and at most
    // `max_samples` samples. It restarts at a reset and when the output format changes.
    void capture_pcm(std::size_t max_samples);
    // What one stream left behind, handed over just before a reset clears it (and at
    // the end of the run): tests compare it stream by stream.
    struct StreamRecord {
        std::uint64_t bytes, digest, frames;
        int rate, channels;
        std::vector<std::int16_t> pcm;  // the capture, if on
    };
    void on_stream_end(std::function<void(const StreamRecord&)> fn) { stream_end_ = std::move(fn); }
    // The same 44.1 kHz stereo output as the WAV file, as it is produced: the sound card.
    void set_live_output(DecoderOutput::Live fn);
    // These wait for the output to catch up with the chip.
    const std::vector<std::int16_t>& pcm() const { return out_->capture(); }
    int pcm_rate() const { return out_->rate(); }
    int pcm_channels() const { return out_->channels(); }
    bool pcm_truncated() const { return out_->capture_truncated(); }

private:
    struct Frame {
        std::uint32_t header;
        int rate, channels, samples, length, kbps;
    };
    static bool parse_header(std::uint32_t h, Frame& f);

    Clock clocks_of_us(double us) const { return static_cast<Clock>(us * hz_ / 1e6); }
    void note(std::string_view what) { log_.add("decoder", what); }

    // Serial control interface.
    // Out of line, so that the edge in a frame needs no stack frame.
    void select_changed(unsigned pio, bool level, Clock at);
    void frame_begins(Clock at);
    void frame_ends(Clock at);
    void drive_so(bool bit, Clock at) {
        so_driven_ = true;
        pins_.set_device_drive(kPioSo, true, bit, at);
    }
    void write_reg(unsigned addr, std::uint16_t v, Clock at);
    void quiet_check(Clock at, const char* what);

    // Data path.
    void take_byte(std::uint8_t value, Clock at);
    void take_one(std::uint8_t value, Clock at);  // take_byte but for telling the schedule
    // How many of the n bytes, after the eight in `last8`, go up to and with the first
    // that ends a sine test's start (n where none does).
    static std::size_t sine_scan(std::uint64_t last8, const std::uint8_t* bytes, std::size_t n);
    bool sine_starts() const;  // the last eight bytes begin a sine test
    void software_reset(Clock at, std::uint16_t mode);
    void update_request(Clock at);
    std::uint8_t peek(std::size_t i) const { return fifo_[(head_ + i) % kFifoBytes]; }
    void drop(std::size_t n);
    bool complete_frame(Frame& f);
    void try_start(Clock at, bool chained);  // chained: right after the previous frame
    void start_frame(const Frame& f, Clock at, bool chained);
    void frame_done();

    // Sine test.
    void start_sine(Clock at);  // the test the last eight bytes ask for
    void render_sine(Clock upto);

    // Output.
    void set_gains();
    DecoderOutput::Gains gains() const { return {gain_[0], gain_[1]}; }
    void report_stream();

    Pins& pins_;
    EventLog& log_;
    Schedule& schedule_;
    std::function<Clock()> clock_;
    double hz_;
    Vs1001Config cfg_;

    // Serial control interface.
    bool cs_low_ = false;
    std::uint16_t instr_ = 0;
    bool so_driven_ = false;
    bool accessed_ = false;
    Clock last_end_ = 0;
    Clock quiet_clocks_ = 0;
    std::uint64_t sci_accesses_ = 0, quiet_violations_ = 0, overflows_ = 0;
    bool recording_sci_ = false;
    Clock begin_ = 0;
    std::vector<SciAccess> sci_record_;

    std::uint16_t regs_[16] = {};
    std::uint64_t decoded_ticks_ = 0;  // decode time since the reset, in kTicksPerSecond

    // FIFO and data request.
    std::uint8_t fifo_[kFifoBytes] = {};
    std::size_t head_ = 0, count_ = 0;
    std::size_t skip_ = 0;     // bytes of a tag still to be dropped
    std::uint64_t last8_ = 0;  // the last eight bytes received, for the test sequences
    bool dreq_ = false;
    bool silent_ = false;
    Clock hold_until_ = kNever;  // end of the data-request hold after a reset

    // Decoding.
    bool playing_ = false;
    Clock frame_end_ = kNever;
    Clock origin_ = 0;             // start of the current run of back-to-back frames
    std::uint64_t run_ticks_ = 0;  // playing time of that run up to frame_end_
    std::uint64_t frame_ticks_ = 0;
    bool starved_ = false;
    Clock starved_at_ = 0;
    std::uint64_t resets_ = 0, gaps_ = 0, bytes_ = 0, frames_ = 0;
    int rate_ = 0, channels_ = 0, kbps_ = 0;

    // Sine test.
    bool sine_ = false;
    int sine_rate_ = 0;
    unsigned sine_step_ = 1;  // cycles per 32 samples
    Clock sine_origin_ = 0;
    std::uint64_t sine_done_ = 0;
    std::vector<std::int16_t> sine_buf_;

    // Output.
    std::int32_t gain_[2] = {65536, 65536};  // Q16, left and right
    std::function<void(const StreamRecord&)> stream_end_;
    std::unique_ptr<DecoderOutput> out_;
    bool finished_ = false;
};

}  // namespace board
