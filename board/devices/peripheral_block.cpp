#include "board/devices/peripheral_block.h"

#include <algorithm>
#include <bit>

namespace board {

namespace {

constexpr std::uint32_t kAddrMask = 0xFFFFF;  // 20 address bits

std::uint32_t stepped(std::uint32_t a, bool inc, bool dec, bool word) {
    const std::uint32_t n = word ? 2 : 1;
    if (inc == dec) return a;  // neither, or both: the pointer stays
    return (inc ? a + n : a - n) & kAddrMask;
}

}  // namespace

PeripheralBlock::PeripheralBlock(const Clock& now, Pins& pins, IoBus& io, PhysicalMemory& memory,
                                 InterruptController& irq, Schedule& schedule)
    : now_(now), pins_(pins), io_(io), mem_(memory), irq_(irq), schedule_(schedule) {
    // The processor leaves its DMA request pins as inputs with pull after reset, so no
    // channel sees a request before the program connects the pin.
    dir_[0] = static_cast<std::uint16_t>((1u << kDrqPio[0]) | (1u << kDrqPio[1]));
    Pins& p = pins_;
    for (unsigned ch = 0; ch < 2; ++ch) {
        p.listen(kDrqPio[ch], this);
        ch_[ch].drq = p.level(kDrqPio[ch]);
    }
    rerequest();
}

// --- DMA -------------------------------------------------------------------------

Clock PeripheralBlock::unit_clocks(unsigned ch) const {
    return (ch_[ch].con & kSyncMask) == kSyncDst ? kUnitClocks + kDestSyncExtra : kUnitClocks;
}

void PeripheralBlock::move_unit(Channel& c) {
    PhysicalMemory& mem = mem_;
    IoBus& io = io_;
    const bool word = c.con & kWord;
    std::uint16_t v;
    if (c.con & kSrcMem)
        v = word ? static_cast<std::uint16_t>(mem.read8(c.src) | (mem.read8((c.src + 1) & kAddrMask) << 8))
                 : mem.read8(c.src);
    else
        v = word ? io.in16(static_cast<std::uint16_t>(c.src)) : io.in8(static_cast<std::uint16_t>(c.src));
    if (c.con & kDstMem) {
        mem.write8(c.dst, static_cast<std::uint8_t>(v));
        if (word) mem.write8((c.dst + 1) & kAddrMask, static_cast<std::uint8_t>(v >> 8));
    } else if (word) {
        io.out16(static_cast<std::uint16_t>(c.dst), v);
    } else {
        io.out8(static_cast<std::uint16_t>(c.dst), static_cast<std::uint8_t>(v));
    }
    c.src = stepped(c.src, c.con & kSrcInc, c.con & kSrcDec, word);
    c.dst = stepped(c.dst, c.con & kDstInc, c.con & kDstDec, word);
}

bool PeripheralBlock::streams_to_port(const Channel& c) {
    // Bytes from memory, source counting up, to one I/O port: the decoder feed.
    return (c.con & (kWord | kSrcMem | kSrcInc | kSrcDec | kDstMem | kDstInc | kDstDec)) == (kSrcMem | kSrcInc);
}

void PeripheralBlock::run(unsigned ch, Clock until) {
    Channel& c = ch_[ch];
    if (until <= c.t) return;
    if (!requested(ch)) {  // the common case, asked at every step of the clock
        c.t = until;
        return;
    }
    const bool outer = !in_transfer_;
    in_transfer_ = true;
    const Clock cost = unit_clocks(ch);
    // The destination may drop its request inside the write of a unit; requested()
    // reads the level pin_changed has just stored, so each unit (or run of units the
    // destination takes at once) re-checks it.
    while (requested(ch)) {
        const Clock at = c.t + cost;
        if (at > until) {
            if (outer) in_transfer_ = false;
            return;  // the unit under way keeps its start
        }
        std::size_t units = 1;
        transfer_clock_ = at;
        if (streams_to_port(c)) {
            std::size_t n = static_cast<std::size_t>((until - c.t) / cost);
            // Up to the terminal count and to the top of the address space.
            n = std::min<std::size_t>(n, (c.con & kStopAtTc) || c.tc ? (c.tc ? c.tc : 0x10000u) : 1);
            n = std::min<std::size_t>(n, PhysicalMemory::kSize - c.src);
            units = io_.out8_run(static_cast<std::uint16_t>(c.dst), mem_.at(c.src), n, at, cost);
            c.src = (c.src + static_cast<std::uint32_t>(units)) & kAddrMask;
        } else {
            move_unit(c);
        }
        c.t += cost * units;
        transfer_clock_ = c.t;
        c.moved += units;
        c.tc = static_cast<std::uint16_t>(c.tc - units);
        if (c.tc == 0 && (c.con & kStopAtTc)) {
            c.con = static_cast<std::uint16_t>(c.con & ~kStart);
            rerequest();
            if (c.con & kIrqAtTc) irq_.raise(kDmaVector[ch]);
        }
    }
    c.t = until;  // an idle channel accumulates no progress
    if (outer) in_transfer_ = false;
}

void PeripheralBlock::stop_if_spent(Channel& c) {
    // A count already at zero is a terminal count already reached: no transfer and no
    // interrupt, rather than a wrap to 65536 units of whatever memory follows.
    if ((c.con & kStart) && (c.con & kStopAtTc) && c.tc == 0) c.con = static_cast<std::uint16_t>(c.con & ~kStart);
}

void PeripheralBlock::advance_to(Clock now) {
    if (in_transfer_ || now < stepped_) return;
    stepped_ = now;
    for (unsigned ch = 0; ch < 2; ++ch) {
        if (ch_[ch].con & kStart)
            run(ch, now);
        else
            ch_[ch].t = now;  // a stopped channel accumulates no progress
    }
}

Clock PeripheralBlock::next_event() const {
    Clock e = kNever;
    for (unsigned ch = 0; ch < 2; ++ch) {
        const Channel& c = ch_[ch];
        if ((c.con & kStopAtTc) && requested(ch)) {
            const Clock tc = c.t + unit_clocks(ch) * c.tc;
            if (tc < e) e = tc;
        }
    }
    return e;
}

void PeripheralBlock::pin_changed(unsigned pio, bool level, Clock at) {
    const unsigned ch = pio == kDrqPio[1] ? 1 : 0;
    if (!in_transfer_) run(ch, at);  // up to the edge with the level it had before
    ch_[ch].drq = level;
    rerequest();
}

Clock PeripheralBlock::transfer_clock() const { return in_transfer_ ? transfer_clock_ : now_; }

PeripheralBlock::DmaState PeripheralBlock::dma(unsigned ch) const {
    const Channel& c = ch_[ch & 1];
    return {c.src, c.dst, c.tc, c.con};
}

std::uint16_t PeripheralBlock::dma_read(unsigned ch, unsigned reg) const {
    const Channel& c = ch_[ch];
    switch (reg) {
    case 0: return static_cast<std::uint16_t>(c.src);
    case 1: return static_cast<std::uint16_t>(c.src >> 16);
    case 2: return static_cast<std::uint16_t>(c.dst);
    case 3: return static_cast<std::uint16_t>(c.dst >> 16);
    case 4: return c.tc;
    case 5: return c.con;
    default: return 0;
    }
}

void PeripheralBlock::dma_write(unsigned ch, unsigned reg, std::uint16_t value, Clock now) {
    Channel& c = ch_[ch];
    switch (reg) {
    case 0: c.src = (c.src & 0xF0000) | value; break;
    case 1: c.src = (c.src & 0xFFFF) | (static_cast<std::uint32_t>(value & 0xF) << 16); break;
    case 2: c.dst = (c.dst & 0xF0000) | value; break;
    case 3: c.dst = (c.dst & 0xFFFF) | (static_cast<std::uint32_t>(value & 0xF) << 16); break;
    case 4: c.tc = value; break;
    case 5: {
        const bool was = c.con & kStart;
        const std::uint16_t start = (value & kChangeStart) ? (value & kStart) : (c.con & kStart);
        // The change-start bit is a strobe of the write; it reads back as 0.
        c.con = static_cast<std::uint16_t>((value & ~(kChangeStart | kStart)) | start);
        if (!was && start) c.t = now;
        break;
    }
    default: break;
    }
    stop_if_spent(c);
    rerequest();
}

// --- PIO -------------------------------------------------------------------------

void PeripheralBlock::drive_pins(unsigned set, Clock now) {
    Pins& p = pins_;
    const std::uint16_t out = out_[set];
    const unsigned shift = set * 16;
    // Pin by pin in rising order, each judged after the listeners of the ones before
    // it ran, but found by mask: most writes change one pin of sixteen.
    for (unsigned i = 0; i < 16; ++i) {
        const auto driving = static_cast<std::uint16_t>(p.cpu_driving_bits() >> shift);
        const auto levels = static_cast<std::uint16_t>(p.level_bits() >> shift);
        const std::uint32_t todo = ((out ^ driving) | (out & (latch_[set] ^ levels))) & (0xFFFFu << i);
        if (!todo) return;
        i = static_cast<unsigned>(std::countr_zero(todo));
        p.set_cpu_drive(shift + i, (out >> i) & 1, (latch_[set] >> i) & 1, now);
    }
}

// --- ports -----------------------------------------------------------------------

std::uint16_t PeripheralBlock::read_register(std::uint16_t port) const {
    for (unsigned set = 0; set < 2; ++set) {
        if (port == kPioMode[set]) return mode_[set];
        if (port == kPioDir[set]) return dir_[set];
    }
    for (unsigned ch = 0; ch < 2; ++ch)
        if (port >= kDmaBase[ch] && port < kDmaBase[ch] + 12) return dma_read(ch, (port - kDmaBase[ch]) / 2);
    if (port == kEoi) return 0;  // write-only
    return regs_[(port - kFirstPort) / 2];
}

void PeripheralBlock::write_pio_control(unsigned set, std::uint16_t& reg, std::uint16_t value) {
    // As write_register below, without finding the register: the driver connects and
    // cuts the decoder's request so around every SCI frame.
    const Clock now = now_;
    if (!in_transfer_) advance_to(now);
    const bool was_busy = busy();
    const Clock was_next = next_event();
    reg = value;
    out_[set] = static_cast<std::uint16_t>(mode_[set] & ~dir_[set]);
    rerequest();  // before the pins move: a DRQ pin's listener is this block
    drive_pins(set, now);
    if ((busy() && !was_busy) || next_event() < was_next) schedule_.changed();
}

void PeripheralBlock::write_register(std::uint16_t port, std::uint16_t value) {
    const Clock now = now_;
    if (!in_transfer_) advance_to(now);
    // A mode or direction register written with what it holds changes no pin and no
    // channel (the pins follow the registers after every write): the driver rewrites
    // the untouched halves of the pairs it sets, several times per SCI access.
    for (unsigned set = 0; set < 2; ++set)
        if ((port == kPioMode[set] && value == mode_[set]) || (port == kPioDir[set] && value == dir_[set])) return;
    // The board's schedule goes wrong only when a channel starts to move data or its event
    // comes earlier; a later event it finds out at the old one. The driver connects and
    // cuts the decoder's request around every SCI frame, mostly while it is low.
    const bool was_busy = busy();
    const Clock was_next = next_event();
    apply(port, value, now);
    if ((busy() && !was_busy) || next_event() < was_next) schedule_.changed();
}

void PeripheralBlock::apply(std::uint16_t port, std::uint16_t value, Clock now) {
    for (unsigned set = 0; set < 2; ++set) {
        std::uint16_t* reg = port == kPioMode[set]   ? &mode_[set]
                             : port == kPioDir[set]  ? &dir_[set]
                             : port == kPioData[set] ? &latch_[set]
                                                     : nullptr;
        if (!reg) continue;
        *reg = value;
        out_[set] = static_cast<std::uint16_t>(mode_[set] & ~dir_[set]);
        rerequest();  // before the pins move: a DRQ pin's listener is this block
        drive_pins(set, now);
        return;
    }
    for (unsigned ch = 0; ch < 2; ++ch) {
        if (port >= kDmaBase[ch] && port < kDmaBase[ch] + 12) {
            dma_write(ch, (port - kDmaBase[ch]) / 2, value, now);
            return;
        }
    }
    if (port == kEoi) {
        if (value & 0x8000)
            irq_.eoi_nonspecific();
        else
            irq_.eoi(static_cast<std::uint8_t>(value & 0x1F));
        return;
    }
    regs_[(port - kFirstPort) / 2] = value;
}

}  // namespace board
