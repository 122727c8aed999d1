// vtiwrite.cpp - the VTK XML image data writer.

#include <tamrin/vtiwrite.h>

#include <cstdint>
#include <cstring>

namespace tamrin {

// Writes the selected layers as VTK image data: an XML head, then the node values as raw bytes
// inside the appended section, then the closing tags. WriteVti builds the head as one string, with
// the field's texts coming from FieldData as lists of byte values and the array name escaped by
// XmlAttributeText. The byte count and the floats must follow the head directly, since the reader
// finds them by position.
std::string XmlAttributeText(std::string_view text) {
    std::string out;
    const std::string utf8 = ValidUtf8(text);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        // U+FFFE and U+FFFF are UTF-8 but no XML characters.
        if (utf8.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < utf8.size() &&
            (utf8[i + 2] == '\xBE' || utf8[i + 2] == '\xBF')) {
            out += '?';
            // Together with the loop's own step this passes over all three bytes of the character,
            // leaving a single '?'.
            i += 2;
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Tabs and line feeds become '?' as well. The cast matters where char is signed:
                // without it the bytes of multi-byte characters would be negative and count as
                // control characters.
                out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
        }
    }
    return out;
}

namespace {

// A field-data array of one text: the bytes of its valid UTF-8
// (ValidUtf8) as numbers, then a 0, as VTK writes a string array in ASCII.
std::string TextArray(const char *name, const std::string &text) {
    std::string out = "      <Array type=\"String\" Name=\"" + std::string(name) +
                      "\" NumberOfTuples=\"1\" format=\"ascii\">\n        ";
    // "mT" becomes "109 84 0" and an empty text just "0". As only digits and blanks come out, no
    // XML escaping is needed here.
    for (const char c : ValidUtf8(text)) out += std::to_string(static_cast<unsigned char>(c)) + " ";
    return out + "0\n      </Array>\n";
}

// The field data: what the field's file said besides its nodes, which
// VTI's image data has no place for.
std::string FieldData(const FieldWriteOptions &options) {
    return "    <FieldData>\n" + TextArray("title", options.title) +
           TextArray("desc", options.desc) + TextArray("meshunit", options.meshunit) +
           TextArray("valueunit", options.valueunit) +
           "      <DataArray type=\"Float64\" Name=\"valuemultiplier\" NumberOfTuples=\"1\" "
           "format=\"ascii\">\n        " +
           ShortestNumber(options.valuemultiplier.value_or(1.0)) +
           "\n      </DataArray>\n    </FieldData>\n";
}

}  // namespace

int WriteVti(FILE *out, const GridVec3f &mesh, const FieldWriteOptions &options) {
    FieldSlice slice;
    if (!SelectLayers(mesh, options.layer, slice)) return 1;
    // The same name goes into Vectors and into the array's Name below; they must agree for the
    // array to be taken as the active vectors.
    const std::string name = XmlAttributeText(options.valueunit.empty() ? "m" : options.valueunit);
    // Extents are inclusive node indices: 100 nodes along x give "0 99", and a single layer gives
    // "0 0" along z.
    const std::string extent = "0 " + std::to_string(slice.nx - 1) + " 0 " +
                               std::to_string(slice.ny - 1) + " 0 " + std::to_string(slice.nz - 1);
    std::string origin, spacing;
    for (int a = 0; a < 3; ++a) {
        origin += (a ? " " : "") + ShortestNumber(SliceOrigin(slice, options, a));
        spacing += (a ? " " : "") + ShortestNumber(options.step[a]);
    }
    // The head must end at the underscore, because offset 0 counts from the byte right after it;
    // even a line feed there would shift the data.
    const std::string head =
        "<?xml version=\"1.0\"?>\n"
        "<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\"LittleEndian\" "
        "header_type=\"UInt64\">\n"
        "  <ImageData WholeExtent=\"" +
        extent + "\" Origin=\"" + origin + "\" Spacing=\"" + spacing + "\">\n" +
        FieldData(options) + "    <Piece Extent=\"" + extent +
        "\">\n"
        "      <PointData Vectors=\"" +
        name +
        "\">\n"
        "        <DataArray type=\"Float32\" Name=\"" +
        name +
        "\" NumberOfComponents=\"3\" format=\"appended\" offset=\"0\"/>\n"
        "      </PointData>\n"
        "    </Piece>\n"
        "  </ImageData>\n"
        "  <AppendedData encoding=\"raw\">\n"
        "   _";
    // The byte count before the raw values, little-endian.
    const uint64_t bytes = static_cast<uint64_t>(slice.Count()) * sizeof(Vec3f);
    unsigned char count[8];
    // Shifting gives the same byte order on any host. A count of 120000 (0x1D4C0) is stored as C0
    // D4 01 and five zero bytes, the width that header_type UInt64 announces.
    for (int i = 0; i < 8; ++i) count[i] = static_cast<unsigned char>(bytes >> (8 * i));
    static const char TAIL[] = "\n  </AppendedData>\n</VTKFile>\n";
    bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    ok = ok && std::fwrite(count, 1, sizeof count, out) == sizeof count;
    ok = ok && WriteSliceFloats(out, slice);
    ok = ok && std::fputs(TAIL, out) >= 0;
    return FinishOutput(out, ok) ? 0 : 1;
}

}  // namespace tamrin
