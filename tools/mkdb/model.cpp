/*
 * Turns a scanned folder tree into numbered directory and file records by passing one Node tree
 * through several steps. Builder::admit copies the entries that can be stored, limit_folders and
 * limit_tracks cut the tree down to the record count, and lay_out numbers what is left and emits
 * the tables. Numbering comes last because removing a node afterwards would break the indexes and
 * ranges that records use to refer to each other. The steps share one BuildReport, to which they
 * add each track they turn away and each name they shorten.
 */
#include "mkdb/model.h"

#include "mkdb/text.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>

namespace mkdb {
namespace {

// One admitted track. dos_path goes into the file record; rel_path, with '/' between its parts,
// serves only the report.
struct Leaf {
    std::string display;  // before cutting to the field
    std::string dos_path;
    std::string rel_path;
};

// An admitted folder. display holds the full cleaned name until lay_out replaces it with the
// stored form. limit_folders and lay_out keep pointers to nodes, so no dirs vector may change
// while those are in use.
struct Node {
    std::string display;
    std::string rel_path;
    std::vector<Node> dirs;
    std::vector<Leaf> files;
    bool drop = false;
    // Filled when the records are laid out.
    int index = 0, parent = 0, level = 0, first_file = 0, total_files = 0;
};

std::string join(const std::string& base, const std::string& name, char separator) {
    return base.empty() ? name : base + separator + name;
}

// A dot in first place starts a name rather than an extension, so ".mp3" stays whole, while
// "a.b.mp3" gives "a.b".
std::string stem(const std::string& file_name) {
    const auto dot = file_name.rfind('.');
    return dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The first of the candidates that is not blank once cleaned.
std::string first_name(std::initializer_list<std::string> candidates) {
    for (const std::string& c : candidates)
        if (std::string name = clean_name(c); !name.empty()) return name;
    return "";
}

// Pointers to the items in natural order of their names.
template <typename T>
std::vector<const T*> sorted(const std::vector<T>& items, std::string T::*name) {
    // Each key is built once instead of in every comparison. The pointers lead into items, which
    // must outlive the result unchanged.
    std::vector<std::pair<NaturalKey, const T*>> keyed;
    keyed.reserve(items.size());
    for (const T& item : items) keyed.emplace_back(NaturalKey(item.*name), &item);
    std::ranges::sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const T*> out;
    out.reserve(keyed.size());
    for (const auto& [key, item] : keyed) out.push_back(item);
    return out;
}

bool empty(const Node& n) { return n.files.empty() && n.dirs.empty(); }

// Works from the bottom up, so a chain of folders without files goes in one pass: a/b/c loses c,
// then b, then a. The node passed in is itself never removed, so the root keeps its record even
// when nothing is left.
void remove_empty(Node& n) {
    for (Node& d : n.dirs) remove_empty(d);
    std::erase_if(n.dirs, [](const Node& d) { return empty(d); });
}

class Builder {
public:
    explicit Builder(BuildReport& report) : report_(report) {}

    // Returns a filtered copy of folder, recursing into its subfolders; level is the folder's own,
    // 0 for the root. rel and dos start empty, so join puts no separator before the first part,
    // and the root's name enters no path.
    Node admit(const Folder& folder, int level, const std::string& rel, const std::string& dos) {
        Node node;
        node.rel_path = rel;
        node.display = clean_name(folder.name);  // the root's name may be anything; others are checked below

        const auto folders = sorted(folder.folders, &Folder::name);
        const auto tracks = sorted(folder.tracks, &Track::file_name);

        // Drive C: matches names without regard to case, so of two such names only the
        // first could ever be opened.
        std::set<std::string> seen;
        // Testing a name also records it, so each name may be tested only once. Tracks and folders
        // share the set: after "Song.mp3", both a track "song.MP3" and a folder of that name
        // clash. A name keeps its claim even if its entry is then skipped for length or depth.
        auto case_clash = [&](const std::string& name) { return !seen.insert(ascii_lower(name)).second; };
        const std::string clash = "its name differs only in letter case from another entry of the same folder, "
                                  "and the player does not tell such names apart";

        // Own files first, as in the tables, so that the report follows their order.
        for (const Track* t : tracks) {
            const std::string path = join(rel, t->file_name, '/');
            // This is the text the record will hold. Limiting it to kMaxFilenameBytes leaves a
            // byte for the closing zero, so put_text does not throw on it later.
            const std::string dos_path = join(dos, t->file_name, '\\');
            if (const auto bad = name_problem(t->file_name, "file name")) {
                skip(path, *bad);
            } else if (case_clash(t->file_name)) {
                skip(path, clash);
            } else if (dos_path.size() > kMaxFilenameBytes) {
                skip(path, "its path is " + std::to_string(dos_path.size()) + " bytes long; at most " +
                               std::to_string(kMaxFilenameBytes) + " bytes fit");
            } else {
                // Without a usable title, "01 Intro.mp3" is listed by its stem, "01 Intro"; the
                // whole file name is the last resort.
                node.files.push_back(Leaf{first_name({t->title, stem(t->file_name), t->file_name}), dos_path, path});
            }
        }
        for (const Folder* f : folders) {
            const std::string sub_rel = join(rel, f->name, '/');
            if (const auto bad = name_problem(f->name, "folder name")) {
                skip_subtree(*f, sub_rel, *bad);
            } else if (case_clash(f->name)) {
                // The reason is repeated for every track below, so it has to name the folder that
                // caused it.
                skip_subtree(*f, sub_rel, "its folder " + quoted(sub_rel) + ": " + clash);
            } else if (level + 1 > kMaxDirLevel) {
                // A track counts one level more than its folder, as in lay_out: if this folder is
                // at level 3, f is at 4 and its own tracks are at 5, hence level + 2.
                skip_too_deep(*f, sub_rel, level + 2);
            } else {
                Node child = admit(*f, level + 1, sub_rel, join(dos, f->name, '\\'));
                // A child left empty has had its tracks reported already. Leaving it out here
                // keeps it from using up a folder record in limit_folders.
                if (!empty(child)) node.dirs.push_back(std::move(child));
            }
        }
        return node;
    }

    // Folders beyond record kMaxRecords - 1 in breadth-first order do not fit.
    void limit_folders(Node& root) {
        // The list grows while it is walked, hence the index instead of an iterator.
        std::vector<Node*> order{&root};
        for (std::size_t i = 0; i < order.size(); ++i)
            for (Node& d : order[i]->dirs) order.push_back(&d);
        if (order.size() <= static_cast<std::size_t>(kMaxRecords)) return;
        // Marking comes before erasing, because an erase would shift siblings and spoil the
        // pointers in order. A child always comes after its parent here, so everything below a
        // marked folder is marked too.
        for (std::size_t i = kMaxRecords; i < order.size(); ++i) order[i]->drop = true;
        drop_marked(root);
        // A folder that was kept may have held nothing but dropped ones.
        remove_empty(root);
    }

    // Tracks beyond record kMaxRecords - 1 in table order do not fit.
    void limit_tracks(Node& root) {
        // One counter runs through the whole recursion, which visits folders in the same order as
        // lay_out, so the tracks kept are exactly those that get the first kMaxRecords numbers.
        int room = kMaxRecords;
        trim_tracks(root, room);
        remove_empty(root);
    }

private:
    // Returns the reason a name cannot be part of a stored path, or nothing when it can; what is
    // worked into the sentence.
    static std::optional<std::string> name_problem(const std::string& name, const char* what) {
        if (!valid_utf8(name)) return std::string("its ") + what + " is not valid UTF-8";
        if (const auto at = first_control_byte(name); at != std::string::npos)
            return std::string("its ") + what + " contains a control byte (" + hex_byte(name[at]) +
                   "), which drive C: does not accept in a path";
        if (name.find('\\') != std::string::npos)
            return std::string("its ") + what + " contains '\\', which the player takes as a folder separator";
        return std::nullopt;
    }

    void skip(const std::string& path, const std::string& reason) { report_.skipped.push_back({path, reason}); }

    void skip_subtree(const Folder& f, const std::string& rel, const std::string& reason) {
        for (const Track& t : f.tracks) skip(join(rel, t.file_name, '/'), reason);
        for (const Folder& sub : f.folders) skip_subtree(sub, join(rel, sub.name, '/'), reason);
    }

    // track_level is the level of f's own tracks and grows by one with each folder further down.
    void skip_too_deep(const Folder& f, const std::string& rel, int track_level) {
        for (const Track& t : f.tracks)
            skip(join(rel, t.file_name, '/'), "it lies " + std::to_string(track_level) +
                                                  " levels deep; tracks can lie at most " +
                                                  std::to_string(kMaxFileLevel) + " levels deep (in folders at most " +
                                                  std::to_string(kMaxDirLevel) + " below the music folder)");
        for (const Folder& sub : f.folders) skip_too_deep(sub, join(rel, sub.name, '/'), track_level + 1);
    }

    void skip_node(const Node& n, const std::string& reason) {
        for (const Leaf& l : n.files) skip(l.rel_path, reason);
        for (const Node& d : n.dirs) skip_node(d, reason);
    }

    // skip_node reports a dropped folder's whole subtree under that topmost folder. The erase then
    // comes before the recursion, so nothing below it is reported twice.
    void drop_marked(Node& n) {
        for (const Node& d : n.dirs)
            if (d.drop)
                skip_node(d, "its folder " + quoted(d.rel_path) + " does not fit: the tables hold at most " +
                                 std::to_string(kMaxRecords) + " folders");
        std::erase_if(n.dirs, [](const Node& d) { return d.drop; });
        for (Node& d : n.dirs) drop_marked(d);
    }

    void trim_tracks(Node& n, int& room) {
        // With room for 3 and 5 files, the first 3 stay, the last 2 are reported and room becomes
        // 0, so later folders keep none.
        const auto keep = std::min<std::size_t>(n.files.size(), static_cast<std::size_t>(room));
        for (std::size_t i = keep; i < n.files.size(); ++i)
            skip(n.files[i].rel_path,
                 "it does not fit: the tables hold at most " + std::to_string(kMaxRecords) + " tracks");
        n.files.resize(keep);
        room -= static_cast<int>(keep);
        for (Node& d : n.dirs) trim_tracks(d, room);
    }

    BuildReport& report_;
};

std::string stored_name(const std::string& display, const std::string& path, BuildReport& report) {
    std::string name = cut_utf8(display, kMaxNameBytes);
    if (name != display) report.shortened.push_back({path, display, name});
    return name;
}

// Needs a tree already cut to the limits, since the numbers are narrowed to 16 bits. For a root
// with folders A and B, and A1 inside A, the directories run root, A, B, A1, but the files run
// root, A, A1, B. These two orders need separate passes, and the first sets the index and level
// that the second stores.
Tables lay_out(Node& root, BuildReport& report) {
    // Directories breadth-first, so that the subdirectories of each are consecutive.
    std::vector<Node*> order{&root};
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i]->index = static_cast<int>(i);
        for (Node& d : order[i]->dirs) {
            d.parent = static_cast<int>(i);
            d.level = order[i]->level + 1;
            order.push_back(&d);
        }
    }

    // Files depth-first, own files before those of the subdirectories, so that each
    // subtree's files are consecutive.
    Tables tables;
    // Shortened names are reported in the same order: a folder, then what lies in it.
    auto place = [&](auto& self, Node& n) -> void {
        n.display = stored_name(n.display, n.rel_path, report);
        // Set even when the folder has no files of its own; it is then where the files of its
        // subfolders begin.
        n.first_file = static_cast<int>(tables.files.size());
        for (const Leaf& l : n.files)
            tables.files.push_back(FileRecord{static_cast<std::int16_t>(n.index),
                                              static_cast<std::int16_t>(n.level + 1),
                                              stored_name(l.display, l.rel_path, report), l.dos_path});
        for (Node& d : n.dirs) self(self, d);
        // Everything added since first_file belongs to this folder or lies below it.
        n.total_files = static_cast<int>(tables.files.size()) - n.first_file;
    };
    // Must run before the directory records are made, as it fills in display, first_file and
    // total_files.
    place(place, root);

    for (const Node* n : order) {
        const auto i16 = [](auto v) { return static_cast<std::int16_t>(v); };
        // A folder without subfolders stores 0 as its first child; that is the root's index, and
        // the root is nobody's child.
        tables.dirs.push_back(DirRecord{i16(n->parent), i16(n->level), i16(n->dirs.empty() ? 0 : n->dirs.front().index),
                                        i16(n->dirs.size()), i16(n->first_file), i16(n->files.size()),
                                        i16(n->total_files), n->display});
    }
    return tables;
}

}  // namespace

Tables build_tables(const Folder& root, BuildReport& report) {
    Builder builder(report);
    Node tree = builder.admit(root, 0, "", "");
    // Folders are cut first so that tracks lost with their folder do not use up places in
    // limit_tracks.
    builder.limit_folders(tree);
    builder.limit_tracks(tree);
    return lay_out(tree, report);
}

}  // namespace mkdb
