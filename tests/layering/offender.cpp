// A firmware source that reaches for the board. The platform's header is found; the
// board's is not on the firmware's include path, so the build must stop at it.
#include "clib/clib.h"
#include "board/run/board.h"

namespace fw {
int16_t offender(void) { return static_cast<int16_t>(board::Board::current().now()); }
}  // namespace fw
