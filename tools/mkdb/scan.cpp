#include "mkdb/scan.h"

#include "mkdb/text.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tdebuglistener.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace mkdb {
namespace fs = std::filesystem;
namespace {

// TagLib's complaints about damaged tags would drown the report; a damaged tag just
// means the file name is used.
class SilentTagLib : public TagLib::DebugListener {
    void printMessage(const TagLib::String&) override {}
};

std::string join(const std::string& base, const std::string& name) { return base.empty() ? name : base + '/' + name; }

// Whether p lies in root or below it, both canonical.
bool inside(const fs::path& p, const fs::path& root) {
    return std::mismatch(root.begin(), root.end(), p.begin(), p.end()).first == root.end();
}

class Walker {
public:
    Walker(const fs::path& root, const TitleReader& read_title, std::vector<Skipped>& problems)
        : root_(root), read_title_(read_title), problems_(problems) {}

    // `real` is where `dir` lies, links resolved; `linked` when a link led there; `depth`
    // its levels below the music folder.
    void walk(const fs::path& dir, const fs::path& real, const std::string& rel, Folder& out, bool hidden, bool linked,
              int depth) {
        if (std::ranges::find(stack_, real) != stack_.end())
            return problem(rel, "the folder link leads back into " + real.string() + "; not followed");
        // Two links to each next folder double the ways down at every level: a folder is
        // searched where it lies and through the first link that leads to it, no more.
        if (linked) {
            const auto [first, fresh] = linked_.try_emplace(real, rel);
            if (!fresh)
                return problem(rel, "the folder link leads to " + real.string() + ", which is searched already " +
                                        "through \"" + first->second + "\"; not followed");
        }

        // Sorted only so that problems are reported in the order the tables list things.
        std::error_code ec;
        std::vector<std::pair<NaturalKey, fs::directory_entry>> entries;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            entries.emplace_back(NaturalKey(it->path().filename().string()), *it);
        if (ec) return problem(rel, "the folder cannot be read: " + ec.message());
        std::ranges::sort(entries, [](const auto& a, const auto& b) { return a.first < b.first; });

        stack_.push_back(real);
        for (const auto& [key, entry] : entries) visit(entry, real, rel, out, hidden, linked, depth);
        stack_.pop_back();
    }

private:
    void visit(const fs::directory_entry& entry, const fs::path& real_dir, const std::string& rel, Folder& out,
               bool hidden, bool linked, int depth) {
        const std::string name = entry.path().filename().string();
        const std::string path = join(rel, name);
        const bool hidden_here = hidden || name.starts_with('.');
        std::error_code ec;
        const fs::file_status status = entry.status(ec);  // follows links
        std::error_code type_ec;
        fs::path real = real_dir / name;
        const bool link = !ec && entry.is_symlink(type_ec);
        if (link) real = fs::canonical(entry.path(), ec);
        // The drive opens nothing whose real location lies outside its folder.
        const bool out_of_root = !ec && !inside(real, root_);
        if (fs::is_directory(status)) {
            if (ec) return problem(path, "the folder cannot be read: " + ec.message());
            if (out_of_root)
                return problem(path, "the folder link leads out of the music folder, to " + real.string() +
                                         ", where the player opens nothing; not followed");
            if (depth + 1 > kMaxSearchDepth)
                return problem(path, "it lies " + std::to_string(depth + 1) +
                                         " levels below the music folder; folders more than " +
                                         std::to_string(kMaxSearchDepth) +
                                         " levels down are not searched (tracks are stored at most " +
                                         std::to_string(kMaxFileLevel) + " levels deep)");
            Folder sub{name, {}, {}};
            walk(entry.path(), real, path, sub, hidden_here, linked || link, depth + 1);
            if (!hidden_here) out.folders.push_back(std::move(sub));
            return;
        }
        if (!is_playable_name(name)) {
            // Without its status only the listing tells what it is; anything but a plain
            // file may hold tracks.
            if (!ec || entry.is_regular_file(type_ec)) return;
            if (entry.is_symlink(type_ec)) return problem(path, "the link cannot be followed: " + ec.message());
            if (entry.is_directory(type_ec)) return problem(path, "the folder cannot be read: " + ec.message());
            return problem(path, "its status cannot be read: " + ec.message());
        }
        if (hidden_here) return problem(path, "hidden (its name or a folder's name starts with '.')");
        if (ec) return problem(path, "the file cannot be read: " + ec.message());
        if (!fs::is_regular_file(status)) return problem(path, "not a regular file");
        if (out_of_root)
            return problem(path, "the link leads out of the music folder, to " + real.string() +
                                     ", where the player opens nothing");
        errno = 0;
        if (!std::ifstream(entry.path(), std::ios::binary))
            return problem(path, std::string("the file cannot be read: ") + std::strerror(errno ? errno : EIO));
        out.tracks.push_back(Track{name, read_title_(entry.path())});
    }

    void problem(const std::string& path, std::string reason) { problems_.push_back({path, std::move(reason)}); }

    const fs::path& root_;
    const TitleReader& read_title_;
    std::vector<Skipped>& problems_;
    std::vector<fs::path> stack_;             // folders being walked, to stop at link loops
    std::map<fs::path, std::string> linked_;  // folders searched through links, and the first way there
};

}  // namespace

std::string read_title_tag(const fs::path& file) {
    // TagLib keeps the plain pointer, so the listener must outlive all later calls; the flag makes
    // sure it is installed once.
    static std::once_flag once;
    static SilentTagLib silent;
    std::call_once(once, [] { TagLib::setDebugListener(&silent); });
    // The false skips the audio properties, which are not needed for a title.
    const TagLib::FileRef ref(file.c_str(), false);
    if (ref.isNull() || ref.tag() == nullptr) return {};
    return ref.tag()->title().to8Bit(true);
}

bool is_playable_name(std::string_view file_name) {
    // The size test wants at least one character before the extension: "a.MP3" passes, a bare
    // ".mp3" does not.
    return file_name.size() > 4 && ascii_lower(file_name.substr(file_name.size() - 4)) == ".mp3";
}

ScanResult scan_music(const fs::path& music_dir, const TitleReader& read_title) {
    ScanResult result;
    const fs::path real = fs::canonical(music_dir);
    if (!fs::is_directory(real))
        throw fs::filesystem_error("not a folder", music_dir, std::make_error_code(std::errc::not_a_directory));
    fs::directory_iterator probe(real);  // throws when the folder cannot be listed
    (void)probe;
    result.root.name = real.has_filename() ? real.filename().string() : real.string();
    Walker(real, read_title, result.problems).walk(real, real, "", result.root, false, false, 0);
    return result;
}

}  // namespace mkdb
