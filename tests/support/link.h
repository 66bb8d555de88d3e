// What passes over the changer link in a test: the player's accesses to the data-register
// byte that holds both link pins, and every edge of the two pins, with their clocks.
#pragma once

#include <cstdint>
#include <vector>

#include "board/run/board.h"
#include "board/devices/changer_coprocessor.h"

namespace testlib {

class LinkProbe : public board::PortDevice, public board::PinListener {
public:
    static constexpr std::uint16_t kPort = 0xFF7A;  // PIO 16..23: both link pins
    static constexpr unsigned kTx = board::ChangerCoprocessor::kPioTx;
    static constexpr unsigned kRx = board::ChangerCoprocessor::kPioRx;

    // Sits in front of the peripheral block for the byte's port pair, for the board's life.
    explicit LinkProbe(board::Board& b);

    struct Access {
        board::Clock at;
        bool write;
        std::uint8_t value;
    };
    struct Edge {
        board::Clock at;
        bool level;
    };
    void clear();
    const std::vector<Access>& accesses() const { return accesses_; }
    const std::vector<Edge>& edges(unsigned pio) const { return pio == kTx ? tx_ : rx_; }
    // Clocks of the accesses of one kind at or after `from`.
    std::vector<board::Clock> reads(board::Clock from = 0) const;
    std::vector<board::Clock> writes(board::Clock from = 0) const;
    // Differences between neighbours.
    static std::vector<long long> gaps(const std::vector<board::Clock>& at);
    static std::vector<board::Clock> clocks(const std::vector<Edge>& e);

    std::uint16_t in16(std::uint16_t port) override;
    void out16(std::uint16_t port, std::uint16_t value) override;
    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    void pin_changed(unsigned pio, bool level, board::Clock at) override;

private:
    board::Board& b_;
    std::vector<Access> accesses_;
    std::vector<Edge> tx_, rx_;
};

} // namespace testlib
