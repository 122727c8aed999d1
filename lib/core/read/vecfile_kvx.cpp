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
// threads where there are CPUs for them (kvxranges.h), with the same
// values, the same reports in the same order and the same position of the
// stream afterwards as reading word by word.  Pipes and small files are
// read word by word.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "read/kvxranges.h"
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
    // Reads the next 3 x total data words of a regular file into block in
    // ranges (kvxranges.h), the stream moved behind them as reading word by
    // word would have left it; Declined when the data are too few for that
    // or the file could not be read so (nothing consumed, nothing
    // reported).
    KvxRangeRead ReadDataParallel(Vec3f *block, long long total);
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

KvxRangeRead KvxFileInput::Impl::ReadDataParallel(Vec3f *block, long long total) {
    static_assert(sizeof(Vec3f) == 3 * sizeof(float));
    FILE *f = reader.infile;
    struct stat st;
    if (f == nullptr || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const long long pos = ftello(f);
    if (pos < 0) return {};
    const long long begin = pos - static_cast<long long>(inend - inpos), end = st.st_size;
    KvxRangePlan plan;
    if (!KvxRangePlanFor(end - begin, 3 * total, plan)) return {};
    KvxRangeRead got =
        ReadKvxRanges(fileno(f), begin, end, 3 * total, reinterpret_cast<float *>(block), plan);
    if (got.outcome == KvxRangeRead::Declined) return got;
    inpos = inend = 0;
    ineof = 0;
    if (fseeko(f, got.resume, SEEK_SET) != 0) ineof = 1;
    return got;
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
        grid->SetDimensionsUnset(nx, ny, nz, reader.loan_);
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
                                             BYTES_PER_THREAD, KVX_RANGE_MAX_THREADS);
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
            const KvxRangeRead got = ReadDataParallel(block, total);
            if (got.outcome != KvxRangeRead::Declined) {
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
                if (got.outcome == KvxRangeRead::Read) return scaled(std::move(grid));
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
