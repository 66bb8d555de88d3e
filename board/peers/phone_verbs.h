// What the phone's user does, and the phone out of reach, as scenario verbs.
#pragma once

#include "board/scenario/verbs.h"

namespace board {

class Phone;

VerbCatalog phone_verbs();   // the "phone" family
VerbCatalog phone_faults();  // "fault phone"
void own_phone_verbs(Verbs& verbs, Phone& phone);

}  // namespace board
