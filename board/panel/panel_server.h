// The front panel's HTTP server (cpp-httplib), on threads of its own: the page's own
// files, built into the executable; the live state as server-sent events; commands,
// checked here and queued for the board. It never touches a device.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "board/panel/panel_feed.h"
#include "board/scenario/script.h"

namespace httplib {
class Server;
}

namespace board {

// Why the panel does not take a command, with the HTTP status; status 0 when it does.
struct PanelRefusal {
    int status = 0;
    std::string reason;
};

class PanelServer {
public:
    static constexpr std::size_t kCommandBytes = 4096;  // the longest command taken

    using Refuse = std::function<PanelRefusal(const ScriptEvent&)>;

    // Commands are read by `verbs`' grammar, checked by `refuse` and queued on `feed`.
    // Throws std::runtime_error when host:port cannot be served.
    PanelServer(PanelFeed& feed, VerbCatalog verbs, Refuse refuse, const std::string& host, int port);
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    int port() const { return port_; }

private:
    void routes();

    PanelFeed& feed_;
    VerbCatalog verbs_;
    Refuse refuse_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace board
