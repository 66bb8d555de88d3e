/*
 * Works out, for each folder and track of decoded tables, the numbers and texts that the player's
 * keys, the car radio and the phone's menu use, and lays them out as an aligned table.
 * list_library walks the folder tree once from the level-0 records and returns a flat vector of
 * Entry; format_listing needs nothing but that vector. Names go through one converter with a
 * letter table per display and are cut only after it, when a character is one byte. Record indices
 * are followed without a range test, so the tables must have passed check_tables first.
 */
#include "mkdb/listing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace mkdb {
namespace {

// The second bytes after 0xC3 that each display knows; the letter's ISO 8859-1 code is
// that byte + 0x40.
constexpr std::array<std::uint8_t, 11> kRadioLetters = {0x84, 0x96, 0x9C, 0x9F, 0xA0, 0xA1,
                                                        0xA4, 0xA8, 0xA9, 0xB6, 0xBC};
// Holds the radio's bytes plus 0xA7 and 0xB1, so a name can come out longer for the phone than for
// the radio.
constexpr std::array<std::uint8_t, 13> kPhoneLetters = {0x84, 0x96, 0x9C, 0x9F, 0xA0, 0xA1, 0xA4,
                                                        0xA7, 0xA8, 0xA9, 0xB1, 0xB6, 0xBC};

// Reads up to the first NUL or the end of `in`. With 0xA4 in the table, 0xC3 0xA4 gives the single
// byte 0xA4 + 0x40 = 0xE4; a three-byte sequence is dropped as one unit and leaves no gap.
template <std::size_t N>
std::string convert(std::string_view in, const std::array<std::uint8_t, N>& letters) {
    std::string out;
    for (std::size_t i = 0; i < in.size() && in[i] != '\0';) {
        const auto c = static_cast<std::uint8_t>(in[i]);
        if (c < 0x80) {
            // The phone's texts are sent between quotes, so a '"' kept here would end one early.
            if (c >= 0x20 && c != '"' && c != '\\') out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A high byte with nothing behind it yields no character, and past this test in[i + 1] can
        // be read.
        if (i + 1 >= in.size() || in[i + 1] == '\0') break;
        // As the player does: a sequence goes whole by the length its lead byte gives, one cut
        // short (by the end or a byte that does not continue it) with what it has.
        const std::size_t len = c >= 0xC0 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF8 ? 4 : 1;
        std::size_t n = 1;
        while (n < len && i + n < in.size() && (static_cast<std::uint8_t>(in[i + n]) & 0xC0) == 0x80) ++n;
        const auto next = static_cast<std::uint8_t>(in[i + 1]);
        // After 0xC3 and a byte that does not continue it, n is 1: only the 0xC3 is dropped, and
        // the next byte is read afresh, so 0xC3 'a' still gives 'a'.
        if (n == 2 && c == 0xC3 && std::ranges::find(letters, next) != letters.end())
            out += static_cast<char>(next + 0x40);
        i += n;
    }
    return out;
}

// The phone's menu, as the player sends it: ten entries a page (subfolders first, then
// tracks) between fixed items, in one command of at most 250 characters whose entries
// share what the rest leaves.
constexpr long kPageEntries = 10;
constexpr std::size_t kMaxCommand = 250;
constexpr std::string_view kMore = "(mehr...)";

struct Page {
    long first_item = 2;    // the item number of the page's first entry
    std::size_t share = 0;  // characters an entry may take, quotes and comma included
};

// The cut to 15 cannot split a letter, as the text is already one byte per character. The result
// is never empty: a name of which nothing survives the conversion gives "Auswahl".
std::string menu_title(const DirRecord& d) {
    const std::string t = phone_text(d.name);
    return t.empty() ? "Auswahl" : t.substr(0, 15);
}

// Page `block` of folder `d`, listed at menu level `menu_level` (the root's is 1), as it
// is sent when the user opens it or pages forward to it (the second item pre-selected).
Page phone_page(const DirRecord& d, int menu_level, long block) {
    // With 3 subfolders and 20 tracks, block 0 lists 3 + 7, block 1 lists 20 - (10 - 3) = 13 cut
    // to 10, and block 2 the last 20 - (20 - 3) = 3.
    const long start = block * kPageEntries;
    const bool top = menu_level == 1 && block == 0;
    long dirs = std::max<long>(d.child_count - start, 0), files = 0, adds = top ? 2 : 1;
    bool more = false;
    if (dirs > kPageEntries) {
        dirs = kPageEntries;
        more = true;
    } else {
        // Exactly ten subfolders left also come here: any track then makes the sum exceed ten, so
        // files becomes 0 and the page gets its "more" item.
        files = d.file_count - std::max<long>(start - d.child_count, 0);
        if (dirs + files > kPageEntries) {
            files = kPageEntries - dirs;
            more = true;
        }
    }
    if (more) ++adds;
    const long items = dirs + files + adds;
    std::string command = "AT*EASM=\"" + menu_title(d) + "\"," + (menu_level <= 1 ? "8" : "2") + "," +
                          std::to_string(std::min<long>(2, items)) + "," + std::to_string(items);
    for (const char* fixed : block != 0       ? std::vector<const char*>{"(mehr...)"}
                             : menu_level > 1 ? std::vector<const char*>{"(Ordner abspielen)"}
                                              : std::vector<const char*>{"(Alle abspielen)", "(Zum aktuellen Titel)"})
        command += ",\"" + std::string(fixed) + "\"";
    // A full first page of the root titled "Auswahl", with more to follow, uses 67 characters up
    // to here and 12 for "(mehr...)" with quotes and comma. That leaves 250 - 79 = 171, a share of
    // 17 for each of the ten entries: 14 characters of a track's name, 13 of a folder's after the
    // '+'.
    const std::size_t used = command.size() + (more ? kMore.size() + 3 : 0);
    const long entries = dirs + files;
    return Page{top ? 3 : 2,
                entries > 0 && used < kMaxCommand ? (kMaxCommand - used) / static_cast<std::size_t>(entries) : 0};
}

// Keeps references to both tables, which must outlive it, and gathers the entries in out_. run()
// moves out_ away, so an object serves for one run.
class Lister {
public:
    Lister(const std::vector<DirRecord>& dirs, const std::vector<FileRecord>& files) : dirs_(dirs), files_(files) {}

    std::vector<Entry> run() {
        for (long r = 0; r < static_cast<long>(dirs_.size()); ++r) {
            const DirRecord& d = dirs_[static_cast<std::size_t>(r)];
            if (d.level != 0) continue;
            // Filled by position in the order of Entry's fields; a field added in the middle of
            // Entry shifts the values here and in folder(). Only record 0 gets a menu title and
            // passes `menu` on to its subtree.
            Entry root{true, r, 0, 1, 0, d.name, "", 0, count(d), 0, 0, r == 0 ? menu_title(d) : ""};
            out_.push_back(root);
            folder(d, 1, r == 0);
        }
        return std::move(out_);
    }

private:
    // Wraps at 256: a folder with 300 entries gives 44.
    static int count(const DirRecord& d) { return (d.child_count + d.file_count) & 0xFF; }

    // The entries of `d`, a folder at `depth`; `menu`: the phone's menu lists them.
    void folder(const DirRecord& d, int depth, bool menu) {
        const int level = d.level + 1;
        long page_block = -1;
        Page page;
        // `position` counts from 0 through the subfolders and on through the tracks. The 256th
        // entry gets radio track 0, as 256 does not fit in 8 bits.
        const auto place = [&](Entry& e, long position, const std::string& text, std::size_t mark) {
            e.radio = radio_display(e.name);
            e.radio_track = static_cast<int>((position + 1) & 0xFF);
            e.radio_count = count(d);
            if (!menu) return;
            // Positions arrive in ascending order, so each page is laid out once, at its first
            // entry. The cached page is local to this call, and the recursion into a subfolder
            // leaves it alone.
            if (position / kPageEntries != page_block) {
                page_block = position / kPageEntries;
                page = phone_page(d, level, page_block);
            }
            e.phone_page = page_block + 1;
            e.phone_item = page.first_item + position % kPageEntries;
            // The share holds the text's quotes and comma and a folder's '+'.
            e.phone = (mark ? "+" : "") + text.substr(0, page.share > 3 + mark ? page.share - 3 - mark : 0);
        };
        for (long i = 0; i < d.child_count; ++i) {
            const long r = d.first_child + i;
            const DirRecord& child = dirs_[static_cast<std::size_t>(r)];
            Entry e{true, r, depth, level, i + 1, child.name, "", 0, 0, 0, 0, ""};
            place(e, i, phone_text(child.name), 1);
            out_.push_back(e);
            // The folder's own entry is already in out_, so it stands ahead of all that lies below
            // it.
            folder(child, depth + 1, menu);
        }
        for (long j = 0; j < d.file_count; ++j) {
            const long r = d.first_file + j;
            const FileRecord& f = files_[static_cast<std::size_t>(r)];
            Entry e{false, r, depth, level, j + 1, f.name, "", 0, 0, 0, 0, ""};
            place(e, d.child_count + j, phone_text(f.name), 0);
            out_.push_back(e);
        }
    }

    const std::vector<DirRecord>& dirs_;
    const std::vector<FileRecord>& files_;
    std::vector<Entry> out_;
};

// Characters, not bytes, for the alignment of UTF-8 text.
std::size_t width(std::string_view s) {
    // Every UTF-8 character has exactly one byte that is not of the form 10xxxxxx.
    return static_cast<std::size_t>(
        std::ranges::count_if(s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The comparison comes first because the subtraction is unsigned and would wrap for a text wider
// than `to`.
std::string padded(const std::string& s, std::size_t to) {
    return s + std::string(to > width(s) ? to - width(s) : 0, ' ');
}

}  // namespace

std::string radio_text(std::string_view utf8) { return convert(utf8, kRadioLetters); }
std::string phone_text(std::string_view utf8) { return convert(utf8, kPhoneLetters); }

std::string radio_display(std::string_view utf8) {
    std::string s = radio_text(utf8).substr(0, 8);
    s.resize(8, ' ');
    return s;
}

std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    for (const char ch : latin1) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            out += '?';
        } else if (c < 0x80) {
            out += ch;
        } else {
            // Codes from 0xA0 up need two bytes: 0xE4 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x24 =
            // 0xA4, the reverse of what convert does.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<Entry> list_library(const std::vector<DirRecord>& dirs, const std::vector<FileRecord>& files) {
    return Lister(dirs, files).run();
}

std::string format_listing(const std::vector<Entry>& entries) {
    struct Row {
        std::string z, where, name, radio, phone;
    };
    std::vector<Row> rows;
    // Start at the widths of the headings "name" and "radio". The final widths are known only
    // after the last entry, hence the rows are stored first and printed afterwards.
    std::size_t name_width = 4, radio_width = 5;
    for (const Entry& e : entries) {
        Row row;
        if (!e.folder) row.z = std::to_string(e.record);
        row.where =
            std::to_string(e.level) + (e.depth == 0 ? "" : (e.folder ? "  s" : "  t") + std::to_string(e.number));
        row.name = std::string(2 * static_cast<std::size_t>(e.depth), ' ') + e.name + (e.folder ? "/" : "");
        if (e.depth == 0) {
            row.radio = "disc 1 of " + std::to_string(e.radio_count);
            // menu_title never returns an empty text, so an empty one here marks a tree that the
            // phone does not list.
            row.phone = e.phone.empty() ? "-" : "title \"" + latin1_to_utf8(e.phone) + "\"";
        } else {
            row.radio = "\"" + latin1_to_utf8(e.radio) + "\" disc " + std::to_string(e.level) + " track " +
                        std::to_string(e.radio_track) + " of " + std::to_string(e.radio_count);
            row.phone = e.phone_page == 0 ? "-"
                                          : "page " + std::to_string(e.phone_page) + " item " +
                                                std::to_string(e.phone_item) + " \"" + latin1_to_utf8(e.phone) + "\"";
        }
        name_width = std::max(name_width, width(row.name));
        radio_width = std::max(radio_width, width(row.radio));
        rows.push_back(std::move(row));
    }
    std::string out;
    const auto line = [&](const std::string& z, const std::string& where, const std::string& name,
                          const std::string& radio, const std::string& phone) {
        char head[32];
        // printf pads by bytes, which is right for these two ASCII columns; names and radio texts
        // may hold UTF-8 and go through padded().
        std::snprintf(head, sizeof head, "%5s  %-10s ", z.c_str(), where.c_str());
        out += head + padded(name, name_width) + "  " + padded(radio, radio_width) + "  " + phone + "\n";
    };
    line("z", "level  no", "name", "radio", "phone");
    for (const Row& r : rows) line(r.z, r.where, r.name, r.radio, r.phone);
    return out;
}

}  // namespace mkdb
