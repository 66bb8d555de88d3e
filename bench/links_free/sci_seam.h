// Taken into the decoder driver's source in the links-free builds of the player only
// (-include): its register read becomes a weak definition, so that the one in
// links_free.cpp takes its place at the link. The driver's source stays as it is.
#ifndef BENCH_LINKS_FREE_SCI_SEAM_H
#define BENCH_LINKS_FREE_SCI_SEAM_H

#include <type_traits>

#include "tk/vs1001.h"

namespace fw {

// A driver whose read has another name or type must not build: the stand-in would
// then be left out unseen.
static_assert(std::is_same_v<decltype(SCI_DoReadReg), uint16_t(int16_t)>,
              "links_free.cpp stands in for SCI_DoReadReg(int16_t) -> uint16_t");
[[gnu::weak]] uint16_t SCI_DoReadReg(int16_t address);

}  // namespace fw

#endif
