#include "suart/suart.h"

#include "clib/clib.h"
#include "tk/amd186.h"

// The frames are timed by the code's own instructions, as counted below (Am186ES,
// zero wait states; IN AL,DX takes 8 clocks and OUT DX,AL 7, counted by the access).
// The C++ keeps the shape of this listing: each port access is preceded by the clocks
// of the instructions since the one before, on the path actually taken.
//
// Transmit. DX: the data-register byte of TxD; AH: that byte with TxD low, BL: with
// TxD high; SI: the frame's bits from the start bit on; DI: their count.
//         CLI                          2
//         MOV  DX,[TxDPio_PDReg]       9
//         IN   AL,DX                   8   the other seven pins, read once
//         MOV  BL,[TxDPio_MaskByte]    9
//         MOV  AH,BL / NOT AH          2 + 3
//         AND  AH,AL / OR BL,AL        3 + 3
//         MOV  SI,frame / MOV DI,n     4 + 4
// bit:    SHR  SI,1                    2
//         JC   one                     13 / 4
//         MOV  AL,AH                   2   0: 2 + 4 + 2 + 3 + 3 + 14 = 28
//         NOP / NOP                    3 + 3
//         JMP  out                     14
// one:    MOV  AL,BL                   2   1: 2 + 13 + 2 + 11 = 28
//         NOP / NOP / NOP / CLC        11
// out:    OUT  DX,AL                   7
//         XCHG CX,DI / MOV CX,12       4 + 4
//         LOOP $                       11 x 16 + 6
//         XCHG CX,DI                   4
//         LOOP bit                     16 / 6   a bit 28 + 7 + 210 = 245; the last 200 + 3 + 7 = 210
//   8-bit frame (the stop bit was the tenth of the loop):
//         OR   AL,BL / OUT DX,AL       3 + 7    TxD high once more
//         STI                          2
//   9-bit frame:
//         AND  AL,AH  or  OR AL,BL     3        ninth bit 0 ("90") or 1 ("91")
//         OUT  DX,AL                   7
//         MOV  CX,16 / LOOP $          4 + 15 x 16 + 6
//         OR   AL,BL / OUT DX,AL       3 + 7    stop level, 260 after the ninth bit
//   suart_TxChar_90/91 hold it:
//         MOV  CX,16 / LOOP $          4 + 15 x 16 + 6
//         NOP / CLC / STI              3 + 2 + 2  interrupts on 257 after the stop level
//
// Receive. DX: the data-register byte of RxD; BL: its bit; CX: polls (0 = 65,536).
//         MOV  DX,[RxDPio_PDReg]       9
//         MOV  BL,[RxDPio_MaskByte]    9
//         MOV  CX,600                  4
// poll:   IN   AL,DX                   8
//         TEST AL,BL                   3
//         JZ   start                   13 / 4
//         LOOP poll                    16 / 6   a poll 8 + 3 + 4 + 16 = 31
//         MOV  AH,0FFh / STI           3 + 2    no start bit
// start:  MOV  CX,2 / LOOP $           4 + 16 + 6
//         MOV  BH,8 / MOV AH,0 / NOP   3 + 3 + 3
// smp:    MOV  CL,13                   3        CH is 0 after a LOOP
//         LOOP $                       12 x 16 + 6
//         NOP / NOP / NOP              9
//         IN   AL,DX                   8        the sample
//         TEST AL,BL                   3
//         JZ   zero                    13 / 4
//         STC / RCR AH,1 / JMP next    2 + 2 + 14   1: 8 + 3 + 4 + 18 = 33
// zero:   CLC / RCR AH,1 / NOP / CLC   2 + 2 + 3 + 2  0: 8 + 3 + 13 + 9 = 33
// next:   DEC  BH                      3
//         JNZ  smp                     13 / 4
//         STI                          2
// The first sample comes 3 + 13 + 26 + 9 + 3 + 198 + 9 + 8 = 269 clocks after the read
// of the poll that saw the start bit, the others 25 + 16 + 3 + 198 + 9 + 8 = 259 apart.

namespace fw {

namespace {

// Written once by suart_Init.
uint32_t RxDPio_Mask;
uint32_t TxDPio_Mask;
uint16_t RxDPio_PDReg;
uint16_t TxDPio_PDReg;
uint8_t RxDPio_MaskByte;
uint8_t TxDPio_MaskByte;

// Instruction timings in processor clocks.
const uint16_t T_NOP = 3;
const uint16_t T_CLC = 2;  // and STC
const uint16_t T_MOV_RR = 2;
const uint16_t T_MOV_RI8 = 3;
const uint16_t T_MOV_RI16 = 4;
const uint16_t T_MOV_RM = 9;
const uint16_t T_ALU_RR = 3;  // AND, OR, TEST, NOT
const uint16_t T_SHIFT = 2;   // SHR, RCR by one
const uint16_t T_XCHG = 4;
const uint16_t T_DEC = 3;
const uint16_t T_JMP = 14;
const uint16_t T_JCC = 13;
const uint16_t T_JCC_NOT = 4;
const uint16_t T_LOOP = 16;
const uint16_t T_LOOP_NOT = 6;
const uint16_t T_CLI = 2;
const uint16_t T_STI = 2;

// LOOP $ with CX = rounds: every round but the last jumps.
uint16_t suart_Rounds(uint16_t rounds) { return static_cast<uint16_t>((rounds - 1) * T_LOOP + T_LOOP_NOT); }

// The set-or-clear decision of a transmitted bit, up to the OUT.
const uint16_t PATH_ZERO = T_SHIFT + T_JCC_NOT + T_MOV_RR + 2 * T_NOP + T_JMP;
const uint16_t PATH_ONE = T_SHIFT + T_JCC + T_MOV_RR + 3 * T_NOP + T_CLC;
// A received bit after its IN, up to DEC BH.
const uint16_t SAMPLE_ONE = T_ALU_RR + T_JCC_NOT + T_CLC + T_SHIFT + T_JMP;
const uint16_t SAMPLE_ZERO = T_ALU_RR + T_JCC + T_CLC + T_SHIFT + T_NOP + T_CLC;

const uint16_t kBitRounds = 12;   // each bit of the loop
const uint16_t kLongRounds = 16;  // the ninth bit and the held stop level
const uint16_t kStartRounds = 2;  // from the start bit to the first sample's wait
const uint16_t kSampleRounds = 13;
const uint16_t kAnswerPolls = 600;

// The data-register byte that holds a pin, and the pin's bit in it.
void suart_ByteOf(uint32_t mask, uint16_t* reg, uint8_t* bit) {
    if (mask & 0x000000FFUL) {
        *reg = 0xFF74;
        *bit = static_cast<uint8_t>(mask);
    } else if (mask & 0x0000FF00UL) {
        *reg = 0xFF75;
        *bit = static_cast<uint8_t>(mask >> 8);
    } else if (mask & 0x00FF0000UL) {
        *reg = 0xFF7A;
        *bit = static_cast<uint8_t>(mask >> 16);
    } else {
        *reg = 0xFF7B;
        *bit = static_cast<uint8_t>(mask >> 24);
    }
}

// CLI and the set-up of a frame; TxD's byte with the pin low in *lo and high in *hi.
// Returns the clocks owed before the next access.
uint16_t suart_Begin(uint8_t* lo, uint8_t* hi) {
    disable();
    cpu_Clocks(T_CLI + T_MOV_RM);
    const uint8_t b = inportb(TxDPio_PDReg);
    *lo = static_cast<uint8_t>(b & ~TxDPio_MaskByte);
    *hi = static_cast<uint8_t>(b | TxDPio_MaskByte);
    return T_MOV_RM + T_MOV_RR + 3 * T_ALU_RR + 2 * T_MOV_RI16;
}

// The bit loop: `count` bits of `frame`, lowest first, one write each. Returns the
// clocks owed after the last write; *al is the byte it wrote.
uint16_t suart_Bits(uint16_t frame, uint16_t count, uint8_t lo, uint8_t hi, uint16_t owed, uint8_t* al) {
    uint8_t b = lo;
    for (uint16_t n = count; n != 0; n--) {
        if (frame & 1) {
            b = hi;
            owed = static_cast<uint16_t>(owed + PATH_ONE);
        } else {
            b = lo;
            owed = static_cast<uint16_t>(owed + PATH_ZERO);
        }
        frame = static_cast<uint16_t>(frame >> 1);
        cpu_Clocks(owed);
        outportb(TxDPio_PDReg, b);
        owed =
            static_cast<uint16_t>(2 * T_XCHG + T_MOV_RI16 + suart_Rounds(kBitRounds) + (n != 1 ? T_LOOP : T_LOOP_NOT));
    }
    *al = b;
    return owed;
}

// A 9-bit frame up to and with the stop level; interrupts stay off.
void suart_Send9(uint8_t tx_char, bool ninth) {
    uint8_t lo, hi, al;
    uint16_t owed = suart_Begin(&lo, &hi);
    owed = suart_Bits(static_cast<uint16_t>(tx_char << 1), 9, lo, hi, owed, &al);
    al = ninth ? static_cast<uint8_t>(al | hi) : static_cast<uint8_t>(al & lo);
    cpu_Clocks(static_cast<uint16_t>(owed + T_ALU_RR));
    outportb(TxDPio_PDReg, al);
    cpu_Clocks(static_cast<uint16_t>(T_MOV_RI16 + suart_Rounds(kLongRounds) + T_ALU_RR));
    outportb(TxDPio_PDReg, hi);
}

// The held stop level of suart_TxChar_90/91, then STI.
void suart_Hold(void) {
    cpu_Clocks(static_cast<uint16_t>(T_MOV_RI16 + suart_Rounds(kLongRounds) + T_NOP + T_CLC + T_STI));
    enable();
}

// Polls up to `polls` times (0: 65,536) for a start bit and samples the frame; the
// interrupts, off on entry, are on again on return. `owed`: clocks since the last access.
bool suart_Receive(uint16_t polls, uint16_t owed, uint8_t* rx_char) {
    owed = static_cast<uint16_t>(owed + 2 * T_MOV_RM + T_MOV_RI16);
    uint16_t cx = polls;
    for (;;) {
        cpu_Clocks(owed);
        const uint8_t al = inportb(RxDPio_PDReg);
        if (!(al & RxDPio_MaskByte)) break;
        cx--;
        if (cx == 0) {
            cpu_Clocks(T_ALU_RR + T_JCC_NOT + T_LOOP_NOT + T_MOV_RI8 + T_STI);
            enable();
            *rx_char = 0xFF;
            return false;
        }
        owed = T_ALU_RR + T_JCC_NOT + T_LOOP;
    }
    owed = static_cast<uint16_t>(T_ALU_RR + T_JCC + T_MOV_RI16 + suart_Rounds(kStartRounds) + 2 * T_MOV_RI8 + T_NOP);
    uint8_t ah = 0;
    for (uint16_t bh = 8; bh != 0; bh--) {
        cpu_Clocks(static_cast<uint16_t>(owed + T_MOV_RI8 + suart_Rounds(kSampleRounds) + 3 * T_NOP));
        const uint8_t al = inportb(RxDPio_PDReg);
        ah = static_cast<uint8_t>(ah >> 1);
        if (al & RxDPio_MaskByte) {
            ah = static_cast<uint8_t>(ah | 0x80);
            owed = SAMPLE_ONE;
        } else {
            owed = SAMPLE_ZERO;
        }
        owed = static_cast<uint16_t>(owed + T_DEC + (bh != 1 ? T_JCC : T_JCC_NOT));
    }
    cpu_Clocks(static_cast<uint16_t>(owed + T_STI));
    enable();
    *rx_char = ah;
    return true;
}

}  // namespace

void suart_Init(uint8_t RxDPio, uint8_t TxDPio) {
    assert(RxDPio < AMD_PINCOUNT && TxDPio < AMD_PINCOUNT);
    RxDPio_Mask = AMD_PIOMASK[RxDPio];
    TxDPio_Mask = AMD_PIOMASK[TxDPio];
    suart_ByteOf(RxDPio_Mask, &RxDPio_PDReg, &RxDPio_MaskByte);
    suart_ByteOf(TxDPio_Mask, &TxDPio_PDReg, &TxDPio_MaskByte);
    AMD_SetPioMode(RxDPio_Mask | TxDPio_Mask, 0xFFFFFFFFUL);
    AMD_SetPioDir(RxDPio_Mask, 0xFFFFFFFFUL);
    AMD_SetPioDir(TxDPio_Mask, 0);
    AMD_SetPioData(TxDPio_Mask, 0xFFFFFFFFUL);
}

void suart_TxChar(uint8_t tx_char) {
    uint8_t lo, hi, al;
    uint16_t owed = suart_Begin(&lo, &hi);
    owed = suart_Bits(static_cast<uint16_t>((tx_char << 1) | 0x200), 10, lo, hi, owed, &al);
    cpu_Clocks(static_cast<uint16_t>(owed + T_ALU_RR));
    outportb(TxDPio_PDReg, hi);
    cpu_Clocks(T_STI);
    enable();
}

void suart_TxChar_90(uint8_t tx_char) {
    suart_Send9(tx_char, false);
    suart_Hold();
}

void suart_TxChar_91(uint8_t tx_char) {
    suart_Send9(tx_char, true);
    suart_Hold();
}

bool suart_RxChar(uint8_t* rx_char) {
    disable();
    return suart_Receive(0, T_CLI, rx_char);
}

bool suart_Tx90RxChar(uint8_t tx_char, uint8_t* rx_char) {
    suart_Send9(tx_char, false);
    return suart_Receive(kAnswerPolls, 0, rx_char);
}

bool suart_Tx91RxChar(uint8_t tx_char, uint8_t* rx_char) {
    suart_Send9(tx_char, true);
    return suart_Receive(kAnswerPolls, 0, rx_char);
}

}  // namespace fw
