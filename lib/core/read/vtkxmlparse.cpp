// vtkxmlparse.cpp - the elements of VTK XML files, through expat.

#include "read/vtkxmlparse.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "read/formatlibs.h"

namespace tamrin {

namespace {

// The value of attribute name among expat's name/value pairs, or nullptr.
const char *Attribute(const XML_Char **atts, const char *name) {
    // expat ends the list with a null name, so stepping by pairs stops exactly there and atts[i +
    // 1] exists for each name.
    for (int i = 0; atts[i] != nullptr; i += 2)
        if (std::strcmp(atts[i], name) == 0) return atts[i + 1];
    return nullptr;
}

// Reads count numbers of text into out; false when text holds other than
// exactly count numbers.
template <class T>
bool Numbers(const char *text, T *out, int count) {
    const char *p = text, *end = text + std::strlen(text);
    // The values go into out as they are read, so after a false return out may be partly
    // overwritten. The callers in this file stop the parse in that case.
    for (int n = 0; n < count; ++n) {
        while (p < end && IsWhiteSpace(static_cast<unsigned char>(*p))) ++p;
        // std::from_chars takes a minus sign but no leading plus, so a plus is skipped by hand.
        if (p < end && *p == '+') ++p;
        // The conversion ignores the locale, so the decimal point is a period on any machine. A
        // number too large for T also sets r.ec and fails the whole text.
        const auto r = std::from_chars(p, end, out[n]);
        if (r.ec != std::errc()) return false;
        p = r.ptr;
    }
    while (p < end && IsWhiteSpace(static_cast<unsigned char>(*p))) ++p;
    // Anything left over fails: with count 1 and an integer T, "3.5" reads as 3 and stops at ".5",
    // which gives false. Six numbers followed by a seventh fail in the same way.
    return p == end;
}

// Runs expat over the parts of a text in turn, handing each start tag,
// end tag and piece of character data to the callbacks; empty on success,
// else the cause (the parser's message and line, or the first cause a
// callback gave through Stop).
class XmlRun {
  public:
    // x: expat's functions, which the run calls.
    explicit XmlRun(const ExpatFunctions &x) : x_(x), parser_(nullptr, Free{x}) {}

    // The pointers passed to these callbacks belong to expat and hold only during the call, so a
    // callback copies what it keeps. An unset callback is skipped.
    std::function<void(const char *name, const XML_Char **atts)> start;
    std::function<void(const char *name)> end;
    std::function<void(const char *text, int len)> chars;

    // Called from within a callback, while the parser exists. It does not leave the callback by
    // itself, hence the "return run.Stop(...)" in the handlers. The parse it ends cannot be
    // resumed: Parse then reports an error and Run returns the cause kept here.
    void Stop(std::string why) {
        // expat may still deliver some events after a stop, so a later cause must not replace the
        // first.
        if (cause_.empty()) cause_ = std::move(why);
        x_.StopParser(parser_.get(), XML_FALSE);
    }

    std::string Run(const std::vector<std::string_view> &parts) {
        // The null encoding lets the document's own declaration decide. cause_ is not cleared
        // here, so one XmlRun object serves one run.
        parser_.reset(x_.ParserCreate(nullptr));
        if (!parser_) throw std::bad_alloc();
        XML_Parser p = parser_.get();
        // The handlers are plain C function pointers and cannot capture, so the run reaches them
        // as expat's user data.
        x_.SetUserData(p, this);
        x_.SetElementHandler(
            p,
            [](void *self, const XML_Char *name, const XML_Char **atts) {
                auto *run = static_cast<XmlRun *>(self);
                // An exception must not unwind through expat's C frames. Running out of memory
                // therefore becomes a stop with its own message.
                try {
                    if (run->start) run->start(name, atts);
                } catch (const std::bad_alloc &) {
                    run->Stop(ErrMessage[ERR_NO_MEMORY]);
                }
            },
            [](void *self, const XML_Char *name) {
                auto *run = static_cast<XmlRun *>(self);
                try {
                    if (run->end) run->end(name);
                } catch (const std::bad_alloc &) {
                    run->Stop(ErrMessage[ERR_NO_MEMORY]);
                }
            });
        x_.SetCharacterDataHandler(p, [](void *self, const XML_Char *s, int len) {
            auto *run = static_cast<XmlRun *>(self);
            try {
                if (run->chars) run->chars(s, len);
            } catch (const std::bad_alloc &) {
                run->Stop(ErrMessage[ERR_NO_MEMORY]);
            }
        });
        for (std::size_t i = 0; i < parts.size(); ++i) {
            std::string_view part = parts[i];
            // expat takes lengths as int: long texts go in pieces.
            do {
                // A text of 2,500,000,000 bytes goes in as 1,073,741,823, again 1,073,741,823 and
                // then 352,516,354 bytes. The loop tests at its end, so an empty part still makes
                // one call.
                const std::size_t n = std::min<std::size_t>(part.size(), INT_MAX / 2);
                // True only for the final piece of the final part. It tells expat that the
                // document is complete, so an element still open becomes an error rather than a
                // wait for more input.
                const bool last = i + 1 == parts.size() && n == part.size();
                if (x_.Parse(p, part.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
                    // A stop from a callback also surfaces as a parse error. Its cause goes first,
                    // since expat's own message would only say that parsing was aborted.
                    if (!cause_.empty()) return cause_;
                    return std::string("bad XML at line ") +
                           std::to_string(x_.GetCurrentLineNumber(p)) + ": " +
                           x_.ErrorString(x_.GetErrorCode(p));
                }
                part.remove_prefix(n);
            } while (!part.empty());
        }
        return cause_;
    }

  private:
    struct Free {
        const ExpatFunctions &x;
        void operator()(XML_Parser p) const { x.ParserFree(p); }
    };
    // Held by reference here and in the deleter, so the function table must outlive the run.
    const ExpatFunctions &x_;
    std::unique_ptr<XML_ParserStruct, Free> parser_;
    std::string cause_;
};

}  // namespace

// Cuts the text before the appended data, parses the rest through one XmlRun, and lets the
// callbacks fill doc as the tags come. The text may be just the head of the file, provided it
// reaches the "_". After a failure doc can be partly filled.
std::string ParseVtkXml(std::string_view text, VtkXmlDocument &doc) {
    doc = VtkXmlDocument();
    // The XML ends at the appended data's start tag; the bytes after its
    // "_" are data.
    std::vector<std::string_view> parts;
    // A plain search, made before expat sees anything, because raw bytes after the tag could break
    // the XML parse.
    const std::size_t appended = text.find("<AppendedData");
    if (appended == std::string_view::npos) {
        parts.push_back(text);
    } else {
        const std::size_t close = text.find('>', appended);
        if (close == std::string_view::npos) return "the appended data's start tag does not end";
        parts.push_back(text.substr(0, close + 1));
        // A self-closing tag has already ended its element, so only the root's end tag is
        // supplied, and has_appended stays false.
        if (text[close - 1] == '/') {
            parts.push_back("</VTKFile>");
        } else {
            std::size_t mark = close + 1;
            while (mark < text.size() && IsWhiteSpace(static_cast<unsigned char>(text[mark])))
                ++mark;
            if (mark >= text.size() || text[mark] != '_')
                return "the appended data do not start with \"_\"";
            doc.has_appended = true;
            // With the tag's ">" at byte 500, a line break at 501 and "_" at 502, this is 503. The
            // arrays' offsets count from here.
            doc.appended_start = mark + 1;
            // The closing tags stand in for those behind the data, which expat never reaches.
            // Without them it would report unclosed elements.
            parts.push_back("</AppendedData></VTKFile>");
        }
    }

    std::string why;
    const ExpatFunctions *expat = Expat(why);
    if (expat == nullptr) return "a VTK XML file " + why;
    XmlRun run(*expat);
    std::vector<std::string> open;  // the elements open, outermost first
    int pieces = 0;
    bool dataset = false, in_piece = false;
    // Points into doc.arrays, which may move when it grows. Each start tag clears it before
    // another array can be added.
    VtkXmlArray *collecting = nullptr;
    std::size_t collecting_depth = 0;
    run.start = [&](const char *name, const XML_Char **atts) {
        const std::string_view n = name;
        const std::string parent = open.empty() ? "" : open.back();
        // Pushed before any check, so that the pop in the end handler matches even when this
        // handler returns early. From here on open.size() is the depth of this element, 1 for the
        // root.
        open.emplace_back(n);
        collecting = nullptr;
        if (open.size() == 1) {
            if (n != "VTKFile")
                return run.Stop("the root element is " + std::string(n) + ", not VTKFile");
            const char *type = Attribute(atts, "type");
            doc.type = type != nullptr ? type : "";
            // A missing byte_order keeps little endian, and a missing header_type keeps 32-bit
            // size headers. Other spellings are refused, since a wrong guess would misread every
            // binary array.
            const char *order = Attribute(atts, "byte_order");
            if (order != nullptr && std::strcmp(order, "BigEndian") == 0) {
                doc.big_endian = true;
            } else if (order != nullptr && std::strcmp(order, "LittleEndian") != 0) {
                return run.Stop("unknown byte order \"" + std::string(order) + "\"");
            }
            const char *header = Attribute(atts, "header_type");
            if (header != nullptr && std::strcmp(header, "UInt64") == 0) {
                doc.header64 = true;
            } else if (header != nullptr && std::strcmp(header, "UInt32") != 0) {
                return run.Stop("unknown header type \"" + std::string(header) + "\"");
            }
            const char *compressor = Attribute(atts, "compressor");
            if (compressor != nullptr && *compressor != '\0') {
                if (std::strcmp(compressor, "vtkZLibDataCompressor") != 0)
                    return run.Stop("the compressor " + std::string(compressor) +
                                    " is not supported (only vtkZLibDataCompressor)");
                doc.compressed = true;
            }
            return;
        }
        // The dataset element carries the name given in the root's type, as in an ImageData
        // element under type="ImageData". If none matches, dataset stays false and the parse ends
        // with an error below.
        if (open.size() == 2 && n == doc.type) {
            dataset = true;
            // std::from_chars accepts "inf" and "nan" for doubles, hence the separate finite
            // tests. Without the attribute the defaults of VtkXmlDocument stand. Messages quote at
            // most 80 characters of the value.
            if (const char *origin = Attribute(atts, "Origin"))
                if (!Numbers(origin, doc.origin, 3) || !std::isfinite(doc.origin[0]) ||
                    !std::isfinite(doc.origin[1]) || !std::isfinite(doc.origin[2]))
                    return run.Stop("bad Origin \"" + std::string(origin).substr(0, 80) + "\"");
            if (const char *spacing = Attribute(atts, "Spacing"))
                if (!Numbers(spacing, doc.spacing, 3) || !std::isfinite(doc.spacing[0]) ||
                    !std::isfinite(doc.spacing[1]) || !std::isfinite(doc.spacing[2]))
                    return run.Stop("bad Spacing \"" + std::string(spacing).substr(0, 80) + "\"");
            if (const char *direction = Attribute(atts, "Direction")) {
                double d[9];
                static const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
                // The comparison is exact: even a slightly turned axis is refused, because the
                // grid could not represent it.
                if (!Numbers(direction, d, 9) || !std::equal(d, d + 9, identity))
                    return run.Stop("the axes are turned (Direction \"" +
                                    std::string(direction).substr(0, 80) +
                                    "\"); only grids along the coordinate axes are read");
            }
            return;
        }
        if (n == "AppendedData" && open.size() == 2) {
            const char *encoding = Attribute(atts, "encoding");
            // Without an encoding attribute the data count as raw.
            doc.appended_base64 = encoding != nullptr && std::strcmp(encoding, "base64") == 0;
            if (encoding != nullptr && !doc.appended_base64 && std::strcmp(encoding, "raw") != 0)
                return run.Stop("unknown appended data encoding \"" + std::string(encoding) + "\"");
            return;
        }
        if (n == "Piece" && dataset && open.size() == 3) {
            if (++pieces > 1) return run.Stop("the file has several pieces; only one is read");
            in_piece = true;
            const char *extent = Attribute(atts, "Extent");
            long long e[6];
            if (extent == nullptr || !Numbers(extent, e, 6))
                return run.Stop("the piece has no usable Extent");
            for (int a = 0; a < 3; ++a) {
                // The bounds are tested before the subtraction, which therefore cannot overflow.
                // An extent of 0 to 10 means 11 nodes, so the difference must stay below INT_MAX
                // for the node count to fit an int: 0 to 2147483646 passes, 0 to 2147483647 does
                // not.
                if (e[2 * a + 1] < e[2 * a] || e[2 * a] < INT_MIN || e[2 * a + 1] > INT_MAX ||
                    e[2 * a + 1] - e[2 * a] >= INT_MAX)
                    return run.Stop("bad Extent \"" + std::string(extent).substr(0, 80) + "\"");
            }
            std::copy(e, e + 6, doc.extent);
            return;
        }
        // Arrays under other parents are passed over without an error. Field data count wherever
        // they stand, the other three kinds only inside the piece.
        if (n != "DataArray" && n != "Array") return;
        VtkXmlArray a;
        if (parent == "PointData" && in_piece) {
            a.where = VtkXmlArray::POINT;
        } else if (parent == "CellData" && in_piece) {
            a.where = VtkXmlArray::CELL;
        } else if (parent == "Coordinates" && in_piece) {
            a.where = VtkXmlArray::COORDINATE;
        } else if (parent == "FieldData") {
            a.where = VtkXmlArray::FIELD;
        } else {
            return;
        }
        const char *aname = Attribute(atts, "Name");
        a.name = aname != nullptr ? aname : "";
        const char *type = Attribute(atts, "type");
        a.type_name = type != nullptr ? type : "(none)";
        // An unknown type is no error here, as the file may hold integer or string arrays nobody
        // asks for. The reader refuses one only when it needs its numbers. The type set on the
        // next line is then a mere filler, so known_type must be tested first.
        a.known_type = a.type_name == "Float32" || a.type_name == "Float64";
        a.type = a.type_name == "Float64" ? ScalarType::Float64 : ScalarType::Float32;
        if (const char *format = Attribute(atts, "format")) a.format = format;
        if (const char *comps = Attribute(atts, "NumberOfComponents")) {
            if (!Numbers(comps, &a.components, 1) || a.components < 1)
                return run.Stop("array " + a.name + " has a bad NumberOfComponents");
        }
        // Without the attribute the offset stays -1, which the reader takes as none. Whether it
        // lies within the file is checked there too, since the text here may be only the head.
        if (const char *offset = Attribute(atts, "offset")) {
            if (!Numbers(offset, &a.offset, 1) || a.offset < 0)
                return run.Stop("array " + a.name + " has a bad offset");
        }
        doc.arrays.push_back(std::move(a));
        // Taken after the push, as the push may move the arrays.
        collecting = &doc.arrays.back();
        collecting_depth = open.size();
    };
    run.end = [&](const char *name) {
        if (!open.empty()) open.pop_back();
        if (std::strcmp(name, "Piece") == 0) in_piece = false;
        collecting = nullptr;
    };
    // expat may split one run of text over several calls, so the pieces are appended.
    run.chars = [&](const char *s, int len) {
        // Only the array's own text, not that of its information keys.
        if (collecting != nullptr && open.size() == collecting_depth)
            collecting->text.append(s, static_cast<std::size_t>(len));
    };
    why = run.Run(parts);
    if (!why.empty()) return why;
    // Well-formed XML can still lack what the reader needs. These checks come after the parser's
    // cause, which explains more.
    if (!dataset) return "the file has no " + doc.type + " element";
    if (pieces == 0) return "the file has no piece";
    return "";
}

// Follows the nesting by a depth count alone: root at 1, Collection at 2, DataSet at 3. After a
// failure entries may hold the data sets read so far.
std::string ParseVtkCollection(std::string_view text, std::vector<VtkCollectionEntry> &entries) {
    entries.clear();
    std::string why;
    const ExpatFunctions *expat = Expat(why);
    if (expat == nullptr) return "a VTK collection " + why;
    XmlRun run(*expat);
    int depth = 0;
    bool collection = false;
    run.start = [&](const char *name, const XML_Char **atts) {
        ++depth;
        if (depth == 1) {
            const char *type = Attribute(atts, "type");
            if (std::strcmp(name, "VTKFile") != 0 || type == nullptr ||
                std::strcmp(type, "Collection") != 0)
                return run.Stop("not a VTK collection file");
            return;
        }
        if (depth == 2 && std::strcmp(name, "Collection") == 0) collection = true;
        if (depth != 3 || !collection || std::strcmp(name, "DataSet") != 0) return;
        VtkCollectionEntry e;
        const char *file = Attribute(atts, "file");
        if (file == nullptr || *file == '\0') return run.Stop("a DataSet has no file");
        e.file = file;
        if (const char *t = Attribute(atts, "timestep")) {
            // An absent timestep is allowed and leaves has_time false; one that is present but
            // unreadable or not finite stops the parse.
            e.has_time = Numbers(t, &e.time, 1) && std::isfinite(e.time);
            if (!e.has_time)
                return run.Stop("bad timestep \"" + std::string(t).substr(0, 80) + "\"");
        }
        entries.push_back(std::move(e));
    };
    run.end = [&](const char *) {
        --depth;
        // Closing a DataSet takes the depth from 3 to 2 and keeps the flag; closing the Collection
        // takes it from 2 to 1 and clears it, so a DataSet under a later sibling is not counted.
        if (depth == 1) collection = false;
    };
    why = run.Run({text});
    if (why.empty() && entries.empty()) why = "the collection names no data set";
    return why;
}

}  // namespace tamrin
