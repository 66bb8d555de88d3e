// The console's input as scenario verbs: a key, or text typed at once.
#pragma once

#include "board/scenario/verbs.h"

namespace board {

class Console;

VerbCatalog console_verbs();
void own_console_verbs(Verbs& verbs, Console& console);

} // namespace board
