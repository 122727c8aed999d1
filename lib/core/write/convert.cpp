// convert.cpp - the output format table and the conversion of one file.

#include <tamrin/convert.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include <tamrin/kvxwrite.h>
#include <tamrin/npywrite.h>
#include <tamrin/outputfile.h>
#include <tamrin/vecfile.h>
#include <tamrin/viowrite.h>
#include <tamrin/vtiwrite.h>

namespace tamrin {

namespace {

// The core's writers return 0 or 1, and errno tells why they failed.
template <int (*WRITE)(FILE *, const GridVec3f &, const FieldWriteOptions &)>
Outcome WriteFormat(FILE *out, const GridVec3f &mesh, const ConvertOptions &options) {
    // Without this, an errno left by an earlier call could be given as the reason for this
    // failure.
    errno = 0;
    if (WRITE(out, mesh, options.field) == 0) return {};
    return Outcome::Failure(SystemErrorText(errno));
}
// The core writer is a template argument, so each instantiation is a function of its own that a
// table row can name directly.
constexpr FieldWriter WriteKvxFormat = WriteFormat<WriteKvx>;
constexpr FieldWriter WriteVtiFormat = WriteFormat<WriteVti>;
constexpr FieldWriter WriteNpyFormat = WriteFormat<WriteNpy>;
constexpr FieldWriter WriteVioFormat = WriteFormat<WriteVio>;

// The .npy output's sidecar: its geometry and units as JSON.
void NpySidecar(const std::string &output, const GridVec3f &mesh, const ConvertOptions &options,
                std::string &name, std::string &text) {
    // The layer is selected again from the same options the writer had, so that the sidecar
    // describes the slice that was written. The result is not tested here; ConvertFile refuses a
    // missing layer before it calls WriteOutput.
    FieldSlice slice;
    SelectLayers(mesh, options.field.layer, slice);
    name = NpySidecarName(output);
    text = NpySidecarText(slice, options.field);
}

// The core's output formats.
const OutputFormat CORE_FORMATS[] = {
    {"kvx", ".kvx", WriteKvxFormat},
    {"vti", ".vti", WriteVtiFormat},
    {"npy", ".npy", WriteNpyFormat, nullptr, NpySidecar},
};

// The format of that name among formats, or nullptr.
template <class Formats>
const OutputFormat *FindIn(const Formats &formats, std::string_view name) {
    // The pointer returned is to the row inside formats, so it is good only as long as that row
    // is.
    for (const OutputFormat &f : formats)
        if (name == f.name) return &f;
    return nullptr;
}

// The format among formats whose extension path ends with, or nullptr.
template <class Formats>
const OutputFormat *OfPathIn(const Formats &formats, std::string_view path) {
    // The rows are tried in table order, and the first extension that fits decides.
    for (const OutputFormat &f : formats)
        if (HasExtension(path, f.extension)) return &f;
    return nullptr;
}

// The names of formats joined with ", ".
template <class Formats>
std::string NamesOf(const Formats &formats) {
    std::string names;
    for (const OutputFormat &f : formats)
        names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

// True when output exists and its modification time is not before input's.
bool UpToDate(const std::string &input, const std::string &output) {
    struct stat in, out;
    // If either file cannot be examined, the answer is false and the conversion goes ahead.
    if (stat(input.c_str(), &in) != 0 || stat(output.c_str(), &out) != 0) return false;
    // Nanoseconds count only when the seconds are equal. With the input at 100 s and 5 ns, an
    // output at 100 s and 5 ns is up to date, one at 100 s and 4 ns is not.
    if (out.st_mtim.tv_sec != in.st_mtim.tv_sec) return out.st_mtim.tv_sec > in.st_mtim.tv_sec;
    return out.st_mtim.tv_nsec >= in.st_mtim.tv_nsec;
}

}  // namespace

// Takes the last line of the report without its leading kind, so "ERROR: no data" gives "no data".
// ReadGridFile and ConvertFile also use it to recognise the report that a failure text came from,
// so both sides of that comparison must be cut in the same way.
std::string ReportCause(const std::string &report) {
    std::string line = ReportLastLine(report);
    for (const char *kind : {"ERROR: ", "WARNING: "}) {
        if (line.starts_with(kind)) return line.substr(std::strlen(kind));
    }
    return line;
}

// Only what the input states replaces an option; everything else keeps the value the caller set.
// Numbers that are not finite are passed over.
void TakeFieldInfo(const FieldInfo &info, FieldWriteOptions &options) {
    if (info.has_title) options.title = info.title.GetStr();
    if (info.has_desc) options.desc = info.desc.GetStr();
    for (int a = 0; a < 3; ++a) {
        // Each axis is judged by itself: a NaN in base[1] leaves options.base[1] alone while the
        // other two are taken.
        if (info.has_base && std::isfinite(info.base[a])) options.base[a] = info.base[a];
        // A step of zero is passed over too, and the option's own step stays.
        if (info.has_step && std::isfinite(info.step[a]) && info.step[a] != 0)
            options.step[a] = info.step[a];
    }
    if (info.has_meshunit) options.meshunit = info.meshunit.GetStr();
    if (info.has_valueunit) options.valueunit = info.valueunit.GetStr();
    if (info.has_valuemultiplier && std::isfinite(info.valuemultiplier))
        options.valuemultiplier = info.valuemultiplier;
    // The two magnitudes are taken together or not at all, so a range never mixes one end from the
    // file with the other from the options.
    if (info.has_valuerange && std::isfinite(info.valuerangemaxmag) &&
        std::isfinite(info.valuerangeminmag)) {
        options.valuerangemaxmag = info.valuerangemaxmag;
        options.valuerangeminmag = info.valuerangeminmag;
    }
}

// The span is over a static table, so callers may keep it.
std::span<const OutputFormat> OutputFormats() {
    return CORE_FORMATS;
}

const OutputFormat *FindOutputFormat(std::string_view name) {
    return FindIn(CORE_FORMATS, name);
}

const OutputFormat *OutputFormatOfPath(std::string_view path) {
    return OfPathIn(CORE_FORMATS, path);
}

std::string OutputFormatNames() {
    return NamesOf(CORE_FORMATS);
}

// The table starts as a copy of the core's rows. Add changes this copy only; FindOutputFormat and
// the other free functions go on seeing just the core's formats.
OutputFormatTable::OutputFormatTable()
    : formats_(std::begin(CORE_FORMATS), std::end(CORE_FORMATS)) {}

void OutputFormatTable::Add(const OutputFormat &format) {
    for (OutputFormat &f : formats_) {
        if (std::string_view(f.name) == format.name) {
            // A row of the same name is replaced in place, so its position in Names and in the
            // search by extension stays. A pointer that Find gave for it earlier now shows the new
            // format.
            f = format;
            return;
        }
    }
    formats_.push_back(format);
}

const OutputFormat *OutputFormatTable::Find(std::string_view name) const {
    return FindIn(formats_, name);
}

const OutputFormat *OutputFormatTable::OfPath(std::string_view path) const {
    return OfPathIn(formats_, path);
}

std::string OutputFormatTable::Names() const {
    return NamesOf(formats_);
}

// This format is not in CORE_FORMATS, so neither FindOutputFormat nor OutputFormatOfPath finds it;
// a caller has to pass it on or Add it to a table.
const OutputFormat &VioOutputFormat() {
    static const OutputFormat vio = {"vio", ".vio", WriteVioFormat};
    return vio;
}

bool HasExtension(std::string_view path, std::string_view extension) {
    // A path that is nothing but the extension does not count, and the test keeps the subtraction
    // below from wrapping round.
    if (path.size() <= extension.size()) return false;
    const std::string_view end = path.substr(path.size() - extension.size());
    // Only ASCII letters are folded, whatever the locale: "a.KVX" has the extension ".kvx".
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i < end.size(); ++i)
        if (lower(end[i]) != lower(extension[i])) return false;
    return true;
}

std::string TitleOfInput(std::string_view input) {
    // Everything from ".vio" on is replaced, a further ending included, and the folders stay:
    // "data/run.vio.gz" gives "data/run.kvx". An input without ".vio" is its own title.
    const std::size_t at = input.find(".vio");
    if (at == std::string_view::npos) return std::string(input);
    return std::string(input.substr(0, at)) + ".kvx";
}

std::string OutputName(std::string_view input, const OutputFormat &format) {
    return OutputStem(input) + format.extension;
}

// Folders are dropped first, then the name is cut at its first ".vio", or else at its last dot:
// "data/run.vio.gz" gives "run" and "field.v2.npy" gives "field.v2". With no dot, cut stays npos
// and substr keeps the whole name.
std::string OutputStem(std::string_view input) {
    const std::size_t slash = input.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? input : input.substr(slash + 1);
    std::size_t cut = name.find(".vio");
    if (cut == std::string_view::npos) {
        cut = name.rfind('.');
        if (cut == 0) cut = std::string_view::npos;  // a hidden name, not an extension
    }
    return std::string(name.substr(0, cut));
}

// For the input "data/run.vio" and the kvx format, the folder "out" gives "out/run.kvx" and an
// empty folder gives "data/run.kvx". When folder stands for standard output, the input's name
// plays no part.
std::string OutputPathIn(std::string_view folder, std::string_view input,
                         const OutputFormat &format) {
    if (IsStandardOutput(folder)) return std::string(STANDARD_OUTPUT_NAME);
    return OutputFolderFor(folder, input) + OutputName(input, format);
}

// An empty folder means the input's own. The result ends in a slash, ready for a name to be
// appended, or is empty when the input has no folder either, which means the current directory.
std::string OutputFolderFor(std::string_view folder, std::string_view input) {
    std::string dir(folder);
    if (dir.empty()) {
        const std::size_t slash = input.rfind('/');
        if (slash != std::string_view::npos) dir = std::string(input.substr(0, slash));
        // For "/run.vio" the part before the slash is empty, which would otherwise be taken for
        // the current directory.
        if (slash == 0) dir = "/";
    }
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// The prefix names the same file, but the path no longer equals the word for standard output.
std::string AsFilePath(std::string_view path) {
    return IsStandardOutput(path) ? "./" + std::string(path) : std::string(path);
}

// A format either writes to a stream through write or, when that is null, makes the file itself
// through write_file, so one of the two must be set. A sidecar is written only for a stream format
// going to a file, and only after the output has been committed; if the sidecar then fails, the
// call reports failure although the output is already in place.
Outcome WriteOutput(const std::string &output, GridVec3f &mesh, const OutputFormat &format,
                    const ConvertOptions &options) {
    const bool to_stdout = IsStandardOutput(output);
    if (format.write == nullptr) {
        if (to_stdout) {
            return Outcome::Failure(std::string("The ") + format.name +
                                    " format cannot be written to standard output");
        }
        Outcome written = format.write_file(output, mesh, options);
        if (!written && written.report.empty()) written.report = "Unable to write " + output;
        return written;
    }
    // Writes to stream, known as name in the message: the writer's reason,
    // or the system's when the writer gave none.
    const auto write = [&](FILE *stream, const std::string &name) {
        errno = 0;
        Outcome written = format.write(stream, mesh, options);
        // errno is saved at once, since building the message may change it.
        const int error = errno;
        if (!written) {
            written.report = "Unable to write " + name + ": " +
                             (written.report.empty() ? SystemErrorText(error) : written.report);
        }
        return written;
    };
    if (to_stdout) return write(stdout, "output");
    OutputFile out(output, options.pending_outputs);
    if (out.Stream() == nullptr)
        return Outcome::Failure("Unable to create " + output + ": " + out.Error());
    // A failed write returns before Commit is reached.
    if (Outcome written = write(out.Stream(), output); !written) return written;
    if (!out.Commit()) return Outcome::Failure("Unable to write " + output + ": " + out.Error());
    if (format.sidecar == nullptr) return {};
    std::string name, text;
    format.sidecar(output, mesh, options, name, text);
    OutputFile side(name);
    if (side.Stream() == nullptr)
        return Outcome::Failure("Unable to create " + name + ": " + side.Error());
    // Commit is called only when fwrite took every byte, so a short sidecar is never committed.
    if (std::fwrite(text.data(), 1, text.size(), side.Stream()) != text.size() || !side.Commit())
        return Outcome::Failure("Unable to write " + name + ": " + side.Error());
    return {};
}

// Gives either a grid or the text of the failure. The exceptions handled below are turned into
// that text, so a caller looks at the result instead of catching them.
GridFileRead ReadGridFile(const std::string &input, std::vector<CollectedReport> *reports) {
    ReadScope scope(ReadScope::Collect);
    std::unique_ptr<GridVec3f> grid;
    std::string failure;
    try {
        VectorFieldRead read = ReadVectorField(input.c_str());
        // The type is tested while read still owns the mesh. Ownership is released only for a
        // GridVec3f; a mesh of another type is freed with read, and a missing one fails the same
        // test.
        if (dynamic_cast<GridVec3f *>(read.mesh.get()) != nullptr)
            grid.reset(static_cast<GridVec3f *>(read.mesh.release()));
        else
            failure = read.report.empty() ? "Unable to read the file" : ReportCause(read.report);
    } catch (const ReadFailure &f) {
        failure = ReportCause(f.Text());
    } catch (const std::bad_alloc &) {
        failure = ErrMessage[ERR_NO_MEMORY];
    } catch (const std::exception &e) {
        failure = e.what();
    }
    if (reports != nullptr) {
        *reports = scope.Reports();
        // The report that gave the cause is not kept among the others.
        if (!grid && !reports->empty() && ReportCause(reports->back().text) == failure)
            reports->pop_back();
    }
    return GridFileRead{std::move(grid), std::move(failure)};
}

// The checks that need no reading come first: the output must not replace the input, and an output
// that is up to date ends the call. Then the field is read, the options are completed from it, the
// layer is checked and the output is written. Whatever fails ends up as a text in failure and a
// kind in result.cause.
ConvertResult ConvertFile(const std::string &input, const std::string &output,
                          const OutputFormat &format, const ConvertOptions &options) {
    ConvertResult result;
    const bool to_stdout = IsStandardOutput(output);
    ReadRequest request = options.read;
    std::string file;
    std::string array;
    SplitArrayPath(input, file, array);
    // An array named in the options goes before one given with the input path.
    if (request.array.empty()) request.array = array;
    if (!to_stdout) {
        // The comparison uses file, the input path without its array part. It comes before the
        // update test, so an output that would replace the input is refused and not skipped.
        if (Outcome kept = ReplacesInput(output, file); !kept) {
            result.message = std::move(kept.report);
            result.cause = ConvertResult::OUTPUT;
            return result;
        }
    }
    // Standard output has no modification time to compare, so it is always written.
    if (options.update && !to_stdout && UpToDate(file, output)) {
        result.status = ConvertResult::Skipped;
        return result;
    }
    // The reports of the read are kept for the caller; a failed read ends
    // this conversion only.
    ReadScope scope(ReadScope::Collect);
    std::string failure;
    try {
        VectorFieldRead read = ReadVectorField(file.c_str(), request);
        // grid is only borrowed: read owns the mesh and must live until WriteOutput has returned.
        auto *grid = dynamic_cast<GridVec3f *>(read.mesh.get());
        if (grid == nullptr) {
            failure = read.report.empty() ? "Unable to read the file" : ReportCause(read.report);
            result.cause = ConvertResult::INPUT;
        } else {
            // options is const, so what this input adds goes into a copy and cannot reach the next
            // conversion.
            ConvertOptions opts = options;
            if (opts.title_from_input) opts.field.title = TitleOfInput(input);
            // This comes after the title was made from the input's name, so a title stored in the
            // file wins over that one.
            if (opts.info_from_input) TakeFieldInfo(grid->GetInfo(), opts.field);
            FieldSlice slice;
            // The layer is tested before WriteOutput, so a wrong number creates no output file.
            // slice serves for this test only.
            if (!SelectLayers(*grid, opts.field.layer, slice)) {
                int nx, ny, nz;
                grid->GetDimensions(nx, ny, nz);
                failure = "No z layer " + std::to_string(opts.field.layer) +
                          " in the field (layers 0 to " + std::to_string(nz - 1) + ")";
                result.cause = ConvertResult::LAYER;
            } else if (Outcome written = WriteOutput(output, *grid, format, opts); !written) {
                failure = written.report;
                result.cause = ConvertResult::OUTPUT;
            }
        }
    } catch (const ReadFailure &f) {
        // A fatal report made while writing (memory for the header).
        failure = ReportCause(f.Text());
        result.cause = ConvertResult::MEMORY;
    } catch (const std::bad_alloc &) {
        // bad_alloc is itself a std::exception, so its handler has to stand before the general one
        // to keep the cause MEMORY.
        failure = ErrMessage[ERR_NO_MEMORY];
        result.cause = ConvertResult::MEMORY;
    } catch (const std::exception &e) {
        failure = e.what();
        result.cause = ConvertResult::OUTPUT;
    }
    // scope was made outside the try block, so the reports can still be fetched after an
    // exception.
    result.reports = scope.Reports();
    // An empty failure is what marks success, so a new way to fail must put a text there as well
    // as set the cause.
    if (failure.empty()) {
        result.status = ConvertResult::Converted;
    } else {
        result.status = ConvertResult::Failed;
        result.message = failure;
        // The report that gave the cause is not repeated among the others.
        if (!result.reports.empty() && ReportCause(result.reports.back().text) == failure)
            result.reports.pop_back();
    }
    return result;
}

}  // namespace tamrin
