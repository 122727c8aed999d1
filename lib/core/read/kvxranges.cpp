// kvxranges.cpp - the data words of a regular KVX file read in ranges, on
// several threads (kvxranges.h).
//
// The threads take the ranges in file order; each converts the words of its
// range into values of its own and so learns their count, takes the index
// of the range's first word from the counts of the ranges before it, and
// copies the values into place.

#include "read/kvxranges.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tamrin/cpus.h>

#include "base/bigblock.h"
#include "read/kvxword.h"
#include "support/threadrun.h"

namespace tamrin {

namespace {

// A data section is read in ranges when it likely takes at least this many
// bytes (the rest of the file from its start, or fewer when its words are
// fewer than that holds at LIKELY_WORD_BYTES a word), on a thread for every
// this many bytes, on at most KVX_RANGE_MAX_THREADS; TAMRIN_THREADS sets the
// count within that (SplitThreadCount).
constexpr long long BYTES_PER_DATA_THREAD = 1LL << 20;
// Bytes counted for a word and its white space when the threads are
// counted (a word takes 15 in the converter's lines).
constexpr long long LIKELY_WORD_BYTES = 32;

// The file, the window every thread reads it through, and how many values
// of a range's words a thread keeps (a range of n bytes holds at most
// n / 2 + 1 words).
struct Source {
    int fd;
    std::size_t window;
    long long kept_words;
};

// The bytes [begin, end) of a file, read through a window with pread.
class RangeWindow {
  public:
    RangeWindow(const Source &source, long long begin, long long end, char *buffer)
        : fd_(source.fd), window_(source.window), next_(begin), end_(end), buf_(buffer) {}

    // Makes at least want bytes (at most the window) from the cursor
    // available unless the range ends first; returns how many are.  A read
    // that fails or ends before the range does sets Failed().
    std::size_t Fill(std::size_t want) {
        std::size_t avail = len_ - pos_;
        if (avail >= want || next_ >= end_) return avail;
        std::memmove(buf_, buf_ + pos_, avail);
        start_ += static_cast<long long>(pos_);
        pos_ = 0;
        len_ = avail;
        while (len_ < want && next_ < end_) {
            const std::size_t room = std::min<long long>(window_ - len_, end_ - next_);
            const ssize_t got = pread(fd_, buf_ + len_, room, next_);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                failed_ = true;
                next_ = end_;
                break;
            }
            len_ += static_cast<std::size_t>(got);
            next_ += got;
        }
        return len_ - pos_;
    }
    const char *Cursor() const { return buf_ + pos_; }
    void Advance(std::size_t n) { pos_ += n; }
    // The file offset of the cursor.
    long long Position() const { return start_ + static_cast<long long>(pos_); }
    bool Failed() const { return failed_; }
    // True when the window holds the rest of the range.
    bool AtEnd() const { return next_ >= end_; }

  private:
    const int fd_;
    const std::size_t window_;
    long long next_;  // the next offset to read
    const long long end_;
    char *const buf_;
    long long start_ = next_;  // the file offset of buf_[0]
    std::size_t pos_ = 0, len_ = 0;
    bool failed_ = false;
};

// What one thread found in its range.
struct DataRange {
    long long begin = 0, end = 0;  // file offsets
    long long words = 0;           // the words that start in the range
    long long first_word = 0;      // the index of its first word
    // The first word that is not a number: its index (-1 for none) and text
    // (kept in place, so that a thread allocates nothing).
    long long bad = -1;
    char bad_text[KVX_WORD_LIMIT];
    std::size_t bad_length = 0;
    // The first word that cannot be read (-1 for none), its offset, and
    // whether it is too long (else the file ends inside it).
    long long stop = -1, stop_offset = -1;
    bool too_long = false;
    // The offset behind the white space that ends the last word wanted,
    // when that word is in this range.
    long long data_end = -1;
    bool failed = false;  // a read failed or the file changed
    // The values of its words kept by the thread that read it, or -1.
    long long kept = -1;
    // Its count of words and the index one past its last word, each -1
    // until it is known.
    std::atomic<long long> count{-1}, after{-1};

    // Forgets the reports, which then come from reading the range again.
    void ClearReports() {
        bad = stop = stop_offset = data_end = -1;
        bad_length = 0;
        too_long = false;
    }
};

// The words of a few blocks of 64 characters taken together (a block holds
// at most 32).
constexpr int BATCH_WORDS = 128;

// Counts the words that start in the range, 64 characters at a time.
void CountWords(const Source &source, DataRange &range, char *buffer) {
    RangeWindow window(source, range.begin, range.end, buffer);
    long long words = 0;
    uint64_t before = 1;  // a range starts at a word's start
    for (std::size_t avail; (avail = window.Fill(source.window)) > 0;) {
        const char *p = window.Cursor();
        std::size_t i = 0;
        for (; i + 64 <= avail; i += 64) {
            const uint64_t space = KvxWhiteSpaceMask64(p + i);
            words += std::popcount(KvxWordStarts(space, before));
            before = space >> 63;
        }
        for (; i < avail; ++i) {
            const bool space = IsWhiteSpace(p[i]);
            words += before & !space;
            before = space;
        }
        window.Advance(avail);
    }
    range.words = words;
    range.failed = range.failed || window.Failed();
}

// Converts the words of the range, from its first on, until `most` of
// them are converted or one cannot be read, handing each value to
// put(value); returns how many were converted.  Word k of the range
// has the index range.first_word + k in the reports kept in the range;
// range.data_end is set behind the white space after word `most` - 1.
//
// The words' starts are found 64 characters at a time, from a mask of the
// white space, so that where a word starts never waits for the conversion
// of the word before it: the conversions overlap.
template <class Put>
long long ConvertRange(const Source &source, DataRange &range, char *buffer, long long most,
                       Put put) {
    enum class Next { MORE, STOP, DONE };
    RangeWindow window(source, range.begin, range.end, buffer);
    long long k = 0;
    struct {
        uint32_t at[BATCH_WORDS];
        float values[BATCH_WORDS];
        uint8_t lengths[BATCH_WORDS];  // 0 for a word the short path declined
    } batch;
    KvxShapeCache shapes;
    // Hands on the value of a word, the cursor moved to `after` (behind
    // the white space that ends the word).
    std::size_t i = 0;  // the cursor in the window; it follows white space
    const auto take = [&](float value, std::size_t after) __attribute__((always_inline)) {
        put(value);
        i = after;
        if (++k < most) return Next::MORE;
        range.data_end = window.Position() + static_cast<long long>(i);
        return Next::DONE;
    };
    // Converts the word at p + at, of which avail - at bytes are at hand;
    // `declined` when the short path has declined it already.
    const auto convert = [&](const char *p, std::size_t at, std::size_t avail, bool declined)
        __attribute__((always_inline)) {
        const std::size_t limit = std::min(avail - at, KVX_WORD_LIMIT);
        const char *word = p + at;
        float value = 0;
        bool not_a_number = false;
        const std::size_t n = declined ? KvxReadOtherWord(word, limit, value, not_a_number)
                                       : KvxReadWord(word, limit, value, not_a_number);
        if (n == limit) {
            range.stop = range.first_word + k;
            range.stop_offset = window.Position() + static_cast<long long>(at);
            range.too_long = limit == KVX_WORD_LIMIT;
            return Next::STOP;
        }
        if (not_a_number && range.bad < 0) {
            range.bad = range.first_word + k;
            std::memcpy(range.bad_text, word, n);
            range.bad_length = n;
        }
        return take(value, at + n + 1);
    };
    // The window is filled again only when fewer than KVX_WORD_LIMIT bytes
    // are left in it before the range's end; until then every word is
    // read from the bytes at hand, with the limit it would have anyway.
    for (std::size_t avail; k < most && (avail = window.Fill(KVX_WORD_LIMIT)) > 0;) {
        const char *p = window.Cursor();
        const std::size_t last = window.AtEnd() ? avail : avail - KVX_WORD_LIMIT;
        i = 0;
        Next next = Next::MORE;
        bool beyond = false;  // a word starts after `last`: the window is read
        // Whole blocks of 64 characters, a few at a time: their words'
        // starts are gathered, the short decimals among them taken apart,
        // then the words are converted in order.  Each step is a loop of
        // its own, so that many words are under way at once.
        std::size_t b = 0;
        uint64_t before = 1;
        while (next == Next::MORE && !beyond) {
            const int count =
                KvxGatherWordStarts(p, b, last, avail, before, batch.at, 0, BATCH_WORDS);
            if (count == 0) break;
            // The words before the first one declined, before `last` and
            // before the last one wanted, go on at once.
            int run =
                KvxShortDecimals(shapes, p, batch.at, count, avail, batch.values, batch.lengths);
            while (run > 0 && batch.at[run - 1] > last) --run;
            run = static_cast<int>(std::min<long long>(run, std::max(0LL, most - k - 1)));
            for (int j = 0; j < run; ++j) put(batch.values[j]);
            if (run > 0) {
                k += run;
                i = batch.at[run - 1] + batch.lengths[run - 1] + 1u;
            }
            for (int j = run; j < count && next == Next::MORE && !beyond; ++j) {
                const std::size_t at = batch.at[j];
                if (at > last) {
                    i = at;  // only white space lies before it
                    beyond = true;
                } else if (batch.lengths[j] != 0) {
                    next = take(batch.values[j], at + batch.lengths[j] + 1);
                } else {
                    next = convert(p, at, avail, true);  // declined, or too near the end
                }
            }
        }
        while (next == Next::MORE && !beyond) {
            i += KvxLeadingWhiteSpace(p + i, avail - i);
            if (i >= avail || i > last) break;
            next = convert(p, i, avail, false);
        }
        if (next == Next::STOP) break;
        window.Advance(std::min(i, avail));
    }
    range.failed = range.failed || window.Failed();
    return k;
}

// Converts the words of the range with index below `wanted` into out (word
// w into out[w]).  Stops at the first word that cannot be read; stores no
// more than the range's count of words (the words after them are another
// range's).  Returns how many words were converted.
long long ConvertWords(const Source &source, DataRange &range, char *buffer, long long wanted,
                       float *out) {
    const long long w = range.first_word;
    float *next = out + w;
    long long room = std::min(range.words, wanted - w);
    return ConvertRange(source, range, buffer, wanted - w, [&](float value) {
        if (room-- <= 0) return;
        *next++ = value;
    });
}

// The offset behind the white-space character that ends word k (from 0)
// of the range, a word that ends in white space.
long long OffsetAfterWord(const Source &source, const DataRange &range, char *buffer, long long k) {
    RangeWindow window(source, range.begin, range.end, buffer);
    bool in_word = false;
    for (std::size_t avail; (avail = window.Fill(source.window)) > 0;) {
        const char *p = window.Cursor();
        for (std::size_t i = 0; i < avail; ++i) {
            const bool space = IsWhiteSpace(p[i]);
            if (in_word && space && k-- == 0)
                return window.Position() + static_cast<long long>(i) + 1;
            in_word = !space;
        }
        window.Advance(avail);
    }
    return range.end;
}

// Converts the words of range into values (room for source.kept_words)
// while the index of its first word is not yet known, and makes their
// count known to the ranges after it.  A range whose words do not all fit
// in values, or that holds a word that cannot be read, is only counted, and
// PlaceRange reads it again.
void ReadValues(const Source &source, DataRange &range, char *buffer, float *values) {
    float *end = values;
    range.first_word = 0;
    const long long most = source.kept_words;
    const long long got =
        ConvertRange(source, range, buffer, most, [&](float value) { *end++ = value; });
    range.kept = range.stop < 0 && got < most ? got : -1;
    if (range.kept >= 0)
        range.words = got;
    else
        CountWords(source, range, buffer);
    range.count.store(range.words, std::memory_order_release);
    range.count.notify_all();
}

// The index of the first word of range r: the counts of the ranges before
// it, back to one whose end index is known.  Only ranges still being read
// are waited for, never a chain of ranges learning their indices one after
// another; without wait, -1 when one of them is still being read.
long long FirstWord(const std::vector<DataRange> &ranges, int r, bool wait) {
    long long first = 0;
    for (int b = r - 1; b >= 0; --b) {
        const long long after = ranges[b].after.load(std::memory_order_acquire);
        if (after >= 0) return first + after;
        const std::atomic<long long> &count = ranges[b].count;
        long long words;
        while ((words = count.load(std::memory_order_acquire)) < 0) {
            if (!wait) return -1;
            count.wait(words);
        }
        first += words;
    }
    return first;
}

// Puts the words of a range read by ReadValues, the index of whose first
// word is first, into out: the values kept, of the words wanted, are
// copied, with the first word among them that is not a number and where
// the last one wanted ends when it is in this range; a range whose values
// were not kept is read again by ConvertWords.
void PlaceRange(const Source &source, DataRange &range, long long first, char *buffer,
                const float *values, long long wanted, float *out) {
    range.first_word = first;
    range.after.store(first + range.words, std::memory_order_release);
    if (range.kept >= 0 && first < wanted) {
        const long long used = std::min(range.kept, wanted - first);
        std::memcpy(out + first, values, static_cast<std::size_t>(used) * sizeof(float));
        if (range.bad >= used) {
            range.bad = -1;
            range.bad_length = 0;
        } else if (range.bad >= 0) {
            range.bad += first;
        }
        if (used == wanted - first)
            range.data_end = OffsetAfterWord(source, range, buffer, used - 1);
        return;
    }
    range.ClearReports();
    if (first >= wanted) return;
    // The range is read a second time: a file changed in between may give
    // other words than were counted, which fails the read.
    const long long converted = ConvertWords(source, range, buffer, wanted, out);
    if (range.stop < 0 && converted != std::min(range.words, wanted - first)) range.failed = true;
}

// The offset just behind the first white-space character at or after
// `from` in fd, `end` when there is none before it, or -1 when reading
// fails.
long long AfterWhiteSpace(int fd, long long from, long long end) {
    char piece[4096];
    while (from < end) {
        const ssize_t got =
            pread(fd, piece,
                  static_cast<std::size_t>(std::min<long long>(sizeof piece, end - from)), from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return -1;
        for (ssize_t i = 0; i < got; ++i)
            if (IsWhiteSpace(piece[i])) return from + i + 1;
        from += got;
    }
    return end;
}

}  // namespace

bool KvxRangePlanFor(long long bytes, long long wanted, KvxRangePlan &plan) {
    if (bytes <= 0) return false;
    // A large section is read in ranges even on one thread: its words are
    // converted in batches there, faster than word by word.  The threads
    // are counted for the bytes that the words wanted are likely to take,
    // when the rest of the file (more segments) holds far more.
    const long long likely = std::min(bytes, wanted * LIKELY_WORD_BYTES);
    const int threads = SplitThreadCount(likely, BYTES_PER_DATA_THREAD, KVX_RANGE_MAX_THREADS);
    if (threads < 2 && likely < BYTES_PER_DATA_THREAD) return false;
    plan = KvxRangePlan{};
    plan.threads = threads;
    return true;
}

KvxRangeRead ReadKvxRanges(int fd, long long begin, long long end, long long wanted, float *out,
                           const KvxRangePlan &plan) {
    KvxRangeRead result;
    if (end <= begin || wanted <= 0) return result;
    const int threads = std::clamp(plan.threads, 1, KVX_RANGE_MAX_THREADS);
    const long long range_bytes = std::max(plan.range_bytes, 4LL);
    const Source source{fd, std::max(plan.window, 2 * KVX_WORD_LIMIT), range_bytes / 2 + 1};

    // More ranges than threads, each thread taking the next range left, so
    // that a thread slowed down (the machine busy with other work) holds
    // the others up by one range at most.  Range r begins behind the first
    // white space at or after the start of its share, found by the first
    // thread that needs it and kept for the other.  In a file that does not
    // change these boundaries only grow with r, so that the ranges cut the
    // data without a gap or an overlap (a range may be empty); a boundary
    // that cannot be read, or a range whose end comes before its beginning
    // (the file changed in between), fails the read.
    //
    // The shares: at most range_bytes each, then, with several threads, a
    // quarter of that over the last range_bytes for each thread (or all of
    // the data when it is no more), so that the threads run out of work
    // within a short range of one another.
    const long long bytes = end - begin;
    const long long tail = threads > 1 ? std::min(bytes, threads * range_bytes) : 0;
    const int coarse = static_cast<int>((bytes - tail + range_bytes - 1) / range_bytes);
    const int fine = static_cast<int>(std::max<long long>(threads, tail / (range_bytes / 4)));
    const int count = coarse + fine;
    const auto share = [&](int r) {
        return r < coarse ? begin + (bytes - tail) * r / coarse
                          : begin + (bytes - tail) + tail * (r - coarse) / fine;
    };
    std::vector<DataRange> ranges(count);
    std::vector<std::atomic<long long>> boundaries(static_cast<std::size_t>(count) + 1);
    for (int r = 1; r < count; ++r) boundaries[r].store(-2, std::memory_order_relaxed);  // unknown
    boundaries[0].store(begin, std::memory_order_relaxed);
    boundaries[count].store(end, std::memory_order_relaxed);
    const auto boundary = [&](int r) {
        long long known = boundaries[r].load(std::memory_order_acquire);
        if (known != -2) return known;
        const long long found = AfterWhiteSpace(fd, share(r), end);
        boundaries[r].compare_exchange_strong(known, found, std::memory_order_acq_rel);
        return known == -2 ? found : known;
    };
    // Each of several threads keeps the values of two ranges: when the
    // index of a range's first word is not yet known, it reads the next
    // range and places the one before meanwhile.  A lone thread always
    // knows it, and keeps one.
    const int slots_each = threads > 1 ? 2 : 1;
    std::vector<ReadBuffer> buffers, values;
    for (int t = 0; t < threads; ++t) {
        buffers.emplace_back(source.window);
        if (!buffers.back()) return result;
        for (int k = 0; k < slots_each; ++k) {
            values.emplace_back(static_cast<std::size_t>(source.kept_words) * sizeof(float));
            if (!values.back()) return result;
        }
    }
    std::atomic<int> next{0};
    // Set once the range holding the last word wanted is placed: the rest
    // of the file (a trailer, more segments) is left unread.
    std::atomic<bool> enough{false};
    RunOnThreads(threads, [&](int t) {
        char *buffer = buffers[t].get();
        const auto slot = [&](int k) {
            return reinterpret_cast<float *>(values[slots_each * t + k % slots_each].get());
        };
        float *slots[2] = {slot(0), slot(1)};
        int held = -1;  // the range whose values wait in slots[1]
        auto place = [&](int r, long long first, const float *kept) {
            PlaceRange(source, ranges[r], first, buffer, kept, wanted, out);
            if (first + ranges[r].words >= wanted) enough.store(true, std::memory_order_relaxed);
        };
        for (int r; !enough.load(std::memory_order_relaxed) &&
                    (r = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            ranges[r].begin = boundary(r);
            ranges[r].end = boundary(r + 1);
            // A boundary that failed, or that the file's change moved
            // back, fails the read: the one-thread reading takes over.
            if (ranges[r].begin < 0 || ranges[r].end < ranges[r].begin) {
                ranges[r].failed = true;
                ranges[r].begin = ranges[r].end = 0;
            }
            ReadValues(source, ranges[r], buffer, slots[0]);
            if (held >= 0) place(held, FirstWord(ranges, held, true), slots[1]);
            held = -1;
            if (const long long first = FirstWord(ranges, r, false); first >= 0) {
                place(r, first, slots[0]);
            } else {
                held = r;
                std::swap(slots[0], slots[1]);
            }
        }
        if (held >= 0) place(held, FirstWord(ranges, held, true), slots[1]);
    });
    // The words counted: the ranges left unread come after the last one
    // read.
    long long words = 0;
    for (const DataRange &r : ranges) words = std::max(words, r.after.load());
    for (const DataRange &r : ranges)
        if (r.failed) return result;

    // The first word not read, and the first that is not a number, in
    // file order.
    result.stop = words < wanted ? words : -1;
    long long stop_offset = end;
    for (const DataRange &r : ranges) {
        if (r.stop >= 0) {
            result.stop = r.stop;
            result.too_long = r.too_long;
            stop_offset = r.stop_offset;
            break;
        }
    }
    for (const DataRange &r : ranges) {
        if (r.bad >= 0) {
            result.bad = r.bad;
            result.bad_text.assign(r.bad_text, r.bad_length);
            break;
        }
    }
    long long data_end = end;
    for (const DataRange &r : ranges)
        if (r.data_end >= 0) data_end = r.data_end;
    // Reading word by word would have left the stream behind the white
    // space after the last word, at a word too long, or at the end of the
    // file.
    if (result.stop >= 0) {
        result.outcome = KvxRangeRead::Short;
        data_end = result.too_long ? stop_offset : end;
    } else {
        result.outcome = KvxRangeRead::Read;
    }
    result.resume = data_end;
    return result;
}

}  // namespace tamrin
