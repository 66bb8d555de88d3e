#include "board/panel/panel_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "board/panel/panel_assets.h"

namespace board {

namespace {

// A chunked body says its length only at its end: a command over the bound is read on
// this far, so that its sender learns why; past it the connection is closed unanswered.
constexpr std::size_t kDrainBytes = std::size_t{64} * 1024;

std::string header(MHD_Connection* c, const char* name) {
    const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    return v ? v : "";
}

MHD_Result queue(MHD_Connection* c, int status, MHD_Response* r) {
    if (!r) return MHD_NO;
    // A page of another site that framed this one could have a person click its buttons.
    MHD_add_response_header(r, "Content-Security-Policy", "frame-ancestors 'none'");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    const MHD_Result q = MHD_queue_response(c, static_cast<unsigned>(status), r);
    MHD_destroy_response(r);
    return q;
}

// `close`: the rest of the request is never read, so the connection cannot go on.
MHD_Result answer(MHD_Connection* c, int status, const std::string& text, bool close = false) {
    const std::string body = text.empty() ? "" : text + "\n";
    MHD_Response* r =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    if (!body.empty()) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    return queue(c, status, r);
}

// Equal or not in a time that tells nothing of where they differ.
bool same_secret(std::string_view given, std::string_view secret) {
    if (given.size() != secret.size()) return false;
    volatile unsigned char diff = 0;  // so that no compiler stops at the first difference
    for (std::size_t i = 0; i < secret.size(); ++i) diff = diff | static_cast<unsigned char>(given[i] ^ secret[i]);
    return diff == 0;
}

// On loopback, a page whose name was made to point here (DNS rebinding) passes for the
// panel's own: it may read the feed and post commands as that page does. But it names
// the server by its own name, where the panel's page names it by address or as
// localhost. On a network the check tells nothing (anyone there may send any Host) and
// the token does the work: a page of such a name never has it, for the browser keeps it
// for the name the person opened.
bool names_the_server_by_address(const PanelServer& server, MHD_Connection* c) {
    if (!server.token().empty()) return true;
    std::string host = header(c, MHD_HTTP_HEADER_HOST);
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
bool from_the_page(const PanelServer& server, MHD_Connection* c) {
    return header(c, "X-Kardo-Panel") == "1" && names_the_server_by_address(server, c);
}

// What a request's body brought, kept from its first call to its last.
struct Upload {
    std::string body;         // at most kCommandBytes of it
    std::size_t bytes = 0;    // all of it
    bool first_load = false;  // of the page, with the token in its address
};

// One page's live feed: what the feed gave and the connection has not taken yet.
struct Stream {
    PanelFeed& feed;
    int page;
    std::string pending = "retry: 1000\n\n";  // a page that lost the board asks again soon
    std::size_t at = 0;
};

ssize_t read_stream(void* cls, std::uint64_t, char* buf, std::size_t max) {
    auto& s = *static_cast<Stream*>(cls);
    while (s.at == s.pending.size()) {
        s.pending.clear();
        s.at = 0;
        std::vector<std::string> out;
        switch (s.feed.next(s.page, out, std::chrono::milliseconds(1000))) {
        case PanelFeed::Next::Done:
            // The stream's proper end, so that the page keeps all it was sent.
            return MHD_CONTENT_READER_END_OF_STREAM;
        case PanelFeed::Next::Gone: return MHD_CONTENT_READER_END_WITH_ERROR;
        case PanelFeed::Next::Idle: out.push_back(": idle\n\n"); break;  // finds a page that went away
        case PanelFeed::Next::Messages: break;
        }
        for (const auto& m : out) s.pending += m;
    }
    const std::size_t n = std::min(max, s.pending.size() - s.at);
    std::memcpy(buf, s.pending.data() + s.at, n);  // NOLINT(bugprone-not-null-terminated-result): a body's bytes
    s.at += n;
    return static_cast<ssize_t>(n);
}

void end_stream(void* cls) {
    auto* s = static_cast<Stream*>(cls);
    s->feed.unsubscribe(s->page);
    delete s;
}

}  // namespace

struct PanelRoutes {
    static MHD_Result request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                              const char* data, std::size_t* size, void** state) {
        auto& server = *static_cast<PanelServer*>(cls);
        const std::string_view path(url), verb(method);
        const bool post = verb == MHD_HTTP_METHOD_POST && (path == "/command" || path == "/alive");
        if (!*state) {  // the head has arrived, the body not yet
            bool first_load = false;
            if (!server.token_.empty() && !shows_the_token(server, c, path, verb, first_load))
                return answer(c, 403,
                              "this panel is served to a network: open it by the address kardo printed, with its token",
                              true);
            if (post) {
                const std::string length = header(c, MHD_HTTP_HEADER_CONTENT_LENGTH);
                std::size_t n = 0;
                const bool chunked = header(c, MHD_HTTP_HEADER_TRANSFER_ENCODING).find("chunked") != std::string::npos;
                if (length.empty() && !chunked)
                    return answer(c, 411, "a command gives its length (Content-Length) or comes chunked", true);
                const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
                const bool whole = ec == std::errc() && end == length.data() + length.size();
                if (!chunked && (!whole || n > PanelServer::kCommandBytes)) return too_long(c);
            }
            *state = new Upload{{}, 0, first_load};
            return MHD_YES;
        }
        auto& up = *static_cast<Upload*>(*state);
        if (*size) {
            up.bytes += *size;
            if (up.bytes <= PanelServer::kCommandBytes) up.body.append(data, *size);
            *size = 0;
            return up.bytes > kDrainBytes ? MHD_NO : MHD_YES;
        }
        if (post && up.bytes > PanelServer::kCommandBytes) return too_long(c);
        if (post && !from_the_page(server, c)) return answer(c, 403, "commands come from the panel's own page");
        if (post && path == "/alive") return alive(server, c, up.body);
        if (post) return take_command(server, c, up.body);
        if (verb == MHD_HTTP_METHOD_GET && path == "/events") return events(server, c);
        if (verb == MHD_HTTP_METHOD_GET || verb == MHD_HTTP_METHOD_HEAD)
            return file(c, path, up.first_load ? server.cookie_ + "=" + server.token_ : "");
        return answer(c, 404, "no such page");
    }

    static void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        delete static_cast<Upload*>(*state);
        *state = nullptr;
    }

    // The cookie, or on a first load of the page the token in its address. Only the page
    // takes it there: the address with the token is the one kardo printed.
    static bool shows_the_token(const PanelServer& server, MHD_Connection* c, std::string_view path,
                                std::string_view verb, bool& first_load) {
        const char* kept = MHD_lookup_connection_value(c, MHD_COOKIE_KIND, server.cookie_.c_str());
        if (kept && same_secret(kept, server.token_)) return true;
        const char* given = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "token");
        first_load = path == "/" && (verb == MHD_HTTP_METHOD_GET || verb == MHD_HTTP_METHOD_HEAD) && given != nullptr &&
                     same_secret(given, server.token_);
        return first_load;
    }

    static MHD_Result too_long(MHD_Connection* c) {
        return answer(c, 413, "a command is at most " + std::to_string(PanelServer::kCommandBytes) + " bytes", true);
    }

    // The page's own files, and nothing else.
    // `cookie`: NAME=TOKEN for the browser to keep, on a first load.
    static MHD_Result file(MHD_Connection* c, std::string_view path, const std::string& cookie) {
        const PanelAsset* a = find_panel_asset(path);
        if (!a) return answer(c, 404, "no such page");
        MHD_Response* r =
            MHD_create_response_from_buffer(a->size, const_cast<unsigned char*>(a->data), MHD_RESPMEM_PERSISTENT);
        if (!r) return MHD_NO;
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, a->type);
        MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        // No script reads it, and no request that another site's page makes carries it.
        if (!cookie.empty())
            MHD_add_response_header(r, MHD_HTTP_HEADER_SET_COOKIE,
                                    (cookie + "; Path=/; HttpOnly; SameSite=Strict").c_str());
        return queue(c, 200, r);
    }

    static MHD_Result events(PanelServer& server, MHD_Connection* c) {
        if (!names_the_server_by_address(server, c))
            return answer(c, 403, "the feed is for a page that names the server by address");
        PanelFeed& feed = server.feed_;
        const int page = feed.subscribe();
        if (page < 0) return answer(c, 503, "too many pages are open");
        auto* s = new Stream{feed, page};
        MHD_Response* r =
            MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, std::size_t{16} * 1024, &read_stream, s, &end_stream);
        if (!r) {
            end_stream(s);
            return MHD_NO;
        }
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
        MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        return queue(c, 200, r);
    }

    static MHD_Result take_command(PanelServer& server, MHD_Connection* c, const std::string& body) {
        ScriptEvent e;
        std::string error;
        if (!parse_command(body, server.verbs_, e, error)) return answer(c, 400, error);
        const PanelRefusal no = server.refuse_(e);
        if (no.status) return answer(c, no.status, no.reason);
        if (!server.feed_.offer(e)) return answer(c, 503, "the board takes no more commands now");
        return answer(c, 202, "queued: " + body);
    }

    // A page echoes its feed's pings: proof that it reads what it is sent.
    static MHD_Result alive(PanelServer& server, MHD_Connection* c, const std::string& word) {
        if (!server.feed_.seen(word)) return answer(c, 410, "no page waits for this word: it was let go");
        return answer(c, 204, "");
    }
};

PanelServer::PanelServer(PanelFeed& feed, VerbCatalog verbs, Refuse refuse, const std::string& host, int port)
    : feed_(feed), verbs_(verbs), refuse_(std::move(refuse)) {
    const std::string cannot = "--panel: cannot serve on " + host + ":" + std::to_string(port);
    sockaddr_storage addr{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    socklen_t len = 0;
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *v6;
    } else {
        throw std::runtime_error(cannot + " (not an IP address)");
    }
    // Bound here, so that the port and the token are known before the first request.
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1, off = 0;
    // A run that just ended on this port leaves its connections in TIME_WAIT.
    bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    // "::" takes IPv4 too, as an IPv6 address of every interface should.
    if (ok && addr.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ok = ok && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 64) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (!ok) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error(cannot + " (port taken, or not an address of this machine)");
    }
    port_ = ntohs(addr.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    cookie_ = "kardo-panel-" + std::to_string(port_);
    if (!loopback(host)) token_ = random_hex(32);
    daemon_ = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr, nullptr,
                               &PanelRoutes::request, this,                           //
                               MHD_OPTION_LISTEN_SOCKET, fd,                          //
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionBytes,  //
                               MHD_OPTION_CONNECTION_LIMIT, kConnections,             //
                               MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,           //
                               MHD_OPTION_NOTIFY_COMPLETED, &PanelRoutes::completed, this, MHD_OPTION_END);
    if (!daemon_) {
        ::close(fd);
        throw std::runtime_error(cannot + " (the server did not start)");
    }
}

bool PanelServer::loopback(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

PanelServer::~PanelServer() { MHD_stop_daemon(daemon_); }

}  // namespace board
