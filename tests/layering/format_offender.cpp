// A firmware source that gives a "l" conversion an int32_t: the target's long, but not
// the host's, so the runtime would read a long that was never passed. The build must
// stop at the call.
#include "clib/clib.h"

namespace fw {
void format_offender(int32_t position) { printf("%.8li\n", position); }
}  // namespace fw
