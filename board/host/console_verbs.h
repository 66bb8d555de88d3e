// The console's input as scenario verbs: a key, or text typed at once.
#pragma once

#include <string>

#include "board/scenario/verbs.h"

namespace board {

class Console;

VerbCatalog console_verbs();
void own_console_verbs(Verbs& verbs, Console& console);
// The verb that types `bytes` (not empty): a key for one byte, text for more.
ScriptEvent console_input(std::string bytes);

}  // namespace board
