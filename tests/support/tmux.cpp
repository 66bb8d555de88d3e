/*
 * Drives a shell inside a private tmux server through the tmux command line. The constructor
 * starts the session, keys() and type() send input, and wait_for() polls screen() until a test's
 * condition holds; the destructor ends the server. The calls share the socket path, which picks
 * the server.
 */
#include "support/tmux.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testlib {

namespace fs = std::filesystem;

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    // A single quote closes the word, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

Tmux::Tmux(const fs::path& dir) : socket_(dir / "tmux.sock") {
    // env -i and the bash flags keep the user's environment and startup files out; the fixed
    // prompt is something a test can wait for.
    ok_ = sh("new-session -d -x 110 -y 40 -s kardo " +
             shell_quote("env -i PATH=/usr/bin:/bin TERM=xterm PS1='READY> ' HOME=" + dir.string() +
                         " bash --norc --noprofile")) == 0;
}

Tmux::~Tmux() { sh("kill-server"); }

int Tmux::sh(const std::string& args) const {
    return std::system(("tmux -S " + shell_quote(socket_.string()) + " " + args + " >/dev/null 2>&1").c_str());
}

void Tmux::keys(const std::string& k) const { sh("send-keys -t kardo " + k); }

// -l sends the characters literally, so "Enter" is typed out, not pressed.
void Tmux::type(const std::string& text) const { sh("send-keys -t kardo -l " + shell_quote(text)); }

std::string Tmux::screen() const {
    const fs::path out = socket_.parent_path() / "screen.txt";
    std::system(("tmux -S " + shell_quote(socket_.string()) + " capture-pane -p -S -2000 -t kardo > " +
                 shell_quote(out.string()) + " 2>/dev/null")
                    .c_str());
    std::ifstream in(out, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Tmux::wait_for(const std::function<bool(const std::string&)>& ready, double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // With `seconds` at zero or less, `ready` is never called.
    while (std::chrono::steady_clock::now() < until) {
        if (ready(screen())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool Tmux::wait_text(const std::string& text, double seconds) const {
    return wait_for([&](const std::string& s) { return s.find(text) != std::string::npos; }, seconds);
}

}  // namespace testlib
