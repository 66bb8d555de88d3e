/*
 * Passes commands and page updates between the server's threads and the board's, under one mutex.
 * An update becomes messages that are remembered as the newest state and appended to each page's
 * queue, from which that page's stream collects them. Pings travel in the same stream, and their
 * echoes keep a page alive. No timer removes silent pages: subscribing, counting, collecting and
 * publishing each do so on the way.
 */
#include "board/panel/panel_feed.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace board {

// A raw line break in `data` would end the field early; the callers here pass compact JSON, which
// escapes line breaks, or a quoted hex word.
std::string sse_message(const std::string& event, const std::string& data) {
    return "event: " + event + "\ndata: " + data + "\n\n";
}

std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    // getrandom() may give fewer bytes than asked or be interrupted by a signal, so it is called
    // until the string is full.
    for (std::size_t got = 0; got < bytes;) {
        const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the system's random source gives nothing");
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, so that the shift gives an index from 0 to 15: 0xA7 becomes "a7".
    for (unsigned char c : raw) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

bool PanelFeed::offer(ScriptEvent e) {
    std::lock_guard lk(mu_);
    if (closed_ || commands_.size() >= kCommands) return false;
    commands_.push_back(std::move(e));
    // Mirrors the queue's size so that has_commands() needs no lock. Relaxed order is enough, as
    // the commands themselves are read under mu_.
    waiting_.store(commands_.size(), std::memory_order_relaxed);
    return true;
}

void PanelFeed::take(std::vector<ScriptEvent>& out) {
    std::unique_lock lk(mu_, std::try_to_lock);
    // `out` and waiting_ stay as they were, so the board's next step sees the commands still
    // waiting.
    if (!lk.owns_lock()) return;
    for (auto& e : commands_) out.push_back(std::move(e));
    commands_.clear();
    waiting_.store(0, std::memory_order_relaxed);
}

std::string PanelFeed::console_message(const std::vector<std::string>& lines, bool whole) const {
    nlohmann::json j;
    j["lines"] = lines;
    j["line"] = line_;
    if (whole) j["whole"] = true;
    return sse_message("console", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

PanelFeed::Page* PanelFeed::find(int id) {
    for (auto& p : pages_)
        if (p.id == id) return &p;
    return nullptr;
}

std::deque<std::string> PanelFeed::whole_state() const {
    std::deque<std::string> q;
    for (const auto& [name, msg] : latest_) q.push_back(msg);
    q.push_back(console_message({tail_.begin(), tail_.end()}, true));
    return q;
}

// Erasing moves the pages behind, so a Page* obtained before this call must be looked up again.
// The wake-up lets a waiting next() find its page gone and close() check whether any are left.
void PanelFeed::let_go_stale(Clock::time_point now) {
    const auto stale = [&](const Page& p) { return now - p.proof > kStale; };
    const auto n = std::count_if(pages_.begin(), pages_.end(), stale);
    if (n == 0) return;
    pages_.erase(std::remove_if(pages_.begin(), pages_.end(), stale), pages_.end());
    let_go_ += static_cast<std::uint64_t>(n);
    cv_.notify_all();
}

int PanelFeed::subscribe() {
    std::lock_guard lk(mu_);
    const auto now = now_();
    let_go_stale(now);
    if (pages_.size() >= kPages) return -1;
    // Both times start at now: the first ping is due after kPingEvery, and the page has kStale to
    // prove itself.
    Page p{next_id_++, whole_state(), 0, now, now, {}};
    for (const auto& m : p.queue) p.bytes += m.size();
    pages_.push_back(std::move(p));
    return pages_.back().id;
}

void PanelFeed::unsubscribe(int page) {
    std::lock_guard lk(mu_);
    pages_.erase(std::remove_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.id == page; }),
                 pages_.end());
    cv_.notify_all();
}

std::size_t PanelFeed::pages() {
    std::lock_guard lk(mu_);
    let_go_stale(now_());
    return pages_.size();
}

PanelFeed::Next PanelFeed::next(int page, std::vector<std::string>& out, std::chrono::milliseconds wait) {
    std::unique_lock lk(mu_);
    Page* p = find(page);
    auto ready = [&] { return p == nullptr || closed_ || !p->queue.empty(); };
    if (!ready()) {
        cv_.wait_for(lk, wait, [&] {
            // The wait releases the lock, and pages_ may grow or shrink meanwhile, so the old
            // pointer may no longer hold.
            p = find(page);
            return ready();
        });
    }
    const auto now = now_();
    let_go_stale(now);
    p = find(page);
    if (!p) return Next::Gone;
    // Done only once the queue is empty: a page still receives what was queued before the end.
    if (closed_ && p->queue.empty()) return Next::Done;
    const std::size_t before = out.size();
    if (!closed_ && now - p->pinged >= kPingEvery) {
        std::string word = random_hex(8);
        out.push_back(sse_message("ping", "\"" + word + "\""));
        p->pings.emplace_back(std::move(word), now);
        p->pinged = now;
        // A word sent longer ago than kStale could not keep the page: of no more use.
        while (now - p->pings.front().second > kStale) p->pings.pop_front();
    }
    out.insert(out.end(), p->queue.begin(), p->queue.end());
    p->queue.clear();
    p->bytes = 0;
    return out.size() > before ? Next::Messages : Next::Idle;
}

bool PanelFeed::seen(const std::string& word) {
    std::lock_guard lk(mu_);
    for (auto& p : pages_) {
        const auto it = std::find_if(p.pings.begin(), p.pings.end(), [&](const auto& w) { return w.first == word; });
        if (it == p.pings.end()) continue;
        // The proof is when the ping was sent, not when its echo came: a word sent at 7 s and
        // echoed at 10 s keeps the page until 12 s.
        p.proof = std::max(p.proof, it->second);
        // Older words go too, so an echo that arrives out of order finds no page and gives false.
        p.pings.erase(p.pings.begin(), it + 1);
        return true;
    }
    return false;
}

void PanelFeed::apply(const PanelUpdate& u) {
    std::vector<std::string> msgs;
    for (const auto& [name, json] : u.sections) {
        std::string m = sse_message(name, json);
        latest_[name] = m;
        msgs.push_back(std::move(m));
    }
    if (!u.lines.empty() || u.line_changed) {
        for (const auto& l : u.lines) {
            tail_.push_back(l);
            if (tail_.size() > kConsoleLines) tail_.pop_front();
        }
        if (u.line_changed) line_ = u.line;
        msgs.push_back(console_message(u.lines, false));
    }
    // Done before the early return, so silent pages are let go even when an update brings nothing
    // new.
    let_go_stale(now_());
    if (msgs.empty()) return;
    std::size_t bytes = 0;
    for (const auto& m : msgs) bytes += m.size();
    for (auto& p : pages_) {
        // With 250 messages queued, 6 more fit and 7 do not. The whole state that replaces the
        // queue already includes this update, since latest_, tail_ and line_ were set above;
        // appending it as well would repeat it.
        if (p.queue.size() + msgs.size() > kPageQueue || p.bytes + bytes > kPageBytes) {
            p.queue = whole_state();
            p.bytes = 0;
            for (const auto& m : p.queue) p.bytes += m.size();
            ++resyncs_;
            continue;
        }
        p.queue.insert(p.queue.end(), msgs.begin(), msgs.end());
        p.bytes += bytes;
    }
    cv_.notify_all();
}

bool PanelFeed::publish(const PanelUpdate& u) {
    std::unique_lock lk(mu_, std::try_to_lock);
    if (!lk.owns_lock()) return false;
    apply(u);
    return true;
}

// Unlike publish(), this waits for the lock. The last update and closed_ are set under one hold of
// it, so no page can see the end without that update being queued first.
void PanelFeed::close(const PanelUpdate& last, std::chrono::milliseconds linger) {
    std::unique_lock lk(mu_);
    apply(last);
    closed_ = true;
    cv_.notify_all();
    cv_.wait_for(lk, linger, [&] { return pages_.empty(); });
}

}  // namespace board
