// table.cpp - tolvane --table and tolvane --diff.
//
// The table's rows are measured by the jobs at once (StatsOfFiles) and
// written in input order as soon as every row before them is: a row waits
// for its predecessors only, not for the whole run.

#include "table.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <tamrin/analysis.h>
#include <tamrin/convert.h>
#include <tamrin/outputfile.h>
#include <tamrin/statstable.h>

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
        std::fprintf(stderr, "%s: %s\n", file.c_str(), ReportLastLine(r.text).c_str());
}

// The stem of a path's last part: the name without its folder and its last
// extension.
std::string Stem(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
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
            std::fprintf(stderr, "%s: %s\n", row.file.c_str(), row.error.c_str());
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
    std::string failure;
    std::vector<CollectedReport> reports;
    std::unique_ptr<GridVec3f> a = ReadGridFile(a_path, failure, &reports);
    PrintReports(a_path, reports, options.quiet);
    if (!a) {
        std::fprintf(stderr, "%s: %s\n", a_path.c_str(), failure.c_str());
        return 1;
    }
    std::unique_ptr<GridVec3f> b = ReadGridFile(b_path, failure, &reports);
    PrintReports(b_path, reports, options.quiet);
    if (!b) {
        std::fprintf(stderr, "%s: %s\n", b_path.c_str(), failure.c_str());
        return 1;
    }
    const bool write_field = options.format_given;
    GridVec3f difference("", 0, 0, 0, BoundingBox(), List<Vec3f>());
    DifferenceStats d;
    std::string refused;
    if (!Difference(*a, *b, d, refused, write_field ? &difference : nullptr)) {
        std::fprintf(stderr, "tolvane: %s and %s: %s\n", a_path.c_str(), b_path.c_str(),
                     refused.c_str());
        return 1;
    }
    a.reset();
    b.reset();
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

    std::string output = "-";
    if (!field_to_stdout) {
        std::string folder = options.output_dir;
        if (folder.empty()) {
            const std::size_t slash = a_path.rfind('/');
            if (slash != std::string::npos) folder = a_path.substr(0, slash + 1);
        } else {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            if (ec || !std::filesystem::is_directory(folder)) {
                std::fprintf(stderr, "tolvane: cannot make the output folder %s: %s\n",
                             folder.c_str(), ec ? ec.message().c_str() : "not a folder");
                return 1;
            }
            if (folder.back() != '/') folder += '/';
        }
        output = folder + Stem(a_path) + "-minus-" + Stem(b_path) + options.format->extension;
    }
    ConvertOptions convert = options.convert;
    TakeFieldInfo(difference.GetInfo(), convert.field);
    convert.field.title = Stem(a_path) + " - " + Stem(b_path);
    std::string why;
    try {
        if (!WriteOutput(output, difference, *options.format, convert, why)) {
            std::fprintf(stderr, "tolvane: %s\n", why.c_str());
            return 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tolvane: Unable to write %s: %s\n", output.c_str(), e.what());
        return 1;
    }
    if (!options.quiet && !field_to_stdout)
        std::fprintf(stderr, "%s - %s -> %s\n", a_path.c_str(), b_path.c_str(), output.c_str());
    return 0;
}
