// The processor's I/O space: device models claim port ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/core/clock.h"
#include "board/core/schedule.h"

namespace board {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual std::uint16_t in16(std::uint16_t port) = 0;
    virtual void out16(std::uint16_t port, std::uint16_t value) = 0;
    virtual std::uint8_t in8(std::uint16_t port) { return static_cast<std::uint8_t>(in16(port)); }
    virtual void out8(std::uint16_t port, std::uint8_t value) { out16(port, value); }
    // Byte writes as a DMA channel makes them to a fixed port, the i-th at clock
    // first + i * step: the device takes the first and as many more as it can without
    // its request or any other line changing, and says how many it took. The plain
    // way takes one; a device fed in bulk overrides it.
    virtual std::size_t out8_run(std::uint16_t port, const std::uint8_t* bytes, std::size_t /*n*/, Clock /*first*/,
                                 Clock /*step*/) {
        out8(port, bytes[0]);
        return 1;
    }
};

class IoBus {
public:
    // Every access may move a device's events, so each one tells the schedule, unless
    // the device is attached as `self_scheduled` and tells it itself where it must.
    void set_schedule(Schedule* s) { schedule_ = s; }
    // A later attachment shadows earlier ones where they overlap: a probe in front of a model.
    void attach(std::uint16_t first, std::uint16_t last, PortDevice* dev, bool self_scheduled = false);
    // The range just attached, self-scheduled and reaching to the top of the space, is
    // reached by the board's own direct path (no search, no virtual call) for as long
    // as nothing is attached in front of it.
    void make_direct() {
        const Range& r = ranges_.back();
        if (r.self_scheduled && r.last == 0xFFFF) direct_from_ = r.first;
    }
    bool direct(std::uint16_t port) const { return port >= direct_from_; }

    // Unclaimed ports read as a floating bus (all ones) and swallow writes.
    std::uint16_t in16(std::uint16_t port) {
        const Range* r = find(port);
        if (!r) return 0xFFFF;
        if (r->self_scheduled) return r->dev->in16(port);
        const std::uint16_t v = r->dev->in16(port);
        changed();
        return v;
    }
    void out16(std::uint16_t port, std::uint16_t value) {
        const Range* r = find(port);
        if (!r) return;
        if (r->self_scheduled) return r->dev->out16(port, value);
        r->dev->out16(port, value);
        changed();
    }
    std::uint8_t in8(std::uint16_t port) {
        const Range* r = find(port);
        if (!r) return 0xFF;
        if (r->self_scheduled) return r->dev->in8(port);
        const std::uint8_t v = r->dev->in8(port);
        changed();
        return v;
    }
    void out8(std::uint16_t port, std::uint8_t value) {
        const Range* r = find(port);
        if (!r) return;
        if (r->self_scheduled) return r->dev->out8(port, value);
        r->dev->out8(port, value);
        changed();
    }
    std::size_t out8_run(std::uint16_t port, const std::uint8_t* bytes, std::size_t n, Clock first, Clock step) {
        const Range* r = find(port);
        if (!r) return n;  // nobody listens: the run is written away
        const bool tell = !r->self_scheduled;
        const std::size_t k = r->dev->out8_run(port, bytes, n, first, step);
        if (tell) changed();
        return k;
    }

private:
    struct Range {
        std::uint16_t first, last;
        PortDevice* dev;
        bool self_scheduled;
    };
    static constexpr std::uint32_t kNoPort = 0x10000;

    const Range* find(std::uint16_t port) const {
        // Bit-banged pins hit one register again and again.
        if (port == last_port_) return last_;
        return search(port);
    }
    const Range* search(std::uint16_t port) const;
    void changed() {
        if (schedule_) schedule_->changed();
    }

    std::vector<Range> ranges_;
    mutable std::uint32_t last_port_ = kNoPort;
    mutable const Range* last_ = nullptr;
    Schedule* schedule_ = nullptr;
    std::uint32_t direct_from_ = kNoPort;
};

}  // namespace board
