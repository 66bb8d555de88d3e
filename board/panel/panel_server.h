// The front panel's HTTP server (libmicrohttpd, a thread per connection): the page's own
// files, built into the executable; the live state as server-sent events; commands,
// checked here and queued for the board. It never touches a device.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "board/panel/panel_feed.h"
#include "board/scenario/script.h"

struct MHD_Daemon;

namespace board {

// Why the panel does not take a command, with the HTTP status; status 0 when it does.
struct PanelRefusal {
    int status = 0;
    std::string reason;
};

class PanelServer {
public:
    static constexpr std::size_t kCommandBytes = 4096;  // the longest command taken
    // What one connection may hold: its request head and its buffers. A head that does
    // not fit is answered 431 (414 for the request line) and the connection closed.
    static constexpr std::size_t kConnectionBytes = std::size_t{32} * 1024;
    static constexpr unsigned kConnections = 64;  // at once, each on a thread of its own
    static constexpr unsigned kIdleSeconds = 5;   // a connection that moves nothing is closed

    using Refuse = std::function<PanelRefusal(const ScriptEvent&)>;

    // Commands are read by `verbs`' grammar, checked by `refuse` and queued on `feed`.
    // Throws std::runtime_error when host:port cannot be served.
    PanelServer(PanelFeed& feed, VerbCatalog verbs, Refuse refuse, const std::string& host, int port);
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    int port() const { return port_; }
    // On an address that is not loopback, the secret every request must show: a first
    // load of the page brings it as ?token=, the browser keeps it as a cookie. Empty on
    // loopback, where nothing but this machine reaches the server.
    const std::string& token() const { return token_; }

    static bool loopback(const std::string& host);

private:
    friend struct PanelRoutes;

    PanelFeed& feed_;
    VerbCatalog verbs_;
    Refuse refuse_;
    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
    std::string token_;
    std::string cookie_;  // the cookie's name: one per port, as a browser keeps cookies per host
};

}  // namespace board
