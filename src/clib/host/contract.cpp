// The platform's headers as the program includes them name the numbers of the contract
// with the board: here, where both are seen, they are held to it.

#include "clib/clib.h"
#include "clib/hwapi.h"
#include "clib/rtos.h"
#include "contract/platform.h"
#include "fat32/filesys.h"

namespace fw {

namespace vec = contract::vector;
static_assert(EQUIPMENT_INT == vec::kEquipment && BIOS_INT == vec::kBios && HAL_INT == vec::kHal &&
              PFE_INT == vec::kPins && RTOS_INT == vec::kRtos && FOSSIL_INT == vec::kFossil &&
              FAT32_INT == vec::kFat32);

namespace pins = contract::pins;
static_assert(PFE_PIO_NORMAL == pins::kNormal && PFE_PIO_INPUT_NOPULL == pins::kInputNoPull &&
              PFE_PIO_INPUT == pins::kInput && PFE_PIO_OUTPUT_HIGH == pins::kOutputHigh &&
              PFE_PIO_OUTPUT_LOW == pins::kOutputLow);

namespace dos = contract::dos;
static_assert(FA_RDONLY == dos::kAttrReadOnly && FA_HIDDEN == dos::kAttrHidden && FA_SYSTEM == dos::kAttrSystem &&
              FA_DIREC == dos::kAttrDirectory && FA_ARCH == dos::kAttrArchive);

static_assert(FOSSIL_EXT == 0, "port 0 is the only one wired");

}  // namespace fw
