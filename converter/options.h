// options.h - the option command line of tolvane.
//
// tolvane keeps its single-file command line unless its first argument is
// one of the option words of the table in options.cpp (exactly such a
// word, or the --name=value form of a long option that takes a value).
// Then ParseOptions reads the whole command line: options and file names
// in any order, and every word after "--" a file name.  A format or a
// group of format-specific options is one row of that table and one member
// of ConvertOptions.

#ifndef TOLVANE_OPTIONS_H
#define TOLVANE_OPTIONS_H

#include <string>
#include <string_view>
#include <vector>

#include <tamrin/convert.h>
#include <tamrin/statstable.h>

using namespace tamrin;

struct BatchOptions {
    // The folder of the outputs; empty: beside each input; "-": standard
    // output (exactly one input).
    std::string output_dir;
    // The program's output formats, and the one chosen from them.
    const OutputFormatTable *formats = nullptr;
    const OutputFormat *format = nullptr;  // kvx unless -f says otherwise
    bool format_given = false;             // -f was given
    // --table: the statistics of every file as a table on standard output,
    // in this format; --diff: the difference of two files.
    bool table = false;
    tamrin::TableFormat table_format = tamrin::TableFormat::CSV;
    bool table_format_given = false;
    bool diff = false;
    int jobs = 0;  // 0: one per CPU the process may use
    bool quiet = false;
    bool help = false;
    bool version = false;
    // What every conversion is told (layer, --update, format options).
    ConvertOptions convert;
    // The first picture option (--size, --subsample, --rotation, --colour,
    // --legend) whose value a picture cannot take, said in one line, and
    // whether any was given: such a run is refused before it begins.
    std::string picture_error;
    bool picture_options = false;
    std::vector<std::string> files;
    // -f mp4 or gif: one movie of all the inputs, written to the file -o
    // names, at fps frames a second; strict: a snapshot that cannot be
    // drawn means no movie.
    bool movie = false;
    bool gif = false;
    int fps = 10;
    bool strict = false;
    bool movie_options = false;  // --fps or --strict given
};

// The most jobs a run starts at once.
inline constexpr int MAX_JOBS = 1024;

// True when word switches tolvane to the option command line.
bool IsOptionWord(std::string_view word);

// Reads the words of argv after the program name, the formats of -f from
// formats (which must outlive options).  false, with error set to one line
// saying what is wrong, for a command line that cannot run.
bool ParseOptions(int argc, char **argv, const OutputFormatTable &formats, BatchOptions &options,
                  std::string &error);

// The --help text, with these formats.
std::string OptionUsage(const OutputFormatTable &formats);

// Why the run cannot start with these options although their words were
// right (a picture option that no picture can take, or one given for a
// format that is not a picture); empty when it can.  Such a run ends with
// status 2, a wrong command line, before anything is converted.
std::string RefusedOptions(const BatchOptions &options);

#endif  // TOLVANE_OPTIONS_H
