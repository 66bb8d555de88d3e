/*
 * Checks how a library appears on the radio's display and in the phone's menu: the conversion of
 * names, the order and numbers of the entries, and the printed listing. Tables are built from
 * Folder trees, list_library turns them into a flat vector of Entry in tree order, and
 * format_listing prints that vector. The helpers find() and children() pick entries out of it by
 * name and by depth. The pointers from children() lead into the vector, so a test must keep the
 * list alive while it uses them.
 */
#include "mkdb/listing.h"

#include "support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace mkdb::test {
namespace {

using ::testing::HasSubstr;

struct Conversion {
    const char* label;
    std::string in, radio, phone;  // both outputs in ISO 8859-1
};

// Characters that a display lacks are dropped with their whole UTF-8 sequence and not replaced; a
// letter after a broken sequence survives, so E2 82 followed by "a" gives "a". The phone has two
// letters that the radio lacks, ñ and ç. Some literals are split after an escape because \x takes
// in every hex digit that follows: \x89 directly before "dith" would swallow the d.
const Conversion kConversions[] = {
    {"ascii_kept", "Track 2: (live) ~", "Track 2: (live) ~", "Track 2: (live) ~"},
    {"quote_backslash_controls_dropped",
     "a\"b\\c\td\re\nf\x1f"
     "g",
     "abcdefg", "abcdefg"},
    {"letters_of_both", "\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F\xC3\xA0\xC3\xA1\xC3\xA4\xC3\xA8\xC3\xA9\xC3\xB6\xC3\xBC",
     "\xC4\xD6\xDC\xDF\xE0\xE1\xE4\xE8\xE9\xF6\xFC", "\xC4\xD6\xDC\xDF\xE0\xE1\xE4\xE8\xE9\xF6\xFC"},
    {"c_cedilla_and_n_tilde_only_on_the_phone", "Se\xC3\xB1or Gar\xC3\xA7on", "Seor Garon", "Se\xF1or Gar\xE7on"},
    {"other_two_byte_letters_dropped",
     "\xC3\x89"
     "dith \xC3\xB8 \xC3\x87",
     "dith  ", "dith  "},
    {"three_byte_sequence_dropped_whole",
     "a\xE2\x80\x93"
     "bc",
     "abc", "abc"},
    {"lone_lead_byte_at_the_end", "ab\xC3", "ab", "ab"},
    {"euro_sign_then_letter",
     "\xE2\x82\xAC"
     "x",
     "x", "x"},
    {"four_byte_sequence_then_a_letter_of_the_tables",
     "\xF0\x9F\x8E\xB5"
     "\xC3\xA4",
     "\xE4", "\xE4"},
    {"sequence_cut_by_a_letter",
     "\xE2\x82"
     "a",
     "a", "a"},
    {"empty", "", "", ""},
};

class Conversions : public ::testing::TestWithParam<Conversion> {};

TEST_P(Conversions, AsTheDisplaysGetThem) {
    const Conversion& c = GetParam();
    EXPECT_EQ(radio_text(c.in), c.radio);
    EXPECT_EQ(phone_text(c.in), c.phone);
}

INSTANTIATE_TEST_SUITE_P(Names, Conversions, ::testing::ValuesIn(kConversions),
                         [](const auto& p) { return std::string(p.param.label); });

// The conversion comes first and the cut to eight after it, so dropped characters use up no place.
// Gymnopé counts as seven characters, although é takes two bytes in UTF-8, and leaves room for the
// d. latin1_to_utf8 goes the other way for printing and turns the control byte 0x7F into "?".
TEST(RadioDisplay, TheFirstEightCharactersPaddedWithBlanks) {
    EXPECT_EQ(radio_display(""), "        ");
    EXPECT_EQ(radio_display("Satie"), "Satie   ");
    EXPECT_EQ(radio_display("Gymnop\xC3\xA9"
                            "die"),
              "Gymnop\xE9"
              "d");
    EXPECT_EQ(radio_display("\"\"\"Bach\\"), "Bach    ") << "what is dropped takes no place";
    EXPECT_EQ(latin1_to_utf8("Gymnop\xE9"
                             "d\x7F"),
              "Gymnop\xC3\xA9"
              "d?");
}

// A library of `n` subfolders and `m` tracks in one folder below the root, each named
// by `name(i)`: "Sub 1" ... for folders, "Track 1" ... for tracks.
Tables one_folder(int n, int m, const std::string& folder_name = "Big",
                  const std::function<std::string(int)>& track_name = {}) {
    // Each subfolder gets a track of its own so that it is not empty. An empty track_name selects
    // the names "Track 1" and so on. The root's track top.mp3 has no name given and is listed as
    // "top".
    Folder big{folder_name, {}, {}};
    for (int i = 1; i <= n; ++i) big.folders.push_back(Folder{"Sub " + std::to_string(i), {}, {{"x.mp3", ""}}});
    for (int i = 1; i <= m; ++i)
        big.tracks.push_back(
            {"t" + std::to_string(i) + ".mp3", track_name ? track_name(i) : "Track " + std::to_string(i)});
    return build_tree(Folder{"root", {big}, {{"top.mp3", ""}}}).tables;
}

// The entries that list directly below the entry at `index`, as "s1 Sub 1" or "t3 Track 3".
std::vector<const Entry*> children(const std::vector<Entry>& all, std::size_t index) {
    // Entries follow each other in tree order, so everything below an entry comes right after it
    // with a greater depth; the first entry at the same or a lesser depth ends the search. Deeper
    // descendants are passed over. The pointers are good only while `all` lives and is not
    // resized.
    std::vector<const Entry*> out;
    for (std::size_t i = index + 1; i < all.size() && all[i].depth > all[index].depth; ++i)
        if (all[i].depth == all[index].depth + 1) out.push_back(&all[i]);
    return out;
}

std::size_t find(const std::vector<Entry>& all, const std::string& name) {
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].name == name) return i;
    // Returns 0, the root's index, after recording the failure, so the caller can go on with a
    // valid index while the test still fails. With equal names the first entry wins.
    ADD_FAILURE() << "no entry " << name;
    return 0;
}

TEST(Listing, NumbersAsTheKeysAndTheRadioTakeThem) {
    const Tables t = one_folder(2, 3);
    const auto all = list_library(t.dirs, t.files);
    ASSERT_EQ(all.size(), 1u + 1 + 2 * 2 + 3 + 1);  // root, Big, two subfolders with a track each, 3 tracks, top
    EXPECT_TRUE(all[0].folder);
    EXPECT_EQ(all[0].depth, 0);
    EXPECT_EQ(all[0].radio_count, 2) << "the root's disc: Big and top";

    const auto big = find(all, "Big");
    EXPECT_EQ(all[big].level, 1);
    EXPECT_EQ(all[big].number, 1);
    EXPECT_EQ(all[big].radio_track, 1);
    const auto in_big = children(all, big);
    ASSERT_EQ(in_big.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(in_big[static_cast<std::size_t>(i)]->name);
        const Entry& e = *in_big[static_cast<std::size_t>(i)];
        EXPECT_EQ(e.folder, i < 2);
        EXPECT_EQ(e.level, 2);
        // Two counts run side by side: for i = 0 and 1 the subfolders are 1 and 2, and for i = 2
        // to 4 the tracks start again at 1. The radio's number does not restart, so the first
        // track is its track 3.
        EXPECT_EQ(e.number, i < 2 ? i + 1 : i - 1) << "subfolders and tracks each from 1";
        EXPECT_EQ(e.radio_track, i + 1) << "the radio counts the subfolders first";
        EXPECT_EQ(e.radio_count, 5);
    }
    // Global numbers: the root's own track first, then Big's own, then its subfolders'.
    EXPECT_EQ(all[find(all, "top")].record, 0);
    // Record 0 is the root's track top, Big's own tracks are 1 to 3, and those of Sub 1 and Sub 2
    // are 4 and 5. The entry right after a subfolder is its one track, which is found by position
    // because both tracks have the same name.
    EXPECT_EQ(in_big[2]->record, 1);
    EXPECT_EQ(all[find(all, "Sub 2") + 1].record, 5);
    EXPECT_EQ(all[find(all, "Sub 2") + 1].level, 3);
}

TEST(Listing, TheRadioGetsCountsAndTrackNumbersInEightBits) {
    const Tables t = one_folder(0, 300);
    const auto all = list_library(t.dirs, t.files);
    const auto in_big = children(all, find(all, "Big"));
    ASSERT_EQ(in_big.size(), 300u);
    // Only the low eight bits reach the radio: 300 becomes 44, track 255 is the last to keep its
    // number and track 256 becomes 0. The entry's own number stays 300.
    EXPECT_EQ(in_big[0]->radio_count, 300 - 256);
    EXPECT_EQ(in_big[254]->radio_track, 255);
    EXPECT_EQ(in_big[255]->radio_track, 0);
    EXPECT_EQ(in_big[299]->radio_track, 44);
    EXPECT_EQ(in_big[299]->number, 300);
}

struct Placed {
    long page, item;
};

std::vector<Placed> places(const std::vector<const Entry*>& entries) {
    std::vector<Placed> out;
    for (const Entry* e : entries) out.push_back({e->phone_page, e->phone_item});
    return out;
}

// Pages of ten entries between fixed items: the root's first page has two in front,
// every other page one.
TEST(Listing, PhonePagesAndItems) {
    // Three subfolders and 25 tracks make 28 entries on three pages. Items start at 2 behind the
    // one fixed item, so the last entry, i = 27, is item 9 on page 3.
    const Tables t = one_folder(3, 25);
    const auto all = list_library(t.dirs, t.files);
    const auto in_big = places(children(all, find(all, "Big")));
    ASSERT_EQ(in_big.size(), 28u);
    for (std::size_t i = 0; i < in_big.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(in_big[i].page, static_cast<long>(i / 10) + 1);
        EXPECT_EQ(in_big[i].item, static_cast<long>(i % 10) + 2);
    }
    // Twelve folders and one track in the root give 13 entries. The first page runs from item 3 to
    // item 12 behind two fixed items. The second page has one fixed item, so the eleventh entry is
    // item 2 and the track, the thirteenth, is item 4.
    const Tables wide = build_tree(Folder{"root",
                                          [] {
                                              std::vector<Folder> f;
                                              for (int i = 1; i <= 12; ++i)
                                                  f.push_back(Folder{"F" + std::to_string(i), {}, {{"x.mp3", ""}}});
                                              return f;
                                          }(),
                                          {{"top.mp3", ""}}})
                            .tables;
    const auto listed = list_library(wide.dirs, wide.files);
    const auto in_root = places(children(listed, 0));
    ASSERT_EQ(in_root.size(), 13u);
    EXPECT_EQ(in_root[0].item, 3);
    EXPECT_EQ(in_root[9].item, 12);
    EXPECT_EQ(in_root[10].page, 2);
    EXPECT_EQ(in_root[10].item, 2);
    EXPECT_EQ(in_root[12].item, 4) << "the root's own track after its folders";
    EXPECT_EQ(listed[0].phone, "root");
}

// Each entry of a page gets an equal share of the command's 250 characters: on a full
// page long names are cut, alone on its page a name goes whole.
TEST(Listing, PhoneTextsAreCutToThePagesShare) {
    const std::string long_name = "Tonleiter in G-Dur f\xC3\xBCr Ge\xC3\xBC"
                                  "bte, Nr. ";
    // One subfolder and ten tracks make 11 entries: the first page is full, and the tenth track
    // stands alone on the second.
    const Tables t = one_folder(1, 10, "Tonleitern", [&](int i) { return long_name + std::to_string(i); });
    const auto all = list_library(t.dirs, t.files);
    const auto in_big = children(all, find(all, "Tonleitern"));
    ASSERT_EQ(in_big.size(), 11u);
    // AT*EASM="Tonleitern",2,2,12,"(Ordner abspielen)" is 48 characters, the trailing
    // item 12: (250 - 48 - 12) / 10 = 19 for each entry, its comma and quotes included.
    EXPECT_EQ(in_big[0]->phone, "+Sub 1");
    EXPECT_EQ(in_big[1]->phone, "Tonleiter in G-D");
    // Of the 19 characters of a share, the comma and the two quotes take 3, leaving 16 for the
    // text. The "+" before Sub 1 marks a folder.
    EXPECT_EQ(in_big[1]->phone.size(), 19u - 3);
    EXPECT_EQ(in_big[10]->phone_page, 2);
    EXPECT_EQ(in_big[10]->phone, phone_text(long_name + "10")) << "alone on its page";
    EXPECT_EQ(in_big[10]->phone, "Tonleiter in G-Dur f\xFCr Ge\xFC"
                                 "bte, Nr. 10");
}

TEST(Listing, FolderTitleIsCutToFifteenOrAuswahl) {
    // The folder's name is two dashes that the phone cannot show, so nothing is left of it after
    // the conversion and the title falls back to Auswahl.
    const Tables t = one_folder(0, 1, "\xE2\x80\x93\xE2\x80\x93");
    const auto all = list_library(t.dirs, t.files);
    const auto in_big = children(all, 1);
    ASSERT_EQ(in_big.size(), 1u);
    // AT*EASM="Auswahl",2,2,2,"(Ordner abspielen)": 44 characters, 206 for the one entry.
    EXPECT_EQ(in_big[0]->phone, "Track 1");
    // The expected length shows whether the title was cut. With 15 characters the share is (250 -
    // 53) / 10 = 19, which leaves 16 letters; the full title of 23 would give (250 - 61) / 10 = 18
    // and only 15. Tracks count from 1, so the first name consists of the letter after a.
    const Tables long_title =
        one_folder(0, 10, "A folder of a long name", [](int i) { return std::string(40, 'a' + static_cast<char>(i)); });
    const auto listed = list_library(long_title.dirs, long_title.files);
    // AT*EASM="A folder of a l",2,2,11,"(Ordner abspielen)": (250 - 53) / 10 = 19 each.
    EXPECT_EQ(children(listed, 1)[0]->phone, std::string(16, 'b'));
}

// A second tree is a level-0 record of its own: the player reaches its tracks by their
// number, the phone's menu never lists them.
TEST(Listing, AnotherTreeIsListedWithoutThePhone) {
    Tables t = one_folder(0, 1);
    t.dirs.push_back(DirRecord{0, 0, 0, 0, static_cast<std::int16_t>(t.files.size()), 1, 1, "Other"});
    // The directory was added just before, so dirs.size() - 1 is its record number. Its first file
    // was taken from files.size() before this file was added, so the two records point to each
    // other.
    t.files.push_back(FileRecord{static_cast<std::int16_t>(t.dirs.size() - 1), 1, "Elsewhere", "e.mp3"});
    ASSERT_THAT(violations_of(t), ::testing::IsEmpty());
    const auto all = list_library(t.dirs, t.files);
    const auto other = find(all, "Other");
    EXPECT_EQ(all[other].depth, 0);
    EXPECT_EQ(all[other].phone, "");
    const Entry& e = all[find(all, "Elsewhere")];
    EXPECT_EQ(e.record, static_cast<long>(t.files.size() - 1));
    // Page 0 means that the entry has no place in the phone's menu; the printed line shows "-"
    // there.
    EXPECT_EQ(e.phone_page, 0);
    EXPECT_EQ(e.radio, "Elsewher");
    EXPECT_THAT(format_listing(all), HasSubstr("Elsewhere  \"Elsewher\" disc 1 track 1 of 1  -\n"));
}

// One line per entry under a heading; the columns after the name line up however many
// bytes its characters take.
TEST(Listing, FormatAlignsTheColumnsByCharacters) {
    const Tables t = one_folder(0, 2,
                                "\xC3\x9C"
                                "bungen",
                                [](int i) { return i == 1 ? "\xC3\x84\xC3\x84\xC3\x84" : "abc"; });
    const std::string text = format_listing(list_library(t.dirs, t.files));
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // A heading, the root, the folder, its two tracks and the root's track top make six lines.
    ASSERT_EQ(lines.size(), 6u) << text;
    EXPECT_EQ(lines[0].substr(0, 23), "    z  level  no  name ");
    // Counts characters up to the first quote by leaving out UTF-8 continuation bytes, whose top
    // two bits are 10: of C3 84 only C3 counts, so ÄÄÄ is three characters in six bytes. The line
    // must contain a quote, as the lines of tracks do.
    const auto radio_column = [](const std::string& line) {
        const auto at = line.find("\"");
        std::size_t chars = 0;
        for (std::size_t i = 0; i < at; ++i) chars += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
        return chars;
    };
    EXPECT_EQ(radio_column(lines[3]), radio_column(lines[4])) << text;
    EXPECT_EQ(
        lines[3],
        "    1  2  t1          \xC3\x84\xC3\x84\xC3\x84     \"\xC3\x84\xC3\x84\xC3\x84     \" disc 2 track 1 of 2  "
        "page 1 item 2 \"\xC3\x84\xC3\x84\xC3\x84\"")
        << text;
    EXPECT_THAT(lines[1], HasSubstr("root/"));
    EXPECT_THAT(lines[1], HasSubstr("disc 1 of 2"));
    EXPECT_THAT(lines[1], HasSubstr("title \"root\""));
}

}  // namespace
}  // namespace mkdb::test
