// The processor's I/O space: device models claim port ranges.
#pragma once

#include <cstdint>
#include <vector>

namespace board {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual std::uint16_t in16(std::uint16_t port) = 0;
    virtual void out16(std::uint16_t port, std::uint16_t value) = 0;
    virtual std::uint8_t in8(std::uint16_t port) { return static_cast<std::uint8_t>(in16(port)); }
    virtual void out8(std::uint16_t port, std::uint8_t value) { out16(port, value); }
};

class IoBus {
public:
    // A later attachment shadows earlier ones where they overlap: a probe in front of a model.
    void attach(std::uint16_t first, std::uint16_t last, PortDevice* dev);

    // Unclaimed ports read as a floating bus (all ones) and swallow writes.
    std::uint16_t in16(std::uint16_t port);
    void out16(std::uint16_t port, std::uint16_t value);
    std::uint8_t in8(std::uint16_t port);
    void out8(std::uint16_t port, std::uint8_t value);

    std::uint64_t accesses() const { return accesses_; }

private:
    struct Range {
        std::uint16_t first, last;
        PortDevice* dev;
    };
    PortDevice* find(std::uint16_t port) const;

    std::vector<Range> ranges_;
    mutable std::uint16_t last_port_ = 0;
    mutable PortDevice* last_dev_ = nullptr;
    std::uint64_t accesses_ = 0;
};

} // namespace board
