// fuzz_tcl.cpp - libFuzzer target: the arguments of the library's Tcl
// commands.
//
// A plain Tcl interpreter (no display) gets stand-ins for the application's
// procedures and the commands, bound as the application binds them.  An
// input is a list of calls, one a line: the first byte of a line picks the
// command, the rest, split at blanks, are its words, handed over as they
// are (evaluated as words, never as a script, so an input runs nothing but
// the library's commands).  The words in the places of a file name, a
// canvas or a variable name pick one of a few prepared ones by their first
// byte, so that an input neither opens what it names nor runs a command of
// its choice; every other word is the input's own text, including words a
// command does not take (wrong counts).  A fatal report ends the process,
// which libFuzzer reports as a finding: no argument may do that.

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tamrin/tkcmds.h>

using namespace tamrin;

namespace {

// Stand-ins for the application's procedures.  "fake" is a canvas command
// that draws again from inside the drawing.
constexpr const char *STAND_INS = R"tcl(
proc KVXCVS_PackageProvide {tag pfx} {}
proc KVX_SourceInitScript {pfx} {}
proc KVX_PushCursor {} {}
proc KVX_SoftUpdate {} {}
proc KVX_PopCursor {} {}
proc KVX_InfoDialog {args} {return 0}
proc KVX_NonFatalError {args} {return 0}
proc KVX_FatalError {args} {return 0}
proc .c {args} {return 1}
proc fake {args} {DrawFrame fake; .c {*}$args}
set DrawFrameCount 0
)tcl";

// What the words of a command stand for, in order; words beyond these are
// the input's own text.
enum Kind : char { FILE_NAME = 'F', CANVAS = 'C', VARIABLE = 'V', TEXT = 'W' };

struct Command {
    const char *name;
    const char *kinds;
};

constexpr Command COMMANDS[] = {
    {"GetFirstFileName", ""},     {"GetMeshName", ""},          {"GetMeshIncrement", ""},
    {"ChangeMesh", "FWWW"},       {"DrawFrame", "C"},           {"GetFrameRotation", "V"},
    {"SetFrameRotation", "W"},    {"GetFrameSubsampling", "V"}, {"SetFrameSubsampling", "W"},
    {"GetFrameSize", "VV"},       {"SetFrameSize", "WW"},       {"GetFrameScale", "V"},
    {"SetFrameScale", "W"},       {"GetColorMap", ""},          {"GetColorWheel", "W"},
    {"GetFrameColouring", ""},    {"SetFrameColouring", "W"},   {"GetMeshDimensions", ""},
    {"GetFrameLayer", ""},        {"SetFrameLayer", "W"},       {"GetMeshValue", "WW"},
    {"GetMeshInfo", ""},          {"GetMeshMaxMagnitude", ""},  {"GetFrameArrowLength", ""},
    {"SetFrameArrowLength", "W"}, {"RestoreMesh", "WWW"},
};

// Calls of one input beyond this many are not made.
constexpr int MAX_CALLS = 64;

const char *const CANVASES[] = {".c", "fake", "no-such-canvas"};
const char *const VARIABLES[] = {"v", "a(b)", "::no_such_namespace::v"};

struct Setup {
    Tcl_Interp *interp = nullptr;
    std::vector<std::string> files;
};

const Setup &TheSetup() {
    static const Setup setup = [] {
        Setup s;
        const std::string corpus = FUZZ_CORPUS_DIR;
        for (const char *name :
             {"seed-3x2.kvx", "seed-3x2.vio", "seed-nan-range.kvx", "found-grid-1x2x7.kvx",
              "found-bad-word-2x4x2.kvx", "seed-empty.kvx", "no-such-file.kvx"}) {
            s.files.push_back(corpus + "/" + name);
        }
        s.files.emplace_back();  // the empty name changes nothing
        Tcl_FindExecutable(nullptr);
        s.interp = Tcl_CreateInterp();
        Tcl_EvalEx(s.interp, STAND_INS, -1, TCL_EVAL_GLOBAL);
        InitFrameData("fuzz_tcl", s.files[0].c_str());
        BindInterpreter(s.interp);
        return s;
    }();
    return setup;
}

// The word of kind for the text at p (n bytes, n > 0).
Tcl_Obj *Word(const Setup &s, char kind, const char *p, std::size_t n) {
    const auto pick = static_cast<unsigned char>(p[0]);
    switch (kind) {
        case FILE_NAME:
            return Tcl_NewStringObj(s.files[pick % s.files.size()].c_str(), -1);
        case CANVAS:
            return Tcl_NewStringObj(CANVASES[pick % 3], -1);
        case VARIABLE:
            return Tcl_NewStringObj(VARIABLES[pick % 3], -1);
        default:
            return Tcl_NewStringObj(p, static_cast<int>(n));
    }
}

// Makes the call that one line describes.
void Call(const Setup &s, const char *line, std::size_t length) {
    if (length == 0) return;
    const Command &command =
        COMMANDS[static_cast<unsigned char>(line[0]) % (sizeof COMMANDS / sizeof COMMANDS[0])];
    std::vector<Tcl_Obj *> words{Tcl_NewStringObj(command.name, -1)};
    const std::string kinds = command.kinds;
    std::size_t i = 1;
    while (i < length) {
        while (i < length && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < length && line[i] != ' ') ++i;
        if (i == start) break;
        const std::size_t n = words.size() - 1;
        words.push_back(Word(s, n < kinds.size() ? kinds[n] : TEXT, line + start, i - start));
    }
    for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
    Tcl_EvalObjv(s.interp, static_cast<int>(words.size()), words.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
    Tcl_ResetResult(s.interp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Setup &s = TheSetup();
    // Every input starts from the same field, frame and counts.
    Tcl_EvalEx(s.interp, "set DrawFrameCount 0", -1, TCL_EVAL_GLOBAL);
    const std::string reset = "ChangeMesh {" + s.files[0] + "} 640 480 0";
    Tcl_EvalEx(s.interp, reset.c_str(), -1, TCL_EVAL_GLOBAL);
    // NUL bytes become blanks: Tcl text holds none.
    std::string text(reinterpret_cast<const char *>(data), size);
    for (char &c : text)
        if (c == '\0') c = ' ';
    std::size_t start = 0;
    for (int calls = 0; calls < MAX_CALLS && start < text.size(); ++calls) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        Call(s, text.data() + start, end - start);
        start = end + 1;
    }
    return 0;
}
