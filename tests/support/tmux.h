// A terminal a person types at, for tests: one tmux server of its own with one pane that
// runs a plain shell.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace testlib {

// A word the shell takes as it is.
std::string shell_quote(const std::string& s);

class Tmux {
public:
    // The server's socket and the pane's home in `dir`.
    explicit Tmux(const std::filesystem::path& dir);
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    bool ok() const { return ok_; }

    int sh(const std::string& args) const;
    // Keys by tmux's names (Enter, BSpace, C-c), and text as it is.
    void keys(const std::string& k) const;
    void type(const std::string& text) const;
    // The pane's whole history, not just what is still in view.
    std::string screen() const;
    // Waits up to `seconds` for the screen to satisfy `ready`.
    bool wait_for(const std::function<bool(const std::string&)>& ready, double seconds = 20) const;
    bool wait_text(const std::string& text, double seconds = 20) const;

private:
    std::filesystem::path socket_;
    bool ok_ = false;
};

// Whether tmux is there to run.
bool have_tmux();

}  // namespace testlib
