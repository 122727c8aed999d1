// batch.cpp - converting the files of one tolvane run on several threads.
//
// Each job takes the next file, converts it with ConvertFile (which keeps
// the file's reports to itself and ends only that file's conversion on a
// fatal one) and then writes the file's lines to standard error in one
// piece, so that the lines of files converted at once never mix.

#include "batch.h"

#include <any>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include <tamrin/cpus.h>
#include <tamrin/outputfile.h>
#ifdef TAMRIN_HAVE_MOVIE
#include <tamrin/movie.h>
#include <tamrin/series.h>
#endif

#include "runend.h"
#include "support/threadrun.h"

using namespace tamrin;

namespace fs = std::filesystem;

namespace {

// The output path of each input, in the order of the inputs.
std::vector<std::string> OutputPaths(const BatchOptions &options) {
    std::vector<std::string> outputs;
    for (const std::string &input : options.files)
        outputs.push_back(OutputPathIn(options.output_dir, input, *options.format));
    return outputs;
}

// The path by which two names of one file compare equal: absolute, the
// folders that exist resolved (links included), "." and ".." folded.
std::string Identity(const std::string &path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) p = fs::absolute(path, ec).lexically_normal();
    return p.string();
}

// One line naming the first clash among the outputs (two inputs with one
// output, or an output that is one of the inputs); empty without one.  An
// output that exists is compared with the inputs as a file (by its device
// and inode, so a hard link of an input is found too); one that does not
// yet by its name.
std::string FindClash(const BatchOptions &options, const std::vector<std::string> &outputs) {
    if (IsStandardOutput(options.output_dir)) return "";
    std::map<std::string, std::size_t> inputs, seen;
    std::map<FileIdentity, std::size_t> input_files;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        inputs.emplace(Identity(options.files[i]), i);
        FileIdentity file;
        if (IdentityOf(options.files[i], file)) input_files.emplace(file, i);
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string id = Identity(outputs[i]);
        const auto [at, fresh] = seen.emplace(id, i);
        if (!fresh)
            return options.files[at->second] + " and " + options.files[i] + " would both write " +
                   outputs[i];
        std::size_t input = options.files.size();
        FileIdentity file;
        if (const auto by_name = inputs.find(id); by_name != inputs.end()) {
            input = by_name->second;
        } else if (IdentityOf(outputs[i], file)) {
            if (const auto by_file = input_files.find(file); by_file != input_files.end())
                input = by_file->second;
        }
        if (input < options.files.size())
            return options.files[i] + " would write " + outputs[i] + ", which is the input " +
                   options.files[input];
    }
    return "";
}

struct Counts {
    int converted = 0, failed = 0, skipped = 0;
};

// The lines of one file's conversion: one line each, whatever the names and
// the reports hold (EscapedText).
std::string FileLines(const std::string &input_name, const std::string &output_name,
                      const ConvertResult &result, bool quiet) {
    const std::string input = EscapedText(input_name), output = EscapedText(output_name);
    std::string text;
    if (!quiet) {
        for (const CollectedReport &r : result.reports)
            text += input + ": " + EscapedText(ReportLastLine(r.text)) + "\n";
    }
    switch (result.status) {
        case ConvertResult::Converted:
            if (!quiet) text += input + " -> " + output + "\n";
            break;
        case ConvertResult::Skipped:
            if (!quiet) text += input + ": skipped, " + output + " is up to date\n";
            break;
        case ConvertResult::Failed:
            text += input + ": " + EscapedText(result.message) + "\n";
            break;
    }
    return text;
}

// Makes folder where it is missing; false after its line on standard
// error.
bool MakeFolder(const std::string &folder) {
    if (folder.empty() || IsStandardOutput(folder)) return true;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && fs::is_directory(folder)) return true;
    std::fprintf(stderr, "tolvane: cannot make the output folder %s: %s\n",
                 EscapedText(folder).c_str(),
                 ec ? EscapedText(ec.message()).c_str() : "not a folder");
    return false;
}

}  // namespace

// The VTK collection DIR/run.pvd of a -f vti -o DIR run: the outputs
// written, in input order, at time steps 0, 1, 2, ... (their places in
// the run), so that ParaView plays the run as a time series.  True when
// there is none to write or it was written; false after its line on
// standard error.
bool WriteRunCollection(const BatchOptions &options, const std::vector<std::string> &outputs,
                        const std::vector<char> &written) {
    if (std::string_view(options.format->name) != "vti" || options.output_dir.empty() ||
        IsStandardOutput(options.output_dir))
        return true;
    std::vector<std::string> names;
    std::vector<double> times;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!written[i]) continue;
        names.push_back(fs::path(outputs[i]).filename().string());
        times.push_back(static_cast<double>(i));
    }
    if (names.empty()) return true;
    const std::string path = (fs::path(options.output_dir) / RUN_COLLECTION).string();
    const std::string text = VtkCollectionText(names, times);
    OutputFile out(path);
    bool ok = out.Stream() != nullptr &&
              std::fwrite(text.data(), 1, text.size(), out.Stream()) == text.size() && out.Commit();
    if (!ok) {
        std::fprintf(stderr, "tolvane: cannot write %s: %s\n", EscapedText(path).c_str(),
                     EscapedText(out.Error()).c_str());
    } else if (!options.quiet) {
        std::fprintf(stderr, "tolvane: %s: the run's %zu files as a time series\n",
                     EscapedText(path).c_str(), names.size());
    }
    return ok;
}

bool MakeOutputFolder(const BatchOptions &options) {
    return MakeFolder(options.output_dir);
}

int RunBatch(const BatchOptions &options) {
    const std::vector<std::string> outputs = OutputPaths(options);
    const std::string clash = FindClash(options, outputs);
    if (!clash.empty()) {
        std::fprintf(stderr, "tolvane: %s; nothing converted\n", EscapedText(clash).c_str());
        return 1;
    }
    if (!MakeOutputFolder(options)) return 1;
    const int cpus = UsableCpuCount();
    const std::size_t files = options.files.size();
    const int jobs = static_cast<int>(std::min<std::size_t>(
        files, static_cast<std::size_t>(options.jobs > 0 ? options.jobs : cpus)));
    // Each job's reading and formatting use its share of the CPUs.
    const int share = std::max(1, cpus / jobs);

    // A run ended by SIGINT, SIGTERM or SIGHUP leaves none of the outputs
    // it was writing: each job writes one at a time.
    PendingOutputs pending(jobs);
    const PendingOutputsOnSignals handlers(&pending);
    ConvertOptions convert = options.convert;
    convert.pending_outputs = &pending;

    std::atomic<std::size_t> next{0};
    std::mutex lines_mutex;
    Counts counts;
    // Which inputs have their output (converted, or up to date already).
    std::vector<char> written(files, 0);
    auto work = [&] {
        ThreadShare own(share);
        for (std::size_t i; (i = next++) < files;) {
            ConvertOptions file_options = convert;
            file_options.run_index = static_cast<int>(i);
            const ConvertResult result =
                ConvertFile(options.files[i], outputs[i], *options.format, file_options);
            const std::string lines =
                FileLines(options.files[i], outputs[i], result, options.quiet);
            std::lock_guard<std::mutex> lock(lines_mutex);
            if (!lines.empty()) {
                std::fputs(lines.c_str(), stderr);
                std::fflush(stderr);
            }
            written[i] = result.status != ConvertResult::Failed;
            counts.converted += result.status == ConvertResult::Converted;
            counts.failed += result.status == ConvertResult::Failed;
            counts.skipped += result.status == ConvertResult::Skipped;
        }
    };
    // A job the system gives no thread runs on this one after the others:
    // the files are gone by then, taken by the jobs that run.
    RunOnThreads(jobs, [&](int) { work(); });
    std::fprintf(stderr, "tolvane: %d converted, %d failed, %d skipped\n", counts.converted,
                 counts.failed, counts.skipped);
    const bool collection_written = WriteRunCollection(options, outputs, written);
    return counts.failed == 0 && collection_written ? 0 : 1;
}

int RunMovie(const BatchOptions &options) {
#ifdef TAMRIN_HAVE_MOVIE
    MovieOptions movie;
    if (const auto *picture = std::any_cast<PictureOptions>(&options.convert.format_options))
        movie.picture = *picture;
    if (options.convert.field.layer != ALL_LAYERS)
        movie.picture.layer = options.convert.field.layer;
    movie.fps = options.fps;
    movie.strict = options.strict;
    movie.threads = options.jobs;
    // A run ended by SIGINT, SIGTERM or SIGHUP leaves no half movie.
    PendingOutputs pending(1);
    const PendingOutputsOnSignals handlers(&pending);
    movie.pending_outputs = &pending;
    // -o names the movie; a folder (one that exists, or a name ending in
    // "/", made when missing) gets the movie named after the first input,
    // as the other formats name their outputs: out/m01.gif for run/m01.vio.
    std::string path = options.output_dir;
    std::error_code ec;
    if (!options.files.empty() && (path.back() == '/' || fs::is_directory(path, ec))) {
        if (!MakeFolder(path)) return 1;
        path =
            (fs::path(path) / (OutputStem(options.files.front()) + (options.gif ? ".gif" : ".mp4")))
                .string();
    }
    const MovieResult result =
        WriteMovie(options.files, path, options.gif ? MovieFormat::GIF : MovieFormat::MP4, movie);
    for (const SkippedSnapshot &s : result.skipped)
        std::fprintf(stderr, "%s: %s\n", EscapedText(s.path).c_str(),
                     EscapedText(s.reason).c_str());
    if (!result.written) {
        std::fprintf(stderr, "tolvane: %s\n", EscapedText(result.error).c_str());
        return 1;
    }
    std::fprintf(stderr, "tolvane: %s: %d frames, %zu skipped\n", EscapedText(path).c_str(),
                 result.frames, result.skipped.size());
    return result.skipped.empty() ? 0 : 1;
#else
    std::fprintf(stderr, "tolvane: this build makes no movies\n");
    return 1;
#endif
}
