/*
 * Routes each port access to the newest device range that covers the port, remembering the last
 * match, and counts accesses whether or not a device answers.
 */
#include "board/iobus.h"

namespace board {

void IoBus::attach(std::uint16_t first, std::uint16_t last, PortDevice* dev) {
    ranges_.push_back({first, last, dev});
    last_dev_ = nullptr;  // a new range may shadow the one remembered
}

PortDevice* IoBus::find(std::uint16_t port) const {
    // Bit-banged pins hit one register again and again.
    if (port == last_port_ && last_dev_) return last_dev_;
    // Searched from the newest range back, so a later attachment wins: with 0x00-0xFF attached
    // first and 0x40-0x4F second, port 0x45 goes to the second and 0x50 to the first.
    for (auto r = ranges_.rbegin(); r != ranges_.rend(); ++r) {
        if (port >= r->first && port <= r->last) {
            last_port_ = port;
            last_dev_ = r->dev;
            return r->dev;
        }
    }
    return nullptr;
}

std::uint16_t IoBus::in16(std::uint16_t port) {
    ++accesses_;
    PortDevice* d = find(port);
    return d ? d->in16(port) : 0xFFFF;
}

void IoBus::out16(std::uint16_t port, std::uint16_t value) {
    ++accesses_;
    if (PortDevice* d = find(port)) d->out16(port, value);
}

std::uint8_t IoBus::in8(std::uint16_t port) {
    ++accesses_;
    PortDevice* d = find(port);
    return d ? d->in8(port) : 0xFF;
}

void IoBus::out8(std::uint16_t port, std::uint8_t value) {
    ++accesses_;
    if (PortDevice* d = find(port)) d->out8(port, value);
}

} // namespace board
