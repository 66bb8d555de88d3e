/*
 * Turns a short layout of directories into linked directory and file tables, writes them as
 * fixed-size binary records, and creates an MP3 for each file entry. The Tables that tree()
 * returns can go to both write_tables() and write_music(), so that records and audio agree on
 * paths. Table paths use backslashes; write_music() turns them into slashes for the disk.
 */
#include "support/tables.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>
#include <unistd.h>

#include "contract/tables.h"
#include "tonegen/tonegen.h"

namespace testlib {

namespace {

namespace format = contract::tables;

// Low byte first whatever the host's byte order: 300 (0x012C) becomes 2C 01, and -1 becomes FF FF.
void put16(std::string& out, std::int16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Adds exactly `field` bytes, so records keep one size. Longer text is cut by bytes, even inside a
// UTF-8 character; text of exactly `field` bytes gets no closing NUL.
void put_text(std::string& out, const std::string& s, std::size_t field) {
    std::string f = s.substr(0, field);
    f.resize(field, '\0');
    out += f;
}

}  // namespace

std::string dir_record(const Dir& d) {
    std::string r;
    for (auto v : {d.parent, d.level, d.first_child, d.child_count, d.first_file, d.file_count, d.total_files})
        put16(r, v);
    put_text(r, d.name, format::kNameField);
    return r;
}

std::string file_record(const File& f) {
    std::string r;
    put16(r, f.parent);
    put16(r, f.level);
    put_text(r, f.name, format::kNameField);
    put_text(r, f.filename, format::kFilenameField);
    return r;
}

void write_tables(const std::filesystem::path& folder, const Tables& t) {
    std::filesystem::create_directories(folder);
    std::ofstream d(folder / format::kDirsFile, std::ios::binary);
    for (const auto& r : t.dirs) d << dir_record(r);
    std::ofstream f(folder / format::kFilesFile, std::ios::binary);
    for (const auto& r : t.files) f << file_record(r);
}

// Each parent must be listed before its children, or std::logic_error is thrown. For {"A",1},
// {"B",1}, {"A/C",1} the directories are root 0, A 1, B 2, C 3, while the files run A, C, B, so C
// gets first_file 1 and B gets 2.
Tables tree(const std::vector<std::pair<std::string, int>>& layout) {
    struct Node {
        std::string path, name;
        int own = 0, level = 0;
        std::vector<std::size_t> kids;
        int index = -1;
    };
    std::vector<Node> nodes;
    std::map<std::string, std::size_t> by_path;
    nodes.push_back({"", "", 0, 0, {}, -1});
    by_path[""] = 0;
    for (const auto& [path, own] : layout) {
        if (path.empty()) {
            // The root already sits in slot 0, so its line just sets the count; without one it has
            // no files of its own.
            nodes[0].own = own;
            continue;
        }
        const auto slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        auto it = by_path.find(parent);
        if (it == by_path.end()) throw std::logic_error("tree: parent listed after child: " + path);
        Node n;
        n.path = path;
        n.name = slash == std::string::npos ? path : path.substr(slash + 1);
        n.own = own;
        n.level = nodes[it->second].level + 1;
        nodes.push_back(n);
        // Links are indexes, not pointers, because push_back may move the nodes.
        nodes[it->second].kids.push_back(nodes.size() - 1);
        by_path[path] = nodes.size() - 1;
    }
    Tables t;
    // Directories breadth-first.
    std::vector<std::size_t> order{0};
    // `order` grows while it is read, which makes the walk breadth-first. A directory's children
    // land next to each other, so first_child and child_count are enough to describe them.
    for (std::size_t i = 0; i < order.size(); ++i)
        for (auto k : nodes[order[i]].kids) order.push_back(k);
    // Must be complete before the walk, which reads the indexes of parents and first children.
    for (std::size_t i = 0; i < order.size(); ++i) nodes[order[i]].index = static_cast<int>(i);
    t.dirs.resize(order.size());
    // Files depth-first, own files first.
    std::map<std::size_t, std::size_t> parent_of;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        for (auto k : nodes[i].kids) parent_of[k] = i;
    auto walk = [&](auto&& self, std::size_t n) -> int {
        Dir& d = t.dirs[static_cast<std::size_t>(nodes[n].index)];
        d.level = static_cast<std::int16_t>(nodes[n].level);
        d.name = nodes[n].name.empty() ? "root" : nodes[n].name;
        d.parent = n == 0 ? 0 : static_cast<std::int16_t>(nodes[parent_of[n]].index);
        // Taken before this directory adds its files, so one without own files points at the first
        // file below it.
        d.first_file = static_cast<std::int16_t>(t.files.size());
        d.file_count = static_cast<std::int16_t>(nodes[n].own);
        d.child_count = static_cast<std::int16_t>(nodes[n].kids.size());
        d.first_child = nodes[n].kids.empty() ? 0 : static_cast<std::int16_t>(nodes[nodes[n].kids[0]].index);
        for (int i = 1; i <= nodes[n].own; ++i) {
            File f;
            f.parent = static_cast<std::int16_t>(nodes[n].index);
            f.level = static_cast<std::int16_t>(nodes[n].level + 1);
            char num[16];
            std::snprintf(num, sizeof num, "%02d", i);
            std::string dospath = nodes[n].path;
            std::replace(dospath.begin(), dospath.end(), '/', '\\');
            f.filename = (dospath.empty() ? "" : dospath + "\\") + "t" + num + ".mp3";
            f.name = d.name + " " + num;
            t.files.push_back(f);
        }
        int total = nodes[n].own;
        for (auto k : nodes[n].kids) total += self(self, k);
        t.dirs[static_cast<std::size_t>(nodes[n].index)].total_files = static_cast<std::int16_t>(total);
        return total;
    };
    walk(walk, 0);
    return t;
}

void write_music(const std::filesystem::path& music, const Tables& t, double seconds, int kbps) {
    write_music(music, t, std::vector<double>(t.files.size(), seconds), kbps);
}

void write_music(const std::filesystem::path& music, const Tables& t, const std::vector<double>& seconds, int kbps) {
    std::size_t i = 0;
    for (const auto& f : t.files) {
        std::string rel = f.filename;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        const auto path = music / rel;
        std::filesystem::create_directories(path.parent_path());
        tonegen::Track tr;
        // Notes 57 to 80 in turn; the file at index 24 starts again at 57.
        tr.notes_hz = {tonegen::note_hz(57 + static_cast<int>(i % 24))};
        // at() throws std::out_of_range when there are fewer lengths than files.
        tr.seconds = seconds.at(i);
        tr.bitrate_kbps = kbps;
        tonegen::write_mp3(tr, path);
        ++i;
    }
}

std::filesystem::path temp_folder(const std::string& name) {
    const char* base = std::getenv("TEST_TMPDIR");
    std::filesystem::path p = base ? base : std::filesystem::temp_directory_path();
    // The process id keeps test processes running side by side apart; a second call with the same
    // name in one process wipes the first folder.
    p /= "kardo-test-" + std::to_string(::getpid());
    p /= name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace testlib
