// The binding of the platform's services to the board model: the one place of the
// program that knows it runs on a host.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "board/board.h"
#include "board/serial.h"
#include "clib/clib.h"
#include "clib/entry.h"
#include "clib/rtos.h"

namespace fw {

namespace {

// Looked up at each use and not kept, so the services follow whichever board is current.
board::Board& B() { return board::Board::current(); }

// The registers go both ways: the service finds its arguments in r and leaves its answer there.
void call(std::uint8_t intno, board::CpuRegs& r) { B().software_interrupt(intno, r); }

// --- formatted output with the target's argument sizes -------------------------

std::string vformat(const char* fmt, va_list ap) {
    // Each conversion is taken apart, its argument cut to the target's width, and the piece
    // printed through a rebuilt host format. With an argument of 40000, "%d" gives -25536 and
    // "%ld" gives 40000.
    std::string out;
    char piece[512];
    const char* p = fmt;
    while (*p) {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        // Collects flags, width and precision but not the size letter, which the integer cases
        // replace with their own "l". "%-5d" is kept as "%-5" and printed with "%-5ld", since the
        // value is passed on as a long.
        std::string fmtpart = "%";
        while (*p && std::strchr("-+ #0", *p)) fmtpart.push_back(*p++);
        if (*p == '*') {
            // A width from the arguments is written out as digits: "%*d" with 6 becomes "%6d". A
            // negative one turns into the minus flag and so aligns to the left, as C asks.
            fmtpart += std::to_string(static_cast<int16_t>(va_arg(ap, int)));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') fmtpart.push_back(*p++);
        }
        if (*p == '.') {
            fmtpart.push_back(*p++);
            if (*p == '*') {
                fmtpart += std::to_string(static_cast<int16_t>(va_arg(ap, int)));
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') fmtpart.push_back(*p++);
            }
        }
        char size = 0;
        if (*p == 'h' || *p == 'l') size = *p++;
        if (*p == 'F' || *p == 'N') ++p;  // far/near pointer modifiers
        const char conv = *p ? *p++ : '\0';
        piece[0] = '\0';
        switch (conv) {
        case 'd':
        case 'i': {
            const int v = va_arg(ap, int);
            // A 16-bit argument is promoted to int when it is passed, so both sizes are fetched as
            // int and cut to their width afterwards.
            const long x = size == 'l' ? static_cast<long>(static_cast<int32_t>(v)) : static_cast<long>(static_cast<int16_t>(v));
            std::snprintf(piece, sizeof piece, (fmtpart + "l" + conv).c_str(), x);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            const unsigned v = va_arg(ap, unsigned);
            // Without the cut to 16 bits the sign extension of a promoted argument would show: an
            // int16_t of -1 under "%x" must print ffff and not ffffffff.
            const unsigned long x = size == 'l' ? static_cast<unsigned long>(static_cast<uint32_t>(v))
                                                : static_cast<unsigned long>(static_cast<uint16_t>(v));
            std::snprintf(piece, sizeof piece, (fmtpart + "l" + conv).c_str(), x);
            break;
        }
        case 'c': {
            const int v = va_arg(ap, int);
            std::snprintf(piece, sizeof piece, (fmtpart + "c").c_str(), static_cast<unsigned char>(v));
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            const std::string f = fmtpart + "s";
            // A string may be longer than piece, so it is measured first and printed into a buffer
            // of its own. The continue then skips the common append of piece at the end of the
            // loop.
            const int n = std::snprintf(nullptr, 0, f.c_str(), s ? s : "(null)");
            std::string tmp(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
            std::snprintf(tmp.data(), tmp.size(), f.c_str(), s ? s : "(null)");
            tmp.resize(static_cast<std::size_t>(n > 0 ? n : 0));
            out += tmp;
            continue;
        }
        case 'p': {
            const void* v = va_arg(ap, const void*);
            // The program expects a target address, so the host pointer is translated first. Flags
            // and width are not applied here.
            const auto fp = B().far_of(v);
            std::snprintf(piece, sizeof piece, "%04X:%04X", fp.seg, fp.off);
            break;
        }
        case 'f':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            const double v = va_arg(ap, double);
            std::snprintf(piece, sizeof piece, (fmtpart + conv).c_str(), v);
            break;
        }
        default:
            // Not a conversion the runtime knows: shown as written.
            out.append(start, p);
            continue;
        }
        out += piece;
    }
    return out;
}

void console_out(const std::string& s) {
    // Output takes board time, a fixed part and a part for each byte, and it passes before the
    // text appears.
    B().advance(board::cost::kConsoleWrite + board::cost::kConsolePerByte * s.size());
    B().console().write(s.data(), s.size());
}

// --- files of B: ---------------------------------------------------------------

bool drive_path(const char* name, std::filesystem::path& host) {
    // Gives the host path for a name on B:, with or without the drive letter. A null name, another
    // letter or a name the drive cannot resolve gives false and leaves host as it was.
    if (!name) return false;
    std::string_view n(name);
    board::DosDrive* drive = &B().drive_b();  // the program is started from B:
    if (n.size() >= 2 && n[1] == ':') {
        // Clearing bit 0x20 folds the letter to upper case, so "b:" (0x62) and "B:" (0x42) are the
        // same drive.
        const char letter = static_cast<char>(n[0] & ~0x20);
        if (letter != 'B') return false;  // C: is reached through the FAT32 service only
    }
    auto r = drive->resolve(n);
    if (!r) return false;
    host = *r;
    return true;
}

} // namespace

// The program's stream, separate from the host's std::FILE. The name is kept for reporting reads
// to the board; control is never read or written here, it only makes an open stream take its 528
// bytes of the board's heap.
struct FILE {
    std::FILE* host;
    std::string name;
    void* control;  // the runtime's stream block and buffer, taken from the heap
};

namespace {
constexpr std::uint32_t kStreamBlock = 16 + 512;  // FILE record and its buffer
// A run cut short (power off) leaves the program's streams open: the host side goes
// with the run, the heap blocks stay the program's.
std::vector<FILE*> g_streams;
}

// --- CPU primitives ------------------------------------------------------------

void disable(void) { B().interrupts().set_enabled(false); }
void enable(void) { B().interrupts().set_enabled(true); }

ISR getvect(int16_t intno) { return B().interrupts().vector(static_cast<uint8_t>(intno)); }
void setvect(int16_t intno, ISR handler) { B().interrupts().set_vector(static_cast<uint8_t>(intno), handler); }

// The SCI is bit-banged through these, a few hundred calls per refill of the decoder
// feed: the common case ends in tail calls, the rest goes the long way.
namespace {
// Taken when try_advance() declines the cost of the access; advance() then does the full work of
// moving the clock. Being kept out of line, it adds no more than a jump to the short path.
[[gnu::noinline]] uint16_t inport_long(uint16_t port) {
    board::Board& b = B();
    b.advance(board::cost::kPortAccess);
    return b.io().in16(port);
}
[[gnu::noinline]] void outport_long(uint16_t port, uint16_t value) {
    board::Board& b = B();
    b.advance(board::cost::kPortAccess);
    b.io().out16(port, value);
}
[[gnu::noinline]] uint8_t inportb_long(uint16_t port) {
    board::Board& b = B();
    b.advance(board::cost::kPortAccess);
    return b.io().in8(port);
}
[[gnu::noinline]] void outportb_long(uint16_t port, uint8_t value) {
    board::Board& b = B();
    b.advance(board::cost::kPortAccess);
    b.io().out8(port, value);
}
} // namespace

uint16_t inport(uint16_t port) {
    // On both paths the time passes before the port is touched. That order must stay the same in
    // the two, or a device would see an access at a different clock depending on the path taken.
    board::Board& b = B();
    if (!b.try_advance(board::cost::kPortAccess)) [[unlikely]] return inport_long(port);
    return b.io().in16(port);
}
void outport(uint16_t port, uint16_t value) {
    board::Board& b = B();
    if (!b.try_advance(board::cost::kPortAccess)) [[unlikely]] return outport_long(port, value);
    b.io().out16(port, value);
}
uint8_t inportb(uint16_t port) {
    board::Board& b = B();
    if (!b.try_advance(board::cost::kPortAccess)) [[unlikely]] return inportb_long(port);
    return b.io().in8(port);
}
void outportb(uint16_t port, uint8_t value) {
    board::Board& b = B();
    if (!b.try_advance(board::cost::kPortAccess)) [[unlikely]] return outportb_long(port, value);
    b.io().out8(port, value);
}

uint16_t FP_SEG(const void* p) { return B().far_of(p).seg; }
uint16_t FP_OFF(const void* p) { return B().far_of(p).off; }
void* MK_FP(uint16_t seg, uint16_t off) { return B().ptr_of(seg, off); }

void cpu_Relax(void) { B().relax(); }
void cpu_Loop(uint16_t passes, uint16_t clocksPerPass) {
    // Widened before the multiplication: two uint16_t values would multiply as int, and 50000 *
    // 50000 does not fit in 32 signed bits.
    B().advance(static_cast<board::Clock>(passes) * clocksPerPass);
}

namespace {

// Flags are not passed in. Without s the segment registers keep the values a fresh CpuRegs has.
board::CpuRegs to_cpu(const REGS* in, const SREGS* s) {
    board::CpuRegs r;
    r.ax = in->x.ax;
    r.bx = in->x.bx;
    r.cx = in->x.cx;
    r.dx = in->x.dx;
    r.si = in->x.si;
    r.di = in->x.di;
    if (s) {
        r.es = s->es;
        r.ds = s->ds;
    }
    return r;
}

void from_cpu(const board::CpuRegs& r, REGS* out, SREGS* s) {
    out->x.ax = r.ax;
    out->x.bx = r.bx;
    out->x.cx = r.cx;
    out->x.dx = r.dx;
    out->x.si = r.si;
    out->x.di = r.di;
    out->x.flags = r.flags;
    // Bit 0 of the flags is the carry, by which DOS-style services commonly report failure.
    out->x.cflag = r.flags & 1;
    if (s) {
        s->es = r.es;
        s->ds = r.ds;
    }
}

} // namespace

int16_t int86(int16_t intno, union REGS* in, union REGS* out) { return int86x(intno, in, out, nullptr); }

int16_t int86x(int16_t intno, union REGS* in, union REGS* out, struct SREGS* segs) {
    // All inputs are copied before any output is written, so the caller may pass the same union as
    // in and out.
    board::CpuRegs r = to_cpu(in, segs);
    call(static_cast<uint8_t>(intno), r);
    from_cpu(r, out, segs);
    return static_cast<int16_t>(r.ax);
}

// --- RTOS, pins, serial ----------------------------------------------------------

int16_t RTX_Sleep_Time(uint16_t ms) {
    board::CpuRegs r;
    r.set_ah(0x00);
    r.bx = ms;
    call(RTOS_INT, r);
    return 0;
}

int16_t RTX_Get_System_Ticks(uint32_t* ticks) {
    board::CpuRegs r;
    r.set_ah(0x2A);
    // The service takes addresses as the target does, here with the segment in bx and the offset
    // in si, so the host pointer has to be translated.
    const auto fp = B().far_of(ticks);
    r.bx = fp.seg;
    r.si = fp.off;
    call(RTOS_INT, r);
    return static_cast<int16_t>(r.ax);
}

void pfe_enable_bus(uint16_t mask, int16_t mode) {
    board::CpuRegs r;
    r.set_ah(0x80);
    // The mode travels in al and the mask in dx. In pfe_enable_pio it is the other way round: the
    // pin is in al and the mode in dx.
    r.set_al(static_cast<uint8_t>(mode));
    r.dx = mask;
    call(PFE_INT, r);
}

void pfe_enable_pcs(int16_t pcs) {
    board::CpuRegs r;
    r.set_ah(0x83);
    r.set_al(static_cast<uint8_t>(pcs));
    call(PFE_INT, r);
}

void pfe_enable_pio(int16_t pin, int16_t mode) {
    board::CpuRegs r;
    r.set_ah(0x82);
    r.set_al(static_cast<uint8_t>(pin));
    r.dx = static_cast<uint16_t>(mode);
    call(PFE_INT, r);
}

void fossil_putbyte_wait(int16_t port, uint8_t b) {
    board::CpuRegs r;
    r.set_ah(0x01);
    r.set_al(b);
    r.dx = static_cast<uint16_t>(port);
    call(FOSSIL_INT, r);
}

int16_t fossil_peek_input(int16_t port) {
    board::CpuRegs r;
    r.set_ah(0x0C);
    r.dx = static_cast<uint16_t>(port);
    call(FOSSIL_INT, r);
    // The whole of ax is returned, so that -1 for an empty input stays distinct from a byte of
    // 0xFF. fossil_getbyte_wait masks its answer to 0..255 instead, so callers that must not wait
    // peek first.
    return static_cast<int16_t>(r.ax);
}

int16_t fossil_getbyte_wait(int16_t port) {
    board::CpuRegs r;
    r.set_ah(0x02);
    r.dx = static_cast<uint16_t>(port);
    call(FOSSIL_INT, r);
    return static_cast<int16_t>(r.ax & 0xFF);
}

uint16_t fossil_status_request(int16_t port) {
    board::CpuRegs r;
    r.set_ah(0x03);
    r.dx = static_cast<uint16_t>(port);
    call(FOSSIL_INT, r);
    return r.ax;
}

int16_t fossil_setbaud(int16_t port, int32_t baud, int16_t parity, int16_t bits, int16_t stop) {
    // The position in the table is the rate's code in the top three bits of al, so the order must
    // not change. 9600 baud, no parity, 8 bits and 1 stop bit give (7 << 5) | 3 = 0xE3.
    static const int32_t table[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
    const uint8_t line = static_cast<uint8_t>(((parity & 3) << 3) | ((stop == 2) << 2) | ((bits - 5) & 3));
    board::CpuRegs r;
    r.dx = static_cast<uint16_t>(port);
    for (uint8_t i = 0; i < 8; ++i) {
        if (table[i] == baud) {
            r.set_ah(0x00);
            r.set_al(static_cast<uint8_t>((i << 5) | line));
            call(FOSSIL_INT, r);
            return static_cast<int16_t>(r.ax);
        }
    }
    // Has to come before the division below, which would otherwise divide by zero or take a
    // negative rate as a huge one.
    if (baud <= 0) return -1;
    // Other rates: a divisor of the serial clock, rounded to the nearest.
    board::CpuRegs c;
    c.ax = 0x8A02;
    call(HAL_INT, c);
    const uint32_t clock = (static_cast<uint32_t>(c.dx) << 16) | c.ax;
    // Adding half the rate makes the integer division round: a clock of 1000000 at 115200 baud
    // gives 1057600 / 115200 = 9, where plain division would give 8.
    const uint32_t divisor = (clock + static_cast<uint32_t>(baud) / 2) / static_cast<uint32_t>(baud);
    r.set_ah(0x81);
    r.set_al(line);
    r.cx = static_cast<uint16_t>(divisor);
    call(FOSSIL_INT, r);
    return static_cast<int16_t>(r.ax);
}

// --- console ---------------------------------------------------------------------

int16_t printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string s = vformat(fmt, ap);
    va_end(ap);
    console_out(s);
    return static_cast<int16_t>(s.size());
}

int16_t sprintf(char* buf, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string s = vformat(fmt, ap);
    va_end(ap);
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return static_cast<int16_t>(s.size());
}

int16_t snprintf(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string s = vformat(fmt, ap);
    va_end(ap);
    // With size 0 the buffer is not touched, otherwise the text is cut and always terminated. The
    // full length is returned either way: "hello" with size 4 stores "hel" and returns 5, so a
    // result of size or more means the text was cut.
    if (size > 0) {
        const size_t n = s.size() < size - 1 ? s.size() : size - 1;
        std::memcpy(buf, s.data(), n);
        buf[n] = '\0';
    }
    return static_cast<int16_t>(s.size());
}

int16_t puts(const char* s) {
    std::string line = s ? s : "";
    line.push_back('\n');
    console_out(line);
    return 0;
}

int16_t putchar(int16_t c) {
    console_out(std::string(1, static_cast<char>(c)));
    return c;
}

int16_t kbhit(void) {
    // A poll costs time, so a loop that does nothing but wait for a key still moves the board's
    // clock.
    B().advance(board::cost::kConsolePoll);
    return B().console().key_ready() ? 1 : 0;
}

int16_t getch(void) {
    B().advance(board::cost::kConsolePoll);
    return static_cast<int16_t>(B().wait_key());
}

namespace {

// One conversion of the runtime's scanf over `s` from `pos`; false when it does not match.
bool scan_integer(const std::string& s, std::size_t& pos, int base, long& v, std::size_t width) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    // The copy holds at most width characters, so strtol cannot run past the field; a width of 0
    // means no limit. "%2d" on "1234" reads 12 and leaves pos at the 3.
    std::string digits = s.substr(pos, width ? width : std::string::npos);
    char* end = nullptr;
    v = std::strtol(digits.c_str(), &end, base);
    const std::size_t used = static_cast<std::size_t>(end - digits.c_str());
    // No digits means no match, and v must not be used then.
    if (used == 0) return false;
    pos += used;
    return true;
}

} // namespace

int16_t scanf(const char* fmt, ...) {
    // Shows a prompt that is still buffered before the wait for input begins. Each call takes one
    // whole line, and what the format does not use of it is dropped with the local string.
    B().console().flush();
    const std::string line = B().wait_line();
    va_list ap;
    va_start(ap, fmt);
    int16_t assigned = 0;
    std::size_t pos = 0;
    for (const char* p = fmt; *p;) {
        if (*p == ' ' || *p == '\t' || *p == '\n') {
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
            ++p;
            continue;
        }
        if (*p != '%') {
            // A literal that does not match ends the scan, and the values stored so far still
            // count.
            if (pos >= line.size() || line[pos] != *p) break;
            ++pos;
            ++p;
            continue;
        }
        ++p;
        std::size_t width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<std::size_t>(*p++ - '0');
        char size = 0;
        if (*p == 'h' || *p == 'l') size = *p++;
        const char conv = *p ? *p++ : '\0';
        long v = 0;
        bool ok = false;
        switch (conv) {
        case 'd': ok = scan_integer(line, pos, 10, v, width); break;
        case 'i': ok = scan_integer(line, pos, 0, v, width); break;
        case 'u': ok = scan_integer(line, pos, 10, v, width); break;
        case 'x': ok = scan_integer(line, pos, 16, v, width); break;
        case 's': {
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
            // At most width characters and the terminator are stored, so the destination needs
            // room for width + 1. Without a width, the input's next blank or the line's end sets
            // the length.
            char* dst = va_arg(ap, char*);
            std::size_t n = 0;
            while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && (!width || n < width))
                dst[n++] = line[pos++];
            dst[n] = '\0';
            if (n == 0) goto done;
            ++assigned;
            continue;
        }
        case 'c': {
            // Unlike the other conversions, this one takes a blank as its character and does not
            // skip it.
            if (pos >= line.size()) goto done;
            *va_arg(ap, char*) = line[pos++];
            ++assigned;
            continue;
        }
        default: goto done;
        }
        // The first failure ends the scan and leaves the remaining arguments unset, so callers
        // have to look at the returned count.
        if (!ok) goto done;
        // The size letter decides how much is stored: without "l" only 16 bits are written, and an
        // int32_t passed there would keep half of its old value.
        if (size == 'l')
            *va_arg(ap, int32_t*) = static_cast<int32_t>(v);
        else
            *va_arg(ap, int16_t*) = static_cast<int16_t>(v);
        ++assigned;
    }
done:
    va_end(ap);
    return assigned;
}

// --- files -------------------------------------------------------------------------

FILE* fopen(const char* name, const char* mode) {
    // Charged first, so a failed open costs time as well.
    B().advance(board::cost::kFileOpen);
    // B: is the flash drive the tables live on; the program only reads it.
    if (!mode || mode[0] != 'r' || std::strchr(mode, '+')) return nullptr;
    std::filesystem::path host;
    if (!drive_path(name, host)) return nullptr;
    std::error_code ec;
    // A directory must be refused here, because some hosts let fopen open one for reading. The
    // error_code form reports trouble as false and does not throw.
    if (!std::filesystem::is_regular_file(host, ec)) return nullptr;
    // The stream block comes first, so a full heap makes the open fail as it would for the program
    // on the target. If the host's open fails afterwards, the block has to go back.
    void* control = B().heap().allocate(kStreamBlock);
    if (!control) return nullptr;
    // The host file is opened in binary whatever the mode says, so "rt" delivers the bytes
    // unchanged.
    std::FILE* f = std::fopen(host.c_str(), "rb");
    if (!f) {
        B().heap().release(control);
        return nullptr;
    }
    g_streams.push_back(new FILE{f, name, control});
    return g_streams.back();
}

int16_t fclose(FILE* f) {
    if (!f) return -1;
    // The stream must leave the list before it is deleted, or the cleanup in run_main would close
    // and delete it a second time.
    std::erase(g_streams, f);
    std::fclose(f->host);
    B().heap().release(f->control);
    delete f;
    return 0;
}

int16_t fseek(FILE* f, int32_t offset, int16_t whence) {
    B().advance(board::cost::kFileSeek);
    if (!f) return -1;
    // A whence other than SEEK_SET and SEEK_CUR counts as SEEK_END.
    const int w = whence == SEEK_SET ? SEEK_SET : whence == SEEK_CUR ? SEEK_CUR : SEEK_END;
    if (whence == SEEK_SET && offset < 0) return -1;
    return std::fseek(f->host, offset, w) == 0 ? 0 : -1;
}

int32_t ftell(FILE* f) { return f ? static_cast<int32_t>(std::ftell(f->host)) : -1; }

size_t fread(void* buf, size_t size, size_t n, FILE* f) {
    if (!f || size == 0) return 0;
    const size_t got = std::fread(buf, size, n, f->host);
    // Only whole items are charged and noted. With 100 bytes left, a read of four 32-byte items
    // returns 3 and accounts for 96 bytes.
    B().advance(board::cost::kFileRead + board::cost::kFilePerByte * got * size);
    B().note_file_read(f->name, got * size);
    return got;
}

int16_t findfirst(const char* path, struct ffblk* blk, int16_t attrib) {
    B().advance(board::cost::kFindFirst);
    std::filesystem::path host;
    if (!blk || !drive_path(path, host)) return -1;
    std::error_code ec;
    // The path stands for one host entry. Directories and hidden entries are found only when
    // attrib asks for them, while ordinary files are found whatever it says.
    const bool dir = std::filesystem::is_directory(host, ec);
    if (dir && !(attrib & FA_DIREC)) return -1;
    if (!dir && !std::filesystem::is_regular_file(host, ec)) return -1;
    const std::string leaf = host.filename().string();
    // Host dot files are the drive's hidden entries.
    if (!leaf.empty() && leaf[0] == '.' && !(attrib & FA_HIDDEN)) return -1;
    std::memset(blk, 0, sizeof *blk);
    blk->ff_attrib = dir ? FA_DIREC : FA_ARCH;
    const auto size = dir ? 0 : std::filesystem::file_size(host, ec);
    // The field is a signed 32-bit number, so a 3 GB file reports 0x7FFFFFFF and not a negative
    // size.
    blk->ff_fsize = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
    // Twelve characters are a full 8.3 name with its dot, and with the terminator they fill the 13
    // bytes of ff_name.
    std::snprintf(blk->ff_name, sizeof blk->ff_name, "%.12s", leaf.c_str());
    return 0;
}

// --- heap ------------------------------------------------------------------------------

void* malloc(size_t size) {
    B().advance(board::cost::kHeapCall);
    if (size > 0xFFFF) return nullptr;  // a near block is one segment at most
    return B().heap().allocate(static_cast<uint32_t>(size));
}

void free(void* p) {
    B().advance(board::cost::kHeapCall);
    if (!p) return;
    // A pointer the heap does not know stops the run at once, and the host program ends with
    // status 3. farfree shares this path.
    if (!B().heap().release(p)) throw board::BoardFault("free() of a block the heap never gave");
}

void* farmalloc(uint32_t size) {
    B().advance(board::cost::kHeapCall);
    // Takes the full 32-bit size, without the one-segment limit that malloc sets.
    return B().heap().allocate(size);
}

void farfree(void* p) { free(p); }

// --- interpreter, exit, random -------------------------------------------------------------

int16_t system(const char* command) { return static_cast<int16_t>(B().run_command(command ? command : "")); }

int16_t atexit(void (*fn)(void)) {
    if (!fn) return -1;
    // The board keeps the handlers, and run_main has them run once the program's main has
    // returned. An exception out of main skips that step.
    B().at_exit(fn);
    return 0;
}

void abort(void) {
    // Flushing first puts the program's own output ahead of the message. This function is declared
    // noreturn, so end_run() must not come back.
    B().console().flush();
    std::fputs("Abnormal program termination\n", stderr);
    B().end_run(3, "abnormal program termination");
}

void assert_failed(const char* cond, const char* file, int16_t line) {
    // The runtime names the module as the target's build did: "src\tk\mpbuf".
    std::string f = file ? file : "";
    // "/work/src/tk/mpbuf.cpp" is cut to start at its last "src", then loses its extension, then
    // gets backslashes. A path without "/src/" keeps its directories.
    const auto at = f.rfind("/src/");
    if (at != std::string::npos) f = f.substr(at + 1);
    if (const auto dot = f.rfind('.'); dot != std::string::npos) f.resize(dot);
    for (char& c : f)
        if (c == '/') c = '\\';
    B().console().flush();
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", cond, f.c_str(), line);
    abort();
}

namespace {
uint32_t g_seed = 1;
}

int16_t rand(void) {
    // The unsigned product wraps at 32 bits by design, and the result comes from the upper half of
    // the state. From a seed of 1 the state becomes 0x015A4E36 and the first number is 0x015A, or
    // 346.
    g_seed = g_seed * 0x015A4E35u + 1u;
    return static_cast<int16_t>((g_seed >> 16) & 0x7FFF);
}

// Replaces the whole state, so the same seed always repeats the same sequence.
void srand(uint16_t seed) { g_seed = seed; }

// --- start of the program -------------------------------------------------------------------

int run_main(int (*program)(int, char**), int argc, char* argv[]) {
    // The seed is a static that outlives a run, so it is reset to make each run start with the
    // same random sequence.
    g_seed = 1;
    // Its destructor closes the host files on a normal return and also when an exception passes
    // through. Streams still open stay usable in the exit handlers, as it runs only when this
    // function is left.
    struct Streams {
        ~Streams() {
            for (FILE* f : g_streams) {
                std::fclose(f->host);
                delete f;
            }
            g_streams.clear();
        }
    } streams;
    const int rc = program(argc, argv);
    B().run_exit_handlers();
    B().console().flush();
    // Only the low byte survives, so a main that returns -1 ends with 255 and one that returns 256
    // with 0.
    return rc & 0xFF;
}

} // namespace fw
