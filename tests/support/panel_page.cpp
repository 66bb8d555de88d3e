#include "support/panel_page.h"

#include <chrono>
#include <httplib.h>
#include <vector>

namespace testlib {

PanelPage::PanelPage(int port) : port_(port), events_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
    events_->set_read_timeout(10, 0);
    thread_ = std::thread([this] {
        // A page the server let go (its echo late on a loaded machine) connects again, as
        // the browser's does; what it is sent afresh is the whole state.
        while (!stop_) {
            events_->Get("/events", [this](const char* data, std::size_t n) {
                {
                    std::lock_guard lk(mu_);
                    text_.append(data, n);
                }
                echo_pings();
                return !stop_;
            });
            if (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

void PanelPage::echo_pings() {
    static const std::string kPing = "event: ping\ndata: \"";
    std::vector<std::string> words;
    {
        std::lock_guard lk(mu_);
        for (std::size_t at; (at = text_.find(kPing, scanned_)) != std::string::npos;) {
            const std::size_t end = text_.find('"', at + kPing.size());
            if (end == std::string::npos) break;  // the rest of it is on its way
            words.push_back(text_.substr(at + kPing.size(), end - at - kPing.size()));
            scanned_ = end;
        }
    }
    for (const auto& w : words) {
        httplib::Client c("127.0.0.1", port_);
        c.Post("/alive", httplib::Headers{{"X-Kardo-Panel", "1"}}, w, "text/plain");
    }
}

PanelPage::~PanelPage() {
    // The stream brings something at least every second: the reader sees stop_ then.
    stop_ = true;
    thread_.join();
}

bool PanelPage::wait_for(const std::string& what, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        {
            // Locked for the search only, so the reader can append during the sleep.
            std::lock_guard lk(mu_);
            if (text_.find(what) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string PanelPage::text() {
    std::lock_guard lk(mu_);
    return text_;
}

int PanelPage::post(const std::string& command) {
    httplib::Client c("127.0.0.1", port_);
    auto res = c.Post("/command", httplib::Headers{{"X-Kardo-Panel", "1"}}, command, "text/plain");
    return res ? res->status : 0;
}

}  // namespace testlib
