// The front panel: the console as a terminal shows it, the feed between the board and
// the server, and the server as a page (or anything else) reaches it over HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <functional>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "board/panel/panel.h"
#include "board/run/wiring.h"
#include "board/panel/panel_feed.h"
#include "board/panel/terminal_lines.h"
#include "support/panel_page.h"
#include "support/run.h"

namespace {

using board::PanelFeed;
using board::PanelUpdate;
using board::ScriptEvent;
using testing::HasSubstr;

// --- the console as a terminal shows it ----------------------------------------------

TEST(TerminalLines, ShowWhatATerminalWould) {
    // `lines` are the lines that have ended and `line` is the one the cursor is still on, both as
    // UTF-8 text after the control bytes have done their work.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
        std::string line;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\x1b"
    // followed by b in the same literal would be one longer escape. In the tab row a fills column
    // 0 and the tab moves on to column 8, which leaves seven spaces before b. The overlong rows
    // hold bytes that a lax decoder would turn into control characters: E0 80 8A carries the value
    // 0x0A, a line feed, and F0 80 80 8D carries 0x0D, a carriage return.
    const Case cases[] = {
        {"plain lines", "one\ntwo\n", {"one", "two"}, ""},
        {"an unended line is the current one", "one\ntw", {"one"}, "tw"},
        {"the status line rewrites itself",
         "\r   128k  00001000  00:01\r   128k  00002000  00:02",
         {},
         "   128k  00002000  00:02"},
        {"a shorter rewrite leaves the rest", "abcdef\rXY", {}, "XYcdef"},
        {"a line feed after the status line keeps it",
         "\r   128k  00:01\nStarting track 1: x",
         {"   128k  00:01"},
         "Starting track 1: x"},
        {"CR LF ends a line once", "a\r\nb\r\n", {"a", "b"}, ""},
        {"backspace steps back", "ab\bc", {}, "ac"},
        {"a tab goes to the next stop", "a\tb", {}, "a       b"},
        {"other control bytes show nothing",
         "a\x01\x1b"
         "b\x7f",
         {},
         "ab"},
        {"UTF-8 stays whole", "Begr\xc3\xbc\xc3\x9fung\n", {"Begrüßung"}, ""},
        {"a stray byte shows as a replacement",
         "a\xff"
         "b",
         {},
         "a\xef\xbf\xbd"
         "b"},
        {"a cut sequence shows as a replacement",
         "a\xc3"
         "b",
         {},
         "a\xef\xbf\xbd"
         "b"},
        {"overwriting a wide character",
         "\xc3\xbc"
         "x\rA",
         {},
         "Ax"},
        // Each byte that cannot be part of a well-formed sequence is a replacement of its
        // own, as a browser decodes it; above all, none of them moves the cursor.
        {"a 3-byte overlong line feed",
         "a\xe0\x80\x8a"
         "b",
         {},
         "a\uFFFD\uFFFD\uFFFD"
         "b"},
        {"a 4-byte overlong carriage return",
         "abc\xf0\x80\x80\x8d"
         "X",
         {},
         "abc\uFFFD\uFFFD\uFFFD\uFFFDX"},
        {"a 3-byte overlong letter", "\xe0\x81\x81", {}, "\uFFFD\uFFFD\uFFFD"},
        {"a 2-byte overlong line feed",
         "a\xc0\x8a"
         "b",
         {},
         "a\uFFFD\uFFFD"
         "b"},
        {"a surrogate", "\xed\xa0\x80", {}, "\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", {}, "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"the shortest forms at the edges",
         "\xe0\xa0\x80\xed\x9f\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         {},
         "\u0800\uD7FF\U00010000\U0010FFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from an empty terminal, so neither text nor the cursor's place carries
        // over from the row before.
        board::TerminalLines t;
        t.write(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(t.take_lines(), c.lines);
        EXPECT_EQ(t.line(), c.line);
    }
}

TEST(TerminalLines, SequencesSplitBetweenWritesAndBounds) {
    board::TerminalLines t;
    // The first half of a two-byte ü arrives alone. It must be held until the next write, since
    // showing it at once would give a replacement character instead.
    t.write("\xc3", 1);
    t.write("\xbc\n", 2);
    EXPECT_EQ(t.take_lines(), std::vector<std::string>{"ü"});
    // Asking whether the line changed also clears the answer, so the second call, with no write in
    // between, says no.
    EXPECT_TRUE(t.take_line_changed());
    EXPECT_FALSE(t.take_line_changed());

    // The text is 100 columns too long and must be cut at kWidth. The letters are ASCII, so the
    // size in bytes equals the number of columns.
    const std::string wide(board::TerminalLines::kWidth + 100, 'x');
    t.write(wide.data(), wide.size());
    EXPECT_EQ(t.line().size(), board::TerminalLines::kWidth);
    // This ends 20 lines more than the terminal keeps between two calls of take_lines(), so the
    // surplus has to be dropped.
    for (std::size_t i = 0; i < board::TerminalLines::kKept + 20; ++i) t.write("l\n", 2);
    EXPECT_EQ(t.take_lines().size(), board::TerminalLines::kKept) << "the newest lines are kept";
}

// --- the feed between the board and the server -----------------------------------------

ScriptEvent key(char k) {
    ScriptEvent e;
    std::string error;
    // The event comes from the same parser that reads command text, so the feed is tested with
    // real commands. A failed parse marks the test as failed but still returns the event as it
    // stands.
    EXPECT_TRUE(board::parse_command(std::string("key ") + k, board::script_verbs(), e, error)) << error;
    return e;
}

PanelUpdate section(const std::string& name, const std::string& json) {
    PanelUpdate u;
    // The JSON goes in as given; nothing here checks that it is well formed.
    u.sections[name] = json;
    return u;
}

// A clock the test moves by hand; at its start, a feed's pages are never due a ping.
struct ManualClock {
    PanelFeed::Clock::time_point now{};
    std::function<PanelFeed::Clock::time_point()> fn() {
        // The function holds a pointer to this object, so the clock must outlive the feed and stay
        // where it is. The tests declare it before the feed, which means it is destroyed after it.
        return [this] { return now; };
    }
};

// Takes what waits for a page without blocking. For a page that has just subscribed this is the
// whole state, so tests call it once and drop the result when they care about later messages only.
// The outcome of next() is dropped as well.
std::vector<std::string> drain(PanelFeed& f, int page) {
    std::vector<std::string> out;
    f.next(page, out, std::chrono::milliseconds(0));
    return out;
}

TEST(PanelFeed, CommandsWaitInOrderUpToABound) {
    ManualClock clock;
    PanelFeed f(clock.fn());
    EXPECT_FALSE(f.has_commands());
    // The keys run through the alphabet again and again, so the first two events taken must be a
    // and b if the order is kept.
    for (std::size_t i = 0; i < PanelFeed::kCommands; ++i) EXPECT_TRUE(f.offer(key(static_cast<char>('a' + i % 26))));
    EXPECT_FALSE(f.offer(key('z'))) << "a full queue refuses";
    EXPECT_TRUE(f.has_commands());
    std::vector<ScriptEvent> taken;
    f.take(taken);
    ASSERT_EQ(taken.size(), PanelFeed::kCommands);
    EXPECT_EQ(taken[0].bytes, "a");
    EXPECT_EQ(taken[1].bytes, "b");
    EXPECT_FALSE(f.has_commands());
    // Closing with an empty update and no waiting time is enough to shut the queue, even though it
    // was emptied just before and has room.
    f.close({}, std::chrono::milliseconds(0));
    EXPECT_FALSE(f.offer(key('a'))) << "nothing is taken after the run";
}

TEST(PanelFeed, ANewPageGetsTheWholeStateThenTheChanges) {
    ManualClock clock;
    PanelFeed f(clock.fn());
    ASSERT_TRUE(f.publish(section("radio", "{\"track\":1}")));
    PanelUpdate c;
    c.lines = {"first", "second"};
    c.line = "status";
    c.line_changed = true;
    ASSERT_TRUE(f.publish(c));
    // The second radio update replaces the first. A page that subscribes later must see track 2
    // alone, not the history of the section.
    ASSERT_TRUE(f.publish(section("radio", "{\"track\":2}")));

    const int page = f.subscribe();
    ASSERT_GT(page, 0);
    const auto first = drain(f, page);
    ASSERT_EQ(first.size(), 2u) << "the latest of each section and the console";
    EXPECT_EQ(first[0], board::sse_message("radio", "{\"track\":2}"));
    // For a new page the console message carries the current line, the lines kept so far and a
    // "whole" mark, which tells it from a message that only adds lines.
    EXPECT_EQ(first[1],
              "event: console\ndata: {\"line\":\"status\",\"lines\":[\"first\",\"second\"],\"whole\":true}\n\n");

    ASSERT_TRUE(f.publish(section("decoder", "{}")));
    // Once the page has had the whole state, a change to one section brings that section's message
    // and nothing else; the radio and the console are not sent again.
    EXPECT_EQ(drain(f, page), std::vector<std::string>{board::sse_message("decoder", "{}")});
    std::vector<std::string> none;
    EXPECT_EQ(f.next(page, none, std::chrono::milliseconds(1)), PanelFeed::Next::Idle);
}

TEST(PanelFeed, APageThatFallsBehindGetsTheWholeStateAfreshAndTheOthersGoOn) {
    ManualClock clock;
    PanelFeed f(clock.fn());
    const int slow = f.subscribe(), quick = f.subscribe();
    drain(f, slow);
    drain(f, quick);
    // The loop runs kPageQueue + 1 times, one message more than a page's queue holds. The quick
    // page is emptied on each turn and never falls behind, while the last message overflows the
    // slow one.
    for (std::size_t i = 0; i <= PanelFeed::kPageQueue; ++i) {
        ASSERT_TRUE(f.publish(section("board", "{\"time\":" + std::to_string(i) + "}")));
        EXPECT_EQ(drain(f, quick).size(), 1u);
    }
    EXPECT_EQ(f.resyncs(), 1u);
    const auto afresh = drain(f, slow);
    ASSERT_EQ(afresh.size(), 2u) << "the latest of each section and the console, not the backlog";
    // The counter runs from 0 to kPageQueue, so the newest board state carries kPageQueue as its
    // time. The older values the slow page missed are not replayed.
    EXPECT_EQ(afresh[0], board::sse_message("board", "{\"time\":" + std::to_string(PanelFeed::kPageQueue) + "}"));
    EXPECT_THAT(afresh[1], HasSubstr("\"whole\":true"));
}

TEST(PanelFeed, TheEndReachesEveryPageThenLetsThemGo) {
    ManualClock clock;
    PanelFeed f(clock.fn());
    const int page = f.subscribe();
    drain(f, page);
    // This thread plays the part of a server thread with a page: it keeps asking for messages
    // until the feed says Done, checks that the last one it holds is the end of the run, and gives
    // up its place.
    std::thread server([&] {
        std::vector<std::string> out;
        while (f.next(page, out, std::chrono::milliseconds(100)) != PanelFeed::Next::Done) {
        }
        EXPECT_THAT(out.back(), HasSubstr("ended"));
        f.unsubscribe(page);
    });
    // The call may wait up to ten seconds for the page to leave. The count is checked before the
    // thread is joined, so close() itself must not come back while the page still holds its place.
    f.close(section("board", "{\"ended\":\"power off\"}"), std::chrono::seconds(10));
    EXPECT_EQ(f.pages(), 0u);
    server.join();
}

TEST(PanelFeed, PagesAreBounded) {
    ManualClock clock;
    PanelFeed f(clock.fn());
    std::vector<int> pages;
    for (std::size_t i = 0; i < PanelFeed::kPages; ++i) pages.push_back(f.subscribe());
    // A refused page gets -1, whereas the numbers of accepted pages are above 0, so the sign alone
    // tells the two apart.
    EXPECT_EQ(f.subscribe(), -1);
    f.unsubscribe(pages[0]);
    EXPECT_GT(f.subscribe(), 0) << "a page that left makes room";
    EXPECT_EQ(f.subscribe(), -1);

    // No page here ever echoed a ping, so one jump past kStale makes them all overdue together.
    clock.now += PanelFeed::kStale + std::chrono::milliseconds(1);
    EXPECT_GT(f.subscribe(), 0) << "pages that never showed they read make room";
    // The page that unsubscribed by itself is not counted, but the one that took its place is.
    // That makes kPages pages let go, and the newest is the one still there.
    EXPECT_EQ(f.let_go(), PanelFeed::kPages);
    EXPECT_EQ(f.pages(), 1u);
}

// The word of the ping among a page's messages; "" when there is none.
std::string ping_word(const std::vector<std::string>& messages) {
    const std::string ping = "event: ping\ndata: \"";
    // rfind with position 0 tests for a prefix and looks no further. The word is what stands
    // between the quote that ends the prefix and the next quote.
    for (const auto& m : messages)
        if (m.rfind(ping, 0) == 0) return m.substr(ping.size(), m.find('"', ping.size()) - ping.size());
    return "";
}

// A page proves that it reads by posting back the words of its pings; what counts is
// when the newest word it echoed was sent, not when the echo came.
TEST(PanelFeed, APageKeepsItsPlaceWhileItEchoesItsPings) {
    struct Case {
        const char* what;
        // Called once a second with the words the page has had so far, the newest last. That word
        // was sent in the same second, so returning w.back() is an echo without delay.
        std::function<std::string(int second, const std::vector<std::string>& words)> echo;  // "" for none
        // A page goes six seconds after its last proof of reading. With no valid echo that counts
        // from subscribing at second 0, hence 6. The late echo comes at second 4 but returns the
        // word of second 1, so it holds until 7 and not until 10. Echoing at seconds 4, 8 and 12
        // never leaves a gap of six.
        int gone_at;  // the second at which it is let go; 0: never
    };
    const Case cases[] = {
        {"echoes each ping as it comes", [](int, const auto& w) { return w.back(); }, 0},
        {"echoes only every fourth ping", [](int t, const auto& w) { return t % 4 ? "" : w.back(); }, 0},
        {"echoes nothing", [](int, const auto&) { return std::string(); }, 6},
        {"echoes its first ping three seconds late", [](int t, const auto& w) { return t == 4 ? w.front() : ""; }, 7},
        {"echoes a word it was never sent", [](int, const auto&) { return std::string("0123456789abcdef"); }, 6},
    };
    ManualClock clock;
    PanelFeed f(clock.fn());
    std::vector<int> pages;
    std::vector<std::vector<std::string>> words(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) pages.push_back(f.subscribe());
    // Without this the first call of next() in the loop would bring the whole state along with the
    // ping.
    for (std::size_t i = 0; i < std::size(cases); ++i) drain(f, pages[i]);  // the whole state
    for (int t = 1; t <= 12; ++t) {
        clock.now += PanelFeed::kPingEvery;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            // A page that was let go has had its last check; its number is not used again.
            if (c.gone_at && t > c.gone_at) continue;
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(t) + " s");
            std::vector<std::string> out;
            const PanelFeed::Next n = f.next(pages[i], out, std::chrono::milliseconds(0));
            if (t == c.gone_at) {
                EXPECT_EQ(n, PanelFeed::Next::Gone);
                // The word was a real one sent to this page, yet it must count for nothing now. An
                // echo that comes too late cannot bring the page back.
                EXPECT_FALSE(f.seen(words[i].back())) << "a page let go keeps no words";
                continue;
            }
            ASSERT_EQ(n, PanelFeed::Next::Messages);
            words[i].push_back(ping_word(out));
            ASSERT_EQ(words[i].back().size(), 16u) << "a fresh word every second";
            const std::string echo = c.echo(t, words[i]);
            if (!echo.empty()) {
                // seen() tells whether the word belongs to a page that is still there. The late
                // echo returns the oldest of four words and must be accepted too, so older words
                // stay valid after newer ones are sent.
                EXPECT_EQ(f.seen(echo), echo != "0123456789abcdef");
            }
        }
    }
    // The first two rows keep their places and the other three lose them, which accounts for the
    // five pages.
    EXPECT_EQ(f.pages(), 2u);
    EXPECT_EQ(f.let_go(), 3u);
    EXPECT_NE(words[0][0], words[1][0]) << "each page its own words";
}

// --- the server, over HTTP -----------------------------------------------------------

// A connection that has sent `request` as it is, with a small receive buffer when one
// is given (set before connecting, so that it holds); -1 when it cannot.
int raw_connection(int port, const std::string& request, int receive_buffer = 0) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (receive_buffer > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    // A failed socket() is not tested by itself: connecting with its descriptor of -1 fails as
    // well and ends in the same -1.
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    // send() may take only part of the request, so the loop goes on from where the last call
    // stopped.
    for (std::size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL turns writing to a connection the server has closed into an error return.
        // Without it SIGPIPE would end the whole test process.
        const ssize_t n = ::send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(s);
            return -1;
        }
        sent += static_cast<std::size_t>(n);
    }
    // The descriptor now belongs to the caller, who has to close it.
    return s;
}

// How a command's body travels: with its length, chunked, or with neither (by HTTP's
// rules no body at all, and what follows the head would pass for another request).
enum class Body { Length, Chunked, Unmarked };

// A board with the panel and, to show how devices it lacks are refused, no phone.
class PanelServer : public testing::Test {
protected:
    // SetUp() asks for this and the constructor does not, because a virtual call made while the
    // base is being constructed would not reach the override in a derived fixture.
    virtual const char* host() const { return "127.0.0.1"; }
    void SetUp() override {
        rig_ = std::make_unique<testlib::Rig>([this](board::BoardOptions& o) {
            o.panel_host = host();
            o.serial0 = "none";
        });
        // A fatal failure in SetUp() keeps the test body from running, so no test goes on to use a
        // panel that is not there.
        ASSERT_NE(b().find<board::Panel>(), nullptr);
        port_ = b().find<board::Panel>()->port();
    }
    board::Board& b() { return rig_->b(); }
    // Makes a new client for each call, so requests share no connection. The five-second limit
    // turns a server that does not answer into a failed request.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(5, 0);
        return c;
    }
    // The answer's status and text; status 0 when there was none.
    struct Answer {
        int status = 0;
        std::string body;
    };
    // Sends one command the way `how` says. `from_page` adds the header that the panel's own page
    // puts on its requests; leaving it out stands for a request from elsewhere.
    Answer post(const std::string& body, bool from_page = true, Body how = Body::Length) {
        // The HTTP client frames the bodies it sends, so a body without any framing has to be
        // written to a raw socket.
        if (how == Body::Unmarked) return post_unmarked(body, from_page);
        httplib::Headers h;
        if (from_page) h.emplace("X-Kardo-Panel", "1");
        // Given a string, the client sends its length. Given a function that provides the content
        // piece by piece, with no size, it sends chunks, here of at most 1000 bytes: a body of
        // 4097 goes out as four full pieces and one of 97.
        auto res = how == Body::Length
                       ? client().Post("/command", h, body, "text/plain")
                       : client().Post(
                             "/command", h,
                             [body](std::size_t offset, httplib::DataSink& sink) {
                                 if (offset < body.size())
                                     return sink.write(body.data() + offset,
                                                       std::min<std::size_t>(1000, body.size() - offset));
                                 sink.done();
                                 return true;
                             },
                             "text/plain");
        return res ? Answer{res->status, res->body} : Answer{};
    }
    // The client keeps its side open: a server that waits for more answers only after
    // its read timeout.
    Answer post_unmarked(const std::string& body, bool from_page) {
        // The head names no length and no transfer encoding. "Connection: close" asks the server
        // to end the connection after its answer, which is what ends the reading loop below.
        const std::string request = std::string("POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                                    (from_page ? "X-Kardo-Panel: 1\r\n" : "") + "Connection: close\r\n\r\n" + body;
        const int s = raw_connection(port_, request);
        if (s < 0) return {};
        timeval wait{10, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string got;
        char buf[4096];
        // Reads until the server closes, an error occurs or ten seconds pass without data.
        // Whatever has come by then is looked at.
        for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        ::close(s);
        Answer a;
        // The prefix is nine characters long, so the status digits start at offset 9. An answer
        // with another beginning leaves the status at 0.
        if (got.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(got.c_str() + 9);
        if (const auto end = got.find("\r\n\r\n"); end != std::string::npos) a.body = got.substr(end + 4);
        return a;
    }
    // Picks out the entries the panel made for commands. The entry that announces the panel's
    // address is skipped, since it is there before a command has been sent.
    std::vector<std::string> panel_events() {
        std::vector<std::string> out;
        for (const auto& l : b().events().lines())
            if (l.find(" panel: ") != std::string::npos && l.find("front panel is at") == std::string::npos)
                out.push_back(l);
        return out;
    }

    std::unique_ptr<testlib::Rig> rig_;
    int port_ = 0;
};

TEST_F(PanelServer, ServesThePageAndNothingElse) {
    struct Case {
        const char* path;
        int status;
        const char* type;
    };
    // A query after a file's name does not change which file is served. The paths that climb out
    // of the folder, name other files or add a slash get 404, and so does /command, which takes
    // POST and not GET.
    const Case cases[] = {
        {"/", 200, "text/html"},
        {"/panel.js", 200, "text/javascript"},
        {"/panel.css", 200, "text/css"},
        {"/panel.js?v=2", 200, "text/javascript"},
        {"/index.html", 404, ""},
        {"/../CMakeLists.txt", 404, ""},
        {"/%2e%2e/%2e%2e/CMakeLists.txt", 404, ""},
        {"/etc/passwd", 404, ""},
        {"//etc/passwd", 404, ""},
        {"/panel.js/", 404, ""},
        {"/board/panel.cpp", 404, ""},
        {"/command", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = client().Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.status == 200) {
            EXPECT_THAT(res->get_header_value("Content-Type"), testing::StartsWith(c.type));
            EXPECT_GT(res->body.size(), 100u);
            // Framed by another site, the page's buttons could be clicked through it.
            EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
            EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
        }
    }
}

TEST_F(PanelServer, RefusesBadCommandsWithAReasonAndChangesNothing) {
    struct Case {
        std::string body;
        bool from_page;
        int status;
        // An empty reason matches whatever the server says, so those rows check the status alone.
        std::string reason;
        // The default lets most rows leave this out; only those about how the body travels need to
        // name it.
        Body how = Body::Length;
    };
    // One byte over the bound, and a command the board would take if it were let in.
    const std::string too_long = "type \"" + std::string(4090, 'x') + "\"";
    // The long command has 6 characters before its filling of 4090 and one quote after it, 4097 in
    // all. The rows fall into groups: 400 for text that does not parse, 409 for a device this
    // board lacks, 403 for a command the panel does not offer or a request without the page's
    // header, 413 for too long a body and 411 for one without framing. A request without the
    // header gets 403 even when its body is chunked.
    const Case cases[] = {
        {"", true, 400, "empty command"},
        {"   ", true, 400, "empty command"},
        {"jump", true, 400, "unknown verb \"jump\""},
        {"key", true, 400, "key needs one key"},
        {"key ab", true, 400, "key takes a single key"},
        {"key n\nkey q", true, 400, "one line"},
        {"power on", true, 400, "power needs off"},
        {"1 key n", true, 400, "unknown verb \"1\""},
        {"phone open", true, 409, "\"phone open\" needs the phone on serial port 0"},
        {"phone select 1", true, 409, "\"phone select\" needs the phone on serial port 0"},
        {"radio reg 13 3", true, 403, "no control of the panel"},
        {"fault decoder-reset", true, 403, "no control of the panel"},
        {"log 10 20", true, 403, "no control of the panel"},
        {"phone line OK", true, 403, "no control of the panel"},
        {"key n", false, 403, "the panel's own page"},
        {"type " + std::string(5000, 'x'), true, 413, ""},
        {too_long, true, 413, "", Body::Length},
        {too_long, true, 413, "", Body::Chunked},
        {too_long, true, 411, "gives its length", Body::Unmarked},
        {"key n", true, 411, "gives its length", Body::Unmarked},
        {"key n", false, 403, "the panel's own page", Body::Chunked},
    };
    for (const auto& c : cases) {
        // The bodies run to some 5000 characters, so the trace shows the first 40 and how the body
        // was sent.
        SCOPED_TRACE(c.body.substr(0, 40) + (c.how == Body::Chunked    ? " (chunked)"
                                             : c.how == Body::Unmarked ? " (unmarked)"
                                                                       : ""));
        const Answer res = post(c.body, c.from_page, c.how);
        EXPECT_EQ(res.status, c.status);
        EXPECT_THAT(res.body, HasSubstr(c.reason));
    }
    EXPECT_FALSE(b().find<board::Panel>()->feed().has_commands());
    // Several of the board's 10 ms steps pass here. A refused command that had slipped into the
    // queue would be taken at one of them and show up in the events or at the keyboard.
    b().machine().advance_to(b().machine().clock_of_micros(50000));
    EXPECT_THAT(panel_events(), testing::IsEmpty());
    EXPECT_FALSE(b().console().key_ready());
}

// The status and head of the answer to a raw request (status 0 when there was none);
// the connection is closed once the head has come, so a stream that never ends does no
// harm.
struct RawAnswer {
    int status = 0;
    std::string head;
    // The value of a header of the answer, "" when it has none.
    std::string header(const std::string& name) const {
        // Header names ignore case, so the search runs on a copy in lower case. The value is cut
        // from the original head at the same offsets, which keeps its own case, as the token and
        // cookie checks need.
        std::string lower = head;
        // The character goes through unsigned char because tolower() is undefined for negative
        // values other than EOF.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // The line break in front makes the name match at the start of a line only, not inside a
        // value or at the end of a longer name.
        std::string key = "\r\n" + name + ": ";
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto at = lower.find(key);
        if (at == std::string::npos) return "";
        const auto from = at + key.size();
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

RawAnswer raw_answer(int port, const std::string& request) {
    const int s = raw_connection(port, request);
    if (s < 0) return {};
    timeval wait{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string got;
    char buf[512];
    // Stops as soon as the blank line after the head has come, since /events would go on sending.
    // The limit of five seconds set above covers a server that stays silent.
    for (ssize_t n; got.find("\r\n\r\n") == std::string::npos && (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    ::close(s);
    RawAnswer a;
    if (got.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(got.c_str() + 9);
    // The two characters added keep the line break of the last header, which header() needs to
    // find where its value ends. If the blank line never came, npos + 2 wraps round to 1 and the
    // head holds at most one character, so no header is found in it.
    a.head = got.substr(0, got.find("\r\n\r\n") + 2);
    return a;
}

int raw_status(int port, const std::string& request) { return raw_answer(port, request).status; }

// A page whose name was made to point here (DNS rebinding) reaches the server as its
// own, but it names the server by that name: it neither reads the feed (the console,
// the library's names) nor sends commands.
TEST_F(PanelServer, TheFeedIsOnlyForAPageThatNamesTheServerByAddress) {
    const std::string port = ":" + std::to_string(port_);
    struct Case {
        std::string host_line;  // the request's Host header line, "" for none
        bool served;
    };
    // An address literal or localhost is accepted with or without a port, and it need not be a
    // loopback address. A name that merely begins with an accepted one is refused, as are an
    // unclosed bracket and an empty value.
    const Case cases[] = {
        {"Host: 127.0.0.1" + port, true},
        {"Host: 127.0.0.1", true},
        {"Host: localhost" + port, true},
        {"Host: [::1]" + port, true},
        {"Host: 192.168.1.20" + port, true},
        {"Host: evil.example" + port, false},
        {"Host: evil.example", false},
        {"Host: 127.0.0.1.evil.example" + port, false},
        {"Host: localhost.evil.example" + port, false},
        {"Host: [::1" + port, false},
        {"Host: ", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host_line.empty() ? "no Host" : c.host_line);
        // An empty row sends no Host header at all, which differs from the row above it, where the
        // header is there with nothing in it.
        const std::string head = c.host_line.empty() ? "" : c.host_line + "\r\n";
        // Both ways in are tried with the same Host line, because the check has to guard reading
        // the feed as well as sending commands. Here 202 means the command was put in the queue,
        // not that it was carried out.
        EXPECT_EQ(raw_status(port_, "GET /events HTTP/1.1\r\n" + head + "\r\n"), c.served ? 200 : 403);
        EXPECT_EQ(raw_status(port_, "POST /command HTTP/1.1\r\n" + head +
                                        "X-Kardo-Panel: 1\r\nContent-Length: 5\r\n\r\nkey d"),
                  c.served ? 202 : 403);
    }
}

TEST_F(PanelServer, ACommandIsTakenAtTheNextStepAndLoggedAsAScriptLine) {
    // The clock stands between two of the board's 10 ms steps, so the next one is at 20 ms. That
    // is the time all three commands are logged with.
    b().machine().advance_to(b().machine().clock_of_micros(12345));
    // The doubled backslash sends a backslash and an r, two characters. It is the command parser
    // that makes one carriage return of them, which the log then writes as \x0D.
    EXPECT_EQ(post("key \\r").status, 202);
    // The # stands inside quotes and must be typed like other text, not begin a comment.
    EXPECT_EQ(post("type \"3 # x\\r\"").status, 202);
    EXPECT_EQ(post("key n", true, Body::Chunked).status, 202) << "a chunked command within the bound is taken too";
    EXPECT_FALSE(b().console().key_ready()) << "nothing reaches a device from the server's thread";

    b().machine().advance_to(b().machine().clock_of_micros(30000));
    // The first time is that of the log entry. What follows "panel: " has a time of its own and
    // can be used as a line of a script. The order is the one in which the commands were posted.
    EXPECT_EQ(panel_events(), (std::vector<std::string>{"0.020000 panel: 0.020000 key \\x0D",
                                                        "0.020000 panel: 0.020000 type \"3 # x\\x0D\"",
                                                        "0.020000 panel: 0.020000 key n"}));
    std::string typed;
    while (b().console().key_ready()) typed += static_cast<char>(b().console().read_key());
    EXPECT_EQ(typed, "\r3 # x\rn");
}

TEST_F(PanelServer, PowerOffEndsTheRunAtTheStepThatTakesIt) {
    ASSERT_EQ(post("power off").status, 202);
    try {
        // The target of 100 ms is never reached: taking the command throws RunEnded out of this
        // call. The machine then stands at the first step, 10 ms, which the check after the
        // handler confirms.
        b().machine().advance_to(b().machine().clock_of_micros(100000));
        FAIL() << "the run went on";
    } catch (const board::RunEnded& e) {
        EXPECT_EQ(e.why, "power off");
    }
    EXPECT_NEAR(b().machine().seconds(), 0.01, 1e-9);
}

TEST_F(PanelServer, PagesSeeTheStateAndTheConsoleAsItChanges) {
    testlib::PanelPage page(port_);
    // The console comes last in the state a new page gets, so once it is there the sections before
    // it have arrived too.
    ASSERT_TRUE(page.wait_for("event: console"));
    const std::string first = page.text();
    for (const char* section : {"event: board", "event: decoder", "event: radio", "event: phone"})
        EXPECT_THAT(first, HasSubstr(section));
    EXPECT_THAT(first, HasSubstr("{\"modelled\":false}"));

    // The 12 bytes hold one finished line, then abc, a return to column 0 and an X written over
    // the a, which makes the current line Xbc.
    b().console().write("hello\r\nabc\rX", 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // updates go out at most 20 times a second
    // The limit on updates goes by real time, hence the sleep, but the board publishes only while
    // its machine moves, hence this step. Either one alone would bring nothing to the page.
    b().machine().advance_to(b().machine().clock_of_micros(20000));
    EXPECT_TRUE(page.wait_for("{\"line\":\"Xbc\",\"lines\":[\"hello\"]}"));

    // Finishing without a power-off still has to tell the pages that the run is over, with this
    // reason.
    b().finish();
    EXPECT_TRUE(page.wait_for("\"ended\":\"the program has ended\""));
}

// Another site's page that framed the panel's could have a person click through it:
// no answer of the server may be framed, whatever it says.
TEST_F(PanelServer, EveryAnswerForbidsFraming) {
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string page = host + "X-Kardo-Panel: 1\r\n";
    struct Case {
        std::string request;
        int status;
    };
    // The rows cover files, the feed, refusals and accepted commands, since an answer made on a
    // separate path through the server could lack the headers. The row with a length of 5000 sends
    // no body and is refused on the stated length alone. The word sent to /alive never went out in
    // a ping, so it gets 410.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n" + host + "\r\n", 200},
        {"HEAD /panel.css HTTP/1.1\r\n" + host + "\r\n", 200},
        {"GET /events HTTP/1.1\r\n" + host + "\r\n", 200},
        {"GET /nowhere HTTP/1.1\r\n" + host + "\r\n", 404},
        {"PUT /command HTTP/1.1\r\n" + page + "Content-Length: 5\r\n\r\nkey n", 404},
        {"GET /events HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
        {"POST /command HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nkey n", 403},
        {"POST /command HTTP/1.1\r\n" + page + "Content-Length: 4\r\n\r\njump", 400},
        {"POST /command HTTP/1.1\r\n" + page + "Content-Length: 10\r\n\r\nphone open", 409},
        {"POST /command HTTP/1.1\r\n" + page + "\r\nkey n", 411},
        {"POST /command HTTP/1.1\r\n" + page + "Content-Length: 5000\r\n\r\n", 413},
        {"POST /command HTTP/1.1\r\n" + page + "Content-Length: 5\r\n\r\nkey d", 202},
        {"POST /alive HTTP/1.1\r\n" + page + "Content-Length: 16\r\n\r\n0123456789abcdef", 410},
        {"POST /alive HTTP/1.1\r\n" + host + "Content-Length: 16\r\n\r\n0123456789abcdef", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, c.request.find('\r')) + " -> " + std::to_string(c.status));
        const RawAnswer a = raw_answer(port_, c.request);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.header("Content-Security-Policy"), "frame-ancestors 'none'");
        EXPECT_EQ(a.header("X-Frame-Options"), "DENY");
    }
}

// A panel served to a network: the token of its address, from the URL the board gives.
class NetworkPanel : public PanelServer {
protected:
    const char* host() const override { return "0.0.0.0"; }
    std::string token() const {
        const std::string& url = rig_->b().find<board::Panel>()->url();
        const auto at = url.find("/?token=");
        // The mark searched for is eight characters long, and the token runs from there to the end
        // of the URL. Without a token the result is empty, which the size check in the test
        // catches.
        return at == std::string::npos ? "" : url.substr(at + 8);
    }
    // Browsers do not keep cookies apart by port, so the port is part of the name and two panels
    // on one host do not overwrite each other's.
    std::string cookie() const { return "kardo-panel-" + std::to_string(port_); }
};

TEST_F(PanelServer, ALoopbackAddressNeedsNoToken) {
    EXPECT_EQ(b().find<board::Panel>()->url(), "http://127.0.0.1:" + std::to_string(port_) + "/");
    EXPECT_EQ(raw_answer(port_, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").header("Set-Cookie"), "");
}

// Served to a network, the panel lets in only whoever has the token of the URL the board
// printed: the first load brings it, the browser keeps it (a cookie no script reads and
// no other site's request carries), and every request after that shows it.
TEST_F(NetworkPanel, LetsInOnlyWhoeverHasTheToken) {
    const std::string t = token();
    ASSERT_EQ(t.size(), 64u) << b().find<board::Panel>()->url();
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string wrong = t;
    // Changes one digit and makes sure it really changes, so the wrong token has the right length
    // and alphabet and differs in a single place.
    wrong[10] = wrong[10] == '0' ? '1' : '0';

    const std::string has = "Cookie: " + cookie() + "=" + t + "\r\n";
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Case {
        std::string what;
        std::string request;
        int status;
    };
    // The token in an address counts for the page itself and not for files or the feed, which need
    // the cookie. Having neither gives 403 even for a path that does not exist; with the cookie
    // the same path gives 404. Just one row gets a command accepted, which the count of logged
    // commands below relies on.
    const Case cases[] = {
        {"the first load, with the token", "GET /?token=" + t + " HTTP/1.1\r\n" + host + "\r\n", 200},
        {"the page with no token", "GET / HTTP/1.1\r\n" + host + "\r\n", 403},
        {"the page with another token", "GET /?token=" + wrong + " HTTP/1.1\r\n" + host + "\r\n", 403},
        {"the page with part of the token", "GET /?token=" + t.substr(0, 63) + " HTTP/1.1\r\n" + host + "\r\n", 403},
        {"the page with the cookie", "GET / HTTP/1.1\r\n" + host + has + "\r\n", 200},
        {"a file with the cookie", "GET /panel.js HTTP/1.1\r\n" + host + has + "\r\n", 200},
        {"a file with no cookie", "GET /panel.js HTTP/1.1\r\n" + host + "\r\n", 403},
        {"a file with the token in its address", "GET /panel.js?token=" + t + " HTTP/1.1\r\n" + host + "\r\n", 403},
        {"a file with another cookie",
         "GET /panel.css HTTP/1.1\r\n" + host + "Cookie: " + cookie() + "=" + wrong + "\r\n\r\n", 403},
        {"a file with the cookie of another port",
         "GET /panel.css HTTP/1.1\r\n" + host + "Cookie: kardo-panel-1=" + t + "\r\n\r\n", 403},
        {"the feed with the cookie", "GET /events HTTP/1.1\r\n" + host + has + "\r\n", 200},
        {"the feed with no cookie", "GET /events HTTP/1.1\r\n" + host + "\r\n", 403},
        {"the feed with the token in its address", "GET /events?token=" + t + " HTTP/1.1\r\n" + host + "\r\n", 403},
        {"a command with the cookie",
         "POST /command HTTP/1.1\r\n" + host + has + "X-Kardo-Panel: 1\r\nContent-Length: 5\r\n\r\nkey d", 202},
        {"a command with no cookie",
         "POST /command HTTP/1.1\r\n" + host + "X-Kardo-Panel: 1\r\nContent-Length: 5\r\n\r\nkey d", 403},
        {"an echo with no cookie",
         "POST /alive HTTP/1.1\r\n" + host + "X-Kardo-Panel: 1\r\nContent-Length: 3\r\n\r\nabc", 403},
        {"nothing there, with no cookie", "GET /nowhere HTTP/1.1\r\n" + host + "\r\n", 403},
        {"nothing there, with the cookie", "GET /nowhere HTTP/1.1\r\n" + host + has + "\r\n", 404},
        // A name made to point here reaches the server without the token, which was given
        // for an address: on a network the token is the check, and any name will do.
        {"the page by a name, with the cookie", "GET / HTTP/1.1\r\nHost: kardo.example:1\r\n" + has + "\r\n", 200},
        {"the feed by a name, with the cookie", "GET /events HTTP/1.1\r\nHost: kardo.example\r\n" + has + "\r\n", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RawAnswer a = raw_answer(port_, c.request);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.header("Content-Security-Policy"), "frame-ancestors 'none'");
        const std::string set = a.header("Set-Cookie");
        // The row is recognised by its description, so changing that text in the table means
        // changing it here too.
        if (c.what == "the first load, with the token") {
            EXPECT_EQ(set, cookie() + "=" + t + "; Path=/; HttpOnly; SameSite=Strict");
        } else {
            EXPECT_EQ(set, "") << "only the first load sets the cookie";
        }
    }
    // The board takes waiting commands at its 10 ms steps when the feed's lock is free: on
    // a loaded machine a server thread may hold it at the first of them.
    b().machine().advance_to(b().machine().clock_of_micros(200000));
    const auto taken = panel_events();
    ASSERT_EQ(taken.size(), 1u) << "one command was let in";
    const auto at = taken[0].find(" panel: ");
    ASSERT_NE(at, std::string::npos) << taken[0];
    const std::string when = taken[0].substr(0, at);
    EXPECT_THAT(when, testing::MatchesRegex("[0-9]+\\.[0-9]{4}00")) << "at one of the board's 10 ms steps";
    // " panel: " is eight characters long. The rest must be the same time again and the command,
    // as a script would have it.
    EXPECT_EQ(taken[0].substr(at + 8), when + " key d");
}

// A page that connects and never reads: raw sockets that send the request only.
int stalled_page(int port) { return raw_connection(port, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 4096); }

TEST_F(PanelServer, StalledPagesNeverHoldTheBoardAndAreLetGo) {
    std::vector<int> socks;
    // Takes every place there is with pages that send their request and then read nothing, their
    // small receive buffers filling soon.
    for (std::size_t i = 0; i < PanelFeed::kPages; ++i) {
        socks.push_back(stalled_page(port_));
        ASSERT_GE(socks.back(), 0);
    }
    // The server counts a page on its own thread some time after the connection is made, so the
    // test looks again for up to about a second.
    for (int i = 0; i < 100 && b().find<board::Panel>()->feed().pages() < PanelFeed::kPages; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(b().find<board::Panel>()->feed().pages(), PanelFeed::kPages);
    EXPECT_EQ(client().Get("/events")->status, 503) << "no room for another page";

    // Far more console output than the pages' queues and sockets take.
    const std::string line(1000, 'x');
    // The pause of 55 ms is longer than the 50 ms between updates, so each round can go out to the
    // pages, with kKept lines of 1000 characters. If a full socket could hold the board, the step
    // at the end of a round would not return.
    for (int round = 0; round < 30; ++round) {
        for (std::size_t i = 0; i < board::TerminalLines::kKept; ++i) {
            b().console().write(line.data(), line.size());
            b().console().write("\n", 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(55));
        b().machine().advance_to(b().machine().now() + b().machine().clock_of_micros(10000));
    }
    // Waits up to about 30 seconds. The board publishes nothing meanwhile, so the pages have to go
    // without further output to push them.
    for (int i = 0; i < 3000 && b().find<board::Panel>()->feed().pages() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(b().find<board::Panel>()->feed().pages(), 0u) << "pages that take nothing are let go";
    for (int s : socks) ::close(s);
}

// Pages that connect and never read, as plain sockets with the system's own buffers: at
// the rate a board publishes, those take minutes to fill.
TEST_F(PanelServer, PagesThatNeverReadFreeTheirPlacesWithinSeconds) {
    testlib::PanelPage reader(port_);
    ASSERT_TRUE(reader.wait_for("event: console"));
    std::vector<int> socks;
    // Counting starts at 1 because the page that reads already holds one of the places.
    for (std::size_t i = 1; i < PanelFeed::kPages; ++i) {
        socks.push_back(raw_connection(port_, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_GE(socks.back(), 0);
    }
    for (int i = 0; i < 100 && b().find<board::Panel>()->feed().pages() < PanelFeed::kPages; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(b().find<board::Panel>()->feed().pages(), PanelFeed::kPages);
    const RawAnswer full = raw_answer(port_, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(full.status, 503);
    EXPECT_EQ(full.header("Content-Security-Policy"), "frame-ancestors 'none'");

    // The board goes on publishing as it does while it plays.
    bool placed = false;
    // At 55 ms a round, 300 rounds take about 16 seconds. The single short line per round is far
    // too little to fill the sockets, so the places can only come free because the pages never
    // echo a ping.
    for (int i = 0; i < 300 && !placed; ++i) {
        b().console().write("line\n", 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(55));
        b().machine().advance_to(b().machine().now() + b().machine().clock_of_micros(10000));
        // Tries for a place in every tenth round, about twice a second. 200 means that one of the
        // silent pages has gone.
        if (i % 10 == 9) placed = raw_status(port_, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") == 200;
    }
    EXPECT_TRUE(placed) << "the places are still held after 15 s";
    b().console().write("after\n", 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    b().machine().advance_to(b().machine().now() + b().machine().clock_of_micros(10000));
    // The message holds this line alone, since the earlier ones went out before it. The reader
    // gets it on the connection it opened at the start, so it was not let go with the others.
    EXPECT_TRUE(reader.wait_for("\"lines\":[\"after\"]", 10)) << "a page that reads keeps its place";
    for (int s : socks) ::close(s);
}

// The process's peak resident memory so far, in KiB.
long peak_kib() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    // Stays at -1 when the file or its VmHWM line is not there. The value is a high-water mark: it
    // never falls while the process lives, so tests compare two readings.
    long kib = -1;
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    if (f) std::fclose(f);
    return kib;
}

// A client that sends a request head without end, in whatever shape, is answered and
// cut off while the server has read only a few kilobytes of it.
TEST_F(PanelServer, AFloodOfHeaderBytesIsCutOffAndCostsNoMemory) {
    // 64 MiB, the most the test would send if nobody stopped it.
    constexpr std::size_t kFlood = std::size_t{64} << 20;
    std::string lines;
    while (lines.size() < 64 * 1024) lines += "X-Flood: " + std::string(1000, 'a') + "\r\n";
    struct Case {
        const char* what;
        std::string start;
        std::string unit;  // sent again and again
        int status;
    };
    // The first row never ends its header line, the second sends complete lines without the blank
    // line that would end the head, and the third never gets past the request line, which has a
    // status of its own, 414.
    const Case cases[] = {
        {"one endless header line", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Flood: ", std::string(64 * 1024, 'a'), 431},
        {"header lines without end", "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n", lines, 431},
        {"an endless request line", "GET /", std::string(64 * 1024, 'a'), 414},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The server runs inside the test process, so memory it took for the head would raise this
        // figure.
        const long before = peak_kib();
        const int s = raw_connection(port_, c.start);
        ASSERT_GE(s, 0);
        // Limits both directions to ten seconds, so a server that neither reads nor closes makes
        // the test fail instead of hang.
        timeval wait{10, 0};
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::size_t sent = 0;
        // Ends when the server closes the connection and send() fails, or at kFlood if it never
        // does.
        for (ssize_t n; sent < kFlood && (n = ::send(s, c.unit.data(), c.unit.size(), MSG_NOSIGNAL)) > 0;)
            sent += static_cast<std::size_t>(n);
        std::string got;
        char buf[4096];
        // Declared outside the loop because its last value tells how the reading ended.
        ssize_t n;
        while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
        // Zero is an orderly close. A reset also counts, because a system closing a socket with
        // unread bytes may send one. A timeout gives -1 with another errno and means the
        // connection was still open. errno has to be read before close() can change it.
        const bool ended = n == 0 || errno == ECONNRESET;
        ::close(s);
        // The bound of 8 MiB is generous because bytes resting in the system's socket buffers
        // count as sent, even if the server never read them.
        EXPECT_LT(sent, kFlood / 8) << "the server read on";
        EXPECT_TRUE(ended) << "the connection was left open";
        EXPECT_EQ(got.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << got.substr(0, 80);
        // The allowance is 4 MiB, a small part of the flood, so a server that stored what it was
        // sent would go over it.
        EXPECT_LT(peak_kib() - before, 4096) << "KiB more at the peak";
    }
    EXPECT_EQ(raw_status(port_, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 200) << "the server goes on";
}

}  // namespace
