/*
 * Moves bytes between two in-memory queues and a host descriptor. The constructor picks the
 * backend once and leaves fd_ at -1 when nothing is connected, which poll() and the destructor
 * test. get() touches just the queue; host bytes cross when poll() runs, so a caller polls before
 * relying on the counts.
 */
#include "board/serial.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

#include "board/events.h"

namespace board {

SerialPort::SerialPort(const std::string& device, EventLog& log) : log_(log) {
    if (device.empty() || device == "none") {
        backend_ = Backend::None;
        name_ = "none";
        return;
    }
    if (device == "pty") {
        int master = -1, slave = -1;
        char path[256] = {};
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0)
            throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
        // Raw bytes: the program speaks its own line protocol.
        termios t{};
        if (tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        // Keep the slave open so the master does not see a hang-up before a peer connects.
        fd_ = master;
        // poll() loops until the host has nothing more to give or take; without O_NONBLOCK an idle
        // peer would stall the run inside read().
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        backend_ = Backend::Pty;
        name_ = path;
        log_.add("serial0", "pseudo-terminal " + name_);
        return;
    }
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        throw std::runtime_error("cannot open serial device " + device + ": " + std::strerror(errno));
    termios t{};
    if (tcgetattr(fd_, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    backend_ = Backend::Device;
    name_ = device;
    log_.add("serial0", "device " + name_);
}

SerialPort::~SerialPort() {
    if (fd_ >= 0) ::close(fd_);
}

void SerialPort::poll() {
    if (fd_ < 0) {
        tx_.clear();  // nothing is connected: the bytes leave into the void
        return;
    }
    while (!tx_.empty()) {
        std::uint8_t buf[256];
        std::size_t n = 0;
        for (; n < sizeof buf && n < tx_.size(); ++n) buf[n] = tx_[n];
        ssize_t w = ::write(fd_, buf, n);
        if (w <= 0) break;
        // A short write is normal: if 100 of 256 bytes are taken, the next pass starts at the
        // 101st.
        tx_.erase(tx_.begin(), tx_.begin() + w);
    }
    while (rx_.size() < kQueue) {
        std::uint8_t buf[256];
        // Bytes that do not fit stay with the host: with 1000 queued, room is 24.
        std::size_t room = std::min(sizeof buf, kQueue - rx_.size());
        ssize_t r = ::read(fd_, buf, room);
        if (r <= 0) break;
        rx_.insert(rx_.end(), buf, buf + r);
    }
}

// -1 means empty and cannot be mistaken for a byte, which is 0 to 255.
int SerialPort::get() {
    if (rx_.empty()) return -1;
    int b = rx_.front();
    rx_.pop_front();
    return b;
}

void SerialPort::set_rate(std::uint32_t baud) {
    baud_ = baud;
    log_.add("serial0", "rate " + std::to_string(baud));
}

void SerialPort::receive(std::uint8_t b) {
    if (rx_.size() < kQueue) rx_.push_back(b);  // a full queue loses bytes, as the driver does
}

} // namespace board
