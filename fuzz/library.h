// The track library as the fuzz targets give it to the player: table bytes from the
// input written to B:, the navigation state put back to its start values, and the
// properties that hold after every move.
#pragma once

#include <string_view>

#include "common_board.h"
#include "fuzz.h"

namespace fuzz {

class Library {
public:
    // Takes [u16 n][n bytes of DIRS.DB][u16 m][m bytes of FILES2.DB] from `in`, writes
    // them to B:, puts the navigation globals back to their start values (zero, play
    // mode 0, the random seed fixed) and runs pc_Init as main does. `valid`: the
    // builder's check finds no violation in the tables.
    Library(ProcessBoard& pb, Input& in);
    // Closes what the program keeps open until it ends (the tables, the clones' record
    // buffers) and requires the far heap to be empty again.
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool open() const { return open_; }
    bool valid() const { return valid_; }

    // Whatever the tables say: the level in 1 to 5, a current track, every slot inside
    // its table, names ending inside their fields. For valid tables also the path and
    // level rules: each slot on the track's path holds the parent of the one below.
    void check_position() const;

private:
    ProcessBoard& pb_;
    bool open_ = false;
    bool valid_ = false;
};

}  // namespace fuzz
