// statstable.h - the statistics of whole files as rows of a table.
//
// StatsOfFile reads a file by content (ReadGridFile, convert.h: a bad file
// gives a failed row and not the end of the process) and measures it with ComputeStats. TableHeader
// and TableRow write the rows as CSV (RFC 4180: texts quoted, quotes doubled), TSV (tabs, line ends
// and backslashes in texts written as \t, \n, \r and
// \\) or JSON (an array of one object per row, one row a line, numbers that
// are not finite as null).  Every text written is valid UTF-8 (ValidUtf8 of
// fieldwrite.h: a byte outside a UTF-8 character becomes U+FFFD).

#ifndef TAMRIN_STATSTABLE_H
#define TAMRIN_STATSTABLE_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tamrin/analysis.h>
#include <tamrin/misc.h>
#include <tamrin/vector.h>

namespace tamrin {

// One row: a file's statistics, or why there are none.
struct StatsRow {
    std::string file;
    std::size_t index = 0;  // the file's place among the inputs, from 0
    int layer = EVERY_LAYER;
    bool ok = false;
    std::string error;  // one line, when not ok
    FieldStats stats;
};

// The statistics of layer (or EVERY_LAYER) of the file at path.  A file
// that cannot be read and a layer the field lacks give a row that is not
// ok.
StatsRow StatsOfFile(const std::string &path, std::size_t index, int layer);

// Measures the files at paths (StatsOfFile, index their place) on jobs
// threads at once (0: one per usable CPU, never more than files), each with
// its share of the CPUs, and hands each row to row_done in the order of
// paths as soon as the rows before it have been handed over: one call at a
// time, on whichever thread finished the row.  row_done must not throw.
void StatsOfFiles(const std::vector<std::string> &paths, int layer, int jobs,
                  const std::function<void(StatsRow &&)> &row_done);

enum class TableFormat { CSV, TSV, JSON };

// The format of that name ("csv", "tsv", "json"); false for another name.
bool TableFormatFromName(std::string_view name, TableFormat &format);

// The names of the columns, in their order: file, index, layer, cells,
// nonzero, mean_x, mean_y, mean_z, min_magnitude, max_magnitude, charge,
// core_x, core_y, error.
const std::vector<std::string> &TableColumns();

// The text before the first row (the CSV or TSV header line, JSON's "[").
std::string TableHeader(TableFormat format);
// The text of one row, line end included; first tells JSON whether a
// comma goes before it.
std::string TableRow(TableFormat format, const StatsRow &row, bool first);
// The text after the last row (JSON's "]").
std::string TableFooter(TableFormat format);

}  // namespace tamrin

#endif  // TAMRIN_STATSTABLE_H
