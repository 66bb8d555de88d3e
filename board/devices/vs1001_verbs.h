// The decoder chip's faults as scenario verbs.
#pragma once

#include "board/scenario/verbs.h"

namespace board {

class Vs1001Chip;

VerbCatalog decoder_faults();
void own_decoder_verbs(Verbs& verbs, Vs1001Chip& chip);

}  // namespace board
