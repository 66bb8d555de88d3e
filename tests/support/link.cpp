#include "support/link.h"

#include "board/devices/peripheral_block.h"

namespace testlib {

LinkProbe::LinkProbe(board::Board& b) : b_(b) {
    b.machine().io().attach(kPort, kPort + 1, this, true);
    b.machine().pins().listen(kTx, this);
    b.machine().pins().listen(kRx, this);
}

void LinkProbe::clear() {
    accesses_.clear();
    tx_.clear();
    rx_.clear();
}

std::vector<board::Clock> LinkProbe::reads(board::Clock from) const {
    std::vector<board::Clock> out;
    for (const auto& a : accesses_)
        if (!a.write && a.at >= from) out.push_back(a.at);
    return out;
}

std::vector<board::Clock> LinkProbe::writes(board::Clock from) const {
    std::vector<board::Clock> out;
    for (const auto& a : accesses_)
        if (a.write && a.at >= from) out.push_back(a.at);
    return out;
}

std::vector<long long> LinkProbe::gaps(const std::vector<board::Clock>& at) {
    std::vector<long long> out;
    for (std::size_t i = 1; i < at.size(); ++i) out.push_back(static_cast<long long>(at[i] - at[i - 1]));
    return out;
}

std::vector<board::Clock> LinkProbe::clocks(const std::vector<Edge>& e) {
    std::vector<board::Clock> out;
    for (const auto& x : e) out.push_back(x.at);
    return out;
}

std::uint16_t LinkProbe::in16(std::uint16_t port) {
    const std::uint16_t v = b_.peripherals().in16(port);
    accesses_.push_back({b_.machine().now(), false, static_cast<std::uint8_t>(v)});
    return v;
}

void LinkProbe::out16(std::uint16_t port, std::uint16_t value) {
    accesses_.push_back({b_.machine().now(), true, static_cast<std::uint8_t>(value)});
    b_.peripherals().out16(port, value);
}

std::uint8_t LinkProbe::in8(std::uint16_t port) {
    const std::uint8_t v = b_.peripherals().in8(port);
    accesses_.push_back({b_.machine().now(), false, v});
    return v;
}

void LinkProbe::out8(std::uint16_t port, std::uint8_t value) {
    accesses_.push_back({b_.machine().now(), true, value});
    b_.peripherals().out8(port, value);
}

void LinkProbe::pin_changed(unsigned pio, bool level, board::Clock at) {
    (pio == kTx ? tx_ : rx_).push_back({at, level});
}

} // namespace testlib
