// kardo-mkdb --list against the player: the tool writes the player's rules for the
// radio's display and the phone's menu again, and a run of the player on the same tables
// must show what the listing says, entry by entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "mkdb/listing.h"
#include "mkdb/tables.h"
#include "support/run.h"
#include "support/tables.h"

namespace {

namespace fs = std::filesystem;

// dir 0 root: file 0    dir 1 A: files 1, 2    dir 2 B: files 3 to 14, and dir 3 B/C: file 15.
// Names with letters each display converts, drops or keeps only on the phone, quotes and
// a backslash, three-byte characters, and a folder whose first page cuts long names.
struct Library {
    testlib::Tables t = testlib::tree({{"", 1}, {"A", 2}, {"B", 12}, {"B/C", 1}});
    fs::path tables = testlib::temp_folder("listing-b"), music = testlib::temp_folder("listing-c");
    Library() {
        t.dirs[0].name = "Bibliothek";
        t.dirs[1].name = "\xC3\x89"
                         "dith \xC3\xA0 Paris";
        t.dirs[2].name = "\xC3\x9C"
                         "bungen f\xC3\xBCr Ge\xC3\xBC"
                         "bte";
        t.dirs[3].name = "\xC3\x87"
                         "edille & Co";
        t.files[0].name = "Gr\xC3\xBC\xC3\x9F Gott \xE2\x80\x93 willkommen!";
        t.files[1].name = "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                          "e";
        t.files[2].name = "Se\xC3\xB1orita \"Ni\xC3\xB1"
                          "a\" \\ Espa\xC3\xB1"
                          "a";
        for (int n = 1; n <= 12; ++n)
            t.files[static_cast<std::size_t>(2 + n)].name = "\xC3\x9C"
                                                            "bung " +
                                                            std::to_string(n) +
                                                            ": Tonleiter in G-Dur f\xC3\xBCr Ge\xC3\xBC"
                                                            "bte";
        t.files[15].name = "Gar\xC3\xA7on";
        testlib::write_tables(tables, t);
        testlib::write_music(music, t, 2.0);
    }
};

std::vector<mkdb::Entry> listing(const Library& lib) {
    return mkdb::list_library(mkdb::decode_dirs(mkdb::read_file(lib.tables / mkdb::kDirsFileName)),
                              mkdb::decode_files(mkdb::read_file(lib.tables / mkdb::kFilesFileName)));
}

// The DIRS.DB record of the folder that lists each entry (-1 for a root).
std::vector<long> parents(const std::vector<mkdb::Entry>& all) {
    std::vector<long> out, open;
    for (const mkdb::Entry& e : all) {
        open.resize(static_cast<std::size_t>(e.depth));
        out.push_back(open.empty() ? -1 : open.back());
        if (e.folder) open.push_back(e.record);
    }
    return out;
}

using Shown = std::tuple<std::string, int, int, int>;  // display, disc, track, count

Shown radio_of(const mkdb::Entry& e) { return {mkdb::latin1_to_utf8(e.radio), e.level, e.radio_track, e.radio_count}; }

struct PhonePage {
    std::string title;
    std::vector<std::string> items;
};

// The radio: each track picked by its number from level 1, then its own level chosen,
// so that the player writes the disc and its count anew (it does so only when the level
// changes) and the display shows the track itself; then the levels above the last track,
// where the display shows the folders on its path. The phone: the root's page, folder
// B's two pages, back to the root, folder A.
std::string scenario(const Library& lib) {
    std::ostringstream s;
    double at = 0.5;
    const auto step = [&](const std::string& what) {
        s << at << " " << what << "\n";
        at += 0.2;
    };
    for (std::size_t n = 0; n < lib.t.files.size(); ++n) {
        step("key l");
        step("type \"1\\r\"");
        step("key z");
        step("type \"" + std::to_string(n) + "\\r\"");
        step("key l");
        step("type \"" + std::to_string(lib.t.files[n].level) + "\\r\"");
    }
    step("key l");  // on B/C's track: level 2 shows C, level 1 B
    step("type \"2\\r\"");
    step("key l");
    step("type \"1\\r\"");
    at += 0.5;
    for (const char* phone : {"phone open", "phone select 4", "phone select 12", "phone select 0", "phone select 3"}) {
        step(phone);
        at += 0.2;
    }
    step("key q");
    return s.str();
}

TEST(LibraryListing, IsWhatTheRadioAndThePhoneShow) {
    const Library lib;
    const auto all = listing(lib);
    const auto parent = parents(all);
    board::BoardOptions o;
    o.drive_b = lib.tables.string();
    o.drive_c = lib.music.string();
    const testlib::RunResult run = testlib::run_player(o, scenario(lib));
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_THAT(testlib::track_starts(run.console), testing::StartsWith("0 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"))
        << run.console;

    const std::regex display_line(R"re(radio: display "(.*)" disc (\d+) track (\d+) of (\d+) time)re");
    const std::regex phone_line(R"re(phone: shows "(.*)" \(item \d+ of \d+\): (.*)$)re");
    std::set<Shown> displays;
    std::set<std::pair<std::string, int>> texts;  // display and track: the disc and count may lag behind
    std::vector<PhonePage> pages;
    for (const std::string& line : run.events) {
        std::smatch m;
        if (std::regex_search(line, m, display_line)) {
            displays.insert({m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])});
            texts.insert({m[1], std::stoi(m[3])});
        } else if (std::regex_search(line, m, phone_line)) {
            PhonePage p{m[1], {}};
            std::string rest = m[2];
            for (std::size_t at = 0; at != std::string::npos;) {
                const std::size_t bar = rest.find(" | ", at);
                std::string item = rest.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
                if (item.size() >= 2 && item.front() == '[' && item.back() == ']')
                    item = item.substr(1, item.size() - 2);
                p.items.push_back(item);
                at = bar == std::string::npos ? bar : bar + 3;
            }
            pages.push_back(p);
        }
    }

    // Every folder and track as the listing says the radio shows it, and nothing the
    // radio showed that the listing does not hold.
    std::set<std::pair<std::string, int>> listed_texts;
    for (const mkdb::Entry& e : all) {
        if (e.depth == 0) continue;
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(displays.count(radio_of(e))) << "\"" << std::get<0>(radio_of(e)) << "\" disc " << e.level
                                                 << " track " << e.radio_track << " of " << e.radio_count;
        listed_texts.insert({std::get<0>(radio_of(e)), e.radio_track});
    }
    for (const auto& [text, track] : texts) EXPECT_TRUE(listed_texts.count({text, track})) << text << " " << track;

    // The phone: each page shown holds the listing's entries of its folder and page, at
    // their items, with their texts, and no other entry.
    const std::vector<std::pair<long, long>> visited = {{0, 1}, {2, 1}, {2, 2}, {0, 1}, {1, 1}};
    ASSERT_EQ(pages.size(), visited.size());
    for (std::size_t k = 0; k < pages.size(); ++k) {
        const auto [folder, page] = visited[k];
        SCOPED_TRACE("page " + std::to_string(k));
        const PhonePage& shown = pages[k];
        EXPECT_EQ(shown.title, mkdb::latin1_to_utf8(
                                   mkdb::phone_text(lib.t.dirs[static_cast<std::size_t>(folder)].name).substr(0, 15)));
        std::size_t entries = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const mkdb::Entry& e = all[i];
            if (parent[i] != folder || e.phone_page != page) continue;
            ++entries;
            ASSERT_LE(e.phone_item, static_cast<long>(shown.items.size())) << e.name;
            EXPECT_EQ(shown.items[static_cast<std::size_t>(e.phone_item - 1)], mkdb::latin1_to_utf8(e.phone)) << e.name;
        }
        std::size_t fixed = 0;
        for (const std::string& item : shown.items) fixed += item.starts_with("(");
        EXPECT_GT(entries, 0u);
        EXPECT_EQ(shown.items.size() - fixed, entries) << testing::PrintToString(shown.items);
    }
    EXPECT_EQ(pages[0].title, "Bibliothek");
    EXPECT_THAT(pages[1].items, testing::Contains(testing::HasSubstr("bung 1: Tonlei"))) << "page 1 of B cuts";
}

}  // namespace
