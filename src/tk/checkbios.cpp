#include "tk/checkbios.h"

#include "clib/rtos.h"

namespace fw {

namespace {

const uint16_t SC12_EQUIPMENT = 0x013C;
const uint16_t MIN_BIOS = 0x0103;
const uint16_t MIN_BOOT = 0x0208;
const uint16_t NEED_FEATURES_AX = 0x0001;
const uint16_t NEED_FEATURES_DX = 0x0027;

// The same set goes in and comes back, so the caller clears it first and finds BX and DX there
// afterwards.
uint16_t bios(uint16_t function, union REGS* r) {
    r->x.ax = function;
    int86(BIOS_INT, r, r);
    return r->x.ax;
}

uint16_t high(uint16_t w) { return static_cast<uint16_t>(w >> 8); }
uint16_t low(uint16_t w) { return static_cast<uint16_t>(w & 0xFF); }

}  // namespace

uint16_t getEquipment(void) {
    union REGS r;
    memset(&r, 0, sizeof r);
    int86(EQUIPMENT_INT, &r, &r);
    return r.x.ax;
}

uint16_t getBiosVersion(void) {
    union REGS r;
    memset(&r, 0, sizeof r);
    return bios(0x1300, &r);
}

uint16_t getBootVersion(void) {
    union REGS r;
    memset(&r, 0, sizeof r);
    return bios(0x1200, &r);
}

void getFeatures(uint16_t* ax, uint16_t* bx, uint16_t* dx) {
    union REGS r;
    memset(&r, 0, sizeof r);
    bios(0x1600, &r);
    *ax = r.x.ax;
    *bx = r.x.bx;
    *dx = r.x.dx;
}

void getFocus(void) {
    union REGS r;
    memset(&r, 0, sizeof r);
    bios(0x1102, &r);
}

void releaseFocus(void) {
    union REGS r;
    memset(&r, 0, sizeof r);
    bios(0x1103, &r);
}

bool CheckBIOS(void) {
    if (getEquipment() != SC12_EQUIPMENT) {
        printf("This program only runs on an Beck IPC@Chip SC12.\n");
        printf("Trying to execute \"cmd /c upload.cmd\"..\n");
        system("cmd /c upload.cmd");
        return false;
    }
    const uint16_t biosVersion = getBiosVersion();
    if (biosVersion < MIN_BIOS) {
        printf("You're using an outdated BIOS (%u.%02u).\nPlease update your BIOS to at least v1.03b.\n",
               high(biosVersion), low(biosVersion));
        return false;
    }
    const uint16_t bootVersion = getBootVersion();
    if (bootVersion < MIN_BOOT) {
        printf(
            "You're using an outdated Bootstrap loader (%u.%02u).\nPlease update your Bootstrap to at least v2.08.\n",
            high(bootVersion), low(bootVersion));
        return false;
    }
    uint16_t ax, bx, dx;
    getFeatures(&ax, &bx, &dx);
    if ((ax & NEED_FEATURES_AX) != NEED_FEATURES_AX || (dx & NEED_FEATURES_DX) != NEED_FEATURES_DX) {
        printf("Your BIOS lacks some features that this program needs.\n"
               "Please use one of the medium (or better) BIOS versions.\n");
        return false;
    }
    getFocus();
    atexit(releaseFocus);
    return true;
}

}  // namespace fw
