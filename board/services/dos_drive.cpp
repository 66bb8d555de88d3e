#include "board/services/dos_drive.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace board {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_path_bytes = 260;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only ASCII letters fold, as FAT's short-name rules do; other bytes (UTF-8) match exactly.
bool same_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The entry of dir named `name`: exact when it exists, else the smallest of the
// case-folded matches so that the choice never depends on directory order.
std::optional<fs::path> find_entry(const fs::path& dir, std::string_view name) {
    std::error_code ec;
    const fs::path exact = dir / std::string(name);
    if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) return exact;

    std::optional<std::string> best;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (same_folded(entry, name) && (!best || entry < *best)) best = std::move(entry);
    }
    if (ec || !best) return std::nullopt;
    return dir / *best;
}

bool inside(const fs::path& p, const fs::path& root) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        // A root ending in a separator has an empty last element.
        if (r->empty() && std::next(r) == root.end()) return true;
        if (q == p.end() || *q != *r) return false;
    }
    return true;
}

}  // namespace

DosDrive::DosDrive(char letter, const fs::path& root) : letter_(letter) {
    std::error_code ec;
    root_ = fs::canonical(root, ec);
    if (ec) root_ = fs::weakly_canonical(root, ec);
    if (ec) root_ = fs::absolute(root, ec).lexically_normal();
    if (ec) root_ = root.lexically_normal();
}

std::optional<fs::path> DosDrive::resolve(std::string_view dos_path) const {
    if (dos_path.size() > max_path_bytes) return std::nullopt;
    if (std::any_of(dos_path.begin(), dos_path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return std::nullopt;

    std::string_view rest = dos_path;
    if (rest.size() >= 2 && rest[1] == ':') {
        const char drive = ascii_upper(rest[0]);
        if (drive < 'A' || drive > 'Z' || drive != ascii_upper(letter_)) return std::nullopt;
        rest.remove_prefix(2);
    } else if (rest.empty()) {
        return std::nullopt;
    }

    // No current directory is modelled: a relative path starts at the root too.
    if (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    if (!rest.empty() && is_separator(rest.front())) return std::nullopt;
    const bool wants_folder = !rest.empty() && is_separator(rest.back());
    if (wants_folder) rest.remove_suffix(1);

    fs::path host = root_;
    while (!rest.empty()) {
        const std::string_view::const_iterator cut = std::find_if(rest.begin(), rest.end(), is_separator);
        const std::string_view name(rest.data(), static_cast<std::size_t>(cut - rest.begin()));
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        auto entry = find_entry(host, name);
        if (!entry) return std::nullopt;
        host = std::move(*entry);
        rest.remove_prefix(name.size());
        if (!rest.empty()) {
            rest.remove_prefix(1);
            // "dir\" ends in a separator that was taken off above, so an empty rest
            // here means a doubled separator.
            if (rest.empty()) return std::nullopt;
        }
    }

    std::error_code ec;
    fs::path real = fs::canonical(host, ec);
    if (ec || !inside(real, root_)) return std::nullopt;
    if (wants_folder && !fs::is_directory(real, ec)) return std::nullopt;
    if (gone(real)) return std::nullopt;
    return real;
}

bool DosDrive::remove(std::string_view dos_path) {
    const auto host = resolve(dos_path);
    std::error_code ec;
    if (!host || !fs::is_regular_file(*host, ec)) return false;
    gone_.insert(*host);
    return true;
}

}  // namespace board
