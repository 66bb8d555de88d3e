/*
 * Carries commands from the served pages to the board, and the board's state back to them. Each
 * step sets the next due time, applies the commands that wait, then gathers what changed and
 * offers it to the feed. An update the feed does not take stays in held_, and later changes are
 * merged into it. Closing sends a last update with the reason before the server is destroyed.
 */
#include "board/panel/panel.h"

#include <cstdio>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "board/core/machine.h"
#include "board/devices/vs1001_chip.h"
#include "board/host/events.h"
#include "board/peers/car_radio.h"
#include "board/peers/phone.h"
#include "board/scenario/verbs.h"

namespace board {

namespace {

std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

Panel::Panel(PanelParts parts, const std::string& host, int port) : parts_(parts) {
    server_ = std::make_unique<PanelServer>(
        feed_, parts_.verbs.catalog(), [this](const ScriptEvent& e) { return refusal(e); }, host, port);
    // With port 0 the system picks the port, so the address is built from what the server reports,
    // not from the argument.
    port_ = server_->port();
    // Served on every address of the machine, it is named as notebook servers name
    // theirs: by the machine's name (any of its addresses will do as well).
    std::string named = host;
    // gethostname() may leave a cut name without its terminator; zeroing the buffer and offering
    // one byte less keeps one there.
    char name[256] = {};
    if ((host == "0.0.0.0" || host == "::") && gethostname(name, sizeof name - 1) == 0 && name[0]) named = name;
    const bool v6 = named.find(':') != std::string::npos;
    url_ = "http://" + (v6 ? "[" + named + "]" : named) + ":" + std::to_string(port_) + "/";
    if (!server_->token().empty()) {
        url_ += "?token=" + server_->token();
        std::fprintf(stderr,
                     "kardo: the front panel is served to the network (%s): every request needs the token "
                     "of the address below, which lets whoever has it drive the player\n",
                     host.c_str());
    }
    schedule_next();
    PanelUpdate first;
    gather(first);
    feed_.publish(first);  // no page is connected yet: the lock is free
    published_ = std::chrono::steady_clock::now();
}

// NOLINTNEXTLINE(bugprone-exception-escape): it parses only JSON it made; bad_alloc would end the run anyway
Panel::~Panel() { close_pages("the board was taken down"); }

// The server asks this on its own threads before it queues a command. 403 means the verb is never
// the panel's; 409 means that missing() gave a reason against it.
PanelRefusal Panel::refusal(const ScriptEvent& e) const {
    const std::string verb = std::string("\"") + verb_name(e) + "\"";
    if (!e.verb->panel) return {403, verb + " is no control of the panel"};
    if (const std::string* why = parts_.verbs.missing(*e.verb)) return {409, verb + " " + *why};
    return {};
}

// Picks the first multiple of kPollMicros strictly after now: at 25300 us, 25300 / 10000 + 1 is 3,
// so 30000 us; at exactly 30000 us it gives 40000.
void Panel::schedule_next() {
    const std::uint64_t now_us = static_cast<std::uint64_t>(parts_.machine.seconds() * 1e6);
    due_us_ = (now_us / kPollMicros + 1) * kPollMicros;
    due_ = parts_.machine.clock_of_micros(due_us_);
    while (due_ <= parts_.machine.now()) {  // the rounding of seconds() may leave it one step behind
        due_us_ += kPollMicros;
        due_ = parts_.machine.clock_of_micros(due_us_);
    }
}

void Panel::poll() {
    // Kept before schedule_next() moves due_us_ on: the commands are stamped with the step they
    // were due at.
    const std::uint64_t at_us = due_us_;
    // A step that comes late takes no commands, as their stamp would differ from the clock they
    // ran at; they stay queued for the next step.
    const bool on_time = parts_.machine.now() == due_;
    schedule_next();
    if (feed_.has_commands() && on_time) {
        std::vector<ScriptEvent> commands;
        feed_.take(commands);
        for (ScriptEvent& e : commands) {
            e.micros = at_us;
            e.seconds = static_cast<double>(at_us) / 1e6;
            parts_.log.add("panel", script_line(e));
            parts_.verbs.apply(e);
        }
    }
    const auto now = std::chrono::steady_clock::now();
    // The pace is host time, not the board's. An update still held skips the pause and is offered
    // again at every step.
    if (held_.empty() && now - published_ < kPublishEvery) return;
    gather(held_);
    if (feed_.publish(held_)) {
        held_ = {};
        published_ = now;
    }
}

// sent_ changes as soon as a section enters an update, before any publishing. The caller must
// therefore keep that update until publish() takes it, or the pages miss the change.
void Panel::section(PanelUpdate& u, const std::string& name, std::string json) {
    auto& last = sent_[name];
    if (last == json) return;
    last = json;
    u.sections[name] = std::move(json);
}

void Panel::gather(PanelUpdate& u) {
    nlohmann::json b;
    // Cut to hundredths, so the section changes no more often than that: 12.347 s becomes 1234,
    // then 12.34.
    b["time"] = static_cast<double>(static_cast<long long>(parts_.machine.seconds() * 100)) / 100;
    b["fast"] = parts_.fast;
    b["phone"] = parts_.phone != nullptr;
    section(u, "board", dump(b));

    const Vs1001Chip& chip = parts_.decoder;
    nlohmann::json d;
    d["kbps"] = chip.kbps();
    d["rate"] = chip.sample_rate();
    d["channels"] = chip.channels();
    const unsigned version = (chip.reg(Vs1001Chip::HDAT1) >> 3) & 3;
    // A sample rate of 0 leaves the version blank, whatever the register holds; otherwise the
    // values 0 and 1 both show as 2.5.
    d["mpeg"] = chip.sample_rate() == 0 ? "" : version == 3 ? "1" : version == 2 ? "2" : "2.5";
    d["gaps"] = chip.gaps();
    d["resets"] = chip.resets();
    section(u, "decoder", dump(d));

    nlohmann::json r;
    {
        const RadioDisplay& shown = parts_.radio.display();
        r["display"] = shown.text;
        r["disc"] = shown.disc;
        r["track"] = shown.track;
        r["tracks"] = shown.count;
        char t[16];
        std::snprintf(t, sizeof t, "%02d:%02d", shown.minutes, shown.seconds);
        r["time"] = t;
        r["random"] = shown.random;
        r["selected"] = shown.selected;
    }
    section(u, "radio", dump(r));
    nlohmann::json p;
    p["modelled"] = parts_.phone != nullptr;
    if (const PhoneControls* phone = parts_.phone) {
        const PhoneScreen& sc = phone->screen();
        p["entry"] = sc.entry;
        p["submenu"] = sc.submenu;
        p["title"] = sc.title;
        p["items"] = sc.items;
        p["selected"] = sc.selected;
    }
    section(u, "phone", dump(p));

    for (auto& l : term_.take_lines()) u.lines.push_back(std::move(l));
    // An update the lock did not take yet stays bounded too: a page shows no more.
    if (u.lines.size() > PanelFeed::kConsoleLines)
        u.lines.erase(u.lines.begin(), u.lines.end() - static_cast<std::ptrdiff_t>(PanelFeed::kConsoleLines));
    if (term_.take_line_changed()) {
        u.line = term_.line();
        u.line_changed = true;
    }
}

// Only the first call has an effect, so the destructor does not replace a reason given earlier.
void Panel::close_pages(const std::string& why) {
    if (finished_) return;
    finished_ = true;
    // Brings sent_["board"] up to date before it is parsed below, and collects the last console
    // output.
    gather(held_);
    nlohmann::json b = nlohmann::json::parse(sent_["board"]);
    b["ended"] = why;
    held_.sections["board"] = dump(b);
    feed_.close(held_, std::chrono::milliseconds(3000));
    // Comes after close(), which gives the pages up to three seconds to take their last messages
    // from the running server.
    server_.reset();
}

}  // namespace board
