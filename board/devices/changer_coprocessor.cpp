#include "board/devices/changer_coprocessor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace board {

namespace {

constexpr double kSaveIntervalSeconds = 1.0;
// The state file's first line: what it is, then its version. A later version's bank may
// not be read as this one's, nor written over.
constexpr std::string_view kHeader = "kardo changer registers ";
constexpr unsigned long kVersion = 1;
constexpr std::size_t kStateBytes = 26 + 8 * 48 + 15;  // header, 8 lines of 16, check line
constexpr unsigned kDamagedNames = 10;                 // FILE.damaged, then .damaged.1 to .9
constexpr unsigned kRegStrobe = 63;

std::uint32_t fnv32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

std::string bank_text(const std::uint8_t* regs, unsigned n) {
    std::string s = std::string(kHeader) + std::to_string(kVersion) + "\n";
    char b[16];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X%c", regs[i], i % 16 == 15 ? '\n' : ' ');
        s += b;
    }
    std::snprintf(b, sizeof b, "check %08X\n", fnv32(regs, n));
    return s + b;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bank of a file of this version and size, its header already read.
bool parse_bank(const std::string& t, std::uint8_t* out, unsigned n, std::string& why) {
    std::uint8_t bank[256] = {};
    std::size_t p = kHeader.size() + 2;
    for (unsigned i = 0; i < n; ++i, p += 3) {
        const int hi = hex_digit(t[p]), lo = hex_digit(t[p + 1]);
        const char sep = i % 16 == 15 ? '\n' : ' ';
        if (hi < 0 || lo < 0 || t[p + 2] != sep) {
            why = "register " + std::to_string(i) + " unreadable";
            return false;
        }
        bank[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    char check[16];
    std::snprintf(check, sizeof check, "check %08X\n", fnv32(bank, n));
    if (t.compare(p, std::string::npos, check) != 0) {
        why = "check sum wrong";
        return false;
    }
    std::memcpy(out, bank, n);
    return true;
}

std::string quoted(const std::string& p) { return "\"" + p + "\""; }

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error("--changer-state: " + what); }

// Where the state file's bytes are: its links followed, one whose target does not exist
// yet included. A loop is left for the open to report.
std::string link_target(std::string p) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::error_code ec;
        const std::filesystem::path to = std::filesystem::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to.string() : (std::filesystem::path(p).parent_path() / to).string();
    }
    return p;
}

struct Found {
    enum Kind { Missing, Empty, Good, Damaged } kind = Missing;
    std::string why;  // damaged: what is wrong
    std::uint8_t bank[ChangerCoprocessor::kRegisters] = {};
};

// Reads and judges the state file at `target` (`path` as the user named it). Throws for
// one that cannot be used: it cannot be read, it is no state file, or of a later version.
// A file that begins with the header is ours, whatever follows: a bank of ours cut short
// or changed is damaged. Any other file is not ours and is left alone.
Found inspect(const std::string& path, const std::string& target) {
    Found f;
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return f;
        refuse("cannot read " + quoted(path) + ": " + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) refuse("cannot read " + quoted(path) + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) refuse(quoted(path) + " is not a regular file");
    std::string t(kStateBytes + 1, '\0');
    std::size_t got = 0;
    while (got < t.size()) {
        const ssize_t n = ::read(fd, t.data() + got, t.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse("cannot read " + quoted(path) + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    t.resize(got);
    if (got == 0) {
        f.kind = Found::Empty;
        return f;
    }
    if (t.compare(0, kHeader.size(), kHeader) != 0)
        refuse(quoted(path) + " is no changer state file (its first line is not \"" + std::string(kHeader) +
               "N\"): left as it is");
    std::size_t p = kHeader.size();
    unsigned long version = 0;
    while (p < t.size() && p < kHeader.size() + 9 && t[p] >= '0' && t[p] <= '9')
        version = version * 10 + (t[p++] - '0');
    const bool line = p > kHeader.size() && p < t.size() && t[p] == '\n';
    if (line && version > kVersion)
        refuse(quoted(path) + " is a changer state file of a later version (" + std::to_string(version) +
               "): left as it is");
    f.kind = Found::Damaged;
    if (static_cast<std::uintmax_t>(st.st_size) != kStateBytes)
        f.why = std::to_string(st.st_size) + " bytes instead of " + std::to_string(kStateBytes);
    else if (!line || version != kVersion || p != kHeader.size() + 1)
        f.why = "version unreadable";
    else if (t.size() == kStateBytes && parse_bank(t, f.bank, ChangerCoprocessor::kRegisters, f.why))
        f.kind = Found::Good;
    else if (f.why.empty())
        f.why = "changed while read";
    return f;
}

std::string damaged_name(const std::string& target, unsigned k) {
    return target + ".damaged" + (k ? "." + std::to_string(k) : "");
}

std::string no_damaged_name(const std::string& target) {
    return "the names " + damaged_name(target, 0) + " to " + damaged_name(target, kDamagedNames - 1) + " are taken";
}

// Gives `from` the name `to` unless a file has it (errno EEXIST then).
bool move_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without it: a second name, then the first let go.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// The run's lock on FILE.lock beside `target`. A lock on the state file itself would
// stay with the old file when a save renames the new one over it, and a lock file that
// is ever removed lets a run that opened it before lock a file nobody else sees: this
// one is made once and stays.
int take_lock(const std::string& path, const std::string& target) {
    const std::string lock = target + ".lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == EACCES) fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) refuse("cannot make the lock " + quoted(lock) + " of " + quoted(path) + ": " + std::strerror(errno));
    int r = 0;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) refuse(quoted(path) + " is in use by another run (it holds " + quoted(lock) + ")");
        refuse("cannot lock " + quoted(lock) + ": " + std::strerror(err));
    }
    return fd;
}

// A save's own file: FILE.new-PID-N.
std::string save_name(const std::string& target, unsigned n) {
    return target + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

// What saves cut by SIGKILL or a power cut left beside the file. Under the lock no other
// run is saving, so every file of that name is a dead one's.
void clear_dead_saves(const std::string& target) {
    namespace fs = std::filesystem;
    const fs::path t(target);
    const std::string prefix = t.filename().string() + ".new-";
    auto is_save = [](std::string_view rest) {
        const auto dash = rest.find('-');
        if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return false;
        for (std::size_t i = 0; i < rest.size(); ++i)
            if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
        return true;
    };
    std::error_code ec;
    for (fs::directory_iterator it(t.has_parent_path() ? t.parent_path() : ".", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            is_save(std::string_view(name).substr(prefix.size())))
            ::unlink(it->path().c_str());
    }
}

// SplitMix64's finaliser.
std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
    return b;
}

}  // namespace

ChangerCoprocessor::ChangerCoprocessor(Pins& pins, EventLog& log, Schedule& schedule, const Clock& now, double hz,
                                       ChangerConfig cfg)
    : pins_(pins),
      log_(log),
      schedule_(schedule),
      now_(now),
      hz_(hz),
      cfg_(std::move(cfg)),
      bit_(kClocksPerBit * (1.0 + cfg_.clock_error_percent / 100.0)),
      latency_clocks_(static_cast<Clock>(std::llround(cfg_.latency_bits * bit_))),
      slow_clocks_(static_cast<Clock>(std::llround(kSlowLatencyBits * bit_))),
      // The draws step the state by a constant: a state made by that step from the seed
      // would make seed N + 1 the run of seed N one draw on. Mixed, seeds lie apart.
      rng_(mix64(cfg_.seed + 0x632BE59BD9B4E019ull)) {
    for (unsigned k = 0; k < kSamples; ++k) rx_off_[k] = static_cast<Clock>(std::llround((k + 0.5) * bit_));
    for (unsigned k = 0; k <= 10; ++k) tx_off_[k] = static_cast<Clock>(std::llround(k * bit_));
    line_ = pins_.level(kPioTx);
    pins_.set_device_drive(kPioRx, true, true, 0);
    load();
    if (!cfg_.fault.empty() && !set_fault(cfg_.fault)) note("unknown fault \"" + cfg_.fault + "\" ignored");
}

// --- time ------------------------------------------------------------------------

void ChangerCoprocessor::renext() {
    Clock e = save_at_;
    if (rx_busy_) e = std::min(e, frame_event());
    if (edge_count_) e = std::min(e, edges_[edge_head_].at);
    next_ = e;
}

Clock ChangerCoprocessor::frame_event() const {
    // If the line keeps its level to the end of the frame and the frame is answered,
    // nothing needs the clock before the answer starts: its step takes the samples too.
    const Clock last = rx_at_[kSamples - 1];
    if (!line_ || hook_ || fault_kind_ == Fault::Noisy) return last;  // low: no stop bit yet
    const auto bits = static_cast<std::uint16_t>(rx_bits_ | ((1u << kSamples) - (1u << rx_next_)));
    if (bits & 1) return last;
    const auto byte = static_cast<std::uint8_t>(bits >> 1);
    const bool ninth = (bits >> 9) & 1;
    const bool answered = ninth ? byte != kCommandNoAnswer : open_write_ >= 0;
    if (!answered) return last;
    return std::max(last + latency_clocks(), tx_free_);
}

Clock ChangerCoprocessor::latency_clocks() const { return fault_kind_ == Fault::Slow ? slow_clocks_ : latency_clocks_; }

void ChangerCoprocessor::advance_to(Clock now) {
    if (now > seen_) seen_ = now;
    // The samples of a frame wait for its next edge or its last one: nothing to do
    // before the next event.
    if (now < next_) return;
    take_samples(now);
    while (edge_count_ && edges_[edge_head_].at <= now) {
        const Edge e = edges_[edge_head_];
        edge_head_ = (edge_head_ + 1) % kEdgeRing;
        --edge_count_;
        pins_.set_device_drive(kPioRx, true, e.level, e.at);
    }
    if (save_at_ <= now) save_when_due(now);
    renext();
}

void ChangerCoprocessor::finish() {
    if (dirty_ || must_write_) save();
}

// --- receiving -------------------------------------------------------------------

void ChangerCoprocessor::pin_changed(unsigned pio, bool level, Clock at) {
    if (pio != kPioTx) return;
    if (at > seen_) seen_ = at;
    const Clock before = next_;
    take_samples(at);  // a sample at the edge's own clock still sees the old level
    line_ = level;
    if (!rx_busy_ && !level && fault_kind_ != Fault::Silent) begin_frame(at);
    renext();
    if (next_ < before) schedule_.expect(next_);
}

void ChangerCoprocessor::begin_frame(Clock at) {
    rx_busy_ = true;
    rx_start_ = at;
    rx_next_ = 0;
    rx_bits_ = 0;
    for (unsigned k = 0; k < kSamples; ++k) rx_at_[k] = at + rx_off_[k];
}

bool ChangerCoprocessor::noise() {
    // SplitMix64: the same seed gives the same errors.
    const std::uint64_t z = mix64(rng_ += 0x9E3779B97F4A7C15ull);
    return static_cast<double>(z >> 11) * 0x1.0p-53 < cfg_.noise_rate;
}

void ChangerCoprocessor::take_samples(Clock upto) {
    // Between two edges of the line every sample sees the same level: those due are taken
    // at once, unless noise flips each on its own or each is recorded.
    if (rx_busy_ && fault_kind_ != Fault::Noisy && !recording_) {
        unsigned k = rx_next_;
        while (k < kSamples && rx_at_[k] <= upto) ++k;
        if (k == rx_next_) return;
        if (rx_next_ == 0 && line_) {  // the start bit did not last: a glitch
            rx_busy_ = false;
            ++false_starts_;
            return;
        }
        if (line_) rx_bits_ = static_cast<std::uint16_t>(rx_bits_ | ((1u << k) - (1u << rx_next_)));
        rx_next_ = k;
        if (k == kSamples) {
            rx_busy_ = false;
            frame_done(rx_at_[kSamples - 1]);
        }
        return;
    }
    while (rx_busy_ && rx_at_[rx_next_] <= upto) {
        const Clock at = rx_at_[rx_next_];
        bool level = line_;
        if (fault_kind_ == Fault::Noisy && noise()) level = !level;
        if (recording_) samples_.push_back({at, level});
        if (rx_next_ == 0 && level) {  // the start bit did not last: a glitch
            rx_busy_ = false;
            ++false_starts_;
            return;
        }
        if (level) rx_bits_ = static_cast<std::uint16_t>(rx_bits_ | (1u << rx_next_));
        if (++rx_next_ == kSamples) {
            rx_busy_ = false;
            frame_done(at);
        }
    }
}

void ChangerCoprocessor::frame_done(Clock at) {
    if (!((rx_bits_ >> (kSamples - 1)) & 1)) {
        ++framing_errors_;
        return;
    }
    const Request r{rx_start_, static_cast<std::uint8_t>(rx_bits_ >> 1), ((rx_bits_ >> 9) & 1) != 0};
    ++request_count_;
    if (recording_) requests_.push_back(r);
    int answer = answer_to(r);
    if (hook_) answer = hook_(r, answer);
    if (cfg_.log_transactions) track(r, answer);
    if (answer >= 0) {
        queue_answer(static_cast<std::uint8_t>(answer), at + latency_clocks());
        last_exchange_ = tx_free_;
    } else {
        last_exchange_ = at;
    }
}

int ChangerCoprocessor::answer_to(const Request& r) {
    if (r.ninth) {
        if (r.byte & 0x80) {
            open_write_ = -1;
            if (r.byte == kCommandNoAnswer) {
                ++commands_;
                return -1;
            }
            const std::uint8_t v = regs_[r.byte & 0x7F];
            if (fault_kind_ == Fault::BadReadback) return v ^ static_cast<std::uint8_t>(1 + readbacks_++ % 255);
            return v;
        }
        open_write_ = r.byte;
        return r.byte;
    }
    if (open_write_ < 0) return -1;
    const auto reg = static_cast<unsigned>(open_write_);
    open_write_ = -1;
    const Clock at = rx_at_[kSamples - 1];
    if (regs_[reg] != r.byte) {
        regs_[reg] = r.byte;
        changed_bank(at);
    }
    for (const auto& fn : write_listeners_) fn(reg, r.byte, at);
    return r.byte;
}

// --- answering -------------------------------------------------------------------

void ChangerCoprocessor::queue_answer(std::uint8_t byte, Clock at) {
    if (edge_count_ + 11 > kEdgeRing) {
        note("answers pile up faster than they can be sent: one dropped");
        return;
    }
    const Clock start = std::max(at, tx_free_);
    const bool noisy = fault_kind_ == Fault::Noisy;
    auto push = [&](Clock t, bool level) {
        if (level == tx_level_) return;
        edges_[(edge_head_ + edge_count_) % kEdgeRing] = {t, level};
        ++edge_count_;
        tx_level_ = level;
    };
    const bool was_idle = edge_count_ == 0;
    for (unsigned k = 0; k < 10; ++k) {
        bool level = k == 0 ? false : k == 9 ? true : ((byte >> (k - 1)) & 1) != 0;
        if (noisy && noise()) level = !level;
        push(start + tx_off_[k], level);
    }
    tx_free_ = start + tx_off_[10];
    push(tx_free_, true);  // a stop bit turned low by noise ends with the frame
    ++answer_count_;
    if (was_idle && edge_count_) schedule_.expect(edges_[edge_head_].at);
    renext();
}

// --- the radio's side ----------------------------------------------------------------

void ChangerCoprocessor::set_reg(unsigned r, std::uint8_t v) {
    if (r >= kRegisters || regs_[r] == v) return;
    regs_[r] = v;
    changed_bank(std::max(seen_, now_));
}

bool ChangerCoprocessor::set_fault(std::string_view mode) {
    if (mode == "ok") {
        if (!fault_.empty()) note("fault " + fault_ + " ended");
        fault_.clear();
        fault_kind_ = Fault::None;
        return true;
    }
    if (mode == "silent")
        fault_kind_ = Fault::Silent;
    else if (mode == "noisy")
        fault_kind_ = Fault::Noisy;
    else if (mode == "slow")
        fault_kind_ = Fault::Slow;
    else if (mode == "bad-readback")
        fault_kind_ = Fault::BadReadback;
    else
        return false;
    fault_ = std::string(mode);
    if (fault_kind_ == Fault::Silent) rx_busy_ = false;  // the frame under way is not heard either
    note("fault " + fault_);
    renext();
    schedule_.changed();
    return true;
}

// --- transactions in the event log ------------------------------------------------

void ChangerCoprocessor::track(const Request& r, int answer) {
    // The player's tries of one transaction are bursts of requests apart by its sleeps.
    const bool burst = r.start > last_exchange_ + static_cast<Clock>(kBurstGapBits * bit_);
    if (answer < 0) return;
    const auto v = static_cast<std::uint8_t>(answer);
    if (r.ninth && (r.byte & 0x80)) {
        const unsigned reg = r.byte & 0x7Fu;
        if (kind_ == Kind::Write && t_readback_ && reg == t_reg_) {
            if (burst) t_agree_ = 0;
            if (v != t_value_)
                t_agree_ = 0;
            else if (++t_agree_ == 3)
                complete("write", t_reg_, t_value_);
            return;
        }
        if (kind_ == Kind::Read && reg == t_reg_) {
            if (burst) {
                ++t_tries_;
                t_agree_ = 0;
            }
            if (t_agree_ && v == t_value_) {
                ++t_agree_;
            } else {
                t_agree_ = 1;
                t_value_ = v;
            }
            if (t_agree_ == 3) complete("read", reg, v);
            return;
        }
        kind_ = Kind::Read;
        t_reg_ = reg;
        t_value_ = v;
        t_tries_ = 1;
        t_agree_ = 1;
        return;
    }
    if (r.ninth) {
        if (kind_ == Kind::Write && r.byte == t_reg_) {
            ++t_tries_;
        } else {
            kind_ = Kind::Write;
            t_reg_ = r.byte;
            t_tries_ = 1;
        }
        t_readback_ = false;
        t_agree_ = 0;
        return;
    }
    if (kind_ != Kind::Write) return;
    t_value_ = v;
    if (t_reg_ == kRegStrobe)
        complete("write", t_reg_, v);
    else
        t_readback_ = true;
}

void ChangerCoprocessor::complete(const char* what, unsigned reg, std::uint8_t value) {
    note(std::string(what) + " register " + std::to_string(reg) + " = " + hex2(value) + ", " +
         std::to_string(t_tries_) + (t_tries_ == 1 ? " try" : " tries"));
    kind_ = Kind::None;
    t_readback_ = false;
}

// --- the state file ---------------------------------------------------------------

void ChangerCoprocessor::changed_bank(Clock at) {
    if (cfg_.state_file.empty() || dirty_) return;
    dirty_ = true;
    const auto interval = static_cast<Clock>(kSaveIntervalSeconds * hz_);
    save_at_ = std::max(at, saves_ ? last_save_ + interval : at + interval);
    renext();
    schedule_.expect(save_at_);
}

void ChangerCoprocessor::save_when_due(Clock now) {
    // A fast run goes through many seconds of virtual time in one of the host's, and a
    // synced file costs milliseconds: it waits for a second of the host's too. The last
    // bank is written at the end of the run in any case.
    const auto wall = std::chrono::steady_clock::now();
    if (saves_ && wall - last_save_wall_ < std::chrono::milliseconds(cfg_.save_wall_ms)) {
        save_at_ = now + static_cast<Clock>(kSaveIntervalSeconds * hz_);
        return;
    }
    save();
}

std::string ChangerCoprocessor::state_file_problem(const std::string& path) {
    if (path.empty()) return {};
    try {
        const std::string target = link_target(path);
        const Found f = inspect(path, target);
        if (f.kind == Found::Damaged) {
            bool free_name = false;
            struct stat st {};
            for (unsigned k = 0; k < kDamagedNames && !free_name; ++k)
                free_name = ::lstat(damaged_name(target, k).c_str(), &st) != 0 && errno == ENOENT;
            if (!free_name)
                refuse(quoted(path) + " is damaged (" + f.why +
                       ") and cannot be kept beside it: " + no_damaged_name(target));
        }
        ::close(take_lock(path, target));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

ChangerCoprocessor::~ChangerCoprocessor() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void ChangerCoprocessor::load() {
    const std::string& path = cfg_.state_file;
    if (path.empty()) return;
    target_ = link_target(path);
    inspect(path, target_);  // a file that cannot be used is refused before its lock is made
    lock_fd_ = take_lock(path, target_);
    try {
        // Judged again under the lock: the run that held it may have replaced the file.
        const Found f = inspect(path, target_);
        clear_dead_saves(target_);
        switch (f.kind) {
        case Found::Good:
            std::memcpy(regs_, f.bank, sizeof regs_);
            note("registers from " + path);
            return;
        case Found::Missing: note("no state file " + path + " yet: the registers start at 0"); break;
        case Found::Empty: note("the state file " + path + " is empty: the registers start at 0"); break;
        case Found::Damaged: keep_damaged(f.why); break;
        }
    } catch (...) {
        ::close(lock_fd_);
        lock_fd_ = -1;
        throw;
    }
    must_write_ = true;
}

void ChangerCoprocessor::keep_damaged(const std::string& why) {
    const std::string& path = cfg_.state_file;
    for (unsigned k = 0; k < kDamagedNames; ++k) {
        const std::string name = damaged_name(target_, k);
        if (move_without_replacing(target_, name)) {
            // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once, on the way out of the loop
            log_.alert("changer", "the state file " + path + " is damaged (" + why + "): kept as " + name +
                                      ", the registers start at 0");
            return;
        }
        if (errno != EEXIST)
            refuse(quoted(path) + " is damaged (" + why + ") and cannot be kept as " + quoted(name) + ": " +
                   std::strerror(errno));
    }
    refuse(quoted(path) + " is damaged (" + why + ") and cannot be kept beside it: " + no_damaged_name(target_));
}

void ChangerCoprocessor::save() {
    dirty_ = false;
    must_write_ = false;
    save_at_ = kNever;
    last_save_ = std::max(seen_, now_);
    last_save_wall_ = std::chrono::steady_clock::now();
    renext();
    const std::string& path = cfg_.state_file;
    if (path.empty()) return;
    // A file of its own, on the disk before it replaces the old one: a cut at any moment
    // leaves the old bank or the new one.
    const std::string text = bank_text(regs_, kRegisters);
    std::string tmp;
    int fd = -1;
    for (unsigned n = 0; n < 100 && fd < 0; ++n) {
        tmp = save_name(target_, n);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    const char* failed = nullptr;
    int err = 0;
    auto fail = [&](const char* what) {
        if (failed) return;
        failed = what;
        err = errno;
    };
    if (fd < 0) {
        fail("create");
    } else {
        // The file keeps its mode, and its owner where this process may give it (else the
        // saving user's, as any editor's save).
        struct stat st {};
        if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
                const int owned = ::fchown(fd, st.st_uid, st.st_gid);
                static_cast<void>(owned);
            }
            const int moded = ::fchmod(fd, st.st_mode & 07777);
            static_cast<void>(moded);
        }
        std::size_t off = 0;
        while (off < text.size()) {
            const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        if (off != text.size())
            fail("write");
        else if (::fsync(fd) != 0)
            fail("sync");
        if (::close(fd) != 0) fail("close");
        if (!failed && std::rename(tmp.c_str(), target_.c_str()) != 0) fail("rename");
        if (failed) ::unlink(tmp.c_str());
    }
    if (failed) {
        if (!save_failed_)
            log_.alert("changer", "cannot save " + path + " (" + failed + ": " + std::strerror(err) + ")");
        save_failed_ = true;
        return;
    }
    std::string dir = std::filesystem::path(target_).parent_path().string();
    if (dir.empty()) dir = ".";
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    ++saves_;
}

}  // namespace board
