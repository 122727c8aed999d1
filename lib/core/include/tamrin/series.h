// series.h - time series files: a VTK collection (.pvd) and a .series JSON
// file, each naming the files of a run in order with their times.
//
// ReadSeriesFile tells the two by content (an XML VTKFile of type
// Collection, or a JSON object with "files") and gives the files, their
// names made relative to the series file's folder.  WriteVtkCollection
// writes the collection of a converted run, as tolvane -f vti -o DIR does.

#ifndef TAMRIN_SERIES_H
#define TAMRIN_SERIES_H

#include <string>
#include <vector>

#include <tamrin/outcome.h>

namespace tamrin {

struct SeriesEntry {
    std::string file;  // a path: the series file's folder joined with its name
    double time = 0;
    bool has_time = false;
};

// The largest series file read (the entries of a long run fit many times).
inline constexpr long long MAX_SERIES_FILE = 64LL << 20;

// Reads the series file at path into entries.  A failure, with the cause
// (one line, the file not named), when it cannot be read, is neither kind,
// or names no file.
Outcome ReadSeriesFile(const std::string &path, std::vector<SeriesEntry> &entries);

// True when path's content starts as a series file (after blanks: "<" and
// a VTKFile of type Collection within the first 2 KiB, or "{" and
// "files"), so that a viewer can tell one from a field file.
bool IsSeriesFile(const std::string &path);

// The text of a VTK collection of files (names relative to the
// collection's folder) at times: one DataSet a file, in order.
std::string VtkCollectionText(const std::vector<std::string> &files,
                              const std::vector<double> &times);

}  // namespace tamrin

#endif  // TAMRIN_SERIES_H
