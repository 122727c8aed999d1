// tamrin_tcl.cpp - the Tcl package tamrin: the library in any tclsh or wish.
//
//   package require tamrin 1
//   set f [tamrin::read m000123.vio]     ;# a handle of the field read
//   tamrin::info $f                      ;# a dict of what the file says
//   tamrin::value $f I J K               ;# {x y z} of node (I, J, K)
//   tamrin::stats $f ?LAYER?             ;# a dict of the field's numbers
//   tamrin::close $f
//   set fr [tamrin::frame create .c]     ;# wish: a frame drawing on .c
//   $fr field $f ; $fr draw              ;# or: $fr load FILE; $fr draw
//
// A loadable extension built with the Tcl and Tk stubs, so one build loads
// into any Tcl/Tk 8.6 interpreter.  Everything it keeps belongs to the
// interpreter (its associated data: the fields read, by handle) or to a
// frame object (its DisplayFrame, the field shown): nothing is
// process-wide, and two frames on two canvases show two fields.  Tk is
// needed only for frames, and is looked for when the first one is made.
// Reads run in a collecting read scope: a bad file is a Tcl error naming
// the file and the cause, never the end of the process, and nothing is
// written to the terminal.  The kalvo application's own commands and its
// single frame are not here; in a plain tclsh or wish, puts is Tcl's own.

// Before Tk's headers: Xlib's macros (Status) would rewrite its names.
#include <tamrin/convert.h>

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <tamrin/analysis.h>
#include <tamrin/display.h>
#include <tamrin/misc.h>
#include <tamrin/vecfile.h>
#include <tamrin/vector.h>
#include <tamrin/version.h>

#include "statsobj.h"
#ifdef TAMRIN_HAVE_RENDER
#include <tamrin/outputfile.h>
#include <tamrin/render.h>
#endif

namespace tamrin {
namespace {

constexpr const char *STATE_KEY = "tamrin::package";

// A field read by tamrin::read; frames that show it share it.
struct FieldRecord {
    std::shared_ptr<GridVec3f> grid;
    std::string path;
};

// What the package keeps for one interpreter.
struct PackageState {
    std::map<std::string, FieldRecord> fields;
    long long next_field = 1;
    long long next_frame = 1;
    bool have_tk = false;
};

PackageState &State(Tcl_Interp *interp) {
    return *static_cast<PackageState *>(Tcl_GetAssocData(interp, STATE_KEY, nullptr));
}

void DeleteState(ClientData data, Tcl_Interp *) {
    delete static_cast<PackageState *>(data);
}

int Fail(Tcl_Interp *interp, const std::string &message, const char *code = "ARGUMENT") {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    Tcl_SetErrorCode(interp, "TAMRIN", code, nullptr);
    return TCL_ERROR;
}

int Usage(Tcl_Interp *interp, Tcl_Obj *const objv[], int words, const char *args) {
    Tcl_WrongNumArgs(interp, words, objv, args);
    Tcl_SetErrorCode(interp, "TAMRIN", "ARGUMENT", "COUNT", nullptr);
    return TCL_ERROR;
}

// A failed read as a Tcl error: the message "FILE: cause", the error code
// {TAMRIN READ FILE}.
int FailRead(Tcl_Interp *interp, const std::string &path, const std::string &cause) {
    const std::string message = path + ": " + cause;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    Tcl_SetErrorCode(interp, "TAMRIN", "READ", path.c_str(), nullptr);
    return TCL_ERROR;
}

// Replaces every whole-word mention "file NAME" / "File NAME" in text with
// "the file" / "The file".
void UnnameFile(std::string &text, const std::string &name) {
    for (const char *word : {"File ", "file "}) {
        const std::string mention = word + name;
        for (std::size_t at = text.find(mention); at != std::string::npos;
             at = text.find(mention, at)) {
            const std::size_t end = at + mention.size();
            if (end < text.size() && text[end] != ' ' && text[end] != ':') {
                at = end;
                continue;
            }
            const std::string replacement = word[0] == 'F' ? "The file" : "the file";
            text.replace(at, mention.size(), replacement);
            at += replacement.size();
        }
    }
}

// The cause of a failed read of path in one clean line: the report's last
// line without its "ERROR: " or "WARNING: ", and without the file's name,
// which the message already starts with ("File a.vio: " at the start is
// dropped, "file a.vio" elsewhere becomes "the file"; of a name that gives
// an array after a colon, "run.npz:m", the file is looked for as the read
// split it, "run.npz").  A file that could not be opened gets the system's
// reason when the report gives none.
std::string ReadCause(const std::string &path, const std::string &report) {
    std::string cause = ReportCause(report);
    std::string file, array;
    SplitArrayPath(path, file, array);
    std::vector<std::string> names = {path};
    if (file != path) names.push_back(file);
    for (const std::string &name : names) {
        const std::string lead = "File " + name + ": ";
        if (cause.starts_with(lead)) cause.erase(0, lead.size());
        UnnameFile(cause, name);
    }
    if (cause == "Unable to open the file for reading") {
        errno = 0;
        if (std::FILE *stream = std::fopen(file.c_str(), "rb"))
            std::fclose(stream);
        else if (errno != 0)
            cause += std::string(" (") + std::strerror(errno) + ")";
    }
    return cause;
}

// Reads the file's first field inside a collecting scope; nullptr with
// the cause in error (ReadCause).
std::shared_ptr<GridVec3f> ReadField(const std::string &path, std::string &error) {
    try {
        ReadScope scope(ReadScope::Collect);
        VectorFieldRead read = ReadVectorField(path.c_str());
        if (auto *grid = dynamic_cast<GridVec3f *>(read.mesh.get())) {
            read.mesh.release();
            return std::shared_ptr<GridVec3f>(grid);
        }
        error = read.report.empty() ? std::string("no field could be read from the file")
                                    : ReadCause(path, read.report);
    } catch (const std::bad_alloc &) {
        error = ErrMessage[ERR_NO_MEMORY];
    }
    return nullptr;
}

const FieldRecord *FindField(Tcl_Interp *interp, Tcl_Obj *handle) {
    PackageState &state = State(interp);
    auto it = state.fields.find(Tcl_GetString(handle));
    if (it == state.fields.end()) {
        Fail(interp,
             std::string("no field \"") + Tcl_GetString(handle) +
                 "\": tamrin::read gives a field's handle",
             "HANDLE");
        return nullptr;
    }
    return &it->second;
}

Tcl_Obj *TripleObj(double x, double y, double z) {
    Tcl_Obj *words[3] = {Tcl_NewDoubleObj(x), Tcl_NewDoubleObj(y), Tcl_NewDoubleObj(z)};
    return Tcl_NewListObj(3, words);
}

void Put(Tcl_Obj *dict, const char *key, Tcl_Obj *value) {
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value);
}

// ---------------------------------------------------------------------------
// tamrin::read, info, value, stats, close

int ReadCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2) return Usage(interp, objv, 1, "file");
    std::string error;
    std::shared_ptr<GridVec3f> grid = ReadField(Tcl_GetString(objv[1]), error);
    if (!grid) return FailRead(interp, Tcl_GetString(objv[1]), error);
    PackageState &state = State(interp);
    const std::string handle = "tamrin::field" + std::to_string(state.next_field++);
    state.fields[handle] = FieldRecord{std::move(grid), Tcl_GetString(objv[1])};
    Tcl_SetObjResult(interp, Tcl_NewStringObj(handle.c_str(), -1));
    return TCL_OK;
}

int CloseCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2) return Usage(interp, objv, 1, "field");
    if (FindField(interp, objv[1]) == nullptr) return TCL_ERROR;
    State(interp).fields.erase(Tcl_GetString(objv[1]));
    return TCL_OK;
}

// The field's file, node counts, range box (node units) and what the file
// says about it: the texts, base and step it has, and the factor of the
// values in its unit.
int InfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2) return Usage(interp, objv, 1, "field");
    const FieldRecord *field = FindField(interp, objv[1]);
    if (field == nullptr) return TCL_ERROR;
    const GridVec3f &grid = *field->grid;
    const FieldInfo &info = grid.GetInfo();
    Tcl_Obj *dict = Tcl_NewDictObj();
    Put(dict, "file", Tcl_NewStringObj(field->path.c_str(), -1));
    int nx = 0, ny = 0, nz = 0;
    grid.GetDimensions(nx, ny, nz);
    Tcl_Obj *counts[3] = {Tcl_NewIntObj(nx), Tcl_NewIntObj(ny), Tcl_NewIntObj(nz)};
    Put(dict, "dimensions", Tcl_NewListObj(3, counts));
    BoundingBox range;
    grid.GetRange(range);
    Tcl_Obj *corners[2] = {TripleObj(range.min.x, range.min.y, range.min.z),
                           TripleObj(range.max.x, range.max.y, range.max.z)};
    Put(dict, "range", Tcl_NewListObj(2, corners));
    const auto text = [&](const char *key, bool present, const String &value) {
        if (present) Put(dict, key, Tcl_NewStringObj(value.GetStr(), value.Length()));
    };
    text("title", info.has_title, info.title);
    text("desc", info.has_desc, info.desc);
    text("meshunit", info.has_meshunit, info.meshunit);
    text("valueunit", info.has_valueunit, info.valueunit);
    if (info.has_base) Put(dict, "base", TripleObj(info.base[0], info.base[1], info.base[2]));
    if (info.has_step) Put(dict, "step", TripleObj(info.step[0], info.step[1], info.step[2]));
    Put(dict, "valuefactor", Tcl_NewDoubleObj(info.value_factor));
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}

// {x y z} of node (i, j, k), in the file's value unit.
int ValueCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 5) return Usage(interp, objv, 1, "field i j k");
    const FieldRecord *field = FindField(interp, objv[1]);
    if (field == nullptr) return TCL_ERROR;
    int index[3];
    for (int a = 0; a < 3; ++a)
        if (Tcl_GetIntFromObj(interp, objv[2 + a], &index[a]) != TCL_OK) return TCL_ERROR;
    Vec3f v;
    if (!field->grid->GetNodeValue(index[0], index[1], index[2], v)) {
        int nx = 0, ny = 0, nz = 0;
        field->grid->GetDimensions(nx, ny, nz);
        return Fail(interp,
                    "no node (" + std::to_string(index[0]) + ", " + std::to_string(index[1]) +
                        ", " + std::to_string(index[2]) + ") in a field of " + std::to_string(nx) +
                        " x " + std::to_string(ny) + " x " + std::to_string(nz) + " nodes",
                    "RANGE");
    }
    const double f = field->grid->GetInfo().value_factor;
    Tcl_SetObjResult(interp, TripleObj(v.x * f, v.y * f, v.z * f));
    return TCL_OK;
}

// The analysis module's statistics of the field (or of one z layer).
Tcl_Obj *StatsDict(const GridVec3f &grid, int layer) {
    FieldStats s;
    if (const Outcome measured = ComputeStats(grid, layer, s); !measured)
        throw std::runtime_error(measured.report);
    return FieldStatsObj(s);
}

int StatsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2 && objc != 3) return Usage(interp, objv, 1, "field ?layer?");
    const FieldRecord *field = FindField(interp, objv[1]);
    if (field == nullptr) return TCL_ERROR;
    int nx = 0, ny = 0, nz = 0;
    field->grid->GetDimensions(nx, ny, nz);
    int layer = -1;
    if (objc == 3) {
        if (Tcl_GetIntFromObj(interp, objv[2], &layer) != TCL_OK) return TCL_ERROR;
        if (layer < 0 || layer >= nz)
            return Fail(interp,
                        "no z layer " + std::to_string(layer) + " in the field (layers 0 to " +
                            std::to_string(nz - 1) + ")",
                        "RANGE");
    }
    try {
        Tcl_SetObjResult(interp, StatsDict(*field->grid, layer));
    } catch (const std::exception &e) {
        return Fail(interp, e.what(), "RANGE");
    }
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Frames

// A display frame drawing on one canvas, with the field it shows.
class FrameObject {
  public:
    FrameObject(Tcl_Interp *interp, Tk_Window canvas) : interp_(interp), canvas_(canvas) {
        frame_.SetTclInterp(interp);
        frame_.SetMesh(&empty_);
        Setup(Tk_Width(canvas) > 1 ? Tk_Width(canvas) : Tk_ReqWidth(canvas),
              Tk_Height(canvas) > 1 ? Tk_Height(canvas) : Tk_ReqHeight(canvas), 0);
    }

    static int Command(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
    static void Deleted(ClientData data);
    static void CanvasEvent(ClientData data, XEvent *event);

    Tcl_Command token = nullptr;

  private:
    int Dispatch(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
    // Sets the frame up for its field in width x height pixels turned by
    // degrees; false with the reason in error when the library refused.
    bool Setup(int width, int height, int degrees, std::string *error = nullptr);
    int Show(std::shared_ptr<GridVec3f> grid);
    int Draw();

    Tcl_Interp *interp_;
    Tk_Window canvas_;
    std::shared_ptr<GridVec3f> field_;
    EmptyMesh empty_;
    DisplayFrame frame_;
    bool busy_ = false;  // a subcommand runs (a canvas command may call back)
};

int DegreesOf(int coords) {
    return (coords - CS_DISPLAY_STANDARD) * 90;
}

bool FrameObject::Setup(int width, int height, int degrees, std::string *error) {
    try {
        ReadScope scope(ReadScope::Collect);
        frame_.SetupFrame(static_cast<float>(width), static_cast<float>(height),
                          CS_DISPLAY_STANDARD + degrees / 90);
        return true;
    } catch (const ReadFailure &failure) {
        if (error != nullptr) *error = ReportCause(failure.Text());
        return false;
    }
}

int FrameObject::Show(std::shared_ptr<GridVec3f> grid) {
    BoundingBox box;
    frame_.GetDisplayBox(box);
    const int degrees = DegreesOf(frame_.GetCoords());
    const int turned = degrees == 90 || degrees == 270;
    const int width = static_cast<int>(std::lround(turned ? box.GetHeight() : box.GetWidth()));
    const int height = static_cast<int>(std::lround(turned ? box.GetWidth() : box.GetHeight()));
    const int w = Tk_Width(canvas_) > 1 ? Tk_Width(canvas_) : std::max(width, 1);
    const int h = Tk_Height(canvas_) > 1 ? Tk_Height(canvas_) : std::max(height, 1);
    std::shared_ptr<GridVec3f> old = std::move(field_);
    field_ = std::move(grid);
    frame_.SetMesh(field_ ? static_cast<Mesh *>(field_.get()) : &empty_);
    std::string error;
    if (!Setup(turned ? h : w, turned ? w : h, degrees, &error)) {
        field_ = std::move(old);
        frame_.SetMesh(field_ ? static_cast<Mesh *>(field_.get()) : &empty_);
        Setup(w, h, degrees);
        return Fail(interp_, "the frame cannot show the field: " + error, "FRAME");
    }
    return TCL_OK;
}

int FrameObject::Draw() {
    Tcl_Obj *clear[3] = {Tcl_NewStringObj(Tk_PathName(canvas_), -1), Tcl_NewStringObj("delete", -1),
                         Tcl_NewStringObj("all", -1)};
    for (Tcl_Obj *word : clear) Tcl_IncrRefCount(word);
    int status = Tcl_EvalObjv(interp_, 3, clear, 0);
    for (Tcl_Obj *word : clear) Tcl_DecrRefCount(word);
    if (status != TCL_OK) return status;
    try {
        ReadScope scope(ReadScope::Collect);
        if (frame_.Show(Tk_PathName(canvas_)) != 0) return TCL_ERROR;
    } catch (const ReadFailure &failure) {
        return Fail(interp_, ReportLastLine(failure.Text()), "FRAME");
    }
    Tcl_ResetResult(interp_);
    return TCL_OK;
}

// A number argument that must be finite and not below low.
bool NumberArg(Tcl_Interp *interp, Tcl_Obj *word, const char *what, double low, double &out) {
    if (Tcl_GetDoubleFromObj(interp, word, &out) != TCL_OK) return false;
    if (!std::isfinite(out) || out < low) {
        Fail(interp,
             std::string(what) + " must be a finite number of at least " +
                 std::to_string(static_cast<int>(low)) + ", not " + Tcl_GetString(word),
             "RANGE");
        return false;
    }
    return true;
}

// Runs change (a call on the frame that returns a Tcl status) in a
// collecting read scope: a fatal report of the frame's geometry becomes the
// command's error, never the end of the application.
template <class Change>
int Guarded(Tcl_Interp *interp, Change change) {
    try {
        ReadScope scope(ReadScope::Collect);
        return change();
    } catch (const ReadFailure &failure) {
        return Fail(interp, ReportLastLine(failure.Text()), "FRAME");
    }
}

int FrameObject::Dispatch(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    static const char *const subcommands[] = {
        "field", "load",  "draw",     "rotation",  "subsampling", "size",   "scale",   "colouring",
        "layer", "value", "meshname", "increment", "canvas",      "export", "destroy", nullptr};
    enum {
        FIELD,
        LOAD,
        DRAW,
        ROTATION,
        SUBSAMPLING,
        SIZE,
        SCALE,
        COLOURING,
        LAYER,
        VALUE,
        MESHNAME,
        INCREMENT,
        CANVAS,
        EXPORT,
        DESTROY
    };
    if (objc < 2) return Usage(interp, objv, 1, "subcommand ?arg ...?");
    int which = 0;
    if (Tcl_GetIndexFromObj(interp, objv[1], subcommands, "subcommand", 0, &which) != TCL_OK)
        return TCL_ERROR;
    BoundingBox box;
    switch (which) {
        case FIELD: {
            if (objc != 3) return Usage(interp, objv, 2, "field");
            const FieldRecord *field = FindField(interp, objv[2]);
            return field == nullptr ? TCL_ERROR : Show(field->grid);
        }
        case LOAD: {
            if (objc != 3) return Usage(interp, objv, 2, "file");
            std::string error;
            std::shared_ptr<GridVec3f> grid = ReadField(Tcl_GetString(objv[2]), error);
            return grid ? Show(std::move(grid)) : FailRead(interp, Tcl_GetString(objv[2]), error);
        }
        case DRAW:
            if (objc != 2) return Usage(interp, objv, 2, "");
            return Draw();
        case ROTATION: {
            if (objc == 2) {
                Tcl_SetObjResult(interp, Tcl_NewIntObj(DegreesOf(frame_.GetCoords())));
                return TCL_OK;
            }
            if (objc != 3) return Usage(interp, objv, 2, "?degrees?");
            int degrees = 0;
            if (Tcl_GetIntFromObj(interp, objv[2], &degrees) != TCL_OK) return TCL_ERROR;
            if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270)
                return Fail(interp, "rotation must be 0, 90, 180 or 270 degrees", "RANGE");
            return Guarded(interp, [&] {
                frame_.ChangeCoords(CS_DISPLAY_STANDARD + degrees / 90);
                return TCL_OK;
            });
        }
        case SUBSAMPLING: {
            if (objc == 2) {
                Tcl_SetObjResult(interp, Tcl_NewDoubleObj(frame_.GetSampleStepSize()));
                return TCL_OK;
            }
            double step = 0;
            if (objc != 3) return Usage(interp, objv, 2, "?step?");
            if (!NumberArg(interp, objv[2], "the sample step", 0, step)) return TCL_ERROR;
            return Guarded(interp, [&] {
                if (frame_.SetSampleStepSize(static_cast<float>(step)) != 0)
                    return Fail(interp, "the frame cannot sample at that step", "RANGE");
                return TCL_OK;
            });
        }
        case SIZE: {
            frame_.GetDisplayBox(box);
            if (objc == 2) {
                Tcl_Obj *wh[2] = {Tcl_NewIntObj(static_cast<int>(std::lround(box.GetWidth()))),
                                  Tcl_NewIntObj(static_cast<int>(std::lround(box.GetHeight())))};
                Tcl_SetObjResult(interp, Tcl_NewListObj(2, wh));
                return TCL_OK;
            }
            if (objc != 4) return Usage(interp, objv, 2, "?width height?");
            double w = 0, h = 0;
            if (!NumberArg(interp, objv[2], "the width", 1, w) ||
                !NumberArg(interp, objv[3], "the height", 1, h))
                return TCL_ERROR;
            BoundingBox request(box.min, Vec3f(box.min.x + static_cast<float>(w),
                                               box.min.y + static_cast<float>(h), box.min.z - 1));
            return Guarded(interp, [&] {
                if (frame_.ResizeFrame(request) == 2)
                    return Fail(interp, "the picture would reach beyond the canvas's range",
                                "RANGE");
                return TCL_OK;
            });
        }
        case SCALE: {
            if (objc == 2) {
                Tcl_SetObjResult(interp, Tcl_NewDoubleObj(frame_.GetScale()));
                return TCL_OK;
            }
            double scale = 0;
            if (objc != 3) return Usage(interp, objv, 2, "?scale?");
            if (!NumberArg(interp, objv[2], "the scale", 0, scale)) return TCL_ERROR;
            return Guarded(interp, [&] {
                const int refused = frame_.SetScale(static_cast<float>(scale));
                if (refused == 2)
                    return Fail(interp, "the picture would reach beyond the canvas's range",
                                "RANGE");
                if (refused != 0) return Fail(interp, "the frame cannot take that scale", "RANGE");
                return TCL_OK;
            });
        }
        case COLOURING: {
            if (objc == 2) {
                Tcl_SetObjResult(interp,
                                 Tcl_NewStringObj(ColouringName(frame_.GetColouring()), -1));
                return TCL_OK;
            }
            DisplayColouring colouring;
            if (objc != 3) return Usage(interp, objv, 2, "?outofplane|angle?");
            if (!ColouringFromName(Tcl_GetString(objv[2]), colouring))
                return Fail(interp, "colouring must be outofplane or angle");
            frame_.SetColouring(colouring);
            return TCL_OK;
        }
        case LAYER: {
            if (objc == 2) {
                Tcl_SetObjResult(interp, Tcl_NewIntObj(frame_.GetLayer()));
                return TCL_OK;
            }
            int k = 0;
            if (objc != 3) return Usage(interp, objv, 2, "?layer?");
            if (Tcl_GetIntFromObj(interp, objv[2], &k) != TCL_OK) return TCL_ERROR;
            int nx = 0, ny = 0, nz = 0;
            if (field_) field_->GetDimensions(nx, ny, nz);
            if (k < 0 || k >= nz)
                return Fail(interp, "no z layer " + std::to_string(k) + " in the field shown",
                            "RANGE");
            return Guarded(interp, [&] {
                frame_.SetLayer(k);
                return TCL_OK;
            });
        }
        case EXPORT: {
            if (objc != 3) return Usage(interp, objv, 2, "file.png|file.svg|file.pdf");
#ifdef TAMRIN_HAVE_RENDER
            const std::string name = Tcl_GetString(objv[2]);
            PictureFormat format;
            if (!PictureFormatOfPath(name, format))
                return Fail(interp, "the file name must end in .png, .svg or .pdf");
            if (field_) {
                if (const Outcome kept = ReplacesInput(name, field_->GetName()); !kept)
                    return Fail(interp, kept.report, "WRITE");
            }
            frame_.GetDisplayBox(box);
            const int width = std::max(1, static_cast<int>(std::lround(box.GetWidth())));
            const int height = std::max(1, static_cast<int>(std::lround(box.GetHeight())));
            if (width > MAX_PICTURE_SIDE || height > MAX_PICTURE_SIDE)
                return Fail(interp,
                            "the picture is larger than " + std::to_string(MAX_PICTURE_SIDE) +
                                " pixels a side; zoom out first",
                            "RANGE");
            if (const Outcome written =
                    RenderFrame(frame_, width, height, false, name.c_str(), format);
                !written)
                return Fail(interp, written.report, "WRITE");
            return TCL_OK;
#else
            return Fail(interp, "this build has no picture renderer (Cairo)", "WRITE");
#endif
        }
        case VALUE: {
            if (objc != 4) return Usage(interp, objv, 2, "x y");
            double x = 0, y = 0;
            if (Tcl_GetDoubleFromObj(interp, objv[2], &x) != TCL_OK ||
                Tcl_GetDoubleFromObj(interp, objv[3], &y) != TCL_OK)
                return TCL_ERROR;
            int i = 0, j = 0, k = 0;
            Vec3f v;
            if (!field_ || !frame_.GetNodeAt(x, y, i, j, k) || !field_->GetNodeValue(i, j, k, v))
                return TCL_OK;
            const double f = field_->GetInfo().value_factor;
            Tcl_Obj *words[4] = {Tcl_NewIntObj(i), Tcl_NewIntObj(j), Tcl_NewIntObj(k),
                                 TripleObj(v.x * f, v.y * f, v.z * f)};
            Tcl_SetObjResult(interp, Tcl_NewListObj(4, words));
            return TCL_OK;
        }
        case MESHNAME:
            if (field_) Tcl_SetObjResult(interp, Tcl_NewStringObj(field_->GetName(), -1));
            return TCL_OK;
        case INCREMENT:
            Tcl_SetObjResult(interp, Tcl_NewDoubleObj(field_ ? field_->GetIncrement() : 1.0));
            return TCL_OK;
        case CANVAS:
            Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(canvas_), -1));
            return TCL_OK;
        case DESTROY:
            Tcl_DeleteCommandFromToken(interp, token);
            return TCL_OK;
    }
    return TCL_OK;
}

int FrameObject::Command(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    auto *self = static_cast<FrameObject *>(data);
    if (self->busy_)
        return Fail(interp, std::string(Tcl_GetString(objv[0])) + " is drawing or reading", "BUSY");
    // The object lives until the command returns, even when a subcommand
    // (destroy, or a canvas command destroying the canvas) deletes it.
    Tcl_Preserve(self);
    self->busy_ = true;
    const int status = self->Dispatch(interp, objc, objv);
    self->busy_ = false;
    Tcl_Release(self);
    return status;
}

void FreeFrame(char *data) {
    delete reinterpret_cast<FrameObject *>(data);
}

void FrameObject::Deleted(ClientData data) {
    auto *self = static_cast<FrameObject *>(data);
    if (self->canvas_ != nullptr)
        Tk_DeleteEventHandler(self->canvas_, StructureNotifyMask, CanvasEvent, self);
    self->canvas_ = nullptr;
    Tcl_EventuallyFree(self, FreeFrame);
}

// The frame goes with its canvas.
void FrameObject::CanvasEvent(ClientData data, XEvent *event) {
    auto *self = static_cast<FrameObject *>(data);
    if (event->type != DestroyNotify) return;
    Tk_DeleteEventHandler(self->canvas_, StructureNotifyMask, CanvasEvent, self);
    self->canvas_ = nullptr;
    Tcl_DeleteCommandFromToken(self->interp_, self->token);
}

int FrameCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3 || std::string(Tcl_GetString(objv[1])) != "create")
        return Usage(interp, objv, 1, "create canvas");
    PackageState &state = State(interp);
    if (!state.have_tk) {
        // Tk as the interpreter has it (a wish, or package require Tk): a
        // frame never loads Tk itself.
        if (Tcl_PkgPresent(interp, "Tk", "8.6", 0) == nullptr ||
            Tk_InitStubs(interp, "8.6", 0) == nullptr) {
            Tcl_ResetResult(interp);
            return Fail(interp, "tamrin::frame needs Tk: package require Tk first", "TK");
        }
        state.have_tk = true;
    }
    Tk_Window main = Tk_MainWindow(interp);
    if (main == nullptr) return TCL_ERROR;
    Tk_Window canvas = Tk_NameToWindow(interp, Tcl_GetString(objv[2]), main);
    if (canvas == nullptr) return TCL_ERROR;
    if (std::string(Tk_Class(canvas)) != "Canvas")
        return Fail(interp, std::string(Tcl_GetString(objv[2])) + " is not a canvas");
    Tk_MakeWindowExist(canvas);
    auto *frame = new FrameObject(interp, canvas);
    const std::string name = "tamrin::frame" + std::to_string(state.next_frame++);
    frame->token = Tcl_CreateObjCommand(interp, name.c_str(), FrameObject::Command, frame,
                                        FrameObject::Deleted);
    Tk_CreateEventHandler(canvas, StructureNotifyMask, FrameObject::CanvasEvent, frame);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
    return TCL_OK;
}

}  // namespace
}  // namespace tamrin

extern "C" int Tamrin_Init(Tcl_Interp *interp) {
    using namespace tamrin;
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) return TCL_ERROR;
    if (Tcl_GetAssocData(interp, STATE_KEY, nullptr) == nullptr)
        Tcl_SetAssocData(interp, STATE_KEY, DeleteState, new PackageState);
    if (Tcl_CreateNamespace(interp, "::tamrin", nullptr, nullptr) == nullptr &&
        Tcl_FindNamespace(interp, "::tamrin", nullptr, 0) == nullptr)
        return TCL_ERROR;
    const struct {
        const char *name;
        Tcl_ObjCmdProc *proc;
    } commands[] = {
        {"::tamrin::read", ReadCmd},   {"::tamrin::info", InfoCmd},   {"::tamrin::value", ValueCmd},
        {"::tamrin::stats", StatsCmd}, {"::tamrin::close", CloseCmd}, {"::tamrin::frame", FrameCmd},
    };
    for (const auto &c : commands) Tcl_CreateObjCommand(interp, c.name, c.proc, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "tamrin", VERSION);
}
