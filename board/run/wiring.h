// What the board is made of: one table, a row per part, in the order the parts are made
// and the devices among them are stepped with the clock.
#pragma once

#include <span>

#include "board/run/options.h"
#include "board/scenario/verbs.h"

namespace board {

class Assembly;

struct Row {
    const char* part;
    // Whether this board has the part; null: every board has it.
    bool (*present)(const BoardOptions&);
    // The verbs the part owns, and why they are refused on a board without it.
    VerbCatalog (*verbs[2])();
    const char* absent;
    // Builds the part from the core, the options and the rows above, and attaches it.
    void (*wire)(Assembly&);
};

std::span<const Row> board_wiring();

// Every verb a script may use, in the order their families list them.
VerbCatalog script_verbs();

}  // namespace board
