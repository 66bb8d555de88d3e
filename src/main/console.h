// The console's single-key commands.
#ifndef MAIN_CONSOLE_H
#define MAIN_CONSOLE_H

#include "clib/clib.h"

namespace fw {

// Carries out the command of one key read with getch; a key that is no command is
// the stop signal.
void DoConsoleKey(int16_t key);

}  // namespace fw

#endif
