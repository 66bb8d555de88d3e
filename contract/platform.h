// The contract between the program and its board, as numbers: the software interrupts
// the program calls and their function codes, the ports it reaches, and which processor
// pin is wired to what. The board answers by these and the binding calls by these; the
// program names them in its own headers, checked against these where both are built.
#pragma once

#include <cstdint>

namespace contract {

// Software interrupts.
namespace vector {
inline constexpr std::uint8_t kEquipment = 0x11;  // the equipment word in AX
inline constexpr std::uint8_t kFossil = 0x14;     // the serial driver
inline constexpr std::uint8_t kFat32 = 0x30;      // the file service of drive C:
inline constexpr std::uint8_t kBios = 0xA0;
inline constexpr std::uint8_t kHal = 0xA1;   // the hardware layer
inline constexpr std::uint8_t kPins = 0xA2;  // pin functions, external bus, chip selects
inline constexpr std::uint8_t kRtos = 0xAD;
// Hardware interrupts of the two DMA channels' terminal counts.
inline constexpr std::uint8_t kDma[2] = {0x0A, 0x0B};
}  // namespace vector

// INT A0h, the function in AX.
namespace bios {
inline constexpr std::uint16_t kTakeFocus = 0x1102;
inline constexpr std::uint16_t kGiveFocus = 0x1103;
inline constexpr std::uint16_t kBootVersion = 0x1200;  // AX: the version
inline constexpr std::uint16_t kBiosVersion = 0x1300;  // AX: the version
inline constexpr std::uint16_t kFeatures = 0x1600;     // AX, BX, DX: the feature words
}  // namespace bios

// INT A1h, the function in AX.
namespace hal {
inline constexpr std::uint16_t kSerialClock = 0x8A02;  // DX:AX the clock the serial divisors divide
}

// INT ADh, the function in AH.
namespace rtos {
inline constexpr std::uint8_t kSleep = 0x00;  // BX milliseconds
inline constexpr std::uint8_t kTicks = 0x2A;  // BX:SI the 32-bit count's buffer
}  // namespace rtos

// INT A2h, the function in AH, the pin or chip select in AL, a mask or mode in DX.
namespace pins {
inline constexpr std::uint8_t kEnableBus = 0x80;
inline constexpr std::uint8_t kEnablePio = 0x82;
inline constexpr std::uint8_t kEnablePcs = 0x83;
// Modes of kEnablePio.
inline constexpr std::uint16_t kNormal = 0;  // the pin's peripheral function
inline constexpr std::uint16_t kInputNoPull = 1;
inline constexpr std::uint16_t kInput = 2;  // with the pull resistor
inline constexpr std::uint16_t kOutputHigh = 4;
inline constexpr std::uint16_t kOutputLow = 5;
// The platform's user pins 0..13 and the processor PIO each one is.
inline constexpr unsigned kUserPins = 14;
inline constexpr std::uint8_t kUserPinPio[kUserPins] = {13, 12, 2, 3, 17, 19, 18, 23, 22, 21, 20, 27, 28, 10};
}  // namespace pins

// INT 14h, the function in AH, the port in DX.
namespace fossil {
inline constexpr std::uint8_t kInit = 0x00;     // AL rate and line, AX status
inline constexpr std::uint8_t kPutWait = 0x01;  // AL the byte
inline constexpr std::uint8_t kGetWait = 0x02;  // AL the byte
inline constexpr std::uint8_t kStatus = 0x03;
inline constexpr std::uint8_t kPeek = 0x0C;       // AX the byte waiting, FFFFh none
inline constexpr std::uint8_t kLineClock = 0x81;  // AL line, CX divisor of the serial clock
// The rates of kInit's AL bits 7..5.
inline constexpr std::uint32_t kRates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
// Status bits.
inline constexpr std::uint16_t kDataReady = 0x0100;
inline constexpr std::uint16_t kRoomToSend = 0x2000;
inline constexpr std::uint16_t kSentAll = 0x4000;
inline constexpr std::uint16_t kCarrier = 0x0008;
}  // namespace fossil

// INT 30h, the function in AX; 32-bit values in DX:CX, names and buffers at ES:DI,
// handles in SI. A negative AX (carry set) is an error.
namespace fat32 {
inline constexpr std::uint16_t kOpen = 4;      // short names
inline constexpr std::uint16_t kOpenLong = 5;  // long names
inline constexpr std::uint16_t kClose = 6;
inline constexpr std::uint16_t kRead = 8;
inline constexpr std::uint16_t kSeek = 12;  // BX origin: 0 start, 1 here, 2 end
inline constexpr std::int16_t kBadFunction = -1;
inline constexpr std::int16_t kNotFound = -2;
inline constexpr std::int16_t kBadPath = -3;  // a name longer than its buffer
inline constexpr std::int16_t kTooManyOpen = -4;
inline constexpr std::int16_t kAccessDenied = -5;
inline constexpr std::int16_t kBadHandle = -6;
inline constexpr std::int16_t kBadAddress = -9;
inline constexpr std::int16_t kReadError = -30;
}  // namespace fat32

// The files of drive B:, as the runtime's streams and findfirst reach them.
namespace dos {
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;
}  // namespace dos

// I/O ports: the peripheral control block inside the processor, and the decoder's data
// port on the external bus.
namespace port {
inline constexpr std::uint16_t kPcbFirst = 0xFF00;
inline constexpr std::uint16_t kEoi = 0xFF22;
inline constexpr std::uint16_t kPioMode[2] = {0xFF70, 0xFF76};
inline constexpr std::uint16_t kPioDir[2] = {0xFF72, 0xFF78};
inline constexpr std::uint16_t kPioData[2] = {0xFF74, 0xFF7A};
inline constexpr std::uint16_t kPacs = 0xFFA4;
inline constexpr std::uint16_t kDmaBase[2] = {0xFFC0, 0xFFD0};  // SRCL SRCH DSTL DSTH TC CON
inline constexpr std::uint16_t kDecoderData = 0x130;
}  // namespace port

// Processor PIO numbers of the wired pins, and their names in a pin trace.
namespace pio {
inline constexpr unsigned kDrq[2] = {12, 13};    // the DMA channels' requests
inline constexpr unsigned kDecoderRequest = 13;  // the decoder's data request, on DRQ1
inline constexpr unsigned kSuartRx = 18;         // the changer co-processor drives it
inline constexpr unsigned kSuartTx = 19;         // the co-processor samples it
inline constexpr unsigned kSciCs = 20;           // decoder chip select, active low
inline constexpr unsigned kSciSo = 21;           // data out of the decoder
inline constexpr unsigned kSciClk = 27;
inline constexpr unsigned kSciSi = 28;  // data into the decoder

struct Named {
    unsigned pio;
    const char* name;
};
inline constexpr Named kTraced[] = {
    {kDecoderRequest, "DRQ1_VS_DREQ"},
    {kSuartRx, "SUART_RX"},
    {kSuartTx, "SUART_TX"},
    {kSciCs, "SCI_CS"},
    {kSciSo, "SCI_SO"},
    {kSciClk, "SCI_CLK"},
    {kSciSi, "SCI_SI"},
};
}  // namespace pio

}  // namespace contract
