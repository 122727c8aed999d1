// vtkxmlread.cpp - the reader of VTK XML image data (.vti) and rectilinear
// grid (.vtr) files.
//
// The XML is parsed by expat.  The appended-data section is not XML (raw
// bytes may follow its "_"), so expat sees the document up to that section's
// start tag and the two closing tags; the section's bytes are taken from the
// file where the arrays' offsets point.  One piece is read.  Its field is
// the first array of three components among the piece's point data and cell
// data, in document order, or the array the request names.  The arrays may
// be ASCII, base64 inline or appended raw or base64, with 32- or 64-bit
// size headers, zlib-compressed or not, of 32- or 64-bit floats in either
// byte order.  Cell data place the nodes at the cell centres.  A
// rectilinear grid is taken only when its coordinates are evenly spaced
// within single-precision rounding.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>
#include <bit>

#include "read/arrayread.h"
#include "read/formatlibs.h"
#include "read/otherformats.h"
#include "read/vtkxmlparse.h"

#include <tamrin/cpus.h>
#include <tamrin/fieldwrite.h>

#include "support/threadrun.h"

namespace tamrin {

namespace {

// The first bytes the type test looks at for the root element's start.
constexpr std::size_t TEST_BYTES = 2048;
// The bytes read before the XML is parsed; an appended array lying wholly
// beyond them is read from the file straight into its grid.
constexpr std::size_t HEAD_BYTES = std::size_t{1} << 20;

// The root element's type attribute, or "" when the first bytes hold no
// VTKFile start tag.
std::string RootType(FILE *stream) {
    char buf[TEST_BYTES + 1];
    const std::size_t got = std::fread(buf, 1, TEST_BYTES, stream);
    buf[got] = '\0';
    const std::string_view text(buf, got);
    const std::size_t root = text.find("<VTKFile");
    if (root == std::string_view::npos) return "";
    const std::size_t close = text.find('>', root);
    const std::string_view tag =
        text.substr(root, close == std::string_view::npos ? text.npos : close - root);
    for (std::size_t at = tag.find("type"); at != std::string_view::npos;
         at = tag.find("type", at + 1)) {
        // The attribute itself, not the end of header_type.
        if (at == 0 || !IsWhiteSpace(static_cast<unsigned char>(tag[at - 1]))) continue;
        std::size_t p = at + 4;
        while (p < tag.size() && IsWhiteSpace(static_cast<unsigned char>(tag[p]))) ++p;
        if (p >= tag.size() || tag[p] != '=') continue;
        ++p;
        while (p < tag.size() && IsWhiteSpace(static_cast<unsigned char>(tag[p]))) ++p;
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) continue;
        const std::size_t end = tag.find(tag[p], p + 1);
        if (end == std::string_view::npos) return "";
        return std::string(tag.substr(p + 1, end - p - 1));
    }
    return "";
}

// ---------------------------------------------------------------------------
// The bytes of one binary array: raw bytes of the file or base64 text.

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // The next n bytes, or nullptr when fewer are left (or the text holds a
    // character outside base64).  The bytes stay valid until the next call.
    virtual const unsigned char *Take(std::size_t n) = 0;
    // At least the number of bytes that are left.
    virtual std::size_t MaxLeft() const = 0;
};

class RawSource : public ByteSource {
  public:
    RawSource(const unsigned char *p, std::size_t n) : p_(p), left_(n) {}
    const unsigned char *Take(std::size_t n) override {
        if (n > left_) return nullptr;
        const unsigned char *at = p_;
        p_ += n;
        left_ -= n;
        return at;
    }
    std::size_t MaxLeft() const override { return left_; }

  private:
    const unsigned char *p_;
    std::size_t left_;
};

// Base64 text, white space skipped.  A '=' ends a group early and the
// decoding goes on after it, so that parts encoded one after the other
// (VTK's size header, then its data) read as one run of bytes.
class Base64Source : public ByteSource {
  public:
    // Decodes into out, which outlives the source.
    Base64Source(const char *p, const char *end, std::vector<unsigned char> &out)
        : p_(p), end_(end), out_(out) {}
    const unsigned char *Take(std::size_t n) override {
        if (n > MaxLeft()) return nullptr;
        out_.resize(n);
        unsigned char *dst = out_.data();
        std::size_t done = 0;
        while (done < n && carry_used_ < carry_n_) dst[done++] = carry_[carry_used_++];
        // Whole groups straight into the output while no white space or
        // padding comes.
        while (n - done >= 3 && end_ - p_ >= 4) {
            const int a = Value(p_[0]), b = Value(p_[1]), c = Value(p_[2]), d = Value(p_[3]);
            if ((a | b | c | d) < 0) break;
            const uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
            dst[done] = static_cast<unsigned char>(v >> 16);
            dst[done + 1] = static_cast<unsigned char>(v >> 8);
            dst[done + 2] = static_cast<unsigned char>(v);
            done += 3;
            p_ += 4;
        }
        while (done < n) {
            if (!NextGroup()) return nullptr;
            while (done < n && carry_used_ < carry_n_) dst[done++] = carry_[carry_used_++];
        }
        return dst;
    }
    std::size_t MaxLeft() const override {
        return static_cast<std::size_t>(end_ - p_) / 4 * 3 + 3 + (carry_n_ - carry_used_);
    }

  private:
    // The value of a base64 character, or -1.
    static int Value(char ch) { return TABLE[static_cast<unsigned char>(ch)]; }
    static constexpr std::array<signed char, 256> TABLE = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 26; ++i) {
            t['A' + i] = static_cast<signed char>(i);
            t['a' + i] = static_cast<signed char>(26 + i);
        }
        for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<signed char>(52 + i);
        t['+'] = 62;
        t['/'] = 63;
        return t;
    }();
    // Decodes the next group of four characters into the carry; false at
    // the end of the text or on a character outside base64.
    bool NextGroup() {
        int v[4], got = 0, pad = 0;
        while (got < 4 && p_ < end_) {
            const char c = *p_++;
            if (IsWhiteSpace(static_cast<unsigned char>(c))) continue;
            if (c == '=') {
                if (got < 2) return false;
                v[got++] = 0;
                ++pad;
                continue;
            }
            const int x = Value(c);
            if (x < 0 || pad > 0) return false;
            v[got++] = x;
        }
        if (got < 4) return false;
        const uint32_t w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        carry_[0] = static_cast<unsigned char>(w >> 16);
        carry_[1] = static_cast<unsigned char>(w >> 8);
        carry_[2] = static_cast<unsigned char>(w);
        carry_n_ = 3 - pad;
        carry_used_ = 0;
        return true;
    }

    const char *p_, *end_;
    unsigned char carry_[3] = {};
    int carry_n_ = 0, carry_used_ = 0;
    std::vector<unsigned char> &out_;
};

// ---------------------------------------------------------------------------
// The reader.

class VtkXmlFileInput : public ArrayFileInput {
  public:
    VtkXmlFileInput(const char *name, FILE *stream, const char *desc)
        : ArrayFileInput(name, stream), description_(desc) {}
    const char *GetFileTypeDescription() const override { return description_; }
    Mesh *NewMesh() override;

  private:
    // The array's values as elements of its type in the file's byte order:
    // a pointer into the file or into storage; empty cause on success.
    std::string ArrayBytes(const VtkXmlArray &a, std::size_t count, const unsigned char *&bytes);
    std::string BinaryBytes(ByteSource &src, std::size_t want, const unsigned char *&bytes);
    // ArrayBytes of an appended raw array while the file is not all in
    // memory: the array's bytes read from the file, as its header gives
    // them, into region_.
    std::string RegionBytes(const VtkXmlArray &a, std::size_t want, const unsigned char *&bytes);
    // The bytes of a size header word (4 or 8, header_type) and the word
    // at p, in the document's byte order.
    std::size_t HeaderWordSize() const { return doc_.header64 ? 8 : 4; }
    uint64_t HeaderWord(const unsigned char *p) const {
        const std::size_t hsize = HeaderWordSize();
        uint64_t v = 0;
        for (std::size_t i = 0; i < hsize; ++i)
            v = (v << 8) | p[doc_.big_endian ? i : hsize - 1 - i];
        return v;
    }
    std::string AsciiValues(const VtkXmlArray &a, std::size_t count, const unsigned char *&bytes);
    std::string AxisOfCoordinates(const VtkXmlArray &a, long long n, double &base, double &step);
    std::string UnitText(const VtkXmlArray &a, std::string &unit);

    const char *description_;
    FileBytes file_;
    VtkXmlDocument doc_;
    // Where the inflated values of the field go: into its grid when they
    // are the grid's bytes as they stand (32-bit floats in the machine's
    // order), made once the blocks' sizes are checked; else storage_.
    unsigned char *Destination(std::size_t want);

    // The values decoded or inflated; the bytes base64 text decodes to.
    std::vector<unsigned char> storage_, decoded_, region_;
    // The grid the field's values go straight into, when direct_ is set:
    // its node counts and information.
    bool direct_ = false;
    long long direct_nodes_[3] = {0, 0, 0};
    FieldInfo direct_info_;
    std::unique_ptr<GridVec3f> grid_;
};

unsigned char *VtkXmlFileInput::Destination(std::size_t want) {
    if (direct_) {
        grid_ = NewArrayGrid(filename.GetStr(), direct_nodes_, direct_info_, loan_);
        return reinterpret_cast<unsigned char *>(grid_->GetNodeBlock());
    }
    storage_.resize(want);
    return storage_.data();
}

std::string VtkXmlFileInput::BinaryBytes(ByteSource &src, std::size_t want,
                                         const unsigned char *&bytes) {
    const std::size_t hsize = HeaderWordSize();
    if (!doc_.compressed) {
        const unsigned char *h = src.Take(hsize);
        if (h == nullptr) return "the data end before the array's size";
        const uint64_t n = HeaderWord(h);
        if (n != want)
            return "the array holds " + std::to_string(n) + " bytes, its extent needs " +
                   std::to_string(want);
        bytes = src.Take(want);
        if (bytes == nullptr)
            return "the data end before the array's " + std::to_string(n) + " bytes";
        return "";
    }
    std::string no_zlib;
    if (Zlib(no_zlib) == nullptr) return "the compressed array " + no_zlib;
    const unsigned char *h = src.Take(3 * hsize);
    if (h == nullptr) return "the data end before the compressed array's header";
    const uint64_t blocks = HeaderWord(h), block = HeaderWord(h + hsize),
                   last_raw = HeaderWord(h + 2 * hsize);
    if (blocks > src.MaxLeft() / hsize)
        return "the compressed array claims " + std::to_string(blocks) +
               " blocks, more than the file holds";
    const uint64_t last = last_raw == 0 ? block : last_raw;
    if (blocks == 0 ? want != 0
                    : (last > block || block == 0 ||
                       (blocks - 1) > (std::numeric_limits<uint64_t>::max() - last) / block ||
                       (blocks - 1) * block + last != want))
        return "the compressed blocks hold " +
               (blocks == 0
                    ? std::string("nothing")
                    : std::to_string(blocks) + " blocks of " + std::to_string(block) + " bytes") +
               ", the extent needs " + std::to_string(want) + " bytes";
    const unsigned char *sizes_at = src.Take(static_cast<std::size_t>(blocks) * hsize);
    if (sizes_at == nullptr) return "the data end in the compressed array's header";
    std::vector<uint64_t> sizes(static_cast<std::size_t>(blocks));
    uint64_t packed = 0;
    for (std::size_t b = 0; b < sizes.size(); ++b) {
        sizes[b] = HeaderWord(sizes_at + b * hsize);
        if (sizes[b] > src.MaxLeft() || packed + sizes[b] > src.MaxLeft())
            return "compressed block " + std::to_string(b) + " goes past the end of the data";
        packed += sizes[b];
        const uint64_t raw = b + 1 == sizes.size() ? last : block;
        if (raw > MAX_INFLATE_RATIO * sizes[b] + 64)
            return "compressed block " + std::to_string(b) + " of " + std::to_string(sizes[b]) +
                   " bytes cannot inflate to " + std::to_string(raw);
    }
    // The blocks' packed bytes, one after the other, then their
    // inflation, a share of the blocks a thread.
    const unsigned char *all = src.Take(static_cast<std::size_t>(packed));
    if (all == nullptr) return "the data end in the compressed blocks";
    std::vector<std::size_t> packed_at(sizes.size());
    for (std::size_t b = 1; b < sizes.size(); ++b)
        packed_at[b] = packed_at[b - 1] + static_cast<std::size_t>(sizes[b - 1]);
    unsigned char *out = Destination(want);
    const int threads = SplitThreadCount(static_cast<long long>(want), 1 << 20,
                                         static_cast<int>(std::min<std::size_t>(sizes.size(), 64)));
    std::vector<std::string> why(sizes.size());
    RunOnThreads(threads, [&](int t) {
        for (std::size_t b = static_cast<std::size_t>(t); b < sizes.size();
             b += static_cast<std::size_t>(threads)) {
            const std::size_t raw = b + 1 == sizes.size() ? last : block;
            why[b] = Inflate(all + packed_at[b], static_cast<std::size_t>(sizes[b]),
                             out + b * block, raw, false);
        }
    });
    for (std::size_t b = 0; b < sizes.size(); ++b)
        if (!why[b].empty()) return "compressed block " + std::to_string(b) + ": " + why[b];
    bytes = out;
    return "";
}

std::string VtkXmlFileInput::AsciiValues(const VtkXmlArray &a, std::size_t count,
                                         const unsigned char *&bytes) {
    const std::string_view text = a.text;
    // Each value takes a character and a separator at least.
    if (count > text.size() / 2 + 1)
        return "the ASCII array " + a.name + " holds fewer than its " + std::to_string(count) +
               " values";
    const std::size_t size = ScalarSize(a.type);
    storage_.resize(count * size);
    const char *p = text.data(), *end = p + text.size();
    for (std::size_t n = 0; n < count; ++n) {
        while (p < end && IsWhiteSpace(static_cast<unsigned char>(*p))) ++p;
        std::from_chars_result r;
        if (a.type == ScalarType::Float32) {
            float v;
            r = std::from_chars(p, end, v);
            std::memcpy(storage_.data() + n * 4, &v, 4);
        } else {
            double v;
            r = std::from_chars(p, end, v);
            std::memcpy(storage_.data() + n * 8, &v, 8);
        }
        if (r.ec == std::errc::result_out_of_range) {
            // Beyond the type's range: the infinity of the sign.
            const bool minus = *p == '-';
            const double inf = minus ? -HUGE_VAL : HUGE_VAL;
            const float finf = static_cast<float>(inf);
            if (a.type == ScalarType::Float32)
                std::memcpy(storage_.data() + n * 4, &finf, 4);
            else
                std::memcpy(storage_.data() + n * 8, &inf, 8);
        } else if (r.ec != std::errc()) {
            if (p == end)
                return "the ASCII array " + a.name + " ends after " + std::to_string(n) +
                       " of its " + std::to_string(count) + " values";
            const std::size_t len = std::min<std::size_t>(
                40, static_cast<std::size_t>(std::find_if(p, end,
                                                          [](char c) {
                                                              return IsWhiteSpace(
                                                                  static_cast<unsigned char>(c));
                                                          }) -
                                             p));
            return "\"" + std::string(p, len) + "\" in the ASCII array " + a.name +
                   " is not a number";
        }
        p = r.ptr;
        if (p < end && !IsWhiteSpace(static_cast<unsigned char>(*p)))
            return "value " + std::to_string(n) + " of the ASCII array " + a.name +
                   " is not a number";
    }
    // The values were stored in the machine's order.
    bytes = storage_.data();
    return "";
}

std::string VtkXmlFileInput::RegionBytes(const VtkXmlArray &a, std::size_t want,
                                         const unsigned char *&bytes) {
    const std::size_t hsize = HeaderWordSize();
    const std::size_t at = doc_.appended_start + static_cast<std::size_t>(a.offset);
    if (at >= file_.size()) return "appended array " + a.name + " starts past the end of the file";
    const std::size_t left = file_.size() - at;
    std::string why;
    // The header's words, then the whole region they say the array takes.
    std::size_t head = doc_.compressed ? 3 * hsize : hsize;
    region_.resize(std::min(head, left));
    if (left < head || !file_.ReadAt(at, head, region_.data(), why))
        return "the data end before the array's header";
    uint64_t total = 0;
    if (doc_.compressed) {
        const uint64_t blocks = HeaderWord(region_.data());
        if (blocks > left / hsize)
            return "the compressed array claims " + std::to_string(blocks) +
                   " blocks, more than the file holds";
        head += static_cast<std::size_t>(blocks) * hsize;
        if (head > left) return "the data end in the compressed array's header";
        region_.resize(head);
        if (!file_.ReadAt(at, head, region_.data(), why))
            return "the data end in the compressed array's header";
        for (uint64_t b = 0; b < blocks; ++b) total += HeaderWord(region_.data() + (3 + b) * hsize);
    } else {
        total = HeaderWord(region_.data());
    }
    // A region past the file's end is left to BinaryBytes to name.
    total = std::min<uint64_t>(total, left - head);
    region_.resize(head + static_cast<std::size_t>(total));
    if (!file_.ReadAt(at, region_.size(), region_.data(), why))
        return "cannot be read (" + why + ")";
    RawSource src(region_.data(), region_.size());
    return BinaryBytes(src, want, bytes);
}

std::string VtkXmlFileInput::ArrayBytes(const VtkXmlArray &a, std::size_t count,
                                        const unsigned char *&bytes) {
    const std::size_t size = ScalarSize(a.type);
    const std::size_t want = count * size;
    std::string why;
    if (a.format == "appended" && !doc_.appended_base64 && !file_.IsComplete() &&
        doc_.has_appended && a.offset >= 0)
        return RegionBytes(a, want, bytes);
    if (a.format == "appended" && !file_.Complete(why)) return "cannot be read (" + why + ")";
    if (a.format == "ascii") return AsciiValues(a, count, bytes);
    if (a.format == "binary") {
        Base64Source src(a.text.data(), a.text.data() + a.text.size(), decoded_);
        return BinaryBytes(src, want, bytes);
    }
    if (a.format != "appended")
        return "array " + a.name + " has the unknown format \"" + a.format + "\"";
    if (!doc_.has_appended)
        return "array " + a.name + " is appended, but the file has no appended data";
    if (a.offset < 0) return "appended array " + a.name + " has no offset";
    const std::size_t start = doc_.appended_start;
    const std::size_t left = file_.size() - start;
    if (static_cast<unsigned long long>(a.offset) >= left)
        return "appended array " + a.name + " starts past the end of the file";
    const unsigned char *at = file_.data() + start + a.offset;
    if (doc_.appended_base64) {
        Base64Source src(reinterpret_cast<const char *>(at),
                         reinterpret_cast<const char *>(file_.data() + file_.size()), decoded_);
        return BinaryBytes(src, want, bytes);
    }
    RawSource src(at, left - static_cast<std::size_t>(a.offset));
    return BinaryBytes(src, want, bytes);
}

// Reads the values of a one-component coordinate array into doubles.
std::string VtkXmlFileInput::AxisOfCoordinates(const VtkXmlArray &a, long long n, double &base,
                                               double &step) {
    if (a.components != 1)
        return "coordinate array " + a.name + " has " + std::to_string(a.components) +
               " components";
    const unsigned char *bytes = nullptr;
    std::string why = ArrayBytes(a, static_cast<std::size_t>(n), bytes);
    if (!why.empty()) return why;
    const bool ascii = a.format == "ascii";
    const bool swap = !ascii && doc_.big_endian;
    const auto value = [&](long long i) -> double {
        if (a.type == ScalarType::Float32)
            return LoadElement<ScalarType::Float32>(bytes + i * 4, swap);
        return LoadElement<ScalarType::Float64>(bytes + i * 8, swap);
    };
    base = value(0);
    step = n > 1 ? (value(n - 1) - base) / static_cast<double>(n - 1) : 1.0;
    if (!std::isfinite(base) || !std::isfinite(step))
        return "coordinate array " + a.name + " holds a value that is not finite";
    // Single-precision rounding of the largest coordinate, twice over.
    const double scale = std::max(std::fabs(base), std::fabs(value(n - 1)));
    const double tolerance = 2.0 * scale * std::numeric_limits<float>::epsilon();
    for (long long i = 1; i + 1 < n; ++i) {
        const double want = base + static_cast<double>(i) * step;
        if (std::fabs(value(i) - want) > tolerance)
            return "the coordinates of " + a.name + " are not evenly spaced (point " +
                   std::to_string(i) + " at " + ShortestNumber(value(i)) + ", not " +
                   ShortestNumber(want) + "); only uniform rectilinear grids are read";
    }
    return "";
}

// The text of a string array of field data (its first string).
std::string VtkXmlFileInput::UnitText(const VtkXmlArray &a, std::string &unit) {
    unit.clear();
    if (a.format == "ascii") {
        // Character codes, the strings ended by 0.
        const char *p = a.text.data(), *end = p + a.text.size();
        while (p < end && unit.size() < 256) {
            while (p < end && IsWhiteSpace(static_cast<unsigned char>(*p))) ++p;
            unsigned code = 0;
            const auto r = std::from_chars(p, end, code);
            if (r.ec != std::errc() || code == 0 || code > 255) break;
            unit += static_cast<char>(code);
            p = r.ptr;
        }
        return "";
    }
    // A binary string array is its bytes behind the size header.
    const std::size_t hsize = HeaderWordSize();
    if (doc_.compressed) return "";  // a unit is not worth inflating
    std::unique_ptr<ByteSource> src;
    if (a.format == "binary") {
        src =
            std::make_unique<Base64Source>(a.text.data(), a.text.data() + a.text.size(), decoded_);
    } else if (std::string why; a.format == "appended" && !file_.Complete(why)) {
        return "";
    } else if (a.format == "appended" && doc_.has_appended && a.offset >= 0 &&
               static_cast<std::size_t>(a.offset) < file_.size() - doc_.appended_start) {
        const unsigned char *at = file_.data() + doc_.appended_start + a.offset;
        const std::size_t left = file_.size() - doc_.appended_start - a.offset;
        if (doc_.appended_base64) {
            src = std::make_unique<Base64Source>(
                reinterpret_cast<const char *>(at),
                reinterpret_cast<const char *>(file_.data() + file_.size()), decoded_);
        } else {
            src = std::make_unique<RawSource>(at, left);
        }
    } else {
        return "";
    }
    const unsigned char *h = src->Take(hsize);
    if (h == nullptr) return "";
    const uint64_t n = std::min<uint64_t>(HeaderWord(h), 256);
    const unsigned char *s = src->Take(static_cast<std::size_t>(n));
    if (s == nullptr) return "";
    for (uint64_t i = 0; i < n && s[i] != 0; ++i) unit += static_cast<char>(s[i]);
    return "";
}

Mesh *VtkXmlFileInput::NewMesh() {
    std::string why;
    if (!LoadFile(file_, why, HEAD_BYTES)) return Refuse(why);
    // The XML must be in memory up to the appended data's "_", or whole.
    const std::size_t tag = file_.text().find("<AppendedData");
    const std::size_t mark = tag == std::string_view::npos ? tag : file_.text().find('_', tag);
    if ((mark == std::string_view::npos || mark + 1 >= file_.loaded()) && !file_.Complete(why))
        return Refuse("cannot be read (" + why + ")");
    why = ParseVtkXml(file_.text(), doc_);
    if (!why.empty()) return Refuse(why);
    const bool rectilinear = doc_.type == "RectilinearGrid";
    if (!rectilinear && doc_.type != "ImageData")
        return Refuse("a VTK XML file of type " + doc_.type.substr(0, 40) +
                      " is not image data or a rectilinear grid");

    // The nodes of the piece, along each axis.
    long long points[3];
    for (int a = 0; a < 3; ++a) points[a] = doc_.extent[2 * a + 1] - doc_.extent[2 * a] + 1;

    // The array: the first of three components, or the one named.
    const VtkXmlArray *chosen = nullptr;
    for (const VtkXmlArray &a : doc_.arrays) {
        if (a.where != VtkXmlArray::POINT && a.where != VtkXmlArray::CELL) continue;
        if (request.array.empty() ? a.components == 3 : a.name == request.array) {
            chosen = &a;
            break;
        }
    }
    if (chosen == nullptr) {
        std::string names;
        for (const VtkXmlArray &a : doc_.arrays) {
            if (a.where != VtkXmlArray::POINT && a.where != VtkXmlArray::CELL) continue;
            names += (names.empty() ? "" : ", ") + a.name + " (" + std::to_string(a.components) +
                     (a.components == 1 ? " component)" : " components)");
        }
        if (names.empty()) names = "none";
        return Refuse(request.array.empty()
                          ? "no point or cell data array of 3 components (arrays: " + names + ")"
                          : "no point or cell data array named " + request.array +
                                " (arrays: " + names + ")");
    }
    if (chosen->components != 3)
        return Refuse("array " + chosen->name + " has " + std::to_string(chosen->components) +
                      " components, not 3");
    if (!chosen->known_type)
        return Refuse("array " + chosen->name + " has the data type " + chosen->type_name +
                      "; only Float32 and Float64 are read");
    const bool cell = chosen->where == VtkXmlArray::CELL;
    long long nodes[3];
    for (int a = 0; a < 3; ++a) nodes[a] = cell ? std::max(1LL, points[a] - 1) : points[a];
    long long count = CheckedProduct(nodes[0], nodes[1], std::numeric_limits<int>::max());
    count = CheckedProduct(count, nodes[2], std::numeric_limits<int>::max() / 3);
    if (count < 0)
        return Refuse("the extent's " + std::to_string(nodes[0]) + " x " +
                      std::to_string(nodes[1]) + " x " + std::to_string(nodes[2]) +
                      " nodes are too many");

    FieldInfo info;
    info.has_base = info.has_step = true;
    if (rectilinear) {
        const VtkXmlArray *coords[3] = {};
        int seen = 0;
        for (const VtkXmlArray &a : doc_.arrays)
            if (a.where == VtkXmlArray::COORDINATE && seen < 3) coords[seen++] = &a;
        if (seen < 3)
            return Refuse("the rectilinear grid has " + std::to_string(seen) +
                          " coordinate arrays, not 3");
        for (int a = 0; a < 3; ++a) {
            if (!coords[a]->known_type)
                return Refuse("coordinate array " + coords[a]->name + " has the data type " +
                              coords[a]->type_name + "; only Float32 and Float64 are read");
            why = AxisOfCoordinates(*coords[a], points[a], info.base[a], info.step[a]);
            if (!why.empty()) return Refuse(why);
        }
    } else {
        for (int a = 0; a < 3; ++a) {
            info.step[a] = doc_.spacing[a];
            info.base[a] =
                doc_.origin[a] + static_cast<double>(doc_.extent[2 * a]) * doc_.spacing[a];
        }
    }
    for (int a = 0; a < 3; ++a)
        if (cell && points[a] > 1) info.base[a] += 0.5 * info.step[a];
    info.cell_data = cell;
    for (const VtkXmlArray &a : doc_.arrays) {
        if (a.where != VtkXmlArray::FIELD) continue;
        std::string lower = a.name;
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool mesh_unit = lower == "meshunit" || lower == "spacingunit" || lower == "unit" ||
                               lower == "units" || lower == "lengthunit";
        if (!mesh_unit && lower != "valueunit") continue;
        std::string unit;
        UnitText(a, unit);
        if (unit.empty()) continue;
        if (mesh_unit) {
            info.meshunit = unit.c_str();
            info.has_meshunit = true;
        } else {
            info.valueunit = unit.c_str();
            info.has_valueunit = true;
        }
    }

    // 32-bit floats in the machine's order go straight into the grid:
    // read there from the file when appended raw, inflated there when
    // compressed.
    const std::size_t want = static_cast<std::size_t>(count) * 3 * ScalarSize(chosen->type);
    direct_ = chosen->type == ScalarType::Float32 && chosen->format != "ascii" &&
              doc_.big_endian == (std::endian::native == std::endian::big);
    std::copy(nodes, nodes + 3, direct_nodes_);
    direct_info_ = info;
    if (direct_ && !doc_.compressed && chosen->format == "appended" && !doc_.appended_base64 &&
        doc_.has_appended && chosen->offset >= 0) {
        const std::size_t hsize = HeaderWordSize();
        const std::size_t at = doc_.appended_start + static_cast<std::size_t>(chosen->offset);
        unsigned char h[8];
        if (at >= file_.size() || !file_.ReadAt(at, hsize, h, why))
            return Refuse("appended array " + chosen->name + " starts past the end of the file");
        const uint64_t n = HeaderWord(h);
        if (n != want)
            return Refuse("the array holds " + std::to_string(n) + " bytes, its extent needs " +
                          std::to_string(want));
        if (file_.size() - at - hsize < want)
            return Refuse("the data end before the array's " + std::to_string(n) + " bytes");
        std::unique_ptr<GridVec3f> grid = NewArrayGrid(filename.GetStr(), nodes, info, loan_);
        if (!file_.ReadAt(at + hsize, want, reinterpret_cast<unsigned char *>(grid->GetNodeBlock()),
                          why))
            return Refuse("cannot be read (" + why + ")");
        return grid.release();
    }
    if (!file_.Complete(why)) return Refuse("cannot be read (" + why + ")");
    const unsigned char *bytes = nullptr;
    why = ArrayBytes(*chosen, static_cast<std::size_t>(count) * 3, bytes);
    if (!why.empty()) return Refuse(why);
    if (grid_) return grid_.release();
    ArrayView view;
    view.data = bytes;
    view.type = chosen->type;
    view.big_endian =
        chosen->format == "ascii" ? std::endian::native == std::endian::big : doc_.big_endian;
    for (int a = 0; a < 3; ++a) view.n[a] = nodes[a];
    SetNodeMajor(view);
    std::unique_ptr<GridVec3f> grid = FillGrid(filename.GetStr(), view, info, loan_);
    storage_ = {};
    decoded_ = {};
    return grid.release();
}

}  // namespace

int IsVtkImageFile(FILE *stream) {
    return RootType(stream) == "ImageData" ? 1 : 0;
}

int IsVtkRectilinearFile(FILE *stream) {
    return RootType(stream) == "RectilinearGrid" ? 1 : 0;
}

VectorFieldFileInput *MakeVtkImageInput(const char *name, FILE *stream) {
    return new (std::nothrow) VtkXmlFileInput(name, stream, VTK_IMAGE_DESCRIPTION);
}

VectorFieldFileInput *MakeVtkRectilinearInput(const char *name, FILE *stream) {
    return new (std::nothrow) VtkXmlFileInput(name, stream, VTK_RECTILINEAR_DESCRIPTION);
}

}  // namespace tamrin
