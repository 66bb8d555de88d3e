// What passes between the board and the front panel's server: commands one way, the
// state of the page the other. The board's thread never waits here: it takes and
// publishes only when the lock is free, and tries again at its next step otherwise.
// Each page has a bounded queue of messages; for a page that falls behind by more, what
// it has not taken is dropped and it gets the whole state afresh instead.
//
// A page that takes nothing at all would hold its place until the sockets' buffers are
// full, minutes at the board's rate: what the server wrote tells nothing of what the
// page read. So every page proves that it reads: about once a second it is sent a ping,
// a fresh random word, which it posts back; a page that has echoed no ping sent in the
// last kStale is let go, and its place is free for another.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "board/scenario/script.h"

namespace board {

// One publication of the board: the sections whose state changed, and the console.
struct PanelUpdate {
    std::map<std::string, std::string> sections;  // name -> its whole state, as JSON
    std::vector<std::string> lines;               // console lines ended since the last update
    std::string line;                             // the console line being written, as shown
    bool line_changed = false;
    bool empty() const { return sections.empty() && lines.empty() && !line_changed; }
};

class PanelFeed {
public:
    static constexpr std::size_t kCommands = 64;        // commands that may wait for the board
    static constexpr std::size_t kPages = 8;            // pages connected at once
    static constexpr std::size_t kPageQueue = 256;      // messages a page may lag behind
    static constexpr std::size_t kPageBytes = 1 << 20;  // and bytes
    static constexpr std::size_t kConsoleLines = 500;   // console lines a new page is shown
    static constexpr std::chrono::milliseconds kPingEvery{1000};
    static constexpr std::chrono::milliseconds kStale{5000};  // a page's newest proof that it reads

    using Clock = std::chrono::steady_clock;
    explicit PanelFeed(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

    // --- the server's side (any of its threads) ---------------------------------------
    // Queues a command for the board's next step; false when kCommands already wait or
    // the run has ended.
    bool offer(ScriptEvent e);
    // A page connects; its queue starts with the whole state. -1 when kPages are open.
    int subscribe();
    void unsubscribe(int page);
    enum class Next { Messages, Idle, Done, Gone };
    // Waits at most `wait` for the page's messages (server-sent events, ready to write),
    // its ping among them when one is due. Done: the run has ended and all was said; end
    // the stream. Gone: the page was let go (it proved no reading); drop the connection.
    Next next(int page, std::vector<std::string>& out, std::chrono::milliseconds wait);
    // A page posted back the word of a ping; false when no page waits for that word.
    bool seen(const std::string& word);
    std::size_t pages();
    std::uint64_t resyncs() const { return resyncs_.load(); }  // pages given the whole state afresh
    std::uint64_t let_go() const { return let_go_.load(); }    // pages that proved no reading

    // --- the board's side: never waits --------------------------------------------------
    bool has_commands() const { return waiting_.load(std::memory_order_relaxed) != 0; }
    // Moves the waiting commands into `out`, in their order; nothing when the lock is busy.
    void take(std::vector<ScriptEvent>& out);
    // False when the lock is busy: keep the update and offer it again later.
    bool publish(const PanelUpdate& u);

    // The end of the run: the last update goes to every page that keeps up, then each
    // page is let go once it has taken its messages. Waits at most `linger` for them.
    void close(const PanelUpdate& last, std::chrono::milliseconds linger);

private:
    struct Page {
        int id;
        std::deque<std::string> queue;
        std::size_t bytes = 0;
        Clock::time_point proof;   // when the newest ping it echoed was sent; its start at first
        Clock::time_point pinged;  // when it was last sent one
        std::deque<std::pair<std::string, Clock::time_point>> pings;  // sent, not echoed yet
    };
    // mu_ held for these:
    void apply(const PanelUpdate& u);
    std::string console_message(const std::vector<std::string>& lines, bool whole) const;
    std::deque<std::string> whole_state() const;
    Page* find(int id);
    void let_go_stale(Clock::time_point now);

    std::function<Clock::time_point()> now_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<ScriptEvent> commands_;
    std::atomic<std::size_t> waiting_{0};
    std::map<std::string, std::string> latest_;  // section -> its last message
    std::deque<std::string> tail_;               // the last console lines
    std::string line_;                           // the console line being written
    std::vector<Page> pages_;
    int next_id_ = 1;
    bool closed_ = false;
    std::atomic<std::uint64_t> resyncs_{0};
    std::atomic<std::uint64_t> let_go_{0};
};

// One server-sent event: "event: NAME" and its data on one line.
std::string sse_message(const std::string& event, const std::string& data);

// `bytes` bytes from the system's random source, as hex. Throws std::runtime_error when
// the source gives none.
std::string random_hex(std::size_t bytes);

}  // namespace board
