// The front panel's HTTP server (cpp-httplib), on threads of its own: the page's own
// files, built into the executable; the live state as server-sent events; commands,
// checked here and queued for the board. It never touches a device.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace board {

class Panel;

class PanelServer {
public:
    static constexpr std::size_t kCommandBytes = 4096;  // the longest command taken

    // Throws std::runtime_error when host:port cannot be served.
    PanelServer(Panel& panel, const std::string& host, int port);
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    int port() const { return port_; }

private:
    void routes();

    Panel& panel_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace board
