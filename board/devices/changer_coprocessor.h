// The changer co-processor: the device between the player and the radio's Unilink bus,
// holding the register bank through which the two exchange status and commands.
//
// Modelled at the pins. It watches the player's transmit pin, takes a falling edge from
// idle as a start bit and samples each bit in its middle at its own bit clock (the
// processor clock / 245 unless its clock is off), checking the start bit half a bit in
// and the stop bit after the ninth. Each 9-bit request is answered on the player's
// receive pin as an 8-bit frame, a set latency after the stop bit's sample:
//   ninth bit 1, bit 7 set     read request: the register's value (0xFF: a command
//                              that wants no answer, so register 127 is not readable)
//   ninth bit 1, bit 7 clear   a write's register number: echoed, the write opened
//   ninth bit 0                the open write's value: stored and echoed; without an
//                              open write the byte is ignored
// The bank persists across runs in a state file (see ChangerConfig::state_file).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "board/core/clock.h"
#include "board/core/device.h"
#include "board/host/events.h"
#include "board/core/pins.h"
#include "board/core/schedule.h"
#include "contract/platform.h"

namespace board {

struct ChangerConfig {
    double clock_error_percent = 0;  // its bit period against processor clock / 245; + is slower
    double latency_bits = 0.5;       // from a request's stop-bit sample to the answer, in its bit times
    std::uint64_t seed = 1;          // of the bit errors of the noisy fault
    double noise_rate = 0.01;        // while noisy: the chance of each bit to flip, either way
    std::string fault;               // from the start: silent, noisy, slow or bad-readback; "" none
    // A small fixed-size text file, its first line "kardo changer registers 1" (what it
    // is, and its version), replaced whole (a file of its own, synced, renamed over the
    // old one) when registers changed, at most once per second of virtual time and of
    // the host's (save_wall_ms), and at the end of the run. A link is saved through to
    // its target. Held for the run by a lock on FILE.lock beside it (the lock file stays,
    // so that no rename or removal ever parts two runs onto two locks). Missing or empty:
    // all registers 0; a bank of ours damaged: reported, kept as FILE.damaged (or
    // .damaged.1 to .9, never over an earlier copy), all 0. "": none.
    std::string state_file;
    unsigned save_wall_ms = 1000;
    bool log_transactions = false;  // one event-log line per completed transaction
};

class ChangerCoprocessor : public Device, public PinListener {
public:
    static constexpr unsigned kPioRx = contract::pio::kSuartRx;  // the player's RxD: driven by the co-processor
    static constexpr unsigned kPioTx = contract::pio::kSuartTx;  // the player's TxD: sampled by the co-processor
    static constexpr unsigned kRegisters = 128;
    static constexpr double kClocksPerBit = 245.0;
    static constexpr double kSlowLatencyBits = 100.0;  // the slow fault: after the player's wait
    static constexpr std::uint8_t kCommandNoAnswer = 0xFF;

    // A damaged state file is reported in the event log and on standard error, one line.
    // One that cannot be used throws std::runtime_error, one line, and is left as it is:
    // see state_file_problem.
    // `now` is the board's clock: the radio's changes and the saves are stamped with it
    // (or with the latest clock the device was stepped to, where that is later).
    ChangerCoprocessor(Pins& pins, EventLog& log, Schedule& schedule, const Clock& now, double hz, ChangerConfig cfg);
    ~ChangerCoprocessor() override;
    ChangerCoprocessor(const ChangerCoprocessor&) = delete;
    ChangerCoprocessor& operator=(const ChangerCoprocessor&) = delete;

    // Why a run cannot take `path` as its state file, one line naming it, or "": it cannot
    // be read, it is no state file (or one of a later version), its damaged copy has no
    // free name, or another run holds it. Makes nothing but the lock file, and only for a
    // file that can be used; holds no lock after it returns.
    static std::string state_file_problem(const std::string& path);

    // Device
    void advance_to(Clock now) override;
    Clock next_event() const override { return next_; }
    void finish() override;  // saves the bank

    // PinListener: the player's TxD. Attach it self-scheduled: it tells the schedule.
    void pin_changed(unsigned pio, bool level, Clock at) override;

    // --- the radio's side, the scenario and tests ------------------------------------
    // The bank as it is now; r below 128 (others read 0 and are not written).
    std::uint8_t reg(unsigned r) const { return r < kRegisters ? regs_[r] : 0; }
    // The radio's side sets a register (a command of the radio, a scenario's `radio reg`).
    void set_reg(unsigned r, std::uint8_t v);
    // Every register the player wrote over the link (several listeners). `at` is the
    // clock of the value byte's stop-bit sample; the call comes when the co-processor acts
    // on that frame, at the latest when its echo starts, from inside the board's step.
    using WriteListener = std::function<void(unsigned reg, std::uint8_t value, Clock at)>;
    void on_player_write(WriteListener fn) { write_listeners_.push_back(std::move(fn)); }

    // Faults: "silent" (hears nothing, answers nothing), "noisy" (bit errors at the set
    // rate, both ways), "slow" (answers after the player's wait), "bad-readback" (echoes
    // and stores, but read answers are wrong and never twice the same), "ok" (none).
    // Returns false for another name. Logged in the event log.
    bool set_fault(std::string_view mode);
    const std::string& fault() const { return fault_; }

    // The bank to the state file now (also done on its own, see ChangerConfig).
    void save();
    std::uint64_t saves() const { return saves_; }

    // Tuning and observation for tests.
    double bit_clocks() const { return bit_; }
    void set_latency_clocks(Clock clocks) {
        latency_clocks_ = clocks;
        renext();
        schedule_.changed();
    }
    // Overrides the answer to a request: gets the request and the answer the wire rules
    // give (-1: none), returns the byte to send or -1 for none.
    struct Request {
        Clock start;  // the start bit's falling edge
        std::uint8_t byte;
        bool ninth;
    };
    using AnswerHook = std::function<int(const Request&, int answer)>;
    void set_answer_hook(AnswerHook fn) {
        hook_ = std::move(fn);
        renext();
        schedule_.changed();
    }
    // Kept only while recording: every sampling instant with the level taken, and every
    // request received. The samples of a frame are taken when the co-processor acts on
    // it (at its answer, or its last sample when none is due), each with its own clock.
    struct Sample {
        Clock at;
        bool level;
    };
    void record(bool on) { recording_ = on; }
    const std::vector<Sample>& samples() const { return samples_; }
    const std::vector<Request>& requests() const { return requests_; }

    std::uint64_t request_count() const { return request_count_; }
    std::uint64_t answer_count() const { return answer_count_; }
    std::uint64_t commands() const { return commands_; }          // 0xFF requests
    std::uint64_t false_starts() const { return false_starts_; }  // start bit gone at its middle
    std::uint64_t framing_errors() const { return framing_errors_; }

private:
    static constexpr unsigned kSamples = 11;  // start, eight data bits, ninth, stop
    static constexpr std::size_t kEdgeRing = 64;
    static constexpr double kBurstGapBits = 10;  // a longer pause between requests: another try

    struct Edge {
        Clock at;
        bool level;
    };
    enum class Kind { None, Read, Write };
    enum class Fault { None, Silent, Noisy, Slow, BadReadback };

    void renext();  // next_ from the state
    Clock frame_event() const;
    Clock latency_clocks() const;
    void take_samples(Clock upto);
    void begin_frame(Clock at);
    void frame_done(Clock at);
    int answer_to(const Request& r);
    void queue_answer(std::uint8_t byte, Clock at);
    bool noise();
    void track(const Request& r, int answer);
    void complete(const char* what, unsigned reg, std::uint8_t value);
    void changed_bank(Clock at);
    void load();
    void keep_damaged(const std::string& why);
    void save_when_due(Clock now);
    void note(std::string_view what) { log_.add("changer", what); }

    Pins& pins_;
    EventLog& log_;
    Schedule& schedule_;
    const Clock& now_;
    double hz_;
    ChangerConfig cfg_;
    double bit_;                   // clocks per bit of its own clock
    Clock latency_clocks_;         // from a request's last sample to its answer
    Clock slow_clocks_;            // the same for the slow fault
    Clock rx_off_[kSamples] = {};  // sampling instants after the start edge
    Clock tx_off_[11] = {};        // bit boundaries of an answer after its start, the last its end
    std::string fault_;
    Fault fault_kind_ = Fault::None;

    std::uint8_t regs_[kRegisters] = {};
    int open_write_ = -1;  // register of a write whose value byte is awaited
    unsigned readbacks_ = 0;

    // Receiver: the samples of the frame under way are taken lazily, at the next edge of
    // the line or at the frame's last sample, with the level the line had at each.
    bool line_ = true;
    bool rx_busy_ = false;
    Clock rx_start_ = 0;
    Clock rx_at_[kSamples] = {};
    unsigned rx_next_ = 0;
    std::uint16_t rx_bits_ = 0;

    // Transmitter: the edges of the answers queued, in time order.
    Edge edges_[kEdgeRing] = {};
    std::size_t edge_head_ = 0, edge_count_ = 0;
    bool tx_level_ = true;  // after the last queued edge
    Clock tx_free_ = 0;     // end of the last queued frame's stop bit

    Clock next_ = kNever;
    std::uint64_t rng_;
    AnswerHook hook_;
    std::vector<WriteListener> write_listeners_;

    // Transactions as the co-processor sees them, for the event log.
    Kind kind_ = Kind::None;
    unsigned t_reg_ = 0;
    std::uint8_t t_value_ = 0;
    unsigned t_tries_ = 0, t_agree_ = 0;
    bool t_readback_ = false;
    Clock last_exchange_ = 0;

    // State file.
    std::string target_;  // where saves land: the state file with its links followed
    int lock_fd_ = -1;    // FILE.lock beside target_, locked for the run
    bool dirty_ = false;
    bool must_write_ = false;  // missing or damaged: written at the end whatever happens
    Clock save_at_ = kNever;
    Clock last_save_ = 0;
    std::chrono::steady_clock::time_point last_save_wall_{};
    Clock seen_ = 0;  // the latest clock the device was told of
    std::uint64_t saves_ = 0;
    bool save_failed_ = false;

    bool recording_ = false;
    std::vector<Sample> samples_;
    std::vector<Request> requests_;
    std::uint64_t request_count_ = 0, answer_count_ = 0, commands_ = 0, false_starts_ = 0, framing_errors_ = 0;
};

}  // namespace board
