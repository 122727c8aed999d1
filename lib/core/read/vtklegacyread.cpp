// vtklegacyread.cpp - the reader of legacy VTK files of structured points
// (.vtk), ASCII or binary (big-endian).
//
// The header (version line, title, ASCII or BINARY, DATASET
// STRUCTURED_POINTS with DIMENSIONS, SPACING or ASPECT_RATIO, ORIGIN) is
// followed by POINT_DATA and CELL_DATA sections of attributes.  The field is
// the first VECTORS attribute or 3-component FIELD array, in file order, or
// the one the request names; every other attribute is skipped by its size.
// Cell data place the nodes at the cell centres.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "read/arrayread.h"
#include "read/otherformats.h"

namespace tamrin {

namespace {

// Parses a file held whole in memory with one forward cursor and turns its chosen vector array
// into a GridVec3f. NewMesh drives the pass: LoadFile fills file_, Word, Line, Number and Real
// move at_ through the text, and Values takes or steps over the blocks of values on the way to the
// wanted one. An ArrayView then describes that array, over the file's own bytes when binary or
// over parsed doubles when ASCII, and FillGrid builds the mesh from it. Where a keyword is
// optional, the code saves at_, reads ahead and puts it back. The functions at the end are the
// type test and the creator, in the shape NewReader calls.
constexpr std::string_view MAGIC = "# vtk DataFile Version";

// The size in bytes of one value of a legacy type name in a binary file,
// or 0 for a name not known.
std::size_t TypeSize(std::string_view t) {
    if (t == "bit") return 0;  // packed bits: not skipped
    if (t == "unsigned_char" || t == "char") return 1;
    if (t == "unsigned_short" || t == "short") return 2;
    if (t == "unsigned_int" || t == "int" || t == "float") return 4;
    if (t == "unsigned_long" || t == "long" || t == "double" || t == "vtktypeint64" ||
        t == "vtktypeuint64" || t == "vtkIdType")
        return 8;
    return 0;
}

// An object serves one NewMesh call: at_ and binary_ get their start values from the initializers
// below, and NewMesh does not set them back.
class LegacyVtkInput : public ArrayFileInput {
  public:
    LegacyVtkInput(const char *name, FILE *stream) : ArrayFileInput(name, stream) {}
    const char *GetFileTypeDescription() const override { return LEGACY_VTK_DESCRIPTION; }
    Mesh *NewMesh() override;

  private:
    // The next word (white space skipped), empty at the end.
    std::string_view Word();
    // The rest of the current line, the line end taken.
    std::string_view Line();
    // The whole word must be an integer, so "12x" and "3.0" fail. The word is taken even on
    // failure, and v may then have changed; a caller that wants to try another reading must
    // restore at_ itself.
    bool Number(long long &v) {
        const std::string_view w = Word();
        const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
        return !w.empty() && r.ec == std::errc() && r.ptr == w.data() + w.size();
    }
    // Works as Number does, but from_chars also accepts "inf" and "nan", which isfinite turns
    // away, so spacing and origin are finite numbers.
    bool Real(double &v) {
        const std::string_view w = Word();
        const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
        return !w.empty() && r.ec == std::errc() && r.ptr == w.data() + w.size() &&
               std::isfinite(v);
    }
    // Takes count values of type (binary: their bytes; ASCII: their words),
    // keeping them at data (binary) or in values_ (ASCII, as doubles) when
    // keep.  Empty or the cause.
    std::string Values(std::string_view type, long long count, bool keep,
                       const unsigned char *&data);
    // Skips a METADATA block (VTK 5 files), which ends at an empty line.
    void SkipMetadata();

    // The views that Word and Line return, and the data pointer of a binary array, point into
    // these bytes, so they must stay unchanged until FillGrid is done.
    FileBytes file_;
    // Offset in file_ of the next byte not yet taken.
    std::size_t at_ = 0;
    bool binary_ = false;
    // Filled for the wanted array of an ASCII file; skipped arrays leave it alone.
    std::vector<double> values_;
};

std::string_view LegacyVtkInput::Word() {
    const std::string_view t = file_.text();
    while (at_ < t.size() && IsWhiteSpace(static_cast<unsigned char>(t[at_]))) ++at_;
    // The cursor stops right behind the word and leaves the white space after it. Values relies on
    // this to find the line end before binary data, and NewMesh to step back over a word by its
    // length.
    const std::size_t start = at_;
    while (at_ < t.size() && !IsWhiteSpace(static_cast<unsigned char>(t[at_]))) ++at_;
    return t.substr(start, at_ - start);
}

std::string_view LegacyVtkInput::Line() {
    const std::string_view t = file_.text();
    const std::size_t end = t.find('\n', at_);
    const std::size_t stop = end == std::string_view::npos ? t.size() : end;
    std::string_view line = t.substr(at_, stop - at_);
    // A last line without a line end puts the cursor at the end of the file, so loops over lines
    // still come to a stop.
    at_ = end == std::string_view::npos ? t.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

void LegacyVtkInput::SkipMetadata() {
    // Word crosses line ends, so the look ahead may pass several empty lines; without the keyword
    // all of them are given back.
    const std::size_t save = at_;
    if (Word() != "METADATA") {
        at_ = save;
        return;
    }
    // Takes the rest of the METADATA line itself. Otherwise the loop would see that empty
    // remainder as the closing empty line and stop at once.
    Line();
    while (at_ < file_.size()) {
        const std::string_view line = Line();
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) break;
    }
}

std::string LegacyVtkInput::Values(std::string_view type, long long count, bool keep,
                                   const unsigned char *&data) {
    // The min keeps the unsigned subtraction from wrapping round if the cursor were ever past the
    // end.
    const std::size_t left = file_.size() - std::min(at_, file_.size());
    if (binary_) {
        const std::size_t size = TypeSize(type);
        // Without a size the start of the next attribute cannot be found, so even an array nobody
        // asked for ends the read here. ASCII values are counted by words and need no known type.
        if (size == 0) return "values of type " + std::string(type.substr(0, 40)) + " are not read";
        // One line end comes before the values.
        const std::string_view t = file_.text();
        // At most one CR and one LF are taken, not all white space, because the first bytes of a
        // binary value may themselves have the codes of white space.
        if (at_ < t.size() && t[at_] == '\r') ++at_;
        if (at_ < t.size() && t[at_] == '\n') ++at_;
        const std::size_t rest = file_.size() - std::min(at_, file_.size());
        // Dividing the rest, not multiplying the count, avoids overflow: with 35 bytes left and
        // 4-byte floats, 35 / 4 = 8, so 9 values are refused. The check also keeps the advance of
        // at_ below within the file.
        if (count < 0 || static_cast<unsigned long long>(count) > rest / size)
            return "the file ends within " + std::to_string(count) + " values of type " +
                   std::string(type);
        // Nothing is copied; the values stay in the file's byte order and may start at any
        // address.
        data = file_.data() + at_;
        at_ += static_cast<std::size_t>(count) * size;
        return "";
    }
    // Each ASCII value takes a character and a separator at least.
    if (count < 0 || static_cast<unsigned long long>(count) > left / 2 + 1)
        return "the file ends within " + std::to_string(count) + " ASCII values";
    // The bound above comes first so that a huge count in a short file cannot ask for a huge
    // vector. For "1 2 3", 5 bytes give 5 / 2 + 1 = 3 values at most.
    if (keep) values_.resize(static_cast<std::size_t>(count));
    for (long long n = 0; n < count; ++n) {
        const std::string_view w = Word();
        if (w.empty())
            return "the file ends after " + std::to_string(n) + " of " + std::to_string(count) +
                   " values";
        // Skipped values are counted but not parsed, so their words need not be numbers.
        if (!keep) continue;
        // A float value is read as a float (and kept exactly as a double),
        // so that it is the nearest float to its text, as its writer meant.
        double v;
        std::from_chars_result r;
        if (type == "float") {
            float f;
            r = std::from_chars(w.data(), w.data() + w.size(), f);
            v = f;
        } else {
            r = std::from_chars(w.data(), w.data() + w.size(), v);
        }
        if (r.ec == std::errc::result_out_of_range) {
            v = w[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        } else if (r.ec != std::errc() || r.ptr != w.data() + w.size()) {
            return "\"" + std::string(w.substr(0, 40)) + "\" is not a number";
        }
        values_[static_cast<std::size_t>(n)] = v;
    }
    // The pointer holds as long as values_ is not resized; NewMesh leaves its loops after the
    // wanted array, so no later call disturbs it.
    data = reinterpret_cast<const unsigned char *>(values_.data());
    return "";
}

Mesh *LegacyVtkInput::NewMesh() {
    std::string why;
    if (!LoadFile(file_, why)) return Refuse(why);
    const std::string_view first = Line();
    if (!first.starts_with(MAGIC)) return Refuse("not a legacy VTK file");
    Line();  // the title
    const std::string_view kind = Word();
    if (kind == "BINARY") {
        binary_ = true;
    } else if (kind != "ASCII") {
        return Refuse("neither ASCII nor BINARY (\"" + std::string(kind.substr(0, 40)) + "\")");
    }
    if (Word() != "DATASET") return Refuse("no DATASET line");
    const std::string_view dataset = Word();
    if (dataset != "STRUCTURED_POINTS")
        return Refuse("the data set " + std::string(dataset.substr(0, 40)) +
                      " is not read (only STRUCTURED_POINTS)");
    long long dims[3] = {0, 0, 0};
    double origin[3] = {0, 0, 0}, spacing[3] = {1, 1, 1};
    bool has_dims = false;
    std::string_view w;
    // The geometry keywords may come in any order, and a repeated one replaces the earlier values.
    // The first other word is put back for the section loop.
    for (;;) {
        const std::size_t save = at_;
        w = Word();
        if (w == "DIMENSIONS") {
            for (long long &d : dims)
                if (!Number(d) || d < 1 || d > std::numeric_limits<int>::max())
                    return Refuse("bad DIMENSIONS");
            has_dims = true;
        } else if (w == "SPACING" || w == "ASPECT_RATIO") {
            for (double &s : spacing)
                if (!Real(s)) return Refuse("bad " + std::string(w));
        } else if (w == "ORIGIN") {
            for (double &o : origin)
                if (!Real(o)) return Refuse("bad ORIGIN");
        } else {
            at_ = save;
            break;
        }
    }
    if (!has_dims) return Refuse("no DIMENSIONS");
    long long points = CheckedProduct(dims[0], dims[1], std::numeric_limits<int>::max());
    // The limit is a third of the int range, 715827882 nodes, so that three components per node
    // still count within an int. A grid of 1000 x 1000 x 1000 nodes is above it.
    points = CheckedProduct(points, dims[2], std::numeric_limits<int>::max() / 3);
    long long cells = 1;
    // An axis with one point counts as one layer of cells, not none: dimensions 5 x 4 x 1 give 4 *
    // 3 * 1 = 12 cells for 20 points.
    for (long long d : dims) cells *= std::max(1LL, d - 1);
    if (points < 0) return Refuse("too many nodes");

    // The attribute sections, until the field is found.
    bool cell = false, in_section = false;
    long long tuples = 0;
    const unsigned char *data = nullptr;
    std::string type;
    bool found = false;
    std::string names;
    while (!found) {
        w = Word();
        if (w.empty()) break;
        if (w == "POINT_DATA" || w == "CELL_DATA") {
            cell = w == "CELL_DATA";
            // The count must agree with DIMENSIONS, since it sets how many values the section's
            // attributes are taken to have.
            if (!Number(tuples) || tuples != (cell ? cells : points))
                return Refuse(std::string(w) + " does not count the data set's " +
                              (cell ? "cells" : "points"));
            in_section = true;
            continue;
        }
        if (!in_section) return Refuse("\"" + std::string(w.substr(0, 40)) + "\" before any data");
        if (w == "FIELD") {
            Word();  // the field's name
            long long arrays;
            if (!Number(arrays) || arrays < 0) return Refuse("bad FIELD");
            // Stops at the wanted array; what follows it in the file is not looked at.
            for (long long a = 0; a < arrays && !found; ++a) {
                const std::string name(Word());
                long long comps, n;
                if (!Number(comps) || !Number(n) || comps < 1 || n < 0)
                    return Refuse("bad FIELD array " + name);
                const std::string t(Word());
                // A request matches by name alone. The first array of that name settles the
                // matter: if its components, tuples or type do not fit, the read is refused and no
                // later array is tried.
                const bool want = request.array.empty() ? comps == 3 : name == request.array;
                names += (names.empty() ? "" : ", ") + name;
                if (want && comps != 3)
                    return Refuse("array " + name + " has " + std::to_string(comps) +
                                  " components, not 3");
                if (want && n != tuples)
                    return Refuse("array " + name + " has " + std::to_string(n) + " tuples, not " +
                                  std::to_string(tuples));
                if (want && t != "float" && t != "double")
                    return Refuse("array " + name + " has the data type " + t.substr(0, 40) +
                                  "; only float and double are read");
                // An array brings its own tuple count, which may differ from the section's when
                // the array is merely skipped. The limit leaves room for 8 bytes per value.
                const long long count =
                    CheckedProduct(comps, n, std::numeric_limits<long long>::max() / 8);
                why = Values(t, count, want, data);
                if (!why.empty()) return Refuse(why);
                SkipMetadata();
                if (want) {
                    found = true;
                    type = t;
                }
            }
            continue;
        }
        if (w == "METADATA") {
            // Steps back to the start of the keyword, because SkipMetadata looks for it itself.
            at_ -= w.size();
            SkipMetadata();
            continue;
        }
        // An attribute: its name, its type and its size.
        const std::string name(Word());
        long long comps = 1;
        std::string t;
        if (w == "SCALARS") {
            t = Word();
            // Both the component count and the LOOKUP_TABLE line are optional. "SCALARS p float 3"
            // gives comps = 3, while "SCALARS p float" followed by "LOOKUP_TABLE default" keeps
            // comps = 1.
            const std::size_t save = at_;
            const std::string_view next = Word();
            if (next == "LOOKUP_TABLE") {
                Word();
            } else {
                long long c;
                at_ = save;
                if (!Number(c) || c < 1 || c > 4) return Refuse("bad SCALARS " + name);
                comps = c;
                const std::size_t save2 = at_;
                if (Word() == "LOOKUP_TABLE") {
                    Word();
                } else {
                    // Back to just behind the count, so that Values still finds the line end
                    // before the data.
                    at_ = save2;
                }
            }
        } else if (w == "COLOR_SCALARS") {
            if (!Number(comps) || comps < 1 || comps > 4) return Refuse("bad COLOR_SCALARS");
            t = binary_ ? "unsigned_char" : "float";
        } else if (w == "LOOKUP_TABLE") {
            long long size;
            if (!Number(size) || size < 0) return Refuse("bad LOOKUP_TABLE");
            t = binary_ ? "unsigned_char" : "float";
            // A table has its own size, with four values per entry, and is never a candidate for
            // the field, hence the continue.
            why = Values(t, CheckedProduct(size, 4, std::numeric_limits<long long>::max() / 8),
                         false, data);
            if (!why.empty()) return Refuse(why);
            continue;
        } else if (w == "VECTORS" || w == "NORMALS") {
            t = Word();
            comps = 3;
        } else if (w == "TEXTURE_COORDINATES") {
            if (!Number(comps) || comps < 1 || comps > 3) return Refuse("bad TEXTURE_COORDINATES");
            t = Word();
        } else if (w == "TENSORS" || w == "TENSORS6") {
            t = Word();
            comps = w == "TENSORS" ? 9 : 6;
        } else {
            return Refuse("unknown attribute " + std::string(w.substr(0, 40)));
        }
        const bool vectors = w == "VECTORS";
        // NORMALS, or SCALARS with 3 components, can be the field when named in the request, but
        // without a request VECTORS alone qualifies here.
        const bool want = request.array.empty() ? vectors : name == request.array;
        names += (names.empty() ? "" : ", ") + name;
        if (want && comps != 3)
            return Refuse("array " + name + " has " + std::to_string(comps) + " components, not 3");
        if (want && t != "float" && t != "double")
            return Refuse("array " + name + " has the data type " + t.substr(0, 40) +
                          "; only float and double are read");
        why = Values(t, CheckedProduct(comps, tuples, std::numeric_limits<long long>::max() / 8),
                     want, data);
        if (!why.empty()) return Refuse(why);
        SkipMetadata();
        if (want) {
            found = true;
            type = t;
        }
    }
    if (!found) {
        if (names.empty()) names = "none";
        return Refuse(request.array.empty()
                          ? "no VECTORS and no FIELD array of 3 components (arrays: " + names + ")"
                          : "no array named " + request.array + " (arrays: " + names + ")");
    }

    FieldInfo info;
    // Set even without ORIGIN or SPACING lines; the defaults, origin 0 and spacing 1, then apply.
    info.has_base = info.has_step = true;
    info.cell_data = cell;
    ArrayView view;
    for (int a = 0; a < 3; ++a) {
        view.n[a] = cell ? std::max(1LL, dims[a] - 1) : dims[a];
        info.step[a] = spacing[a];
        // With 5 points, spacing 2 and origin 10, cell data give 4 nodes, the first at 10 + 0.5 *
        // 2 = 11. An axis of one point has no cell width, so its single node stays at the origin.
        info.base[a] = origin[a] + (cell && dims[a] > 1 ? 0.5 * spacing[a] : 0.0);
    }
    view.data = data;
    if (binary_) {
        view.type = type == "float" ? ScalarType::Float32 : ScalarType::Float64;
        view.big_endian = true;
    } else {
        // ASCII values are held as doubles in the machine's own byte order, whatever type the file
        // names.
        view.type = ScalarType::Float64;
        view.big_endian = std::endian::native == std::endian::big;
    }
    SetNodeMajor(view);
    std::unique_ptr<GridVec3f> grid = FillGrid(filename.GetStr(), view, info, loan_);
    // For an ASCII file view.data points into values_, so it is emptied only after FillGrid has
    // returned.
    values_ = {};
    return grid.release();
}

}  // namespace

// Tests the magic alone; a file with another data set passes here and is refused, with its cause,
// by NewMesh.
int IsLegacyVtkFile(FILE *stream) {
    return StartsWith(stream, MAGIC) ? 1 : 0;
}

VectorFieldFileInput *MakeLegacyVtkInput(const char *name, FILE *stream) {
    // Returns null when memory runs out and leaves the stream open; NewReader closes it in that
    // case.
    return new (std::nothrow) LegacyVtkInput(name, stream);
}

}  // namespace tamrin
