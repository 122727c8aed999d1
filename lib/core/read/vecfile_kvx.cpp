// vecfile_kvx.cpp - the KVX text reader.
//
// A KVX file is read line by line for its structure (markers and header
// fields, "# key: value") and as a stream of white-space-separated numbers
// in its data section.  The reader takes the stream's bytes in large blocks
// into a buffer of its own and scans them there, but keeps the rules of
// reading lines of at most 1023 characters and data numbers one character
// at a time: a longer line is read on in pieces and joined, and a data
// number of 1023 characters or more is refused.
//
// Data numbers are converted exactly as the C library's strtod converts
// them, then rounded to single precision (kvxword.h).
//
// The data section of a large regular file is read in ranges, on several
// threads where there are CPUs for them (UsableCpuCount; TAMRIN_THREADS
// sets the count), each converting the words of one range after another
// into the grid, with the same values, the same reports in the same order
// and the same position of the stream afterwards as reading word by word.
// Pipes and small files are read word by word.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tamrin/cpus.h>
#include <tamrin/vecfile.h>

#include "base/bigblock.h"
#include "read/kvxword.h"
#include "support/threadrun.h"

namespace tamrin {

const char *const KvxFileInput::description = "KALVO (.kvx) Input File";
const ClassDoc KvxFileInput::class_doc("KvxFileInput", TAMRIN_MAINTAINER, "1.0.0", "18-Mar-1997");
const ClassDoc KvxSegmentHeader::class_doc("KvxSegmentHeader", TAMRIN_MAINTAINER, "1.0.0",
                                           "24-Mar-1997");

namespace {

// A line is read in pieces of at most this many characters.
constexpr std::size_t LINE_PIECE = 1023;
// The number reported as the limit in the "Single value" message.
constexpr int NUMBER_BUFFER_SIZE = 1024;
// Size of the read-ahead buffer; it must hold a whole line piece.
constexpr std::size_t INPUT_BLOCK = 1 << 16;
// Every node takes at least three one-character numbers, each followed by
// a white-space character (a word ends only at white space).
constexpr long long MIN_NODE_TEXT = 6;

bool IsAlnum(unsigned char c) {
    return kvxword_internal::IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char ToLower(unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The letters and digits of text, letters in lower case.
std::string Normalised(std::string_view text) {
    std::string out;
    for (char c : text)
        if (IsAlnum(c)) out += ToLower(c);
    return out;
}

bool Equal(const String &s, const char *text) {
    return std::strcmp(s.GetStr(), text) == 0;
}

[[noreturn]] void NoMemory(const char *method, int line) {
    FatalError(-1, method, KvxFileInput::class_doc, "vecfile", line, "%s",
               ErrMessage[ERR_NO_MEMORY]);
}

// A new EmptyMesh, or nullptr when even that cannot be had.
Mesh *NewEmptyMesh() {
    return new (std::nothrow) EmptyMesh();
}

// How the header fields are stored, in the order of the presence flags.
struct HeaderField {
    const char *key;
    String KvxSegmentHeader::*text;
    double KvxSegmentHeader::*real;
    int KvxSegmentHeader::*count;
};

using H = KvxSegmentHeader;
const HeaderField header_fields[H::F_COUNT] = {
    {"title", &H::title, nullptr, nullptr},
    {"desc", &H::desc, nullptr, nullptr},
    {"meshunit", &H::meshunit, nullptr, nullptr},
    {"xbase", nullptr, &H::xbase, nullptr},
    {"ybase", nullptr, &H::ybase, nullptr},
    {"zbase", nullptr, &H::zbase, nullptr},
    {"xstepsize", nullptr, &H::xstepsize, nullptr},
    {"ystepsize", nullptr, &H::ystepsize, nullptr},
    {"zstepsize", nullptr, &H::zstepsize, nullptr},
    {"xnodes", nullptr, nullptr, &H::xnodes},
    {"ynodes", nullptr, nullptr, &H::ynodes},
    {"znodes", nullptr, nullptr, &H::znodes},
    {"xmin", nullptr, &H::xmin, nullptr},
    {"ymin", nullptr, &H::ymin, nullptr},
    {"zmin", nullptr, &H::zmin, nullptr},
    {"xmax", nullptr, &H::xmax, nullptr},
    {"ymax", nullptr, &H::ymax, nullptr},
    {"zmax", nullptr, &H::zmax, nullptr},
    {"valueunit", &H::valueunit, nullptr, nullptr},
    {"valuemultiplier", nullptr, &H::valuemultiplier, nullptr},
    {"valuerangemaxmag", nullptr, &H::valuerangemaxmag, nullptr},
    {"valuerangeminmag", nullptr, &H::valuerangeminmag, nullptr},
};

// What the header says about the field besides its nodes, for the grid;
// scale is the factor the reader applied to the file's values.
FieldInfo InfoOf(const KvxSegmentHeader &h, float scale) {
    FieldInfo info;
    info.title = h.title;
    info.desc = h.desc;
    info.meshunit = h.meshunit;
    info.valueunit = h.valueunit;
    info.has_title = h.present[H::F_TITLE];
    info.has_desc = h.present[H::F_DESC];
    info.has_meshunit = h.present[H::F_MESHUNIT];
    info.has_valueunit = h.present[H::F_VALUEUNIT];
    info.has_base = h.present[H::F_XBASE] && h.present[H::F_YBASE] && h.present[H::F_ZBASE];
    if (info.has_base) {
        info.base[0] = h.xbase;
        info.base[1] = h.ybase;
        info.base[2] = h.zbase;
    }
    info.has_step =
        h.present[H::F_XSTEPSIZE] && h.present[H::F_YSTEPSIZE] && h.present[H::F_ZSTEPSIZE];
    if (info.has_step) {
        info.step[0] = h.xstepsize;
        info.step[1] = h.ystepsize;
        info.step[2] = h.zstepsize;
    }
    info.has_valuemultiplier = h.present[H::F_VALUEMULTIPLIER];
    info.valuemultiplier = h.valuemultiplier;
    info.has_valuerange = h.present[H::F_VALUERANGEMAXMAG] && h.present[H::F_VALUERANGEMINMAG];
    info.valuerangemaxmag = h.valuerangemaxmag;
    info.valuerangeminmag = h.valuerangeminmag;
    info.value_scale = scale;
    info.value_factor = info.ValueMultiplier() / scale;
    return info;
}

// The factor the reader applies to the file's values.
double ValueScale(const KvxSegmentHeader &h) {
    return h.valuerangemaxmag > 1.49012e-8 ? 1.0 / h.valuerangemaxmag : 1.0;
}

bool IsRangeField(int f) {
    return f >= H::F_XMIN && f <= H::F_ZMAX;
}

// How the file's lengths on one axis (0 x, 1 y, 2 z) become node units.
enum class AxisLengths {
    // (value - base) / step: the base and step size are both present and
    // finite, the step not 0 (node i at base + i * step, so a negative step
    // puts the nodes in falling order).
    Convert,
    // As written: the file gives no base or no step size, so its lengths
    // are in node units already.
    AsWritten,
    // Not at all: the file gives a base and step size that cannot turn a
    // length into a node index (a step of 0, a base or step not finite);
    // its range fields are in units that the nodes cannot be placed in.
    Unusable,
};

AxisLengths AxisUnits(const KvxSegmentHeader &h, int axis, double &base, double &step) {
    const int fb = H::F_XBASE + axis, fs = H::F_XSTEPSIZE + axis;
    base = h.*header_fields[fb].real;
    step = h.*header_fields[fs].real;
    if (!h.present[fb] || !h.present[fs]) return AxisLengths::AsWritten;
    if (std::isfinite(base) && std::isfinite(step) && step != 0.0) return AxisLengths::Convert;
    return AxisLengths::Unusable;
}

// The range box on one axis, in node units: the header's range fields
// turned into node units (AxisUnits; with base 0 and step 1 they stay as
// written, and a negative step swaps the two ends), each end that is
// missing, unusable or not finite in single precision replaced by the node
// box's (half a step beyond the outer nodes).  Values that are not finite
// must not reach the frame's arithmetic, which turns coordinates into
// pixels.
void AxisRange(const KvxSegmentHeader &h, int axis, int nodes, double &lo, double &hi) {
    const int fmin = H::F_XMIN + axis, fmax = H::F_XMAX + axis;
    lo = h.*header_fields[fmin].real;
    hi = h.*header_fields[fmax].real;
    bool has_lo = h.present[fmin], has_hi = h.present[fmax];
    double base, step;
    switch (AxisUnits(h, axis, base, step)) {
        case AxisLengths::Convert:
            lo = (lo - base) / step;
            hi = (hi - base) / step;
            if (step < 0.0) {
                std::swap(lo, hi);
                std::swap(has_lo, has_hi);
            }
            break;
        case AxisLengths::AsWritten:
            break;
        case AxisLengths::Unusable:
            has_lo = has_hi = false;
            break;
    }
    const auto usable = [](double v) {
        return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max();
    };
    if (!has_lo || !usable(lo)) lo = -0.5;
    if (!has_hi || !usable(hi)) hi = nodes - 0.5;
}

// ---------------------------------------------------------------------------
// The data section of a regular file, read on several threads
//
// The rest of the file from the start of the data section is cut into
// ranges, each starting just after a white-space character, so that no
// word crosses from one range to the next.  The threads take the ranges in
// file order; each converts the words of its range into values of its own
// and so learns their count, takes the index of the range's first word
// from the counts of the ranges before it, and copies the values into the
// grid: the file is read once.  What the single-thread reading reports
// (the first word that is not a number, a word too long, data that fall
// short) is found per range and reported in the order that reading would
// have met it.

// A data section is read in ranges when it likely takes at least this many
// bytes (the rest of the file from its start, or fewer when its words are
// fewer than that holds at LIKELY_WORD_BYTES a word), on a thread for every
// this many bytes, on at most MAX_DATA_THREADS; TAMRIN_THREADS sets the
// count within that (SplitThreadCount).
constexpr long long BYTES_PER_DATA_THREAD = 1LL << 20;
// Bytes counted for a word and its white space when the threads are
// counted (a word takes 15 in the converter's lines).
constexpr long long LIKELY_WORD_BYTES = 32;
constexpr int MAX_DATA_THREADS = 16;
// Each thread reads through a window of this many bytes.
constexpr std::size_t DATA_WINDOW = std::size_t{1} << 18;
// The data are cut into ranges of about this many bytes (at least one a
// thread).
constexpr long long DATA_RANGE = 1LL << 18;
// The values of a range's words are kept for up to this many words (a
// range of DATA_RANGE bytes holds at most DATA_RANGE / 2).
constexpr long long RANGE_VALUES = DATA_RANGE / 2 + 1;

// The bytes [begin, end) of a file, read through a window with pread.
class RangeWindow {
  public:
    RangeWindow(int fd, long long begin, long long end, char *buffer)
        : fd_(fd), next_(begin), end_(end), buf_(buffer) {}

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
            const std::size_t room = std::min<long long>(DATA_WINDOW - len_, end_ - next_);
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
void CountWords(int fd, DataRange &range, char *buffer) {
    RangeWindow window(fd, range.begin, range.end, buffer);
    long long words = 0;
    uint64_t before = 1;  // a range starts at a word's start
    for (std::size_t avail; (avail = window.Fill(DATA_WINDOW)) > 0;) {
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
long long ConvertRange(int fd, DataRange &range, char *buffer, long long most, Put put) {
    enum class Next { MORE, STOP, DONE };
    RangeWindow window(fd, range.begin, range.end, buffer);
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

// Converts the words of the range with index below `wanted` into the grid
// block: word w is component w % 3 of node w / 3.  Stops at the first word
// that cannot be read; stores no more than the range's count of words (the
// nodes after them are another range's).  Returns how many words were
// converted.
long long ConvertWords(int fd, DataRange &range, char *buffer, long long wanted, Vec3f *block) {
    const long long w = range.first_word;
    Vec3f *node = block + w / 3;
    int component = static_cast<int>(w % 3);
    long long room = std::min(range.words, wanted - w);
    return ConvertRange(fd, range, buffer, wanted - w, [&](float value) {
        if (room-- <= 0) return;
        (component == 0 ? node->x : component == 1 ? node->y : node->z) = value;
        if (++component == 3) {
            component = 0;
            ++node;
        }
    });
}

// The offset behind the white-space character that ends word k (from 0)
// of the range, a word that ends in white space.
long long OffsetAfterWord(int fd, const DataRange &range, char *buffer, long long k) {
    RangeWindow window(fd, range.begin, range.end, buffer);
    bool in_word = false;
    for (std::size_t avail; (avail = window.Fill(DATA_WINDOW)) > 0;) {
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

// Converts the words of range into values (room for RANGE_VALUES) while
// the index of its first word is not yet known, and makes their count
// known to the ranges after it.  A range whose words do not all fit in
// values, or that holds a word that cannot be read, is only counted, and
// PlaceRange reads it again.
void ReadValues(int fd, DataRange &range, char *buffer, float *values) {
    float *end = values;
    range.first_word = 0;
    const long long got =
        ConvertRange(fd, range, buffer, RANGE_VALUES, [&](float value) { *end++ = value; });
    range.kept = range.stop < 0 && got < RANGE_VALUES ? got : -1;
    if (range.kept >= 0)
        range.words = got;
    else
        CountWords(fd, range, buffer);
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
// word is first, into the grid block: the values kept, of the words
// wanted, are copied, with the first word among them that is not a number
// and where the last one wanted ends when it is in this range; a range
// whose values were not kept is read again by ConvertWords.
void PlaceRange(int fd, DataRange &range, long long first, char *buffer, const float *values,
                long long wanted, Vec3f *block) {
    static_assert(sizeof(Vec3f) == 3 * sizeof(float));
    range.first_word = first;
    range.after.store(first + range.words, std::memory_order_release);
    if (range.kept >= 0 && first < wanted) {
        const long long used = std::min(range.kept, wanted - first);
        std::memcpy(reinterpret_cast<char *>(block) + first * sizeof(float), values,
                    static_cast<std::size_t>(used) * sizeof(float));
        if (range.bad >= used) {
            range.bad = -1;
            range.bad_length = 0;
        } else if (range.bad >= 0) {
            range.bad += first;
        }
        if (used == wanted - first) range.data_end = OffsetAfterWord(fd, range, buffer, used - 1);
        return;
    }
    range.ClearReports();
    if (first >= wanted) return;
    // The range is read a second time: a file changed in between may give
    // other words than were counted, which fails the read.
    const long long converted = ConvertWords(fd, range, buffer, wanted, block);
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

// ---------------------------------------------------------------------------
// KvxSegmentHeader

KvxSegmentHeader::KvxSegmentHeader() = default;

void KvxSegmentHeader::KvxSetFieldValue(const char *key, const char *value) {
    if (key == nullptr || key[0] == '\0') return;
    if (value == nullptr) value = "";
    int f = 0;
    while (f < F_COUNT && std::strcmp(key, header_fields[f].key) != 0) ++f;
    if (f == F_COUNT) {
        NonFatalError("KvxSetFieldValue", class_doc, "vecfile", 266,
                      "Unknown kvx segment header field: %s (skipping)", key);
        return;
    }
    const HeaderField &info = header_fields[f];
    if (f == F_DESC && present[F_DESC]) {
        desc.Append(String(value));
    } else if (info.text != nullptr) {
        this->*info.text = value;
    } else if (info.real != nullptr) {
        this->*info.real = std::strtod(value, nullptr);
    } else {
        this->*info.count = ReadLeadingInt(value);
    }
    present[f] = 1;
}

int KvxSegmentHeader::IsComplete() const {
    for (int f = 0; f < F_COUNT; ++f)
        if (!IsRangeField(f) && !present[f]) return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// KvxFileInput

// What a reader keeps while it reads: the stream's bytes taken in large
// blocks into inbuf and scanned there, and the first data word of the
// current segment that is not a number.
struct KvxFileInput::Impl {
    explicit Impl(KvxFileInput &owner) : reader(owner) {}
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    // Makes at least want bytes available unless the stream ends, and
    // returns how many are.
    std::size_t FillInput(std::size_t want);
    // Hands the bytes read ahead back to the stream when it can seek.
    void GiveBackInput();
    // Reads one data number; component (0, 1, 2) names it in reports.
    int ReadNumber(float &value, int component);
    // The states of NewMesh, and the data section read into a new grid
    // (nullptr when the data fall short).
    // With shape given, the header is copied there at the start of the data
    // section and ReadSegment returns nullptr without reading the data.
    Mesh *ReadSegment(KvxSegmentHeader *shape = nullptr);
    GridVec3f *ReadGrid(const KvxSegmentHeader &header);
    // Bytes of a regular file behind the read position, or -1 if unknown.
    long long RoomLeft() const;
    // How the data section went on several threads.
    struct ParallelRead {
        enum Outcome { Declined, Read, Short } outcome = Declined;
        long long bad = -1;  // the first word that is not a number, or -1
        std::string bad_text;
        long long stop = -1;  // the first word that cannot be read, or -1
        bool too_long = false;
    };
    // Reads the next 3 x total data words of a regular file into block on
    // several threads.  Read: all arrived, and the stream stands behind
    // them; Short: they fall short (stop and too_long say where and how);
    // Declined: the data are too few for threads or the file could not be
    // read so (nothing is consumed, nothing reported).
    ParallelRead ReadDataParallel(Vec3f *block, long long total);
    // The report of a data word of KVX_WORD_LIMIT characters or more.
    void ReportTooLong() const;

    KvxFileInput &reader;
    ReadBuffer inbuf_block;  // made on the first read
    char *inbuf = nullptr;   // its start
    std::size_t inpos = 0, inend = 0;
    int ineof = 0;
    // The first data word of the current segment that is not a number:
    // 0 none, 1 found but not yet reported, 2 reported.
    int bad_word_state = 0;
    int bad_word_component = 0;
    String bad_word;
};

KvxFileInput::KvxFileInput(const char *name, FILE *stream)
    : VectorFieldFileInput(name, stream), impl(new (std::nothrow) Impl(*this)) {
    if (impl == nullptr) NoMemory("KvxFileInput", 140);
}

KvxFileInput::~KvxFileInput() = default;

const char *KvxFileInput::GetFileTypeDescription() const {
    return description;
}

VectorFieldFileInput *KvxFileInput::MakeKvxFileInput(const char *name, FILE *stream) {
    return new (std::nothrow) KvxFileInput(name, stream);
}

int KvxFileInput::IsKvxFile(FILE *stream) {
    static const char signature[] = "#kalvo:rectangularmesh";
    if (stream == nullptr) return 0;
    char line[LINE_PIECE + 1];
    if (std::fgets(line, sizeof line, stream) == nullptr) line[0] = '\0';
    std::size_t matched = 0;
    for (const char *p = line; *p != '\0' && signature[matched] != '\0'; ++p) {
        if (IsWhiteSpace(*p)) continue;
        if (ToLower(*p) != signature[matched]) return 0;
        ++matched;
    }
    return signature[matched] == '\0' ? 1 : 0;
}

std::size_t KvxFileInput::Impl::FillInput(std::size_t want) {
    std::size_t avail = inend - inpos;
    if (avail >= want || ineof) return avail;
    if (reader.infile == nullptr) {
        ineof = 1;
        return avail;
    }
    if (inbuf == nullptr) {
        inbuf_block = ReadBuffer(INPUT_BLOCK);
        inbuf = inbuf_block.get();
        if (inbuf == nullptr) NoMemory("FillInput", 420);
    }
    if (inpos > 0) {
        std::memmove(inbuf, inbuf + inpos, avail);
        inpos = 0;
        inend = avail;
    }
    while (inend < want) {
        std::size_t got = std::fread(inbuf + inend, 1, INPUT_BLOCK - inend, reader.infile);
        if (got == 0) {
            ineof = 1;
            break;
        }
        inend += got;
    }
    return inend - inpos;
}

void KvxFileInput::Impl::GiveBackInput() {
    std::size_t left = inend - inpos;
    if (left == 0) {
        inpos = inend = 0;
        return;
    }
    if (reader.infile != nullptr &&
        std::fseek(reader.infile, -static_cast<long>(left), SEEK_CUR) == 0) {
        inpos = inend = 0;
        ineof = 0;
    }
}

long long KvxFileInput::Impl::RoomLeft() const {
    if (reader.infile == nullptr) return -1;
    struct stat st;
    if (fstat(fileno(reader.infile), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    long long pos = ftello(reader.infile);
    if (pos < 0) return -1;
    long long room =
        static_cast<long long>(st.st_size) - (pos - static_cast<long long>(inend - inpos));
    return room < 0 ? 0 : room;
}

int KvxFileInput::ReadTextLine(String &line) {
    // A line of any length is joined in a standard string, whose growth may
    // run out of memory.
    return ReportingNoMemory("ReadTextLine", class_doc, "vecfile", 436, [&] {
        Impl &in = *impl;
        line = "";
        std::string text;
        for (;;) {
            std::size_t avail = in.FillInput(LINE_PIECE);
            if (avail == 0) return 1;
            const char *piece = in.inbuf + in.inpos;
            std::size_t n = avail < LINE_PIECE ? avail : LINE_PIECE;
            const void *lf = std::memchr(piece, '\n', n);
            if (lf != nullptr) n = static_cast<const char *>(lf) - piece + 1;
            // A piece holding a NUL byte ends there, as a C string would.
            const void *nul = std::memchr(piece, '\0', n);
            text.append(piece, nul != nullptr ? static_cast<const char *>(nul) - piece : n);
            in.inpos += n;
            // Read on only when the piece filled all 1023 places and its last
            // character was not the line end.
            if (n < LINE_PIECE || piece[LINE_PIECE - 1] == '\n' || piece[LINE_PIECE - 1] == '\0')
                break;
        }
        line = text.c_str();
        return 0;
    });
}

void KvxFileInput::SplitTextLine(const String &line, String &key, String &value) {
    ReportingNoMemory("SplitTextLine", class_doc, "vecfile", 462, [&] {
        key = "";
        value = "";
        String copy(line);
        copy.Trim();
        const char *text = copy.GetStr();
        const char *hash = std::strchr(text, '#');
        if (hash == nullptr) return;
        const char *colon = std::strchr(hash + 1, ':');
        if (colon == nullptr) return;
        std::string k = Normalised(std::string_view(hash + 1, colon - hash - 1));
        const char *v = colon + 1;
        while (*v != '\0' && IsWhiteSpace(*v)) ++v;
        key = k.c_str();
        if (k.starts_with("desc")) {
            value = v;
            return;
        }
        const char *comment = std::strstr(v, "##");
        std::size_t n = comment != nullptr ? comment - v : std::strlen(v);
        while (n > 0 && IsWhiteSpace(v[n - 1])) --n;
        std::string_view kept(v, n);
        value = (k == "begin" || k == "end") ? Normalised(kept).c_str() : std::string(kept).c_str();
    });
}

int KvxFileInput::Impl::ReadNumber(float &out, int component) {
    // Skip white space.
    for (;;) {
        if (inpos == inend && (ineof || FillInput(1) == 0)) return 1;
        const std::size_t avail = inend - inpos;
        const std::size_t space = KvxLeadingWhiteSpace(inbuf + inpos, avail);
        inpos += space;
        if (space < avail) break;
    }
    // The word runs to the next white-space character, which must come
    // within the first KVX_WORD_LIMIT characters.
    if (inend - inpos < KVX_WORD_LIMIT && !ineof) FillInput(KVX_WORD_LIMIT);
    const std::size_t avail = inend - inpos;
    const std::size_t limit = avail < KVX_WORD_LIMIT ? avail : KVX_WORD_LIMIT;
    const char *word = inbuf + inpos;
    bool not_a_number = false;
    const std::size_t n = KvxReadWord(word, limit, out, not_a_number);
    if (n == limit) {
        if (limit == KVX_WORD_LIMIT) ReportTooLong();
        return 1;  // too long, or the file ends before the white space
    }
    if (not_a_number && bad_word_state == 0) {
        bad_word = std::string(word, n).c_str();
        bad_word_component = component;
        bad_word_state = 1;
    }
    inpos += n + 1;  // the white space after the word is consumed
    return 0;
}

void KvxFileInput::Impl::ReportTooLong() const {
    NonFatalError("ReadTextData", class_doc, "vecfile", 450,
                  "Bad data in file %s; Single value >%d characters long",
                  EscapedText(reader.filename.GetStr()).c_str(), NUMBER_BUFFER_SIZE);
}

KvxFileInput::Impl::ParallelRead KvxFileInput::Impl::ReadDataParallel(Vec3f *block,
                                                                      long long total) {
    ParallelRead result;
    FILE *f = reader.infile;
    struct stat st;
    if (f == nullptr || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return result;
    const long long pos = ftello(f);
    if (pos < 0) return result;
    const long long begin = pos - static_cast<long long>(inend - inpos), end = st.st_size;
    if (end <= begin) return result;
    // A large section is read in ranges even on one thread: its words are
    // converted in batches there, faster than word by word.  The threads
    // are counted for the bytes that the words wanted are likely to take,
    // when the rest of the file (more segments) holds far more.
    const long long likely = std::min(end - begin, 3 * total * LIKELY_WORD_BYTES);
    const int threads = SplitThreadCount(likely, BYTES_PER_DATA_THREAD, MAX_DATA_THREADS);
    if (threads < 2 && likely < BYTES_PER_DATA_THREAD) return result;
    const int fd = fileno(f);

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
    // The shares: at most DATA_RANGE bytes each, then, with several
    // threads, a quarter of that over the last DATA_RANGE bytes for each
    // thread (or all of the data when it is no more), so that the threads
    // run out of work within a short range of one another.
    const long long bytes = end - begin;
    const long long tail = threads > 1 ? std::min(bytes, threads * DATA_RANGE) : 0;
    const int coarse = static_cast<int>((bytes - tail + DATA_RANGE - 1) / DATA_RANGE);
    const int fine = static_cast<int>(std::max<long long>(threads, tail / (DATA_RANGE / 4)));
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
        buffers.emplace_back(DATA_WINDOW);
        if (!buffers.back()) return result;
        for (int k = 0; k < slots_each; ++k) {
            values.emplace_back(RANGE_VALUES * sizeof(float));
            if (!values.back()) return result;
        }
    }
    const long long wanted = 3 * total;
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
            PlaceRange(fd, ranges[r], first, buffer, kept, wanted, block);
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
            ReadValues(fd, ranges[r], buffer, slots[0]);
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
    // The stream goes on where reading word by word would have left it:
    // behind the white space after the last word, at a word too long, or
    // at the end of the file.
    if (result.stop >= 0) {
        result.outcome = ParallelRead::Short;
        data_end = result.too_long ? stop_offset : end;
    } else {
        result.outcome = ParallelRead::Read;
    }
    inpos = inend = 0;
    ineof = 0;
    if (fseeko(f, data_end, SEEK_SET) != 0) ineof = 1;
    return result;
}

int KvxFileInput::ReadTextData(Vec3f &v) {
    float c[3];
    for (int i = 0; i < 3; ++i)
        if (impl->ReadNumber(c[i], i) != 0) return 1;
    v.Set(c[0], c[1], c[2]);
    return 0;
}

GridVec3f *KvxFileInput::Impl::ReadGrid(const KvxSegmentHeader &h) {
    const int nx = h.xnodes, ny = h.ynodes, nz = h.znodes;

    double lo[3], hi[3];
    const int nodes[3] = {nx, ny, nz};
    for (int a = 0; a < 3; ++a) {
        AxisRange(h, a, nodes[a], lo[a], hi[a]);
    }
    const float x0 = static_cast<float>(lo[0]), y0 = static_cast<float>(lo[1]);
    const float x1 = static_cast<float>(hi[0]), y1 = static_cast<float>(hi[1]);
    const float zmid = static_cast<float>((hi[2] + lo[2]) / 2);
    BoundingBox range(Vec3f(x0, y0, static_cast<float>(lo[2])),
                      Vec3f(x1, y1, static_cast<float>(hi[2])));
    List<Vec3f> boundary;
    boundary.Append(Vec3f(x0, y0, zmid));
    boundary.Append(Vec3f(x0, y1, zmid));
    boundary.Append(Vec3f(x1, y1, zmid));
    boundary.Append(Vec3f(x1, y0, zmid));
    boundary.Append(Vec3f(x0, y0, zmid));

    // The stored values are the file's numbers times this, each product
    // rounded to single precision; the grid keeps the numbers besides.
    const double scale = ValueScale(h);
    const float fscale = static_cast<float>(scale);

    // The node count (saturated far above any int), or -1 for a negative
    // count, which the grid's own allocation reports.  Counts whose data
    // cannot fit in the rest of a regular file are refused before anything
    // is allocated for them.
    long long total = -1;
    if (nx >= 0 && ny >= 0 && nz >= 0) {
        const long long cap = 1LL << 62;
        total = static_cast<long long>(nx) * ny;
        total = (nz != 0 && total > cap / nz) ? cap : total * nz;
    }
    const long long room = RoomLeft();

    // Every way below writes every node of the grid before handing it out
    // (or hands out none), so its nodes are not cleared first.
    auto make_grid = [&]() {
        GridVec3f *g =
            new (std::nothrow) GridVec3f(reader.filename.GetStr(), 0, 0, 0, range, boundary);
        if (g == nullptr) NoMemory("NewMesh", 530);
        std::unique_ptr<GridVec3f> grid(g);
        grid->SetDimensionsUnset(nx, ny, nz);
        grid->SetInfo(InfoOf(h, fscale));
        return grid;
    };
    // The grid of the file's numbers, its node values scaled (the new
    // block's pages first touched on several threads for a large grid).
    auto scaled = [&](std::unique_ptr<GridVec3f> grid) {
        if (fscale == 1.0f || total <= 0) return grid.release();
        grid->KeepFileValues();
        constexpr long long BYTES_PER_THREAD = 4 << 20;
        const int threads = SplitThreadCount(total * static_cast<long long>(sizeof(Vec3f)),
                                             BYTES_PER_THREAD, MAX_DATA_THREADS);
        GridVec3f *g = grid.get();
        RunOnThreads(threads, [=](int t) {
            g->ScaleNodeValues(fscale, total * t / threads, total * (t + 1) / threads);
        });
        return grid.release();
    };
    auto note_bad_word = [&](long long n) {
        if (bad_word_state != 1) return;
        bad_word_state = 2;
        long long row = nx > 0 ? n / nx : 0;
        NonFatalError("NewMesh", class_doc, "vecfile", 552,
                      "Bad data in file %s; \"%s\" at node (%lld, %lld, %lld), component %c, "
                      "is not a number (read as 0)",
                      EscapedText(reader.filename.GetStr()).c_str(),
                      EscapedText(std::string_view(bad_word.GetStr()).substr(0, 80)).c_str(),
                      nx > 0 ? n % nx : 0, ny > 0 ? row % ny : 0, ny > 0 ? row / ny : 0,
                      static_cast<char>('x' + bad_word_component));
    };

    // Reads `count` node values, as the file gives them, handing each to
    // store(n, v); false when the data fall short.
    auto read_nodes = [&](auto store, long long count) {
        for (long long n = 0; n < count; ++n) {
            Vec3f v;
            if (reader.ReadTextData(v) != 0) return false;
            note_bad_word(n);
            store(n, v);
        }
        return true;
    };

    // Counts whose data cannot be in the rest of a regular file, and counts
    // beyond any grid: nothing is allocated for them.  The words that are
    // there are read and dropped, as the plain reading of a stream reads
    // them, so that a file gives the reports a pipe of the same bytes gives
    // (a word that is not a number, a word too long, then the data's
    // premature end).  A count beyond any grid whose data all came (a
    // stream can bring any amount; more than a grid holds are not waited
    // for) ends with the grid's own refusal.
    constexpr long long MOST_NODES = std::numeric_limits<int>::max();
    const bool cannot_hold = total >= 0 && room >= 0 && total > room / MIN_NODE_TEXT;
    if (cannot_hold || total > MOST_NODES) {
        if (!read_nodes([](long long, const Vec3f &) {}, std::min(total, MOST_NODES + 1)))
            return nullptr;
        return make_grid().release();
    }

    if (room >= 0 || total < 0) {
        // A regular file that can hold the data, or a count the grid will
        // refuse: read straight into the grid.
        std::unique_ptr<GridVec3f> grid = make_grid();
        Vec3f *block = grid->GetNodeBlock();
        if (total > 0 && room >= 0) {
            AdviseHugePages(block, sizeof(Vec3f) * static_cast<std::size_t>(total));
            const ParallelRead got = ReadDataParallel(block, total);
            if (got.outcome != ParallelRead::Declined) {
                // The reports the word-by-word reading gives, in its order:
                // a word that is not a number once its node is complete,
                // then a word too long.
                if (got.bad >= 0) {
                    bad_word = got.bad_text.c_str();
                    bad_word_component = static_cast<int>(got.bad % 3);
                    bad_word_state = 1;
                    const long long node = got.bad / 3;
                    if (got.stop < 0 || got.stop > 3 * node + 2) note_bad_word(node);
                }
                if (got.outcome == ParallelRead::Read) return scaled(std::move(grid));
                if (got.too_long) ReportTooLong();
                return nullptr;
            }
        }
        if (!read_nodes([&](long long n, const Vec3f &v) { block[n] = v; }, total)) return nullptr;
        return scaled(std::move(grid));
    }

    // A stream whose size is unknown: gather the vectors first, so that
    // counts the stream does not back end with the report of short data
    // rather than with a grid of the promised size that memory may refuse.
    std::vector<Vec3f> values;
    if (!read_nodes([&](long long, const Vec3f &v) { values.push_back(v); }, total)) return nullptr;
    std::unique_ptr<GridVec3f> grid = make_grid();
    if (total > 0) std::memcpy(grid->GetNodeBlock(), values.data(), values.size() * sizeof(Vec3f));
    return scaled(std::move(grid));
}

Mesh *KvxFileInput::Impl::ReadSegment(KvxSegmentHeader *shape) {
    enum class State { SeekHeader, Header, SeekData, SeekEnd };
    State state = State::SeekHeader;
    std::unique_ptr<KvxSegmentHeader> header;
    std::unique_ptr<GridVec3f> grid;
    String line, key, value;
    // The values of the header's "desc" lines, joined here and handed to
    // the header once at its end mark: joining them line by line would
    // copy the growing text again for every line.
    std::string desc;
    bool desc_seen = false;
    // The name as the reports show it.
    const std::string escaped_name = EscapedText(reader.filename.GetStr());
    const char *name = escaped_name.c_str();
    for (;;) {
        if (reader.ReadTextLine(line) != 0) {
            switch (state) {
                case State::SeekHeader:
                    NonFatalError("NewMesh", class_doc, "vecfile", 476,
                                  "Premature EOF in file %s (no segment header found)", name);
                    return NewEmptyMesh();
                case State::Header:
                    NonFatalError("NewMesh", class_doc, "vecfile", 490,
                                  "Premature EOF in file %s (missing segment header end mark)",
                                  name);
                    return NewEmptyMesh();
                case State::SeekData:
                    NonFatalError("NewMesh", class_doc, "vecfile", 508,
                                  "Premature EOF in file %s (no data section found)", name);
                    return NewEmptyMesh();
                case State::SeekEnd:
                    NonFatalError("NewMesh", class_doc, "vecfile", 560,
                                  "Premature EOF in file %s (no segment end marker)", name);
                    return grid.release();
            }
        }
        SplitTextLine(line, key, value);
        switch (state) {
            case State::SeekHeader:
                if (Equal(key, "begin") && Equal(value, "header")) {
                    header.reset(new (std::nothrow) KvxSegmentHeader);
                    if (header == nullptr) NoMemory("NewMesh", 484);
                    state = State::Header;
                }
                break;
            case State::Header:
                if (Equal(key, "end") && Equal(value, "header")) {
                    if (desc_seen) header->KvxSetFieldValue("desc", desc.c_str());
                    if (!header->IsComplete()) {
                        NonFatalError("NewMesh", class_doc, "vecfile", 500,
                                      "Incomplete segment header in file %s; Skipping", name);
                        return NewEmptyMesh();
                    }
                    state = State::SeekData;
                } else if (Equal(key, "desc")) {
                    desc += value.GetStr();
                    desc_seen = true;
                } else if (key.GetStr()[0] != '\0') {
                    header->KvxSetFieldValue(key.GetStr(), value.GetStr());
                }
                break;
            case State::SeekData:
                if (Equal(key, "begin") && Equal(value, "datatext")) {
                    if (shape != nullptr) {
                        *shape = *header;
                        return nullptr;
                    }
                    grid.reset(ReadGrid(*header));
                    if (grid == nullptr) {
                        NonFatalError("NewMesh", class_doc, "vecfile", 548,
                                      "Premature EOF in file %s in data section", name);
                        return NewEmptyMesh();
                    }
                    state = State::SeekEnd;
                }
                break;
            case State::SeekEnd:
                if (Equal(key, "end") && Equal(value, "segment")) return grid.release();
                break;
        }
    }
}

int KvxFileInput::ReadShape(int &nx, int &ny, int &nz, FieldInfo &info) {
    impl->bad_word_state = 0;
    KvxSegmentHeader header;
    std::unique_ptr<Mesh> failed(impl->ReadSegment(&header));
    impl->GiveBackInput();
    // A segment that ended before its data gave an EmptyMesh after a report.
    if (failed) return 1;
    nx = header.xnodes;
    ny = header.ynodes;
    nz = header.znodes;
    info = InfoOf(header, static_cast<float>(ValueScale(header)));
    return 0;
}

Mesh *KvxFileInput::NewMesh() {
    impl->bad_word_state = 0;
    // The data of a stream of unknown size are gathered in a standard
    // vector, which may run out of memory.
    Mesh *mesh = ReportingNoMemory("NewMesh", class_doc, "vecfile", 530,
                                   [&] { return impl->ReadSegment(); });
    impl->GiveBackInput();
    return mesh;
}

}  // namespace tamrin
