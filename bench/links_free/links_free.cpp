// The links-free player (bench/links_free.sh): the same program on the same board, but
// with the host's work of one or both bit-banged links taken out. A register of the
// decoder (SCI_DoReadReg) or of the changer co-processor (a read request of
// suart_Tx91RxChar, three to a chg_ReadRegister) is taken straight from the chip's model
// at the clock at which the real exchange on the pins takes it, and the exchange's
// virtual clocks are spent, so the virtual run stays the same: bench/links_free/same_run.sh
// proves it on every build with the benchmarks and the tests.
//
// Nothing of the firmware's source changes: these players build it a second time with
// the driver's read weak (sci_seam.h) and the software UART's exchange under another name
// (suart_Tx91RxChar_onPins). With KARDO_LINKS_FREE_SCI the read here takes the weak one's
// place; the exchange here hands the one on the pins whatever it does not stand in for,
// which without KARDO_LINKS_FREE_CHANGER is everything. At exit the player says on
// standard error how many of each it took from the board, so that a seam that no longer
// takes anything shows.
#include <cstdint>
#include <cstdio>

#include "board/run/board.h"
#include "board/devices/changer_coprocessor.h"
#include "board/core/clock.h"
#include "board/core/device.h"
#include "board/devices/vs1001_chip.h"
#include "suart/suart.h"
#include "tk/amd186.h"
#include "tk/vs1001.h"

namespace {

struct Taken {
    unsigned long long sci = 0, changer = 0;
    ~Taken() {
        std::fprintf(stderr, "kardo: links free: %llu decoder register reads, %llu changer register reads\n", sci,
                     changer);
    }
} taken;

#if KARDO_LINKS_FREE_SCI
// A pin is set by a read-modify-write of its PIO data register (IN 8, OUT 7), read by
// an IN: 83 of the first and 16 of the second make a register read.
constexpr board::Clock kSetPin = board::cost::kPcbIn + board::cost::kPcbOut;
constexpr board::Clock kGetPin = board::cost::kPcbIn;
// The chip takes the register at the 16th rising clock edge: CLK low, CS low, 15 bits
// of three writes each, then SI and CLK of the 16th.
constexpr board::Clock kSciLatch = (2 + 15 * 3 + 2) * kSetPin;
constexpr board::Clock kSciRead = 83 * kSetPin + 16 * kGetPin;  // 1,373

// The pin accesses of SCI_DoReadReg between its DMA request switches: CLK and CS low,
// the instruction word, the data word, CS high.
std::uint16_t sci_read(std::int16_t address) {
    board::Board& b = board::Board::current();
    b.machine().advance(kSciLatch);
    b.part<board::Vs1001Chip>().advance_to(b.machine().now());
    const std::uint16_t v = b.part<board::Vs1001Chip>().reg(static_cast<unsigned>(address) & 0xFF);
    b.machine().advance(kSciRead - kSciLatch);
    ++taken.sci;
    return v;
}
#endif

#if KARDO_LINKS_FREE_CHANGER
// suart_Tx91RxChar of a read answered by the default co-processor (a 245-clock bit,
// half a bit of latency): 14,718 clocks for chg_ReadRegister's three. The co-processor
// builds its answer at 2,778 clocks (the request's start edge at 82, its stop-bit
// sample 2,573 later, the latency 123): a register the radio changes before that is in
// the answer, one changed at that clock or later is not. An answer whose bit 7 is 0
// raises the line to its stop level at 4,983, after the frame: that edge is an event
// of the board, at which an interrupt that fell due in the frame is taken.
constexpr board::Clock kChangerFrame = 4906;
constexpr board::Clock kChangerAnswer = 2778;
constexpr board::Clock kChangerStopEdge = kChangerAnswer + 9 * 245;
constexpr std::uint8_t kReadFlag = 0x80;

// The co-processor's stop edge as an event of the board, with no edge on the line.
class StopEdge : public board::Device {
public:
    void advance_to(board::Clock now) override {
        if (now >= at_) at_ = board::kNever;
    }
    board::Clock next_event() const override { return at_; }
    void at(board::Board& b, board::Clock t) {
        if (board_ != &b) {
            board_ = &b;
            b.machine().add_device(this);
        }
        at_ = t;
        b.machine().schedule().expect(t);
    }

private:
    board::Board* board_ = nullptr;
    board::Clock at_ = board::kNever;
};

StopEdge stopEdge;

// One exchange of a read request, answered; false where the co-processor is not the
// default one (a fault, a clock error or latency of its own) or the request gets no
// answer: the real exchange is taken then.
bool changer_read(std::uint8_t request, std::uint8_t* answer) {
    board::Board& b = board::Board::current();
    const board::BoardOptions& o = b.options();
    if (!(request & kReadFlag) || request == board::ChangerCoprocessor::kCommandNoAnswer ||
        !b.part<board::ChangerCoprocessor>().fault().empty() || o.changer_clock_error != 0 || o.changer_latency != 0.5)
        return false;
    // As the real frame: interrupts off throughout, a pending one taken at the next
    // clock spent after it or at the stop edge.
    const board::Clock start = b.machine().now();
    b.machine().interrupts().set_enabled(false);
    b.machine().advance(kChangerAnswer - 1);
    *answer = b.part<board::ChangerCoprocessor>().reg(request & 0x7Fu);
    b.machine().advance(kChangerFrame - kChangerAnswer + 1);
    if (!(*answer & 0x80)) stopEdge.at(b, start + kChangerStopEdge);
    b.machine().interrupts().set_enabled(true);
    ++taken.changer;
    return true;
}
#endif

}  // namespace

namespace fw {

#if KARDO_LINKS_FREE_SCI
// SCI_DoReadReg's frame around the pins as the driver has it: the decoder's DMA
// channel (1) held off, the 5 us wait after CS rises.
uint16_t SCI_DoReadReg(int16_t address) {
    AMD_EnableDrq(1, 0);
    const uint16_t value = sci_read(address);
    usleep(5);
    AMD_EnableDrq(1, 1);
    return value;
}
#endif

bool suart_Tx91RxChar_onPins(uint8_t tx_char, uint8_t* rx_char);

bool suart_Tx91RxChar(uint8_t tx_char, uint8_t* rx_char) {
#if KARDO_LINKS_FREE_CHANGER
    if (changer_read(tx_char, rx_char)) return true;
#endif
    return suart_Tx91RxChar_onPins(tx_char, rx_char);
}

}  // namespace fw
