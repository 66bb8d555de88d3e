#include "board/panel/panel_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <stdexcept>

#include "board/panel/panel_assets.h"

namespace board {

namespace {

void answer(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// A page whose name was made to point here (DNS rebinding) passes for the panel's own:
// it may read the feed and post commands as that page does. But it names the server by
// its own name, where the panel's page names it by address or as localhost.
bool names_the_server_by_address(const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    if (!host.empty() && host.front() == '[') {
        const auto end = host.find(']');
        if (end == std::string::npos) return false;
        host = host.substr(1, end - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        host.resize(colon);
    }
    unsigned char buf[16];
    return host == "localhost" || inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// A page of another site may post to this machine too; the panel's page adds a header
// that no form can send, and a script of another site not without a preflight, which
// the server never grants.
bool from_the_page(const httplib::Request& req) {
    return req.get_header_value("X-Kardo-Panel") == "1" && names_the_server_by_address(req);
}

} // namespace

PanelServer::PanelServer(PanelFeed& feed, VerbCatalog verbs, Refuse refuse, const std::string& host, int port)
    : feed_(feed), verbs_(verbs), refuse_(std::move(refuse)), server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(PanelFeed::kPages + 8); };
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(3, 0);
    server_->set_keep_alive_timeout(2);
    server_->set_payload_max_length(kCommandBytes);
    routes();
    if (port == 0) {
        port_ = server_->bind_to_any_port(host);
    } else if (server_->bind_to_port(host.c_str(), port)) {
        port_ = port;
    } else {
        port_ = -1;
    }
    if (port_ <= 0)
        throw std::runtime_error("--panel: cannot serve on " + host + ":" + std::to_string(port) +
                                 " (port taken, or not an address of this machine)");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

PanelServer::~PanelServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void PanelServer::routes() {
    server_->Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
        if (!names_the_server_by_address(req))
            return answer(res, 403, "the feed is for a page that names the server by address");
        PanelFeed& feed = feed_;
        const int page = feed.subscribe();
        if (page < 0) return answer(res, 503, "too many pages are open");
        res.set_header("Cache-Control", "no-store");
        auto first = std::make_shared<bool>(true);
        res.set_chunked_content_provider(
            "text/event-stream",
            [&feed, page, first](std::size_t, httplib::DataSink& sink) {
                std::vector<std::string> out;
                if (*first) {
                    *first = false;
                    out.push_back("retry: 1000\n\n");  // a page that lost the board asks again soon
                }
                switch (feed.next(page, out, std::chrono::milliseconds(1000))) {
                case PanelFeed::Next::Done:
                    // The stream's proper end, so that the page keeps all it was sent.
                    sink.done();
                    return true;
                case PanelFeed::Next::Idle: out.push_back(": idle\n\n"); break;  // finds a page that went away
                case PanelFeed::Next::Messages: break;
                }
                for (const auto& m : out)
                    if (!sink.write(m.data(), m.size())) return false;
                return true;
            },
            [&feed, page](bool) { feed.unsubscribe(page); });
    });

    // The body is read here against the bound: the server's own bound holds only for a
    // body that gives its length, and a chunked one (or one with no length at all) would
    // be held whole, however long.
    server_->Post("/command", [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& read) {
        std::string body;
        bool too_long = false;
        const bool whole = read([&](const char* data, std::size_t n) {
            too_long = n > kCommandBytes - body.size();
            if (!too_long) body.append(data, n);
            return !too_long;
        });
        if (too_long || res.status == 413) {
            res.set_header("Connection", "close");  // the rest of the body is never read
            return answer(res, 413, "a command is at most " + std::to_string(kCommandBytes) + " bytes");
        }
        if (!whole) {
            res.set_header("Connection", "close");
            return answer(res, 400, "the command did not arrive whole");
        }
        if (!from_the_page(req)) return answer(res, 403, "commands come from the panel's own page");
        ScriptEvent e;
        std::string error;
        if (!parse_command(body, verbs_, e, error)) return answer(res, 400, error);
        const PanelRefusal no = refuse_(e);
        if (no.status) return answer(res, no.status, no.reason);
        if (!feed_.offer(e)) return answer(res, 503, "the board takes no more commands now");
        answer(res, 202, "queued: " + body);
    });

    // The page's own files, and nothing else.
    server_->Get(".*", [](const httplib::Request& req, httplib::Response& res) {
        const PanelAsset* a = find_panel_asset(req.path);
        if (!a) return answer(res, 404, "no such page");
        res.set_header("Cache-Control", "no-store");
        // A page of another site that framed this one could have a person click its buttons.
        res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
        res.set_header("X-Frame-Options", "DENY");
        res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->type);
    });
}

} // namespace board
