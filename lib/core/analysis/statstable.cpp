// statstable.cpp - files' statistics as rows of CSV, TSV or JSON.

#include <tamrin/statstable.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <optional>

#include <tamrin/convert.h>
#include <tamrin/cpus.h>
#include <tamrin/fieldwrite.h>
#include <tamrin/vecfile.h>

#include "support/jsonvalue.h"
#include "support/threadrun.h"

namespace tamrin {

namespace {

// A number as its shortest text that reads back as the same double; empty
// for one that is not finite.
std::string Number(double v) {
    if (!std::isfinite(v)) return std::string();
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so 32 are enough. to_chars writes no terminator, hence the string built from r.ptr.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Every text cell is quoted, so commas and line breaks can stay as they are; only a quote needs
// care and is doubled: a"b becomes "a""b".
std::string CsvText(std::string_view text) {
    std::string out = "\"";
    for (char c : ValidUtf8(text)) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A raw tab or line break would split the row, so each becomes a backslash and a letter. The
// backslash is doubled as well, which keeps a real tab distinct from the two characters \t in a
// file name.
std::string TsvText(std::string_view text) {
    std::string out;
    for (char c : ValidUtf8(text)) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The row's cells, in the order of TableColumns: texts and numbers apart.
struct Cell {
    bool text;
    std::string value;  // a number's text, empty when it has none
};

// TableRow pairs these cells with TableColumns by position, so a column added or moved in one must
// change in the other. A failed row keeps its file, index and layer, while its statistics get
// empty texts.
std::vector<Cell> Cells(const StatsRow &row) {
    const FieldStats &s = row.stats;
    // Number turns NaN into an empty text, so a grid without a core gets empty core cells.
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    const auto n = [&](double v) { return Cell{false, row.ok ? Number(v) : std::string()}; };
    const auto count = [&](std::int64_t v) {
        return Cell{false, row.ok ? std::to_string(v) : std::string()};
    };
    // The layer cell counts as text only when it says "all"; JSON then quotes it, but writes a
    // single layer as a bare number.
    return {
        {true, row.file},
        {false, std::to_string(row.index)},
        {row.layer == EVERY_LAYER,
         row.layer == EVERY_LAYER ? std::string("all") : std::to_string(row.layer)},
        count(s.cells),
        count(s.nonzero),
        n(s.mean[0]),
        n(s.mean[1]),
        n(s.mean[2]),
        n(s.min_magnitude),
        n(s.max_magnitude),
        n(s.charge),
        n(s.has_core ? s.core[0] : none),
        n(s.has_core ? s.core[1] : none),
        {true, row.ok ? std::string() : row.error},
    };
}

}  // namespace

StatsRow StatsOfFile(const std::string &path, std::size_t index, int layer) {
    StatsRow row;
    // Set before the read, so that a row for an unreadable file still says which file it is about.
    row.file = path;
    row.index = index;
    row.layer = layer;
    GridFileRead read = ReadGridFile(path);
    if (!read) {
        row.error = std::move(read.report);
        return row;
    }
    Outcome measured = ComputeStats(*read.grid, layer, row.stats);
    row.ok = measured.ok;
    row.error = std::move(measured.report);
    return row;
}

// Rows reach row_done in the order of paths, whichever file finishes first. With jobs at 0 or
// below there is one thread per usable CPU, and never more threads than files.
void StatsOfFiles(const std::vector<std::string> &paths, int layer, int jobs,
                  const std::function<void(StatsRow &&)> &row_done) {
    const std::size_t files = paths.size();
    if (files == 0) return;
    const int cpus = UsableCpuCount();
    const int threads = static_cast<int>(
        std::min<std::size_t>(files, static_cast<std::size_t>(jobs > 0 ? jobs : cpus)));
    // Splits the CPUs among the threads: 8 CPUs and 3 threads give 2 each. With 4 CPUs and 16
    // threads the division gives 0, which is raised to 1.
    const int share = std::max(1, cpus / threads);
    std::mutex mutex;
    std::size_t next = 0, next_out = 0;
    std::vector<std::optional<StatsRow>> done(files);
    RunOnThreads(threads, [&](int) {
        ThreadShare own(share);
        for (;;) {
            std::size_t i;
            {
                // Held only while an index is claimed, so that files are read and measured in
                // parallel.
                std::lock_guard<std::mutex> lock(mutex);
                if (next >= files) return;
                i = next++;
            }
            StatsRow row;
            try {
                row = StatsOfFile(paths[i], i, layer);
            } catch (const std::bad_alloc &) {
                // Running out of memory costs this file its statistics, not the whole run. The
                // slot must still be filled, since an empty one would hold back every later row.
                row = StatsRow();
                row.file = paths[i];
                row.index = i;
                row.layer = layer;
                row.error = ErrMessage[ERR_NO_MEMORY];
            }
            std::lock_guard<std::mutex> lock(mutex);
            // If rows 1 and 2 finish before row 0, they wait here; the thread that finishes row 0
            // then hands over all three.
            done[i] = std::move(row);
            // This thread hands over every row that is now next in order.
            for (; next_out < files && done[next_out]; ++next_out) {
                // Called with the mutex held, so calls never overlap, but a slow row_done keeps
                // other threads from claiming files or storing rows.
                row_done(std::move(*done[next_out]));
                // Moving from the row leaves the optional engaged; reset destroys what remains.
                done[next_out].reset();
            }
        }
    });
}

// Names match exactly, in lower case; for any other name format keeps its value.
bool TableFormatFromName(std::string_view name, TableFormat &format) {
    if (name == "csv")
        format = TableFormat::CSV;
    else if (name == "tsv")
        format = TableFormat::TSV;
    else if (name == "json")
        format = TableFormat::JSON;
    else
        return false;
    return true;
}

const std::vector<std::string> &TableColumns() {
    static const std::vector<std::string> columns = {
        "file",   "index",         "layer",         "cells",  "nonzero", "mean_x", "mean_y",
        "mean_z", "min_magnitude", "max_magnitude", "charge", "core_x",  "core_y", "error"};
    return columns;
}

std::string TableHeader(TableFormat format) {
    if (format == TableFormat::JSON) return "[\n";
    const char sep = format == TableFormat::CSV ? ',' : '\t';
    std::string line;
    for (const std::string &c : TableColumns()) {
        if (!line.empty()) line += sep;
        line += c;
    }
    return line + "\n";
}

std::string TableRow(TableFormat format, const StatsRow &row, bool first) {
    const std::vector<Cell> cells = Cells(row);
    const std::vector<std::string> &names = TableColumns();
    std::string line;
    if (format == TableFormat::JSON) {
        // The comma goes before each row but the first, so no row needs to know whether it is the
        // last.
        line = first ? "{" : ",\n{";
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c > 0) line += ", ";
            line += JsonString(ValidUtf8(names[c])) + ": ";
            if (cells[c].text)
                line +=
                    names[c] == "error" && row.ok ? "null" : JsonString(ValidUtf8(cells[c].value));
            else
                line += cells[c].value.empty() ? "null" : cells[c].value;
        }
        return line + "}";
    }
    const char sep = format == TableFormat::CSV ? ',' : '\t';
    for (std::size_t c = 0; c < cells.size(); ++c) {
        // Tests the index, not whether line is empty as TableHeader does, because a cell may be
        // empty and still needs its separator.
        if (c > 0) line += sep;
        if (!cells[c].text)
            line += cells[c].value;
        else if (format == TableFormat::CSV)
            line += CsvText(cells[c].value);
        else
            line += TsvText(cells[c].value);
    }
    return line + "\n";
}

std::string TableFooter(TableFormat format) {
    // Starts with a line break because JSON rows end without one; header and footer alone still
    // form a valid empty array.
    return format == TableFormat::JSON ? "\n]\n" : std::string();
}

}  // namespace tamrin
