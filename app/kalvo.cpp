// kalvo.cpp - the kalvo viewer: a Tcl/Tk host for the tamrin library.
//
//   kalvo ?FILE ...?                 the viewer; FILE is the first file shown,
//                                    several files (or a folder) a series
//   kalvo --run SCRIPT ?ARG ...?     scripted run: start the same way, source
//                                    SCRIPT at global level with argv set to
//                                    the ARGs, and exit with the status the
//                                    script gives to exit (0 when it returns)
//   kalvo --help, kalvo --version    the forms, the version
//
// Start-up: Tcl and Tk are initialised, then the library's three entry
// points run in their order (InitFrameData, RunBootScript, BindInterpreter).
// A scripted run sets the global kvx_batch to 1 first, so the application's
// report procedures write to standard error instead of opening windows.

#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <tamrin/bootscript.h>
#include <tamrin/tkcmds.h>
#include <tamrin/version.h>

using namespace tamrin;

namespace {

// The version of the program is the project's; the script library keeps its
// own (KVX_Version).
const std::string STARTUP_TEXT = std::string("kalvo ") + tamrin::VERSION;

// Every form of the command line, one a line, with what it does.
void Usage(const char *program, std::FILE *out = stderr) {
    std::fprintf(out,
                 "Usage: %s ?FILE ...?              show FILE (several files or a folder: a "
                 "series)\n"
                 "       %s --run SCRIPT ?ARG ...?  run SCRIPT without waiting for anyone\n"
                 "       %s --help                  this text\n"
                 "       %s --version               the version\n",
                 program, program, program, program);
}

// Writes the error information of the error just raised after what, then
// ends the process with status 1, running Tcl's exit handlers.  The
// information is taken from the error's own return options: the global
// errorInfo may still hold an older error that was caught (the boot script
// catches a missing start-up script), and an error such as an unreadable
// script file leaves it unchanged.
[[noreturn]] void Fail(Tcl_Interp *interp, const char *what) {
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorinfo", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *info = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &info);
    const char *text = info != nullptr ? Tcl_GetString(info) : "";
    if (*text == '\0') text = Tcl_GetStringResult(interp);
    std::fprintf(stderr, "kalvo: %s: %s\n", what, text);
    std::fflush(stderr);
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    Tcl_Exit(1);
}

// A command-line word (in the system encoding) as Tcl text.
std::string ToUtf(const char *word) {
    Tcl_DString utf;
    Tcl_ExternalToUtfDString(nullptr, word, -1, &utf);
    std::string text(Tcl_DStringValue(&utf), static_cast<std::size_t>(Tcl_DStringLength(&utf)));
    Tcl_DStringFree(&utf);
    return text;
}

// A command-line word as a Tcl object; a file name among them keeps its
// bytes for ChangeMesh, whatever the locale.
Tcl_Obj *NewWord(const char *word) {
    return NewFileNameObj(word);
}

// Sets argv (a list of the words), argc and argv0.
void SetArguments(Tcl_Interp *interp, const char *argv0, int count, char **words) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < count; ++i) {
        Tcl_ListObjAppendElement(nullptr, list, NewWord(words[i]));
    }
    Tcl_SetVar2Ex(interp, "argv", nullptr, list, TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(count), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argv0", nullptr, NewWord(argv0), TCL_GLOBAL_ONLY);
}

}  // namespace

int main(int argc, char **argv) {
    const bool scripted = argc >= 2 && std::strcmp(argv[1], "--run") == 0;
    if (scripted && argc < 3) {
        Usage(argv[0]);
        return 1;
    }
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        Usage(argv[0], stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", STARTUP_TEXT.c_str());
        return 0;
    }
    // --help and --version take nothing after them; any other word that
    // starts with "--" is an option this program does not know, not a file
    // name.
    if (argc > 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0 ||
                     std::strcmp(argv[1], "--version") == 0)) {
        std::fprintf(stderr, "%s: %s takes no arguments\n", argv[0], argv[1]);
        Usage(argv[0]);
        return 1;
    }
    if (!scripted && argc >= 2 && std::strncmp(argv[1], "--", 2) == 0) {
        std::fprintf(stderr, "%s: unknown option \"%s\"\n", argv[0], argv[1]);
        Usage(argv[0]);
        return 1;
    }
    const char *first_file = !scripted && argc >= 2 ? argv[1] : nullptr;

    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    // Tk reads its own options from argv, so it sees none: the arguments
    // are set once Tk is up.
    SetArguments(interp, argv[0], 0, nullptr);
    Tcl_SetVar(interp, "tcl_interactive", "0", TCL_GLOBAL_ONLY);
    if (scripted) Tcl_SetVar(interp, "kvx_batch", "1", TCL_GLOBAL_ONLY);

    if (Tcl_Init(interp) != TCL_OK) Fail(interp, "Tcl_Init failed");
    if (Tk_Init(interp) != TCL_OK) Fail(interp, "Tk_Init failed");
    // Until the script library brings its own bgerror (or when none is
    // found), a scripted run must not get Tk's, which waits for a person.
    if (scripted) {
        Tcl_EvalEx(interp, "proc bgerror {msg} {_KVX_OriginalPuts stderr $msg}", -1,
                   TCL_EVAL_GLOBAL);
        SetArguments(interp, argv[0], argc - 3, argv + 3);
    } else {
        // The files to show: the viewer makes several (or a folder) a series.
        SetArguments(interp, argv[0], argc - 1, argv + 1);
    }

    InitFrameData(STARTUP_TEXT.c_str(), first_file);
    if (RunBootScript(interp) != TCL_OK) Fail(interp, "boot script failed");
    if (BindInterpreter(interp) != TCL_OK) Fail(interp, "binding the library failed");

    if (scripted) {
        // The script ends the process itself when it calls exit.
        if (Tcl_EvalFile(interp, ToUtf(argv[2]).c_str()) != TCL_OK) Fail(interp, argv[2]);
        Tcl_Exit(0);
    }
    Tk_MainLoop();
    Tcl_Exit(0);
}
