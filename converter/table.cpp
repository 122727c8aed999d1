// table.cpp - tolvane --table and tolvane --diff.
//
// The table's rows are measured by the jobs at once (StatsOfFiles) and
// written in input order as soon as every row before them is: a row waits
// for its predecessors only, not for the whole run.

#include "table.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <tamrin/analysis.h>
#include <tamrin/convert.h>
#include <tamrin/outputfile.h>
#include <tamrin/statstable.h>

#include "batch.h"
#include "runend.h"

using namespace tamrin;

namespace {

// Writes text to standard output; false when it could not.
bool WriteOut(const std::string &text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

void PrintReports(const std::string &file, const std::vector<CollectedReport> &reports,
                  bool quiet) {
    if (quiet) return;
    for (const CollectedReport &r : reports)
        std::fprintf(stderr, "%s: %s\n", EscapedText(file).c_str(),
                     EscapedText(ReportLastLine(r.text)).c_str());
}

}  // namespace

int RunTable(const BatchOptions &options) {
    const std::vector<std::string> &files = options.files;
    const TableFormat format = options.table_format;
    const int layer =
        options.convert.field.layer == ALL_LAYERS ? EVERY_LAYER : options.convert.field.layer;
    int failed = 0;
    bool write_failed = !WriteOut(TableHeader(format));
    StatsOfFiles(files, layer, options.jobs, [&](StatsRow &&row) {
        if (!row.ok) {
            ++failed;
            std::fprintf(stderr, "%s: %s\n", EscapedText(row.file).c_str(),
                         EscapedText(row.error).c_str());
        }
        if (!write_failed) write_failed = !WriteOut(TableRow(format, row, row.index == 0));
    });
    if (!write_failed) write_failed = !WriteOut(TableFooter(format));
    if (std::fflush(stdout) != 0) write_failed = true;
    if (write_failed) {
        std::fputs("tolvane: Unable to write the table to standard output\n", stderr);
        return 1;
    }
    if (!options.quiet || failed > 0)
        std::fprintf(stderr, "tolvane: %zu measured, %d failed\n", files.size() - failed, failed);
    return failed == 0 ? 0 : 1;
}

int RunDiff(const BatchOptions &options) {
    const std::string &a_path = options.files[0], &b_path = options.files[1];
    const std::string a_name = EscapedText(a_path), b_name = EscapedText(b_path);
    std::vector<CollectedReport> reports;
    GridFileRead a = ReadGridFile(a_path, &reports);
    PrintReports(a_path, reports, options.quiet);
    if (!a) {
        std::fprintf(stderr, "%s: %s\n", a_name.c_str(), EscapedText(a.report).c_str());
        return 1;
    }
    GridFileRead b = ReadGridFile(b_path, &reports);
    PrintReports(b_path, reports, options.quiet);
    if (!b) {
        std::fprintf(stderr, "%s: %s\n", b_name.c_str(), EscapedText(b.report).c_str());
        return 1;
    }
    const bool write_field = options.format_given;
    GridVec3f difference("", 0, 0, 0, BoundingBox(), List<Vec3f>());
    DifferenceStats d;
    if (Outcome taken = Difference(*a.grid, *b.grid, d, write_field ? &difference : nullptr);
        !taken) {
        std::fprintf(stderr, "tolvane: %s and %s: %s\n", a_name.c_str(), b_name.c_str(),
                     EscapedText(taken.report).c_str());
        return 1;
    }
    a.grid.reset();
    b.grid.reset();
    // With the field on standard output, the numbers go to standard error.
    const bool field_to_stdout = write_field && IsStandardOutput(options.output_dir);
    FILE *numbers = field_to_stdout ? stderr : stdout;
    std::fprintf(numbers, "cells %lld\nmax %.9g\nmax_at %d %d %d\nmean %.9g\nrms %.9g\n",
                 static_cast<long long>(d.cells), d.max, d.max_at[0], d.max_at[1], d.max_at[2],
                 d.mean, d.rms);
    if (std::fflush(numbers) != 0) {
        std::fputs("tolvane: Unable to write the numbers\n", stderr);
        return 1;
    }
    if (!write_field) return 0;

    // The field is named after both files by the outputs' naming rule, in
    // the folder where A's output would go.
    const std::string a_stem = OutputStem(a_path), b_stem = OutputStem(b_path);
    const std::string output = field_to_stdout
                                   ? std::string(STANDARD_OUTPUT_NAME)
                                   : OutputFolderFor(options.output_dir, a_path) + a_stem +
                                         "-minus-" + b_stem + options.format->extension;
    if (!MakeOutputFolder(options)) return 1;
    ConvertOptions convert = options.convert;
    TakeFieldInfo(difference.GetInfo(), convert.field);
    convert.field.title = a_stem + " - " + b_stem;
    // A run ended by SIGINT, SIGTERM or SIGHUP leaves no half field.
    PendingOutputs pending(1);
    const PendingOutputsOnSignals handlers(&pending);
    convert.pending_outputs = &pending;
    try {
        if (Outcome written = WriteOutput(output, difference, *options.format, convert); !written) {
            std::fprintf(stderr, "tolvane: %s\n", EscapedText(written.report).c_str());
            return 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tolvane: Unable to write %s: %s\n", EscapedText(output).c_str(),
                     EscapedText(e.what()).c_str());
        return 1;
    }
    if (!options.quiet && !field_to_stdout)
        std::fprintf(stderr, "%s - %s -> %s\n", a_name.c_str(), b_name.c_str(),
                     EscapedText(output).c_str());
    return 0;
}
