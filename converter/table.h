// table.h - tolvane's measuring commands.
//
//   tolvane --table [--table-format csv|tsv|json] [-z K|all] [-j N] FILE...
//   tolvane --diff [-f FORMAT [-o DIR|-]] A B
//
// --table writes one row of statistics per file (analysis.h,
// statstable.h) to standard output, in the order of the files, measured by
// the jobs at once; a file that cannot be read gives a row with its error
// and makes the status 1, the other rows stay.  --diff prints how A differs
// from B (A - B): "cells N", "max X", "max_at I J K", "mean X" and "rms X"
// lines, in A's value unit; with -f it also writes the difference field,
// named A-minus-B after the two files' stems, beside A or into -o's folder
// (-o -: to standard output, the numbers then to standard error).

#ifndef TOLVANE_TABLE_H
#define TOLVANE_TABLE_H

#include "options.h"

// Each returns the exit status: 0 after a whole run, 1 after a failure.
int RunTable(const BatchOptions &options);
int RunDiff(const BatchOptions &options);

#endif  // TOLVANE_TABLE_H
