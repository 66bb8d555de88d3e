// The changer co-processor's faults as a scenario verb.
#pragma once

#include "board/scenario/verbs.h"

namespace board {

class ChangerCoprocessor;

VerbCatalog changer_faults();
void own_changer_verbs(Verbs& verbs, ChangerCoprocessor& changer);

}  // namespace board
