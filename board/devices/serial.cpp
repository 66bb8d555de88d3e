/*
 * Times a serial line on the simulated clock, between the program's queues and what is cabled. An
 * outgoing byte goes from put() into tx_, and once its frame time has run out, deliver() hands it
 * to the peer or to host_out_, which poll_host() writes to the descriptor. An incoming byte enters
 * by send(), waits in wire_ for its landing time, and moves by receive() into rx_, where get()
 * takes it. advance_to() drives both directions and next_event() gives the next due time; put()
 * and send() tell the schedule, since they can bring that time forward.
 */
#include "board/devices/serial.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

#include "board/host/events.h"
#include "board/core/schedule.h"

namespace board {

std::string LineFormat::text() const {
    return std::to_string(baud) + " " + std::to_string(bits) + parity + std::to_string(stop);
}

namespace {

// A descriptor that is no terminal fails tcgetattr() and keeps its settings.
void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

}  // namespace

SerialPort::SerialPort(const std::string& device, EventLog& log, Schedule& schedule, const Clock& now, double hz)
    : log_(log), schedule_(schedule), now_(now), hz_(hz) {
    if (device.empty() || device == "none") {
        name_ = "none";
        return;
    }
    if (device == "script") {
        // The far end is the script's: what the program sends goes nowhere, and what
        // comes is what the script's lines bring, as a session on the host's line did.
        backend_ = Backend::Script;
        name_ = "script";
        return;
    }
    if (device == "peer") {
        backend_ = Backend::Peer;
        name_ = "peer";
        return;
    }
    if (device == "pty") {
        char path[256] = {};
        if (openpty(&fd_, &slave_fd_, path, nullptr, nullptr) != 0)
            throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
        // Raw bytes: the program speaks its own line protocol. The board keeps the slave
        // open, so the master never sees a hang-up while no program is attached.
        make_raw(slave_fd_);
        // Without O_NONBLOCK a read with nothing waiting would stall the simulation in
        // take_host_input().
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        backend_ = Backend::Pty;
        name_ = path;
        log_.add("serial0", "pseudo-terminal " + name_);
        return;
    }
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error("cannot open serial device " + device + ": " + std::strerror(errno));
    make_raw(fd_);
    backend_ = Backend::Device;
    name_ = device;
    log_.add("serial0", "device " + name_);
}

SerialPort::~SerialPort() {
    if (fd_ >= 0) ::close(fd_);
    if (slave_fd_ >= 0) ::close(slave_fd_);
}

Clock SerialPort::frame_clocks() const {
    // One start bit, the data, parity and stop bits: 8N1 is 10 bits, so at 19200 baud and 19.2 MHz
    // a frame lasts 10000 clocks. The max() keeps a rate of 0 from dividing by zero.
    return static_cast<Clock>(std::llround(hz_ * format_.frame_bits() / std::max<std::uint32_t>(format_.baud, 1)));
}

void SerialPort::poll_host() {
    if (fd_ < 0) return;
    while (!host_out_.empty()) {
        std::uint8_t buf[256];
        std::size_t n = 0;
        for (; n < sizeof buf && n < host_out_.size(); ++n) buf[n] = host_out_[n];
        const ssize_t w = ::write(fd_, buf, n);
        // A full host buffer ends the loop too; what was not written stays in host_out_ for the
        // next call.
        if (w <= 0) break;
        host_out_.erase(host_out_.begin(), host_out_.begin() + w);
    }
}

std::string SerialPort::take_host_input() {
    std::string got;
    if (fd_ < 0) return got;
    // Read only what the line can carry soon: the host waits in its own buffers.
    while (wire_.size() + got.size() < 256) {
        char buf[256];
        // With 200 bytes on the wire and 20 already read, at most 36 are asked for. The loop's
        // condition keeps this difference above zero.
        const ssize_t r = ::read(fd_, buf, 256 - wire_.size() - got.size());
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

void SerialPort::put(std::uint8_t b) {
    // Only a byte that finds the queue empty starts the timer. The others get their time in
    // advance_to() when they reach the head.
    if (tx_.empty()) tx_done_ = now_ + frame_clocks();
    tx_.push_back(b);
    schedule_.changed();
}

int SerialPort::get() {
    if (rx_.empty()) return -1;
    const int b = rx_.front();
    rx_.pop_front();
    return b;
}

void SerialPort::set_format(const LineFormat& f) {
    // Bytes already on the wire and the byte now being sent keep the times worked out at the old
    // rate.
    format_ = f;
    log_.add("serial0", "line " + f.text());
}

std::size_t SerialPort::send(std::string_view bytes, Clock not_before) {
    const Clock frame = frame_clocks();
    std::size_t n = 0;
    for (; n < bytes.size() && wire_.size() < kWire; ++n) {
        // On an idle line at clock 1000 with frames of 100 clocks, three bytes land at 1100, 1200
        // and 1300.
        const Clock lands = std::max({not_before, wire_last_, now_}) + frame;
        wire_.push_back({static_cast<std::uint8_t>(bytes[n]), lands});
        wire_last_ = lands;
    }
    if (n > 0) schedule_.changed();
    return n;
}

void SerialPort::deliver(std::uint8_t b, Clock at) {
    // An attached peer goes before the descriptor: no byte reaches both.
    if (peer_) {
        peer_->from_port(b, at, format_);
        return;
    }
    if (fd_ < 0) return;  // nothing is cabled: the byte leaves into the void
    if (host_out_.size() >= kHostOut) {
        // Nobody reads the other end: the line drops what the host cannot take.
        ++host_dropped_;
        // Logged once per spell of dropping; the next byte that finds room ends the spell.
        if (!host_dropping_) log_.add("serial0", "the host side takes no more bytes, dropping them");
        host_dropping_ = true;
        return;
    }
    host_dropping_ = false;
    host_out_.push_back(b);
}

void SerialPort::receive(std::uint8_t b) {
    if (rx_.size() >= kQueue) {
        ++overruns_;
        if (!overrunning_) log_.add("serial0", "receive queue full, bytes lost");
        overrunning_ = true;
        return;
    }
    overrunning_ = false;
    rx_.push_back(b);
}

void SerialPort::advance_to(Clock now) {
    while (!tx_.empty() && tx_done_ <= now) {
        const std::uint8_t b = tx_.front();
        tx_.pop_front();
        const Clock done = tx_done_;
        // Timed from the end of the byte before, not from `now`, so a late call still gives each
        // byte its exact time. It is set before deliver(), so that a peer calling back finds the
        // queue consistent.
        if (!tx_.empty()) tx_done_ = done + frame_clocks();
        deliver(b, done);
    }
    // send() gives rising landing times, so looking at the front is enough.
    while (!wire_.empty() && wire_.front().lands <= now) {
        receive(wire_.front().b);
        wire_.pop_front();
    }
    if (fd_ >= 0 && !host_out_.empty()) poll_host();
}

Clock SerialPort::next_event() const {
    Clock t = kNever;
    if (!tx_.empty()) t = tx_done_;
    if (!wire_.empty()) t = std::min(t, wire_.front().lands);
    return t;
}

}  // namespace board
