// tkcmds.cpp - the module state, the message channel, start-up and the
// commands of the Tcl/Tk binding.
//
// Texts from outside (file names, canvas names, messages, variable names)
// never go through a fixed buffer: they enter Tcl as whole objects, and
// where they become part of a script they are quoted as one list element.

#include <tamrin/tkcmds.h>

#include "statsobj.h"
#include "tkcmds_internal.h"

#include <tk.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <locale.h>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <tamrin/analysis.h>
#include <tamrin/display.h>
#include <tamrin/figure.h>
#include <tamrin/legend.h>
#include <tamrin/outputfile.h>
#ifdef TAMRIN_HAVE_RENDER
#include <tamrin/render.h>
#endif
#include <tamrin/fieldwrite.h>
#include <tamrin/series.h>
#include <tamrin/vecfile.h>
#include <tamrin/vector.h>

namespace tamrin {

namespace {

// The icon: a field of arrows turning about the middle, with out-of-plane
// markers in the middle row, inside a frame.  X bitmap layout: 26 rows of
// 8 bytes, the lowest bit of each byte the leftmost pixel.
constexpr int ICON_WIDTH = 63;
constexpr int ICON_HEIGHT = 26;
const unsigned char ICON_BITS[] = {
    0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x40, 0x41, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40, 0x40, 0xf9, 0xf9, 0xf9, 0xf9, 0xf9, 0xf9, 0x51, 0x41,
    0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0xe0, 0x40, 0x41, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0x40, 0x00, 0x40, 0x00, 0x40, 0x40, 0x40,
    0x41, 0xa0, 0x00, 0xa0, 0x00, 0xa0, 0x40, 0x40, 0xe1, 0x50, 0x01, 0x50, 0x01, 0x50, 0x41, 0x40,
    0x51, 0xe9, 0x02, 0xe8, 0x02, 0xe8, 0x52, 0x41, 0x41, 0x50, 0x01, 0x50, 0x01, 0x50, 0xe1, 0x40,
    0x41, 0xa0, 0x00, 0xa0, 0x00, 0xa0, 0x40, 0x40, 0x41, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,
    0x41, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0xe1, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x40,
    0x51, 0xf1, 0xf3, 0xf3, 0xf3, 0xf3, 0xf3, 0x43, 0x41, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x40,
    0x41, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f,
};
const unsigned char ICON_MASK_BITS[] = {
    0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f,
};

// Module state.  InitFrameData writes the texts and the first mesh;
// BindInterpreter the interpreters, the main window and the bitmaps;
// ChangeMesh replaces the mesh; FreeFrameData releases all of it.
DisplayFrame myFrame;
std::unique_ptr<Mesh> current_mesh;
// The last field that a failed ChangeMesh replaced, for RestoreMesh; a
// ChangeMesh that reads a field or RestoreMesh releases it.
std::unique_ptr<Mesh> kept_mesh;
// What the frame shows besides its arrows: the background under them (and
// how the arrows stand for their cells, which the frame keeps itself).
FigureStyle frame_style;
std::unique_ptr<std::string> startup_text;
std::unique_ptr<std::string> first_file_name;
Tcl_Interp *message_interp = nullptr;  // where TkMessage evaluates reports
Tcl_Interp *frame_interp = nullptr;    // where the frame draws
Tk_Window main_window = nullptr;
Display *main_display = nullptr;
Pixmap icon_bitmap = None;
Pixmap mask_bitmap = None;
int info_counter = 0;
bool exit_handler_registered = false;

// Number of changes of myFrame in progress.  Setting the frame up, resizing,
// re-sampling, re-scaling or turning it can make a report (a range box
// outside the grid, for instance) while its lists and coordinate system are
// half made, and the report procedure may run any command.  Such a command
// must neither draw the frame (Show would find no display coordinate
// system and end the process) nor change it again (a second change could
// delete the mesh that the first one is walking).
int frame_changes = 0;

// True while DrawFrame draws.  A canvas command may run a script that calls
// DrawFrame again; drawing the frame inside its own drawing would clear
// and start over the canvas it is drawing on, and a canvas command that
// draws again at every call doubles the work at each level.
bool frame_drawing = false;

// Marks a change of myFrame for the length of its scope.
class FrameChange {
  public:
    FrameChange() { ++frame_changes; }
    FrameChange(const FrameChange &) = delete;
    FrameChange &operator=(const FrameChange &) = delete;
    ~FrameChange() { --frame_changes; }
};

constexpr const char *PACKAGE_LINE = "KVXCVS_PackageProvide {^Name: Tamrin-0_0a0^} tmn";
constexpr const char *INIT_LINE = "KVX_SourceInitScript tmn";
constexpr const char *PUSH_CURSOR = "KVX_PushCursor ; KVX_SoftUpdate";
constexpr const char *POP_CURSOR = "KVX_PopCursor";
constexpr const char *COUNT_DRAWING = "global DrawFrameCount; incr DrawFrameCount";

// printf into a string of whatever length the text needs.
std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n));
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    }
    va_end(again);
    return text;
}

// The leading decimal number of a text, as the standard text-to-double
// conversion reads it: white space skipped, an optional sign, digits with
// an optional point and fraction, an optional exponent; anything after it
// ignored, and 0 when there is no such prefix.  "inf" and "nan" read as
// themselves so that the callers can refuse them; a decimal number beyond
// the double range reads as infinity, one below it as 0 or a subnormal.
double ReadNumber(const char *text) {
    while (IsWhiteSpace(*text)) ++text;
    if (*text == '+') {
        ++text;
        if (*text == '+' || *text == '-') return 0.0;
    }
    const char *end = text + std::strlen(text);
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text, end, value, std::chars_format::general);
    if (ec == std::errc::invalid_argument) return 0.0;
    if (ec == std::errc::result_out_of_range) {
        // Let the C library decide between overflow and underflow, on the
        // matched text only and in the "C" locale.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
        const std::string matched(text, ptr);
        return strtod_l(matched.c_str(), nullptr, c_locale);
    }
    return value;
}

// Sets the error code {TAMRIN what detail} of a refusal, so that a script
// can tell a bad argument from a busy frame or a failed drawing without
// reading the message (tkcmds.h lists the codes).
void SetRefusalCode(Tcl_Interp *interp, const char *what, const char *detail) {
    Tcl_SetErrorCode(interp, "TAMRIN", what, detail, nullptr);
}

// Reads the number argument arg of command cmd, called name in messages.
// False, with a message in the result and the code TAMRIN ARGUMENT NUMBER,
// when it is not finite in double or in single precision: such a number
// never reaches the frame.
bool GetFiniteArg(Tcl_Interp *interp, const char *cmd, const char *name, Tcl_Obj *arg,
                  double &value) {
    const char *text = Tcl_GetString(arg);
    value = ReadNumber(text);
    if (std::isfinite(value) && std::isfinite(static_cast<float>(value))) return true;
    const char *why =
        std::isfinite(value) ? " is too large for single precision" : " must be a finite number";
    Tcl_AppendResult(interp, cmd, ": ", name, why, " (got \"", text, "\")", nullptr);
    SetRefusalCode(interp, "ARGUMENT", "NUMBER");
    return false;
}

bool GetFiniteFloatArg(Tcl_Interp *interp, const char *cmd, const char *name, Tcl_Obj *arg,
                       float &value) {
    double wide = 0.0;
    if (!GetFiniteArg(interp, cmd, name, arg, wide)) return false;
    value = static_cast<float>(wide);
    return true;
}

// The arguments of the newer commands are read as Tcl reads numbers, and
// refused (TAMRIN ARGUMENT NUMBER) when they are not numbers of the kind
// asked for; a double must also be finite.
bool GetIntArg(Tcl_Interp *interp, const char *cmd, const char *name, Tcl_Obj *arg, int &value) {
    if (Tcl_GetIntFromObj(nullptr, arg, &value) == TCL_OK) return true;
    Tcl_AppendResult(interp, cmd, ": ", name, " must be an integer (got \"", Tcl_GetString(arg),
                     "\")", nullptr);
    SetRefusalCode(interp, "ARGUMENT", "NUMBER");
    return false;
}

bool GetDoubleArg(Tcl_Interp *interp, const char *cmd, const char *name, Tcl_Obj *arg,
                  double &value) {
    if (Tcl_GetDoubleFromObj(nullptr, arg, &value) == TCL_OK && std::isfinite(value)) return true;
    Tcl_AppendResult(interp, cmd, ": ", name, " must be a finite number (got \"",
                     Tcl_GetString(arg), "\")", nullptr);
    SetRefusalCode(interp, "ARGUMENT", "NUMBER");
    return false;
}

// True, with a message in the result and the code TAMRIN FRAME BUSY, while
// myFrame is being changed: the command cmd was called by a report
// procedure in the middle of that change.
bool FrameBusy(Tcl_Interp *interp, const char *cmd) {
    if (frame_changes == 0) return false;
    Tcl_AppendResult(interp, cmd,
                     ": the frame is being changed; a report procedure may not draw or "
                     "change it",
                     nullptr);
    SetRefusalCode(interp, "FRAME", "BUSY");
    return true;
}

// Refuses a value out of range: appends message (none for the commands
// whose refusal leaves the result empty) and sets TAMRIN ARGUMENT RANGE.
int RefuseRange(Tcl_Interp *interp, const char *message) {
    if (message != nullptr) Tcl_AppendResult(interp, message, nullptr);
    SetRefusalCode(interp, "ARGUMENT", "RANGE");
    return TCL_ERROR;
}

// Refuses a scale or size of command cmd that would put a coordinate of
// the picture beyond the canvas's range (or make one not finite); the
// frame is unchanged.
int RefuseBeyondCanvas(Tcl_Interp *interp, const char *cmd) {
    Tcl_AppendResult(interp, cmd,
                     ": the picture would reach beyond the canvas's coordinate range; the frame "
                     "is unchanged",
                     nullptr);
    return RefuseRange(interp, nullptr);
}

// Appends the wrong-count message: the usage text, then the number of
// arguments given; the code is TAMRIN ARGUMENT COUNT.
int WrongCount(Tcl_Interp *interp, const char *usage, int objc) {
    const std::string text = Format("%s (%d arguments passed)", usage, objc - 1);
    Tcl_AppendResult(interp, text.c_str(), nullptr);
    SetRefusalCode(interp, "ARGUMENT", "COUNT");
    return TCL_ERROR;
}

// Sets the variable named by name to text, with no scope flags: the
// variable the name denotes where the command was called.  A failure is
// ignored and leaves no message.
void SetVariable(Tcl_Interp *interp, Tcl_Obj *name, const std::string &text) {
    Tcl_SetVar(interp, Tcl_GetString(name), text.c_str(), 0);
}

// A Tcl_DString released at the end of its scope.
class DString {
  public:
    DString() { Tcl_DStringInit(&ds_); }
    DString(const DString &) = delete;
    DString &operator=(const DString &) = delete;
    ~DString() { Tcl_DStringFree(&ds_); }
    Tcl_DString *get() { return &ds_; }

  private:
    Tcl_DString ds_;
};

// Texts that cross between Tcl and the C library's files: Tcl holds text in
// its own UTF-8 form, while the C library opens files by, and composes its
// messages from, names in the system encoding (as the host's command line
// gives them).  A file name goes out through ToNative and comes back
// through NameFromNative, so that "café.vio" opens in any locale, and so
// does a name whose bytes the locale's encoding cannot read.
// Names whose bytes do not survive the way into Tcl text and back (bytes
// that are not UTF-8 in a UTF-8 locale become other characters): the Tcl
// text each became, and its bytes.  Written by NameFromNative, read by
// ToNative, so that such a name from the command line or from a mesh opens
// as it came.
std::map<std::string, std::string> &ForeignNames() {
    static std::map<std::string, std::string> names;
    return names;
}

// The Tcl text utf (length bytes) in the system encoding.
std::string UtfToNative(const char *utf, int length) {
    DString native;
    Tcl_UtfToExternalDString(nullptr, utf, length, native.get());
    return std::string(Tcl_DStringValue(native.get()),
                       static_cast<std::size_t>(Tcl_DStringLength(native.get())));
}

std::string ToNative(Tcl_Obj *text) {
    int length = 0;
    const char *utf = Tcl_GetStringFromObj(text, &length);
    const std::map<std::string, std::string> &foreign = ForeignNames();
    if (!foreign.empty()) {
        const auto known = foreign.find(std::string(utf, static_cast<std::size_t>(length)));
        if (known != foreign.end()) return known->second;
    }
    return UtfToNative(utf, length);
}

// The file name argument arg of command cmd in the system encoding; false,
// with a message in the result and the code TAMRIN ARGUMENT VALUE, when it
// holds a NUL byte: the system would take the name to end there, and
// another file would be read or written (Tcl's own open refuses it too).
bool GetFileNameArg(Tcl_Interp *interp, const char *cmd, Tcl_Obj *arg, std::string &name) {
    name = ToNative(arg);
    if (name.find('\0') == std::string::npos) return true;
    Tcl_AppendResult(interp, cmd, ": the file name holds a NUL byte", nullptr);
    SetRefusalCode(interp, "ARGUMENT", "VALUE");
    return false;
}

Tcl_Obj *FromNative(const char *text, int length = -1) {
    DString utf;
    Tcl_ExternalToUtfDString(nullptr, text, length, utf.get());
    return Tcl_NewStringObj(Tcl_DStringValue(utf.get()), Tcl_DStringLength(utf.get()));
}

// A file name in the system encoding as Tcl text, remembered when its bytes
// would not come back through ToNative.
Tcl_Obj *NameFromNative(const char *text, int length = -1) {
    Tcl_Obj *obj = FromNative(text, length);
    const std::string native(text,
                             length < 0 ? std::strlen(text) : static_cast<std::size_t>(length));
    int utf_length = 0;
    const char *utf = Tcl_GetStringFromObj(obj, &utf_length);
    if (UtfToNative(utf, utf_length) != native) {
        ForeignNames()[std::string(utf, static_cast<std::size_t>(utf_length))] = native;
    }
    return obj;
}

void FreeBitmaps() {
    if (main_display != nullptr) {
        if (icon_bitmap != None) Tk_FreeBitmap(main_display, icon_bitmap);
        if (mask_bitmap != None) Tk_FreeBitmap(main_display, mask_bitmap);
    }
    icon_bitmap = None;
    mask_bitmap = None;
}

// The bitmaps are given back while the main window's display is certainly
// open: when the main window goes, or at exit, whichever comes first.
void MainWindowEvent(ClientData, XEvent *event) {
    if (event->type != DestroyNotify) return;
    FreeBitmaps();
    main_window = nullptr;
    main_display = nullptr;
}

// An interpreter that is deleted is forgotten: reports then go to standard
// error, and the frame no longer draws through it.
void ForgetInterp(ClientData, Tcl_Interp *interp) {
    if (message_interp == interp) message_interp = nullptr;
    if (frame_interp == interp) {
        frame_interp = nullptr;
        myFrame.SetTclInterp(nullptr);
    }
}

void WatchInterp(Tcl_Interp *interp) {
    Tcl_DontCallWhenDeleted(interp, ForgetInterp, nullptr);
    Tcl_CallWhenDeleted(interp, ForgetInterp, nullptr);
}

void DefineBitmap(Tcl_Interp *interp, const char *name, const unsigned char *bits, Pixmap &handle) {
    Tk_DefineBitmap(interp, Tk_GetUid(name), bits, ICON_WIDTH, ICON_HEIGHT);
    handle = Tk_GetBitmap(interp, main_window, Tk_GetUid(name));
}

// The exit handler: gives back the bitmaps, the text copies and the mesh.
void FreeFrameData(ClientData) {
    exit_handler_registered = false;
    FreeBitmaps();
    startup_text.reset();
    first_file_name.reset();
    myFrame.SetMesh(nullptr);
    current_mesh.reset();
    kept_mesh.reset();
}

// ---------------------------------------------------------------------------
// The commands.  Each procedure is called by RunCommand (below) once the
// result is cleared and the word count checked, with the words of the call;
// objv[0] is the command's name.

int GetFirstFileName(Tcl_Interp *interp, Tcl_Obj *const[]) {
    if (first_file_name) {
        Tcl_SetObjResult(interp, NameFromNative(first_file_name->data(),
                                                static_cast<int>(first_file_name->size())));
    }
    return TCL_OK;
}

// ReadSeries path: the files of a time series file (.pvd, .series) as a
// list of {file time} pairs in its order (time empty where it gives none);
// "" for a file that is not a series file.  A series file that cannot be
// read is an error with the code TAMRIN FILE SERIES.
int ReadSeries(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    std::string path;
    if (!GetFileNameArg(interp, "ReadSeries", objv[1], path)) return TCL_ERROR;
    if (!IsSeriesFile(path)) return TCL_OK;
    std::vector<SeriesEntry> entries;
    if (const Outcome read = ReadSeriesFile(path, entries); !read) {
        Tcl_Obj *message = Tcl_NewStringObj("Unable to read the series ", -1);
        Tcl_AppendObjToObj(message, NameFromNative(path.c_str()));
        Tcl_AppendToObj(message, (": " + EscapedText(read.report)).c_str(), -1);
        Tcl_SetObjResult(interp, message);
        SetRefusalCode(interp, "FILE", "SERIES");
        return TCL_ERROR;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const SeriesEntry &e : entries) {
        Tcl_Obj *pair[2] = {NameFromNative(e.file.c_str()),
                            Tcl_NewStringObj(e.has_time ? ShortestNumber(e.time).c_str() : "", -1)};
        Tcl_ListObjAppendElement(interp, list, Tcl_NewListObj(2, pair));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int GetMeshName(Tcl_Interp *interp, Tcl_Obj *const[]) {
    const char *name = current_mesh ? current_mesh->GetName() : nullptr;
    if (name != nullptr) Tcl_SetObjResult(interp, NameFromNative(name));
    return TCL_OK;
}

int GetMeshIncrement(Tcl_Interp *interp, Tcl_Obj *const[]) {
    if (current_mesh) {
        const std::string text = Format("%f", current_mesh->GetIncrement());
        Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
    }
    return TCL_OK;
}

// The frame_width frame_height rotation_degrees words of ChangeMesh and
// RestoreMesh, from args[0]; false after the refusal of one.
bool GetFrameArgs(Tcl_Interp *interp, const char *command, Tcl_Obj *const args[], float &width,
                  float &height, float &angle) {
    return GetFiniteFloatArg(interp, command, "frame_width", args[0], width) &&
           GetFiniteFloatArg(interp, command, "frame_height", args[1], height) &&
           GetFiniteFloatArg(interp, command, "rotation_degrees", args[2], angle);
}

// Makes mesh the current one and sets the frame up for it.
void InstallMesh(std::unique_ptr<Mesh> mesh, float width, float height, float angle) {
    current_mesh = std::move(mesh);
    const FrameChange change;
    myFrame.SetMesh(current_mesh.get());
    myFrame.SetupFrame(width, height, AngleToCoords(angle));
}

int ChangeMesh(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    std::string filename;
    if (!GetFileNameArg(interp, "ChangeMesh", objv[1], filename)) return TCL_ERROR;
    if (filename.empty()) return TCL_OK;
    if (FrameBusy(interp, "ChangeMesh")) return TCL_ERROR;
    // The numbers are checked before anything is read or changed.
    float width = 0, height = 0, angle = 0;
    if (!GetFrameArgs(interp, "ChangeMesh", objv + 2, width, height, angle)) return TCL_ERROR;
    Tcl_EvalEx(interp, PUSH_CURSOR, -1, 0);
    // The old mesh stays installed (and the frame on it) while the file is
    // read: the reports of the read run application procedures, which may
    // ask for the mesh name or draw the frame.
    // A file whose read fails in any way (fatal reports about its data
    // included) gives the empty mesh; the nonfatal reports have been
    // delivered as they were made, and a fatal one is delivered here as a
    // nonfatal report, since the process goes on.
    VectorFieldRead read = ReadVectorField(filename.c_str());
    if (read.fatal) PlainNonFatalError("%s", read.report.c_str());
    const bool failed = !read.mesh;
    std::unique_ptr<Mesh> fresh = std::move(read.mesh);
    if (!fresh) fresh.reset(new (std::nothrow) EmptyMesh);
    std::unique_ptr<Mesh> old = std::move(current_mesh);
    InstallMesh(std::move(fresh), width, height, angle);
    // The field a failed read replaced is kept for RestoreMesh (the empty
    // mesh of an earlier failure is not a field: what was kept stays).
    if (!failed) {
        kept_mesh.reset();
    } else if (old && dynamic_cast<EmptyMesh *>(old.get()) == nullptr) {
        kept_mesh = std::move(old);
    }
    old.reset();
    Tcl_EvalEx(interp, POP_CURSOR, -1, 0);
    return TCL_OK;
}

// RestoreMesh W H ROT: the field that the last failed ChangeMesh replaced
// installed again, the frame set up for it as ChangeMesh does; 1, or 0
// (nothing changed) when no field is kept.
int RestoreMesh(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    if (FrameBusy(interp, "RestoreMesh")) return TCL_ERROR;
    float width = 0, height = 0, angle = 0;
    if (!GetFrameArgs(interp, "RestoreMesh", objv + 1, width, height, angle)) return TCL_ERROR;
    const bool kept = kept_mesh != nullptr;
    if (kept) {
        std::unique_ptr<Mesh> old = std::move(current_mesh);
        InstallMesh(std::move(kept_mesh), width, height, angle);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(kept ? 1 : 0));
    return TCL_OK;
}

// The photo image of the background under the arrows, and its largest
// side (a frame zoomed far in is larger than any window).
constexpr const char *BACKGROUND_IMAGE = "tamrinBackground";
constexpr int MAX_BACKGROUND_SIDE = 16384;
// A frame zoomed so far that its picture holds more pixels than this is
// drawn without its background: the photo image would take 4 bytes a
// pixel of the whole picture, not of the window's part of it.
constexpr int64_t MAX_BACKGROUND_PIXELS = int64_t{1} << 24;

// The factor that takes the current mesh's stored values into its unit.
double ValueFactor() {
    const auto *grid = dynamic_cast<const GridVec3f *>(current_mesh.get());
    return grid != nullptr ? grid->GetInfo().value_factor : 1.0;
}

// The photo image called name, made when it does not exist yet; nullptr
// when Tk refused to make it.
Tk_PhotoHandle FindOrMakePhoto(Tcl_Interp *interp, const char *name) {
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, name);
    if (photo != nullptr) return photo;
    const std::string make = std::string("image create photo ") + name;
    if (Tcl_EvalEx(interp, make.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) return nullptr;
    return Tk_FindPhoto(interp, name);
}

// Makes the photo width x height pixels of the words 0xAARRGGBB (rows top
// down); false when Tk refused.
bool PutPixels(Tcl_Interp *interp, Tk_PhotoHandle photo, const uint32_t *pixels, int width,
               int height) {
    const bool little = std::endian::native == std::endian::little;
    Tk_PhotoImageBlock block;
    block.pixelPtr = reinterpret_cast<unsigned char *>(const_cast<uint32_t *>(pixels));
    block.width = width;
    block.height = height;
    block.pitch = 4 * width;
    block.pixelSize = 4;
    block.offset[0] = little ? 2 : 1;
    block.offset[1] = little ? 1 : 2;
    block.offset[2] = little ? 0 : 3;
    block.offset[3] = little ? 3 : 0;
    if (Tk_PhotoSetSize(interp, photo, width, height) != TCL_OK) return false;
    Tk_PhotoBlank(photo);
    return Tk_PhotoPutBlock(interp, photo, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) ==
           TCL_OK;
}

// Puts the frame's background on the canvas, under everything drawn after
// it: the colours of the cells (FillCellImage, FillPixelImage, as a
// picture file draws them) in a photo image of the frame's size, as an
// image item at the canvas's origin.  Nothing without a background.  0,
// or 1 when a canvas command failed.
int DrawBackground(Tcl_Interp *interp, const std::string &canvas) {
    const Mesh *mesh = myFrame.GetMesh();
    int nx = 0, ny = 0, nz = 0;
    if (mesh != nullptr) mesh->GetDimensions(nx, ny, nz);
    if (frame_style.background == Background::NONE || nx < 1 || ny < 1) return 0;
    BoundingBox box;
    myFrame.GetDisplayBox(box);
    const int width = std::clamp(RoundToInt(box.GetWidth()), 1, MAX_BACKGROUND_SIDE);
    const int height = std::clamp(RoundToInt(box.GetHeight()), 1, MAX_BACKGROUND_SIDE);
    if (int64_t{width} * height > MAX_BACKGROUND_PIXELS) return 0;
    const double factor = ValueFactor();
    const ColourRange range = FrameColourRange(myFrame, frame_style, factor);
    std::vector<uint32_t> cells(static_cast<std::size_t>(nx) * ny);
    std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * height);
    if (!FillCellImage(myFrame, frame_style, range, factor, cells.data(),
                       static_cast<std::size_t>(nx)) ||
        !FillPixelImage(myFrame, cells.data(), nx, ny, width, height, pixels.data()))
        return 0;
    Tk_PhotoHandle photo = FindOrMakePhoto(interp, BACKGROUND_IMAGE);
    if (photo == nullptr) return 1;
    if (!PutPixels(interp, photo, pixels.data(), width, height)) return 1;
    DString script;
    Tcl_DStringAppendElement(script.get(), canvas.c_str());
    Tcl_DStringAppend(script.get(), " create image 0 0 -anchor nw -tags background -image ", -1);
    Tcl_DStringAppend(script.get(), BACKGROUND_IMAGE, -1);
    return Tcl_EvalEx(interp, Tcl_DStringValue(script.get()), Tcl_DStringLength(script.get()), 0) ==
                   TCL_OK
               ? 0
               : 1;
}

// Evaluates the canvas command made of the canvas's name and the words;
// 0, or 1 when it failed.
int CanvasCommand(Tcl_Interp *interp, const std::string &canvas,
                  std::initializer_list<std::string> words) {
    DString script;
    Tcl_DStringAppendElement(script.get(), canvas.c_str());
    for (const std::string &w : words) Tcl_DStringAppendElement(script.get(), w.c_str());
    return Tcl_EvalEx(interp, Tcl_DStringValue(script.get()), Tcl_DStringLength(script.get()), 0) ==
                   TCL_OK
               ? 0
               : 1;
}

// The photo image of the colour bar's ramp.
constexpr const char *RAMP_IMAGE = "tamrinRamp";

// Puts the annotations the frame's style asks for (AnnotationItems, as
// ExportFrame writes them) on the canvas below the frame's picture: the
// label, then the colour bar and the scale bar, tagged "annotation".  0,
// or 1 when a canvas command failed.
int DrawAnnotations(Tcl_Interp *interp, const std::string &canvas) {
    const Mesh *mesh = myFrame.GetMesh();
    if (!frame_style.HasAnnotations() || mesh == nullptr) return 0;
    BoundingBox box;
    myFrame.GetDisplayBox(box);
    const int width = std::max(1, RoundToInt(box.GetWidth()));
    const int height = RoundToInt(box.GetHeight());
    const FieldNotes notes = NotesOf(*mesh, myFrame, 0);
    const ColourRange range = FrameColourRange(myFrame, frame_style, notes.value_factor);
    const std::vector<AnnotationItem> items =
        AnnotationItems(myFrame, frame_style, range, notes, width, height + 16,
                        height + (frame_style.label.empty() ? 0 : LABEL_STRIP_HEIGHT));
    const auto number = [](double v) { return Format("%.2f", v); };
    for (const AnnotationItem &item : items) {
        int failed = 0;
        switch (item.kind) {
            case AnnotationItem::RAMP: {
                const int w = std::max(1, RoundToInt(item.x1 - item.x0));
                const int h = std::max(1, RoundToInt(item.y1 - item.y0));
                const std::vector<uint32_t> colours = RampColours(frame_style, range, w);
                std::vector<uint32_t> rows(static_cast<std::size_t>(w) * h);
                for (int y = 0; y < h; ++y)
                    std::copy(colours.begin(), colours.end(),
                              rows.begin() + static_cast<std::ptrdiff_t>(y) * w);
                Tk_PhotoHandle photo = FindOrMakePhoto(interp, RAMP_IMAGE);
                if (photo == nullptr) return 1;
                if (!PutPixels(interp, photo, rows.data(), w, h)) return 1;
                failed =
                    CanvasCommand(interp, canvas,
                                  {"create", "image", number(item.x0), number(item.y0), "-anchor",
                                   "nw", "-tags", "annotation", "-image", RAMP_IMAGE});
                break;
            }
            case AnnotationItem::LINE:
                failed = CanvasCommand(
                    interp, canvas,
                    {"create", "line", number(item.x0), number(item.y0), number(item.x1),
                     number(item.y1), "-fill", "#000000", "-tags", "annotation"});
                break;
            case AnnotationItem::BAR:
                failed = CanvasCommand(
                    interp, canvas,
                    {"create", "rectangle", number(item.x0), number(item.y0), number(item.x1),
                     number(item.y1), "-fill", "#000000", "-outline", "", "-tags", "annotation"});
                break;
            case AnnotationItem::TEXT:
                // A negative font size is in pixels.
                failed = CanvasCommand(
                    interp, canvas,
                    {"create", "text", number(item.x0), number(item.y0), "-anchor",
                     item.anchor == 0 ? "sw" : (item.anchor == 1 ? "se" : "s"), "-text", item.text,
                     "-fill", "#000000", "-font",
                     "Helvetica " + std::to_string(-RoundToInt(item.size)), "-tags", "annotation"});
                break;
        }
        if (failed != 0) return 1;
    }
    return 0;
}

int DrawFrame(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    if (FrameBusy(interp, "DrawFrame")) return TCL_ERROR;
    if (frame_drawing) {
        Tcl_AppendResult(interp,
                         "DrawFrame: the frame is being drawn; a canvas command may not draw it "
                         "again",
                         nullptr);
        SetRefusalCode(interp, "FRAME", "BUSY");
        return TCL_ERROR;
    }
    struct Drawing {
        Drawing() { frame_drawing = true; }
        ~Drawing() { frame_drawing = false; }
    } const drawing;
    const std::string canvas = Tcl_GetString(objv[1]);
    Tcl_EvalEx(interp, PUSH_CURSOR, -1, 0);
    {
        DString script;
        Tcl_DStringAppendElement(script.get(), canvas.c_str());
        Tcl_DStringAppend(script.get(), " delete all", -1);
        Tcl_EvalEx(interp, Tcl_DStringValue(script.get()), Tcl_DStringLength(script.get()), 0);
    }
    int shown = DrawBackground(interp, canvas);
    if (shown == 0) shown = myFrame.Show(canvas.c_str());
    if (shown == 0) shown = DrawAnnotations(interp, canvas);
    // Counted at global level, so that the count never links a variable
    // into the frame of a procedure that calls DrawFrame.
    Tcl_EvalEx(interp, COUNT_DRAWING, -1, TCL_EVAL_GLOBAL);
    Tcl_EvalEx(interp, POP_CURSOR, -1, 0);
    if (shown != 0) {
        Tcl_AppendResult(interp, "Error from myFrame.Show(", canvas.c_str(), ")", nullptr);
        SetRefusalCode(interp, "CANVAS", "DRAW");
        return TCL_ERROR;
    }
    return TCL_OK;
}

int GetFrameRotation(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    const int angle = RoundToInt(CoordsToAngle(myFrame.GetCoords()));
    SetVariable(interp, objv[1], Format("%d", angle));
    return TCL_OK;
}

int SetFrameRotation(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    float angle = 0;
    if (!GetFiniteFloatArg(interp, "SetFrameRotation", "new_rotation_angle", objv[1], angle)) {
        return TCL_ERROR;
    }
    if (FrameBusy(interp, "SetFrameRotation")) return TCL_ERROR;
    const FrameChange change;
    myFrame.ChangeCoords(AngleToCoords(angle));
    return TCL_OK;
}

int GetFrameSubsampling(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    SetVariable(interp, objv[1], Format("%8g", static_cast<double>(myFrame.GetSampleStepSize())));
    return TCL_OK;
}

int SetFrameSubsampling(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    double step = 0;
    if (!GetFiniteArg(interp, "SetFrameSubsampling", "new_sample_step", objv[1], step)) {
        return TCL_ERROR;
    }
    if (step < 0.0) return RefuseRange(interp, "Sample step must be >= 0.0");
    if (FrameBusy(interp, "SetFrameSubsampling")) return TCL_ERROR;
    const FrameChange change;
    if (myFrame.SetSampleStepSize(static_cast<float>(step)) != 0) {
        return RefuseRange(interp, nullptr);
    }
    return TCL_OK;
}

int GetFrameSize(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    BoundingBox box;
    myFrame.GetDisplayBox(box);
    SetVariable(interp, objv[1], Format("%4d", RoundToInt(box.GetWidth())));
    SetVariable(interp, objv[2], Format("%4d", RoundToInt(box.GetHeight())));
    return TCL_OK;
}

int SetFrameSize(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    float width = 0, height = 0;
    if (!GetFiniteFloatArg(interp, "SetFrameSize", "ImageWidth", objv[1], width) ||
        !GetFiniteFloatArg(interp, "SetFrameSize", "ImageHeight", objv[2], height)) {
        return TCL_ERROR;
    }
    BoundingBox box;
    myFrame.GetDisplayBox(box);
    if (width == box.GetWidth() && height == box.GetHeight()) return TCL_OK;
    if (FrameBusy(interp, "SetFrameSize")) return TCL_ERROR;
    BoundingBox request(box.min, Vec3f(box.min.x + width, box.min.y + height, box.min.z - 1.0f));
    const FrameChange change;
    // A size that gives no usable zoom is left alone quietly; one whose
    // zoom would take the picture beyond the canvas's range is refused.
    if (myFrame.ResizeFrame(request) == 2) return RefuseBeyondCanvas(interp, "SetFrameSize");
    return TCL_OK;
}

int GetFrameScale(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    SetVariable(interp, objv[1], Format("%8g", myFrame.GetScale()));
    return TCL_OK;
}

int SetFrameScale(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    double scale = 0;
    if (!GetFiniteArg(interp, "SetFrameScale", "new_scale", objv[1], scale)) return TCL_ERROR;
    if (scale < 0.0) return RefuseRange(interp, "Scale must be >= 0.0");
    if (FrameBusy(interp, "SetFrameScale")) return TCL_ERROR;
    const FrameChange change;
    const int refused = myFrame.SetScale(static_cast<float>(scale));
    if (refused == 2) return RefuseBeyondCanvas(interp, "SetFrameScale");
    if (refused != 0) return RefuseRange(interp, nullptr);
    return TCL_OK;
}

// The colours of the frame's colour map, entry 0 to 255, as "#RRGGBB".
int GetColorMap(Tcl_Interp *interp, Tcl_Obj *const[]) {
    const DisplayColorMapClass &map = myFrame.GetColorMap();
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < COLORMAPSIZE; ++i) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(map.GetColor(i), -1));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// The N colours of the colour wheel that ANGLE colouring uses: in-plane
// directions at i * 360 / N degrees counter-clockwise from the picture's
// +x, i = 0 to N - 1 (N from 1 to MAX_WHEEL_COLORS).
constexpr int MAX_WHEEL_COLORS = 3600;

int GetColorWheel(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    int count = 0;
    if (!GetIntArg(interp, "GetColorWheel", "count", objv[1], count)) return TCL_ERROR;
    if (count < 1 || count > MAX_WHEEL_COLORS) {
        return RefuseRange(
            interp,
            Format("GetColorWheel: count %d is outside 1 to %d", count, MAX_WHEEL_COLORS).c_str());
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int n = 0; n < count; ++n) {
        const double radians = 2.0 * 3.14159265358979323846 * n / count;
        const DisplayColorText text = ColorText(AngleColor(WheelDirection(radians)));
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(text.c_str(), -1));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// The legend of the frame's colouring (legend.h), one list a piece:
// {bar X0 Y0 X1 Y1 COLOUR}, {slice X Y R START EXTENT COLOUR} (degrees
// counter-clockwise from +x, as Tk's arcs take them) and {label X Y ANCHOR
// COLOUR TEXT} (ANCHOR w, center or e, as Tk's texts take it), a label's
// rim as {rim X Y ANCHOR COLOUR TEXT} before it.
int GetLegend(Tcl_Interp *interp, Tcl_Obj *const[]) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const LegendItem &item : LegendItems(myFrame)) {
        Tcl_Obj *words = Tcl_NewListObj(0, nullptr);
        const auto word = [&](Tcl_Obj *obj) { Tcl_ListObjAppendElement(nullptr, words, obj); };
        const auto text = [&](const char *t) { word(Tcl_NewStringObj(t, -1)); };
        switch (item.kind) {
            case LegendItem::BAR:
                text("bar");
                for (double v : {item.x0, item.y0, item.x1, item.y1}) word(Tcl_NewDoubleObj(v));
                break;
            case LegendItem::SLICE:
                text("slice");
                for (double v : {item.x0, item.y0, item.x1, item.start, item.extent})
                    word(Tcl_NewDoubleObj(v));
                break;
            case LegendItem::LABEL:
                text(item.rim ? "rim" : "label");
                word(Tcl_NewDoubleObj(item.x0));
                word(Tcl_NewDoubleObj(item.y0));
                text(item.anchor < 0.25 ? "w" : item.anchor > 0.75 ? "e" : "center");
                break;
        }
        text(ColorText(item.colour).c_str());
        if (item.kind == LegendItem::LABEL) text(item.text.c_str());
        Tcl_ListObjAppendElement(nullptr, list, words);
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int GetFrameColouring(Tcl_Interp *interp, Tcl_Obj *const[]) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(ColouringName(myFrame.GetColouring()), -1));
    return TCL_OK;
}

// Only the colours change: nothing is sampled again.
int SetFrameColouring(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    DisplayColouring colouring;
    const char *name = Tcl_GetString(objv[1]);
    if (!ColouringFromName(name, colouring)) {
        Tcl_AppendResult(interp, "SetFrameColouring: colouring must be outofplane or angle (got \"",
                         name, "\")", nullptr);
        SetRefusalCode(interp, "ARGUMENT", "VALUE");
        return TCL_ERROR;
    }
    myFrame.SetColouring(colouring);
    return TCL_OK;
}

int GetFrameBackground(Tcl_Interp *interp, Tcl_Obj *const[]) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(BackgroundName(frame_style.background), -1));
    return TCL_OK;
}

// The background is drawn at the next DrawFrame; nothing is sampled again.
int SetFrameBackground(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    const char *name = Tcl_GetString(objv[1]);
    if (!BackgroundFromName(name, frame_style.background)) {
        Tcl_AppendResult(interp, "SetFrameBackground: background must be ",
                         BackgroundNames().c_str(), " (got \"", name, "\")", nullptr);
        SetRefusalCode(interp, "ARGUMENT", "VALUE");
        return TCL_ERROR;
    }
    return TCL_OK;
}

int GetFrameKeepZero(Tcl_Interp *interp, Tcl_Obj *const[]) {
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(frame_style.keep_zero ? 1 : 0));
    return TCL_OK;
}

// Empty cells (all parts exactly 0) coloured and averaged as any other
// (1), or left out (0, the start).  Samples the frame again when its arrows
// are averaged.
int SetFrameKeepZero(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    int keep = 0;
    if (Tcl_GetBooleanFromObj(interp, objv[1], &keep) != TCL_OK) {
        SetRefusalCode(interp, "ARGUMENT", "VALUE");
        return TCL_ERROR;
    }
    if (FrameBusy(interp, "SetFrameKeepZero")) return TCL_ERROR;
    const FrameChange change;
    frame_style.keep_zero = keep != 0;
    if (myFrame.GetArrowSampling() == ArrowSampling::AVERAGE)
        myFrame.SetArrowSampling(ArrowSampling::AVERAGE, frame_style.keep_zero);
    return TCL_OK;
}

// The label the viewer shows: the file's name.
constexpr const char *VIEWER_LABEL = "{name}";

int GetFrameAnnotations(Tcl_Interp *interp, Tcl_Obj *const[]) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    const auto add = [&](bool on, const char *word) {
        if (on) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(word, -1));
    };
    add(frame_style.colour_bar, "colourbar");
    add(frame_style.scale_bar, "scalebar");
    add(!frame_style.label.empty(), "label");
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// The annotations are drawn at the next DrawFrame, below the picture.
int SetFrameAnnotations(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    int count = 0;
    Tcl_Obj **words = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[1], &count, &words) != TCL_OK) return TCL_ERROR;
    bool bar = false, scale = false, label = false;
    for (int n = 0; n < count; ++n) {
        const std::string_view w = Tcl_GetString(words[n]);
        if (w == "colourbar") {
            bar = true;
        } else if (w == "scalebar") {
            scale = true;
        } else if (w == "label") {
            label = true;
        } else {
            Tcl_AppendResult(interp,
                             "SetFrameAnnotations: annotations are colourbar, scalebar and "
                             "label (got \"",
                             Tcl_GetString(words[n]), "\")", nullptr);
            SetRefusalCode(interp, "ARGUMENT", "VALUE");
            return TCL_ERROR;
        }
    }
    frame_style.colour_bar = bar;
    frame_style.scale_bar = scale;
    frame_style.label = label ? VIEWER_LABEL : "";
    return TCL_OK;
}

// The height of the strips below the picture that the annotations take.
int GetFrameAnnotationHeight(Tcl_Interp *interp, Tcl_Obj *const[]) {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(StripHeight(frame_style)));
    return TCL_OK;
}

int GetFrameArrows(Tcl_Interp *interp, Tcl_Obj *const[]) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(ArrowSamplingName(myFrame.GetArrowSampling()), -1));
    return TCL_OK;
}

// The frame is sampled again with the arrows asked for.
int SetFrameArrows(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    const char *name = Tcl_GetString(objv[1]);
    ArrowSampling sampling;
    if (!ArrowSamplingFromName(name, sampling)) {
        Tcl_AppendResult(interp, "SetFrameArrows: arrows must be sample or average (got \"", name,
                         "\")", nullptr);
        SetRefusalCode(interp, "ARGUMENT", "VALUE");
        return TCL_ERROR;
    }
    if (FrameBusy(interp, "SetFrameArrows")) return TCL_ERROR;
    const FrameChange change;
    frame_style.arrows = sampling;
    myFrame.SetArrowSampling(sampling, frame_style.keep_zero);
    return TCL_OK;
}

int GetMeshDimensions(Tcl_Interp *interp, Tcl_Obj *const[]) {
    int n[3] = {0, 0, 0};
    if (current_mesh) current_mesh->GetDimensions(n[0], n[1], n[2]);
    Tcl_Obj *words[3];
    for (int a = 0; a < 3; ++a) words[a] = Tcl_NewIntObj(n[a]);
    Tcl_SetObjResult(interp, Tcl_NewListObj(3, words));
    return TCL_OK;
}

int GetFrameLayer(Tcl_Interp *interp, Tcl_Obj *const[]) {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(myFrame.GetLayer()));
    return TCL_OK;
}

int SetFrameLayer(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    int k = 0;
    if (!GetIntArg(interp, "SetFrameLayer", "layer", objv[1], k)) return TCL_ERROR;
    int nx = 0, ny = 0, nz = 0;
    if (current_mesh) current_mesh->GetDimensions(nx, ny, nz);
    if (k < 0 || k >= nz) {
        return RefuseRange(
            interp, nz > 0 ? Format("SetFrameLayer: layer %d is outside 0 to %d", k, nz - 1).c_str()
                           : "SetFrameLayer: no field is loaded");
    }
    if (FrameBusy(interp, "SetFrameLayer")) return TCL_ERROR;
    const FrameChange change;
    myFrame.SetLayer(k);
    return TCL_OK;
}

// A float as the shortest text that reads back as the same float.
Tcl_Obj *FloatObj(float value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return Tcl_NewStringObj(text, ec == std::errc() ? static_cast<int>(end - text) : 0);
}

// The node under a point of the picture: {i j k vx vy vz} with the vector
// as stored in the file, or the empty list outside the field.
int GetMeshValue(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    double x = 0, y = 0;
    if (!GetDoubleArg(interp, "GetMeshValue", "X", objv[1], x) ||
        !GetDoubleArg(interp, "GetMeshValue", "Y", objv[2], y)) {
        return TCL_ERROR;
    }
    int i = 0, j = 0, k = 0;
    Vec3f value;
    if (!current_mesh || !myFrame.GetNodeAt(x, y, i, j, k) ||
        !current_mesh->GetNodeValue(i, j, k, value)) {
        return TCL_OK;
    }
    Tcl_Obj *words[6] = {Tcl_NewIntObj(i),  Tcl_NewIntObj(j),  Tcl_NewIntObj(k),
                         FloatObj(value.x), FloatObj(value.y), FloatObj(value.z)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(6, words));
    return TCL_OK;
}

// What the file said about the field, as a dictionary holding only what
// it gave: title, desc, meshunit, valueunit (texts), base and step ({x y
// z} each), and valuefactor when a stored vector times it is not already
// the vector in valueunit.  Empty for a field whose file says nothing (VIO,
// no field).
int GetMeshInfo(Tcl_Interp *interp, Tcl_Obj *const[]) {
    const auto *grid = dynamic_cast<const GridVec3f *>(current_mesh.get());
    Tcl_Obj *dict = Tcl_NewDictObj();
    if (grid != nullptr) {
        const FieldInfo &info = grid->GetInfo();
        auto text = [&](const char *key, bool present, const String &value) {
            if (present) {
                Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1),
                               FromNative(value.GetStr()));
            }
        };
        auto triple = [&](const char *key, bool present, const double(&value)[3]) {
            if (!present) return;
            Tcl_Obj *words[3];
            for (int a = 0; a < 3; ++a) words[a] = Tcl_NewDoubleObj(value[a]);
            Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), Tcl_NewListObj(3, words));
        };
        text("title", info.has_title, info.title);
        text("desc", info.has_desc, info.desc);
        text("meshunit", info.has_meshunit, info.meshunit);
        text("valueunit", info.has_valueunit, info.valueunit);
        triple("base", info.has_base, info.base);
        triple("step", info.has_step, info.step);
        if (info.value_factor != 1.0) {
            Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("valuefactor", -1),
                           Tcl_NewDoubleObj(info.value_factor));
        }
    }
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}

// The statistics of the layer drawn (FieldStatsObj's dictionary) with
// "layer", and with "core_pixel" {x y}, the core's place in the canvas's
// coordinates, when there is a core; empty without a field.
int GetMeshStats(Tcl_Interp *interp, Tcl_Obj *const[]) {
    const auto *grid = dynamic_cast<const GridVec3f *>(current_mesh.get());
    if (grid == nullptr) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    const int layer = myFrame.GetLayer();
    FieldStats stats;
    if (const Outcome measured = ComputeStats(*grid, layer, stats); !measured) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(measured.report.c_str(), -1));
        return TCL_ERROR;
    }
    Tcl_Obj *dict = FieldStatsObj(stats);
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("layer", -1), Tcl_NewIntObj(layer));
    double m[6];
    if (stats.has_core && myFrame.GetMeshToDisplay(m)) {
        // The core in node indices, then through the frame's map.
        double at[2];
        for (int a = 0; a < 2; ++a) {
            const double base = NodePlace(*grid, a, 0.0);
            at[a] = (stats.core[a] - base) / (NodePlace(*grid, a, 1.0) - base);
        }
        Tcl_Obj *pixel[2] = {Tcl_NewDoubleObj(m[0] * at[0] + m[1] * at[1] + m[2]),
                             Tcl_NewDoubleObj(m[3] * at[0] + m[4] * at[1] + m[5])};
        Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("core_pixel", -1), Tcl_NewListObj(2, pixel));
    }
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}

// The length of the longest vector in the value unit, as the frame
// measured it when it was set up for the mesh.
int GetMeshMaxMagnitude(Tcl_Interp *interp, Tcl_Obj *const[]) {
    const auto *grid = dynamic_cast<const GridVec3f *>(current_mesh.get());
    const double factor = grid != nullptr ? grid->GetInfo().value_factor : 1.0;
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(myFrame.GetMaxMagnitude() * factor));
    return TCL_OK;
}

// GetFrameArrowLength: the arrow length factor as the result.
int GetFrameArrowLength(Tcl_Interp *interp, Tcl_Obj *const[]) {
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(myFrame.GetArrowFactor()));
    return TCL_OK;
}

int SetFrameArrowLength(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    double factor = 0;
    if (!GetDoubleArg(interp, "SetFrameArrowLength", "factor", objv[1], factor)) return TCL_ERROR;
    if (FrameBusy(interp, "SetFrameArrowLength")) return TCL_ERROR;
    const FrameChange change;
    if (myFrame.SetArrowFactor(static_cast<float>(factor)) != 0) {
        const std::string text =
            Format("SetFrameArrowLength: factor must be from %g to %g (got \"%s\")",
                   static_cast<double>(DisplayFrame::MIN_ARROW_FACTOR),
                   static_cast<double>(DisplayFrame::MAX_ARROW_FACTOR), Tcl_GetString(objv[1]));
        return RefuseRange(interp, text.c_str());
    }
    return TCL_OK;
}

#ifdef TAMRIN_HAVE_RENDER
// ExportFrame FILE: the frame's whole picture at its current scale and
// rotation, as DrawFrame draws it, written by the picture renderer as PNG,
// SVG or PDF after the name's extension.
int ExportFrame(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
    std::string name;
    if (!GetFileNameArg(interp, "ExportFrame", objv[1], name)) return TCL_ERROR;
    PictureFormat format;
    if (!PictureFormatOfPath(name, format)) {
        Tcl_AppendResult(interp,
                         "ExportFrame: the file name must end in .png, .svg or .pdf (got \"",
                         Tcl_GetString(objv[1]), "\")", nullptr);
        SetRefusalCode(interp, "ARGUMENT", "VALUE");
        return TCL_ERROR;
    }
    if (FrameBusy(interp, "ExportFrame")) return TCL_ERROR;
    // The picture never replaces the file shown (by any name).
    const char *shown = current_mesh ? current_mesh->GetName() : nullptr;
    if (const Outcome kept = shown != nullptr ? ReplacesInput(name, shown) : Outcome(); !kept) {
        Tcl_AppendResult(interp, "ExportFrame: ", kept.report.c_str(), nullptr);
        SetRefusalCode(interp, "FILE", "WRITE");
        return TCL_ERROR;
    }
    BoundingBox box;
    myFrame.GetDisplayBox(box);
    const int width = std::max(1, RoundToInt(box.GetWidth()));
    // The annotations' strips below the picture, as the canvas shows them.
    const int height = std::max(1, RoundToInt(box.GetHeight())) + StripHeight(frame_style);
    if (width > MAX_PICTURE_SIDE || height > MAX_PICTURE_SIDE) {
        return RefuseRange(interp,
                           Format("ExportFrame: the picture (%d x %d pixels) is larger than "
                                  "%d pixels a side; zoom out first",
                                  width, height, MAX_PICTURE_SIDE)
                               .c_str());
    }
    if (const Outcome written =
            RenderFrame(myFrame, width, height, false, name.c_str(), format, 0, &frame_style);
        !written) {
        Tcl_AppendResult(interp, "ExportFrame: ", written.report.c_str(), nullptr);
        SetRefusalCode(interp, "FILE", "WRITE");
        return TCL_ERROR;
    }
    return TCL_OK;
}
#endif

// One command: its name, its procedure, the exact number of words it takes
// (its name included) and the usage text of its wrong-count message.
struct CommandEntry {
    const char *name;
    int (*proc)(Tcl_Interp *interp, Tcl_Obj *const objv[]);
    int words;
    const char *usage;
};

// The commands in the order of registration.
constexpr CommandEntry COMMANDS[] = {
    {"GetFirstFileName", GetFirstFileName, 1, "GetFirstFileName must be called with no arguments"},
    {"GetMeshName", GetMeshName, 1, "GetMeshName must be called with no arguments"},
    {"ReadSeries", ReadSeries, 2, "ReadSeries must be called with 1 argument: series_filename"},
    {"GetMeshIncrement", GetMeshIncrement, 1, "GetMeshIncrement must be called with no arguments"},
    {"ChangeMesh", ChangeMesh, 5,
     "ChangeMesh must be called with 4 arguments: mesh_filename frame_width frame_height "
     "rotation_degrees"},
    {"DrawFrame", DrawFrame, 2, "DrawFrame must be called with 1 argument: canvas_name"},
    {"GetFrameRotation", GetFrameRotation, 2,
     "GetFrameRotation must be called with 1 argument: name of Tk's Frame Rotation variable"},
    {"SetFrameRotation", SetFrameRotation, 2,
     "SetFrameRotation must be called with 1 argument: new_rotation_angle"},
    {"GetFrameSubsampling", GetFrameSubsampling, 2,
     "GetFrameSubsampling must be called with 1 argument: name of Tk's Subsample variable"},
    {"SetFrameSubsampling", SetFrameSubsampling, 2,
     "SetFrameSubsampling must be called with 1 argument: new_sample_step"},
    {"GetFrameSize", GetFrameSize, 3,
     "GetFrameSize should be called with 2 arguments: name of framewidth & frameheight "
     "variables."},
    {"SetFrameSize", SetFrameSize, 3,
     "SetFrameSize should be called with 2 arguments: ImageWidth & ImageHeight."},
    {"GetFrameScale", GetFrameScale, 2,
     "GetFrameScale must be called with 1 argument: name of Tk's FrameScale variable"},
    {"SetFrameScale", SetFrameScale, 2, "SetFrameScale must be called with 1 argument: new_scale"},
    {"GetColorMap", GetColorMap, 1, "GetColorMap must be called with no arguments"},
    {"GetColorWheel", GetColorWheel, 2, "GetColorWheel must be called with 1 argument: count"},
    {"GetLegend", GetLegend, 1, "GetLegend must be called with no arguments"},
    {"GetFrameColouring", GetFrameColouring, 1,
     "GetFrameColouring must be called with no arguments"},
    {"SetFrameColouring", SetFrameColouring, 2,
     "SetFrameColouring must be called with 1 argument: outofplane|angle"},
    {"GetFrameBackground", GetFrameBackground, 1,
     "GetFrameBackground must be called with no arguments"},
    {"SetFrameBackground", SetFrameBackground, 2,
     "SetFrameBackground must be called with 1 argument: "
     "none|outofplane|angle|x|y|z|magnitude|charge"},
    {"GetFrameArrows", GetFrameArrows, 1, "GetFrameArrows must be called with no arguments"},
    {"GetFrameKeepZero", GetFrameKeepZero, 1, "GetFrameKeepZero must be called with no arguments"},
    {"SetFrameKeepZero", SetFrameKeepZero, 2,
     "SetFrameKeepZero must be called with 1 argument: a boolean"},
    {"GetFrameAnnotations", GetFrameAnnotations, 1,
     "GetFrameAnnotations must be called with no arguments"},
    {"SetFrameAnnotations", SetFrameAnnotations, 2,
     "SetFrameAnnotations must be called with 1 argument: a list of colourbar, scalebar, label"},
    {"GetFrameAnnotationHeight", GetFrameAnnotationHeight, 1,
     "GetFrameAnnotationHeight must be called with no arguments"},
    {"SetFrameArrows", SetFrameArrows, 2,
     "SetFrameArrows must be called with 1 argument: sample|average"},
    {"GetMeshDimensions", GetMeshDimensions, 1,
     "GetMeshDimensions must be called with no arguments"},
    {"GetFrameLayer", GetFrameLayer, 1, "GetFrameLayer must be called with no arguments"},
    {"SetFrameLayer", SetFrameLayer, 2, "SetFrameLayer must be called with 1 argument: layer"},
    {"GetMeshValue", GetMeshValue, 3, "GetMeshValue must be called with 2 arguments: X Y"},
    {"GetMeshInfo", GetMeshInfo, 1, "GetMeshInfo must be called with no arguments"},
    {"GetMeshStats", GetMeshStats, 1, "GetMeshStats must be called with no arguments"},
    {"RestoreMesh", RestoreMesh, 4,
     "RestoreMesh must be called with 3 arguments: frame_width frame_height rotation_degrees"},
    {"GetMeshMaxMagnitude", GetMeshMaxMagnitude, 1,
     "GetMeshMaxMagnitude must be called with no arguments"},
    {"GetFrameArrowLength", GetFrameArrowLength, 1,
     "GetFrameArrowLength must be called with no arguments"},
    {"SetFrameArrowLength", SetFrameArrowLength, 2,
     "SetFrameArrowLength must be called with 1 argument: factor"},
#ifdef TAMRIN_HAVE_RENDER
    {"ExportFrame", ExportFrame, 2, "ExportFrame must be called with 1 argument: file_name"},
#endif
};

// The Tcl command procedure of every command: the client data is the
// command's entry.  Clears the result, checks the word count first and
// returns early with the wrong-count message, then runs the procedure.
int RunCommand(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    const CommandEntry &command = *static_cast<const CommandEntry *>(data);
    Tcl_ResetResult(interp);
    if (objc != command.words) return WrongCount(interp, command.usage, objc);
    // No C++ exception may cross Tcl's C frames.  Memory that runs out in a
    // standard container is the library's report "Insufficent working
    // memory" (which ends the process); should a read scope be open around
    // this command (a report procedure of a read that runs the command),
    // that report, or any other failure of a read, fails the command only.
    try {
        try {
            return command.proc(interp, objv);
        } catch (const std::bad_alloc &) {
            // Reported below, once the command's own storage is given back.
        }
        PlainFatalError(-1, "%s: %s", command.name, ErrMessage[ERR_NO_MEMORY]);
    } catch (const ReadFailure &failure) {
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, FromNative(failure.what()));
        SetRefusalCode(interp, "FILE", "READ");
        return TCL_ERROR;
    }
}

void RegisterCommand(Tcl_Interp *interp, const CommandEntry &command) {
    ClientData data = const_cast<CommandEntry *>(&command);
    if (Tcl_CreateObjCommand(interp, command.name, RunCommand, data, nullptr) == nullptr) {
        std::fprintf(stderr, "Unable to register command ->%s<- with Tcl Interpreter\n",
                     command.name);
        std::fflush(stderr);
        std::exit(1);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The message channel

void SetMessageInterp(Tcl_Interp *interp) {
    message_interp = interp;
    if (interp != nullptr) WatchInterp(interp);
    SetMessageSink(TkMessage);
}

namespace {

// Appends to call the words of the report procedure's call for a report:
// the procedure's name and its arguments.
void AppendReportWords(Tcl_Obj *call, MessageType type, const char *message, int code) {
    auto word = [&](const std::string &text) {
        Tcl_ListObjAppendElement(nullptr, call,
                                 FromNative(text.data(), static_cast<int>(text.size())));
    };
    switch (type) {
        case MSG_INFO:
            word("KVX_InfoDialog");
            word(".kvxInfo" + std::to_string(info_counter++));
            word("");
            word("info");
            word(message);
            word("");
            break;
        case MSG_WARNING:
            word("KVX_NonFatalError");
            word(message);
            word("");
            word(std::to_string(code));
            break;
        case MSG_ERROR:
            word("KVX_FatalError");
            word(message);
            word("");
            word(std::to_string(code));
            break;
        default:
            word("KVX_FatalError");
            word("Unknown MessageType (" + std::to_string(static_cast<int>(type)) +
                 ") detected in TkMessage(); Associated message: " + message);
            word("");
            word("1");
            break;
    }
}

}  // namespace

int TkMessage(MessageType type, const char *message, int code) {
    if (message == nullptr) message = "";
    Tcl_Interp *interp = message_interp;
    if (interp == nullptr || Tcl_InterpDeleted(interp)) {
        WriteMessageToStderr(message);
        return 0;
    }

    // The report becomes a list whose elements are the words of the call,
    // so every argument arrives as one word, whatever it holds.  Messages
    // are the C library's text, in the system encoding (they quote file
    // names).  The words are composed in standard strings; without memory
    // for them the report goes to standard error, so that it is never lost.
    Tcl_Obj *call = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(call);
    try {
        AppendReportWords(call, type, message, code);
    } catch (const std::bad_alloc &) {
        Tcl_DecrRefCount(call);
        WriteMessageToStderr(message);
        return 0;
    }
    Tcl_Preserve(interp);
    // The procedure may run any command; a fatal report made there is not
    // about the data being read and must not unwind through Tcl.
    const ReadScope::Pause pause;
    // A report procedure that is missing or fails must not lose the report
    // (a fatal one would otherwise end the process without a word): the
    // text then goes to standard error as well.
    if (Tcl_EvalObjEx(interp, call, TCL_EVAL_GLOBAL) != TCL_OK) WriteMessageToStderr(message);
    const int answer = ReadLeadingInt(Tcl_GetStringResult(interp));
    Tcl_Release(interp);
    Tcl_DecrRefCount(call);
    return answer;
}

// ---------------------------------------------------------------------------
// Start-up

int InitFrameData(const char *startup, const char *first) {
    std::unique_ptr<Mesh> old = std::move(current_mesh);
    current_mesh.reset(new (std::nothrow) EmptyMesh);
    myFrame.SetMesh(current_mesh.get());
    kept_mesh.reset();
    startup_text = std::make_unique<std::string>(startup != nullptr ? startup : "");
    if (first != nullptr) {
        first_file_name = std::make_unique<std::string>(first);
    } else {
        first_file_name.reset();
    }
    return 0;
}

namespace {

// BindInterpreter, with its package line and initialisation script or
// without them (BindCommands).
int Bind(Tcl_Interp *interp, bool with_scripts) {
    SetMessageInterp(interp);

    FreeBitmaps();
    main_window = Tk_MainWindow(interp);
    if (main_window != nullptr) {
        main_display = Tk_Display(main_window);
        Tk_CreateEventHandler(main_window, StructureNotifyMask, MainWindowEvent, nullptr);
    } else {
        // Not a Tk application (a plain Tcl interpreter): no bitmaps.
        main_display = nullptr;
        Tcl_ResetResult(interp);
    }

    frame_interp = interp;
    myFrame.SetTclInterp(interp);
    {
        const FrameChange change;
        myFrame.SetMesh(current_mesh.get());
        myFrame.SetupFrame(640.0f, 480.0f, CS_DISPLAY_STANDARD);
    }

    for (const CommandEntry &command : COMMANDS) {
        RegisterCommand(interp, command);
    }

    if (main_window != nullptr) {
        DefineBitmap(interp, "kvxIcon", ICON_BITS, icon_bitmap);
        DefineBitmap(interp, "kvxIconMask", ICON_MASK_BITS, mask_bitmap);
        Tcl_ResetResult(interp);
    }

    if (with_scripts) {
        if (Tcl_EvalEx(interp, PACKAGE_LINE, -1, TCL_EVAL_GLOBAL) != TCL_OK) return TCL_ERROR;
        if (Tcl_EvalEx(interp, INIT_LINE, -1, TCL_EVAL_GLOBAL) != TCL_OK) return TCL_ERROR;
    }

    const char *version = Tcl_GetVar(interp, "tcl_version", TCL_GLOBAL_ONLY);
    if (version != nullptr && ReadNumber(version) > 7.4 && !exit_handler_registered) {
        Tcl_CreateExitHandler(FreeFrameData, nullptr);
        exit_handler_registered = true;
    }
    return TCL_OK;
}

}  // namespace

int BindInterpreter(Tcl_Interp *interp) {
    return Bind(interp, true);
}

int BindCommands(Tcl_Interp *interp) {
    return Bind(interp, false);
}

Tcl_Obj *NewFileNameObj(const char *native_name) {
    return NameFromNative(native_name);
}

bool FrameDataExitHandlerRegistered() {
    return exit_handler_registered;
}

// ---------------------------------------------------------------------------
// Angles and coordinate systems

int AngleToCoords(float angle) {
    if (!std::isfinite(angle)) return CS_DISPLAY_STANDARD;
    int n = RoundToInt(std::fmod(static_cast<double>(angle), 360.0) / 90.0);
    if (n < 0) n += 4;
    if (n > 3) n -= 4;
    return n + 1;
}

float CoordsToAngle(int code) {
    switch (code) {
        case CS_MESH:
        case CS_DISPLAY_STANDARD:
            return 0.0f;
        case CS_DISPLAY_ROT_90:
            return 90.0f;
        case CS_DISPLAY_ROT_180:
            return 180.0f;
        case CS_DISPLAY_ROT_270:
            return 270.0f;
        default:
            PlainFatalError(1,
                            "Unrecognized or illegal coordinate system (%d) detected in "
                            "CoordsToAngle() (File tkcmds)\n",
                            code);
    }
}

}  // namespace tamrin
