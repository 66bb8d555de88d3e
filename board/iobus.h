// The processor's I/O space: device models claim port ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/clock.h"

#include "board/schedule.h"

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
    virtual std::size_t out8_run(std::uint16_t port, const std::uint8_t* bytes, std::size_t n, Clock first,
                                 Clock step) {
        (void)n;
        (void)first;
        (void)step;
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

    // Unclaimed ports read as a floating bus (all ones) and swallow writes.
    std::uint16_t in16(std::uint16_t port) {
        ++accesses_;
        const Range* r = find(port);
        if (!r) return 0xFFFF;
        const Access a(*this, *r);
        return r->dev->in16(port);
    }
    void out16(std::uint16_t port, std::uint16_t value) {
        ++accesses_;
        if (const Range* r = find(port)) {
            const Access a(*this, *r);
            r->dev->out16(port, value);
        }
    }
    std::uint8_t in8(std::uint16_t port) {
        ++accesses_;
        const Range* r = find(port);
        if (!r) return 0xFF;
        const Access a(*this, *r);
        return r->dev->in8(port);
    }
    void out8(std::uint16_t port, std::uint8_t value) {
        ++accesses_;
        if (const Range* r = find(port)) {
            const Access a(*this, *r);
            r->dev->out8(port, value);
        }
    }

    std::size_t out8_run(std::uint16_t port, const std::uint8_t* bytes, std::size_t n, Clock first, Clock step) {
        if (const Range* r = find(port)) {
            const Access a(*this, *r);
            const std::size_t k = r->dev->out8_run(port, bytes, n, first, step);
            accesses_ += k;
            return k;
        }
        accesses_ += n;
        return n;  // nobody listens: the run is written away
    }

    std::uint64_t accesses() const { return accesses_; }

private:
    struct Range {
        std::uint16_t first, last;
        PortDevice* dev;
        bool self_scheduled;
    };
    const Range* find(std::uint16_t port) const {
        // Bit-banged pins hit one register again and again.
        if (port == last_port_ && last_) return last_;
        return search(port);
    }
    const Range* search(std::uint16_t port) const;
    // Tells the schedule once the device is done with the access; the range's flag is
    // taken first, as a device may attach another range meanwhile.
    class Access {
    public:
        Access(IoBus& bus, const Range& r) : bus_(bus), tell_(!r.self_scheduled) {}
        ~Access() {
            if (tell_ && bus_.schedule_) bus_.schedule_->changed();
        }
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

    private:
        IoBus& bus_;
        bool tell_;
    };

    std::vector<Range> ranges_;
    mutable std::uint16_t last_port_ = 0;
    mutable const Range* last_ = nullptr;
    std::uint64_t accesses_ = 0;
    Schedule* schedule_ = nullptr;
};

} // namespace board
