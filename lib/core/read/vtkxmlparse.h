// vtkxmlparse.h - the structure of a VTK XML file, as expat parses it.
//
// ParseVtkXml reads the elements of an image data or rectilinear grid file
// that its reader needs (the root's byte order, size header and
// compressor, the dataset's extent and geometry, the arrays of the first
// piece and of the field data) and finds where the appended data begin.
// ParseVtkCollection reads the data sets of a collection (.pvd).  Neither
// decodes array data.

#ifndef TAMRIN_VTKXMLPARSE_H
#define TAMRIN_VTKXMLPARSE_H

#include <string>
#include <string_view>
#include <vector>

#include "read/arrayread.h"

namespace tamrin {

struct VtkXmlArray {
    enum Where { POINT, CELL, COORDINATE, FIELD };
    Where where = POINT;
    std::string name, type_name, format = "ascii";
    ScalarType type = ScalarType::Float32;
    bool known_type = false;  // Float32 or Float64
    long long components = 1;
    long long offset = -1;  // of appended data; -1 without
    std::string text;       // the inline content (ASCII numbers or base64)
};

struct VtkXmlDocument {
    std::string type;  // the root's type: "ImageData", "RectilinearGrid"
    bool big_endian = false, header64 = false, compressed = false;
    long long extent[6] = {0, 0, 0, 0, 0, 0};
    double origin[3] = {0, 0, 0}, spacing[3] = {1, 1, 1};
    std::vector<VtkXmlArray> arrays;
    bool has_appended = false, appended_base64 = false;
    std::size_t appended_start = 0;  // the byte after the "_"
};

// Fills doc from the file's text.  Empty on success, else the cause.
std::string ParseVtkXml(std::string_view text, VtkXmlDocument &doc);

// One data set of a collection.
struct VtkCollectionEntry {
    double time = 0;
    bool has_time = false;
    std::string file;  // as written: relative to the collection's folder
};

// The data sets of a collection file, in the order written.  Empty on
// success, else the cause.
std::string ParseVtkCollection(std::string_view text, std::vector<VtkCollectionEntry> &entries);

}  // namespace tamrin

#endif  // TAMRIN_VTKXMLPARSE_H
