// kvxformat.h - fast, exact formatting of KVX data lines.
//
// A KVX data line holds the three components of one node value, each
// widened to double and printed as printf's "% -14.8g" would print it,
// separated by blanks and ended by a line feed:
//
//     "% -14.8g % -14.8g % -14.8g\n"
//
// A field never needs more than 14 characters for any float: the longest
// are "-1.2345678e-38" (sign, eight digits, point, four-character exponent)
// and "-0.00012345678"; shorter ones are padded with blanks, so every data
// line is exactly KVX_DATA_LINE_LENGTH bytes.  The functions
// here produce byte for byte what printf produces, including the rounding
// of ties to even, zeros of both signs, subnormals, infinities and NaNs,
// without going through printf: the eight significant digits are computed
// in double precision where its error cannot change the rounding, and with
// exact integer arithmetic on the bits of the float where it could.

#ifndef TAMRIN_KVXFORMAT_H
#define TAMRIN_KVXFORMAT_H

#include <cstdio>

#include <tamrin/vector.h>

namespace tamrin {

// Length in bytes of one data line, line feed included.
constexpr int KVX_DATA_LINE_LENGTH = 45;

// Data lines a block of the writers that share the lines out among
// threads: about 0.35 MiB of text.
constexpr long KVX_BLOCK_LINES = 8192;

// Width in bytes of one formatted value.
constexpr int KVX_VALUE_WIDTH = 14;

// Writes the 14 characters that snprintf(buf, n, "% -14.8g", (double)v)
// would write (no terminator) and returns out + 14.
char *FormatKvxValue(char *out, float v);

// Writes the KVX_DATA_LINE_LENGTH bytes of the data line for v (no
// terminator) and returns the position after the line feed.  One line at a
// time, field by field as FormatKvxValue; WriteKvxDataLines makes the same
// bytes, on processors with AVX2 a chunk of lines at a time.
char *FormatKvxDataLine(char *out, const Vec3f &v);

// Writes the data lines of count consecutive nodes (exactly count x
// KVX_DATA_LINE_LENGTH bytes, no terminator) and returns the position after
// the last one: the bytes of FormatKvxDataLine, on processors with AVX2 a
// chunk of lines at a time.  Nothing beyond the lines is touched, so
// neighbouring runs of lines may be written at once by different threads.
char *FormatKvxDataLines(char *out, const Vec3f *nodes, long count);

// Writes the data lines of count consecutive nodes, in order, to out.
// Large counts are formatted in blocks on up to max_threads threads besides
// the calling one (a bounded number of blocks of about 0.35 MiB each in
// flight) and written in order from the calling thread; small counts, a
// process that may use one CPU only, or max_threads 0 take the calling
// thread alone.  A negative max_threads picks the count from the CPUs the
// process may use (UsableCpuCount).  Returns 0 when every write succeeded, non-zero when a write to
// out failed (writing stops there; errno tells why).  The caller flushes
// out and checks that too.  A count of 0 or less writes nothing and returns
// 0.  A large count goes to out's descriptor, when it has one, in writes
// that end at multiples of 256 KiB of the file (a disk's file system
// caches those in large pieces): out is flushed first, and its position is
// set to the descriptor's after, so what is written through it next
// follows the lines.
int WriteKvxDataLines(FILE *out, const Vec3f *nodes, long count, int max_threads = -1);

}  // namespace tamrin

#endif
