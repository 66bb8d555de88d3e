// Bytes of the co-processor's bus log arriving on serial port 0, as a scenario verb.
#pragma once

#include "board/scenario/verbs.h"

namespace board {

class BusLogLine;
class Machine;

VerbCatalog bus_log_verbs();
void own_bus_log_verbs(Verbs& verbs, BusLogLine& line, const Machine& machine);

}  // namespace board
