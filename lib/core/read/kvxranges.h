// kvxranges.h - the data words of a regular KVX file read in ranges, on
// several threads (internal to the core).
//
// The bytes of a file from a data section's start are cut into ranges,
// each starting just after a white-space character, so that no word
// crosses from one range to the next.  Threads take the ranges in file
// order, convert their words (kvxword.h) and put the values in place, and
// the file is read once.  What reading the same bytes word by word reports
// (the first word that is not a number, a word too long, words that fall
// short) is found per range and given in the order that reading would have
// met it, with the offset where that reading would have left the stream.
//
// KvxRangePlanFor
//     says whether a data section is worth reading so, and on how many
//     threads (UsableCpuCount; TAMRIN_THREADS sets the count).
// ReadKvxRanges
//     reads the words.
//
// It only reads the file (pread), so a stream on it stays where it was;
// the caller moves it on.

#ifndef TAMRIN_KVXRANGES_H
#define TAMRIN_KVXRANGES_H

#include <cstddef>
#include <string>

namespace tamrin {

// The most threads the range reader runs on.
constexpr int KVX_RANGE_MAX_THREADS = 16;

// How a data section is cut and read.  The defaults are those the reader
// uses; tests make them small to put the edges of ranges and windows where
// they want them.
struct KvxRangePlan {
    int threads = 1;
    // The data are cut into ranges of about this many bytes (at least one a
    // thread; the last of the data, with several threads, into ranges a
    // quarter this size, so that the threads run out of work within a short
    // range of one another).
    long long range_bytes = 1LL << 18;
    // Each thread reads through a window of this many bytes (at least
    // 2 x KVX_WORD_LIMIT).
    std::size_t window = std::size_t{1} << 18;
};

// Whether the words wanted (3 x the nodes) of the `bytes` of a file from a
// data section's start are read in ranges: false for a section too small
// to gain from it.  Else fills plan with the thread count, one for every
// 1 MiB the words are likely to take (a data section of 1 MiB or more is
// read in ranges on one thread too: its words are converted in batches).
bool KvxRangePlanFor(long long bytes, long long wanted, KvxRangePlan &plan);

// What ReadKvxRanges found.
struct KvxRangeRead {
    enum Outcome {
        // Not read so: a read failed, the file ended before `end` or changed
        // while it was read, or memory ran out.  Nothing is reported, and the
        // values may have been written in part; the caller reads word by
        // word instead.
        Declined,
        // Every word wanted was read.
        Read,
        // The words fall short: `stop` is the first that cannot be read,
        // too long (too_long) or cut by the end of the file.
        Short,
    } outcome = Declined;
    long long bad = -1;  // the first word that is not a number, or -1
    std::string bad_text;
    long long stop = -1;  // the first word that cannot be read, or -1
    bool too_long = false;
    // Where reading word by word would have left the stream: behind the
    // white space after the last word wanted, at a word too long, or at the
    // end of the file.
    long long resume = -1;
};

// Reads the first `wanted` words of the bytes [begin, end) of the file fd
// into values (room for `wanted`; word w into values[w]).  The values of
// words that are not there (Short) are left as they were.
KvxRangeRead ReadKvxRanges(int fd, long long begin, long long end, long long wanted, float *values,
                           const KvxRangePlan &plan);

}  // namespace tamrin

#endif  // TAMRIN_KVXRANGES_H
