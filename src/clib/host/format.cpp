// Formatted I/O with the target's argument sizes: the printf and scanf family.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clib/clib.h"
#include "clib/host/binding.h"

namespace fw {

using binding::B;
using binding::console_out;

namespace {

// Carries printf and scanf calls written for a 16-bit int and a 32-bit long over to the host's
// types. printf, sprintf and snprintf share vformat, which rebuilds each conversion as a host
// format, cuts the argument to the target's width and collects the text in a string that the
// caller then prints or copies. scanf and sscanf hand one line of text to vscan, which walks it
// side by side with the format, leaves numbers to scan_integer and stops at the first mismatch.
std::string vformat(const char* fmt, va_list ap) {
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
        std::string fmtpart = "%";
        while (*p && std::strchr("-+ #0", *p)) fmtpart.push_back(*p++);
        if (*p == '*') {
            // The width argument becomes digits of the host format: "%*d" with 6 gives "%6ld", and
            // with -6 "%-6ld", which aligns left.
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
        // At the end of the format p stays on the terminating zero, so the loop ends there and a
        // lone "%" comes out as written.
        const char conv = *p ? *p++ : '\0';
        piece[0] = '\0';
        switch (conv) {
        // A long is read as the long it is and cut to the target's 32 bits, the rest as
        // the int they were promoted to and cut to the target's 16.
        case 'd':
        case 'i': {
            // With "%d" the value 40000 prints as -25536, with "%ld" as 40000.
            const long x = size == 'l' ? static_cast<long>(static_cast<int32_t>(va_arg(ap, long)))
                                       : static_cast<long>(static_cast<int16_t>(va_arg(ap, int)));
            // The value is now a host long, so the host format needs the "l" whether or not the
            // caller wrote one.
            std::snprintf(piece, sizeof piece, (fmtpart + "l" + conv).c_str(), x);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            // Cutting before widening keeps the sign bits out: -1 prints as ffff with "%x" and as
            // ffffffff with "%lx".
            const unsigned long x = size == 'l'
                                        ? static_cast<unsigned long>(static_cast<uint32_t>(va_arg(ap, unsigned long)))
                                        : static_cast<unsigned long>(static_cast<uint16_t>(va_arg(ap, unsigned)));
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
            // The first call only measures, so a string may be longer than piece holds.
            const int n = std::snprintf(nullptr, 0, f.c_str(), s ? s : "(null)");
            std::string tmp(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
            std::snprintf(tmp.data(), tmp.size(), f.c_str(), s ? s : "(null)");
            tmp.resize(static_cast<std::size_t>(n > 0 ? n : 0));
            out += tmp;
            continue;
        }
        case 'p': {
            const void* v = va_arg(ap, const void*);
            const auto fp = B().machine().pointers().far_of(v);
            // Shows the board's address, not the host's: segment 0x1234 and offset 0x10 give
            // "1234:0010". Flags, width and precision are dropped.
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

// One conversion of the runtime's scanf over `s` from `pos`; false when it does not match.
bool scan_integer(const std::string& s, std::size_t& pos, int base, long& v, std::size_t width) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    // strtol sees no more than width characters: "%2d" on "1234" yields 12 and leaves "34" for the
    // next conversion.
    std::string digits = s.substr(pos, width ? width : std::string::npos);
    char* end = nullptr;
    v = std::strtol(digits.c_str(), &end, base);
    const std::size_t used = static_cast<std::size_t>(end - digits.c_str());
    if (used == 0) return false;
    pos += used;
    return true;
}

}  // namespace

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
    // The text is complete before buf is written, so an argument may point into buf. The caller
    // must provide room for the text and its zero.
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return static_cast<int16_t>(s.size());
}

int16_t snprintf(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string s = vformat(fmt, ap);
    va_end(ap);
    // With size 0 buf is not touched, and size - 1 below cannot wrap.
    if (size > 0) {
        const size_t n = s.size() < size - 1 ? s.size() : size - 1;
        std::memcpy(buf, s.data(), n);
        buf[n] = '\0';
    }
    // The full length, even when the text was cut: ten characters into a buffer of 8 store seven
    // and a zero, and return 10.
    return static_cast<int16_t>(s.size());
}

namespace {

// The runtime's conversions over one line of text.
int16_t vscan(const std::string& line, const char* fmt, va_list ap) {
    int16_t assigned = 0;
    std::size_t pos = 0;
    for (const char* p = fmt; *p;) {
        // A blank in the format matches any run of spaces and tabs, even none.
        if (*p == ' ' || *p == '\t' || *p == '\n') {
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
            ++p;
            continue;
        }
        if (*p != '%') {
            // Other characters must match exactly, and no blanks are skipped before them.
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
        // Base 0 lets the text choose: "0x1F" is 31, "010" is 8 and "12" is 12.
        case 'i': ok = scan_integer(line, pos, 0, v, width); break;
        case 'u': ok = scan_integer(line, pos, 10, v, width); break;
        case 'x': ok = scan_integer(line, pos, 16, v, width); break;
        case 's': {
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
            char* dst = va_arg(ap, char*);
            std::size_t n = 0;
            // "%4s" stores up to four characters, so dst needs five bytes; without a width it must
            // hold the whole word.
            while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && (!width || n < width))
                dst[n++] = line[pos++];
            dst[n] = '\0';
            // At the end of the line dst has become an empty string but is not counted.
            if (n == 0) return assigned;
            ++assigned;
            continue;
        }
        case 'c': {
            // Takes the very next character, blanks included, and adds no terminating zero.
            if (pos >= line.size()) return assigned;
            *va_arg(ap, char*) = line[pos++];
            ++assigned;
            continue;
        }
        default: return assigned;
        }
        // A failed match leaves the destination as it was. Without "l" the destination is 16 bits
        // wide, so 70000 is stored as 4464.
        if (!ok) return assigned;
        // An "l" destination is a long, given the target's 32 bits of the value.
        if (size == 'l' && (conv == 'u' || conv == 'x'))
            *va_arg(ap, unsigned long*) = static_cast<uint32_t>(v);
        else if (size == 'l')
            *va_arg(ap, long*) = static_cast<int32_t>(v);
        else
            *va_arg(ap, int16_t*) = static_cast<int16_t>(v);
        ++assigned;
    }
    return assigned;
}

}  // namespace

int16_t scanf(const char* fmt, ...) {
    // Pending output goes out before the wait, so that a prompt is seen first.
    B().console().flush();
    const std::string line = B().wait_line();
    va_list ap;
    va_start(ap, fmt);
    const int16_t assigned = vscan(line, fmt, ap);
    va_end(ap);
    return assigned;
}

int16_t sscanf(const char* s, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int16_t assigned = vscan(s ? s : "", fmt, ap);
    va_end(ap);
    return assigned;
}

}  // namespace fw
