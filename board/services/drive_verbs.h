// A file of drive C: that vanishes while the player runs, as a scenario verb.
#pragma once

#include "board/scenario/verbs.h"

namespace board {

class DosDrive;
class EventLog;

VerbCatalog drive_faults();
void own_drive_verbs(Verbs& verbs, DosDrive& drive, EventLog& log);

}  // namespace board
