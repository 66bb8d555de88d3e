// The platform's C runtime as the program sees it: console, files of B:, heap,
// command interpreter, exit handlers, random numbers.
//
// Integer widths are the target's: int is 16 bits there, so the program uses the
// fixed-width types; in format strings plain conversions take 16-bit values and
// "l" conversions a long (or its pointer for scanf), the target's 32 bits, "%p"
// prints SSSS:OOOO.
#ifndef CLIB_CLIB_H
#define CLIB_CLIB_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clib/dos.h"

namespace fw {

using std::memcmp;
using std::memcpy;
using std::memset;
using std::strcat;
using std::strchr;
using std::strcmp;
using std::strcpy;
using std::strlen;
using std::strncat;
using std::strncmp;
using std::strncpy;

// The target's int32_t is its long; here the two differ in width, and a variadic
// argument must be read as the type it was passed as. So the compiler checks each call:
// an "l" conversion takes a long (the runtime keeps its 32 bits), a plain one no long.
// scanf goes unchecked: the check would refuse the target's int, an int16_t here, as a
// plain conversion's destination.
#if defined(__GNUC__)
#define CLIB_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define CLIB_PRINTF_LIKE(fmt, first)
#endif

// Console.
int16_t printf(const char* fmt, ...) CLIB_PRINTF_LIKE(1, 2);
int16_t sprintf(char* buf, const char* fmt, ...) CLIB_PRINTF_LIKE(2, 3);
int16_t snprintf(char* buf, size_t size, const char* fmt, ...) CLIB_PRINTF_LIKE(3, 4);
int16_t puts(const char* s);
int16_t putchar(int16_t c);
int16_t scanf(const char* fmt, ...);
int16_t sscanf(const char* s, const char* fmt, ...);
int16_t kbhit(void);
int16_t getch(void);

// Files of the DOS-compatible drives (B:).
struct FILE;
#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif
FILE* fopen(const char* name, const char* mode);
int16_t fclose(FILE* f);
int16_t fseek(FILE* f, int32_t offset, int16_t whence);
int32_t ftell(FILE* f);
size_t fread(void* buf, size_t size, size_t n, FILE* f);

struct ffblk {
    char ff_reserved[21];
    char ff_attrib;
    uint16_t ff_ftime;
    uint16_t ff_fdate;
    int32_t ff_fsize;
    char ff_name[13];
};
#define FA_RDONLY 0x01
#define FA_HIDDEN 0x02
#define FA_SYSTEM 0x04
#define FA_DIREC 0x10
#define FA_ARCH 0x20
int16_t findfirst(const char* path, struct ffblk* blk, int16_t attrib);

// Heap: every block lies in the board's physical memory.
void* malloc(size_t size);
void free(void* p);
void* farmalloc(uint32_t size);
void farfree(void* p);

// Command interpreter and exit handlers.
int16_t system(const char* command);
int16_t atexit(void (*fn)(void));
[[noreturn]] void abort(void);
[[noreturn]] void assert_failed(const char* cond, const char* file, int16_t line);

// Random numbers from 0 to RAND_MAX.
#ifndef RAND_MAX
#define RAND_MAX 0x7FFF
#endif
int16_t rand(void);
void srand(uint16_t seed);

}  // namespace fw

// The runtime's assertion: message on the error stream, then an abnormal end.
#ifdef assert
#undef assert
#endif
#define assert(cond) ((cond) ? (void)0 : ::fw::assert_failed(#cond, __FILE__, __LINE__))

#endif
