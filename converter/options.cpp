// options.cpp - the table of tolvane's options and the parser that reads
// them.

#include "options.h"

#include <any>
#include <charconv>
#include <climits>
#include <cstring>

#ifdef TAMRIN_HAVE_RENDER
#include <tamrin/render.h>
#endif
#ifdef TAMRIN_HAVE_MOVIE
#include <tamrin/movie.h>
#endif

using namespace tamrin;

namespace {

// One option: its words, the name of its value (nullptr for a switch), its
// line of the usage text, and what it does with its value.  apply returns
// false, with error set, for a value it cannot take.
struct OptionRow {
    const char *short_word;  // "-o", or nullptr
    // Must be set in every row: FindWord, FindLongWithValue and OptionUsage use it without a null
    // test, unlike short_word.
    const char *long_word;   // "--output-dir"
    // Besides being printed in the usage text, this decides the parsing: a row with a name here
    // consumes the next word or the text after '=', and a row without one is refused in the
    // --name=value form.
    const char *value_name;  // "DIR", or nullptr
    const char *help;        // nullptr: made by help_text
    // A switch gets an empty value. Returning false ends ParseOptions at once, so error must be
    // set by then; the picture setters return true even for a bad value and leave their message in
    // picture_error instead.
    bool (*apply)(BatchOptions &options, std::string_view value, std::string &error);
    // Called only when help is nullptr, so a row needs one of the two.
    std::string (*help_text)(const OutputFormatTable &formats);
};

// A whole decimal number from low to high, or false.
bool ReadCount(std::string_view text, int low, int high, int &value) {
    // from_chars takes no leading blanks or '+', and stops at the first character that is no
    // digit. Comparing end with the end of the text therefore refuses "12abc", and ec covers both
    // empty text and a number too large for int.
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
    // Written only on success, so a caller's variable keeps its earlier value after a refusal.
    value = v;
    return true;
}

bool SetOutputDir(BatchOptions &o, std::string_view v, std::string &error) {
    // An empty output_dir already means "beside each input", so "--output-dir=" is refused rather
    // than silently read as the default.
    if (v.empty()) {
        error = "--output-dir needs a folder name";
        return false;
    }
    o.output_dir = std::string(v);
    return true;
}

bool SetFormat(BatchOptions &o, std::string_view v, std::string &error) {
#ifdef TAMRIN_HAVE_MOVIE
    // Both flags are computed afresh for each -f, so the last one wins: "-f mp4 -f png" ends with
    // movie false and the format png.
    o.movie = v == "mp4" || v == "gif";
    o.gif = v == "gif";
    if (o.movie) {
        // The conversions' table stays kvx; the movie is made by its own run.
        o.format = &o.formats->All().front();
        return true;
    }
#endif
    // An unknown name leaves format null. ParseOptions then returns false, and the options must
    // not be used for a run, since RefusedOptions reads format->name.
    o.format = o.formats->Find(v);
    o.format_given = true;
    if (o.format == nullptr) {
        // The movie names are added by hand because they are not entries of the format table.
        std::string names = o.formats->Names();
#ifdef TAMRIN_HAVE_MOVIE
        names += ", mp4, gif";
#endif
        error = "unknown format '" + std::string(v) + "' (" + names + ")";
    }
    return o.format != nullptr;
}

#ifdef TAMRIN_HAVE_RENDER
// The picture options take any value their word is given; one that no
// picture can take is kept in picture_error (the first one), and the run
// is refused before it begins (RefusedOptions).
void PictureError(BatchOptions &o, std::string text) {
    // Later messages are dropped, so the user hears about the leftmost bad picture option on the
    // command line.
    if (o.picture_error.empty()) o.picture_error = std::move(text);
}

// The picture options the conversions carry (format_options), made when
// the first picture option is given.
PictureOptions &Picture(BatchOptions &o) {
    // Set on each call, even if the value turns out bad. RefusedOptions relies on it twice: to
    // refuse picture options for other formats, and to know that format_options holds a
    // PictureOptions.
    o.picture_options = true;
    // The pointer form of any_cast gives nullptr when the any is empty or holds another type.
    // Testing it first keeps what earlier options stored: "--size 800x600 --legend" fills one and
    // the same object.
    if (std::any_cast<PictureOptions>(&o.convert.format_options) == nullptr)
        o.convert.format_options = PictureOptions();
    return *std::any_cast<PictureOptions>(&o.convert.format_options);
}

// A whole number of pixels for a side, or false.  A number beyond the int
// range reads as INT_MAX, a side that is refused as too large.
bool ReadSide(std::string_view text, int &side) {
    // Read as long long so that a side somewhat above the int range still arrives as a number and
    // can be told apart from text that is no number.
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Checked before the range, since from_chars moves end past all the digits even when the
    // number overflows. "99999999999999999999" gets through to the next test, while "600x2" or
    // "600px" is refused here.
    if (text.empty() || end != text.data() + text.size()) return false;
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && v > INT_MAX)) {
        side = INT_MAX;
        return true;
    }
    // What is left is text without a number or a negative one. Zero is accepted as a number here;
    // whether a picture can have such a side is left to CheckPictureOptions.
    if (ec != std::errc() || v < 0) return false;
    side = static_cast<int>(v);
    return true;
}

// Splits the value at its first 'x' and reads the two parts with ReadSide. "800x600" gives 800 and
// 600; "800x" fails on the empty second part, and "800x600x2" fails because "600x2" is not all
// digits.
bool SetSize(BatchOptions &o, std::string_view v, std::string &) {
    PictureOptions &picture = Picture(o);
    const std::size_t x = v.find('x');
    int w = 0, h = 0;
    // The npos test has to come first: the substr calls depend on a real position, and || skips
    // them when there is no 'x'.
    if (x == std::string_view::npos || !ReadSide(v.substr(0, x), w) ||
        !ReadSide(v.substr(x + 1), h)) {
        PictureError(o,
                     "--size needs WIDTHxHEIGHT in pixels (800x600), not '" + std::string(v) + "'");
    } else if (w == INT_MAX || h == INT_MAX) {
        // Said with the sides as given, not as they were read.
        PictureError(o, "picture size " + std::string(v) + ": each side must be 1 to " +
                            std::to_string(MAX_PICTURE_SIDE) + " pixels");
    }
    // Stored even after a refusal, when a side may be 0 or INT_MAX. No picture is made from them,
    // because RefusedOptions reports picture_error before it looks at the values.
    picture.width = w;
    picture.height = h;
    return true;
}

bool SetSubsample(BatchOptions &o, std::string_view v, std::string &) {
    PictureOptions &picture = Picture(o);
    int n = 0;
    // The upper limit fits in an int. After a refusal n is still 0, which is stored below but not
    // used, as picture_error is then set.
    if (!ReadCount(v, 1, 1000000000, n))
        PictureError(
            o, "--subsample needs a whole number of nodes from 1, not '" + std::string(v) + "'");
    picture.subsample = n;
    return true;
}

bool SetRotation(BatchOptions &o, std::string_view v, std::string &) {
    PictureOptions &picture = Picture(o);
    int degrees = 0;
    // Two tests are needed: the range alone would let 45 through, and the remainder alone would
    // let 360 through. "45" gives 45 % 90 = 45 and is refused; "270" gives 0 and passes.
    if (!ReadCount(v, 0, 270, degrees) || degrees % 90 != 0)
        PictureError(o, "--rotation needs 0, 90, 180 or 270 degrees, not '" + std::string(v) + "'");
    picture.rotation = degrees;
    return true;
}

bool SetColour(BatchOptions &o, std::string_view v, std::string &) {
    // The name is parsed straight into the picture options. The call to Picture also marks that a
    // picture option was given, whether or not the name is known.
    if (!ColouringFromName(v, Picture(o).colouring))
        PictureError(o, "--colour needs outofplane or angle, not '" + std::string(v) + "'");
    return true;
}

bool SetLegend(BatchOptions &o, std::string_view, std::string &) {
    Picture(o).legend = true;
    return true;
}

bool SetBackground(BatchOptions &o, std::string_view v, std::string &) {
    if (!BackgroundFromName(v, Picture(o).style.background))
        PictureError(o,
                     "--background needs " + BackgroundNames() + ", not '" + std::string(v) + "'");
    return true;
}

bool SetRange(BatchOptions &o, std::string_view v, std::string &) {
    FigureStyle &style = Picture(o).style;
    // range_fixed is raised only after a successful parse, so a bad value does not mark the limits
    // as chosen by the user.
    if (ParseColourRange(v, style.range))
        style.range_fixed = true;
    else
        PictureError(
            o, "--range needs LO:HI, two numbers with LO below HI, not '" + std::string(v) + "'");
    return true;
}

bool SetArrows(BatchOptions &o, std::string_view v, std::string &) {
    if (!ArrowSamplingFromName(v, Picture(o).style.arrows))
        PictureError(o, "--arrows needs sample or average, not '" + std::string(v) + "'");
    return true;
}

bool SetKeepZero(BatchOptions &o, std::string_view, std::string &) {
    Picture(o).style.keep_zero = true;
    return true;
}

bool SetColourBar(BatchOptions &o, std::string_view, std::string &) {
    Picture(o).style.colour_bar = true;
    return true;
}

bool SetScaleBar(BatchOptions &o, std::string_view, std::string &) {
    Picture(o).style.scale_bar = true;
    return true;
}

bool SetLabel(BatchOptions &o, std::string_view v, std::string &) {
    Picture(o).style.label = std::string(v);
    // The message is recorded rather than returned as an error, like those of the other picture
    // options, so parsing goes on and a mistake in a later word can still be reported first.
    if (v.empty()) PictureError(o, "--label needs a template such as '{name}  t = {index}'");
    return true;
}
#endif

bool SetJobs(BatchOptions &o, std::string_view v, std::string &error) {
    // The lower limit of 1 keeps 0 free for its meaning in BatchOptions, one job per CPU; "--jobs
    // 0" is refused instead of selecting it.
    if (ReadCount(v, 1, MAX_JOBS, o.jobs)) return true;
    error = "--jobs needs a whole number from 1 to " + std::to_string(MAX_JOBS) + ", not '" +
            std::string(v) + "'";
    return false;
}

bool SetUpdate(BatchOptions &o, std::string_view, std::string &) {
    o.convert.update = true;
    return true;
}

bool SetLayer(BatchOptions &o, std::string_view v, std::string &error) {
    // Tested before the number, since "all" maps to the marker ALL_LAYERS. A negative number is
    // refused below, so the marker cannot be reached by typing one.
    if (v == "all") {
        o.convert.field.layer = ALL_LAYERS;
        return true;
    }
    // Only the form of the number is checked here. No input has been opened yet, so whether the
    // layer exists cannot be known at this point.
    if (ReadCount(v, 0, 2147483647, o.convert.field.layer)) return true;
    error = "--layer needs a z layer from 0 or 'all', not '" + std::string(v) + "'";
    return false;
}

bool SetTable(BatchOptions &o, std::string_view, std::string &) {
    o.table = true;
    return true;
}

bool SetTableFormat(BatchOptions &o, std::string_view v, std::string &error) {
    // Only noted here, because --table may still follow. ParseOptions compares the two after the
    // last word, which lets them come in either order.
    o.table_format_given = true;
    if (tamrin::TableFormatFromName(v, o.table_format)) return true;
    error = "--table-format needs csv, tsv or json, not '" + std::string(v) + "'";
    return false;
}

bool SetDiff(BatchOptions &o, std::string_view, std::string &) {
    o.diff = true;
    return true;
}

bool SetAxes(BatchOptions &o, std::string_view v, std::string &error) {
    // An empty value is turned away before IsAxisOrder is asked, so "--axes=" cannot pass for
    // leaving the option out.
    if (v.empty() || !IsAxisOrder(v)) {
        error = "--axes needs zyxc, czyx, xyzc or cxyz, not '" + std::string(v) + "'";
        return false;
    }
    o.convert.read.axes = std::string(v);
    return true;
}

bool SetQuiet(BatchOptions &o, std::string_view, std::string &) {
    o.quiet = true;
    return true;
}

bool SetHelp(BatchOptions &o, std::string_view, std::string &) {
    o.help = true;
    return true;
}

bool SetVersion(BatchOptions &o, std::string_view, std::string &) {
    o.version = true;
    return true;
}

// Builds the help of --format from the table at run time, so a format added to the table shows up
// without a change here.
std::string FormatHelp(const OutputFormatTable &formats) {
    std::string text;
    for (const OutputFormat &f : formats.All()) {
        if (!text.empty()) text += ", ";
        text += f.name;
        // Compares addresses, not names: the default is the first entry, the same one ParseOptions
        // starts from. Reordering the table changes both the default and this mark.
        if (&f == &formats.All().front()) text += " (default)";
    }
#ifdef TAMRIN_HAVE_MOVIE
    text += "; mp4, gif: one movie of all the inputs, -o names it or its folder";
#endif
    return text;
}

#ifdef TAMRIN_HAVE_MOVIE
bool SetFps(BatchOptions &o, std::string_view v, std::string &error) {
    // Noted before the value is read. RefusedOptions uses it to refuse --fps and --strict without
    // a movie format, wherever -f stands on the command line.
    o.movie_options = true;
    if (ReadCount(v, 1, MAX_MOVIE_FPS, o.fps)) return true;
    error = "--fps needs a whole number of frames a second from 1 to " +
            std::to_string(MAX_MOVIE_FPS) + ", not '" + std::string(v) + "'";
    return false;
}

bool SetStrict(BatchOptions &o, std::string_view, std::string &) {
    o.movie_options = true;
    o.strict = true;
    return true;
}
#endif

// The options, in the order of the usage text.
const OptionRow option_table[] = {
    {"-o", "--output-dir", "DIR",
     "write the outputs into DIR (made if missing); default: beside each input", SetOutputDir,
     nullptr},
    {"-f", "--format", "FORMAT", nullptr, SetFormat, FormatHelp},
    {"-j", "--jobs", "N", "convert N files at once (default: the number of CPUs)", SetJobs,
     nullptr},
    {"-u", "--update", nullptr, "skip a file whose output exists and is not older than the input",
     SetUpdate, nullptr},
    {"-z", "--layer", "K|all", "z layer K (from 0) of the field, or all layers (default: all)",
     SetLayer, nullptr},
    {nullptr, "--table", nullptr,
     "write the statistics of every file (one row each, in input order) to standard output",
     SetTable, nullptr},
    {nullptr, "--table-format", "F", "--table: csv (default), tsv or json", SetTableFormat,
     nullptr},
    {nullptr, "--diff", nullptr,
     "print how the two files A B differ (A - B); with -f, also write the difference field",
     SetDiff, nullptr},
    {nullptr, "--axes", "ORDER",
     "NumPy and HDF5 inputs: the array's axes, slowest first: zyxc, czyx, xyzc or cxyz "
     "(default: zyxc or czyx, by where the axis of 3 is)",
     SetAxes, nullptr},
    {"-q", "--quiet", nullptr, "no line per file (failures are still named)", SetQuiet, nullptr},
#ifdef TAMRIN_HAVE_RENDER
    {nullptr, "--size", "WxH", "png, svg, pdf: picture size in pixels (default 800x600)", SetSize,
     nullptr},
    {nullptr, "--subsample", "N",
     "pictures: an arrow every N nodes (default: about 20 pixels apart)", SetSubsample, nullptr},
    {nullptr, "--rotation", "DEG", "pictures: turned 0, 90, 180 or 270 degrees (default 0)",
     SetRotation, nullptr},
    {nullptr, "--colour", "C", "pictures: colouring outofplane (default) or angle", SetColour,
     nullptr},
    {nullptr, "--legend", nullptr, "pictures: the colour legend below the field", SetLegend,
     nullptr},
    {nullptr, "--background", "B",
     "pictures: cells coloured by none (default), outofplane, angle, x, y, z, magnitude or "
     "charge",
     SetBackground, nullptr},
    {nullptr, "--range", "LO:HI",
     "pictures: the background's colour limits (default: from the field, symmetric about 0)",
     SetRange, nullptr},
    {nullptr, "--arrows", "A",
     "pictures: sample (default, every N-th node) or average (the mean of each block)", SetArrows,
     nullptr},
    {nullptr, "--keep-zero", nullptr,
     "pictures: cells of exactly zero are coloured and averaged like any other", SetKeepZero,
     nullptr},
    {nullptr, "--colour-bar", nullptr, "pictures: a colour bar of the background with values",
     SetColourBar, nullptr},
    {nullptr, "--scale-bar", nullptr, "pictures: a scale bar in the mesh unit", SetScaleBar,
     nullptr},
    {nullptr, "--label", "TEXT",
     "pictures: a label above the field; {name} {index} {layer} {title} {desc} filled in", SetLabel,
     nullptr},
#endif
#ifdef TAMRIN_HAVE_MOVIE
    {nullptr, "--fps", "N", "mp4, gif: frames a second (default 10)", SetFps, nullptr},
    {nullptr, "--strict", nullptr, "mp4, gif: a snapshot that cannot be drawn means no movie",
     SetStrict, nullptr},
#endif
    {nullptr, "--help", nullptr, "this text on standard output", SetHelp, nullptr},
    {nullptr, "--version", nullptr, "the version on standard output", SetVersion, nullptr},
};

// The option that word names exactly, or nullptr.
const OptionRow *FindWord(std::string_view word) {
    // The null test on short_word must come first, since comparing a string_view with a null
    // pointer is undefined. Only whole words match, so abbreviations such as "--out" and joined
    // forms such as "-j4" are not found.
    for (const OptionRow &o : option_table)
        if ((o.short_word != nullptr && word == o.short_word) || word == o.long_word) return &o;
    return nullptr;
}

// The long option whose --name=value form word is, or nullptr.
const OptionRow *FindLongWithValue(std::string_view word, std::string_view &value) {
    // The first '=' splits the word, so a value may contain more of them: "--label=t=1" gives the
    // value "t=1". The "--" test leaves out short options, which makes "-o=dir" an unknown option.
    const std::size_t eq = word.find('=');
    if (!word.starts_with("--") || eq == std::string_view::npos) return nullptr;
    for (const OptionRow &o : option_table) {
        if (word.substr(0, eq) == o.long_word) {
            // value is written only on a match. The row is returned even if it is a switch; both
            // callers check value_name themselves.
            value = word.substr(eq + 1);
            return &o;
        }
    }
    return nullptr;
}

}  // namespace

bool IsOptionWord(std::string_view word) {
    std::string_view value;
    if (FindWord(word) != nullptr) return true;
    const OptionRow *row = FindLongWithValue(word, value);
    // A switch with a value, such as "--quiet=1", does not count as an option word here, although
    // ParseOptions recognises it in order to report it. "--" alone does not count either.
    return row != nullptr && row->value_name != nullptr;
}

// Works in two passes: the loop applies each word through its table row, then the checks below it
// compare the options with each other. Conflicts are looked for only after the last word, so the
// order of the options does not matter. Files are appended and other members are not reset, so
// options should come in freshly constructed.
bool ParseOptions(int argc, char **argv, const OutputFormatTable &formats, BatchOptions &options,
                  std::string &error) {
    options.formats = &formats;
    options.format = &formats.All().front();
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (only_files) {
            options.files.emplace_back(word);
            continue;
        }
        if (word == "--") {
            only_files = true;
            continue;
        }
        std::string_view value;
        // The --name=value form is tried first and fills value. Otherwise value stays empty until
        // the exact word is found and its value taken from the next word.
        const OptionRow *row = FindLongWithValue(word, value);
        if (row == nullptr) {
            row = FindWord(word);
            if (row == nullptr) {
                // A lone "-" and an empty word are not options and fall through to the file names.
                // A file whose name starts with '-' has to come after "--".
                if (word.size() > 1 && word[0] == '-') {
                    error = "unknown option '" + std::string(word) + "'";
                    return false;
                }
                options.files.emplace_back(word);
                continue;
            }
            if (row->value_name != nullptr) {
                if (i + 1 >= argc) {
                    error = std::string(word) + " needs a value (" + row->value_name + ")";
                    return false;
                }
                // The next word is taken whatever it looks like: "-o -j" names a folder "-j", and
                // a "--" in this place is a value, not the end of the options. Advancing i keeps
                // the loop from reading it again.
                value = argv[++i];
            }
        } else if (row->value_name == nullptr) {
            error = std::string(row->long_word) + " takes no value";
            return false;
        }
        if (!row->apply(options, value, error)) return false;
    }
    // These two need no files and skip the checks between options. A wrong word anywhere on the
    // line has already failed in the loop, even beside --help.
    if (options.help || options.version) return true;
    if (options.files.empty()) {
        error = "no input files";
        return false;
    }
    if (options.table && options.diff) {
        error = "--table and --diff cannot be given together";
        return false;
    }
    if (options.table_format_given && !options.table) {
        error = "--table-format is for --table";
        return false;
    }
    // --table and --diff each end with their own return, so the rule for "-o -" further down
    // applies to plain conversions and movies only.
    if (options.table) {
        // output_dir is tested for being non-empty, so "-o -" is refused too, although it also
        // names standard output.
        if (options.format_given || !options.output_dir.empty() || options.convert.update ||
            options.picture_options) {
            error =
                "--table writes its table to standard output: no -f, -o, -u or picture "
                "options";
            return false;
        }
        return true;
    }
    if (options.diff) {
        if (options.files.size() != 2) {
            error = "--diff needs two files (A B), not " + std::to_string(options.files.size());
            return false;
        }
        // ALL_LAYERS is the value that "-z all" stores, so giving that explicitly passes; a single
        // layer does not.
        if (options.convert.field.layer != ALL_LAYERS || options.convert.update) {
            error = "--diff compares whole fields: no -z or -u";
            return false;
        }
        return true;
    }
    if (IsStandardOutput(options.output_dir) && options.files.size() != 1) {
        error =
            "-o - writes one input to standard output, not " + std::to_string(options.files.size());
        return false;
    }
    return true;
}

// Expects options that ParseOptions has accepted, as format is dereferenced. The order decides
// which message is shown: movie rules first, then the kind of format, then the first bad picture
// value, and last the check of the picture options as a whole.
std::string RefusedOptions(const BatchOptions &options) {
    if (options.movie_options && !options.movie) return "--fps and --strict are for mp4 and gif";
    if (options.movie) {
        // An empty output_dir would mean "beside each input", which has no meaning for one movie
        // made of all the inputs, so a name is required.
        if (options.output_dir.empty() || IsStandardOutput(options.output_dir))
            return std::string("-f ") + (options.gif ? "gif" : "mp4") +
                   " writes one movie: name it with -o FILE";
        if (options.convert.update) return "--update does not apply to a movie";
    }
#ifdef TAMRIN_HAVE_RENDER
    if (!options.picture_options) return std::string();
    const std::string_view name = options.format->name;
    // The movie test is needed because SetFormat leaves format at the table's first entry for mp4
    // and gif, so the name alone would not show that pictures are drawn.
    if (!options.movie && name != "png" && name != "svg" && name != "pdf") {
        return std::string(
                   "the picture options (--size, --legend, --background, ...) are for the "
                   "pictures and movies, not ") +
               options.format->name;
    }
    // Must come before CheckPictureOptions: after a bad value the stored fields may hold leftovers
    // such as a size of 0 by 0, and the message would then not quote what the user typed.
    if (!options.picture_error.empty()) return options.picture_error;
    // The pointer cannot be null here, because picture_options is set only in Picture, which also
    // puts a PictureOptions into format_options.
    return CheckPictureOptions(*std::any_cast<PictureOptions>(&options.convert.format_options))
        .report;
#else
    return std::string();
#endif
}

std::string OptionUsage(const OutputFormatTable &formats) {
    constexpr std::size_t HELP_COLUMN = 25;
    std::string text =
        "Usage: tolvane [OPTIONS] FILE...\n"
        "       tolvane [input.vio |<input.vio] >output.kvx\n"
        "Converts vector-field files (VIO, KVX, VTK, NumPy, HDF5: told apart by their content);\n"
        "each output is named after its input.  Options (words after -- are file names):\n";
    for (const OptionRow &o : option_table) {
        std::string line = "  ";
        if (o.short_word != nullptr) line += std::string(o.short_word) + ", ";
        line += o.long_word;
        if (o.value_name != nullptr) line += std::string(" ") + o.value_name;
        // Pads the words up to column 25 when at least two spaces fit, and otherwise adds just
        // two. "  -o, --output-dir DIR" is 22 characters long, so it gets 3 spaces; a line of 24
        // or more would push its help text to the right.
        line += line.size() + 2 <= HELP_COLUMN ? std::string(HELP_COLUMN - line.size(), ' ') : "  ";
        line += o.help != nullptr ? std::string(o.help) : o.help_text(formats);
        text += line + "\n";
    }
    text +=
        "With -o - the one input goes to standard output.  One line per file and a summary go\n"
        "to standard error.  Exit status: 0 when no file failed, 1 when one did or the run was\n"
        "refused (two inputs naming one output), 2 for a wrong command line.\n";
    return text;
}
