// Bytes from the far end of serial port 0 where no peer model answers (a pseudo-terminal,
// a host device, or the script alone) as a scenario verb: "serial0 in TEXT".
#pragma once

#include <string>

#include "board/scenario/verbs.h"

namespace board {

class EventLog;
class SerialPort;

VerbCatalog serial_verbs();
void own_serial_verbs(Verbs& verbs, SerialPort& port, EventLog& log);
// The verb that brings `bytes` in, as the host's line brought them.
ScriptEvent serial_input(std::string bytes);

}  // namespace board
