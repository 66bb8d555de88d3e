/*
 * Models an MPEG layer III decoder chip at its pins and its data port. Register accesses come in
 * through select_changed() and shifted(); stream bytes come through out8() or out8_run() into a
 * ring FIFO, where complete_frame() looks for whole frames and start_frame() passes them to the
 * output. Two pending events, the end of a reset's hold and the end of the playing frame, are
 * worked off by advance_to(), which has to run before state is read or changed at a later clock.
 * update_request() follows with the data request pin.
 */
#include "board/devices/vs1001_chip.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace board {

namespace {

// A multiple of every MPEG sample rate: frame durations add up without rounding.
constexpr std::uint64_t kTicksPerSecond = 14112000;
constexpr std::size_t kLoggedViolations = 20;  // then only counted: a broken driver floods
constexpr double kSineAmplitude = 16384.0;     // -6 dB of full scale

// The rows are MPEG 1, 2 and 2.5, as `v` in parse_header() counts them; the columns are the
// header's rate index.
constexpr int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
constexpr int kKbpsMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kKbpsMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr int kSineRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

// Compared with last8_ only while the tone sounds; at other times these bytes are ordinary stream
// data.
constexpr std::uint64_t kSineEnd = 0x4578697400000000ull;

// The last eight bytes have the shape of a sine test's start: 0x53 0xEF 0x6E n 0 0 0 0.
bool sine_shape(std::uint64_t last8) { return (last8 >> 40) == 0x53EF6E && (last8 & 0xFFFFFFFFull) == 0; }

static_assert(std::endian::native == std::endian::little, "the WAV file takes the samples in host order");

// Each argument is a double, so `fmt` may use only floating-point conversions. Arguments it does
// not use are ignored, and text beyond 159 characters is cut off.
std::string format(const char* fmt, double a, double b = 0, double c = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

}  // namespace

bool Vs1001Chip::parse_header(std::uint32_t h, Frame& f) {
    // `f` is left untouched when the header is refused.
    if ((h >> 21) != 0x7FF) return false;
    const unsigned version = (h >> 19) & 3;  // 3 MPEG 1, 2 MPEG 2, 0 MPEG 2.5
    const unsigned layer = (h >> 17) & 3;    // 1 = layer III
    const unsigned bitrate = (h >> 12) & 15;
    const unsigned rate = (h >> 10) & 3;
    // Free format (bit-rate index 0) is not taken: the chip cannot know the frame length.
    if (version == 1 || layer != 1 || bitrate == 0 || bitrate == 15 || rate == 3) return false;
    const int v = version == 3 ? 0 : version == 2 ? 1 : 2;
    f.header = h;
    f.rate = kRates[v][rate];
    f.channels = ((h >> 6) & 3) == 3 ? 1 : 2;
    f.samples = v == 0 ? 1152 : 576;
    f.kbps = v == 0 ? kKbpsMpeg1[bitrate] : kKbpsMpeg2[bitrate];
    // The division truncates: 1152 samples at 128 kbit/s and 44100 Hz give 144 * 128000 / 44100 =
    // 417 bytes, or 418 with the padding bit set.
    f.length = f.samples / 8 * f.kbps * 1000 / f.rate + static_cast<int>((h >> 9) & 1);
    return true;
}

Vs1001Chip::Vs1001Chip(Pins& pins, EventLog& log, Schedule& schedule, std::function<Clock()> clock, double hz,
                       Vs1001Config cfg)
    : pins_(pins), log_(log), schedule_(schedule), clock_(std::move(clock)), hz_(hz), cfg_(std::move(cfg)) {
    out_ = std::make_unique<DecoderOutput>(cfg_.wav, hz_);

    quiet_clocks_ = clocks_of_us(cfg_.quiet_us);
    pins_.listen(kPioCs, this, true);
    pins_.attach_shifter(kPioClk, kPioSi, kPioSo, this);

    const Clock now = clock_();
    silent_ = cfg_.never_requests;
    if (silent_) note("fault never-requests: the data request never rises");
    // The first level is driven here directly, because update_request() touches the pin only when
    // the level changes.
    dreq_ = !silent_;
    pins_.set_device_drive(kPioDreq, true, dreq_, now);
}

Vs1001Chip::~Vs1001Chip() { finish(); }

// --- time ----------------------------------------------------------------------------

void Vs1001Chip::advance_to(Clock now) {
    for (;;) {
        // Each event is handled at its own clock, not at `now`, so a late call gives the same
        // result as a punctual one. The loop goes round again because a frame that ends may start
        // another that is also due by `now`.
        const Clock next = std::min(hold_until_, frame_end_);
        if (next == kNever || next > now) break;
        if (hold_until_ <= frame_end_) {
            // Cleared first: update_request() and try_start() both take a pending hold as a reason
            // to do nothing. Bytes that came in during the hold can start a frame here.
            hold_until_ = kNever;
            update_request(next);
            try_start(next, false);
        } else {
            frame_done();
        }
    }
    if (sine_) render_sine(now);
}

// --- serial control interface --------------------------------------------------------

void Vs1001Chip::select_changed(unsigned pio, bool level, Clock at) {
    if (pio != kPioCs) return;
    advance_to(at);
    if (level)
        frame_ends(at);
    else
        frame_begins(at);
}

void Vs1001Chip::quiet_check(Clock at, const char* what) {
    const bool selected = cs_low_;
    // accessed_ keeps the initial last_end_ from counting as an access. A byte exactly
    // quiet_clocks_ after the end is in time. A violation is only counted and noted; the access or
    // the byte still goes through.
    if (!selected && !(accessed_ && at < last_end_ + quiet_clocks_)) return;
    ++quiet_violations_;
    if (quiet_violations_ <= kLoggedViolations) {
        if (selected)
            note(std::string(what) + " while an SCI access runs");
        else
            note(std::string(what) + format(" %.2f us after an SCI access ended (the chip needs %.1f us)",
                                            static_cast<double>(at - last_end_) * 1e6 / hz_, cfg_.quiet_us));
        if (quiet_violations_ == kLoggedViolations) note("further quiet-time violations are only counted");
    }
}

void Vs1001Chip::frame_begins(Clock at) {
    // This has to come before cs_low_ is set, or each access would be reported as running into
    // itself.
    quiet_check(at, "SCI access");
    cs_low_ = true;
    begin_ = at;
    instr_ = 0;
    PinShifter& sh = pins_.shifter();
    sh.start();
    sh.edges = 0;
    sh.bits = 0;
    // The first call of shifted() is wanted after opcode and address; it then asks for the second
    // one at 32 edges.
    sh.notify = 16;
    sh.out_count = 0;
}

void Vs1001Chip::frame_ends(Clock at) {
    // A rising select without a falling one before it ends no access.
    if (!cs_low_) return;
    cs_low_ = false;
    pins_.shifter().stop();
    if (so_driven_) {
        so_driven_ = false;
        pins_.set_device_drive(kPioSo, false, true, at);
    }
    accessed_ = true;
    last_end_ = at;
    ++sci_accesses_;
    if (recording_sci_) {
        const PinShifter& sh = pins_.shifter();
        // For a read the value is what the chip put out, for a write the last 16 bits that came
        // in.
        const bool read = (instr_ >> 8) == 0x03;  // instr_ holds the opcode from the 16th bit on
        sci_record_.push_back({begin_, at, sh.edges, instr_, static_cast<std::uint16_t>(read ? sh.out : sh.bits)});
    }
}

void Vs1001Chip::shifted(unsigned edges, std::uint32_t bits, Clock at) {
    advance_to(at);  // a register is read or written: it must be current
    PinShifter& sh = pins_.shifter();
    // The first 16 bits are the opcode and the address, the next 16 the value: 0x020B and then
    // 0x1234 writes 0x1234 to register 11. A write takes effect at the 32nd edge, not when the
    // select rises, so an access cut off before that changes no register.
    if (edges == 16) {
        sh.notify = 32;
        instr_ = static_cast<std::uint16_t>(bits);
        if ((instr_ >> 8) == 0x03) {
            // The register's top bit now, the others on the falling edges to come.
            const std::uint16_t v = reg(instr_ & 0xFF);
            sh.out = v;
            sh.out_first = 17;
            sh.out_count = 15;
            drive_so(v & 0x8000, at);
        }
    } else if ((instr_ >> 8) == 0x02) {
        write_reg(instr_ & 0xFF, static_cast<std::uint16_t>(bits), at);
    }
}

std::uint16_t Vs1001Chip::reg(unsigned addr) const {
    // Whole seconds of finished frames; the playing one counts when it ends. The cast wraps the
    // value after 65535 seconds.
    if (addr == DECODE_TIME) return static_cast<std::uint16_t>(decoded_ticks_ / kTicksPerSecond);
    return addr < 16 ? regs_[addr] : 0;
}

void Vs1001Chip::set_reg(unsigned addr, std::uint16_t value) {
    // Stores the value without the rules of write_reg(): HDAT0 can be set this way, and a reset
    // bit in MODE is stored without causing a reset.
    if (addr >= 16) return;
    if (addr == DECODE_TIME) {
        decoded_ticks_ = value * kTicksPerSecond;
        return;
    }
    regs_[addr] = value;
    if (addr == VOL) set_gains();
}

void Vs1001Chip::write_reg(unsigned addr, std::uint16_t v, Clock at) {
    // The pins of the interface are listened to without telling the schedule at every
    // edge; a register write is what may move an event (a reset does).
    schedule_.changed();
    switch (addr) {
    case MODE:
        // The reset bit is taken out of the value, so MODE reads back without it.
        if (v & kModeReset)
            software_reset(at, static_cast<std::uint16_t>(v & ~kModeReset));
        else
            regs_[MODE] = v;
        break;
    case STATUS: regs_[STATUS] = static_cast<std::uint16_t>(v & ~0x0070); break;  // the version stays 0
    case DECODE_TIME:
    case AUDATA:
    case HDAT0:
    case HDAT1: break;  // the decoder's own
    case VOL:
        regs_[VOL] = v;
        set_gains();
        break;
    default:
        if (addr < 16) regs_[addr] = v;
        break;
    }
}

// --- data path -----------------------------------------------------------------------

void Vs1001Chip::report_stream() {
    // A stream without a byte is not reported, so two resets in a row give one report at most.
    // Rate and channels fall back to the last frame header's when the output has none.
    if (!stream_end_ || bytes_ == 0) return;
    const int rate = out_->rate(), channels = out_->channels();
    stream_end_(
        {bytes_, out_->digest(), frames_, rate ? rate : rate_, channels ? channels : channels_, out_->capture()});
}

void Vs1001Chip::software_reset(Clock at, std::uint16_t mode) {
    // The report comes first, as the counts and the digest it reads are cleared below. cs_low_,
    // accessed_ and last_end_ are left alone: a reset by register write happens inside an access
    // that has yet to end. The totals of resets, gaps, overflows and violations also carry on.
    report_stream();
    ++resets_;
    note("software reset");
    std::memset(regs_, 0, sizeof regs_);
    regs_[MODE] = mode;
    // Clearing the registers has set VOL to 0, so the gains go back to full.
    set_gains();
    decoded_ticks_ = 0;
    head_ = count_ = skip_ = 0;
    last8_ = 0;
    playing_ = false;
    frame_end_ = kNever;
    starved_ = false;
    frames_ = 0;
    rate_ = channels_ = kbps_ = 0;
    sine_ = false;
    bytes_ = 0;
    out_->restart();
    // Until this clock no frame starts and the request stays low, though bytes that arrive are
    // still stored.
    hold_until_ = at + clocks_of_us(cfg_.reset_ms * 1000.0);
    update_request(at);
}

void Vs1001Chip::update_request(Clock at) {
    // High while at least kRequestRoom bytes are free, no hold is pending and no fault keeps it
    // silent.
    const bool want = !silent_ && hold_until_ == kNever && kFifoBytes - count_ >= kRequestRoom;
    if (want == dreq_) return;
    dreq_ = want;
    pins_.set_device_drive(kPioDreq, true, want, at);
}

void Vs1001Chip::drop(std::size_t n) {
    // `n` must not exceed count_, which is unsigned and would wrap.
    head_ = (head_ + n) % kFifoBytes;
    count_ -= n;
}

bool Vs1001Chip::complete_frame(Frame& f) {
    for (;;) {
        // skip_ outlives the call, so a tag longer than the FIFO is thrown away piece by piece as
        // its bytes arrive.
        if (skip_) {
            const std::size_t n = std::min(skip_, count_);
            drop(n);
            skip_ -= n;
            if (skip_) return false;
        }
        // Fewer than four bytes cannot be judged as a header or a tag, so they wait.
        if (count_ < 4) return false;
        const std::uint32_t h = static_cast<std::uint32_t>(peek(0)) << 24 | static_cast<std::uint32_t>(peek(1)) << 16 |
                                static_cast<std::uint32_t>(peek(2)) << 8 | peek(3);
        // A header whose frame is not all there stays at the head of the FIFO and is parsed again
        // on the next call. On success the frame stays as well, for start_frame() to take.
        if (parse_header(h, f)) return count_ >= static_cast<std::size_t>(f.length);
        // Tags are skipped whole: their text could look like a frame header.
        if ((h >> 8) == 0x544147) {  // "TAG", the 128-byte tag at the end of a file
            skip_ = 128;
            continue;
        }
        if ((h >> 8) == 0x494433) {  // "ID3" with a ten-byte header and a syncsafe size
            if (count_ < 10) return false;
            std::size_t size = 0;
            bool syncsafe = peek(3) != 0xFF && peek(4) != 0xFF;
            for (std::size_t i = 6; i < 10; ++i) {
                syncsafe = syncsafe && !(peek(i) & 0x80);
                // Seven bits per byte: 0, 0, 2, 1 means 2 * 128 + 1 = 257, so 267 bytes are
                // skipped with the header, or 277 when the flag announces a footer.
                size = size << 7 | peek(i);
            }
            if (syncsafe) {
                skip_ = 10 + size + ((peek(5) & 0x10) ? 10 : 0);
                continue;
            }
        }
        // Neither a frame nor a tag starts here: move on by one byte and look again. A malformed
        // ID3 header ends up here as well.
        drop(1);
    }
}

void Vs1001Chip::try_start(Clock at, bool chained) {
    if (!playing_ && !sine_ && hold_until_ == kNever) {
        Frame f;
        if (complete_frame(f)) start_frame(f, at, chained);
    }
    // Needed even if no frame starts, because complete_frame() may have freed room by dropping
    // tags or stray bytes.
    update_request(at);
}

void Vs1001Chip::start_frame(const Frame& f, Clock at, bool chained) {
    // A gap is noted only when a later frame ends it, so running dry at the end of a stream is not
    // counted.
    if (starved_) {
        ++gaps_;
        note(format("gap: no complete frame for %.3f ms after frame %.0f",
                    static_cast<double>(at - starved_at_) * 1e3 / hz_, static_cast<double>(frames_)));
    }
    starved_ = false;

    const auto len = static_cast<std::size_t>(f.length);
    // The frame may wrap round the ring: with 100 bytes left before its end, a 417-byte frame is
    // passed as 100 bytes and 317 bytes.
    const std::size_t first = std::min(len, kFifoBytes - head_);
    out_->frame(fifo_ + head_, first, fifo_, len - first, gains(), at);
    drop(len);

    regs_[HDAT0] = static_cast<std::uint16_t>(f.header);
    regs_[HDAT1] = static_cast<std::uint16_t>(f.header >> 16);
    rate_ = f.rate;
    channels_ = f.channels;
    kbps_ = f.kbps;
    // The lowest bit is the stereo flag and the rest is the rate made even: 44100 Hz stereo gives
    // 44101, 11025 Hz mono gives 11024.
    regs_[AUDATA] = static_cast<std::uint16_t>((f.rate / 2) << 1 | (f.channels == 2 ? 1 : 0));
    ++frames_;

    // A frame that follows on directly keeps the run's origin; after a pause a new run begins at
    // `at`.
    if (!chained) {
        origin_ = at;
        run_ticks_ = 0;
    }
    frame_ticks_ = static_cast<std::uint64_t>(f.samples) * (kTicksPerSecond / static_cast<std::uint64_t>(f.rate));
    run_ticks_ += frame_ticks_;
    // Rounded from the whole run, so errors do not add up. At 10 MHz a frame of 1152 samples at
    // 44100 Hz lasts 261224.49 clocks: the first ends at 261224 and the second at 522449, where
    // adding rounded lengths would give 522448.
    frame_end_ =
        origin_ + static_cast<Clock>(std::llround(static_cast<long double>(run_ticks_) * hz_ / kTicksPerSecond));
    playing_ = true;
}

void Vs1001Chip::frame_done() {
    const Clock at = frame_end_;
    decoded_ticks_ += frame_ticks_;
    playing_ = false;
    frame_end_ = kNever;
    // The next frame starts at the clock where this one ended, which keeps the run without a seam
    // if its bytes are already there.
    try_start(at, true);
    if (!playing_) {
        starved_ = true;
        starved_at_ = at;
    }
}

// Only the low byte reaches the port: 0x1234 is taken as 0x34.
void Vs1001Chip::out16(std::uint16_t port, std::uint16_t value) { out8(port, static_cast<std::uint8_t>(value)); }

std::uint16_t Vs1001Chip::in16(std::uint16_t) { return 0xFFFF; }

void Vs1001Chip::out8(std::uint16_t port, std::uint8_t value) {
    if (port == kDataPort) take_byte(value, clock_());
}

// The data port is attached self-scheduled: a byte taken one by one may start a frame
// or the sine test, and tells the schedule so; the bulk way below starts neither.
void Vs1001Chip::take_byte(std::uint8_t value, Clock at) {
    take_one(value, at);
    schedule_.changed();
}

void Vs1001Chip::take_one(std::uint8_t value, Clock at) {
    advance_to(at);
    quiet_check(at, "data byte");
    // Counted and digested before anything else is decided, so bytes of the sine test and bytes
    // dropped at a full FIFO are included.
    ++bytes_;
    out_->digest_bytes(&value, 1);
    last8_ = last8_ << 8 | value;
    if (sine_) {
        if (last8_ == kSineEnd) {
            render_sine(at);
            sine_ = false;
            note("sine test ends");
            try_start(at, false);
        }
        return;
    }
    // A dropped byte is already in last8_, so a sine test can start even when the FIFO is full.
    if (count_ == kFifoBytes) {
        ++overflows_;
        if (overflows_ <= kLoggedViolations) note("FIFO full, byte dropped");
    } else {
        fifo_[(head_ + count_) % kFifoBytes] = value;
        ++count_;
    }
    if (sine_starts())
        start_sine(at);
    else
        try_start(at, false);
}

bool Vs1001Chip::sine_starts() const {
    const auto n = static_cast<unsigned>((last8_ >> 32) & 0xFF);
    // The 72 accepted values are nine sample rates times eight pitch steps, as start_sine() splits
    // them.
    return sine_shape(last8_) && n >= 48 && n <= 119;
}

std::size_t Vs1001Chip::out8_run(std::uint16_t port, const std::uint8_t* bytes, std::size_t n, Clock first,
                                 Clock step) {
    // The result is how many bytes were consumed, and the caller comes back for the rest. `n` must
    // be at least 1 and `step` above 0: the first byte is read without a check, and `step` is a
    // divisor.
    if (port != kDataPort) return 1;
    advance_to(first);
    // In bulk only while a frame is being decoded, so that a byte can do no more than
    // fill the FIFO: no frame can start, the FIFO has room, the interface is quiet.
    // Anything else takes the one-byte way.
    const Clock due = std::min(hold_until_, frame_end_);
    if (!playing_ || sine_ || cs_low_ || first >= due || count_ == kFifoBytes ||
        (accessed_ && first < last_end_ + quiet_clocks_)) {
        take_byte(bytes[0], first);
        return 1;
    }
    // Rounded up, to count the bytes strictly before `due`: with 10 clocks left and a step of 4,
    // three bytes fit, at 0, 4 and 8.
    std::size_t k = std::min<std::size_t>(n, (due - first + step - 1) / step);  // before the chip's next event
    const std::size_t room = kFifoBytes - count_;
    // With 8 bytes of room above kRequestRoom, nine go in and the ninth drops the request.
    // Stopping there lets update_request() stamp the pin change with that byte's own clock.
    k = std::min(k, dreq_ && room >= kRequestRoom ? room - kRequestRoom + 1
                                                  : room);  // up to the byte that drops the request
    // Up to the first byte that ends the shape of a sine test's start, if any: see below.
    const std::size_t i = sine_scan(last8_, bytes, k);
    std::uint64_t last = last8_;
    // Only the last eight bytes matter. With three taken, five older ones remain in the window.
    for (std::size_t j = i > 8 ? i - 8 : 0; j < i; ++j) last = last << 8 | bytes[j];
    const std::size_t tail = (head_ + count_) % kFifoBytes;  // room is there: k is at most what is free
    const std::size_t first_span = std::min(i, kFifoBytes - tail);
    std::memcpy(fifo_ + tail, bytes, first_span);
    std::memcpy(fifo_, bytes + first_span, i - first_span);
    count_ += i;
    out_->digest_bytes(bytes, i);
    last8_ = last;
    bytes_ += i;
    const Clock at = first + (i - 1) * step;
    advance_to(at);
    // sine_scan() stops at the shape alone, so the number in it is still checked here. If it is
    // out of range, the bytes stay in the FIFO as stream data.
    if (sine_starts()) {
        start_sine(at);
        // start_sine() has cancelled the end of the frame, an event the schedule may be waiting
        // for.
        schedule_.changed();
    } else {
        update_request(at);
    }
    return i;
}

std::size_t Vs1001Chip::sine_scan(std::uint64_t last8, const std::uint8_t* bytes, std::size_t n) {
    // The eight bytes up to the j-th: the first seven take some of the bytes before.
    const std::size_t head = std::min<std::size_t>(n, 7);
    for (std::size_t j = 0; j < head; ++j) {
        last8 = last8 << 8 | bytes[j];
        if (sine_shape(last8)) return j + 1;
    }
    // The rest lie wholly in `bytes` and begin with 0x53: only those are looked at.
    for (const std::uint8_t* p = bytes; n > 7 && p < bytes + n - 7; ++p) {
        // The search ends seven bytes before the end, so that p[7] stays inside: with n = 20 the
        // last start looked at is 12. A match at 5 returns 13.
        p = static_cast<const std::uint8_t*>(std::memchr(p, 0x53, static_cast<std::size_t>(bytes + n - 7 - p)));
        if (!p) break;
        std::uint64_t w = 0;
        for (unsigned b = 0; b < 8; ++b) w = w << 8 | p[b];
        if (sine_shape(w)) return static_cast<std::size_t>(p - bytes) + 8;
    }
    return n;
}

// --- sine test -----------------------------------------------------------------------

void Vs1001Chip::start_sine(Clock at) {
    // For example 100 gives m = 52: rate index 7, which is 12000 Hz, and step 6, so the tone is
    // 12000 * 6 / 32 = 2250 Hz.
    const unsigned m = static_cast<unsigned>((last8_ >> 32) & 0xFF) - 48;
    sine_rate_ = kSineRates[m % 9];
    sine_step_ = m / 9 + 1;
    // The tone replaces whatever was being decoded.
    playing_ = false;
    // frame_done() will not run for the frame cut off here, so its time is not added to
    // decoded_ticks_.
    frame_end_ = kNever;
    starved_ = false;
    head_ = count_ = skip_ = 0;
    sine_ = true;
    sine_origin_ = at;
    sine_done_ = 0;
    note(format("sine test: %.3f Hz at %.0f samples/s", sine_rate_ * sine_step_ / 32.0, sine_rate_));
    update_request(at);
}

void Vs1001Chip::render_sine(Clock upto) {
    if (upto <= sine_origin_) return;
    // The total since the tone began, less what is already done, so fractions are not lost between
    // calls: at 44100 Hz 44 samples are due after 1 ms and 441 after 10 ms.
    const auto due = static_cast<std::uint64_t>(static_cast<long double>(upto - sine_origin_) * sine_rate_ / hz_);
    constexpr double kTwoPi = 6.283185307179586;
    while (sine_done_ < due) {
        // Pieces of at most 4096 samples bound the buffer, however long the clock has run on.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(due - sine_done_, 4096));
        sine_buf_.resize(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            // The phase repeats every 32 samples and is taken in whole numbers, so it does not
            // drift on a long tone.
            const auto phase = static_cast<double>(((sine_done_ + i) * sine_step_) % 32);
            const auto v = static_cast<std::int16_t>(std::lround(kSineAmplitude * std::sin(kTwoPi * phase / 32.0)));
            sine_buf_[2 * i] = sine_buf_[2 * i + 1] = v;
        }
        const Clock at = sine_origin_ + static_cast<Clock>(static_cast<long double>(sine_done_) * hz_ / sine_rate_);
        out_->samples(sine_buf_.data(), n, 2, sine_rate_, gains(), at);
        sine_done_ += n;
    }
}

// --- output --------------------------------------------------------------------------

void Vs1001Chip::set_gains() {
    // The high byte is for channel 0 and the low byte for channel 1, in steps of half a decibel,
    // with 65536 as full gain: 40 is 20 dB down and gives 6554.
    const unsigned att[2] = {static_cast<unsigned>(regs_[VOL] >> 8), static_cast<unsigned>(regs_[VOL] & 0xFF)};
    for (int c = 0; c < 2; ++c)
        gain_[c] =
            att[c] == 0
                ? 65536
                : static_cast<std::int32_t>(std::lround(65536.0 * std::pow(10.0, -static_cast<double>(att[c]) / 40.0)));
}

void Vs1001Chip::capture_pcm(std::size_t max_samples) { out_->set_capture(max_samples); }

void Vs1001Chip::set_live_output(DecoderOutput::Live fn) { out_->set_live(std::move(fn)); }

void Vs1001Chip::finish() {
    if (finished_) return;
    // Set before the work, so a second call, such as the destructor's after an explicit one, does
    // nothing.
    finished_ = true;
    try {
        report_stream();
    } catch (const std::exception& e) {  // from the decoder library: finish() must not throw
        note(std::string("the last stream could not be reported: ") + e.what());
    }
    // From here on a reset can no longer call the listener.
    stream_end_ = nullptr;
    if (!out_->finish()) log_.alert("decoder", "the WAV file " + cfg_.wav + " is cut short");
    if (out_->wav_full()) {
        const auto s = static_cast<long>(out_->wav_seconds());
        char held[48];
        // Hours, minutes and seconds: 3725 becomes 1:02:05.
        std::snprintf(held, sizeof held, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
        log_.alert("decoder", "the WAV file " + cfg_.wav +
                                  " is full at 4 GiB, the most a WAV file holds: it has the first " + held +
                                  " of the run, not the rest");
    }
}

// --- faults --------------------------------------------------------------------------

bool Vs1001Chip::inject_fault(std::string_view what) {
    const Clock now = clock_();
    // What was due before the fault happens first, at its own clock and in the state without the
    // fault.
    advance_to(now);
    schedule_.changed();
    if (what == "decoder-reset") {
        note("fault decoder-reset: the chip resets itself");
        software_reset(now, 0);
        return true;
    }
    if (what == "decoder-silent") {
        note("fault decoder-silent: the data request stays low from now on");
        // A reset does not clear this flag, so the request stays low through later resets too.
        // Bytes written in spite of it are still taken and decoded.
        silent_ = true;
        update_request(now);
        return true;
    }
    // The name is not one of this chip's faults.
    return false;
}

}  // namespace board
