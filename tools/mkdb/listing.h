// The library as the player shows it: the numbers its keys, the radio and the phone take
// for each folder and track, and the text the radio's display and the phone's menu get.
// The player converts names and lays out its phone pages by rules of its own; they are
// written here again (the tool does not link the player), and a test holds the two
// together on a library run through the player.
#pragma once

#include "mkdb/tables.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mkdb {

// A name in the radio display's character set (ISO 8859-1): printable ASCII but '"' and
// '\' kept, eleven accented letters turned into their codes, everything else dropped.
// A byte from 0x80 up always takes the next one with it, whatever the sequence's length.
std::string radio_text(std::string_view utf8);

// The same for the phone's menu, with thirteen letters.
std::string phone_text(std::string_view utf8);

// The eight characters the display shows: the first eight, padded with blanks.
std::string radio_display(std::string_view utf8);

// ISO 8859-1 text as UTF-8, for a terminal; a control character, which no display shows,
// becomes '?'.
std::string latin1_to_utf8(std::string_view latin1);

// Where a folder or a track stands in the folder that lists it.
struct Entry {
    bool folder = false;
    long record = 0;   // in DIRS.DB for a folder, in FILES2.DB (the global number) for a track
    int depth = 0;     // 0: the root itself; 1: its entries
    int level = 1;     // the player's level at which the folder listing it is the current one, the
                       // radio's disc (the root: 1, where it is the current folder itself)
    long number = 0;   // among the folder's subfolders (the s key) or own tracks (the t key), from 1
    std::string name;  // as stored, UTF-8
    // The radio while this entry's folder is the disc (the root: none).
    std::string radio;                     // radio_display(name), ISO 8859-1
    int radio_track = 0, radio_count = 0;  // 8-bit values the radio gets
    // The phone's menu page that lists the entry, and its item there, both from 1; the
    // item's text as sent, cut to the page's share. Page 0: the menu does not list it.
    long phone_page = 0, phone_item = 0;
    std::string phone;  // ISO 8859-1; the root: the menu's title
};

// Every folder and track in the order of the folder tree: a folder, then its subfolders
// (each with what lies below it), then its own tracks, the order in which the player
// numbers them. Further trees (level-0 records other than the root) follow, unlisted by
// the phone. Expects tables that pass check_tables.
std::vector<Entry> list_library(const std::vector<DirRecord>& dirs, const std::vector<FileRecord>& files);

// The listing as text: a heading, then one aligned line per entry.
std::string format_listing(const std::vector<Entry>& entries);

}  // namespace mkdb
