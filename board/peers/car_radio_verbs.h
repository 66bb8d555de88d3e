// The car radio's requests as scenario verbs, and the co-processor's registers set from
// the radio's side.
#pragma once

#include "board/scenario/verbs.h"

namespace board {

class CarRadio;

VerbCatalog radio_verbs();
void own_radio_verbs(Verbs& verbs, CarRadio& radio);

}  // namespace board
