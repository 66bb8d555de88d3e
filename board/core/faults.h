// The two ways a run ends before the program returns.
#pragma once

#include <stdexcept>
#include <string>

namespace board {

// The run is over before the program returned: power cut, time limit, input exhausted,
// a stop signal (status 128 + its number).
struct RunEnded {
    int status;
    std::string why;
};

// A fault of the program that the real board would not survive either (a free() of a
// pointer the heap never gave); reported on standard error, the run ends with status 3.
struct BoardFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace board
