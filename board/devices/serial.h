// Serial port 0 as the FOSSIL driver offers it: a receive and a transmit queue of
// 1024 bytes each, and the line behind them at its rate and format. On the line: a peer
// model (the phone), a pseudo-terminal, a host serial device, the script, or nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "board/core/clock.h"
#include "board/core/device.h"

namespace board {

class EventLog;
class Schedule;

// Rate and frame of the line. The SC12 starts its external port at 19200 8N1.
struct LineFormat {
    std::uint32_t baud = 19200;
    std::uint8_t bits = 8;
    char parity = 'N';  // N, O or E
    std::uint8_t stop = 1;

    unsigned frame_bits() const { return 1u + bits + (parity == 'N' ? 0u : 1u) + stop; }
    std::string text() const;  // "19200 8N1"
    bool operator==(const LineFormat&) const = default;
};

// What is cabled to the port, as the port sees it: each byte the port sends arrives
// when its stop bit has gone, at clock `at`, in the line format the port sends with.
class SerialPeer {
public:
    virtual ~SerialPeer() = default;
    virtual void from_port(std::uint8_t b, Clock at, const LineFormat& f) = 0;
};

class SerialPort : public Device {
public:
    static constexpr std::size_t kQueue = 1024;    // the driver's queue each way
    static constexpr std::size_t kWire = 4096;     // bytes a peer may have on their way
    static constexpr std::size_t kHostOut = 4096;  // bytes the host side has not taken yet

    enum class Backend { None, Peer, Pty, Device, Script };

    // device: "none", "peer" (attach() follows), "pty", "script" (bytes come only from
    // the script's lines) or a host device path. Throws
    // std::runtime_error when it cannot be opened.
    SerialPort(const std::string& device, EventLog& log, Schedule& schedule, const Clock& now, double hz);
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    Backend backend() const { return backend_; }
    const std::string& name() const { return name_; }
    void attach(SerialPeer* peer) { peer_ = peer; }

    // --- the driver's side ---
    // Moves what the program sent on to a host pseudo-terminal or device.
    void poll_host();
    // Whether the far end is the host's (a pseudo-terminal, a device), and what it has
    // sent since, without blocking: the board takes it at its steps (send() it).
    bool has_host_line() const { return fd_ >= 0; }
    std::string take_host_input();
    bool tx_full() const { return tx_.size() >= kQueue; }
    void put(std::uint8_t b);  // only while !tx_full()
    int peek() const { return rx_.empty() ? -1 : rx_.front(); }
    int get();
    std::size_t rx_count() const { return rx_.size(); }
    std::size_t tx_count() const { return tx_.size(); }
    // Whether a byte can still come: something is cabled.
    bool can_receive() const { return backend_ != Backend::None; }
    void set_format(const LineFormat& f);
    const LineFormat& format() const { return format_; }
    Clock frame_clocks() const;

    // --- the line's side ---
    // Bytes a peer sends, the first starting no earlier than `not_before`, each after
    // the one before at the line's rate. Returns how many found room on the wire.
    std::size_t send(std::string_view bytes, Clock not_before);
    // A byte that has arrived just now, from a line that keeps its own time.
    void receive(std::uint8_t b);
    std::uint64_t overruns() const { return overruns_; }

    // Device
    void advance_to(Clock now) override;
    Clock next_event() const override;

private:
    void deliver(std::uint8_t b, Clock at);

    struct OnWire {
        std::uint8_t b;
        Clock lands;
    };

    Backend backend_ = Backend::None;
    std::string name_;
    EventLog& log_;
    Schedule& schedule_;
    const Clock& now_;
    double hz_;
    SerialPeer* peer_ = nullptr;
    int fd_ = -1, slave_fd_ = -1;
    LineFormat format_;
    std::deque<std::uint8_t> rx_, tx_, host_out_;
    std::deque<OnWire> wire_;
    Clock tx_done_ = 0;    // when the byte at the head of tx_ has left
    Clock wire_last_ = 0;  // when the last byte on the wire lands
    std::uint64_t overruns_ = 0, host_dropped_ = 0;
    bool overrunning_ = false, host_dropping_ = false;
};

}  // namespace board
