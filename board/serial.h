// Serial port 0 as the FOSSIL driver offers it: a receive and a transmit queue of
// 1024 bytes each, and behind them nothing, a pseudo-terminal or a host serial device.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "board/clock.h"

namespace board {

class EventLog;

class SerialPort {
public:
    static constexpr std::size_t kQueue = 1024;

    enum class Backend { None, Pty, Device };

    // device: "none", "pty" or a host device path. Throws std::runtime_error when it
    // cannot be opened.
    SerialPort(const std::string& device, EventLog& log);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    Backend backend() const { return backend_; }
    const std::string& name() const { return name_; }

    // Moves bytes between the queues and the host side; called as time goes on.
    void poll();

    bool tx_full() const { return tx_.size() >= kQueue; }
    void put(std::uint8_t b) { tx_.push_back(b); }
    int peek() const { return rx_.empty() ? -1 : rx_.front(); }
    int get();
    std::size_t rx_count() const { return rx_.size(); }
    std::size_t tx_count() const { return tx_.size(); }
    bool can_receive() const { return backend_ != Backend::None; }

    void set_rate(std::uint32_t baud);
    std::uint32_t rate() const { return baud_; }

    // Bytes arriving from the device side (peer models write here).
    void receive(std::uint8_t b);

private:
    Backend backend_ = Backend::None;
    std::string name_;
    EventLog& log_;
    int fd_ = -1;
    std::deque<std::uint8_t> rx_, tx_;
    std::uint32_t baud_ = 19200;
};

} // namespace board
