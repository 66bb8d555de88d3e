/*
 * Two observers of the link between player and co-processor, both placed in front of the
 * peripheral block and passing each access on to it. LinkProbe logs accesses and edges with their
 * clocks. LinkView rebuilds whole exchanges: a falling edge on TxD opens one, the answer hook
 * notes what the co-processor took and sent, and the player's byte reads supply the answer it
 * sampled. A finished exchange is then judged by the transaction rules, which turn runs of
 * exchanges into accepted or failed reads and writes.
 */
#include "support/link.h"

#include <cstdio>

#include "board/devices/peripheral_block.h"

namespace testlib {

LinkProbe::LinkProbe(board::Board& b) : b_(b) {
    // The machine now calls this object for the port pair, so the in and out methods have to
    // forward to the peripheral block or the port would go dead. The object's address is
    // registered, so it must stay in place while the board runs.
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
    // Starting at 1 makes an empty or single-entry list give no gaps. Clocks 100, 345 and 590 give
    // 245 and 245.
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
    // Only the low byte is logged for a word access, since that is the byte at kPort itself.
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

// --- the player's view ---------------------------------------------------------------

namespace {

// The player's frame, counted in clocks from its start bit (the software UART's timing):
// data bit k from 245 (k + 1), the ninth bit from 2,170, the stop level at 2,430, the
// first poll for the answer within a few clocks of it.
constexpr board::Clock kDataMiddle = 345;  // data bit 0 is written at 245; bits 245 apart
// Halfway between the ninth bit's start at 2,170 and the stop level at 2,430.
constexpr board::Clock kNinthMiddle = 2300;
constexpr board::Clock kStopLevel = 2430;
constexpr board::Clock kFirstPollBy = kStopLevel + 100;
constexpr unsigned kPolls = 600;
constexpr std::uint8_t kCommand = 0xFF;  // a request for which no answer is awaited
constexpr std::uint8_t kStrobe = 63;     // written without a read-back
// The port's byte holds PIO 16 to 23, so the pin's number less 16 is its bit in the byte.
constexpr std::uint8_t kRxBit = 1u << (LinkProbe::kRx - 16);

}  // namespace

LinkView::LinkView(board::Board& b, board::ChangerCoprocessor::AnswerHook inner) : b_(b) {
    // Only TxD's edges are listened to; the answer is taken from what the player reads, so that a
    // bit it samples wrongly shows up as such.
    b.machine().io().attach(LinkProbe::kPort, LinkProbe::kPort + 1, this, true);
    b.machine().pins().listen(LinkProbe::kTx, this);
    board::ChangerCoprocessor& c = b.part<board::ChangerCoprocessor>();
    c.set_answer_hook([this, &c, inner = std::move(inner)](const board::ChangerCoprocessor::Request& r, int answer) {
        // The inner hook runs first, so the answer recorded below is the one that really goes out.
        if (inner) answer = inner(r, answer);
        // The co-processor's request must reach at least the middle of this frame's ninth bit,
        // 10.5 bit times from its own start. One that began too early belongs to something before
        // this frame and is not credited to it. Only the first match in a frame counts.
        const auto upto = r.start + static_cast<board::Clock>(10.5 * c.bit_clocks());
        if (state_ != State::Idle && !heard_any_ && upto >= t0_ + kNinthMiddle && decode()) {
            heard_any_ = true;
            cur_.heard = r.byte | (r.ninth ? 0x100 : 0);
            cur_.answered = answer;
            // With the ninth bit set, the low seven bits name the register. A plain value byte
            // names none, so it belongs to the register of the write under way, or to none if that
            // is -1.
            const int named = cur_.ninth ? cur_.sent & 0x7F : write_reg_;
            if (named >= 0) cur_.truth = c.reg(static_cast<unsigned>(named));
        }
        return answer;
    });
    c.on_player_write([this](unsigned reg, std::uint8_t value, board::Clock at) { stored(reg, value, at); });
}

bool LinkView::decode() {
    // The result is kept until the next frame starts. Callers must therefore wait until the ninth
    // bit's middle has passed, or a half-sent request would be stored as final.
    if (decoded_) return true;
    auto level = [&](board::Clock x) {
        // The level at a moment is that of the last edge up to it, which relies on the edges being
        // in time order.
        bool l = false;
        for (const auto& e : frame_)
            if (e.at <= x) l = e.level;
        return l;
    };
    std::uint8_t byte = 0;
    // Bits arrive lowest first, 245 clocks apart: bit 0 is looked at 345 clocks after the start
    // bit, bit 7 at 2,060.
    for (unsigned k = 0; k < 8; ++k)
        if (level(t0_ + kDataMiddle + 245 * k)) byte = static_cast<std::uint8_t>(byte | (1u << k));
    cur_.sent = byte;
    cur_.ninth = level(t0_ + kNinthMiddle);
    decoded_ = true;
    return true;
}

void LinkView::pin_changed(unsigned pio, bool level, board::Clock at) {
    if (pio != LinkProbe::kTx) return;
    // A falling edge inside a frame is just data; only one from the stop level on, or while idle,
    // is a new start bit. It also replaces an exchange still being polled or sampled, which is
    // then not counted.
    if (!level && (state_ == State::Idle || at >= t0_ + kStopLevel)) {
        state_ = State::Sent;
        t0_ = at;
        frame_.clear();
        decoded_ = heard_any_ = false;
        cur_ = Exchange{};
        cur_.at = at;
    }
    if (state_ == State::Sent) frame_.push_back({at, level});
}

std::uint8_t LinkView::in8(std::uint16_t port) {
    const std::uint8_t v = b_.peripherals().in8(port);
    if (port != LinkProbe::kPort) return v;
    const board::Clock now = b_.machine().now();
    const bool low = !(v & kRxBit);
    switch (state_) {
    case State::Idle: break;
    case State::Sent:
        // Reads made while the request is still being sent are not polls for an answer.
        if (now < t0_ + kStopLevel) break;
        // Not the wait of a combined call: a frame that wants no answer, or none at all.
        if (now > t0_ + kFirstPollBy || !decode() || (cur_.ninth && cur_.sent == kCommand)) {
            state_ = State::Idle;
            break;
        }
        // The read that ends the sending phase is already the first poll, so control falls through
        // and counts it.
        state_ = State::Polling;
        polls_ = 0;
        [[fallthrough]];
    case State::Polling:
        ++polls_;
        // A low level is the answer's start bit. This read only finds it; the data bits come from
        // the next eight reads.
        if (low) {
            state_ = State::Sampling;
            samples_ = 0;
            shift_ = 0;
        } else if (polls_ == kPolls) {
            done(-1);
        }
        break;
    case State::Sampling:
        // Bits come lowest first, so each enters at the top and moves down. A low, a high and six
        // lows give 0x02.
        shift_ = static_cast<std::uint8_t>((shift_ >> 1) | (low ? 0 : 0x80));
        if (++samples_ == 8) done(shift_);
        break;
    }
    return v;
}

std::uint16_t LinkView::in16(std::uint16_t port) { return b_.peripherals().in16(port); }
void LinkView::out16(std::uint16_t port, std::uint16_t value) { b_.peripherals().out16(port, value); }
void LinkView::out8(std::uint16_t port, std::uint8_t value) { b_.peripherals().out8(port, value); }

void LinkView::done(int received) {
    state_ = State::Idle;
    cur_.received = received;
    // This has to be worked out before judge() runs, because judging may change write_reg_.
    const int named = cur_.ninth ? cur_.sent & 0x7F : write_reg_;
    // If the co-processor never took the request, no hook call filled in the register's value, so
    // it is read now.
    if (!heard_any_ && named >= 0) cur_.truth = b_.part<board::ChangerCoprocessor>().reg(static_cast<unsigned>(named));
    ++counts_.exchanges;
    if (received < 0) ++counts_.timeouts;
    // A timeout counts as garbled too, on top of its own counter.
    if (received < 0 || received != cur_.answered || cur_.heard != (cur_.sent | (cur_.ninth ? 0x100 : 0)))
        ++counts_.garbled;
    judge(cur_);
}

void LinkView::judge(const Exchange& e) {
    const bool sound = e.received >= 0 && e.received == e.answered && e.heard == (e.sent | (e.ninth ? 0x100 : 0));
    if (e.ninth && (e.sent & 0x80)) {  // a read request
        const bool faithful = sound && e.answered == e.truth;
        // A read is accepted after three equal answers in a row for one register. R13 answered 5,
        // 5, 5 passes; 5, 5, 6 fails, and the 6 does not open a new try.
        const bool same = agree_ > 0 && try_[0].sent == e.sent;
        if (same && e.received == try_[0].received) {
            try_[agree_++] = e;
            try_sound_ = try_sound_ && faithful;
        } else if (same || e.received < 0) {  // the try ends; the next request begins another
            ++counts_.read_tries_failed;
            // Each answer the register's value when it was sent: the register changed.
            if (same && try_sound_ && faithful) ++counts_.register_changed;
            agree_ = 0;
            return;
        } else {
            // A request for another register also comes here and starts afresh without counting
            // the earlier run as failed.
            try_[0] = e;
            agree_ = 1;
            try_sound_ = faithful;
        }
        if (agree_ < 3) return;
        agree_ = 0;
        const Read r{e.at, static_cast<std::uint8_t>(e.sent & 0x7F), static_cast<std::uint8_t>(e.received), e.truth};
        reads_.push_back(r);
        // A wrong value is called stale if the register did hold it at the first or second answer,
        // so the register changed in the middle of the read.
        if (r.value != r.truth)
            wrong_.push_back({r, try_[0].truth == r.value || try_[1].truth == r.value, {try_[0], try_[1], try_[2]}});
        // An accepted read of the register just written settles that write: it counts as done if
        // the value matches and as a failed try if not.
        if (readback_ && r.reg == write_reg_) {
            readback_ = false;
            if (r.value == write_value_) {
                ++counts_.writes;
                if (r.truth != write_value_) ++counts_.wrong_writes;
            } else {
                ++counts_.write_tries_failed;
            }
            write_reg_ = -1;
        }
        return;
    }
    // Any frame that is not a read request breaks a run of equal answers.
    agree_ = 0;
    if (e.ninth) {                                    // a write's register
        if (readback_) ++counts_.write_tries_failed;  // its read-back never agreed
        readback_ = false;
        // The co-processor must echo the register number. Without the echo no write is open, and
        // the value byte that follows is ignored.
        write_reg_ = e.received == e.sent ? e.sent : -1;
        if (write_reg_ < 0) ++counts_.write_tries_failed;
        return;
    }
    if (write_reg_ < 0) return;  // a value byte the firmware does not send
    if (e.received != e.sent) {
        ++counts_.write_tries_failed;
        write_reg_ = -1;
        return;
    }
    write_value_ = e.sent;
    // This register has no read-back, so the echo of its value is enough to accept the write.
    if (write_reg_ == kStrobe) {
        ++counts_.writes;
        if (e.truth != e.sent) ++counts_.wrong_writes;
        write_reg_ = -1;
    } else {
        readback_ = true;
    }
}

void LinkView::stored(unsigned reg, std::uint8_t value, board::Clock at) {
    // A store is the player's own only if it falls within a value frame whose ninth bit has
    // already passed, and if both register and value match the open write. Anything else is logged
    // as stray.
    const bool meant = state_ != State::Idle && at >= t0_ + kNinthMiddle && decode() && !cur_.ninth &&
                       cur_.sent == value && write_reg_ == static_cast<int>(reg);
    if (!meant) stray_.push_back({at, static_cast<std::uint8_t>(reg), value});
}

std::string LinkView::describe(const Exchange& e) {
    char b[128];
    // R is a read request, A a write's register and V a value byte: 0x8D with the ninth bit set
    // prints as R13.
    auto req = [](int byte, bool ninth) {
        char s[16];
        if (!ninth)
            std::snprintf(s, sizeof s, "V%02X", byte & 0xFF);
        else if (byte & 0x80)
            std::snprintf(s, sizeof s, "R%d", byte & 0x7F);
        else
            std::snprintf(s, sizeof s, "A%d", byte & 0x7F);
        return std::string(s);
    };
    const std::string heard = e.heard < 0 ? "nothing" : req(e.heard & 0xFF, (e.heard & 0x100) != 0);
    char got[8], ans[8];
    // "timeout" and its terminator fill the eight bytes exactly. That format has no conversion, so
    // the extra argument is ignored.
    std::snprintf(got, sizeof got, e.received < 0 ? "timeout" : "0x%02X", e.received & 0xFF);
    std::snprintf(ans, sizeof ans, e.answered < 0 ? "none" : "0x%02X", e.answered & 0xFF);
    std::snprintf(b, sizeof b, "%s -> %s (heard %s, answered %s, register 0x%02X)", req(e.sent, e.ninth).c_str(), got,
                  heard.c_str(), ans, e.truth);
    return b;
}

}  // namespace testlib
