// convert.h - converting one vector-field file into an output format.
//
// An output format has a name ("kvx"), the file extension of its outputs
// (".kvx") and the writer that writes a grid to a stream, or, for a format
// whose library writes whole files itself (the pictures), the writer of a
// file at a path.  The core's formats are kvx, vti and npy, a constant
// table; a program that links another writer keeps an OutputFormatTable of
// its own and adds its formats there.  ConvertFile is the conversion of one file that the
// batch converter runs on every input and the Python module offers: it reads the input by content
// through the reader registry inside a collecting read scope, so that a bad file ends its own
// conversion and not the process, and writes the output through an OutputFile, so that a failed
// conversion leaves no output and an older output of the same name untouched.
//
// OutputName and TitleOfInput are the two naming rules: the title a KVX
// output carries (the input's name with everything from its first ".vio"
// made ".kvx") and the name of the output file made from it; OutputPathIn
// puts that name into an output folder, and "-" (IsStandardOutput) is
// standard output wherever an output is named.

#ifndef TAMRIN_CONVERT_H
#define TAMRIN_CONVERT_H

#include <any>
#include <cstdio>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tamrin/fieldwrite.h>
#include <tamrin/misc.h>
#include <tamrin/outcome.h>
#include <tamrin/vecfile.h>
#include <tamrin/vector.h>

namespace tamrin {

class PendingOutputs;

// What a conversion is told.  The field options (title, texts, geometry,
// layer) go to every writer; options that only some formats read come
// after them, one member per group.
struct ConvertOptions {
    FieldWriteOptions field;
    // ConvertFile sets the title to TitleOfInput(input), then the title,
    // description, bases, steps, units, value multiplier and value range
    // to what the input's file says where it says them (TakeFieldInfo),
    // unless these are false.
    bool title_from_input = true;
    bool info_from_input = true;
    // Skip the conversion when the output exists and is not older than
    // the input.
    bool update = false;
    // What the input's reader is asked (an axis order; the array comes
    // from the input's name, "run.npz:m", when the request names none).
    ReadRequest read;
    // The input's place in its run, from 0 (a picture's label shows it).
    int run_index = 0;
    // The options of the formats that a writer outside the core adds (a
    // picture's size, colouring, ...), as that writer defines them; the
    // writer takes them out with std::any_cast.
    std::any format_options;
    // Where the output's temporary file is noted for the program's signal
    // handler (outputfile.h); nullptr: nowhere.
    PendingOutputs *pending_outputs = nullptr;
};

// Writes mesh to out in one format: success after a complete write and
// flush; a failure's report is the reason (one line; empty when errno
// tells why), which the caller puts after the output's name.  The layer of
// options.field has been checked against the mesh.
using FieldWriter = Outcome (*)(FILE *out, const GridVec3f &mesh, const ConvertOptions &options);

// Writes mesh as a whole file at path, itself making sure that a failure
// leaves no file and an older file of that name as it was.  A failure's
// report is the whole line ("cannot write a.png: ...").
using FieldFileWriter = Outcome (*)(const std::string &path, GridVec3f &mesh,
                                    const ConvertOptions &options);

// The file a format writes beside each output file (its name and text),
// for the geometry that the output itself cannot carry.
using FieldSidecar = void (*)(const std::string &output, const GridVec3f &mesh,
                              const ConvertOptions &options, std::string &name, std::string &text);

struct OutputFormat {
    const char *name;       // as given to -f
    const char *extension;  // of the output files, with its point
    FieldWriter write;      // nullptr for a format that writes files itself
    FieldFileWriter write_file = nullptr;
    // nullptr for a format without a sidecar.  WriteOutput writes the
    // sidecar after the output, through an OutputFile of its own; not for
    // an output on standard output.
    FieldSidecar sidecar = nullptr;
};

// The core's output formats (kvx, vti, npy), in the order the usage text
// lists them: a constant table.
std::span<const OutputFormat> OutputFormats();
// The core's format of that name, or nullptr.
const OutputFormat *FindOutputFormat(std::string_view name);
// The core's format whose extension path ends with (any letter case), or
// nullptr.
const OutputFormat *OutputFormatOfPath(std::string_view path);
// The names of the core's formats joined with ", " ("kvx, vti, npy").
std::string OutputFormatNames();

// A program's own table of output formats: the core's, then those it adds
// (a writer it links, such as the pictures).  The program owns it and
// hands it to whatever looks formats up; the library keeps none.
class OutputFormatTable {
  public:
    // The core's formats.
    OutputFormatTable();
    // Appends a format (a name already there is replaced in its place).  A
    // format found earlier stays where it is; not while another thread
    // looks formats up.
    void Add(const OutputFormat &format);
    // The formats, the core's first.
    const std::deque<OutputFormat> &All() const { return formats_; }
    // As FindOutputFormat, OutputFormatOfPath and OutputFormatNames, over
    // this table.
    const OutputFormat *Find(std::string_view name) const;
    const OutputFormat *OfPath(std::string_view path) const;
    std::string Names() const;

  private:
    std::deque<OutputFormat> formats_;
};

// Whether path ends with extension (".png"), in any letter case of ASCII,
// after at least one character of its own.
bool HasExtension(std::string_view path, std::string_view extension);
// The names of the formats joined with ", " ("kvx, vti, npy").
std::string OutputFormatNames();

// The VIO writer as a format (viowrite.h).  It is not in the table: tolvane
// makes no VIO files, whose names would be those of its inputs.
const OutputFormat &VioOutputFormat();

// The title a KVX output of the named input carries: the name with
// everything from its first ".vio" replaced by ".kvx"; unchanged without
// ".vio".
std::string TitleOfInput(std::string_view input);

// The file name (no folder) of the output of input in format: the last
// part of the input's title rule, with the format's extension in place of
// ".kvx" after a ".vio"; without ".vio", the input's name with its last
// extension (if any) replaced by the format's.
std::string OutputName(std::string_view input, const OutputFormat &format);

// OutputName without the format's extension: the name the outputs of
// input share ("run" for "data/run.vio", "m.0001" for "m.0001.kvx").
std::string OutputStem(std::string_view input);

// The message part of a report's last line, without the "ERROR: " or
// "WARNING: " that the four-line form puts before it.
std::string ReportCause(const std::string &report);

// The output name that means standard output to ConvertFile, WriteOutput
// and the batch converter's -o.
inline constexpr std::string_view STANDARD_OUTPUT_NAME = "-";

// True when output means standard output ("-").
inline bool IsStandardOutput(std::string_view output) {
    return output == STANDARD_OUTPUT_NAME;
}

// The path of the output of input in format when the outputs go into
// folder: folder/OutputName (folder empty: the input's own folder; "-":
// standard output, "-" itself).
std::string OutputPathIn(std::string_view folder, std::string_view input,
                         const OutputFormat &format);

// The folder part of OutputPathIn (not for "-"): folder, or the input's
// own folder when folder is empty, with a final "/"; empty for an input in
// the working folder.
std::string OutputFolderFor(std::string_view folder, std::string_view input);

// path as the name of a file, never standard output: "./-" for "-", every
// other path as it is.  For a writer that never writes to the terminal.
std::string AsFilePath(std::string_view path);

// Takes over into options what a file said about its field (FieldInfo):
// its title and description, its bases, its non-zero steps (finite ones
// only), its units, its value multiplier and its value range (finite
// ones only).  A field read from a VIO file says none of these.
void TakeFieldInfo(const FieldInfo &info, FieldWriteOptions &options);

// Writes mesh in format to output (a path; "-" for standard output): a
// path through an OutputFile, so that a failure leaves no output and an
// older one as it was.  A failure's report is the cause ("Unable to write
// out.kvx: No space left on device").
Outcome WriteOutput(const std::string &output, GridVec3f &mesh, const OutputFormat &format,
                    const ConvertOptions &options);

// The grid of a file, or null with the cause of the failure.
struct GridFileRead {
    std::unique_ptr<GridVec3f> grid;
    std::string report;  // one line, as ConvertFile gives it; empty after a success

    explicit operator bool() const { return grid != nullptr; }
};

// Reads the grid of the file at input by its content, inside a collecting
// read scope.  Never ends the process for a bad input and never throws.
// The nonfatal reports of the read go into reports when it is given.
GridFileRead ReadGridFile(const std::string &input,
                          std::vector<CollectedReport> *reports = nullptr);

// How a conversion ended.
struct ConvertResult {
    enum Status { Converted, Failed, Skipped };
    Status status = Failed;
    // The cause of a failure, one line ("Premature End-Of-File on input
    // (k=0, i=0)"), and what failed: the input (cannot be opened or read,
    // bad data), the layer asked for, the output, or memory.
    std::string message;
    enum Cause { NONE, INPUT, LAYER, OUTPUT, MEMORY };
    Cause cause = NONE;
    // The notices and nonfatal reports made while the input was read.
    std::vector<CollectedReport> reports;
};

// Converts the file at input into output (a path; "-" for standard output)
// in format, with the options completed from the input as
// ConvertOptions says.  Never ends the process for a
// bad input and never throws: a fatal report about the data, a file that
// cannot be opened or read, a layer the field lacks, a failed write and an
// output that is the input itself (ReplacesInput, outputfile.h: nothing is
// read or written) all end as Failed.
ConvertResult ConvertFile(const std::string &input, const std::string &output,
                          const OutputFormat &format, const ConvertOptions &options);

}  // namespace tamrin

#endif  // TAMRIN_CONVERT_H
