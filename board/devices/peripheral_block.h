// The Am186ES peripheral control block at ports 0xFF00..0xFFFF: PIO pins, the two DMA
// channels, the EOI register and a plain register file for the rest (PACS, ...).
//
// DMA runs in bulk: advance_to moves every unit that fits since the last update, and
// next_event names only the terminal count, so a stream costs no event per byte.
#pragma once

#include <cassert>
#include <cstdint>

#include "board/core/clock.h"
#include "board/core/device.h"
#include "board/core/interrupts.h"
#include "board/core/iobus.h"
#include "board/core/memory.h"
#include "board/core/pins.h"
#include "board/core/schedule.h"
#include "contract/platform.h"

namespace board {

class PeripheralBlock final : public Device, public PortDevice, public PinListener {
public:
    // Transfer timing in CPU clocks.
    static constexpr Clock kUnitClocks = 8;
    static constexpr Clock kDestSyncExtra = 2;

    // Control word bits of a DMA channel.
    static constexpr std::uint16_t kDstMem = 0x8000, kDstDec = 0x4000, kDstInc = 0x2000;
    static constexpr std::uint16_t kSrcMem = 0x1000, kSrcDec = 0x0800, kSrcInc = 0x0400;
    static constexpr std::uint16_t kStopAtTc = 0x0200, kIrqAtTc = 0x0100;
    static constexpr std::uint16_t kSyncMask = 0x00C0, kSyncSrc = 0x0040, kSyncDst = 0x0080;
    static constexpr std::uint16_t kTimer2 = 0x0010, kChangeStart = 0x0004, kStart = 0x0002, kWord = 0x0001;

    static constexpr std::uint16_t kFirstPort = contract::port::kPcbFirst;
    static constexpr auto& kPioMode = contract::port::kPioMode;
    static constexpr auto& kPioDir = contract::port::kPioDir;
    static constexpr auto& kPioData = contract::port::kPioData;
    static constexpr std::uint16_t kEoi = contract::port::kEoi;
    static constexpr std::uint16_t kPacs = contract::port::kPacs;
    static constexpr auto& kDmaBase = contract::port::kDmaBase;  // SRCL SRCH DSTL DSTH TC CON
    static constexpr auto& kDrqPio = contract::pio::kDrq;
    static constexpr auto& kDmaVector = contract::vector::kDma;

    // Inside the processor: it sees the clock, drives the pins, moves data between memory
    // and the ports, and raises and acknowledges interrupts.
    PeripheralBlock(const Clock& now, Pins& pins, IoBus& io, PhysicalMemory& memory, InterruptController& irq,
                    Schedule& schedule);

    // Device
    void advance_to(Clock now) override;
    Clock next_event() const override;
    bool busy() const override { return requested(0) || requested(1); }

    // PortDevice. A byte access reaches one half of a register: the software UART
    // rewrites only the data-register byte that holds its pin. The data registers are
    // kept inline: the binding calls them directly, and the SCI is bit-banged through them.
    [[gnu::always_inline]] std::uint16_t in16(std::uint16_t port) override {
        // A read changes nothing, and a channel that is moving data is busy, so the board
        // stepped it up to now before this access: no register needs bringing up to date.
        port = static_cast<std::uint16_t>(port & ~1u);
        if (port == kPioData[1]) return read_data<1>();
        if (port == kPioData[0]) return read_data<0>();
        // The mode and direction registers too: the driver reads them back around every
        // SCI frame, to switch the decoder's DMA request.
        for (unsigned set = 0; set < 2; ++set) {
            if (port == kPioMode[set]) return mode_[set];
            if (port == kPioDir[set]) return dir_[set];
        }
        return read_register(port);
    }
    [[gnu::always_inline]] void out16(std::uint16_t port, std::uint16_t value) override { out16_at(port, value, now_); }
    // The same, `now` the board's clock: the binding has it at hand.
    [[gnu::always_inline]] void out16_at(std::uint16_t port, std::uint16_t value, Clock now) {
        // A data register only changes pins, and the pins tell the schedule for their
        // listeners. Everything else here may start, stop or connect a channel.
        port = static_cast<std::uint16_t>(port & ~1u);
        if (port == kPioData[1]) return write_data<1>(value, now);
        if (port == kPioData[0]) return write_data<0>(value, now);
        // A mode or direction register written with what it holds changes no pin and no
        // channel: the driver rewrites the untouched halves of the pairs it sets, several
        // times per SCI frame. A change goes the long way.
        for (unsigned set = 0; set < 2; ++set) {
            if (port == kPioMode[set]) return value == mode_[set] ? void() : write_pio_control(set, mode_[set], value);
            if (port == kPioDir[set]) return value == dir_[set] ? void() : write_pio_control(set, dir_[set], value);
        }
        write_register(port, value);
    }
    [[gnu::always_inline]] std::uint8_t in8(std::uint16_t port) override {
        const std::uint16_t w = in16(port);
        return static_cast<std::uint8_t>((port & 1) ? w >> 8 : w);
    }
    [[gnu::always_inline]] void out8(std::uint16_t port, std::uint8_t value) override { out8_at(port, value, now_); }
    [[gnu::always_inline]] void out8_at(std::uint16_t port, std::uint8_t value, Clock now) {
        // The other half keeps what the register holds: for a data register the latch,
        // not the pins an input reads.
        const auto word = static_cast<std::uint16_t>(port & ~1u);
        const unsigned shift = (port & 1) ? 8 : 0;
        const auto keep = static_cast<std::uint16_t>(~(0xFFu << shift));
        const auto byte = static_cast<std::uint16_t>(static_cast<unsigned>(value) << shift);
        if (word == kPioData[1]) return write_data<1>(static_cast<std::uint16_t>((latch_[1] & keep) | byte), now);
        if (word == kPioData[0]) return write_data<0>(static_cast<std::uint16_t>((latch_[0] & keep) | byte), now);
        write_register(word, static_cast<std::uint16_t>((read_register(word) & keep) | byte));
    }

    // PinListener (the DRQ pins)
    void pin_changed(unsigned pio, bool level, Clock at) override;

    // For devices and tests; none of these moves time.
    struct DmaState {
        std::uint32_t src, dst;  // 20-bit addresses (ports in the low 16 bits)
        std::uint16_t count, control;
        bool running() const { return control & kStart; }
    };
    DmaState dma(unsigned ch) const;
    // Whether the channel's DRQ pin is in its normal function and so feeds the channel.
    bool drq_connected(unsigned ch) const {
        const auto m = static_cast<std::uint16_t>(1u << kDrqPio[ch & 1]);
        return !(mode_[0] & m) && !(dir_[0] & m);
    }
    // Units the channel has moved since the board started.
    std::uint64_t units_moved(unsigned ch) const { return ch_[ch & 1].moved; }
    // During a DMA access to a device: the clock of that unit (it lies at or before the
    // board's now); otherwise the board's now. A device fed by DMA stamps its bytes with it.
    Clock transfer_clock() const;

    std::uint16_t pio_mode(unsigned set) const { return mode_[set & 1]; }
    std::uint16_t pio_dir(unsigned set) const { return dir_[set & 1]; }
    std::uint16_t pio_latch(unsigned set) const { return latch_[set & 1]; }

private:
    struct Channel {
        std::uint32_t src = 0, dst = 0;
        std::uint16_t tc = 0, con = 0;
        Clock t = 0;      // the channel is accounted up to here
        bool drq = true;  // level of its DRQ pin as last seen
        std::uint64_t moved = 0;
    };

    // The data registers, through which the SCI is bit-banged.
    template <unsigned Set>
    [[gnu::always_inline]] std::uint16_t read_data() const {
        const std::uint16_t out = out_[Set];
        const auto pins = static_cast<std::uint16_t>(pins_.level_bits() >> (Set * 16));
        return static_cast<std::uint16_t>((latch_[Set] & out) | (pins & ~out));
    }
    template <unsigned Set>
    [[gnu::always_inline]] void write_data(std::uint16_t value, Clock now) {
        // Only outputs whose latch bit flips change, in rising order as drive_pins goes.
        const auto flips = static_cast<std::uint16_t>((latch_[Set] ^ value) & out_[Set]);
        latch_[Set] = value;
        if (!flips) return;  // a bit-banged data line that keeps its level
        pins_.flip_cpu_outputs(std::uint32_t{flips} << (Set * 16), now);
    }
    // All but the data registers; `port` even.
    [[gnu::noinline]] std::uint16_t read_register(std::uint16_t port) const;
    [[gnu::noinline]] void write_register(std::uint16_t port, std::uint16_t value);
    // A new value of a PIO mode or direction register (`reg`, of `set`).
    [[gnu::noinline]] void write_pio_control(unsigned set, std::uint16_t& reg, std::uint16_t value);
    void apply(std::uint16_t port, std::uint16_t value, Clock now);
    static bool streams_to_port(const Channel& c);
    // Whether the channel moves data now: asked at every step and access of a transfer,
    // so kept, and worked out again wherever what it depends on changes.
    bool requested(unsigned ch) const {
        assert(requested_[ch] == requesting(ch));
        return requested_[ch];
    }
    void rerequest() {
        requested_[0] = requesting(0);
        requested_[1] = requesting(1);
    }
    bool requesting(unsigned ch) const {
        const Channel& c = ch_[ch];
        if (!(c.con & kStart) || (c.con & kTimer2)) return false;  // timer 2 never requests here
        switch (c.con & kSyncMask) {
        case 0: return true;
        case kSyncSrc:
        case kSyncDst: return c.drq && drq_connected(ch);
        default: return false;  // reserved synchronisation
        }
    }
    Clock unit_clocks(unsigned ch) const;
    void run(unsigned ch, Clock until);
    void move_unit(Channel& c);
    static void stop_if_spent(Channel& c);
    void dma_write(unsigned ch, unsigned reg, std::uint16_t value, Clock now);
    std::uint16_t dma_read(unsigned ch, unsigned reg) const;
    void drive_pins(unsigned set, Clock now);

    const Clock& now_;
    Pins& pins_;
    IoBus& io_;
    PhysicalMemory& mem_;
    InterruptController& irq_;
    Schedule& schedule_;
    Channel ch_[2];
    std::uint16_t mode_[2] = {0, 0};
    std::uint16_t dir_[2] = {0, 0};
    std::uint16_t out_[2] = {0, 0};  // the PIO outputs, mode & ~dir: read at every data access
    std::uint16_t latch_[2] = {0, 0};
    std::uint16_t regs_[128] = {};  // the rest of the block, word by word
    Clock stepped_ = 0;             // the block is accounted up to here
    bool requested_[2] = {false, false};
    bool in_transfer_ = false;
    Clock transfer_clock_ = 0;
};

}  // namespace board
