#include "changer/changer.h"

#include "clib/rtxapi.h"
#include "suart/suart.h"

namespace fw {

namespace {

const int16_t kReadTries = 30;
const int16_t kWriteTries = 50;
const uint16_t kReadPauseMs = 1;
const uint16_t kWritePauseMs = 3;
const uint8_t kReadFlag = 0x80;

}  // namespace

bool chg_ReadRegister(uint8_t reg, uint8_t* value) {
    // A number of 128 or more would go out as another request (a write's first byte).
    if (reg >= CHG_REGISTERS) {
        *value = 0xFF;
        return false;
    }
    const uint8_t request = static_cast<uint8_t>(reg | kReadFlag);
    for (int16_t tries = 0; tries < kReadTries; tries++) {
        uint8_t again;
        if (suart_Tx91RxChar(request, value) && suart_Tx91RxChar(request, &again) && again == *value &&
            suart_Tx91RxChar(request, &again) && again == *value)
            return true;
        RTX_Sleep_Time(kReadPauseMs);
    }
    return false;
}

bool chg_WriteRegister(uint8_t reg, uint8_t value) {
    // A number of 128 or more would go out as a read request.
    if (reg >= CHG_REGISTERS) return false;
    for (int16_t tries = 0; tries < kWriteTries; tries++) {
        uint8_t echo;
        if (suart_Tx91RxChar(reg, &echo) && echo == reg && suart_Tx90RxChar(value, &echo) && echo == value) {
            if (reg == CHG_REG_STROBE) return true;
            uint8_t back;
            // A failed or differing read-back sends the register number and the value again.
            if (chg_ReadRegister(reg, &back) && back == value) return true;
        }
        RTX_Sleep_Time(kWritePauseMs);
    }
    return false;
}

bool chg_SendDiskName(const char* DiskName) {
    int16_t i = 0;
    while (DiskName[i] != '\0' && i < CHG_NAME_CHARS) {
        chg_WriteRegister(static_cast<uint8_t>(CHG_REG_NAME + i), static_cast<uint8_t>(DiskName[i]));
        RTX_Sleep_Time(1);
        i++;
    }
    for (; i < CHG_NAME_CHARS; i++) {
        chg_WriteRegister(static_cast<uint8_t>(CHG_REG_NAME + i), ' ');
        RTX_Sleep_Time(1);
    }
    return true;
}

}  // namespace fw
