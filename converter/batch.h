// batch.h - tolvane's conversion of many files: the outputs' names, the
// refusal of clashing names, the jobs that convert the files at once, the
// line per file and the summary.

#ifndef TOLVANE_BATCH_H
#define TOLVANE_BATCH_H

#include "options.h"

// Converts every file of options and returns the exit status: 0 when no
// file failed, 1 when one did or when the run was refused before it began
// (two inputs naming one output, an output folder that cannot be made).
int RunBatch(const BatchOptions &options);

// Makes the run's output folder (-o DIR) where it is missing.  true when
// there is none to make or it is there; false after its line on standard
// error.
bool MakeOutputFolder(const BatchOptions &options);

// The name of the VTK collection a -f vti -o DIR run writes into DIR.
inline constexpr const char *RUN_COLLECTION = "run.pvd";

// Makes the one movie of a -f mp4 or gif run: each snapshot that cannot be
// drawn named on standard error, then a summary line.  0 when the movie
// holds every snapshot, 1 otherwise (with no movie when none could be
// drawn, or with --strict).
int RunMovie(const BatchOptions &options);

#endif  // TOLVANE_BATCH_H
