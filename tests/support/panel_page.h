// A page of the front panel as a browser holds it, without the browser: the live
// events read on a thread of its own, each ping echoed as the page's script echoes it,
// and commands posted as the page posts them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Client;
}

namespace testlib {

class PanelPage {
public:
    explicit PanelPage(int port);
    ~PanelPage();
    PanelPage(const PanelPage&) = delete;
    PanelPage& operator=(const PanelPage&) = delete;

    // Waits, at most `seconds` of wall time, until what arrived holds `what`.
    bool wait_for(const std::string& what, double seconds = 60);
    std::string text();
    // Posts a command; the answer's status (0 when the server did not answer).
    int post(const std::string& command);

private:
    void echo_pings();  // on the reading thread, mu_ not held

    int port_;
    std::unique_ptr<httplib::Client> events_;
    std::size_t scanned_ = 0;  // of text_, for pings
    std::thread thread_;
    std::mutex mu_;
    std::string text_;
    std::atomic<bool> stop_{false};
};

}  // namespace testlib
