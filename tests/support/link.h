// What passes over the changer link in a test: the player's accesses to the data-register
// byte that holds both link pins, and every edge of the two pins, with their clocks.
#pragma once

#include <cstdint>
#include <string>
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

// The link as the player takes it: each request it sent (read from the edges of TxD), the
// answer it sampled while it waited (its reads of the data-register byte) or its timeout,
// and the register reads and writes that chg_ReadRegister and chg_WriteRegister accept by
// their rules, each read compared with the co-processor's register when it answered. Beside
// that, every store of the co-processor that the player did not send. Sets the
// co-processor's answer hook for the board's life: `inner`, when given, may change each
// answer as a test's own hook would; the view takes the answer that goes out.
class LinkView : public board::PortDevice, public board::PinListener {
public:
    explicit LinkView(board::Board& b, board::ChangerCoprocessor::AnswerHook inner = {});

    struct Exchange {
        board::Clock at = 0;    // the request's start bit
        std::uint8_t sent = 0;  // the request as the player sent it
        bool ninth = false;
        int heard = -1;          // the request as the co-processor took it, byte | ninth << 8; -1 none
        int answered = -1;       // what the co-processor sent; -1 none
        int received = -1;       // what the player sampled; -1 a timeout
        std::uint8_t truth = 0;  // the register the request names, when the co-processor answered
    };
    struct Read {
        board::Clock at;  // the third answer's start bit
        std::uint8_t reg, value, truth;
    };
    // A read accepted with another value than the register's: its three exchanges. Stale:
    // the value the register held at an earlier answer of the three (it changed since).
    struct WrongRead {
        Read read;
        bool stale;
        Exchange exchanges[3];
    };
    struct Store {
        board::Clock at;
        std::uint8_t reg, value;
    };
    struct Counts {
        std::uint64_t exchanges = 0;  // answered or timed out
        std::uint64_t timeouts = 0;
        // Exchanges that did not go by the wire rules: the co-processor took another
        // request than the player sent (or none), or the player another answer than it sent.
        std::uint64_t garbled = 0;
        std::uint64_t read_tries_failed = 0;
        std::uint64_t register_changed = 0;  // of them, tries whose answers were all sound
        std::uint64_t write_tries_failed = 0;
        std::uint64_t writes = 0;        // accepted
        std::uint64_t wrong_writes = 0;  // accepted while the register held another value
    };

    const Counts& counts() const { return counts_; }
    const std::vector<Read>& reads() const { return reads_; }  // every accepted read
    const std::vector<WrongRead>& wrong_reads() const { return wrong_; }
    const std::vector<Store>& stray_stores() const { return stray_; }
    // One line: "R13 -> 0x00 (heard R15, answered 0x00, register 0x05)".
    static std::string describe(const Exchange& e);

    std::uint16_t in16(std::uint16_t port) override;
    void out16(std::uint16_t port, std::uint16_t value) override;
    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    void pin_changed(unsigned pio, bool level, board::Clock at) override;

private:
    enum class State { Idle, Sent, Polling, Sampling };
    bool decode();  // the request of the frame under way, once its bits are on the line
    void done(int received);
    void judge(const Exchange& e);
    void stored(unsigned reg, std::uint8_t value, board::Clock at);

    board::Board& b_;
    State state_ = State::Idle;
    board::Clock t0_ = 0;
    std::vector<LinkProbe::Edge> frame_;  // TxD's edges since the frame's start bit
    bool decoded_ = false;
    bool heard_any_ = false;
    Exchange cur_;
    unsigned polls_ = 0, samples_ = 0;
    std::uint8_t shift_ = 0;

    // The transactions' rules, as the firmware applies them.
    Exchange try_[3];
    unsigned agree_ = 0;
    bool try_sound_ = true;
    int write_reg_ = -1;    // a write whose register was echoed
    int write_value_ = -1;  // ... and its value too: the read-back follows
    bool readback_ = false;

    Counts counts_;
    std::vector<Read> reads_;
    std::vector<WrongRead> wrong_;
    std::vector<Store> stray_;
};

}  // namespace testlib
