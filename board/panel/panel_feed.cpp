#include "board/panel/panel_feed.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace board {

std::string sse_message(const std::string& event, const std::string& data) {
    return "event: " + event + "\ndata: " + data + "\n\n";
}

bool PanelFeed::offer(ScriptEvent e) {
    std::lock_guard lk(mu_);
    if (closed_ || commands_.size() >= kCommands) return false;
    commands_.push_back(std::move(e));
    waiting_.store(commands_.size(), std::memory_order_relaxed);
    return true;
}

void PanelFeed::take(std::vector<ScriptEvent>& out) {
    std::unique_lock lk(mu_, std::try_to_lock);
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

int PanelFeed::subscribe() {
    std::lock_guard lk(mu_);
    if (pages_.size() >= kPages) return -1;
    Page p{next_id_++, whole_state(), 0};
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
    return pages_.size();
}

PanelFeed::Next PanelFeed::next(int page, std::vector<std::string>& out, std::chrono::milliseconds wait) {
    std::unique_lock lk(mu_);
    Page* p = find(page);
    auto ready = [&] { return !p || closed_ || !p->queue.empty(); };
    if (!ready()) {
        cv_.wait_for(lk, wait, [&] {
            p = find(page);
            return ready();
        });
    }
    if (!p) return Next::Done;
    if (p->queue.empty()) return closed_ ? Next::Done : Next::Idle;
    out.insert(out.end(), p->queue.begin(), p->queue.end());
    p->queue.clear();
    p->bytes = 0;
    return Next::Messages;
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
    if (msgs.empty()) return;
    std::size_t bytes = 0;
    for (const auto& m : msgs) bytes += m.size();
    for (auto& p : pages_) {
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

void PanelFeed::close(const PanelUpdate& last, std::chrono::milliseconds linger) {
    std::unique_lock lk(mu_);
    apply(last);
    closed_ = true;
    cv_.notify_all();
    cv_.wait_for(lk, linger, [&] { return pages_.empty(); });
}

} // namespace board
